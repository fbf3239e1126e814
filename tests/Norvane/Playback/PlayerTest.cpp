// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player on real libvlc, headless, with small clips made by ffmpeg.
#include "Norvane/Playback/Player.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/EventBridge.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace Norvane;

namespace
{

constexpr int kWait = 15000;

const std::shared_ptr<VLCInstance>& engine()
{
    return MediaClips::instance();
}

QString clipFolder()
{
    return TestSupport::homeFolder() + "/player-clips";
}

// Video, two audio tracks and a subtitle track, `seconds` long.
QString multiTrackClip(const QString& seconds)
{
    return MediaClips::multiTrack("multi-" + seconds + ".mkv", seconds);
}

std::shared_ptr<Media> media(const QString& path)
{
    return Media::fromPath(path, *engine());
}

bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::waitFor(condition, kWait);
}

std::vector<PlayerEvent::Kind> drainKinds(EventStream<PlayerEvent>& stream)
{
    std::vector<PlayerEvent::Kind> kinds;
    while (auto e = stream.tryNext()) {
        kinds.push_back(e->kind());
    }
    return kinds;
}

long countOf(const std::vector<PlayerEvent::Kind>& kinds, PlayerEvent::Kind kind)
{
    return std::count(kinds.begin(), kinds.end(), kind);
}

// Playing with libvlc's clock past the start, so that a pause can be taken at once.
bool waitUntilPlayingAndMoving(Player& player)
{
    return waitFor(
        [&] { return player.state() == PlayerState::playing && player.currentTime() > Duration(); });
}

} // namespace

TEST(Player, StartsIdleWithDefaults)
{
    Player player(engine());
    EXPECT_EQ(player.state(), PlayerState::idle);
    EXPECT_FALSE(player.isActive());
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTime(), Duration());
    EXPECT_FALSE(player.duration());
    EXPECT_EQ(player.volume(), 1.0f);
    EXPECT_EQ(player.audioVolume(), Volume::unity);
    EXPECT_FALSE(player.isMuted());
    EXPECT_EQ(player.position(), 0.0);
    EXPECT_EQ(player.aspectRatio(), AspectRatio());
    EXPECT_TRUE(player.audioTracks().isEmpty() && player.videoTracks().isEmpty() &&
                player.subtitleTracks().isEmpty());
    EXPECT_FALSE(player.currentMedia());
    EXPECT_FALSE(player.statistics());
    EXPECT_FALSE(player.videoSize());
    EXPECT_FALSE(player.hasVideoOutput());
    // Nothing to pause or resume, nothing to seek.
    EXPECT_FALSE(player.performResume());
    EXPECT_FALSE(player.performPause());
    EXPECT_FALSE(player.jump(Duration::fromSeconds(1)));
    EXPECT_FALSE(player.seekToPosition(PlaybackPosition(0.5), false));
    EXPECT_THROW(player.seek(Duration::fromSeconds(1), false), VLCError);
}

TEST(Player, OpensIntoPlayingWithDurationTracksAndSeekability)
{
    Player player(engine());
    std::vector<PlayerState> shown;
    QObject::connect(&player, &Player::stateChanged, [&] { shown.push_back(player.state()); });
    auto transitions = player.stateTransitions();

    player.play(media(multiTrackClip("20")));
    EXPECT_TRUE(player.isPlaying()); // the intent is there before libvlc confirms
    ASSERT_TRUE(
        waitFor([&] { return player.state() == PlayerState::playing && player.audioTracks().size() == 2; }));

    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown.front(), PlayerState::opening);
    EXPECT_EQ(shown.back(), PlayerState::playing);
    EXPECT_EQ(transitions.next(std::chrono::milliseconds(kWait)), PlayerState::opening);
    EXPECT_EQ(transitions.next(std::chrono::milliseconds(kWait)), PlayerState::playing);

    ASSERT_TRUE(player.duration());
    EXPECT_NEAR(double(player.duration()->milliseconds()), 20000.0, 200.0);
    EXPECT_TRUE(player.isSeekable());
    EXPECT_TRUE(player.isPausable());
    EXPECT_TRUE(player.isActive());
    EXPECT_EQ(player.videoTracks().size(), 1);
    EXPECT_EQ(player.subtitleTracks().size(), 1);
    ASSERT_TRUE(player.selectedAudioTrack());
    EXPECT_EQ(player.selectedAudioTrack()->id, player.audioTracks().front().id);
    EXPECT_EQ(player.audioTracks().front().language, QString("eng"));
    EXPECT_TRUE(player.statistics());
}

