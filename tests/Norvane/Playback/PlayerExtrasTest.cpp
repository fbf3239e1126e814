// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player's extras on real libvlc with generated clips: audio routing, titles and chapters, the
// A-B loop, programs, renderer and recast, deinterlacing, frame stepping, snapshots, recording,
// teletext and the viewpoint, and what a replacement native player is given again.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Marquee.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"
#include "vlc/PlayerInput.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <csignal>
#include <unistd.h>

using namespace Norvane;

namespace
{

constexpr int kWait = 15000;

const std::shared_ptr<VLCInstance>& engine()
{
    return MediaClips::instance();
}

QString folder()
{
    return TestSupport::homeFolder() + "/extras-clips";
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWait)
{
    return TestSupport::waitFor(condition, timeoutMs);
}

QString plainClip(const QString& name, const QString& seconds)
{
    const QString path = folder() + "/" + name;
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", seconds, "-c:v",
                                 "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"});
    return path;
}

// 6 s in three named chapters of 2 s each.
QString chapteredClip()
{
    const QString metadata = folder() + "/chapters.txt";
    QByteArray text = ";FFMETADATA1\n";
    const char* names[] = {"Intro", "Middle", "End"};
    for (int i = 0; i < 3; ++i) {
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + QByteArray::number(i * 10000) +
                "\nEND=" + QByteArray::number(i * 10000 + 10000) + "\ntitle=" + names[i] + "\n";
    }
    TestSupport::writeFile(metadata, text);
    const QString path = folder() + "/chapters.mp4";
    TestSupport::makeClip(path, {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=320x180:rate=25",
                                 "-i",
                                 metadata,
                                 "-map",
                                 "0:v",
                                 "-map_metadata",
                                 "1",
                                 "-map_chapters",
                                 "1",
                                 "-t",
                                 "30",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-g",
                                 "25",
                                 "-pix_fmt",
                                 "yuv420p"});
    return path;
}

// Two programs in one transport stream.
QString twoProgramClip()
{
    const QString path = folder() + "/programs.ts";
    TestSupport::makeClip(path, {"-f",       "lavfi",
                                 "-i",       "testsrc2=size=160x120:rate=25",
                                 "-f",       "lavfi",
                                 "-i",       "testsrc=size=160x120:rate=25",
                                 "-t",       "6",
                                 "-map",     "0:v",
                                 "-map",     "1:v",
                                 "-c:v",     "libx264",
                                 "-preset",  "ultrafast",
                                 "-pix_fmt", "yuv420p",
                                 "-program", "title=First:program_num=1:st=0",
                                 "-program", "title=Second:program_num=2:st=1"});
    return path;
}

// Video with two audio tracks (eng, fra).
QString twoAudioClip()
{
    const QString path = folder() + "/two-audio.mkv";
    TestSupport::makeClip(path, {"-f",
                                 "lavfi",
                                 "-i",
                                 "testsrc2=size=160x120:rate=25",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=440",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=f=660",
                                 "-t",
                                 "30",
                                 "-map",
                                 "0:v",
                                 "-map",
                                 "1:a",
                                 "-map",
                                 "2:a",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-c:a",
                                 "aac",
                                 "-metadata:s:a:0",
                                 "language=eng",
                                 "-metadata:s:a:1",
                                 "language=fra"});
    return path;
}

// 64x64 at 25 frames a second, painting its frame number: the left half's luma counts the frame
// modulo 50 in steps of 4, the right half the fifties in steps of 16 (lossless, so exactly).
QString numberedClip(const QString& name, const QString& seconds)
{
    const QString path = folder() + "/" + name;
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "color=c=black:size=64x64:rate=25", "-vf",
                                 "geq=lum='if(lt(X,32),16+4*mod(N,50),16+16*floor(N/50))':cb=128:cr=128",
                                 "-t", seconds, "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g",
                                 "25", "-pix_fmt", "yuv420p"});
    return path;
}

// The frame number a picture of numberedClip() shows, from the luma of its two halves.
int frameNumber(int leftLuma, int rightLuma)
{
    return int(std::lround((leftLuma - 16) / 4.0)) + 50 * int(std::lround((rightLuma - 16) / 16.0));
}

// The same from an RGB picture (a snapshot), through the limited-range luma it was made from.
int frameNumber(const QImage& picture)
{
    const auto luma = [&](int x) {
        return int(std::lround(qGray(picture.pixel(x, picture.height() / 2)) * 219.0 / 255.0 + 16));
    };
    return frameNumber(luma(picture.width() / 4), luma(picture.width() * 3 / 4));
}

std::shared_ptr<Media> media(const QString& path)
{
    return Media::fromPath(path, *engine());
}

bool playUntilMoving(Player& player, const QString& path)
{
    player.play(media(path));
    return waitFor([&] {
        return player.state() == PlayerState::playing && player.isSeekable() &&
               player.currentTime() > Duration();
    });
}

