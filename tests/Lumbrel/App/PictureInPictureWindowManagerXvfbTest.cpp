// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The small picture-in-picture window under a window manager (Debian's openbox on an X server of the
// test's own), handled by the mouse through xdotool as a user's: a click with no movement leaves it
// where it was and not moving, a drag moves it and ends with the button; resized by its handle or by a
// request to the window manager it keeps the video's shape, and at its smallest its buttons lie apart;
// a phone's clip, stored landscape and shown turned, opens it portrait; it stays above the player
// window when that fills the screen and has the focus. A file with sound alone says so and offers no
// small window, and its off button tells the pointer resting on it why.
// Judged by where the X server has the window.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key and mouse helpers
// would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace Lumbrel;

constexpr const char* kChildVariable = "LUMBREL_PIP_WINDOW_MANAGER_CHILD";

TEST(PictureInPictureUnderWindowManager, SmallWindowByMouseUnderOpenbox)
{
    TestSupport::SceneOptions options;
    options.windowManager = true;
    options.timeoutMs = 280000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PictureInPictureUnderWindowManagerScene", 5, 360,
                                           options);
}

bool pointerAt(QPoint point)
{
    return TestSupport::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())});
}

// The text of the tooltip the window shows: a popup's words on its overlay; empty without one.
QString shownToolTip(QQuickWindow* window)
{
    QList<QQuickItem*> items{window->contentItem()};
    QList<QQuickItem*> overlays;
    while (!items.isEmpty()) {
        QQuickItem* item = items.takeLast();
        if (QString(item->metaObject()->className()) == "QQuickOverlay") {
            overlays.append(item);
        }
        items.append(item->childItems());
    }
    items = overlays;
    while (!items.isEmpty()) {
        QQuickItem* item = items.takeLast();
        if (!item->isVisible() || item->opacity() <= 0) {
            continue;
        }
        const QString text = item->property("text").toString();
        if (!text.isEmpty() && item->width() > 0) {
            return text;
        }
        items.append(item->childItems());
    }
    return {};
}

QRect onScreen(quint64 id)
{
    return TestSupport::xWindowState(id).geometry;
}

// A player window playing `path` with its video in the small window, shown by the X server.
struct SmallWindow {
    std::unique_ptr<QObject> root;
    PlayerWindowModel* model = nullptr;
    Norvane::PiPController* pip = nullptr;
    QQuickWindow* window = nullptr;
    quint64 id = 0;
    QQuickItem* gestureArea = nullptr;
};

void openSmallWindow(TestSupport::PlayerWindowScene& scene, const QString& path, SmallWindow& s)
{
    s.root = scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt});
    ASSERT_TRUE(s.root);
    s.model = TestSupport::PlayerWindowScene::model(s.root.get());
    s.pip = s.model->pipController();
    ASSERT_TRUE(TestSupport::framesArrive([&] {
        return TestSupport::PlayerWindowScene::inlineLayer(s.root.get());
    })) << "the picture plays in the player window first";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return s.pip->isPossible(); }, 20000));
    s.model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return s.pip->isActive(); }, 10000));
    s.window = s.pip->pictureInPictureWindow()->window();
    ASSERT_NE(s.window, nullptr);
    s.id = s.window->winId();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return TestSupport::xWindowState(s.id).viewable; }, 10000));
    s.gestureArea = s.window->contentItem()->findChild<QQuickItem*>("gestureArea");
    ASSERT_NE(s.gestureArea, nullptr);
}

// The pointer leaves the small window for a place far from it, and the window has seen it go: a
// window that follows the pointer never does.
testing::AssertionResult pointerLeaves(SmallWindow& s, QPoint to)
{
    if (!pointerAt(to)) {
        return testing::AssertionFailure() << "xdotool failed";
    }
    if (!TestSupport::waitUntil([&] { return !s.gestureArea->property("containsMouse").toBool(); }, 20000)) {
        return testing::AssertionFailure() << "the window followed the pointer to " << to.x() << "," << to.y()
                                           << ": at " << onScreen(s.id).x() << "," << onScreen(s.id).y();
    }
    return testing::AssertionSuccess();
}

