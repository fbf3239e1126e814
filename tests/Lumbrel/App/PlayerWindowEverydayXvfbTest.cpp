// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window as people use it every day, in real windows under Debian's openbox on an X server
// of the test's own, every key and click a real one (xdotool): while paused, Left, Right, End and a
// click on the seek bar each draw the picture of the new time, read from a clip that paints its own
// frame number; the card stays while the pointer rests on it, and the next click presses the button
// under it; while playing, Tab brings the card back and walks it to its last control; Space with a
// focused button plays or pauses and leaves the button alone; the small window takes its player's
// keys and shows its buttons to Tab, and while paused it draws the picture of each seek, and opened while
// paused the player's picture; a portrait clip's small window opened at once ends portrait; a bookmark made
// at the end holds the end's time, and Left goes back from the end. This binary runs under a QGuiApplication:
// with the widget overloads QtTest's key and mouse helpers would take qApp for a QApplication.
#undef QT_WIDGETS_LIB
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/PlayerWindowScene.h"
#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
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

constexpr const char* kChildVariable = "LUMBREL_PLAYER_EVERYDAY_CHILD";

TEST(PlayerWindowEveryday, SeeksControlsAndKeysInRealWindowsUnderAWindowManager)
{
    TestSupport::SceneOptions options;
    options.windowManager = true;
    options.timeoutMs = 300000;
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "PlayerWindowEverydayScene", 7, options);
}

constexpr double kFramesPerSecond = 25;

// A minute at 25 frames a second that paints its frame number, lossless: the left half's luma counts
// the frame modulo 50 in steps of 4, the right half the fifties in steps of 6.
QString numberedClip()
{
    const QString path = TestSupport::homeFolder() + "/clips/numbered.mp4";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=25", "-vf",
                                 "geq=lum='if(lt(X,160),16+4*mod(N,50),16+6*floor(N/50))':cb=128:cr=128",
                                 "-t", "60", "-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-g",
                                 "25", "-pix_fmt", "yuv420p"});
    return path;
}

bool key(const char* name)
{
    return TestSupport::xdotool({"key", name});
}

bool pointerAt(QPoint point)
{
    return TestSupport::xdotool({"mousemove", QString::number(point.x()), QString::number(point.y())});
}

QPoint onScreen(QQuickItem* item, QPointF at)
{
    return item->mapToGlobal(at).toPoint();
}

QPoint centreOf(QQuickItem* item)
{
    return onScreen(item, QPointF(item->width() / 2, item->height() / 2));
}

// The frame number `layer` draws in `window`; -1 without a picture.
int drawnFrame(QQuickWindow* window, Platform::SampleBufferDisplayLayer* layer)
{
    if (!window || !layer || !layer->hasFrame()) {
        return -1;
    }
    const QImage grab = window->grabWindow();
    const QRectF video = layer->mapRectToScene(layer->videoRect());
    if (video.width() < 8 || video.height() < 8) {
        return -1;
    }
    const int y = int(video.top() + video.height() / 4);
    const auto luma = [&](double x) { return qGray(grab.pixel(int(x), y)) * 219.0 / 255.0 + 16; };
    const double left = luma(video.left() + video.width() / 4);
    const double right = luma(video.left() + video.width() * 3 / 4);
    return int(std::lround((left - 16) / 4.0)) + 50 * int(std::lround((right - 16) / 6.0));
}

// The frame number the window draws, from its picture above the controls; -1 without one.
int drawnFrame(QQuickWindow* window, QObject* root)
{
    return drawnFrame(window, TestSupport::PlayerWindowScene::inlineLayer(root));
}

struct Opened {
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    PlayerWindowModel* model = nullptr;
    Norvane::Player* player = nullptr;
    QQuickItem* controls = nullptr;
};

// A player window for `request`, shown, active and playing with picture.
void openPlaying(TestSupport::PlayerWindowScene& scene, const VideoOpenRequest& request, Opened& w)
{
    w.root = scene.open(request);
    ASSERT_TRUE(w.root);
    w.window = TestSupport::PlayerWindowScene::window(w.root.get());
    w.model = TestSupport::PlayerWindowScene::model(w.root.get());
    w.player = w.model->player();
    w.controls = w.root->findChild<QQuickItem*>("controls");
    ASSERT_NE(w.controls, nullptr);
    ASSERT_TRUE(TestSupport::framesArrive([&] {
        return TestSupport::PlayerWindowScene::inlineLayer(w.root.get());
    })) << "plays with picture";
    w.window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.window->isActive(); }, 20000))
        << "the window is active";
}

