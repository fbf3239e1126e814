// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Picture in picture in real windows: the test starts its own X server (Xvfb) and runs the scene in
// a child process that uses it: a playing player moves into the picture-in-picture window, pauses and
// resumes from it, and comes back into its player window; a source that the window cannot show in its
// exact shape is refused and keeps playing where it was.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoSurface.h"
#include "Norvane/Playback/VideoView.h"
#include "Platform/PictureInPictureWindow.h"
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
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace
{

constexpr const char* kChildVariable = "LUMBREL_PIP_WINDOW_CHILD";

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

// The player window of both scenes: a VideoView in a window, playing a clip on libvlc without sound
// and drawing inline.
struct PlayerWindow {
    std::shared_ptr<Norvane::VLCInstance> engine = Norvane::VLCInstance::create(MediaClips::drawingOptions());
    std::unique_ptr<Norvane::Player> player = std::make_unique<Norvane::Player>(engine);
    QQmlEngine qml;
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    Norvane::VideoView* video = nullptr;

    // Shows the window and plays `clip` in it until it has drawn a few pictures.
    void open(const QString& clip)
    {
        Norvane::VideoView::registerQmlType();
        qml.rootContext()->setContextProperty("thePlayer", player.get());
        QQmlComponent component(&qml);
        component.setData(
            "import QtQuick 2.15\nimport QtQuick.Window 2.15\nimport Norvane 1.0\n"
            "Window { title: \"player\"; width: 640; height: 360; visible: true; color: \"black\"\n"
            "  VideoView { objectName: \"video\"; anchors.fill: parent; player: thePlayer } }",
            QUrl());
        root.reset(component.create());
        ASSERT_TRUE(root) << component.errorString().toStdString();
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));
        video = window->findChild<Norvane::VideoView*>("video");
        ASSERT_NE(video, nullptr);
        player->play(Norvane::Media::fromPath(clip, *engine));
        ASSERT_TRUE(waitUntil([&] { return inlineShown() > 10; }));
    }
    // The pictures the window has drawn.
    quint64 inlineShown() const
    {
        auto* layer = video ? video->surface()->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
        return layer ? layer->renderer()->shownCount() : 0;
    }
    void close()
    {
        TestSupport::run(player->shutdown());
        root.reset();
    }
};

TEST(PiPControllerWindow, MovesAPlayingPlayerIntoTheWindowAndBackUnderItsOwnXServer)
{
    TestSupport::SceneOptions options;
    options.screen = QSize(1280, 720);
    options.timeoutMs = 180000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PiPControllerWindowScene", 2, options);
}

// Runs only inside the child, on the X server.
TEST(PiPControllerWindowScene, PlaysPausesAndRestores)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    const QString clip = TestSupport::homeFolder() + "/pip-window.mp4";
    ASSERT_TRUE(TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "40",
                                             "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                                             "-g", "250"}));
    PlayerWindow scene;
    ASSERT_NO_FATAL_FAILURE(scene.open(clip));
    auto& player = scene.player;
    QQuickWindow* playerWindow = scene.window;
    const auto inlineShown = [&] { return scene.inlineShown(); };

    auto controller = std::make_unique<Norvane::PiPController>(player.get());
    ASSERT_TRUE(controller->isPossible());
    controller->start();
    ASSERT_TRUE(waitUntil([&] { return controller->isActive(); }));
    QQuickWindow* pip = controller->pictureInPictureWindow()->window();
    ASSERT_NE(pip, nullptr);
    EXPECT_TRUE(pip->flags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(pip->flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(pip->title(), "Picture in Picture") << "one title for a desktop's window rule";
    EXPECT_EQ(controller->pictureInPictureWindow()->title(), "pip-window.mp4");
    ASSERT_TRUE(waitUntil([&] { return pip->isExposed(); }));
    // The frames arrive in the picture-in-picture window (the video output moved there).
    ASSERT_TRUE(waitUntil([&] { return controller->displayLayer()->renderer()->shownCount() > 10; }));
    const quint64 inlineWhilePiP = inlineShown();
    // What the window draws is the clip's picture, letterboxed to the window's size, not one colour.
    const QImage& frame = controller->displayLayer()->currentFrame()->image;
    EXPECT_EQ(frame.size(), QSize(480, 270));
    QSet<QRgb> colours;
    for (int y = 4; y < frame.height() - 4; y += 8) {
        for (int x = 4; x < frame.width() - 4; x += 8) {
            colours.insert(frame.pixel(x, y));
        }
    }
    EXPECT_GE(colours.size(), 6);
    // Key frames are 10 s apart, as in real encodes: the new output starts from one instead of
    // showing the grey of a decoder that has no reference picture.
    int grey = 0;
    int sampled = 0;
    for (int y = 0; y < frame.height(); y += 4) {
        for (int x = 0; x < frame.width(); x += 4) {
            const QColor c = frame.pixelColor(x, y);
            sampled += 1;
            grey += std::abs(c.red() - c.green()) < 10 && std::abs(c.green() - c.blue()) < 10 &&
                    c.red() > 96 && c.red() < 160;
        }
    }
    EXPECT_LT(grey * 5, sampled) << grey << " of " << sampled << " samples are mid-grey";
    // The player window in front does not hide it.
    playerWindow->raise();
    playerWindow->requestActivate();
    // Once the player window has the focus, the X server has taken the raise that came before.
    ASSERT_TRUE(waitUntil([&] { return playerWindow->isActive(); }));
    EXPECT_TRUE(pip->isVisible());
    EXPECT_TRUE(pip->isExposed());
    EXPECT_TRUE(TestSupport::xWindowState(pip->winId()).viewable);

    // Pause from the window, then play again.
    controller->pictureInPictureWindow()->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return player->state() == Norvane::PlayerState::paused; }));
    EXPECT_FALSE(controller->pictureInPictureWindow()->isPlaying());
    controller->pictureInPictureWindow()->togglePlayback();
    ASSERT_TRUE(waitUntil([&] { return player->state() == Norvane::PlayerState::playing; }));
    EXPECT_TRUE(controller->pictureInPictureWindow()->isPlaying());
    const quint64 afterResume = controller->displayLayer()->renderer()->shownCount();
    ASSERT_TRUE(
        waitUntil([&] { return controller->displayLayer()->renderer()->shownCount() > afterResume + 5; }));

    // Back to the player window: the picture is inline again.
    bool restored = false;
    controller->onRestoreUserInterface = [&](std::function<void(bool)> completion) {
        playerWindow->raise();
        restored = true;
        completion(true);
    };
    Norvane::EventStream<Norvane::PiPEvent> events = controller->events();
    controller->pictureInPictureWindow()->restore();
    ASSERT_TRUE(waitUntil([&] { return !controller->isActive(); }));
    EXPECT_TRUE(restored);
    EXPECT_FALSE(pip->isVisible());
    std::optional<Norvane::PiPEvent> event;
    std::vector<Norvane::PiPStopReason> reasons;
    while ((event = events.tryNext())) {
        reasons.push_back(event->reason());
    }
    EXPECT_EQ(reasons, (std::vector<Norvane::PiPStopReason>{Norvane::PiPStopReason::restoreRequested,
                                                            Norvane::PiPStopReason::restoreRequested}));
    // While the window showed the video, the inline view drew (almost) nothing new.
    EXPECT_LE(inlineShown(), inlineWhilePiP + 5);
    const quint64 inlineAgain = inlineShown();
    ASSERT_TRUE(waitUntil([&] { return inlineShown() > inlineAgain + 10; }));
    EXPECT_EQ(player->state(), Norvane::PlayerState::playing);

    controller.reset();
    scene.close();
}