// A drag with the button held from `from` (on the screen) through `steps` (from `from`), as a hand
// makes one: past the drag threshold first, where the window manager takes the gesture over, and then
// each step made again until the window changed with it (the window manager follows only the
// pointer's later motion). The button stays down: the caller lets it go.
testing::AssertionResult dragThrough(SmallWindow& s, QPoint from, const QList<QPoint>& steps)
{
    if (!pointerAt(from) ||
        !TestSupport::waitUntil([&] { return s.gestureArea->property("containsMouse").toBool(); }, 20000)) {
        return testing::AssertionFailure() << "the pointer never came over the window";
    }
    if (!TestSupport::xdotool({"mousedown", "1"}) ||
        !TestSupport::waitUntil([&] { return s.gestureArea->property("pressed").toBool(); }, 20000)) {
        return testing::AssertionFailure() << "the press never reached the window";
    }
    const QPoint first = steps.first();
    if (!pointerAt(from + QPoint(first.x() > 0   ? 30
                                 : first.x() < 0 ? -30
                                                 : 0,
                                 first.y() > 0   ? 30
                                 : first.y() < 0 ? -30
                                                 : 0))) {
        return testing::AssertionFailure() << "xdotool failed";
    }
    for (const QPoint step : steps) {
        const QRect before = onScreen(s.id);
        bool followed = false;
        for (int attempt = 0; attempt < 10 && !followed; ++attempt) {
            if (!pointerAt(from + step + QPoint(attempt % 2, 0))) {
                return testing::AssertionFailure() << "xdotool failed";
            }
            followed = TestSupport::waitUntil([&] { return onScreen(s.id) != before; }, 2000);
        }
        if (!followed) {
            return testing::AssertionFailure() << "the window did not follow the pointer to " << step.x()
                                               << "," << step.y() << " (from the press)";
        }
    }
    return testing::AssertionSuccess();
}

// The window's WM_NORMAL_HINTS as xprop reads them.
QString sizeHints(quint64 id)
{
    QProcess xprop;
    xprop.start("xprop", {"-id", QString::number(id), "WM_NORMAL_HINTS"});
    if (!xprop.waitForFinished(10000)) {
        return {};
    }
    return QString::fromLocal8Bit(xprop.readAllStandardOutput());
}

// The window manager's stacking of its windows, bottom first (_NET_CLIENT_LIST_STACKING).
QList<quint64> stacking()
{
    QProcess xprop;
    xprop.start("xprop", {"-root", "_NET_CLIENT_LIST_STACKING"});
    if (!xprop.waitForFinished(10000)) {
        return {};
    }
    const QString text = QString::fromLocal8Bit(xprop.readAllStandardOutput());
    QList<quint64> ids;
    for (const QString& part : text.section('#', 1).split(',', Qt::SkipEmptyParts)) {
        ids << part.trimmed().toULongLong(nullptr, 16);
    }
    return ids;
}

double aspectOf(QRect rect)
{
    return double(rect.width()) / rect.height();
}

// Runs only inside the child, on the X server.
TEST(PictureInPictureUnderWindowManagerScene, AClickLeavesItWhereItWasAndADragMovesIt)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    SmallWindow s;
    openSmallWindow(scene, TestSupport::sceneClip("pip-click.mp4", 60), s);
    if (HasFatalFailure()) {
        return;
    }
    const QRect opened = onScreen(s.id);
    // On the picture, below the middle row of controls.
    const QPoint onPicture = opened.topLeft() + QPoint(opened.width() / 2, opened.height() * 4 / 5);

    // A press and a release at once, as a quick click or a touchpad tap makes them.
    QSignalSpy pressedChanges(s.gestureArea, SIGNAL(pressedChanged()));
    ASSERT_TRUE(pointerAt(onPicture));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return s.gestureArea->property("containsMouse").toBool(); }, 20000));
    ASSERT_TRUE(TestSupport::xdotool({"click", "1"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pressedChanges.size() >= 2; }, 20000))
        << "the click arrived";
    EXPECT_TRUE(pointerLeaves(s, QPoint(200, 150)));
    EXPECT_EQ(onScreen(s.id), opened) << "the click moved it";

    // A drag moves it, and it stays where the button was let go.
    ASSERT_TRUE(dragThrough(s, onPicture, {QPoint(-130, -30), QPoint(-230, -60), QPoint(-330, -100)}));
    EXPECT_LE(onScreen(s.id).x(), opened.x() - 150);
    // It follows the pointer exactly, not short of it by the drag threshold.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            const QPoint moved = onScreen(s.id).topLeft() - opened.topLeft();
            return std::abs(moved.x() + 330) <= 2 && std::abs(moved.y() + 100) <= 2;
        },
        10000))
        << "moved by " << (onScreen(s.id).x() - opened.x()) << "," << (onScreen(s.id).y() - opened.y())
        << " for -330,-100";
    ASSERT_TRUE(TestSupport::xdotool({"mouseup", "1"}));
    const QRect dropped = onScreen(s.id);
    EXPECT_TRUE(pointerLeaves(s, QPoint(1200, 100)));
    EXPECT_EQ(onScreen(s.id), dropped) << "it kept moving after the release";
    s.root.reset();
}

