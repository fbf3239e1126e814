// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The picture-in-picture controller on a real player and the platform window (headless, with the
// window's test switch): events and stop reasons, the window's requests and their synchronisation
// with the player on a clock of the test's own, the delegates' answers and the binding publication.
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"
#include "Norvane/PiP/PiPControllerBindingPublication.h"
#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

#include <cmath>
#include <limits>

using namespace Norvane;

namespace
{

const std::shared_ptr<VLCInstance>& engine()
{
    return MediaClips::instance();
}

QString clip(int seconds)
{
    const QString path = TestSupport::homeFolder() + QStringLiteral("/clips/pip-%1.mp4").arg(seconds);
    EXPECT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t",
                                             QString::number(seconds), "-c:v", "libx264", "-preset",
                                             "ultrafast", "-pix_fmt", "yuv420p"}));
    return path;
}

void spin(int ms = 0)
{
    QCoreApplication::processEvents();
    if (ms > 0) {
        QTest::qWait(ms);
    }
    QCoreApplication::processEvents();
}

// A steady clock the test moves by hand; sleeps end when it passes their time.
struct ManualClock {
    double now = 1000.0;
    struct Sleeper {
        double until;
        std::shared_ptr<QPromise<void>> promise;
    };
    std::vector<Sleeper> sleepers;

    PiPClock clock()
    {
        PiPClock c;
        c.now = [this] { return now; };
        c.sleep = [this](std::chrono::milliseconds d) -> QCoro::Task<void> {
            auto promise = std::make_shared<QPromise<void>>();
            promise->start();
            QFuture<void> future = promise->future();
            sleepers.push_back({now + double(d.count()) / 1000.0, promise});
            co_await future;
        };
        return c;
    }
    void advance(double seconds)
    {
        now += seconds;
        std::vector<Sleeper> due;
        for (auto it = sleepers.begin(); it != sleepers.end();) {
            if (it->until <= now + 1e-9) {
                due.push_back(*it);
                it = sleepers.erase(it);
            } else {
                ++it;
            }
        }
        for (Sleeper& s : due) {
            s.promise->finish();
        }
        spin(20);
    }
    // Ends every sleep still waiting, so that the coroutines suspended in them run to their end
    // instead of staying suspended (and allocated) past the test.
    void wakeAll() { advance(1e6); }
};

std::vector<QString> drain(EventStream<PiPEvent>& stream)
{
    std::vector<QString> names;
    while (auto event = stream.tryNext()) {
        switch (event->kind()) {
        case PiPEvent::Kind::willStart:
            names.push_back("willStart");
            break;
        case PiPEvent::Kind::didStart:
            names.push_back("didStart");
            break;
        case PiPEvent::Kind::willStop:
            names.push_back("willStop:" + toString(event->reason()));
            break;
        case PiPEvent::Kind::didStop:
            names.push_back("didStop:" + toString(event->reason()));
            break;
        case PiPEvent::Kind::failedToStart:
            names.push_back("failedToStart");
            break;
        }
    }
    return names;
}

// What the stream carries up to and including `last`, waited for (the events are delivered on the
// event loop); what came by the time-out otherwise.
std::vector<QString> namesUntil(EventStream<PiPEvent>& stream, const QString& last)
{
    std::vector<QString> names;
    TestSupport::waitUntil(
        [&] {
            for (const QString& name : drain(stream)) {
                names.push_back(name);
            }
            return !names.empty() && names.back() == last;
        },
        15000);
    return names;
}

class PiPControllerTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Platform::PictureInPictureWindow::setSupportedOverrideForTesting(true);
        player = std::make_unique<Player>(engine());
    }
    void TearDown() override
    {
        controller.reset();
        manual.wakeAll();
        if (player) {
            TestSupport::run(player->shutdown());
        }
        player.reset();
        Platform::PictureInPictureWindow::setSupportedOverrideForTesting(std::nullopt);
    }
    void makeController()
    {
        controller = std::make_unique<PiPController>(player.get(), nullptr, manual.clock());
    }
    void loadMedia(int seconds = 8) { player->load(Media::fromPath(clip(seconds), *engine())); }
    void playMedia(int seconds = 8)
    {
        player->play(Media::fromPath(clip(seconds), *engine()));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::playing; }, 15000));
        // The player takes a native pause only once the media's clock runs.
        ASSERT_TRUE(
            TestSupport::waitUntil([&] { return player->currentTime().milliseconds() > 300; }, 15000));
    }
    Platform::PictureInPictureWindow& window() { return *controller->pictureInPictureWindow(); }

    ManualClock manual;
    std::unique_ptr<Player> player;
    std::unique_ptr<PiPController> controller;
};

