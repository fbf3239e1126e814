// The player's extras on real libvlc with generated clips: audio routing, titles and chapters, the
// A-B loop, programs, renderer and recast, deinterlacing, frame stepping, snapshots, recording,
// teletext and the viewpoint, and what a replacement native player is given again.
#include "Norvane/Marquee.h"
#include "Norvane/Player.h"
#include "Norvane/VLCInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <functional>
#include <iterator>
#include <memory>
#include <thread>

#include <csignal>
#include <unistd.h>

using namespace Norvane;

namespace
{

// Default limit in milliseconds for `waitFor`. Some waits pass their own: 20000 for repeated loop
// returns, 5000 for files to appear. A wait ends as soon as its condition holds, so a larger limit
// costs time only when a test fails.
constexpr int kWait = 15000;

// One libvlc instance is created on the first call and shared by the tests here, except where a
// test needs other decoder options. The dummy audio and video outputs let clips play without a
// sound device or a window. The result is a reference to the held pointer, so a player that keeps
// the instance must copy it.
const std::shared_ptr<VLCInstance>& engine()
{
    // Leaked: players still stopping on the pool may use it while the test binary exits.
    static auto* instance = new std::shared_ptr<VLCInstance>(VLCInstance::create(
        {"--aout=adummy", "--vout=dummy", "--no-video-title-show", "--no-snapshot-preview"}));
    return *instance;
}

QString folder()
{
    return TestSupport::homeFolder() + "/extras-clips";
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = kWait)
{
    return TestSupport::waitFor(condition, timeoutMs);
}

// Makes a silent 320x180 clip of the given length at 25 pictures a second. `-g 25` puts key
// pictures at most one second apart, so a seek to a point such as 1 s has one close by to decode
// from. Tests that share a name must ask for the same length, as the two A-B loop tests do with
// `loop.mp4` and 8 s, since they share the path too.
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
        // With a time base of 1/1000 the bounds are milliseconds: i = 1 gives START=10000 and
        // END=20000. Each chapter starts where the one before it ends. The chapter test checks
        // these same offsets, so the two must change together.
        text += "[CHAPTER]\nTIMEBASE=1/1000\nSTART=" + QByteArray::number(i * 10000) +
                "\nEND=" + QByteArray::number(i * 10000 + 10000) + "\ntitle=" + names[i] + "\n";
    }
    TestSupport::writeFile(metadata, text);
    const QString path = folder() + "/chapters.mp4";
    // Input 0 is the generated picture and input 1 the metadata file, hence `0:v` for the video
    // and 1 for metadata and chapters. The picture source never ends by itself, so `-t 30` cuts
    // the clip at the end of the third chapter.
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
    // The two `-map` options make output streams 0 and 1, and each `-program` takes one of them
    // through `st=`. The numbers 1 and 2 given as `program_num` are the ids the program test
    // expects to read back and select.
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
    // Both tones are mapped after the video, so `s:a:0` is the 440 Hz track and `s:a:1` the 660 Hz
    // one. The language tags let a test tell which track is selected, whatever id libvlc gives it.
    // The sources are endless, and `-t 30` leaves ample time to seek and pause.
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

// Opens the path on the shared instance. A player built on another instance must create its media
// from that one instead, as the software-decoding player does.
std::shared_ptr<Media> media(const QString& path)
{
    return Media::fromPath(path, *engine());
}

// Starts the clip and waits for three things together: the playing state, a seekable input and a
// time above zero. The state alone can come before libvlc knows the input or has reported a time,
// and the calls that follow depend on both. It gives false on timeout, so callers assert it. It
// does not suit an input that cannot seek, where the wait would run out.
bool playUntilMoving(Player& player, const QString& path)
{
    player.play(media(path));
    return waitFor([&] {
        return player.state() == PlayerState::playing && player.isSeekable() &&
               player.currentTime() > Duration();
    });
}

// Gives the text of the `VLCError` the call throws, or nothing if it returns normally, so
// comparing with an expected text also fails when no error came. Another type of exception passes
// through to the test.
std::optional<QString> errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const VLCError& error) {
        return error.payload();
    }
    return std::nullopt;
}

} // namespace