TEST(PictureInPictureUnderWindowManagerScene, ItKeepsTheVideosShapeWhateverResizesIt)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    SmallWindow s;
    openSmallWindow(scene, TestSupport::sceneClip("pip-shape.mp4", 60), s);
    if (HasFatalFailure()) {
        return;
    }
    const double wide = 16.0 / 9.0;
    const QRect opened = onScreen(s.id);
    ASSERT_NEAR(aspectOf(opened), wide, 0.01);
    // The window manager is told the shape, so that it keeps it while it resizes.
    QString hints;
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        hints = sizeHints(s.id);
        return hints.contains("minimum aspect ratio: 16/9") && hints.contains("maximum aspect ratio: 16/9");
    })) << hints.toStdString();

    // The window manager resizes it from its top-left corner (the handle under a press there), the
    // pointer going mostly sideways: the height follows.
    ASSERT_TRUE(dragThrough(s, opened.topLeft() + QPoint(3, 3), {QPoint(-100, -10), QPoint(-200, -20)}));
    ASSERT_TRUE(TestSupport::xdotool({"mouseup", "1"}));
    EXPECT_TRUE(TestSupport::waitUntil([&] {
        const QRect now = onScreen(s.id);
        return now.width() > opened.width() + 50 && std::abs(aspectOf(now) - wide) < 0.02;
    })) << "resized by its handle to "
        << onScreen(s.id).width() << "x" << onScreen(s.id).height();

    // A size asked of the window manager in another shape, and one below the smallest.
    struct Asked {
        const char* name;
        QSize size;
    } asked[] = {{"wider", {680, 270}}, {"lower", {530, 120}}, {"tiny", {100, 40}}};
    for (const Asked& a : asked) {
        SCOPED_TRACE(a.name);
        const QRect before = onScreen(s.id);
        ASSERT_TRUE(
            TestSupport::xdotool({"windowsize", QString::number(s.id), QString::number(a.size.width()),
                                  QString::number(a.size.height())}));
        EXPECT_TRUE(TestSupport::waitUntil([&] {
            const QRect now = onScreen(s.id);
            return now.size() != before.size() && std::abs(aspectOf(now) - wide) < 0.02 &&
                   s.window->size() == now.size();
        })) << "at "
            << onScreen(s.id).width() << "x" << onScreen(s.id).height();
    }
    EXPECT_EQ(onScreen(s.id).size(), QSize(160, 90)) << "the smallest size";

    // There the buttons still lie apart, each a target of 24 px at least.
    QList<QRectF> buttons;
    for (const char* name :
         {"playPauseButton", "skipBackButton", "skipForwardButton", "restoreButton", "closeButton"}) {
        auto* button = s.window->contentItem()->findChild<QQuickItem*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_GE(button->width(), 24) << name;
        const QRectF box = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
        EXPECT_TRUE(QRectF(0, 0, 160, 90).contains(box)) << name << " inside the window";
        for (const QRectF& other : buttons) {
            EXPECT_FALSE(box.intersects(other)) << name << " overlaps another button";
        }
        buttons << box;
    }
    s.root.reset();
}

TEST(PictureInPictureUnderWindowManagerScene, ATurnedClipOpensItPortrait)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    // 640x360 stored, shown turned a quarter: as a phone films upright.
    const QString stored = TestSupport::sceneClip("pip-stored-landscape.mp4", 30);
    const QString turned = TestSupport::homeFolder() + "/clips/pip-turned.mp4";
    ASSERT_TRUE(TestSupport::makeClip(turned, {"-i", stored, "-c", "copy", "-metadata:s:v:0", "rotate=90"}));
    SmallWindow s;
    openSmallWindow(scene, turned, s);
    if (HasFatalFailure()) {
        return;
    }
    const QRect opened = onScreen(s.id);
    const QRect expected = Platform::PictureInPictureGeometry::initialGeometry(
        9.0 / 16.0, s.window->screen()->availableGeometry());
    EXPECT_EQ(opened.size(), expected.size()) << "opened " << opened.width() << "x" << opened.height();
    // The turned picture fills it: no bars at the sides.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return s.pip->displayLayer() && s.pip->displayLayer()->renderer()->shownCount() > 5; }, 30000));
    const QRectF picture = s.pip->displayLayer()->videoRect();
    EXPECT_NEAR(picture.width(), s.pip->displayLayer()->width(), 2.0);
    EXPECT_NEAR(picture.height(), s.pip->displayLayer()->height(), 2.0);
    s.root.reset();
}