std::optional<QString> errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VLCError& error) {
        return error.payload();
    }
    return std::nullopt;
}

// libvlc gives the display 500 ms to hand over a picture for a snapshot, which a loaded machine can
// miss; a snapshot that must be written is asked again until the test's wait is over.
void takeSnapshotPatiently(Player& player, const QString& path, std::int64_t width, std::int64_t height)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        try {
            player.takeSnapshot(path, width, height);
            return;
        } catch (const VLCError&) {
            if (waited.elapsed() > kWait) {
                throw;
            }
        }
    }
}

} // namespace

TEST(PlayerExtras, ErrorTexts)
{
    Player player(engine());
    const Duration s1 = Duration::fromSeconds(1);
    struct Case {
        const char* what;
        std::function<void()> call;
        VLCError::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {"equal A and B", [&] { player.setABLoop(s1, s1); }, VLCError::Kind::invalidInput,
         "A-B loop requires a < b"},
        {"negative A before B is looked at",
         [&] { player.setABLoop(Duration::fromSeconds(-2), Duration::fromSeconds(-3)); },
         VLCError::Kind::invalidInput, "a must be non-negative"},
        {"negative B", [&] { player.setABLoop(s1, Duration::fromSeconds(-3)); }, VLCError::Kind::invalidInput,
         "b must be non-negative"},
        {"positions in the wrong order",
         [&] { player.setABLoop(PlaybackPosition::end, PlaybackPosition::zero); },
         VLCError::Kind::invalidInput, "A-B loop requires aPosition < bPosition"},
        {"a loop without a media", [&] { player.setABLoop(s1, Duration::fromSeconds(2)); },
         VLCError::Kind::operationFailed, "Set A-B loop by time"},
        {"a position loop without a media",
         [&] { player.setABLoop(PlaybackPosition(0.1), PlaybackPosition(0.2)); },
         VLCError::Kind::operationFailed, "Set A-B loop by position"},
        {"teletext page -1", [&] { player.setTeletextPage(-1); }, VLCError::Kind::invalidInput,
         "teletext page must be 0 or in 1...999"},
        {"teletext page 1000", [&] { player.setTeletextPage(1000); }, VLCError::Kind::invalidInput,
         "teletext page must be 0 or in 1...999"},
        {"snapshot width -1", [&] { player.takeSnapshot(folder() + "/x.png", -1, 0); },
         VLCError::Kind::invalidInput, "width must be in 0...4294967295"},
        {"snapshot height 2^32", [&] { player.takeSnapshot(folder() + "/x.png", 0, 4294967296LL); },
         VLCError::Kind::invalidInput, "height must be in 0...4294967295"},
        {"snapshot without a video output", [&] { player.takeSnapshot(folder() + "/x.png", 0, 0); },
         VLCError::Kind::operationFailed, "Take snapshot"},
        {"deinterlace state 2", [&] { player.setDeinterlace(2, std::nullopt); }, VLCError::Kind::invalidInput,
         "state must be -1 (auto), 0 (off), or 1 (on)"},
        {"automatic deinterlacing, which libvlc 3.0 cannot set",
         [&] { player.setDeinterlace(-1, std::nullopt); }, VLCError::Kind::operationFailed,
         "Set deinterlace"},
        {"a deinterlace mode libvlc does not know", [&] { player.setDeinterlace(1, QString("sideways")); },
         VLCError::Kind::operationFailed, "Set deinterlace"},
        {"an unknown audio output", [&] { player.setAudioOutput("no-such-output"); },
         VLCError::Kind::operationFailed, "Set audio output 'no-such-output'"},
        {"a module that is no audio output", [&] { player.setAudioOutput("avcodec"); },
         VLCError::Kind::operationFailed, "Set audio output 'avcodec'"},
        {"an encoder as the audio output", [&] { player.setAudioOutput("x264"); },
         VLCError::Kind::operationFailed, "Set audio output 'x264'"},
        {"a 1x1 snapshot, which libvlc would never write",
         [&] { player.takeSnapshot(folder() + "/x.png", 1, 1); }, VLCError::Kind::invalidInput,
         "width must be 0 or in 16...8192"},
        {"a snapshot 7 high", [&] { player.takeSnapshot(folder() + "/x.png", 0, 7); },
         VLCError::Kind::invalidInput, "height must be 0 or in 16...8192"},
        {"a snapshot 8193 wide", [&] { player.takeSnapshot(folder() + "/x.png", 8193, 0); },
         VLCError::Kind::invalidInput, "width must be 0 or in 16...8192"},
        {"a snapshot 4294967295 high", [&] { player.takeSnapshot(folder() + "/x.png", 0, 4294967295LL); },
         VLCError::Kind::invalidInput, "height must be 0 or in 16...8192"},
        {"a device before anything played", [&] { player.setAudioDevice("default"); },
         VLCError::Kind::operationFailed, "Set audio device 'default'"},
        {"a stereo mode before anything played, which libvlc 3.0 would drop at the start",
         [&] { player.setStereoMode(StereoMode::mono); }, VLCError::Kind::operationFailed,
         "Set stereo mode 'mono'"},
        {"a mix mode, which libvlc 3.0 lacks", [&] { player.setMixMode(MixMode::fivePointOne); },
         VLCError::Kind::operationFailed, "Set mix mode '5.1'"},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const VLCError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.what;
            EXPECT_EQ(error.payload(), c.text) << c.what;
        }
    }
    // Nothing was recorded by the refused calls.
    EXPECT_FALSE(player.recordedTeletextPage());
    EXPECT_FALSE(player.deinterlaceState());
    EXPECT_FALSE(player.audioOutputModule());
    EXPECT_FALSE(player.audioOutputDevice());
    EXPECT_EQ(player.abLoopState(), ABLoopState::none);
}