TEST(PiPWindowTitleTest, NeverShowsTheAddressUserOrPassword)
{
    const struct {
        QString mrl;
        QString title;
    } cases[] = {
        {"http://alice:secret@example.com/films/a.mp4", "http://example.com/films/a.mp4"},
        {"rtsp://bob@cam.local:554/stream", "rtsp://cam.local:554/stream"},
        {"file:///home/u/Videos/Holiday%20Trip.mkv", "Holiday Trip.mkv"},
        {"", "Norvane"},
    };
    for (const auto& c : cases) {
        const QString title = windowTitleFor(c.mrl);
        EXPECT_EQ(title, c.title) << c.mrl.toStdString();
        EXPECT_FALSE(title.contains("secret") || title.contains("alice") || title.contains("bob"));
    }
}

TEST_F(PiPControllerTest, EventsReachEveryLaterStreamAndEndWithTheController)
{
    makeController();
    loadMedia();
    EventStream<PiPEvent> early = controller->events();
    controller->start();
    std::vector<QString> earlyNames = namesUntil(early, "didStart");
    EventStream<PiPEvent> late = controller->events();
    ASSERT_TRUE(controller->isActive());
    window().close();
    for (const QString& name : namesUntil(early, "didStop:userClosed")) {
        earlyNames.push_back(name);
    }
    EXPECT_EQ(earlyNames,
              (std::vector<QString>{"willStart", "didStart", "willStop:userClosed", "didStop:userClosed"}));
    EXPECT_EQ(namesUntil(late, "didStop:userClosed"),
              (std::vector<QString>{"willStop:userClosed", "didStop:userClosed"}));
    controller.reset();
    EXPECT_FALSE(early.next(std::chrono::milliseconds(1000)));
    EXPECT_TRUE(early.isFinished());
}

TEST_F(PiPControllerTest, EveryWayOfStoppingReportsItsReason)
{
    struct Case {
        const char* name;
        std::function<void(PiPControllerTest&)> stop;
        std::vector<QString> events;
    } cases[] = {
        {"the user closes the window",
         [](PiPControllerTest& t) { t.window().close(); },
         {"willStart", "didStart", "willStop:userClosed", "didStop:userClosed"}},
        {"the window's return button",
         [](PiPControllerTest& t) { t.window().restore(); },
         {"willStart", "didStart", "willStop:restoreRequested", "didStop:restoreRequested"}},
        {"the host stops it",
         [](PiPControllerTest& t) { t.controller->stop(); },
         {"willStart", "didStart", "willStop:unknown", "didStop:unknown"}},
        {"the media ended, then the user closed it",
         [](PiPControllerTest& t) {
             t.player->handleEvent(PlayerEvent::simple(PlayerEvent::Kind::endReached));
             t.window().close();
         },
         {"willStart", "didStart", "willStop:mediaEnded", "didStop:mediaEnded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        player = std::make_unique<Player>(engine());
        makeController();
        loadMedia();
        EventStream<PiPEvent> events = controller->events();
        // A stop while nothing shows waits for the next start, which clears it.
        controller->stop();
        EXPECT_EQ(controller->pendingStopReason(), PiPStopReason::unknown);
        controller->start();
        std::vector<QString> names = namesUntil(events, "didStart");
        EXPECT_TRUE(controller->isActive());
        EXPECT_TRUE(window().isPictureInPictureActive());
        EXPECT_FALSE(controller->pendingStopReason());
        c.stop(*this);
        for (const QString& name : namesUntil(events, c.events.back())) {
            names.push_back(name);
        }
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !controller->isActive(); }, 15000));
        EXPECT_FALSE(controller->pendingStopReason());
        EXPECT_EQ(names, c.events);
        controller.reset();
    }
}

