// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Picture in picture from the player window in a real window: the test starts its own X server (Xvfb)
// and runs the window in a child process of this binary that uses it. The window's button moves the
// playing video into the small window, the player window shows its note meanwhile and keeps storing the
// watch position, and closing the small window brings the picture back. A portrait clip opens the small
// window portrait; the mouse (xdotool, as a user's) moves it by its picture and resizes it by a corner,
// judged by where the X server has it; Play in it after the end starts the clip again.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key and mouse
// helpers would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/PiP/PiPFrameworkLoader.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PLAYER_PIP_CHILD";

TEST(PlayerWindowPictureInPicture, StartsFromTheButtonAndComesBackInARealWindow)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowPictureInPictureScene", 2);
}

TEST(PlayerWindowPictureInPicture, ButtonIsDisabledOffscreenAndWithoutTheFramework)
{
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "the child runs the windows itself";
    }
    // The private framework's path is not there on Linux; the public window's path is what works.
    EXPECT_FALSE(Norvane::isPrivatePiPFrameworkAvailable());
    PlayerWindowModel::setEngine(MediaClips::instance());
    QQmlEngine qml;
    prepareQmlEngine(qml);
    QQmlComponent component(&qml, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    VideoOpenRequest request{QUuid::createUuid(),
                             QUrl::fromLocalFile(TestSupport::homeFolder() + "/none.mp4"), std::nullopt,
                             std::nullopt};
    std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component, request));
    ASSERT_TRUE(root) << component.errorString().toStdString();
    auto* button = root->findChild<QQuickItem*>("pictureInPictureButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "offscreen there is no window that stays on top";
    auto* model = root->property("model").value<PlayerWindowModel*>();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->pipController(), nullptr);
    EXPECT_FALSE(model->pipController()->isPossible());
    model->togglePictureInPicture(); // nothing to show: nothing happens
    EXPECT_FALSE(model->pipController()->isActive());
}

using TestSupport::framesArrive;

Platform::SampleBufferDisplayLayer* inlineLayer(QObject* root)
{
    return TestSupport::PlayerWindowScene::inlineLayer(root);
}

// What a failed wait for pictures saw: the inline layers and what the player did.
std::string inlinePictures(QObject* root, PlayerWindowModel* model)
{
    QString text;
    auto* view = root->findChild<QQuickItem*>("videoView");
    const auto layers = view ? view->findChildren<Platform::SampleBufferDisplayLayer*>()
                             : QList<Platform::SampleBufferDisplayLayer*>();
    text += QString("view %1, %2 layer(s)").arg(view ? "found" : "missing").arg(layers.size());
    for (Platform::SampleBufferDisplayLayer* layer : layers) {
        text += QString("; enqueued %1 shown %2 dropped %3 visible %4 size %5x%6")
                    .arg(layer->renderer()->enqueuedCount())
                    .arg(layer->renderer()->shownCount())
                    .arg(layer->renderer()->droppedCount())
                    .arg(layer->isVisible())
                    .arg(layer->width())
                    .arg(layer->height());
    }
    text +=
        QString("; player %1 at %2 s, has output %3, drawable %4")
            .arg(Norvane::toString(model->player()->state()))
            .arg(model->currentTimeSeconds())
            .arg(model->player()->hasVideoOutput())
            .arg(model->player()->drawable() ? model->player()->drawable()->objectName() : QString("none"));
    return text.toStdString();
}

// What a failed wait for pictures in the small window saw.
std::string smallWindowPictures(Norvane::PiPController* pip, PlayerWindowModel* model)
{
    QString text;
    if (Platform::SampleBufferDisplayLayer* layer = pip->displayLayer()) {
        text += QString("layer enqueued %1 shown %2 dropped %3")
                    .arg(layer->renderer()->enqueuedCount())
                    .arg(layer->renderer()->shownCount())
                    .arg(layer->renderer()->droppedCount());
    } else {
        text += "no layer";
    }
    text += QString("; player %1 at %2 s, has output %3")
                .arg(Norvane::toString(model->player()->state()))
                .arg(model->currentTimeSeconds())
                .arg(model->player()->hasVideoOutput());
    return text.toStdString();
}