// Runs a table of calls on one player that never played. A failing case is only noted, so the rest
// of the table still runs. The order of checks shows in the cases: A = -2 s with B = -3 s is
// refused for A's sign, and A = 1 s with B = -3 s for B's sign, although both pairs are also in
// the wrong order.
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
    // The calls hold `player` and `s1` by reference, so both must be declared before the table.
    // Refused arguments have the kind `invalidInput`, and valid arguments that cannot take effect
    // have `operationFailed`. A snapshot width of -1 gives the first kind even without a video
    // output, so the range is checked before libvlc is asked. The height 4294967296 is one more
    // than the largest 32-bit unsigned value.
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
    // The table tried loops by time and by position, with bad bounds and with good bounds but no
    // media. None of them may leave the loop looking active.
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
    EXPECT_EQ(player.audioOutputModule(), QString("adummy")) << "a refused module keeps the last good one";

    // The devices belong to a running audio output, so they are asked for only once a clip with
    // sound plays.
    ASSERT_TRUE(playUntilMoving(player, twoAudioClip()));
    // The dummy output offers no devices, so none can be chosen and nothing is recorded.
    const QList<AudioDevice> devices = player.audioDevices();
    for (const AudioDevice& device : devices) {
        EXPECT_FALSE(device.deviceId.isEmpty());
    }
    // Both outcomes are accepted, because the list depends on the output module: with no devices a
    // choice must throw and record nothing, and with some the first one must be recorded.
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
    // The stereo mode reads as unset until the audio output is up, which can come after the
    // playing state. Without this wait the next check could run too early, and late changes could
    // be counted among the writes below.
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
    // Eight writes must give eight signals. The list ends with stereo twice, so a setter that
    // skipped an unchanged value would give only seven.
    EXPECT_EQ(stereo.count(), qsizetype(std::size(modes)));
    // A native mode without a case reads as unset.
    libvlc_audio_set_channel(player.nativePlayer(), 6);
    EXPECT_EQ(player.stereoMode(), StereoMode::unset);

    mix.clear();
    EXPECT_EQ(player.mixMode(), MixMode::unset);
    // The mode is already unset, so these two writes change nothing, yet each must notify. That
    // makes the count 2, and the refused 7.1 mode must leave it there.
    player.setMixMode(MixMode::unset);
    player.setMixMode(MixMode::unset);
    EXPECT_EQ(mix.count(), 2);
    // Refused before anything is announced: no observer sees a mode that did not take.
    EXPECT_THROW(player.setMixMode(MixMode::sevenPointOne), VLCError);
    EXPECT_EQ(mix.count(), 2);
    EXPECT_EQ(player.mixMode(), MixMode::unset);

    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    // The count is taken after the stopped state is reached, so signals from the stop itself are
    // not blamed on the refused call.
    const int before = int(stereo.count());
    EXPECT_THROW(player.setStereoMode(StereoMode::left), VLCError);
    EXPECT_EQ(stereo.count(), before) << "a refused write announces nothing";
}

TEST(PlayerExtras, ChaptersTitlesAndNavigation)
{
    Player player(engine());
    // With no media the title count is -1, not 0, and the lists are empty instead of an error.
    EXPECT_EQ(player.titleCount(), -1);
    EXPECT_TRUE(player.titles().isEmpty());
    EXPECT_TRUE(player.chapters(-1).isEmpty());

    ASSERT_TRUE(playUntilMoving(player, chapteredClip()));
    // Chapters can become known after playback has started, so the count is waited for before the
    // lists are read.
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
    // 2^31 is one more than the largest 32-bit signed value. It must give an empty list: cut down
    // to 32 bits it would turn negative, and negative values can have a meaning of their own here,
    // as -1 does.
    EXPECT_TRUE(player.chapters(std::int64_t(1) << 31).isEmpty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(chapters[i].index, i);
        EXPECT_EQ(chapters[i].timeOffset, Duration::fromMilliseconds(i * 10000));
        EXPECT_EQ(chapters[i].duration, Duration::fromMilliseconds(10000));
        ASSERT_TRUE(chapters[i].name);
    }
    EXPECT_EQ(chapters[1].name->trimmed(), "Middle");

    // The spy starts only now, so chapter signals from the start of playback are not counted.
    QSignalSpy chapterSpy(&player, &Player::currentChapterChanged);
    player.nextChapter();
    // Chapter and time are both awaited, since the chapter number can change before a time from
    // the new place is reported. The limit of 9900 allows 100 ms before the chapter's start at
    // 10000, and the next step allows the same before 20000.
    ASSERT_TRUE(
        waitFor([&] { return player.currentChapter() == 1 && player.currentTime().milliseconds() >= 9900; }))
        << "chapter " << player.currentChapter() << " at " << player.currentTime().milliseconds() << " ms";
    player.nextChapter();
    ASSERT_TRUE(
        waitFor([&] { return player.currentChapter() == 2 && player.currentTime().milliseconds() >= 19900; }));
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

    // No wait stands between this count and the two checks after it, so the second also shows that
    // `setCurrentChapter(0)` announces the change before it returns.
    const int before = int(chapterSpy.count());
    player.setCurrentChapter(std::int64_t(1) << 31);
    EXPECT_EQ(chapterSpy.count(), before) << "out of the 32-bit range: ignored";
    player.setCurrentChapter(0);
    EXPECT_GT(chapterSpy.count(), before);
    ASSERT_TRUE(waitFor([&] { return player.currentChapter() == 0; }));
    EXPECT_EQ(player.currentTitle(), 0);
    player.navigate(NavigationAction::activate); // no menus: nothing happens, nothing breaks
}