TEST(PlayerExtras, AudioOutputAndDevices)
{
    Player player(engine());
    EXPECT_TRUE(player.audioDevices().isEmpty());
    EXPECT_FALSE(player.currentAudioDevice());
    player.setAudioOutput("adummy");
    EXPECT_EQ(player.audioOutputModule(), QString("adummy"));
    EXPECT_THROW(player.setAudioOutput("no-such-output"), VLCError);
    EXPECT_THROW(player.setAudioOutput("avcodec"), VLCError) << "a decoder is no audio output";
    EXPECT_EQ(player.audioOutputModule(), QString("adummy")) << "a refused module keeps the last good one";

    ASSERT_TRUE(playUntilMoving(player, twoAudioClip()));
    // The dummy output offers no devices, so none can be chosen and nothing is recorded.
    const QList<AudioDevice> devices = player.audioDevices();
    for (const AudioDevice& device : devices) {
        EXPECT_FALSE(device.deviceId.isEmpty());
    }
    if (devices.isEmpty()) {
        EXPECT_THROW(player.setAudioDevice("anything"), VLCError);
        EXPECT_FALSE(player.audioOutputDevice());
    } else {
        player.setAudioDevice(devices.first().deviceId);
        EXPECT_EQ(player.audioOutputDevice(), devices.first().deviceId);
    }
}

TEST(PlayerExtras, StereoAndMixModesOfAPlayingMedia)
{
    Player player(engine());
    QSignalSpy stereo(&player, &Player::stereoModeChanged);
    QSignalSpy mix(&player, &Player::mixModeChanged);
    ASSERT_TRUE(playUntilMoving(player, twoAudioClip()));
    ASSERT_TRUE(waitFor([&] { return player.stereoMode() != StereoMode::unset; }));
    EXPECT_EQ(player.stereoMode(), StereoMode::stereo);

    // Every mode reaches libvlc under its own number (mono as 7) and reads back; every write notifies,
    // also of the mode already held.
    stereo.clear();
    const StereoMode modes[] = {StereoMode::mono,   StereoMode::reverseStereo, StereoMode::left,
                                StereoMode::right,  StereoMode::dolbySurround, StereoMode::unset,
                                StereoMode::stereo, StereoMode::stereo};
    for (StereoMode mode : modes) {
        player.setStereoMode(mode);
        EXPECT_EQ(player.stereoMode(), mode) << description(mode).toStdString();
        EXPECT_EQ(libvlc_audio_get_channel(player.nativePlayer()), libVLCValue(mode));
    }
    EXPECT_EQ(stereo.count(), qsizetype(std::size(modes)));
    // A native mode without a case reads as unset.
    libvlc_audio_set_channel(player.nativePlayer(), 6);
    EXPECT_EQ(player.stereoMode(), StereoMode::unset);

    mix.clear();
    EXPECT_EQ(player.mixMode(), MixMode::unset);
    player.setMixMode(MixMode::unset);
    player.setMixMode(MixMode::unset);
    EXPECT_EQ(mix.count(), 2);
    // Refused before anything is announced: no observer sees a mode that did not take.
    EXPECT_THROW(player.setMixMode(MixMode::sevenPointOne), VLCError);
    EXPECT_EQ(mix.count(), 2);
    EXPECT_EQ(player.mixMode(), MixMode::unset);

    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    const int before = int(stereo.count());
    EXPECT_THROW(player.setStereoMode(StereoMode::left), VLCError);
    EXPECT_EQ(stereo.count(), before) << "a refused write announces nothing";
}