TEST(Player, ANaturalEndIsReportedOnceAndPlayingAgainReplays)
{
    Player player(engine());
    auto events = player.events(EventBufferingPolicy::unbounded());
    // Long enough that the replay below cannot end before it is stopped; the first run skips to
    // its last second and ends by itself from there.
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitFor(
        [&] { return player.currentTime() > Duration() && player.isSeekable() && player.duration(); }));
    player.seek(Duration::fromMilliseconds(player.duration()->milliseconds() - 1000), false);
    ASSERT_TRUE(waitFor([&] { return player.didReachEnd(); }));
    EXPECT_EQ(player.state(), PlayerState::stopped);
    EXPECT_FALSE(player.isPlaying());
    EXPECT_EQ(player.currentTime(), Duration());
    EXPECT_TRUE(player.duration()); // the length stays known

    player.play();
    EXPECT_FALSE(player.didReachEnd());
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    // libvlc 3.0 stops within the call, and the Stopped it raises there is the run's last event; the
    // player handles its events in order, so once it shows that stop it has handled every one.
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));

    const auto kinds = drainKinds(events);
    EXPECT_EQ(countOf(kinds, PlayerEvent::Kind::endReached), 1);
    EXPECT_FALSE(player.didReachEnd());
    EXPECT_EQ(player.endCoordinator()->state(), PlaybackEndCoordinator::EndState{});
}

TEST(Player, StoppingReportsNoEnd)
{
    struct Case {
        const char* name;
        bool playFirst;
    };
    for (const Case c : {Case{"while playing", true}, Case{"never played", false}}) {
        Player player(engine());
        auto events = player.events(EventBufferingPolicy::unbounded());
        player.load(media(multiTrackClip("20")));
        if (c.playFirst) {
            player.play();
            ASSERT_TRUE(waitUntilPlayingAndMoving(player)) << c.name;
        }
        // The stop ends the input within the call and raises Stopped last: an end would have come before it.
        player.stop();
        ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; })) << c.name;
        EXPECT_EQ(countOf(drainKinds(events), PlayerEvent::Kind::endReached), 0) << c.name;
        EXPECT_FALSE(player.didReachEnd()) << c.name;
        EXPECT_FALSE(player.isPlaying()) << c.name;
    }
}

TEST(Player, APauseAskedRightAfterPlayIsKept)
{
    enum class Before { nothing, stopAfterPlaying, naturalEnd };
    struct Case {
        const char* name;
        Before before;
    };
    const Case cases[] = {
        {"first start", Before::nothing},
        {"start right after a stop", Before::stopAfterPlaying},
        {"start after the end", Before::naturalEnd},
    };
    for (const Case& c : cases) {
        Player player(engine());
        // Long enough that the restarted clip cannot end before the pause lands on a slow machine.
        player.load(media(multiTrackClip(c.before == Before::naturalEnd ? "3" : "20")));
        if (c.before == Before::stopAfterPlaying) {
            player.play();
            ASSERT_TRUE(waitUntilPlayingAndMoving(player)) << c.name;
            player.stop();
        } else if (c.before == Before::naturalEnd) {
            player.play();
            ASSERT_TRUE(waitFor([&] { return player.didReachEnd(); })) << c.name;
        }
        player.play();
        player.pause();
        EXPECT_FALSE(player.isPlaying()) << c.name;
        EXPECT_TRUE(player.isPausedOrPausePending()) << c.name;
        ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; })) << c.name;
        // A resume sent with the pause's confirmation would reach the input before this later seek,
        // whose new time is reported only once the input has taken it.
        ASSERT_TRUE(waitFor([&] { return player.isSeekable(); })) << c.name;
        player.seek(Duration::fromMilliseconds(1000), false);
        ASSERT_TRUE(waitFor([&] { return player.currentTime() >= Duration::fromMilliseconds(900); }))
            << c.name;
        EXPECT_EQ(player.state(), PlayerState::paused) << c.name;
        EXPECT_EQ(player.nativeState(), PlayerState::paused) << c.name;
        EXPECT_FALSE(player.isPlaying()) << c.name;
        EXPECT_FALSE(player.pauseTransition()) << c.name;
        EXPECT_FALSE(player.deferredPauseCommand()) << c.name;
    }
}