TEST(PictureInPictureUnderWindowManagerScene, ItStaysAboveAFullScreenPlayerWindow)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    SmallWindow s;
    openSmallWindow(scene, TestSupport::sceneClip("pip-above.mp4", 60), s);
    if (HasFatalFailure()) {
        return;
    }
    QQuickWindow* player = TestSupport::PlayerWindowScene::window(s.root.get());
    const quint64 playerId = player->winId();
    const auto above = [&] {
        const QList<quint64> order = stacking();
        return order.contains(playerId) && order.indexOf(s.id) > order.indexOf(playerId);
    };
    EXPECT_TRUE(TestSupport::waitUntil(above)) << "above the player window";

    // The player window fills the screen and has the focus, as after a double-click on it.
    player->requestActivate();
    // The key reaches the player's focus item only once openbox has made the window active.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->isActive(); }, 10000));
    TestSupport::keyClick(player, Qt::Key_F);
    // Full screen takes round trips between the player window and openbox.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return TestSupport::xWindowState(playerId).geometry == QRect(0, 0, 1280, 800); }, 20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return player->isActive(); }, 10000));
    EXPECT_TRUE(TestSupport::waitUntil(above)) << "still above it at full screen";
    EXPECT_TRUE(TestSupport::xWindowState(s.id).viewable);
    // A click on the full-screen picture (its focus again) does not put it below either.
    TestSupport::mouseClick(player, QPoint(200, 200));
    EXPECT_TRUE(TestSupport::waitUntil(above));
    TestSupport::keyClick(player, Qt::Key_Escape);
    s.root.reset();
}

TEST(PictureInPictureUnderWindowManagerScene, AnAudioFileSaysSoAndOffersNoSmallWindow)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    const QString path = TestSupport::homeFolder() + "/clips/tone.m4a";
    ASSERT_TRUE(
        TestSupport::makeClip(path, {"-f", "lavfi", "-i", "sine=frequency=440", "-t", "30", "-c:a", "aac"}));
    std::unique_ptr<QObject> root =
        scene.open({QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, std::nullopt});
    ASSERT_TRUE(root);
    QQuickWindow* window = TestSupport::PlayerWindowScene::window(root.get());
    PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 0.5; }, 20000))
        << "it plays";
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->isAudioOnly(); }, 10000));

    auto* view = root->findChild<QQuickItem*>("audioOnlyView");
    auto* title = root->findChild<QQuickItem*>("audioOnlyTitle");
    auto* label = root->findChild<QQuickItem*>("audioOnlyLabel");
    ASSERT_NE(view, nullptr);
    ASSERT_NE(title, nullptr);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return view->isVisible(); }));
    EXPECT_EQ(title->property("text").toString(), "tone.m4a");
    EXPECT_EQ(label->property("text").toString(), "Audio only");
    // Drawn: light text in the middle of the black window.
    const QImage grab = window->grabWindow();
    const QRectF box = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    int light = 0;
    for (int x = int(box.left()); x < int(box.right()); ++x) {
        light += qGray(grab.pixel(x, int(box.center().y()))) > 100 ? 1 : 0;
    }
    EXPECT_GT(light, 5) << "the words are drawn";

    auto* button = root->findChild<QQuickItem*>("pictureInPictureButton");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->isEnabled()) << "no picture in picture without a picture";
    // Though off, the button says why when the pointer rests on it; what assistive tools read stays.
    EXPECT_EQ(button->property("text").toString(), "No Picture in Picture: the file has no picture");
    window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window->isActive(); }, 20000));
    ASSERT_TRUE(pointerAt(button->mapToGlobal(QPointF(button->width() / 2, button->height() / 2)).toPoint()));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return shownToolTip(window) == "No Picture in Picture: the file has no picture"; }, 10000))
        << "tooltip: \"" << shownToolTip(window).toStdString() << "\"";
    model->togglePictureInPicture();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->pipController()->isActive());
    Platform::PictureInPictureWindow* small = model->pipController()->pictureInPictureWindow();
    EXPECT_TRUE(!small || !small->window()) << "no small window made";
    root.reset();
}

} // namespace