TEST(PlayerExtras, ABLoopReturnsToARepeatedlyAndClearingLetsPlaybackRunOn)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, plainClip("loop.mp4", "8")));
    QSignalSpy loopSpy(&player, &Player::abLoopStateChanged);
    const std::int64_t a = 1000;
    const std::int64_t b = 2000;
    player.setABLoop(Duration::fromMilliseconds(a), Duration::fromMilliseconds(b));
    EXPECT_EQ(player.abLoopState(), ABLoopState::active);
    EXPECT_EQ(loopSpy.count(), 1);

    // `returns` counts jumps back, `earliestAfterReturn` keeps the lowest time landed on, and
    // `latest` the highest time seen from the first return on. The lowest starts at B, so a jump
    // that lands inside the loop lowers it.
    int returns = 0;
    std::int64_t last = -1;
    std::int64_t latest = 0;
    std::int64_t earliestAfterReturn = b;
    QObject::connect(&player, &Player::currentTimeChanged, [&] {
        const std::int64_t now = player.currentTime().milliseconds();
        // Only a step back of more than 300 ms counts as a return, so small corrections of the
        // reported time are not taken for one. From 2040 to 1000 counts, as 1300 is less than
        // 2040. From 2040 to 1990 does not. The first report has nothing to compare with, hence
        // the -1.
        if (last >= 0 && now + 300 < last) {
            ++returns;
            earliestAfterReturn = std::min(earliestAfterReturn, now);
        }
        if (returns > 0) {
            latest = std::max(latest, now);
        }
        last = now;
    });
    ASSERT_TRUE(waitFor([&] { return returns >= 3; }, 20000)) << "returns seen: " << returns;
    EXPECT_GE(earliestAfterReturn, a - 100) << "lands at A";
    // The loop is watched from libvlc's time reports, and libvlc plays on until its seek lands: on a
    // loaded machine that takes a few hundred milliseconds.
    EXPECT_LT(latest, b + 1000) << "never runs far past B";
    EXPECT_EQ(player.state(), PlayerState::playing);

    player.resetABLoop();
    EXPECT_EQ(player.abLoopState(), ABLoopState::none);
    // The loop kept the time below B + 1000, as checked above, so a time beyond 3000 can be
    // reached only once the loop is off. The 8 s clip leaves enough material for that.
    ASSERT_TRUE(waitFor([&] { return player.currentTime().milliseconds() > b + 1000; }, 10000))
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
        // A drop of more than 0.05, which is 400 ms of the 8 s clip, counts as a return. Going
        // from B to A is a drop of 0.125, well above that.
        if (last >= 0 && player.position() + 0.05 < last) {
            ++returns;
        }
        last = player.position();
    });
    ASSERT_TRUE(waitFor([&] { return returns >= 2; }, 20000));
    player.resetABLoop();
}