TEST_F(PiPControllerTest, AStartWithoutMediaOrSupportDoesNothingOrFails)
{
    makeController();
    EventStream<PiPEvent> events = controller->events();
    controller->start();
    controller->toggle();
    EXPECT_TRUE(drain(events).empty());
    EXPECT_FALSE(controller->isActive());

    // The failure of this later start comes after anything the two above could have sent.
    loadMedia();
    Platform::PictureInPictureWindow::setSupportedOverrideForTesting(false);
    controller->start();
    const std::vector<QString> names = namesUntil(events, "failedToStart");
    EXPECT_EQ(names, std::vector<QString>{"failedToStart"});
    EXPECT_EQ(controller->pendingStopReason(), PiPStopReason::failure);
    EXPECT_FALSE(controller->isActive());
    EXPECT_FALSE(player->directPiPVideoCallbackSlot() &&
                 player->directPiPVideoCallbackSlot()->callbacksInstalled());

    // Offscreen without the switch there is no window at all.
    PiPController unsupported(player.get());
    EXPECT_FALSE(unsupported.pictureInPictureWindow());
    EXPECT_FALSE(unsupported.isPossible());
}

TEST_F(PiPControllerTest, APauseFromTheWindowWaitsAQuarterSecondAndAPlayInTimeCancelsIt)
{
    playMedia(20);
    makeController();
    int pauses = 0, resumes = 0, shouldResumeAsked = 0;
    PlaybackDriver& driver = controller->playbackDriver();
    const PlaybackDriver live = driver;
    driver.pause = [&, live] {
        ++pauses;
        return live.pause();
    };
    driver.resume = [&, live] {
        ++resumes;
        return live.resume();
    };
    driver.shouldResume = [&, live] {
        ++shouldResumeAsked;
        return live.shouldResume();
    };
    PiPPlaybackDelegateProxy& proxy = *controller->playbackDelegateProxy();
    std::vector<bool> intents;
    // The player outlives this body (its shutdown in TearDown changes the intent again): the
    // connection ends with `intents`.
    QObject intentsScope;
    QObject::connect(player.get(), &Player::isPlaybackRequestedActiveChanged, &intentsScope,
                     [&] { intents.push_back(player->isPlaybackRequestedActive()); });

    // Pause, then play within the quarter second: no native pause at all.
    proxy.setPlaying(false);
    EXPECT_TRUE(proxy.isPlaybackPaused()); // at once, before the player pauses
    EXPECT_EQ(controller->deferredPause(), PiPController::DeferredPauseKind::scheduled);
    manual.advance(0.2);
    EXPECT_EQ(pauses, 0);
    proxy.setPlaying(true);
    EXPECT_FALSE(proxy.isPlaybackPaused());
    manual.advance(0.3);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(intents, (std::vector<bool>{false, true}));
    EXPECT_EQ(player->state(), PlayerState::playing);

    // Two pauses in a row: only the second acts, a quarter second after it.
    proxy.setPlaying(false);
    manual.advance(0.2);
    proxy.setPlaying(false);
    manual.advance(0.1);
    EXPECT_EQ(pauses, 0);
    manual.advance(0.15);
    EXPECT_EQ(pauses, 1); // the first try, a quarter second after the second request
    // A pause the player cannot take yet is tried again every quarter second until it is issued.
    for (int i = 0; i < 20 && controller->deferredPause() != PiPController::DeferredPauseKind::issued; ++i) {
        manual.advance(0.25);
    }
    EXPECT_EQ(controller->deferredPause(), PiPController::DeferredPauseKind::issued);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::paused; }, 10000));
    EXPECT_FALSE(controller->pendingPiPPlaybackState());

    // The play that follows resumes without asking whether it should.
    const int asked = shouldResumeAsked;
    const int resumed = resumes;
    proxy.setPlaying(true);
    EXPECT_EQ(resumes, resumed + 1);
    EXPECT_EQ(shouldResumeAsked, asked);
    EXPECT_EQ(controller->deferredPause(), PiPController::DeferredPauseKind::idle);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::playing; }, 10000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !controller->pendingPiPPlaybackState(); }, 5000));
    EXPECT_TRUE(controller->pipPlaybackActive());
    EXPECT_GT(controller->controlTimebase()->rate(), 0.0);
}