// Opens the small window of `w`'s player and moves the pointer off it, so that no controls dim its
// picture.
void openSmallWindow(Opened& w, QQuickWindow*& small)
{
    Norvane::PiPController* pip = w.model->pipController();
    w.model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 20000));
    small = pip->pictureInPictureWindow()->window();
    ASSERT_NE(small, nullptr);
    const QPoint away = small->geometry().contains(QPoint(5, 5))
                            ? QPoint(small->geometry().right() + 5, small->geometry().bottom() + 5)
                            : QPoint(5, 5);
    ASSERT_TRUE(pointerAt(away));
}

void closeSmallWindowAndPlayer(Opened& w)
{
    Norvane::PiPController* pip = w.model->pipController();
    pip->stop();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 20000));
    w.window->close();
    w.root.reset();
}

bool controlsShown(const Opened& w)
{
    return w.root->property("controlsVisible").toBool();
}

// Runs only inside the child, on the X server.
TEST(PlayerWindowEverydayScene, WhilePausedEverySeekDrawsThePictureOfItsTime)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    Opened w;
    openPlaying(scene, {QUuid::createUuid(), QUrl::fromLocalFile(numberedClip()), 30, std::nullopt}, w);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }, 10000));
    auto* seek = w.root->findChild<QQuickItem*>("seekSlider");
    ASSERT_NE(seek, nullptr);

    // The picture, the time and the knob tell the same moment, near `expected`: within a few frames, as
    // libvlc reports its time a little behind the picture it shows.
    double pictureSeconds = -1;
    const auto agree = [&](double expected, double tolerance) {
        return TestSupport::waitUntil(
            [&] {
                pictureSeconds = drawnFrame(w.window, w.root.get()) / kFramesPerSecond;
                const double time = w.model->currentTimeSeconds();
                const double knob = seek->property("value").toDouble() * 60;
                return std::abs(time - expected) < tolerance && std::abs(pictureSeconds - time) < 0.25 &&
                       std::abs(knob - time) < 0.6;
            },
            15000);
    };
    // Paused by a key, the picture may stand a few frames past the time libvlc last reported: the
    // seeks below each set both.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return drawnFrame(w.window, w.root.get()) > 0; }, 15000));
    const double start = w.model->currentTimeSeconds();

    struct Step {
        const char* name;
        std::function<bool()> gesture;
        double expected; // seconds
        double tolerance;
    } steps[] = {
        {"Right", [] { return key("Right"); }, start + 10, 0.6},
        {"Left", [] { return key("Left"); }, start, 0.6},
        {"Left again", [] { return key("Left"); }, start - 10, 0.6},
        {"Left once more", [] { return key("Left"); }, start - 20, 0.6},
        {"Right", [] { return key("Right"); }, start - 10, 0.6},
        {"Right again", [] { return key("Right"); }, start, 0.6},
        // Where the handle takes a click at a quarter of the bar: near a quarter of the minute.
        {"a click on the seek bar at a quarter",
         [&] {
             return pointerAt(onScreen(seek, QPointF(seek->width() / 4, seek->height() / 2))) &&
                    TestSupport::xdotool({"click", "1"});
         },
         15, 3},
        // Tab gives the seek bar the keyboard, where End goes to the end: paused, to its last picture.
        {"End on the seek bar", [] { return key("Tab") && key("End"); }, 60, 0.6},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.gesture()) << "xdotool failed";
        EXPECT_TRUE(agree(step.expected, step.tolerance))
            << "the time " << w.model->currentTimeSeconds() << " s, the picture " << pictureSeconds
            << " s, the knob " << seek->property("value").toDouble() * 60 << " s";
        EXPECT_EQ(w.player->state(), Norvane::PlayerState::paused) << "still paused";
    }
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowEverydayScene, TheCardStaysWhileInUseAndTabWalksItWhilePlaying)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    Opened w;
    openPlaying(scene,
                {QUuid::createUuid(), QUrl::fromLocalFile(TestSupport::sceneClip("everyday.mp4", 120)),
                 std::nullopt, std::nullopt},
                w);
    if (HasFatalFailure()) {
        return;
    }
    Norvane::PiPController* pip = w.model->pipController();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isPossible(); }, 20000));
    auto* pipButton = w.root->findChild<QQuickItem*>("pictureInPictureButton");
    ASSERT_NE(pipButton, nullptr);

    // The pointer comes to rest on the button: the card stays, for longer than the fade's 2.5 s.
    const QPoint button = centreOf(pipButton);
    ASSERT_TRUE(pointerAt(button + QPoint(-6, 0)));
    ASSERT_TRUE(pointerAt(button));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pipButton->property("hovered").toBool(); }, 10000));
    QElapsedTimer rested;
    rested.start();
    while (rested.elapsed() < 5000) {
        ASSERT_TRUE(controlsShown(w))
            << "the card faded under the pointer after " << rested.elapsed() << " ms";
        QTest::qWait(100);
    }
    ASSERT_TRUE(w.player->isPlaybackRequestedActive());
    ASSERT_TRUE(TestSupport::xdotool({"click", "1"}));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 20000))
        << "the click pressed the button";
    EXPECT_TRUE(w.player->isPlaybackRequestedActive()) << "and did not reach the picture";
    pip->stop();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 20000));
    w.window->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.window->isActive(); }, 20000));

    // The pointer gone from the window, the card fades while the video plays.
    const QRect frame = TestSupport::xWindowState(w.window->winId()).geometry;
    ASSERT_TRUE(pointerAt(QPoint(frame.right() + 100, frame.bottom() + 100)));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !controlsShown(w); }, 20000)) << "the card fades";
    // Tab brings it back and moves into it; Tabs half a second apart walk it to its last control
    // while it stays.
    auto* last = w.root->findChild<QQuickItem*>("fullScreenButton");
    ASSERT_NE(last, nullptr);
    int tabs = 0;
    for (; tabs < 12 && !last->hasActiveFocus(); ++tabs) {
        QQuickItem* focused = w.window->activeFocusItem();
        ASSERT_TRUE(key("Tab"));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return w.window->activeFocusItem() != focused; }, 5000));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return controlsShown(w); }, 5000)) << "Tab " << tabs + 1;
        QTest::qWait(500);
        EXPECT_TRUE(controlsShown(w)) << "the card faded between Tabs";
    }
    EXPECT_TRUE(last->hasActiveFocus()) << "Tab reached the last control";
    EXPECT_TRUE(w.player->isPlaybackRequestedActive());
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowEverydayScene, SpaceOnAFocusedButtonPlaysOrPausesAndReturnPressesIt)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    Opened w;
    openPlaying(scene,
                {QUuid::createUuid(), QUrl::fromLocalFile(TestSupport::sceneClip("everyday.mp4", 120)), 60,
                 std::nullopt},
                w);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }, 10000));
    auto* back = w.root->findChild<QQuickItem*>("backButton");
    ASSERT_NE(back, nullptr);
    for (int tabs = 0; tabs < 4 && !back->hasActiveFocus(); ++tabs) {
        QQuickItem* focused = w.window->activeFocusItem();
        ASSERT_TRUE(key("Tab"));
        ASSERT_TRUE(TestSupport::waitUntil([&] { return w.window->activeFocusItem() != focused; }, 10000));
    }
    ASSERT_TRUE(back->hasActiveFocus()) << "Tab reaches Back 10 seconds";
    const double before = w.model->currentTimeSeconds();

    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::playing; }, 10000))
        << "Space plays";
    EXPECT_GE(w.model->currentTimeSeconds(), before - 1) << "and does not go back";
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }, 10000))
        << "Space pauses";
    const double paused = w.model->currentTimeSeconds();
    EXPECT_GE(paused, before - 1) << "still not gone back";
    EXPECT_TRUE(back->hasActiveFocus());

    ASSERT_TRUE(key("Return"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return std::abs(w.model->currentTimeSeconds() - (paused - 10)) < 1; }, 10000))
        << "Return presses the button: at " << w.model->currentTimeSeconds();
    EXPECT_EQ(w.player->state(), Norvane::PlayerState::paused);
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowEverydayScene, TheSmallWindowTakesItsPlayersKeysAndItsShape)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    const QString portrait = TestSupport::sceneClip("everyday-portrait.mp4", 60, "180x320");
    std::unique_ptr<QObject> root =
        scene.open({QUuid::createUuid(), QUrl::fromLocalFile(portrait), std::nullopt, std::nullopt});
    ASSERT_TRUE(root);
    PlayerWindowModel* model = TestSupport::PlayerWindowScene::model(root.get());
    Norvane::PiPController* pip = model->pipController();
    // At once: as soon as the window can open, before the video's size is known.
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return pip->isPossible() && model->player()->currentMedia(); }, 20000));
    model->togglePictureInPicture();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return pip->isActive(); }, 20000));
    QQuickWindow* small = pip->pictureInPictureWindow()->window();
    ASSERT_NE(small, nullptr);
    const quint64 id = small->winId();
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            const QRect shown = TestSupport::xWindowState(id).geometry;
            return shown.height() > shown.width() &&
                   std::abs(double(shown.width()) / shown.height() - 9.0 / 16.0) < 0.03;
        },
        20000))
        << "portrait at " << TestSupport::xWindowState(id).geometry.width() << "x"
        << TestSupport::xWindowState(id).geometry.height();

    // The small window has the keyboard, and its player's keys work there.
    small->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return small->isActive(); }, 20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 1; }, 20000));
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return model->player()->state() == Norvane::PlayerState::paused; }, 10000))
        << "Space pauses its player";
    const double paused = model->currentTimeSeconds();
    ASSERT_TRUE(key("Right"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return std::abs(model->currentTimeSeconds() - (paused + 10)) < 1; }, 10000))
        << "Right skips 10 s: at " << model->currentTimeSeconds();
    const double volume = model->player()->volume();
    ASSERT_TRUE(key("Down"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return model->player()->volume() < volume - 0.01; }, 10000))
        << "Down lowers the volume";
    ASSERT_TRUE(key("m"));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return model->player()->isMuted(); }, 10000)) << "m mutes";

    // Tab shows the buttons and moves onto them, its focus drawn.
    QQuickItem* content = small->contentItem();
    auto* restore = content->findChild<QQuickItem*>("restoreButton");
    ASSERT_NE(restore, nullptr);
    ASSERT_FALSE(restore->isVisible()) << "hidden with the pointer away";
    ASSERT_TRUE(key("Tab"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            QQuickItem* focused = small->activeFocusItem();
            return focused && focused->property("visualFocus").toBool() && focused->isVisible();
        },
        10000))
        << "Tab reaches a button that shows";
    EXPECT_TRUE(restore->isVisible());
    ASSERT_TRUE(key("space"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return model->player()->state() == Norvane::PlayerState::playing; }, 10000))
        << "Space on a focused button plays";
    EXPECT_TRUE(pip->isActive()) << "and pressed no button";
    pip->stop();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 20000));
    TestSupport::PlayerWindowScene::window(root.get())->close();
    root.reset();
}

