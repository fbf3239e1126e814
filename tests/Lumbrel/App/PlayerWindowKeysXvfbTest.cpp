// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window by keyboard in a real window: the test starts its own X server (Xvfb) and runs the
// window in a child process of this binary that uses it. Tab reaches the seek bar and the volume slider
// with their focus drawn; on the seek bar the arrows move by ten seconds from the current time and
// Home and End go to the start and the end; the volume slider steps by 5 %. Up and Down change the
// volume, m mutes, [ and ] change the speed, and the volume icon shows silence at volume 0.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Playback/Player.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_KEYS_CHILD";

TEST(PlayerWindowKeys, SeekBarVolumeAndPlayerKeysInARealWindow)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowKeysScene", 2, 340);
}

// Whether the window draws a light ring around `item`: a light pixel just outside each of its sides,
// where the dark card shows otherwise.
bool ringDrawnAround(QQuickWindow* window, QQuickItem* item)
{
    const QImage grab = window->grabWindow();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const auto light = [&](QPointF at) { return qGray(grab.pixel(at.toPoint())) > 170; };
    const double midX = box.center().x();
    const double midY = box.center().y();
    return light({box.left() - 1, midY}) && light({box.right(), midY}) && light({midX, box.top() - 1}) &&
           light({midX, box.bottom()});
}

struct KeysWindow {
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    PlayerWindowModel* model = nullptr;
    Norvane::Player* player = nullptr;
};