TEST(PlayerExtras, FrameSteppingSnapshotsAndRecording)
{
    Player player(engine());
    ASSERT_TRUE(playUntilMoving(player, plainClip("frames.mp4", "6")));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    QTest::qWait(200);
    // The picture moving on by one frame is shown in the display tests; here the time follows libvlc's.
    player.nextFrame();
    QTest::qWait(100);
    player.nextFrame();
    // The time is read straight from libvlc and then compared with the player's own, to show that
    // stepping keeps both in line while paused. A negative value means libvlc has no time to give,
    // and the comparison is skipped.
    const libvlc_time_t now = libvlc_media_player_get_time(player.nativePlayer());
    EXPECT_EQ(player.state(), PlayerState::paused);
    if (now >= 0) {
        EXPECT_EQ(player.currentTime().milliseconds(), now);
    }

    const QString snapshot = folder() + "/snapshot.png";
    // A picture left by an earlier run would satisfy the wait below at once, so it is removed
    // first.
    QFile::remove(snapshot);
    player.takeSnapshot(snapshot, 160, 90);
    // The file can exist before it is fully written, so the wait also needs it to load as an
    // image. The size asked for is half of the clip's 320x180 in both directions.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(snapshot) && !QImage(snapshot).isNull(); }, 5000));
    EXPECT_EQ(QImage(snapshot).size(), QSize(160, 90));

    // Recording writes the span played meanwhile into the folder asked for.
    player.resume();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    const QString records = folder() + "/records";
    // The folder is emptied and made again so that the only file found later is this recording.
    // The test takes the first entry, as it does not set the file's name.
    QDir(records).removeRecursively();
    QDir().mkpath(records);
    player.startRecording(records);
    // Keeps events running while about 1.5 s of the clip is recorded. The clip must have that much
    // left after the pause and the steps.
    QTest::qWait(1500);
    player.stopRecording();
    ASSERT_TRUE(waitFor([&] { return !QDir(records).entryList(QDir::Files).isEmpty(); }, 5000));
    const QString recorded = records + "/" + QDir(records).entryList(QDir::Files).first();
    player.stop();

    // A second player opens the recording, which proves that it can be played and not just that a
    // file exists. A time above zero shows that it really moves.
    Player check(engine());
    check.play(media(recorded));
    ASSERT_TRUE(waitFor([&] {
        return check.state() == PlayerState::playing && check.currentTime() > Duration();
    })) << recorded.toStdString();
    EXPECT_TRUE(check.hasVideoOutput() || check.videoTracks().size() == 1 || !check.audioTracks().isEmpty() ||
                waitFor([&] { return check.hasVideoOutput(); }, 3000));
}

TEST(PlayerExtras, RecordingWithoutAMediaDoesNothing)
{
    Player player(engine());
    player.startRecording(folder());
    player.stopRecording();
    EXPECT_EQ(player.state(), PlayerState::idle);
}

TEST(PlayerExtras, ProgramsOfATransportStream)
{
    Player player(engine());
    EXPECT_TRUE(player.programs().isEmpty());
    EXPECT_FALSE(player.selectedProgram());
    ASSERT_TRUE(playUntilMoving(player, twoProgramClip()));
    // The program list fills as the stream is read, so both entries are awaited before their ids
    // are compared.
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
    // 2^40 does not fit in 32 bits, and its low 32 bits are all zero. Cut down, it would become
    // program 0, so it has to be dropped before it reaches libvlc.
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
    // Two rules are checked in turn. While playing, the state is refused first. Once stopped, the
    // state is allowed, but the earlier `play()` still rules the call out.
    EXPECT_EQ(errorText([&] { player.setRenderer(nullptr); }),
              QString("setRenderer requires idle, stopped, or error state; current state is playing"));
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    EXPECT_EQ(errorText([&] { player.setRenderer(nullptr); }),
              QString("setRenderer must be called before the first play() on this Player"));
}

// Recast swaps the native player for a new one, so whatever was set on the old one is lost unless
// it is applied again. The test gives each setting a value that differs from a fresh player's,
// then reads as many as it can from the new native player itself.
TEST(PlayerExtras, ALiveRecastOfAPausedMediaEndsPausedAtTheSavedTimeOnANewNativePlayer)
{
    Player player(engine());
    // Set before playback because the shared instance does not force software decoding, and the
    // deinterlace test shows that a change during playback is then refused.
    player.setDeinterlace(0, std::nullopt);
    ASSERT_TRUE(playUntilMoving(player, twoAudioClip()));
    ASSERT_TRUE(waitFor([&] { return player.audioTracks().size() == 2; }));
    // The second track is chosen because a new native player would start with the first by itself,
    // which would hide a selection that was not carried over.
    player.setSelectedAudioTrack(player.audioTracks()[1]);
    ASSERT_TRUE(waitFor(
        [&] { return player.selectedAudioTrack() && player.selectedAudioTrack()->language == "fra"; }));
    player.seek(Duration::fromMilliseconds(3000), false);
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    // Read only once paused, so the time no longer moves. It lies near 3000 ms, and a replacement
    // that started from the beginning would miss the 500 ms tolerance below by far.
    const std::int64_t saved = player.currentTime().milliseconds();

    // What the replacement must be given again.
    player.setTeletextPage(100);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, true);
    player.marquee().setText("carried");

    libvlc_media_player_t* before = player.nativePlayer();
    TestSupport::run(player.recast(nullptr));
    EXPECT_NE(player.nativePlayer(), before);
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    EXPECT_FALSE(player.isPlaybackRequestedActive());
    EXPECT_NEAR(double(libvlc_media_player_get_time(player.nativePlayer())), double(saved), 500.0);
    ASSERT_TRUE(player.selectedAudioTrack());
    EXPECT_EQ(player.selectedAudioTrack()->language, QString("fra"));

    EXPECT_EQ(libvlc_video_get_teletext(player.nativePlayer()), 100);
    // libvlc hands the caller a string of its own, which is given back with `libvlc_free` after
    // the comparison. The null check comes first because both later uses need a real string.
    char* text = libvlc_video_get_marquee_string(player.nativePlayer(), libvlc_marquee_Text);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "carried");
    libvlc_free(text);
    EXPECT_EQ(player.viewpoint(), (Viewpoint{10, 0, 0, 0}));
    EXPECT_EQ(player.deinterlaceState(), 0);
}