TEST(PlayerWindowEverydayScene, TheSmallWindowWhilePausedDrawsThePictureOfEachSeek)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    Opened w;
    openPlaying(scene, {QUuid::createUuid(), QUrl::fromLocalFile(numberedClip()), 30, std::nullopt}, w);
    if (HasFatalFailure()) {
        return;
    }
    Norvane::PiPController* pip = w.model->pipController();
    QQuickWindow* small = nullptr;
    openSmallWindow(w, small);
    if (HasFatalFailure()) {
        return;
    }
    small->requestActivate();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return small->isActive(); }, 20000));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return drawnFrame(small, pip->displayLayer()) > 0; }, 20000))
        << "the small window shows the clip";
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }, 10000));

    // Each seek's picture reaches the small window, though libvlc's repeats of the shown picture
    // while paused do not.
    double pictureSeconds = -1;
    const double start = w.model->currentTimeSeconds();
    const struct {
        const char* key;
        double expected;
    } steps[] = {{"Right", start + 10}, {"Left", start}, {"Left", start - 10}, {"Right", start}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(key(step.key));
        EXPECT_TRUE(TestSupport::waitUntil(
            [&] {
                pictureSeconds = drawnFrame(small, pip->displayLayer()) / kFramesPerSecond;
                const double time = w.model->currentTimeSeconds();
                return std::abs(time - step.expected) < 0.6 && std::abs(pictureSeconds - time) < 0.25;
            },
            15000))
            << "the time " << w.model->currentTimeSeconds() << " s, the small window's picture "
            << pictureSeconds << " s";
        EXPECT_EQ(w.player->state(), Norvane::PlayerState::paused) << "still paused";
    }
    closeSmallWindowAndPlayer(w);
}