// The top-level windows the X server shows (no window manager runs here, so no frames).
QStringList viewableTopLevelWindows()
{
    const auto run = [](const QStringList& arguments) {
        QProcess process;
        process.start("xwininfo", arguments);
        process.waitForFinished(10000);
        return QString::fromLocal8Bit(process.readAllStandardOutput());
    };
    QStringList found;
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) (.*)$"));
    for (const QString& line : run({"-root", "-children"}).split('\n')) {
        const QRegularExpressionMatch match = child.match(line);
        if (match.hasMatch() && run({"-id", match.captured(1)}).contains("Map State: IsViewable")) {
            found << match.captured(2);
        }
    }
    return found;
}

TEST(PiPControllerWindowScene, RefusesASourceWithoutAnExactSquarePixelSizeAndKeepsItInline)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    // 101x100 at 7:5 shows 707:500 wide; neither 141.4x100 nor 101x71.43 is a whole size.
    const QString clip = TestSupport::homeFolder() + "/no-exact-size.mp4";
    ASSERT_TRUE(TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "40",
                                             "-vf", "scale=101:100,setsar=7/5", "-pix_fmt", "yuv444p", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-g", "25"}));
    PlayerWindow scene;
    ASSERT_NO_FATAL_FAILURE(scene.open(clip));
    auto& player = scene.player;
    const auto inlineShown = [&] { return scene.inlineShown(); };

    auto controller = std::make_unique<Norvane::PiPController>(player.get());
    ASSERT_TRUE(controller->isPossible());
    Norvane::EventStream<Norvane::PiPEvent> events = controller->events();
    controller->start();
    std::optional<Norvane::PiPEvent> event;
    ASSERT_TRUE(waitUntil([&] { return (event = events.tryNext()).has_value(); }));
    EXPECT_EQ(event->kind(), Norvane::PiPEvent::Kind::failedToStart);
    ASSERT_TRUE(event->error());
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(controller->pendingStopReason(), Norvane::PiPStopReason::failure);

    // The picture goes on in the player window, and the X server never gets a second window.
    const quint64 shown = inlineShown();
    EXPECT_TRUE(waitUntil([&] { return inlineShown() > shown + 10; })) << "the inline view keeps drawing";
    EXPECT_EQ(player->state(), Norvane::PlayerState::playing);
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(controller->displayLayer()->renderer()->shownCount(), 0u);
    QQuickWindow* pip = controller->pictureInPictureWindow()->window();
    EXPECT_TRUE(!pip || !pip->isVisible());
    const QStringList windows = viewableTopLevelWindows();
    ASSERT_EQ(windows.size(), 1) << windows.join("; ").toStdString();
    EXPECT_TRUE(windows.first().startsWith("\"player\"")) << windows.first().toStdString();
    EXPECT_FALSE(events.tryNext().has_value()) << "nothing else happened";

    controller.reset();
    scene.close();
}

} // namespace