TEST_F(PiPControllerTest, APauseWhileBufferingWaitsForPlaybackAndGivesUpWhenItStops)
{
    playMedia(20);
    makeController();
    int pauses = 0;
    const PlaybackDriver live = controller->playbackDriver();
    controller->playbackDriver().pause = [&, live] {
        ++pauses;
        return live.pause();
    };
    player->handleEvent(PlayerEvent::stateChanged(PlayerState::buffering));
    ASSERT_EQ(player->state(), PlayerState::buffering);
    controller->handlePlaybackRequest(false);
    manual.advance(0.25);
    manual.advance(0.25);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(controller->deferredPause(), PiPController::DeferredPauseKind::scheduled);
    player->handleEvent(PlayerEvent::stateChanged(PlayerState::stopped));
    manual.advance(0.25);
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(controller->deferredPause(), PiPController::DeferredPauseKind::idle);
}

TEST_F(PiPControllerTest, SkipsLandInsideTheMedia)
{
    loadMedia();
    makeController();
    std::vector<std::int64_t> seeks;
    controller->playbackDriver().seek = [&](Duration d) { seeks.push_back(d.milliseconds()); };
    const struct {
        std::optional<std::int64_t> durationMs;
        std::int64_t currentMs;
        double interval;
        std::optional<std::int64_t> target;
    } cases[] = {
        {12000, 5000, 10, 12000},
        {12000, 5000, -10, 0},
        {12000, 5000, 1.5, 6500},
        {0, 5000, 10, 0},
        {std::nullopt, 5000, 100, 105000},
        {12000, 5000, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {12000, 5000, std::numeric_limits<double>::infinity(), std::nullopt},
        {12000, 5000, 1e300, 12000},
    };
    for (const auto& c : cases) {
        Player fresh(engine());
        fresh.load(Media::fromPath(clip(8), *engine()));
        fresh.handleEvent(PlayerEvent::timeChanged(Duration::fromMilliseconds(c.currentMs)));
        if (c.durationMs) {
            fresh.handleEvent(PlayerEvent::lengthChanged(Duration::fromMilliseconds(*c.durationMs)));
        }
        PiPController skipping(&fresh, nullptr, manual.clock());
        std::optional<std::int64_t> seeked;
        skipping.playbackDriver().seek = [&](Duration d) { seeked = d.milliseconds(); };
        bool completed = false;
        skipping.handleSkip(c.interval, [&] { completed = true; });
        EXPECT_TRUE(completed);
        EXPECT_EQ(seeked, c.target) << c.interval;
        if (c.target) {
            EXPECT_EQ(skipping.lastSkipTimestamp(), manual.now);
            EXPECT_NEAR(double(skipping.controlTimebase()->time()), double(*c.target) * 1000, 2000.0);
        } else {
            EXPECT_EQ(skipping.lastSkipTimestamp(), 0);
        }
        TestSupport::run(fresh.shutdown());
    }
}

TEST_F(PiPControllerTest, DriftIsCorrectedOnlyAfterTheQuietPeriodFollowingASkip)
{
    playMedia(20);
    makeController();
    controller->playbackDriver().seek = [](Duration) {};
    controller->handleSkip(0.0, {});
    const auto offBy = [&] {
        const double player_ = double(player->currentTime().milliseconds()) / 1000;
        return std::abs(double(controller->controlTimebase()->time()) / 1e6 - player_);
    };
    controller->controlTimebase()->setTime(controller->controlTimebase()->time() + 3'000'000);
    // Several player events while playing: the clock moves on by more than half a second.
    const qint64 from = player->currentTime().milliseconds();
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return player->currentTime().milliseconds() > from + 600; }, 15000));
    EXPECT_GT(offBy(), 2.0);
    manual.now += 1.1;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return offBy() < 1.0; }, 5000));
}