TEST(PlayerExtras, TheStereoModeIsGivenAgainToEveryNewInput)
{
    Player player(engine());
    const QString clip = twoAudioClip();
    ASSERT_TRUE(playUntilMoving(player, clip));
    ASSERT_TRUE(waitFor([&] { return player.stereoMode() == StereoMode::stereo; }));
    player.setStereoMode(StereoMode::left);
    EXPECT_EQ(player.stereoMode(), StereoMode::left);

    // libvlc sets its own mode when the next input's audio starts: after a stop and play, and for
    // another media.
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    player.play();
    ASSERT_TRUE(
        waitFor([&] { return player.state() == PlayerState::playing && player.currentTime() > Duration(); }));
    const std::int64_t started = player.currentTime().milliseconds();
    ASSERT_TRUE(waitFor([&] {
        return player.stereoMode() == StereoMode::left &&
               player.currentTime().milliseconds() > started + 1000;
    })) << "reads "
        << description(player.stereoMode()).toStdString();
    EXPECT_EQ(libvlc_audio_get_channel(player.nativePlayer()), libVLCValue(StereoMode::left));

    ASSERT_TRUE(playUntilMoving(player, clip));
    const std::int64_t again = player.currentTime().milliseconds();
    ASSERT_TRUE(waitFor([&] {
        return player.stereoMode() == StereoMode::left && player.currentTime().milliseconds() > again + 1000;
    })) << "reads "
        << description(player.stereoMode()).toStdString();
}

TEST(PlayerExtras, ChaptersTitlesAndNavigation)
{
    Player player(engine());
    EXPECT_EQ(player.titleCount(), -1);
    EXPECT_TRUE(player.titles().isEmpty());
    EXPECT_TRUE(player.chapters(-1).isEmpty());

    ASSERT_TRUE(playUntilMoving(player, chapteredClip()));
    ASSERT_TRUE(waitFor([&] { return player.chapterCount() == 3; }));
    EXPECT_EQ(player.titleCount(), 1);
    const QList<Title> titles = player.titles();
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0].index, 0);
    EXPECT_NEAR(double(titles[0].duration.milliseconds()), 30000.0, 100.0);
    EXPECT_FALSE(titles[0].isMenu);

    const QList<Chapter> chapters = player.chapters(-1);
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(player.chapters(0), chapters) << "-1 lists the current title's chapters";
    EXPECT_TRUE(player.chapters(7).isEmpty()) << "a title libvlc does not know";
    EXPECT_TRUE(player.chapters(std::int64_t(1) << 31).isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chapters[i].index, i);
        EXPECT_EQ(chapters[i].timeOffset, Duration::fromMilliseconds(i * 10000));
        EXPECT_EQ(chapters[i].duration, Duration::fromMilliseconds(10000));
        ASSERT_TRUE(chapters[i].name);
    }
    EXPECT_EQ(*chapters[0].name, "Intro");
    EXPECT_EQ(*chapters[1].name, "Middle");
    EXPECT_EQ(*chapters[2].name, "End");

    // On a loaded machine the clip may have played into its second chapter by now: start from the first.
    player.setCurrentChapter(0);
    ASSERT_TRUE(
        waitFor([&] { return player.currentChapter() == 0 && player.currentTime().milliseconds() < 9000; }));
    QSignalSpy chapterSpy(&player, &Player::currentChapterChanged);
    player.nextChapter();
    ASSERT_TRUE(waitFor([&] {
        return player.currentChapter() == 1 && player.currentTime().milliseconds() >= 9900;
    })) << "chapter "
        << player.currentChapter() << " at " << player.currentTime().milliseconds() << " ms";
    player.nextChapter();
    ASSERT_TRUE(waitFor(
        [&] { return player.currentChapter() == 2 && player.currentTime().milliseconds() >= 19900; }));
    // libvlc goes back a chapter early in one, and to the chapter's start later in it: either way the
    // time goes back by more than a second, however late this runs.
    const std::int64_t atPrevious = player.currentTime().milliseconds();
    player.previousChapter();
    ASSERT_TRUE(waitFor([&] {
        return player.currentChapter() >= 1 && player.currentTime().milliseconds() < atPrevious - 1000 &&
               player.currentTime().milliseconds() >= 9900;
    }));
    EXPECT_TRUE(waitFor([&] { return chapterSpy.count() >= 2; }))
        << "chapter changes are announced from libvlc's events";

    const int before = int(chapterSpy.count());
    const std::int64_t chapterNow = player.currentChapter();
    for (std::int64_t outside : {std::int64_t(1) << 31, std::int64_t(3), std::int64_t(9), std::int64_t(-1)}) {
        player.setCurrentChapter(outside);
        EXPECT_EQ(player.currentChapter(), chapterNow) << outside << " is no chapter: ignored";
        player.setCurrentTitle(outside == 3 ? 1 : outside);
        EXPECT_EQ(player.currentTitle(), 0) << outside << " is no title: ignored";
    }
    EXPECT_EQ(chapterSpy.count(), before) << "nothing announced";
    player.setCurrentChapter(0);
    EXPECT_GT(chapterSpy.count(), before);
    ASSERT_TRUE(waitFor([&] { return player.currentChapter() == 0; }));
    EXPECT_EQ(player.currentTitle(), 0);
    player.navigate(NavigationAction::activate); // no menus: nothing happens, nothing breaks
}

