// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window in a real window: the test starts its own X server (Xvfb) and runs the window in a
// child process of this binary that uses it, with Qt's default graphics stack. A generated clip opens
// at its stored position and plays with picture, and closing (the close call or the desktop's Ctrl+W)
// stores the position by the window's rules; the X server shows the window and then no longer does.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key helpers would take
// qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Views/PlayerWindowModel.h"

#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_WINDOW_CHILD";

TEST(PlayerWindowXvfb, PlaysAndStoresPositionsInARealWindow)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowXvfbScene", 1);
}

int pictureColours(QQuickWindow* window, Platform::SampleBufferDisplayLayer* layer)
{
    const QImage grab = window->grabWindow();
    const QRectF video = layer->mapRectToScene(layer->videoRect());
    QSet<QRgb> colours;
    for (int x = int(video.left()) + 4; x < int(video.right()) - 4; x += 8) {
        colours.insert(grab.pixel(x, int(video.center().y())));
    }
    return int(colours.size());
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowXvfbScene, OpensPlaysAndStores)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();

    const QString forty = TestSupport::sceneClip("forty.mp4", 40);
    const QString short24 = TestSupport::sceneClip("twentyfour.mp4", 24);
    const QString gone = TestSupport::homeFolder() + "/unmounted/clip.mkv";

    enum class Close { afterPlaying, withCtrlW, atOnce, atTheEnd };
    struct Case {
        const char* name;
        QString path;
        double stored;               // last_position before the window opens
        std::optional<qint64> start; // the request's start time
        Close close;
        double playUntil;               // seconds of media time before closing
        std::optional<double> expected; // none: the position closed at
    } cases[] = {
        {"stored position, closed at 27 s", forty, 25.6, std::nullopt, Close::afterPlaying, 27, std::nullopt},
        {"Ctrl+W at 24 s stores it", forty, 0, 22, Close::withCtrlW, 24, std::nullopt},
        {"closed under 20 s stores 0", forty, 33, 10, Close::afterPlaying, 11, 0.0},
        {"the natural end stores 0", short24, 0, 21, Close::atTheEnd, 0, 0.0},
        {"closed before playing keeps it", forty, 33, std::nullopt, Close::atOnce, 0, 33.0},
        {"a failed load keeps it", gone, 33, std::nullopt, Close::atOnce, 0, 33.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = TestSupport::addSceneVideo(c.path, 40, c.stored);
        std::unique_ptr<QObject> root =
            scene.open({QUuid::createUuid(), QUrl::fromLocalFile(c.path), c.start, id});
        ASSERT_TRUE(root);
        QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());
        PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
        ASSERT_TRUE(TestSupport::waitUntil([&] { return root->property("appeared").toBool(); }));
        const quint64 windowId = window->winId();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(windowId).viewable; }))
            << "the X server shows the window";
        EXPECT_EQ(TestSupport::xWindowState(windowId).geometry.size(), QSize(960, 600));

        if (c.path == gone) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->loadFailed(); }, 15000));
        } else if (c.close == Close::afterPlaying || c.close == Close::withCtrlW) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 0; }, 20000));
            if (c.start) {
                EXPECT_GE(model->currentTimeSeconds(), double(*c.start) - 0.1);
            } else {
                EXPECT_GE(model->currentTimeSeconds(), 24.9) << "opened at the stored position";
            }
            auto* view = root->findChild<QQuickItem*>("videoView");
            ASSERT_NE(view, nullptr);
            Platform::SampleBufferDisplayLayer* layer = nullptr;
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] {
                    layer = view->findChild<Platform::SampleBufferDisplayLayer*>();
                    return layer && layer->renderer()->shownCount() > 5;
                },
                20000));
            if (layer) {
                EXPECT_GE(pictureColours(window, layer), 6) << "the clip's picture, not a plain colour";
            }
            ASSERT_TRUE(
                TestSupport::waitUntil([&] { return model->currentTimeSeconds() >= c.playUntil; }, 20000));
        } else if (c.close == Close::atTheEnd) {
            ASSERT_TRUE(TestSupport::waitUntil([&] { return model->player()->didReachEnd(); }, 20000));
        }
        const double closedAt = model->currentTimeSeconds();
        if (c.close == Close::withCtrlW) {
            window->requestActivate();
            ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActive(); }));
            TestSupport::keyClick(window, Qt::Key_W, Qt::ControlModifier);
            EXPECT_TRUE(TestSupport::waitUntil([&] { return model->isClosed(); })) << "Ctrl+W closes it";
        } else {
            window->close();
        }
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !TestSupport::xWindowState(windowId).viewable; }))
            << "gone from the screen";
        const double expected = c.expected.value_or(closedAt);
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            return std::abs(TestSupport::storedScenePosition(id) - expected) < 0.6;
        })) << "stored "
            << TestSupport::storedScenePosition(id) << ", expected " << expected;
        root.reset();
    }

    // Ctrl+Q quits from the player window too, not only from the library window's menu.
    WindowRegistry* registry = WindowRegistry::forEngine(&scene.engine());
    ASSERT_NE(registry, nullptr);
    ASSERT_FALSE(registry->isQuitting());
    std::unique_ptr<QObject> root =
        scene.create({QUuid::createUuid(), QUrl::fromLocalFile(forty), std::nullopt, std::nullopt});
    ASSERT_TRUE(root);
    QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());
    window->show();
    window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActive(); }, 10000));
    TestSupport::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return registry->isQuitting(); })) << "Ctrl+Q quits";
    root.reset();
}

} // namespace