void clickCentre(QQuickWindow* window, QQuickItem* item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    TestSupport::mouseClick(window, centre.toPoint());
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowPictureInPictureScene, ButtonPlaceholderCloseAndSaving)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();

    // Long enough that a slow run never reaches the last part, where a position counts as watched.
    const QString path = TestSupport::sceneClip("pip-ninety.mp4", 90);
    const QString id = TestSupport::addSceneVideo(path, 90);
    std::unique_ptr<QObject> root =
        scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path), qint64(21), id});
    ASSERT_TRUE(root);
    QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());
    PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
    Norvane::PiPController* pip = model->pipController();
    ASSERT_NE(pip, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 21; }, 20000));
    ASSERT_TRUE(framesArrive([&] { return inlineLayer(root.get()); }))
        << "the picture plays inline first: " << inlinePictures(root.get(), model);

    auto* button = root->findChild<QQuickItem*>("pictureInPictureButton");
    auto* placeholder = root->findChild<QQuickItem*>("pictureInPicturePlaceholder");
    ASSERT_NE(button, nullptr);
    ASSERT_NE(placeholder, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return button->isEnabled(); })) << "supported on xcb";
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_EQ(button->property("text").toString(), "Enter Picture in Picture");

    int saves = 0;
    QObject::connect(model, &PlayerWindowModel::positionPersisted, [&](double) { ++saves; });

    root->setProperty("controlsVisible", true);
    clickCentre(window, button);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 10000)) << "the button starts it";
    EXPECT_TRUE(placeholder->isVisible()) << "the player window shows its note";
    EXPECT_EQ(button->property("text").toString(), "Exit Picture in Picture");
    Platform::PictureInPictureWindow* small = pip->pictureInPictureWindow();
    ASSERT_NE(small, nullptr);
    ASSERT_NE(small->window(), nullptr);
    EXPECT_TRUE(small->window()->isVisible());
    EXPECT_TRUE(small->window()->flags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(framesArrive([&] { return pip->displayLayer(); })) << "the video plays in the small window";

    // The watch position keeps being stored while the small window shows the video (every 5 s).
    const double before = model->currentTimeSeconds();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return saves >= 1 && model->currentTimeSeconds() > before + 5; },
                                       20000));
    EXPECT_TRUE(pip->isActive());

    small->close();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000));
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_TRUE(framesArrive([&] { return inlineLayer(root.get()); }))
        << "the picture is back inline: " << inlinePictures(root.get(), model);
    EXPECT_TRUE(model->player()->isPlaybackRequestedActive());

    // Started again and the player window closed meanwhile: the small window goes with it.
    model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 10000));
    const double closedAt = model->currentTimeSeconds();
    window->close();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000));
    const auto stored = [&] { return TestSupport::storedScenePosition(id); };
    EXPECT_TRUE(TestSupport::waitUntil([&] { return std::abs(stored() - closedAt) < 0.6; }, 20000))
        << "stored " << stored() << ", closed at " << closedAt;
    root.reset();
}

// A point of the small window on the screen, as the X server has the window now.
QPoint onScreen(QWindow* window, QPointF local)
{
    const QRect frame = TestSupport::xWindowState(window->winId()).geometry;
    return frame.topLeft() + local.toPoint();
}

bool pointerAt(QPoint point)
{
    return TestSupport::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())});
}

// A drag of the small window by its gesture area, from `local` (in the window) by `by`, as a hand
// makes one, each step once the window has taken the one before: on a busy machine the X server
// can run well ahead of the program. The pointer comes over the window (the area has seen it come
// in), presses (the area holds it), moves halfway and then all the way (each time the window has
// followed), and lets go (the area let go).
testing::AssertionResult drag(QWindow* window, QQuickItem* area, QPointF local, QPoint by)
{
    const QPoint from = onScreen(window, local);
    const auto property = [area](const char* name) { return area->property(name).toBool(); };
    if (!pointerAt(from) || !TestSupport::waitUntil([&] { return property("containsMouse"); }, 20000)) {
        return testing::AssertionFailure()
               << "the pointer at " << from.x() << "," << from.y() << " never came over the window";
    }
    if (!TestSupport::xdotool({"mousedown", "1"}) ||
        !TestSupport::waitUntil([&] { return property("pressed"); }, 20000)) {
        return testing::AssertionFailure() << "the press never reached the window";
    }
    for (const QPoint step : {from + by / 2, from + by}) {
        const QRect before = window->geometry();
        if (!pointerAt(step) ||
            !TestSupport::waitUntil([&] { return window->geometry() != before; }, 20000)) {
            TestSupport::xdotool({"mouseup", "1"});
            return testing::AssertionFailure()
                   << "the window did not follow the pointer to " << step.x() << "," << step.y();
        }
    }
    if (!TestSupport::xdotool({"mouseup", "1"}) ||
        !TestSupport::waitUntil([&] { return !property("pressed"); }, 20000)) {
        return testing::AssertionFailure() << "the release never reached the window";
    }
    return testing::AssertionSuccess();
}