TEST(Player, PauseAndResumeBookkeeping)
{
    Player player(engine());
    player.play(media(multiTrackClip("20")));

    // Asked while opening: held back, never sent, and dropped again by a resume.
    player.pause();
    EXPECT_EQ(player.deferredPauseCommand(), Player::DeferredPauseCommand::pause);
    EXPECT_TRUE(player.performResume());
    EXPECT_FALSE(player.deferredPauseCommand());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    // Had the dropped pause reached libvlc, the clock would stand instead of moving on.
    const Duration moving = player.currentTime();
    ASSERT_TRUE(waitFor([&] { return player.currentTime() > moving; }));
    EXPECT_EQ(player.state(), PlayerState::playing);

    // A resume while the pause is on its way is held back and sent once the pause is confirmed.
    EXPECT_TRUE(player.performPause());
    EXPECT_EQ(player.pauseTransition(), Player::PauseTransition::pausing);
    EXPECT_TRUE(player.performResume());
    EXPECT_EQ(player.deferredPauseCommand(), Player::DeferredPauseCommand::resume);
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(waitFor([&] {
        return player.state() == PlayerState::playing && !player.pauseTransition() &&
               !player.deferredPauseCommand();
    }));
    EXPECT_TRUE(player.isPlaying());

    // Toggling pauses and resumes.
    player.togglePlayPause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    EXPECT_FALSE(player.performPause()); // already paused
    player.togglePlayPause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));

    // A paused player is resumed before it is stopped; nothing is left pending.
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    EXPECT_FALSE(player.performResume());
    player.togglePlayPause(); // plays again from stopped
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
}

TEST(Player, SeeksByTimeOffsetAndPosition)
{
    Player player(engine());
    player.play(media(multiTrackClip("10")));
    ASSERT_TRUE(waitFor(
        [&] { return player.state() == PlayerState::playing && player.isSeekable() && player.duration(); }));
    const std::int64_t durationMs = player.duration()->milliseconds();
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));

    player.seek(Duration::fromMilliseconds(1000), false);
    EXPECT_EQ(player.currentTime(), Duration::fromMilliseconds(1000));
    EXPECT_DOUBLE_EQ(player.position(), 1000.0 / double(durationMs));

    // Exactly the duration is accepted; one millisecond more is not, and changes nothing.
    player.seek(*player.duration(), false);
    EXPECT_EQ(player.currentTime(), *player.duration());
    player.seek(Duration::fromMilliseconds(500), false);
    try {
        player.seek(Duration::fromMilliseconds(durationMs + 1), false);
        ADD_FAILURE() << "a seek past the end was accepted";
    } catch (const VLCError& error) {
        EXPECT_EQ(error, VLCError::invalidInput("time must not exceed current media duration"));
    }
    EXPECT_EQ(player.currentTime(), Duration::fromMilliseconds(500));
    EXPECT_THROW(player.seek(Duration::fromMilliseconds(-1), false), VLCError);

    struct Offset {
        std::int64_t from;
        std::int64_t by;
        std::int64_t expected;
    };
    const Offset offsets[] = {
        {1000, 500, 1500},
        {1000, 10'000, durationMs}, // past the end lands on the end
        {1000, -10'000, 0},         // before the start lands on 0
    };
    for (const Offset& o : offsets) {
        player.seek(Duration::fromMilliseconds(o.from), false);
        player.seekBy(Duration::fromMilliseconds(o.by), true);
        EXPECT_EQ(player.currentTime(), Duration::fromMilliseconds(o.expected)) << o.by;
    }

    player.seek(PlaybackPosition(0.5));
    EXPECT_EQ(player.currentTime().milliseconds(), (durationMs + 1) / 2);
    player.seek(PlaybackPosition::end);
    EXPECT_EQ(player.currentTime().milliseconds(), durationMs);

    EXPECT_TRUE(player.seekToPosition(PlaybackPosition(0.25), true));
    EXPECT_EQ(player.position(), 0.25);
    player.seek(Duration::fromMilliseconds(1000), false);
    EXPECT_TRUE(player.jump(Duration::fromMilliseconds(500)));
    EXPECT_EQ(player.currentTime(), Duration::fromMilliseconds(1500));

    // libvlc takes the seek: playing on from there reports times past it.
    player.resume();
    ASSERT_TRUE(waitFor([&] {
        return player.state() == PlayerState::playing &&
               player.currentTime() > Duration::fromMilliseconds(1500);
    }));
}

TEST(Player, SeekingWithoutAMediaFailsWithTheRightError)
{
    Player player(engine());
    try {
        player.seek(PlaybackPosition(0.5));
        ADD_FAILURE();
    } catch (const VLCError& error) {
        EXPECT_EQ(error, VLCError::invalidState("duration is not known"));
    }
    try {
        player.seekBy(Duration::fromSeconds(1), false);
        ADD_FAILURE();
    } catch (const VLCError& error) {
        EXPECT_EQ(error, VLCError::invalidState("current media is not seekable"));
    }
}

TEST(Player, SelectsAnotherAudioTrackAndNoSubtitle)
{
    Player player(engine());
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(
        waitFor([&] { return player.state() == PlayerState::playing && player.audioTracks().size() == 2; }));
    const Track second = player.audioTracks().at(1);
    EXPECT_EQ(second.language, QString("fra"));

    player.setSelectedAudioTrack(second);
    ASSERT_TRUE(
        waitFor([&] { return player.selectedAudioTrack() && player.selectedAudioTrack()->id == second.id; }));
    EXPECT_FALSE(player.audioTracks().front().isSelected);

    const Track subtitle = player.subtitleTracks().front();
    player.setSelectedSubtitleTrack(subtitle);
    ASSERT_TRUE(waitFor(
        [&] { return player.selectedSubtitleTrack() && player.selectedSubtitleTrack()->id == subtitle.id; }));
    player.setSelectedSubtitleTrack(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !player.selectedSubtitleTrack(); }));

    // An id the native player does not list changes nothing: a selection made after it has come
    // through, so a change it made would have too.
    Track unknown;
    unknown.id = "77";
    player.setSelectedAudioTrack(unknown);
    player.setSelectedSubtitleTrack(subtitle);
    ASSERT_TRUE(waitFor(
        [&] { return player.selectedSubtitleTrack() && player.selectedSubtitleTrack()->id == subtitle.id; }));
    ASSERT_TRUE(player.selectedAudioTrack());
    EXPECT_EQ(player.selectedAudioTrack()->id, second.id);
    player.setSelectedSubtitleTrack(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !player.selectedSubtitleTrack(); }));

    player.setSelectedAudioTrack(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !player.selectedAudioTrack(); }));

    // An external subtitle file joins the list.
    const QString extra = clipFolder() + "/extra.srt";
    TestSupport::writeFile(extra, "1\n00:00:00,000 --> 00:00:09,000\nExtra\n\n");
    player.addExternalTrack(QUrl::fromLocalFile(extra), MediaSlaveType::subtitle, true);
    ASSERT_TRUE(waitFor([&] { return player.subtitleTracks().size() == 2; }));
}