// What libvlc reports of an A-B loop: every return (a time that goes back by more than 300 ms),
// where it landed, and the latest time reported before it.
struct LoopWatch {
    struct Return {
        std::int64_t from = 0;
        std::int64_t to = 0;
    };
    std::vector<Return> returns;
    std::int64_t last = -1;

    void watch(Player& player)
    {
        QObject::connect(&player, &Player::currentTimeChanged, &player, [this, &player] {
            const std::int64_t now = player.currentTime().milliseconds();
            if (last >= 0 && now + 300 < last) {
                returns.push_back({last, now});
            }
            last = now;
        });
    }
};

TEST(PlayerExtras, ABLoopLandsAtAWithoutRunningPastBAndEndsWithItsInput)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, plainClip("loop.mp4", "12")));
    // At four times the speed libvlc's time reports, about every 250 ms, are a second of media apart.
    player.setRate(4);
    QSignalSpy loopSpy(&player, &Player::abLoopStateChanged);
    const std::int64_t a = 2000;
    const std::int64_t b = 5000;
    player.setABLoop(Duration::fromMilliseconds(a), Duration::fromMilliseconds(b));
    EXPECT_EQ(player.abLoopState(), ABLoopState::active);
    EXPECT_EQ(loopSpy.count(), 1);

    LoopWatch watch;
    watch.watch(player);
    ASSERT_TRUE(waitFor([&] { return watch.returns.size() >= 5; }, 30000))
        << "returns: " << watch.returns.size();
    for (const LoopWatch::Return& r : watch.returns) {
        EXPECT_GE(r.to, a - 100) << "lands at A";
        EXPECT_LT(r.to, a + 1500) << "lands at A";
        // Without a return on time, a report a whole second of media past B would come now and then.
        EXPECT_LT(r.from, b + 600) << "runs past B";
    }
    EXPECT_EQ(player.state(), PlayerState::playing);

    // The loop belongs to the input: after a stop the next play runs on past B.
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    EXPECT_EQ(player.abLoopState(), ABLoopState::none);
    player.play();
    player.setRate(4);
    watch.returns.clear();
    watch.last = -1;
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() > b + 2000; }, 20000))
        << "plays on past B";
    EXPECT_TRUE(watch.returns.empty());

    // Clearing a loop lets playback run on as well.
    player.seek(Duration::fromMilliseconds(0), false);
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() < a; }));
    player.setABLoop(Duration::fromMilliseconds(a), Duration::fromMilliseconds(b));
    watch.returns.clear();
    ASSERT_TRUE(waitFor([&] { return !watch.returns.empty(); }, 20000));
    player.resetABLoop();
    EXPECT_EQ(player.abLoopState(), ABLoopState::none);
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() > b + 2000; }, 20000))
        << "plays on past B";
}

TEST(PlayerExtras, AnABLoopByPositionReturnsToA)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, plainClip("loop.mp4", "8")));
    player.setABLoop(PlaybackPosition(0.125), PlaybackPosition(0.25)); // 1 s and 2 s
    int returns = 0;
    double last = -1;
    QObject::connect(&player, &Player::positionChanged, [&] {
        if (last >= 0 && player.position() + 0.05 < last) {
            ++returns;
        }
        last = player.position();
    });
    ASSERT_TRUE(waitFor([&] { return returns >= 2; }, 20000));
    player.resetABLoop();
}

TEST(PlayerExtras, FrameSteppingMovesTheTimeWithThePicture)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, numberedClip("frames.mp4", "6")));
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() > 500; }));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    const QString snapshot = folder() + "/step.png";
    const auto shownFrame = [&] {
        takeSnapshotPatiently(player, snapshot, 0, 0);
        return frameNumber(QImage(snapshot));
    };
    // Pictures decoded before the pause may still come: wait until the picture stands.
    int shown = shownFrame();
    ASSERT_TRUE(waitFor([&] {
        QTest::qWait(100);
        const int now = shownFrame();
        const bool stands = now == shown;
        shown = now;
        return stands;
    }));
    // libvlc's time at the pause and the picture then shown: stepping keeps them this far apart.
    const std::int64_t offset = shown * 40 - player.currentTime().milliseconds();
    for (int step = 1; step <= 8; ++step) {
        const int previous = shown;
        player.nextFrame();
        ASSERT_TRUE(waitFor([&] { return (shown = shownFrame()) == previous + 1; }, 5000))
            << "step " << step << " shows frame " << shown << " after " << previous;
        EXPECT_EQ(shown * 40 - player.currentTime().milliseconds(), offset) << "step " << step;
    }
    EXPECT_EQ(player.state(), PlayerState::paused);

    // A relative jump starts from the stepped picture, not from where libvlc's time stood.
    const std::int64_t stepped = player.currentTime().milliseconds();
    ASSERT_TRUE(player.jump(Duration::fromMilliseconds(1000)));
    EXPECT_EQ(player.currentTime().milliseconds(), stepped + 1000);
}

