// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The video scene (a QML window with a VideoView) in a real window: the test starts its own X server (Xvfb)
// and runs the scene in a child process of this binary that uses it, with Qt's default graphics stack.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoSurface.h"
#include "Norvane/Playback/VideoView.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

constexpr const char* kChildVariable = "LUMBREL_VIDEO_WINDOW_CHILD";

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

TEST(VideoViewWindow, PlaysInARealWindowUnderItsOwnXServer)
{
    TestSupport::SceneOptions options;
    options.screen = QSize(1280, 720);
    options.timeoutMs = 120000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "VideoViewWindowScene", 1, options);
}

// Runs only inside the child, on the X server.
TEST(VideoViewWindowScene, ShowsTheClip)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString clip = TestSupport::homeFolder() + "/window.mp4";
    // Long enough to be still playing when a loaded machine has drawn a few of its pictures.
    ASSERT_TRUE(
        TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "60",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}));
    auto engine = Norvane::VLCInstance::create(MediaClips::drawingOptions());
    Norvane::VideoView::registerQmlType();
    auto player = std::make_unique<Norvane::Player>(engine);

    QQmlEngine qml;
    qml.rootContext()->setContextProperty("thePlayer", player.get());
    QQmlComponent component(&qml);
    component.setData("import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport Norvane 1.0\n"
                      "Window { width: 640; height: 480; visible: true; color: \"black\"\n"
                      "  VideoView { objectName: \"video\"; anchors.fill: parent; player: thePlayer } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
    auto* video = window->findChild<Norvane::VideoView*>("video");
    ASSERT_NE(video, nullptr);

    player->play(Norvane::Media::fromPath(clip, *engine));
    Platform::SampleBufferDisplayLayer* layer = nullptr;
    EXPECT_TRUE(waitUntil(
        [&] {
            layer = video->surface()->findChild<Platform::SampleBufferDisplayLayer*>();
            return layer && layer->renderer()->shownCount() > 10;
        },
        60000));
    if (layer) {
        const QImage grab = window->grabWindow();
        const QRectF video = layer->videoRect();
        EXPECT_NEAR(video.width() / video.height(), 16.0 / 9, 0.01);
        QSet<QRgb> colours;
        for (int x = int(video.left()) + 4; x < int(video.right()) - 4; x += 8) {
            colours.insert(grab.pixel(x, int(video.center().y())));
        }
        EXPECT_GE(colours.size(), 6) << "the clip's picture, not one colour";
    }
    TestSupport::run(player->shutdown());
    root.reset();
}

} // namespace