// A window on a two-minute clip, shown, active, paused at `at` seconds with the controls shown (a
// paused window keeps them), the keyboard on the picture.
void openPausedAt(TestSupport::PlayerWindowScene& scene, double at, KeysWindow& w)
{
    const QString path = TestSupport::sceneClip("keys.mp4", 120);
    w.root = scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path), qint64(at), std::nullopt});
    ASSERT_TRUE(w.root);
    w.window = TestSupport::PlayerWindowScene::window(w.root.get());
    w.model = TestSupport::PlayerWindowScene::model(w.root.get());
    w.player = w.model->player();
    w.window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.window->isActive(); }, 10000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.model->currentTimeSeconds() >= at; }, 20000));
    TestSupport::keyClick(w.window, Qt::Key_Space);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }));
    ASSERT_TRUE(w.root->property("controlsVisible").toBool());
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowKeysScene, SeekBarAndVolumeSliderByKeyboard)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    KeysWindow w;
    openPausedAt(scene, 68, w);
    if (HasFatalFailure()) {
        return;
    }
    auto* seek = w.root->findChild<QQuickItem*>("seekSlider");
    auto* volume = w.root->findChild<QQuickItem*>("volumeSlider");
    ASSERT_NE(seek, nullptr);
    ASSERT_NE(volume, nullptr);

    EXPECT_FALSE(ringDrawnAround(w.window, seek)) << "no ring without the focus";
    // One Tab: the seek bar, its focus drawn.
    TestSupport::keyClick(w.window, Qt::Key_Tab);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return seek->hasActiveFocus(); })) << "Tab reaches the seek bar";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ringDrawnAround(w.window, seek); })) << "its focus shows";

    const auto near = [&](double seconds) {
        return TestSupport::waitUntil([&] { return std::abs(w.model->currentTimeSeconds() - seconds) < 1.5; },
                                      10000);
    };
    const double start = w.model->currentTimeSeconds();
    struct Step {
        const char* name;
        Qt::Key key;
        double expected; // seconds from `start`, or -1 for the end
    } steps[] = {
        {"Right moves 10 s on", Qt::Key_Right, 10},        {"and again", Qt::Key_Right, 20},
        {"Left moves 10 s back", Qt::Key_Left, 10},        {"Home goes to the start", Qt::Key_Home, -start},
        {"End goes to the end", Qt::Key_End, 120 - start},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        TestSupport::keyClick(w.window, step.key);
        EXPECT_TRUE(near(start + step.expected)) << "at " << w.model->currentTimeSeconds();
        EXPECT_TRUE(seek->hasActiveFocus()) << "the seek bar keeps the keyboard";
    }

    // The volume slider, reached by Tab too, steps by 5 %.
    w.model->setVolume(0.5);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return std::abs(w.player->volume() - 0.5) < 0.001; }));
    for (int tabs = 0; tabs < 20 && !volume->hasActiveFocus(); ++tabs) {
        TestSupport::keyClick(w.window, Qt::Key_Tab);
    }
    ASSERT_TRUE(volume->hasActiveFocus()) << "Tab reaches the volume slider";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ringDrawnAround(w.window, volume); }))
        << "its focus shows";
    TestSupport::keyClick(w.window, Qt::Key_Right);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return std::abs(w.player->volume() - 0.55) < 0.001; }))
        << "at " << w.player->volume();
    TestSupport::keyClick(w.window, Qt::Key_Left);
    TestSupport::keyClick(w.window, Qt::Key_Left);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return std::abs(w.player->volume() - 0.45) < 0.001; }))
        << "at " << w.player->volume();
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowKeysScene, VolumeMuteAndSpeedKeys)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    KeysWindow w;
    openPausedAt(scene, 5, w);
    if (HasFatalFailure()) {
        return;
    }
    auto* mute = w.root->findChild<QQuickItem*>("muteButton");
    ASSERT_NE(mute, nullptr);
    const auto icon = [&] { return mute->property("iconName").toString().toStdString(); };
    const auto volumeIs = [&](double expected) {
        return TestSupport::waitUntil([&] { return std::abs(w.player->volume() - expected) < 0.001; });
    };
    w.model->setVolume(0.1);
    ASSERT_TRUE(volumeIs(0.1));

    TestSupport::keyClick(w.window, Qt::Key_Up);
    EXPECT_TRUE(volumeIs(0.15)) << "Up raises it: " << w.player->volume();
    TestSupport::keyClick(w.window, Qt::Key_Down);
    TestSupport::keyClick(w.window, Qt::Key_Down);
    EXPECT_TRUE(volumeIs(0.05)) << "Down lowers it: " << w.player->volume();
    EXPECT_EQ(icon(), "audio-volume-high-symbolic");
    TestSupport::keyClick(w.window, Qt::Key_Down);
    TestSupport::keyClick(w.window, Qt::Key_Down);
    EXPECT_TRUE(volumeIs(0)) << "not below 0: " << w.player->volume();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return icon() == "audio-volume-muted-symbolic"; }))
        << "silent at volume 0: " << icon();
    TestSupport::keyClick(w.window, Qt::Key_Up);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return icon() == "audio-volume-high-symbolic"; }));

    TestSupport::keyClick(w.window, 'm');
    EXPECT_TRUE(TestSupport::waitUntil([&] { return w.player->isMuted(); })) << "m mutes";
    EXPECT_EQ(icon(), "audio-volume-muted-symbolic");
    TestSupport::keyClick(w.window, 'm');
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !w.player->isMuted(); })) << "and unmutes";

    const auto rateIs = [&](double expected) {
        return TestSupport::waitUntil([&] { return std::abs(w.player->rate() - expected) < 0.01; });
    };
    TestSupport::keyClick(w.window, ']');
    EXPECT_TRUE(rateIs(1.25)) << "] plays faster: " << w.player->rate();
    TestSupport::keyClick(w.window, ']');
    EXPECT_TRUE(rateIs(1.5)) << w.player->rate();
    TestSupport::keyClick(w.window, '[');
    TestSupport::keyClick(w.window, '[');
    TestSupport::keyClick(w.window, '[');
    EXPECT_TRUE(rateIs(0.75)) << "[ plays slower: " << w.player->rate();

    // The tooltips name the keys.
    for (const char* name : {"playButton", "muteButton", "rateButton", "fullScreenButton"}) {
        auto* button = w.root->findChild<QQuickItem*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->property("keys").toString().isEmpty()) << name;
    }
    w.window->close();
    w.root.reset();
}

} // namespace
