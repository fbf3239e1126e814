// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The inline picture-in-picture views in a headless window on real libvlc: the drawable keeps a
// live output across a rebuilt view, is let go of fully when nothing is live, and binds itself on its
// first real layout.
#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace Norvane;

namespace
{

bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::waitUntil(condition, 10000);
}

// Lets queued work and a few frames (with their layout passes) run.
void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 150) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

struct Scene {
    QQuickWindow window;
    Scene()
    {
        window.resize(320, 180);
        window.show();
    }
    // A view filling the window, showing `player`.
    PiPVideoView* view(Player* player)
    {
        auto* view = new PiPVideoView(window.contentItem());
        view->setSize(QSizeF(320, 180));
        view->setPlayer(player);
        settle();
        return view;
    }
};

} // namespace

TEST(PiPVideoView, RebuiltForAPlayingPlayerAdoptsTheDrawableThatCarriesItsOutput)
{
    Scene scene;
    Player player(MediaClips::instance());
    PiPVideoView* first = scene.view(&player);
    MacNativePiPDrawableView* drawable = first->hostView()->drawableView();
    ASSERT_TRUE(drawable);
    EXPECT_EQ(player.drawable(), drawable);
    EXPECT_EQ(player.drawableOwner(), first->hostView());
    EXPECT_EQ(drawable->mediaController()->player(), &player);

    player.play(MediaClips::mediaAt(MediaClips::video("pip-view.mp4", "320x180", "4")));
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::playing; }));
    ASSERT_TRUE(isLiveVideoOutput(player));

    delete first; // the view goes while the output is live
    settle();
    ASSERT_EQ(player.drawable(), drawable); // kept, now owned by the player
    EXPECT_EQ(drawable->parent(), &player);
    EXPECT_EQ(player.drawableOwner(), nullptr);
    EXPECT_EQ(drawable->attachedPlayer(), &player);

    PiPVideoView* second = scene.view(&player);
    EXPECT_EQ(second->hostView()->drawableView(), drawable);
    EXPECT_EQ(drawable->parentItem(), second->hostView());
    EXPECT_EQ(player.drawableOwner(), second->hostView());
    EXPECT_EQ(player.drawable(), drawable);
    EXPECT_EQ(drawable->size(), QSizeF(320, 180));
    delete second;
    player.stop();
}

TEST(PiPVideoView, DismantledWithoutLiveOutputLetsGoFully)
{
    Scene scene;
    Player player(MediaClips::instance());
    PiPVideoView* view = scene.view(&player);
    QPointer<MacNativePiPDrawableView> drawable = view->hostView()->drawableView();
    // Handing the drawable over counts as hosting: a player that never got one has no live output.
    Player idle(MediaClips::instance());
    EXPECT_FALSE(isLiveVideoOutput(idle));
    EXPECT_TRUE(isLiveVideoOutput(player));

    // Without preservation a detach always lets go fully.
    ASSERT_TRUE(drawable->detach(view->hostView(), false));
    EXPECT_EQ(player.drawable(), nullptr);
    EXPECT_EQ(player.drawableOwner(), nullptr);
    EXPECT_EQ(drawable->attachedPlayer(), nullptr);
    EXPECT_EQ(drawable->mediaController()->player(), nullptr);
    EXPECT_TRUE(drawable->lastBounds().isNull());
    delete view;
    settle();
    EXPECT_FALSE(drawable); // nobody holds it
}

TEST(PiPVideoView, ChangingThePlayerGivesAFreshDrawable)
{
    Scene scene;
    Player a(MediaClips::instance());
    Player b(MediaClips::instance());
    PiPVideoView* view = scene.view(&a);
    MacNativePiPDrawableView* first = view->hostView()->drawableView();
    view->setPlayer(&b);
    settle();
    MacNativePiPDrawableView* second = view->hostView()->drawableView();
    EXPECT_NE(first, second);
    EXPECT_EQ(b.drawable(), second);
    EXPECT_EQ(a.drawable(), nullptr);
    EXPECT_EQ(second->mediaController()->player(), &b);
    delete view;
}

TEST(PiPVideoView, AnotherOwnersPlayerGetsAFreshDrawableAndTheDrawableRebindsOnItsFirstRealLayout)
{
    Scene scene;
    Player player(MediaClips::instance());
    QObject stranger;
    // A drawable attached by another owner refuses a detach by this host.
    MacNativePiPDrawableView loose;
    ASSERT_TRUE(loose.attach(&player, &stranger));
    MacNativePiPHostView* host = new MacNativePiPHostView(scene.window.contentItem());
    EXPECT_FALSE(loose.detach(host, false));
    EXPECT_EQ(player.drawable(), &loose);

    // Someone else's drawable was set while the owner stayed: the first layout with a size binds
    // again, later ones do not.
    auto* drawable = host->drawableView();
    ASSERT_TRUE(drawable->attach(&player, host));
    EXPECT_EQ(player.drawable(), drawable);
    player.setDrawable(&loose);
    host->setSize(QSizeF(0, 100)); // empty: neither binds nor records bounds
    settle();
    EXPECT_EQ(player.drawable(), &loose);
    EXPECT_TRUE(drawable->lastBounds().isNull());
    host->setSize(QSizeF(200, 100));
    EXPECT_TRUE(waitFor([&] { return player.drawable() == drawable; }));
    EXPECT_EQ(drawable->lastBounds(), QSizeF(200, 100));
    player.setDrawable(&loose);
    host->setSize(QSizeF(300, 100));
    settle();
    EXPECT_EQ(player.drawable(), &loose);
    player.detachDrawableView(&loose);
    delete host;
}