TEST_F(PiPControllerTest, TheClockFollowsThePlayersRateWhilePlaying)
{
    playMedia(20);
    makeController();
    player->setRate(2.0f);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->controlTimebase()->rate() == 2.0; }, 5000));
    player->pause();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::paused; }, 15000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->controlTimebase()->rate() == 0.0; }, 5000));
    EXPECT_FALSE(controller->pipPlaybackActive());
}

TEST_F(PiPControllerTest, PlaybackThatStartsByItselfShowsAsPlaying)
{
    loadMedia(20);
    makeController();
    EXPECT_FALSE(controller->pipPlaybackActive());
    player->play();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controller->pipPlaybackActive(); }, 10000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::playing; }, 10000));
    // A pending pause request is kept while the player pauses, and dropped when it stops.
    player->pause();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->state() == PlayerState::paused; }, 10000));
    EXPECT_TRUE(controller->applyObservedPlayback(false)); // nothing pending
    controller->handlePlaybackRequest(true);
    player->handleEvent(PlayerEvent::stateChanged(PlayerState::paused));
    EXPECT_FALSE(controller->applyObservedPlayback(false));
    player->handleEvent(PlayerEvent::stateChanged(PlayerState::stopped));
    EXPECT_TRUE(controller->applyObservedPlayback(false));
    EXPECT_FALSE(controller->pendingPiPPlaybackState());
}

TEST(PiPDelegateTest, TheTimeRangeAlwaysHoldsTheClocksTime)
{
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::int64_t lengthMs;
        std::optional<double> now;
        Platform::PictureInPictureTimeRange range;
    } cases[] = {
        {0, 3.0, {true, 0, inf}},     {-1, 3.0, {true, 0, inf}},   {90000, 95.0, {true, 0, 95.001}},
        {90000, 10.0, {true, 0, 90}}, {90000, 0.0, {true, 0, 90}}, {90000, -2.0, {true, -2.0, 92.0}},
    };
    for (const auto& c : cases) {
        const auto range = playbackTimeRange(c.lengthMs, c.now);
        EXPECT_EQ(range.isValid, c.range.isValid);
        EXPECT_DOUBLE_EQ(range.start, c.range.start) << c.lengthMs;
        if (std::isinf(c.range.duration)) {
            EXPECT_TRUE(std::isinf(range.duration));
        } else {
            EXPECT_NEAR(range.duration, c.range.duration, 1e-9) << c.lengthMs;
        }
    }
}

TEST_F(PiPControllerTest, TheDelegatesAnswerDefaultsWithoutAnOwnerAndReachTheGuiThread)
{
    loadMedia();
    makeController();
    PiPPlaybackDelegateProxy& proxy = *controller->playbackDelegateProxy();
    // A media whose input has not started: open-ended.
    const auto range = proxy.timeRangeForPlayback();
    EXPECT_TRUE(range.isValid);
    EXPECT_TRUE(std::isinf(range.duration));

    // The render size goes to the renderer at once, the flush later.
    proxy.didTransitionToRenderSize(QSize(640, 360));
    EXPECT_EQ(controller->renderer()->state().renderSize, (RenderSize{640, 360}));

    // From another thread the call returns only once the GUI thread applied it.
    bool applied = false;
    QThread* other = QThread::create([&] {
        proxy.setPlaying(false);
        applied = controller->pendingPiPPlaybackState().has_value() || !controller->pipPlaybackActive();
    });
    other->start();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return other->isFinished(); }, 5000));
    delete other;
    EXPECT_TRUE(applied);
    EXPECT_TRUE(proxy.isPlaybackPaused());

    // The restore hook: unset, the window's completion gets true at once; set and never called,
    // it never does.
    std::optional<bool> completed;
    controller->restoreUserInterface([&](bool value) { completed = value; });
    EXPECT_EQ(completed, true);
    completed.reset();
    std::function<void(bool)> held;
    controller->onRestoreUserInterface = [&](std::function<void(bool)> completion) { held = completion; };
    controller->restoreUserInterface([&](bool value) { completed = value; });
    EXPECT_FALSE(completed);
    held(false);
    EXPECT_EQ(completed, false);

    controller.reset();
    bool skipped = false;
    PiPPlaybackDelegateProxy orphan;
    EXPECT_FALSE(orphan.timeRangeForPlayback().isValid);
    EXPECT_TRUE(orphan.isPlaybackPaused());
    orphan.skipByInterval(10, [&] { skipped = true; });
    EXPECT_TRUE(skipped);
}

