// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The private picture-in-picture backend in real windows: the test starts its own X server (Xvfb)
// and runs the scene in a child process: with the switch on, a PiPVideoView's playing video moves,
// drawable and output themselves, into a small window above the others, pauses from it and comes
// back inline when the window's close button is clicked.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureViewController.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <functional>
#include <memory>

namespace
{

constexpr const char* kChildVariable = "LUMBREL_PIP_VIEW_WINDOW_CHILD";

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

// What the X server says of one window.
QString xwininfo(const QStringList& arguments)
{
    QProcess process;
    process.start("xwininfo", arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

int distinctColours(const QImage& image)
{
    QSet<QRgb> colours;
    for (int y = 4; y < image.height() - 4; y += 8) {
        for (int x = 4; x < image.width() - 4; x += 8) {
            colours.insert(image.pixel(x, y));
        }
    }
    return int(colours.size());
}

TEST(PiPVideoViewWindow, MovesThePlayersOwnOutputIntoTheSmallWindowAndBackUnderItsOwnXServer)
{
    TestSupport::SceneOptions options;
    options.screen = QSize(1280, 720);
    options.timeoutMs = 180000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PiPVideoViewWindowScene", 1, options);
}

// Runs only inside the child, on the X server.
TEST(PiPVideoViewWindowScene, PlaysPausesAndComesBack)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString clip = TestSupport::homeFolder() + "/pip-view-window.mp4";
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "40",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}));
    auto engine = Norvane::VLCInstance::create(MediaClips::drawingOptions());
    Norvane::PiPController::setMacNativePiPBackendEnabled(true);
    Norvane::PiPVideoView::registerQmlType();
    auto player = std::make_unique<Norvane::Player>(engine);

    QQmlEngine qml;
    qml.rootContext()->setContextProperty("thePlayer", player.get());
    QQmlComponent component(&qml);
    component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport Norvane 1.0\n"
                      "Window { width: 640; height: 360; visible: true; color: \"black\"\n"
                      "  PiPVideoView { objectName: \"video\"; anchors.fill: parent; player: thePlayer } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* playerWindow = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_TRUE(waitUntil([&] { return playerWindow->isExposed(); }));
    auto* video = playerWindow->findChild<Norvane::PiPVideoView*>("video");
    ASSERT_NE(video, nullptr);
    Norvane::MacNativePiPDrawableView* drawable = video->hostView()->drawableView();
    const auto layer = [&] { return drawable->findChild<Platform::SampleBufferDisplayLayer*>(); };
    const auto shown = [&]() -> quint64 { return layer() ? layer()->renderer()->shownCount() : 0; };

    // The clip starts again at its end: under load the round trip can take longer than it lasts.
    std::shared_ptr<Norvane::Media> media = Norvane::Media::fromPath(clip, *engine);
    libvlc_media_add_option(media->pointer(), ":input-repeat=65535");
    player->play(media);
    ASSERT_TRUE(waitUntil([&] { return shown() > 10; }));
    Platform::SampleBufferDisplayLayer* inlineLayer = layer();
    ASSERT_TRUE(waitUntil([&] { return video->controller() != nullptr; }));
    Norvane::PiPController* controller = video->controller();
    ASSERT_TRUE(controller->isPossible());

    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isActive(); }));
    auto* viewController = qobject_cast<Platform::PictureInPictureViewController*>(
        drawable->nativePiPBackend()->presenter().pictureInPictureViewController());
    ASSERT_NE(viewController, nullptr);
    // The window goes with its view controller once the presentation has ended.
    QPointer<QQuickWindow> pip = viewController->window();
    ASSERT_NE(pip, nullptr);
    const QString pipId = QString::number(pip->winId());
    ASSERT_TRUE(waitUntil([&] { return pip->isExposed(); }));
    EXPECT_TRUE(pip->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(pip->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(pip->size(), QSize(480, 270));
    EXPECT_EQ(pip->title(), "Picture in Picture");
    // The drawable itself is in the window, with the same layer: the output was not copied.
    EXPECT_EQ(drawable->window(), pip);
    EXPECT_EQ(drawable->size(), QSizeF(480, 270));
    EXPECT_EQ(layer(), inlineLayer);
    const quint64 atStart = shown();
    ASSERT_TRUE(waitUntil([&] { return shown() > atStart + 10; }));
    // The X server maps it, and it draws the clip's picture, not one colour.
    const QString info = xwininfo({"-id", pipId});
    EXPECT_TRUE(info.contains("Map State: IsViewable")) << info.toStdString();
    EXPECT_GE(distinctColours(pip->grabWindow()), 6);
    EXPECT_LE(distinctColours(playerWindow->grabWindow()), 2); // the inline view is black meanwhile

    // Pause from the window, then play again.
    viewController->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return player->state() == Norvane::PlayerState::paused; }));
    EXPECT_TRUE(waitUntil([&] { return !viewController->isPlaying(); }));
    viewController->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return player->state() == Norvane::PlayerState::playing; }));
    EXPECT_TRUE(waitUntil([&] { return viewController->isPlaying(); }));

    // The window's close button, clicked with the pointer over the window.
    const QPoint centre(pip->width() / 2, pip->height() / 2);
    QTest::mouseMove(pip, centre);
    auto* close = pip->contentItem()->findChild<QQuickItem*>("closeButton");
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(waitUntil([&] { return close->isVisible(); }));
    const QPoint target = close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint();
    QTest::mouseMove(pip, target);
    QTest::mouseClick(pip, Qt::LeftButton, Qt::NoModifier, target);
    ASSERT_TRUE(waitUntil([&] { return !controller->isActive(); }));
    EXPECT_EQ(drawable->parentItem(), video->hostView());
    EXPECT_EQ(drawable->window(), playerWindow);
    EXPECT_EQ(drawable->size(), QSizeF(640, 360));
    EXPECT_TRUE(!pip || !pip->isVisible());
    EXPECT_FALSE(xwininfo({"-id", pipId}).contains("IsViewable"));
    // The output is rebuilt inline: pictures arrive in the player window again.
    const quint64 back = shown();
    ASSERT_TRUE(waitUntil([&] { return shown() > back + 10; }));
    ASSERT_TRUE(waitUntil([&] { return distinctColours(playerWindow->grabWindow()) >= 6; }));
    EXPECT_EQ(player->state(), Norvane::PlayerState::playing);

    TestSupport::run(player->shutdown());
    root.reset();
    Norvane::PiPController::setMacNativePiPBackendEnabled(false);
}

} // namespace