TEST(PlayerWindowPictureInPictureScene, PortraitMovesResizesAndPlaysAgainAfterTheEnd)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();

    // A minute long: after it is played again from the start, a busy machine still has time to show
    // its pictures before the clip ends a second time.
    const QString path = TestSupport::sceneClip("portrait.mp4", 60, "360x640");
    std::unique_ptr<QObject> root =
        scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt});
    ASSERT_TRUE(root);
    QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());
    PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
    Norvane::PiPController* pip = model->pipController();
    ASSERT_TRUE(framesArrive([&] { return inlineLayer(root.get()); }))
        << "the picture plays inline first: " << inlinePictures(root.get(), model);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isPossible(); }));

    model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 10000));
    Platform::PictureInPictureWindow* small = pip->pictureInPictureWindow();
    QQuickWindow* smallWindow = small->window();
    ASSERT_NE(smallWindow, nullptr);
    const quint64 smallId = smallWindow->winId();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(smallId).viewable; }));

    // Portrait, in the clip's shape, within the 1280x800 screen, in its bottom-right corner.
    const QRect opened = TestSupport::xWindowState(smallId).geometry;
    EXPECT_EQ(opened, QRect(1280 - 270 - 24, 800 - 480 - 24, 270, 480));
    EXPECT_TRUE(framesArrive([&] { return pip->displayLayer(); })) << "the video plays in the small window";

    // The controls are targets of at least 24 px.
    for (const char* name :
         {"playPauseButton", "skipBackButton", "skipForwardButton", "restoreButton", "closeButton"}) {
        SCOPED_TRACE(name);
        auto* button = smallWindow->contentItem()->findChild<QQuickItem*>(name);
        ASSERT_NE(button, nullptr);
        EXPECT_GE(button->width(), 24);
        EXPECT_GE(button->height(), 24);
    }

    auto* gestureArea = smallWindow->contentItem()->findChild<QQuickItem*>("gestureArea");
    ASSERT_NE(gestureArea, nullptr);

    // A press on the picture below the middle controls drags the window along.
    ASSERT_TRUE(drag(smallWindow, gestureArea, QPointF(135, 380), QPoint(-300, -100)));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        return TestSupport::xWindowState(smallId).geometry == opened.translated(-300, -100);
    })) << "moved to "
        << TestSupport::xWindowState(smallId).geometry.x() << ","
        << TestSupport::xWindowState(smallId).geometry.y();

    // The bottom-right corner resizes it, keeping the clip's shape and its top-left corner.
    const QRect moved = opened.translated(-300, -100);
    ASSERT_TRUE(drag(smallWindow, gestureArea, QPointF(267, 477), QPoint(60, 60)));
    const QRect grown(moved.topLeft(), QSize(330, 587));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(smallId).geometry == grown; }))
        << "resized to " << TestSupport::xWindowState(smallId).geometry.width() << "x"
        << TestSupport::xWindowState(smallId).geometry.height();
    // The picture is rendered at the new size.
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const auto size = pip->renderer()->state().renderSize;
        return size && size->width == 330 && size->height == 587 &&
               pip->displayLayer()->size() == QSizeF(330, 587);
    }));
    EXPECT_TRUE(framesArrive([&] { return pip->displayLayer(); })) << "and keeps playing";

    // Play in the small window after the end starts the clip again; both windows show it playing.
    model->seekToSeconds(58.5);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->player()->didReachEnd(); }, 20000));
    ASSERT_TRUE(pip->isActive());
    EXPECT_FALSE(small->isPlaying());
    auto* playPause = smallWindow->contentItem()->findChild<QQuickItem*>("playPauseButton");
    ASSERT_NE(playPause, nullptr);
    const QPoint button = onScreen(
        smallWindow, playPause->mapToScene(QPointF(playPause->width() / 2, playPause->height() / 2)));
    ASSERT_TRUE(
        TestSupport::xdotool({"mousemove", QString::number(button.x()), QString::number(button.y())}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return playPause->isVisible(); })) << "shown under the pointer";
    ASSERT_TRUE(TestSupport::xdotool({"click", "1"}));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return model->player()->state() == Norvane::PlayerState::playing &&
                   model->currentTimeSeconds() > 0 && model->currentTimeSeconds() < 10;
        },
        20000))
        << "plays from the start, at " << model->currentTimeSeconds();
    EXPECT_TRUE(model->player()->isPlaybackRequestedActive());
    EXPECT_TRUE(TestSupport::waitUntil([&] { return small->isPlaying(); }))
        << "the small window shows it playing";
    auto* inlineButton = root->findChild<QQuickItem*>("playButton");
    ASSERT_NE(inlineButton, nullptr);
    EXPECT_EQ(inlineButton->property("help").toString(), "Pause") << "and so does the player window";
    EXPECT_TRUE(framesArrive([&] { return pip->displayLayer(); }))
        << "the small window shows the pictures again: " << smallWindowPictures(pip, model);

    window->close();
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000));
    root.reset();
}

} // namespace