TEST(PlayerWindowEverydayScene, TheSmallWindowOpenedAndClosedWhilePausedKeepsThePlayersPicture)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    Opened w;
    openPlaying(scene, {QUuid::createUuid(), QUrl::fromLocalFile(numberedClip()), 20, std::nullopt}, w);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.model->currentTimeSeconds() > 22; }, 20000));
    ASSERT_TRUE(key("space"));
    ASSERT_TRUE(
        TestSupport::waitUntil([&] { return w.player->state() == Norvane::PlayerState::paused; }, 10000));
    int shown = -1;
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] {
            const int before = drawnFrame(w.window, w.root.get());
            QTest::qWait(300);
            shown = drawnFrame(w.window, w.root.get());
            return shown > 0 && shown == before;
        },
        15000))
        << "the player window's picture stands";

    Norvane::PiPController* pip = w.model->pipController();
    QQuickWindow* small = nullptr;
    openSmallWindow(w, small);
    if (HasFatalFailure()) {
        return;
    }
    // Within a quarter of a second: the player's time, which the small window starts from, may stand a
    // few frames behind the picture its window showed. And it stands there: a new output plays on through
    // what its decoder read ahead, and a first picture that is right can give way to a later one.
    int drawn = -1;
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            drawn = drawnFrame(small, pip->displayLayer());
            if (std::abs(drawn - shown) > 6) {
                return false;
            }
            QTest::qWait(1000);
            drawn = drawnFrame(small, pip->displayLayer());
            return std::abs(drawn - shown) <= 6;
        },
        20000))
        << "the player window showed frame " << shown << ", the small window shows " << drawn << "; time "
        << w.model->currentTimeSeconds() << " s";
    EXPECT_EQ(w.player->state(), Norvane::PlayerState::paused) << "still paused";

    // Closed while paused, the player window shows that picture again, and it stands.
    pip->stop();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return !pip->isActive(); }, 20000));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            drawn = drawnFrame(w.window, w.root.get());
            if (std::abs(drawn - shown) > 6) {
                return false;
            }
            QTest::qWait(1000);
            drawn = drawnFrame(w.window, w.root.get());
            return std::abs(drawn - shown) <= 6;
        },
        20000))
        << "the player window showed frame " << shown << " before the small window, and " << drawn
        << " after it; time " << w.model->currentTimeSeconds() << " s";
    EXPECT_EQ(w.player->state(), Norvane::PlayerState::paused) << "still paused";
    w.window->close();
    w.root.reset();
}

