// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window's keys and gestures in a real window, under an X server of the test's own with
// Debian's openbox as the window manager (full screen is the window manager's business): f, F11 and
// Escape, a double-click on the picture, a click that pauses and shows why, the time and the knob at
// the end of a clip, and the small window of a clip with non-square pixels. Judged by what the X
// server holds of the windows and by what they draw.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key and mouse helpers
// would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_GESTURES_CHILD";

TEST(PlayerWindowGestures, KeysAndGesturesInARealWindowUnderAWindowManager)
{
    TestSupport::SceneOptions options;
    options.windowManager = true;
    options.timeoutMs = 280000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowGesturesScene", 3, options);
}

QString clip(const QString& name, int seconds, const QStringList& filters = {})
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    QStringList arguments{
        "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25", "-t", QString::number(seconds)};
    arguments << filters;
    arguments << QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"};
    TestSupport::makeClip(path, arguments);
    return path;
}

// What the window manager says of a window: its _NET_WM_STATE atoms.
QString netWmState(quint64 windowId)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(windowId), "_NET_WM_STATE"});
    if (!xprop.waitForFinished(10000)) {
        return {};
    }
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

// Full screen as the X server has it: the window covers the whole screen and the window manager
// marks it so.
bool fillsTheScreen(quint64 windowId)
{
    return TestSupport::xWindowState(windowId).geometry == QRect(0, 0, 1280, 800) &&
           netWmState(windowId).contains("_NET_WM_STATE_FULLSCREEN");
}

bool isWindowed(quint64 windowId)
{
    const TestSupport::XWindowState state = TestSupport::xWindowState(windowId);
    return state.viewable && state.geometry.size() == QSize(960, 600) &&
           !netWmState(windowId).contains("_NET_WM_STATE_FULLSCREEN");
}

Platform::SampleBufferDisplayLayer* inlineLayer(QObject* root)
{
    auto* view = root->findChild<QQuickItem*>("videoView");
    return view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
}

// The number of colours along the middle line of the picture as the window draws it.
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

struct Window {
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    PlayerWindowModel* model = nullptr;
    quint64 id = 0;
};

// A player window for `path`, shown, managed and playing with picture.
void openPlaying(QQmlComponent& component, const QString& path, Window& opened)
{
    VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt};
    opened.root.reset(PlayerWindowModel::createWindow(component, request));
    ASSERT_TRUE(opened.root) << component.errorString().toStdString();
    opened.window = qobject_cast<QQuickWindow*>(opened.root.get());
    ASSERT_NE(opened.window, nullptr);
    opened.window->show();
    opened.model = opened.root->property("model").value<PlayerWindowModel*>();
    ASSERT_NE(opened.model, nullptr);
    opened.id = opened.window->winId();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return isWindowed(opened.id); }, 20000)) << "shown in a window";
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            Platform::SampleBufferDisplayLayer* layer = inlineLayer(opened.root.get());
            return layer && layer->renderer()->shownCount() > 5 && opened.model->currentTimeSeconds() > 0;
        },
        30000))
        << "plays with picture";
}