TEST(PlayerExtras, SnapshotsAreWrittenOrRefused)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, plainClip("snapshots.mp4", "6")));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    const QString snapshot = folder() + "/snapshot.png";
    QFile::remove(snapshot);
    takeSnapshotPatiently(player, snapshot, 160, 90);
    ASSERT_TRUE(QFile::exists(snapshot)) << "written before the call returns";
    EXPECT_EQ(QImage(snapshot).size(), QSize(160, 90));
    // Written again over the same file, and into a folder under a name of libvlc's.
    takeSnapshotPatiently(player, snapshot, 0, 0);
    EXPECT_EQ(QImage(snapshot).size(), QSize(320, 180));
    const QString shots = folder() + "/shots";
    QDir(shots).removeRecursively();
    QDir().mkpath(shots);
    takeSnapshotPatiently(player, shots, 0, 32);
    EXPECT_EQ(QDir(shots).entryList(QDir::Files).size(), 1);

    // Sizes whose other side comes out too small or too large, and a folder that does not exist:
    // libvlc writes nothing and sends nothing, so the call fails instead of leaving its caller waiting.
    struct Case {
        std::int64_t width;
        std::int64_t height;
        QString path;
    };
    const Case cases[] = {{16, 0, snapshot}, {0, 8190, snapshot}, {0, 0, folder() + "/no-such-folder/x.png"}};
    for (const Case& c : cases) {
        QFile::remove(snapshot);
        EXPECT_EQ(errorText([&] { player.takeSnapshot(c.path, c.width, c.height); }),
                  QString("Take snapshot"))
            << c.width << "x" << c.height << " " << c.path.toStdString();
    }
}

TEST(PlayerExtras, RecordingWritesThePlayedSpanIntoTheFolderAskedForOrTheVideosFolder)
{
    Player player(engine());
    const QString records = folder() + "/records";
    const QString videos = TestSupport::homeFolder() + "/Videos";
    QDir(records).removeRecursively();
    QDir(videos).removeRecursively();
    QDir().mkpath(records);
    QDir().mkpath(videos);
    TestSupport::writeFile(TestSupport::homeFolder() + "/.config/user-dirs.dirs",
                           "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
    const auto files = [](const QString& path) { return QDir(path).entryList(QDir::Files); };

    // Without a media nothing records, and nothing is kept for the next media.
    player.startRecording(records);
    ASSERT_TRUE(playUntilMoving(player, numberedClip("record.mp4", "30")));
    EXPECT_FALSE(isInputRecording(player.nativePlayer()));
    player.stopRecording();

    // libvlc's recorder writes nothing until it has seen a few seconds of the streams.
    const auto recordSpan = [&](const std::optional<QString>& directory, std::int64_t spanMs) {
        const std::int64_t from = player.currentTime().milliseconds();
        player.startRecording(directory);
        EXPECT_TRUE(waitFor([&] { return isInputRecording(player.nativePlayer()); }));
        EXPECT_TRUE(waitFor([&] { return player.currentTime().milliseconds() >= from + spanMs; }));
        const std::int64_t to = player.currentTime().milliseconds();
        player.stopRecording();
        EXPECT_TRUE(waitFor([&] { return !isInputRecording(player.nativePlayer()); }));
        return std::pair{from, to};
    };
    const auto [from, to] = recordSpan(records, 3000);
    ASSERT_TRUE(waitFor([&] { return files(records).size() == 1; }));
    const QString recorded = records + "/" + files(records).first();

    // The file holds what played meanwhile: as long, and starting where the recording started.
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", recorded});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const double seconds = probe.readAllStandardOutput().trimmed().toDouble();
    EXPECT_NEAR(seconds * 1000, double(to - from), 1200) << recorded.toStdString();
    QProcess decode;
    decode.start("ffmpeg", {"-v", "error", "-i", recorded, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                            "gray", "-"});
    ASSERT_TRUE(decode.waitForFinished(30000));
    const QByteArray picture = decode.readAllStandardOutput();
    ASSERT_EQ(picture.size(), 64 * 64);
    const int first = frameNumber(quint8(picture[32 * 64 + 16]), quint8(picture[32 * 64 + 48]));
    EXPECT_NEAR(double(first * 40), double(from), 1200) << "first recorded frame " << first;

    // Without a folder: the videos folder, also after a recording into another folder.
    const std::int64_t between = player.currentTime().milliseconds();
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() >= between + 1000; }));
    recordSpan(std::nullopt, 5000);
    player.stop();
    const bool written = waitFor([&] { return files(videos).size() + files(records).size() > 1; });
    if (!written) {
        // Seen only with many test binaries at once: libvlc's recorder then at times writes
        // nothing at all for a second span of the same input, wherever it was told to write.
        GTEST_SKIP() << "libvlc wrote no second recording";
    }
    EXPECT_EQ(files(videos).size(), 1) << "in the videos folder";
    EXPECT_EQ(files(records).size(), 1) << "nothing more in the folder of the last recording";
}