TEST(PlayerWindowEverydayScene, ABookmarkAtTheEndHoldsTheEndsTime)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    TestSupport::PlayerWindowScene scene;
    ASSERT_TRUE(scene.isReady()) << scene.errorString();
    const QString path = TestSupport::sceneClip("everyday-short.mp4", 4);
    const QString videoId = TestSupport::addSceneVideo(path, 4);
    Opened w;
    openPlaying(scene, {QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, videoId}, w);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_TRUE(TestSupport::waitUntil([&] { return w.player->didReachEnd(); }, 30000)) << "plays to its end";
    auto* bookmark = w.root->findChild<QQuickItem*>("bookmarkButton");
    ASSERT_NE(bookmark, nullptr);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return controlsShown(w) && bookmark->isVisible(); }, 10000));
    ASSERT_TRUE(pointerAt(centreOf(bookmark)));
    ASSERT_TRUE(TestSupport::xdotool({"click", "1"}));
    auto* message = w.root->findChild<QQuickItem*>("bookmarkMessage");
    ASSERT_TRUE(TestSupport::waitUntil([&] { return message && message->isVisible(); }, 10000));
    EXPECT_EQ(message->property("text").toString(), "Bookmark this moment (0:04).");
    ASSERT_TRUE(TestSupport::xdotool({"type", "The end"}));
    ASSERT_TRUE(key("Return"));
    const auto stored = [&] {
        return DatabaseManager::shared()
            .query("SELECT time, label FROM bookmarks WHERE video_id = ?", sqlParams(videoId))
            .result();
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] { return stored().size() == 1; }, 10000));
    EXPECT_EQ(rowInteger(stored().first(), "time").value_or(-1), 4);
    EXPECT_EQ(rowText(stored().first(), "label").value_or(""), "The end");
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !message->isVisible(); }, 10000)) << "the alert closed";

    // Left after the end goes back from the end (to the start of this short clip), paused there.
    ASSERT_TRUE(key("Left"));
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] {
            return !w.player->didReachEnd() && w.player->state() == Norvane::PlayerState::paused &&
                   w.model->currentTimeSeconds() < 1;
        },
        20000))
        << "at " << w.model->currentTimeSeconds() << " s, "
        << Norvane::toString(w.player->state()).toStdString();
    w.window->close();
    w.root.reset();
}

} // namespace