std::unique_ptr<QQmlComponent> playerComponent(QQmlEngine& qml)
{
    prepareQmlEngine(qml);
    return std::make_unique<QQmlComponent>(&qml, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
}

void useHeadlessSound()
{
    PlayerWindowModel::setEngine(Norvane::VLCInstance::create(MediaClips::drawingOptions()));
}

QPoint pictureCentre(QObject* root)
{
    auto* view = root->findChild<QQuickItem*>("videoView");
    // Above the controls' card, in the picture.
    return view->mapToScene(QPointF(view->width() / 2, view->height() / 3)).toPoint();
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowGesturesScene, FullScreenByKeysAndByDoubleClickAndAClickThatPausesVisibly)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    useHeadlessSound();
    QQmlEngine qml;
    const auto component = playerComponent(qml);
    ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
    Window w;
    openPlaying(*component, clip("gestures.mp4", 120), w);
    if (HasFatalFailure()) {
        return;
    }
    QSignalSpy intent(w.model->player(), &Norvane::Player::isPlaybackRequestedActiveChanged);

    struct Step {
        const char* name;
        std::function<void()> gesture;
        bool fullScreen;
    } steps[] = {
        {"f fills the screen", [&] { TestSupport::keyClick(w.window, Qt::Key_F); }, true},
        {"Escape leaves it", [&] { TestSupport::keyClick(w.window, Qt::Key_Escape); }, false},
        {"Escape in a window changes nothing, F11 fills the screen",
         [&] {
             TestSupport::keyClick(w.window, Qt::Key_Escape);
             TestSupport::keyClick(w.window, Qt::Key_F11);
         },
         true},
        {"F11 leaves it", [&] { TestSupport::keyClick(w.window, Qt::Key_F11); }, false},
        {"a double-click on the picture fills the screen",
         [&] { TestSupport::mouseDoubleClick(w.window, pictureCentre(w.root.get())); }, true},
        {"Escape leaves it again", [&] { TestSupport::keyClick(w.window, Qt::Key_Escape); }, false},
        {"f fills it again", [&] { TestSupport::keyClick(w.window, Qt::Key_F); }, true},
        {"a double-click leaves it",
         [&] { TestSupport::mouseDoubleClick(w.window, pictureCentre(w.root.get())); }, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.gesture();
        if (step.fullScreen) {
            // The window's own size follows too before the next gesture lands in it.
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] { return fillsTheScreen(w.id) && w.window->size() == QSize(1280, 800); }, 20000))
                << "at " << TestSupport::xWindowState(w.id).geometry.width() << "x"
                << TestSupport::xWindowState(w.id).geometry.height() << ", "
                << netWmState(w.id).toStdString();
            EXPECT_TRUE(w.root->property("isFullscreen").toBool());
        } else {
            EXPECT_TRUE(TestSupport::waitUntil(
                [&] { return isWindowed(w.id) && w.window->size() == QSize(960, 600); }, 20000))
                << "at " << TestSupport::xWindowState(w.id).geometry.width() << "x"
                << TestSupport::xWindowState(w.id).geometry.height() << ", "
                << netWmState(w.id).toStdString();
            EXPECT_FALSE(w.root->property("isFullscreen").toBool());
        }
    }

    // A single click pauses and shows the controls with the paused state. It comes after both
    // double-clicks, so had either of them played or paused too, that change would be counted first.
    w.root->setProperty("controlsVisible", false);
    auto* controls = w.root->findChild<QQuickItem*>("controls");
    ASSERT_NE(controls, nullptr);
    auto* card = controls->property("card").value<QQuickItem*>();
    ASSERT_NE(card, nullptr);
    auto* playButton = w.root->findChild<QQuickItem*>("playButton");
    ASSERT_NE(playButton, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !card->isVisible(); }, 10000)) << "the controls fade";
    TestSupport::mouseClick(w.window, pictureCentre(w.root.get()));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return !w.model->player()->isPlaybackRequestedActive(); }, 10000))
        << "the click pauses";
    EXPECT_EQ(intent.size(), 1) << "the double-clicks neither paused nor played";
    EXPECT_TRUE(w.root->property("controlsVisible").toBool()) << "the click shows the controls";
    EXPECT_EQ(playButton->property("help").toString(), "Play") << "and that the video is paused";
    EXPECT_TRUE(TestSupport::waitUntil([&] { return playButton->isVisible() && controls->opacity() > 0.99; }))
        << "drawn";
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return w.model->player()->state() == Norvane::PlayerState::paused; }, 10000));

    // A second click plays on and keeps them shown.
    TestSupport::mouseClick(w.window, pictureCentre(w.root.get()));
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return w.model->player()->isPlaybackRequestedActive(); }, 10000));
    EXPECT_EQ(intent.size(), 2);
    EXPECT_TRUE(w.root->property("controlsVisible").toBool());
    EXPECT_EQ(playButton->property("help").toString(), "Pause");
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowGesturesScene, AtTheEndTheTimeAndTheKnobAgreeWithTheLastPicture)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    useHeadlessSound();
    QQmlEngine qml;
    const auto component = playerComponent(qml);
    ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
    Window w;
    openPlaying(*component, clip("ending.mp4", 5), w);
    if (HasFatalFailure()) {
        return;
    }
    auto* timeLabel = w.root->findChild<QQuickItem*>("timeLabel");
    auto* slider = w.root->findChild<QQuickItem*>("seekSlider");
    ASSERT_NE(timeLabel, nullptr);
    ASSERT_NE(slider, nullptr);
    // While it plays the label never reads "--:--": the time is known from the first picture on.
    QStringList seen;
    QObject::connect(w.model, &PlayerWindowModel::timesChanged, w.model,
                     [&] { seen << timeLabel->property("text").toString(); });
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.model->player()->didReachEnd(); }, 30000));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return timeLabel->property("text").toString() == "0:05 / 0:05";
    })) << timeLabel->property("text").toString().toStdString();
    EXPECT_DOUBLE_EQ(slider->property("value").toDouble(), 1.0) << "the knob stays at the end";
    for (const QString& text : seen) {
        EXPECT_FALSE(text.startsWith("--:--")) << text.toStdString();
    }
    // The last picture stays on screen meanwhile.
    Platform::SampleBufferDisplayLayer* layer = inlineLayer(w.root.get());
    ASSERT_NE(layer, nullptr);
    EXPECT_GE(pictureColours(w.window, layer), 6) << "the clip's last picture, not a plain colour";

    // Played again from the start, the time and the knob follow the playback once more.
    w.model->togglePlayPause();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return !w.model->player()->didReachEnd() && w.model->currentTimeSeconds() > 0.5; }, 20000));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const double value = slider->property("value").toDouble();
        return value > 0 && value < 0.9;
    }));
    EXPECT_FALSE(timeLabel->property("text").toString().startsWith("--:--"));
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowGesturesScene, TheSmallWindowOfNonSquarePixelsHasTheDisplayAspect)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    useHeadlessSound();
    QQmlEngine qml;
    const auto component = playerComponent(qml);
    ASSERT_TRUE(component->isReady()) << component->errorString().toStdString();
    // 640x480 stored pixels, each 4:3 wide: 16:9 on screen.
    Window w;
    openPlaying(*component, clip("anamorphic.mp4", 60, {"-vf", "scale=640:480,setsar=4/3"}), w);
    if (HasFatalFailure()) {
        return;
    }
    Norvane::PiPController* pip = w.model->pipController();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isPossible(); }, 10000));
    w.model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 10000));
    QQuickWindow* small = pip->pictureInPictureWindow()->window();
    ASSERT_NE(small, nullptr);
    const quint64 smallId = small->winId();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(smallId).viewable; }, 10000));
    const QRect opened = TestSupport::xWindowState(smallId).geometry;
    const QRect expected =
        Platform::PictureInPictureGeometry::initialGeometry(16.0 / 9.0, small->screen()->availableGeometry());
    EXPECT_EQ(opened.size(), expected.size()) << "opened " << opened.width() << "x" << opened.height();
    EXPECT_NEAR(double(opened.width()) / opened.height(), 16.0 / 9.0, 0.02);
    // The picture fills it: no bars at the sides.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return pip->displayLayer() && pip->displayLayer()->renderer()->shownCount() > 5; }, 30000));
    const QRectF picture = pip->displayLayer()->videoRect();
    EXPECT_NEAR(picture.width(), pip->displayLayer()->width(), 2.0);
    EXPECT_NEAR(picture.height(), pip->displayLayer()->height(), 2.0);
    w.window->close();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000));
    w.root.reset();
}

} // namespace