TEST(Player, RateVolumeAndDelaysSurviveAStopAndPlay)
{
    Player player(engine());
    player.setAudioDelay(Duration::fromMilliseconds(200)); // before any media: kept for the start
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    player.setRate(1.5f);
    player.setAudioVolume(Volume(0.5f));
    player.setSubtitleDelay(Duration::fromMilliseconds(-100));

    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));
    player.play();
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    ASSERT_TRUE(waitFor([&] { return player.rate() == 1.5f; }));

    EXPECT_EQ(player.rate(), 1.5f);
    EXPECT_EQ(player.playbackRate(), PlaybackRate(1.5f));
    // The headless output reads its volume as 0; the player keeps what it was told.
    EXPECT_EQ(player.volume(), 0.5f);
    EXPECT_EQ(player.audioDelay(), Duration::fromMilliseconds(200));
    EXPECT_EQ(player.subtitleDelay(), Duration::fromMilliseconds(-100));
    EXPECT_EQ(libvlc_audio_get_delay(player.nativePlayer()), 200'000);
    EXPECT_EQ(libvlc_video_get_spu_delay(player.nativePlayer()), -100'000);
}

TEST(Player, SettingsReachTheNativePlayer)
{
    Player player(engine());

    // The raw rate goes through unclamped; the value type clamps.
    player.setRate(8.0f);
    EXPECT_EQ(player.rate(), 8.0f);
    EXPECT_EQ(player.playbackRate(), PlaybackRate::max);
    player.setPlaybackRate(PlaybackRate(8.0f));
    EXPECT_EQ(player.rate(), 4.0f);

    QSignalSpy aspect(&player, &Player::aspectRatioChanged);
    struct Case {
        AspectRatio ratio;
        const char* text;
    };
    // What fill does to the drawn picture is checked on the picture itself (VideoViewTest).
    const Case cases[] = {{AspectRatio::ratio(4, 3), "4:3"},
                          {AspectRatio::fill(), nullptr},
                          {AspectRatio::defaultRatio(), nullptr}};
    for (const Case& c : cases) {
        player.setAspectRatio(c.ratio);
        char* native = libvlc_video_get_aspect_ratio(player.nativePlayer());
        EXPECT_EQ(native == nullptr ? QString() : QString(native), QString(c.text))
            << c.ratio.description().toStdString();
        libvlc_free(native);
    }
    EXPECT_EQ(aspect.count(), 3);
    player.setAspectRatio(AspectRatio::defaultRatio()); // unchanged: applied again, not announced
    EXPECT_EQ(aspect.count(), 3);

    player.setRole(PlayerRole::music);
    EXPECT_EQ(player.role(), PlayerRole::music);
    EXPECT_EQ(playerRoleFromLibvlc(0), PlayerRole::none);
    EXPECT_EQ(playerRoleFromLibvlc(42), PlayerRole::none);

    QSignalSpy muted(&player, &Player::isMutedChanged);
    player.setMuted(false); // the same value still goes to libvlc and is announced
    EXPECT_EQ(muted.count(), 1);

    // Without a media the volume is kept for the next start.
    player.setAudioVolume(Volume(0.125f));
    EXPECT_EQ(player.volume(), 0.125f);
    player.setSubtitleScale(SubtitleScale(7.0f));
    EXPECT_EQ(player.subtitleScale().rawValue(), 5.0f);

    try {
        player.setAudioDelay(Duration(std::numeric_limits<std::int64_t>::max(), 0));
        ADD_FAILURE();
    } catch (const VLCError& error) {
        EXPECT_EQ(error, VLCError::invalidInput("audioDelay is outside the supported microsecond range"));
    }
    EXPECT_EQ(player.audioDelay(), Duration());
}

TEST(Player, ANewMediaWhilePlayingResetsThePerMediaState)
{
    Player player(engine());
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    ASSERT_TRUE(waitFor([&] { return player.isSeekable() && player.duration(); }));
    player.seek(Duration::fromMilliseconds(15'000), false);
    ASSERT_TRUE(waitFor([&] { return player.currentTime() > Duration::fromMilliseconds(15'000); }));
    QSignalSpy mediaChanges(&player, &Player::currentMediaChanged);
    std::vector<PlayerState> shown;
    QObject::connect(&player, &Player::stateChanged, [&] { shown.push_back(player.state()); });

    const auto second = media(multiTrackClip("10"));
    player.play(second);
    EXPECT_EQ(player.currentMedia(), second);
    EXPECT_EQ(player.currentTime(), Duration());
    EXPECT_FALSE(player.duration());
    ASSERT_TRUE(waitFor([&] {
        return !shown.empty() && shown.front() == PlayerState::opening &&
               player.state() == PlayerState::playing;
    }));
    // Nothing of the first media leaks into the second: its length, and no time from its old position.
    ASSERT_TRUE(player.duration());
    EXPECT_NEAR(double(player.duration()->milliseconds()), 10000.0, 200.0);
    // The second media is shorter than the first one's old position.
    EXPECT_LT(player.currentTime(), Duration::fromMilliseconds(10'000));
    // The media libvlc reports back is the one already current: it keeps its object.
    EXPECT_EQ(player.currentMedia(), second);
    EXPECT_EQ(mediaChanges.count(), 1);

    player.load(media(multiTrackClip("1")));
    EXPECT_FALSE(player.duration());
    EXPECT_EQ(player.state(), PlayerState::idle);
    EXPECT_FALSE(player.isPlaying());
}

TEST(Player, ALateEventOfAReplacedNativePlayerIsNotTaken)
{
    Player player(engine());
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    const std::uintptr_t replacedSource = player.eventBridge()->source();
    const auto replacedLifetime = player.nativeHandleLifetime();

    // A new media while playing replaces the native player; the replaced one is released.
    player.play(media(multiTrackClip("10")));
    ASSERT_NE(player.nativeHandleLifetime(), replacedLifetime);
    ASSERT_NE(player.eventBridge()->source(), replacedSource);
    TestSupport::run(replacedLifetime->waitUntilReleased());
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));

    std::vector<std::int64_t> durations;
    QObject::connect(&player, &Player::durationChanged, [&] { durations.push_back(player.durationMs()); });
    // Events reach the player in the order raised: the replaced player's one comes first.
    Broadcaster<SourcedPlayerEvent>& sourced = player.eventBridge()->sourcedEvents();
    const std::uint64_t sequence = player.eventBridge()->nextSequence();
    sourced.broadcast(SourcedPlayerEvent{
        replacedSource, PlayerEvent::lengthChanged(Duration::fromMilliseconds(777'000)), sequence});
    sourced.broadcast(SourcedPlayerEvent{player.eventBridge()->source(),
                                         PlayerEvent::lengthChanged(Duration::fromMilliseconds(555'000)),
                                         sequence});
    ASSERT_TRUE(waitFor([&] { return std::count(durations.begin(), durations.end(), 555'000) > 0; }));
    EXPECT_EQ(std::count(durations.begin(), durations.end(), 777'000), 0);
}

TEST(Player, DestroyingAPlayingOrPausedPlayerReleasesItsNativePlayer)
{
    for (bool paused : {false, true}) {
        auto player = std::make_unique<Player>(engine());
        player->play(media(multiTrackClip("20")));
        ASSERT_TRUE(waitUntilPlayingAndMoving(*player));
        if (paused) {
            player->pause();
            ASSERT_TRUE(waitFor([&] { return player->state() == PlayerState::paused; }));
        }
        auto lifetime = player->nativeHandleLifetime();
        std::atomic<bool> released{false};
        lifetime->addReleaseAction([&] { released = true; });
        auto states = player->stateTransitions();
        player.reset();
        TestSupport::run(lifetime->waitUntilReleased());
        EXPECT_TRUE(released);
        // The streams of a destroyed player end, after the transitions still on their way (under load
        // a late one can arrive after the subscription).
        int late = 0;
        while (states.next(std::chrono::milliseconds(kWait)).has_value() && ++late < 10) {
        }
        EXPECT_LT(late, 10) << "the stream goes on after its player is gone";
    }
}

TEST(Player, TheLastOwnerMayLetGoOnAnotherThread)
{
    auto player = Player::create(engine());
    player->play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitUntilPlayingAndMoving(*player));
    auto lifetime = player->nativeHandleLifetime();
    std::atomic<QThread*> destroyedOn{nullptr};
    QObject::connect(player.get(), &QObject::destroyed, [&] { destroyedOn = QThread::currentThread(); });
    Platform::runInBackground([owner = std::move(player)]() mutable { owner.reset(); }).waitForFinished();
    TestSupport::run(lifetime->waitUntilReleased());
    EXPECT_EQ(destroyedOn.load(), QCoreApplication::instance()->thread());
}

TEST(Player, EventStreamsReachEveryReaderAndTheIntentIsPublishedOnChange)
{
    Player player(engine());
    auto first = player.events(EventBufferingPolicy::unbounded());
    auto newest = player.events();
    auto second = player.events(std::nullopt,
                                [](const PlayerEvent& e) { return e.is(PlayerEvent::Kind::stateChanged); });
    auto intent = player.playbackIntentChanges();
    player.setPlaybackRequestedActive(false); // unchanged: nothing published
    player.play(media(multiTrackClip("20")));
    ASSERT_TRUE(waitUntilPlayingAndMoving(player));
    player.stop();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::stopped; }));

    const auto all = drainKinds(first);
    const auto states = drainKinds(second);
    EXPECT_GT(all.size(), states.size());
    EXPECT_EQ(countOf(all, PlayerEvent::Kind::stateChanged), long(states.size()));
    EXPECT_EQ(countOf(states, PlayerEvent::Kind::stateChanged), long(states.size()));
    const auto kept = drainKinds(newest);
    EXPECT_LE(kept.size(), 64u);
    EXPECT_GT(all.size(), 64u);
    EXPECT_TRUE(std::equal(kept.rbegin(), kept.rend(), all.rbegin())); // the newest ones
    EXPECT_EQ(intent.tryNext(), true);
    EXPECT_EQ(intent.tryNext(), false);
    EXPECT_FALSE(intent.tryNext().has_value());
}

TEST(Player, AFailedStartReportsPlaybackFailed)
{
    Player player(engine());
    try {
        player.play(); // no media
        ADD_FAILURE();
    } catch (const VLCError& error) {
        EXPECT_EQ(error.kind(), VLCError::Kind::playbackFailed);
    }
    EXPECT_FALSE(player.isPlaying());
    EXPECT_FALSE(player.nativePlayerHasStartedPlayback());
}
