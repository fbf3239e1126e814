// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The private picture-in-picture framework's loader (never available on Linux) with the window of
// our own that stands in for it, and the media controller a presenter drives the player through,
// on real libvlc with a generated clip.
#include "Norvane/PiP/MacNativePiPMediaController.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPFrameworkLoader.h"
#include "Norvane/PiP/PiPVideoViewMacPrivate.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

#include <limits>

using namespace Norvane;

namespace
{

bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::waitUntil(condition, 10000);
}

// Runs the queued commands.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST(PiPFrameworkLoader, OurOwnWindowStandsInForTheMissingFrameworkAndAnswersEveryMessage)
{
    // No private framework here: the backend's default view controller is our own window's, made
    // only where a window can stay above the others.
    EXPECT_EQ(makePrivatePiPViewController(), nullptr);
    const PiPViewControllerFactory factory = MacPrivatePiPPresenter::defaultViewControllerFactory();
    EXPECT_EQ(factory(), nullptr); // offscreen
    Platform::PictureInPictureWindow::setSupportedOverrideForTesting(true);
    const std::unique_ptr<QObject> first = factory();
    const std::unique_ptr<QObject> second = factory();
    Platform::PictureInPictureWindow::setSupportedOverrideForTesting(std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    for (std::string_view selector : requiredPrivatePiPSelectors) {
        EXPECT_TRUE(Platform::respondsToSelector(first.get(), std::string(selector).c_str())) << selector;
    }
    EXPECT_TRUE(
        Platform::respondsToSelector(first.get(), std::string(optionalPrivatePiPDismissSelector).c_str()));
    EXPECT_TRUE(Platform::respondsToSelector(first.get(), "dismissViewController:"));
    // A name alone is not enough: the number of arguments counts too.
    EXPECT_FALSE(Platform::respondsToSelector(first.get(), "setPlaying"));
    EXPECT_FALSE(Platform::respondsToSelector(first.get(), "setPlaying:withAnimation:"));
    EXPECT_FALSE(Platform::respondsToSelector(first.get(), "pipShouldClose:"));
}

TEST(MacNativePiPMediaController, SeekTargetStaysInsideTheMediaWithoutOverflow)
{
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::int64_t current;
        std::optional<std::int64_t> duration;
        std::int64_t delta;
        std::int64_t expected;
    };
    const Case cases[] = {
        {5'000, 60'000, -10'000, 0},
        {5'000, 60'000, 70'000, 60'000},
        {5'000, 60'000, 1'500, 6'500},
        {10'000, std::nullopt, 30'000, 40'000},
        {10'000, std::nullopt, max, max},
        {10'000, std::nullopt, min, 0},
        {10'000, 0, 5'000, 0},
        {10'000, -5, 5'000, 0},
        {-3'000, 60'000, 1'000, 1'000},
        {90'000, 60'000, -1'000, 59'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MacNativePiPMediaController::seekTarget(c.current, c.duration, c.delta), c.expected)
            << c.current << " + " << c.delta;
    }
}

TEST(MacNativePiPMediaController, WithoutPlayerAnswersDefaultsAndStillCompletesSeeks)
{
    auto controller = std::make_shared<MacNativePiPMediaController>();
    EXPECT_EQ(controller->mediaLength(), -1);
    EXPECT_EQ(controller->mediaTime(), 0);
    EXPECT_FALSE(controller->isMediaSeekable());
    EXPECT_FALSE(controller->isMediaPlaying());
    int completions = 0;
    controller->seekBy(1000, [&] { ++completions; });
    controller->play();
    controller->pause();
    EXPECT_EQ(completions, 0); // commands run later, never inline
    settle();
    EXPECT_EQ(completions, 1);

    // A controller gone before its seek ran: the completion still runs, once.
    controller->seekBy(1000, [&] { ++completions; });
    controller.reset();
    settle();
    EXPECT_EQ(completions, 2);
}

TEST(MacNativePiPMediaController, DrivesAndReadsARealPlayer)
{
    Player player(MediaClips::instance());
    auto controller = std::make_shared<MacNativePiPMediaController>();
    controller->setPlayer(&player);
    player.load(MediaClips::mediaAt(MediaClips::video("pip-controller.mp4", "320x180", "6")));

    // Stopped/idle: play starts the current media; the request counts as playing at once.
    controller->play();
    settle();
    EXPECT_TRUE(controller->isMediaPlaying());
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing && player.duration(); }));
    EXPECT_TRUE(waitFor([&] { return controller->mediaLength() > 5000; }));
    EXPECT_TRUE(controller->isMediaSeekable());

    // Queries from another thread wait for the GUI thread's answer.
    QFuture<std::int64_t> length = QtConcurrent::run([controller] { return controller->mediaLength(); });
    EXPECT_TRUE(waitFor([&] { return length.isFinished(); }));
    EXPECT_GT(length.result(), 5000);

    controller->pause();
    settle();
    EXPECT_FALSE(controller->isMediaPlaying());
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));

    bool completed = false;
    controller->seekBy(100'000, [&] { completed = true; }); // past the end: lands at the end
    EXPECT_TRUE(waitFor([&] { return completed; }));
    EXPECT_TRUE(waitFor([&] { return controller->mediaTime() >= 5000; }));

    completed = false;
    controller->seekBy(-100'000, [&] { completed = true; });
    EXPECT_TRUE(waitFor([&] { return completed; }));
    EXPECT_TRUE(waitFor([&] { return controller->mediaTime() < 1000; }));

    // Paused: play resumes.
    controller->play();
    settle();
    EXPECT_TRUE(controller->isMediaPlaying());
    EXPECT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    controller->setPlayer(nullptr);
    EXPECT_EQ(controller->mediaLength(), -1);
}
