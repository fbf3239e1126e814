// The small picture-in-picture window under a window manager (Debian's openbox on an X server of the
// test's own), handled by the mouse through xdotool as a user's: a click with no movement leaves it
// where it was and not moving, a drag moves it and ends with the button. Judged by where the X server
// has the window.
// This binary runs under a QGuiApplication: with the widget overloads QtTest's key and mouse helpers
// would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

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
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PictureInPictureUnderWindowManagerScene", 1, 360,
                                           options);
}

bool pointerAt(QPoint point)
{
    return TestSupport::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())});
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
    ASSERT_TRUE(pointerAt(onPicture));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return s.gestureArea->property("containsMouse").toBool(); }, 20000));
    ASSERT_TRUE(TestSupport::xdotool({"mousedown", "1"}));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return s.gestureArea->property("pressed").toBool(); }, 20000));
    ASSERT_TRUE(pointerAt(onPicture + QPoint(-30, 0)));
    // The window manager takes the move over once the pointer is past the drag threshold, and moves
    // the window with the pointer's later motion: each step is made again until the window took it.
    for (const QPoint step : {QPoint(-130, -30), QPoint(-230, -60), QPoint(-330, -100)}) {
        const QRect before = onScreen(s.id);
        bool followed = false;
        for (int attempt = 0; attempt < 10 && !followed; ++attempt) {
            ASSERT_TRUE(pointerAt(onPicture + step + QPoint(attempt % 2, 0)));
            followed = TestSupport::waitUntil([&] { return onScreen(s.id) != before; }, 2000);
        }
        ASSERT_TRUE(followed) << "the drag did not move it: at " << onScreen(s.id).x() << ","
                              << onScreen(s.id).y();
    }
    EXPECT_LE(onScreen(s.id).x(), opened.x() - 150);
    ASSERT_TRUE(TestSupport::xdotool({"mouseup", "1"}));
    const QRect dropped = onScreen(s.id);
    EXPECT_TRUE(pointerLeaves(s, QPoint(1200, 100)));
    EXPECT_EQ(onScreen(s.id), dropped) << "it kept moving after the release";
    s.root.reset();
}

} // namespace