namespace
{
// Writes a pattern over the stack below the caller, where the frames of calls that have returned were.
[[gnu::noinline]] void overwriteStack(unsigned char pattern)
{
    volatile unsigned char area[16384];
    for (unsigned char& byte : const_cast<unsigned char(&)[16384]>(area)) {
        byte = pattern;
    }
}
} // namespace

TEST_F(PiPControllerTest, ABodyPostedFromAMediaFrameworkThreadKeepsItsArgumentsAndItsController)
{
    loadMedia();
    makeController();
    PiPPlaybackDelegateProxy& proxy = *controller->playbackDelegateProxy();
    const bool before = controller->pipPlaybackActive();
    // The call returns before the GUI thread runs the body; the caller's frame is gone by then.
    std::thread media([&] {
        const MediaFrameworkThreadScope scope;
        proxy.setPlaying(!before);
        overwriteStack(before ? 1 : 0);
        controller->willStartPictureInPicture();
    });
    media.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->pipPlaybackActive(), !before) << "the body saw the argument it was given";

    // A body posted for a controller that is gone by the time the GUI thread gets to it is dropped.
    std::thread late([&] {
        const MediaFrameworkThreadScope scope;
        controller->didStopPictureInPicture();
    });
    late.join();
    controller.reset();
    QCoreApplication::processEvents();
}

TEST(PiPRunOnMainTest, AMediaFrameworkThreadNeverWaitsForTheGuiThread)
{
    std::atomic<bool> returned{false};
    std::atomic<bool> ran{false};
    QThread* media = QThread::create([&] {
        const MediaFrameworkThreadScope scope;
        const bool answer = runOnMain(
            [&] {
                ran = true;
                return true;
            },
            false);
        EXPECT_FALSE(answer); // the fallback: the body runs later on the GUI thread
        returned = true;
    });
    media->start();
    // The GUI thread does not process events meanwhile: a waiting call would never return.
    ASSERT_TRUE(media->wait(5000));
    delete media;
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

TEST_F(PiPControllerTest, TheBindingGetsTheLatestControllerAndRefusesStaleWrites)
{
    makeController();
    PiPController second(player.get(), nullptr, manual.clock());
    PiPController* slot = nullptr;
    int writes = 0;
    const PiPControllerBinding binding{[&] { return slot; },
                                       [&](PiPController* c) {
                                           slot = c;
                                           ++writes;
                                       }};
    PiPControllerBindingPublication publication;

    publication.publish(controller.get(), binding);
    EXPECT_EQ(slot, nullptr); // never inside the update
    spin();
    EXPECT_EQ(slot, controller.get());
    // The same again: skipped.
    publication.publish(controller.get(), binding);
    EXPECT_EQ(publication.generation(), 1u);
    EXPECT_FALSE(publication.hasPendingPublication());

    // Twice in one update: only the second writes.
    writes = 0;
    publication.publish(&second, binding);
    publication.publish(controller.get(), binding);
    spin();
    EXPECT_EQ(slot, controller.get());
    EXPECT_EQ(publication.generation(), 3u);

    // A new controller into the same binding: withdrawn, then the new one.
    writes = 0;
    publication.publish(&second, binding);
    spin();
    EXPECT_EQ(slot, &second);
    EXPECT_EQ(writes, 2);

    // Dismantled after the host put another controller in: that one stays.
    slot = controller.get();
    publication.publish(nullptr, std::nullopt);
    spin();
    EXPECT_EQ(slot, controller.get());

    // A controller gone before its task runs: the binding gets none.
    auto doomed = std::make_unique<PiPController>(player.get(), nullptr, manual.clock());
    publication.publish(doomed.get(), binding);
    doomed.reset();
    spin();
    EXPECT_EQ(slot, nullptr);

    // Dismantled while the binding still shows the controller: set to none.
    publication.publish(&second, binding);
    spin();
    ASSERT_EQ(slot, &second);
    publication.publish(nullptr, std::nullopt);
    spin();
    EXPECT_EQ(slot, nullptr);
}

} // namespace