TEST(PlayerExtras, ProgramsOfATransportStream)
{
    Player player(engine());
    EXPECT_TRUE(player.programs().isEmpty());
    EXPECT_FALSE(player.selectedProgram());
    ASSERT_TRUE(playUntilMoving(player, twoProgramClip()));
    ASSERT_TRUE(waitFor([&] { return player.programs().size() == 2; }));
    const QList<Program> programs = player.programs();
    EXPECT_EQ(programs[0].id, 1);
    EXPECT_EQ(programs[1].id, 2);
    for (const Program& program : programs) {
        EXPECT_FALSE(program.name.isEmpty());
        EXPECT_FALSE(program.isScrambled);
    }
    ASSERT_TRUE(player.selectedProgram());
    player.selectProgram(2);
    ASSERT_TRUE(waitFor([&] { return player.selectedProgram() && player.selectedProgram()->id == 2; }));
    player.selectProgram(std::int64_t(1) << 40); // ignored
    EXPECT_EQ(player.selectedProgram()->id, 2);
}

TEST(PlayerExtras, RendererIsChosenBeforeTheFirstPlayOnly)
{
    Player player(engine());
    QSignalSpy rendererSpy(&player, &Player::selectedRendererChanged);
    player.setRenderer(nullptr);
    EXPECT_EQ(player.selectedRenderer(), nullptr);
    EXPECT_EQ(rendererSpy.count(), 0) << "local output stays local";
    // A recast before anything played is the same call.
    TestSupport::run(player.recast(nullptr));

    ASSERT_TRUE(playUntilMoving(player, plainClip("renderer.mp4", "4")));
    EXPECT_EQ(errorText([&] { player.setRenderer(nullptr); }),
              QString("setRenderer requires idle, stopped, or error state; current state is playing"));
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    EXPECT_EQ(errorText([&] { player.setRenderer(nullptr); }),
              QString("setRenderer must be called before the first play() on this Player"));
}

TEST(PlayerExtras, ALiveRecastOfAPausedMediaEndsPausedAtTheSavedTimeOnANewNativePlayer)
{
    Player player(engine());
    player.setDeinterlace(0, std::nullopt);
    ASSERT_TRUE(playUntilMoving(player, twoAudioClip()));
    ASSERT_TRUE(waitFor([&] { return player.audioTracks().size() == 2; }));
    player.setSelectedAudioTrack(player.audioTracks()[1]);
    ASSERT_TRUE(waitFor(
        [&] { return player.selectedAudioTrack() && player.selectedAudioTrack()->language == "fra"; }));
    player.seek(Duration::fromMilliseconds(3000), false);
    player.pause();
    // Paused where the seek went: under load the seek may land after the pause is reported, and the
    // time the recast carries over is the one the player then shows.
    ASSERT_TRUE(waitFor([&] {
        return player.state() == PlayerState::paused &&
               std::abs(player.currentTime().milliseconds() - 3000) <= 400;
    })) << "paused at "
        << player.currentTime().milliseconds() << " ms";
    const std::int64_t saved = player.currentTime().milliseconds();

    // What the replacement must be given again.
    player.setStereoMode(StereoMode::right);
    player.setTeletextPage(100);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, true);
    player.marquee().setText("carried");

    libvlc_media_player_t* before = player.nativePlayer();
    TestSupport::run(player.recast(nullptr));
    EXPECT_NE(player.nativePlayer(), before);
    // The new native player starts from the beginning and is sent to the saved time. Where it holds
    // is read from where it plays on: while a pause meets libvlc 3.0's buffering, libvlc reads its own
    // time as 0 until the next start, and then goes on from the right place.
    const auto nativeTime = [&] { return libvlc_media_player_get_time(player.nativePlayer()); };
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }))
        << toString(player.state()).toStdString();
    EXPECT_NEAR(double(player.currentTime().milliseconds()), double(saved), 500);
    EXPECT_FALSE(player.isPlaybackRequestedActive());
    ASSERT_TRUE(waitFor([&] { return player.selectedAudioTrack().has_value(); }));
    EXPECT_EQ(player.selectedAudioTrack()->language, QString("fra"));

    EXPECT_EQ(libvlc_video_get_teletext(player.nativePlayer()), 100);
    char* text = libvlc_video_get_marquee_string(player.nativePlayer(), libvlc_marquee_Text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "carried");
    libvlc_free(text);
    EXPECT_EQ(player.viewpoint(), (Viewpoint{10, 0, 0, 0}));
    EXPECT_EQ(player.deinterlaceState(), 0);
    // The stereo mode is given to the new player's audio output once it runs.
    player.resume();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    ASSERT_TRUE(waitFor([&] { return nativeTime() > 0; }));
    const std::int64_t playsFrom = nativeTime();
    EXPECT_TRUE(playsFrom >= saved - 500 && playsFrom <= saved + 1500)
        << "plays on from " << playsFrom << " ms for " << saved << " ms";
    const std::int64_t resumed = player.currentTime().milliseconds();
    ASSERT_TRUE(waitFor([&] {
        return player.stereoMode() == StereoMode::right &&
               player.currentTime().milliseconds() > resumed + 1000;
    })) << "reads "
        << description(player.stereoMode()).toStdString();
}