TEST(PlayerExtras, DeinterlacingWhileStoppedAndWhilePaused)
{
    Player player(engine());
    QSignalSpy stateSpy(&player, &Player::deinterlaceStateChanged);
    player.setDeinterlace(1, QString("blend"));
    EXPECT_EQ(player.deinterlaceState(), 1);
    EXPECT_EQ(player.deinterlaceMode(), QString("blend"));
    // The same state and mode again: unlike the stereo mode, an unchanged deinterlace state must
    // not notify.
    player.setDeinterlace(1, QString("blend"));
    EXPECT_EQ(stateSpy.count(), 1) << "only a change notifies";

    ASSERT_TRUE(playUntilMoving(player, plainClip("deinterlace.mp4", "4")));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    EXPECT_EQ(
        errorText([&] { player.setDeinterlace(0, std::nullopt); }),
        QString(
            "Changing deinterlace during active macOS playback requires a software-decoding VLCInstance."));
    // The refused change must leave the earlier record as it was, or the player would report a
    // state that libvlc never received.
    EXPECT_EQ(player.deinterlaceState(), 1);

    // This instance lists the avcodec decoder first, which is what the refusal above asks for. The
    // same change of deinterlacing during playback is then accepted. The media must come from this
    // instance as well.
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
    // Three calls, three signals: the two pages and the key. The key notifies although the
    // recorded page stays at 999.
    EXPECT_EQ(teletext.count(), 3);
    // libvlc's teletext keys are letters shifted left by 16 bits: 'r' is 0x72 and gives 0x720000,
    // 'i' is 0x69 and gives 0x690000. This keeps them apart from page numbers, which end at 999.
    EXPECT_EQ(Player::teletextKeyCode(Player::TeletextKey::red), 0x720000);
    EXPECT_EQ(Player::teletextKeyCode(Player::TeletextKey::index), 0x690000);

    QSignalSpy viewpoint(&player, &Player::viewpointChanged);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, false);
    player.updateViewpoint(Viewpoint{10, 0, 0, 0}, false);
    // The last value starts at 80 and the others at 0. Two relative updates of 10 make the first
    // 20, and adding 0 leaves the rest alone.
    EXPECT_EQ(player.viewpoint(), (Viewpoint{20, 0, 0, 80})) << "relative updates add up from the default";
    player.updateViewpoint(Viewpoint{1, 2, 3, 90}, true);
    EXPECT_EQ(player.viewpoint(), (Viewpoint{1, 2, 3, 90}));
    player.updateViewpoint(Viewpoint{1, 2, 3, 90}, true);
    // The two relative updates and the first absolute one change the record, which makes three.
    // The last call repeats the same values and adds none.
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
    // A pipe holds only a limited amount, so writing the whole stream from the test's own thread
    // could block before the player reads anything. The thread takes its own copies of the
    // descriptor and the bytes, and closes the writing end when done so that the reader sees the
    // end of the stream.
    std::thread writer([fd = fds[1], bytes] {
        qsizetype done = 0;
        while (done < bytes.size()) {
            // A write may take only part of what is offered, so `done` moves on by what was
            // accepted and the loop offers the rest. Once the reading end is closed the write
            // fails, since SIGPIPE is ignored, and the loop ends.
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
        // If libvlc could seek here, the refusal below would prove nothing, so this is checked
        // first.
        ASSERT_FALSE(libvlc_media_player_is_seekable(player.nativePlayer()));
        const double before = player.position();
        EXPECT_FALSE(player.seekToPosition(PlaybackPosition(0.5), false));
        EXPECT_EQ(player.position(), before) << "nothing changed";
        player.stop();
    }
    ::close(fds[0]);
    // Joined only after the reading end is closed. A writer waiting on a full pipe is woken by
    // that and ends, whereas joining first could wait forever.
    writer.join();
}