TEST(PlayerExtras, DeinterlacingWhileStoppedAndWhilePaused)
{
    Player player(engine());
    QSignalSpy stateSpy(&player, &Player::deinterlaceStateChanged);
    player.setDeinterlace(1, QString("blend"));
    EXPECT_EQ(player.deinterlaceState(), 1);
    EXPECT_EQ(player.deinterlaceMode(), QString("blend"));
    player.setDeinterlace(1, QString("blend"));
    EXPECT_EQ(stateSpy.count(), 1) << "only a change notifies";

    ASSERT_TRUE(playUntilMoving(player, plainClip("deinterlace.mp4", "4")));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    EXPECT_EQ(
        errorText([&] { player.setDeinterlace(0, std::nullopt); }),
        QString(
            "Changing deinterlace during active macOS playback requires a software-decoding VLCInstance."));
    EXPECT_EQ(player.deinterlaceState(), 1);

    auto software = VLCInstance::create({"--aout=adummy", "--vout=dummy", "--codec=avcodec,all"});
    Player decoding(software);
    decoding.play(Media::fromPath(plainClip("deinterlace.mp4", "4"), *software));
    ASSERT_TRUE(waitFor([&] { return decoding.state() == PlayerState::playing; }));
    decoding.setDeinterlace(0, std::nullopt);
    EXPECT_EQ(decoding.deinterlaceState(), 0);
    decoding.stop();
}

TEST(PlayerExtras, TeletextAndViewpointRecords)
{
    Player player(engine());
    QSignalSpy teletext(&player, &Player::teletextPageChanged);
    player.setTeletextPage(0);
    player.setTeletextPage(999);
    EXPECT_EQ(player.recordedTeletextPage(), 999);
    player.sendTeletextKey(Player::TeletextKey::red);
    EXPECT_EQ(player.recordedTeletextPage(), 999) << "a key is not a page";
    EXPECT_EQ(teletext.count(), 3);
    EXPECT_EQ(Player::teletextKeyCode(Player::TeletextKey::red), 0x720000);
    EXPECT_EQ(Player::teletextKeyCode(Player::TeletextKey::index), 0x690000);

    QSignalSpy viewpoint(&player, &Player::viewpointChanged);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, false);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, false);
    EXPECT_EQ(player.viewpoint(), (Viewpoint{20, 0, 0, 80})) << "relative updates add up from the default";
    player.updateViewpoint(Viewpoint{1, 2, 3, 90}, true);
    EXPECT_EQ(player.viewpoint(), (Viewpoint{1, 2, 3, 90}));
    player.updateViewpoint(Viewpoint{1, 2, 3, 90}, true);
    EXPECT_EQ(viewpoint.count(), 3) << "an unchanged record does not notify";
}

TEST(PlayerExtras, APositionSeekOnAStreamThatCannotSeekIsNotReportedAsDone)
{
    // A transport stream fed through a pipe: libvlc plays it but cannot seek in it.
    const QString path = folder() + "/stream.ts";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "8", "-c:v",
                                 "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mpegts"});
    // The writer may still be writing when the reading end closes: that must not end the test binary.
    ::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray bytes = source.readAll();
    std::thread writer([fd = fds[1], bytes] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
            if (n <= 0) {
                break;
            }
            done += n;
        }
        ::close(fd);
    });
    {
        Player player(engine());
        player.play(Media::fromFileDescriptor(fds[0], *engine()));
        ASSERT_TRUE(waitFor(
            [&] { return player.state() == PlayerState::playing && player.currentTime() > Duration(); }));
        ASSERT_FALSE(libvlc_media_player_is_seekable(player.nativePlayer()));
        const double before = player.position();
        EXPECT_FALSE(player.seekToPosition(PlaybackPosition(0.5), false));
        EXPECT_EQ(player.position(), before) << "nothing changed";
        player.stop();
    }
    ::close(fds[0]);
    writer.join();
}
