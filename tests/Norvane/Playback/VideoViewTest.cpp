// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// VideoView and VideoSurface with real Players: the drawable slots, the replacement of the native
// player, the teardown, the recovery of the output, and a QML scene that shows a clip offscreen.
#include "Norvane/Playback/VideoView.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoSurface.h"
#include "Platform/Background.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/SubpictureOverlay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <atomic>
#include <future>
#include <memory>

using namespace Norvane;

namespace
{

const std::shared_ptr<VLCInstance>& engine()
{
    // Leaked: native players still being released on the pool may use it while the binary exits.
    // Players that lose their drawable fall back to the dummy output, never to a desktop window.
    static auto* instance = new std::shared_ptr<VLCInstance>(
        VLCInstance::create({"--aout=adummy", "--vout=samplebufferdisplay,vdummy", "--no-video-title-show",
                             "--no-snapshot-preview"}));
    return *instance;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitFor(condition, timeoutMs);
}

QString clip(const QString& name, QStringList extra = {}, const QString& seconds = "8")
{
    const QString path = TestSupport::homeFolder() + "/view-clips/" + name;
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", seconds};
    args << extra << QStringList{"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"};
    TestSupport::makeClip(path, args);
    return path;
}

Platform::SampleBufferDisplayLayer* layerIn(QQuickItem* item)
{
    return item ? item->findChild<Platform::SampleBufferDisplayLayer*>(
                      QString::fromLatin1(SampleBufferDisplay::kLayerObjectName))
                : nullptr;
}

// Waits until the surface shows frames, rendering the window as a display would.
Platform::SampleBufferDisplayLayer* waitForPicture(QQuickItem* surface, quint64 frames = 3)
{
    Platform::SampleBufferDisplayLayer* layer = nullptr;
    waitFor([&] {
        layer = layerIn(surface);
        if (surface->window()) {
            surface->window()->grabWindow();
        }
        return layer && layer->renderer()->shownCount() >= frames;
    });
    if (!layer || layer->renderer()->shownCount() < frames) {
        qWarning() << "no picture: layer" << layer << "children" << surface->childItems();
        return nullptr;
    }
    return layer;
}

int distinctColoursAcross(const QImage& grab, const QRectF& video)
{
    QSet<QRgb> colours;
    for (int x = int(video.left()) + 2; x < int(video.right()) - 2; x += 8) {
        colours.insert(grab.pixel(x, int(video.center().y())));
    }
    return int(colours.size());
}

// Keeps every thread of the background pool busy until it goes, so that work started meanwhile waits
// for it: what a busy machine may or may not do, made certain.
class BackgroundPoolHold
{
public:
    BackgroundPoolHold()
    {
        std::shared_future<void> gate = m_gate.get_future().share();
        const int threads = Platform::backgroundPool()->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            Platform::runInBackground([gate, started = &m_started] {
                ++*started;
                gate.wait();
            });
        }
        m_holding = waitFor([&] { return m_started.load() == threads; });
    }
    ~BackgroundPoolHold() { release(); }
    bool isHolding() const { return m_holding; }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate.set_value();
        }
    }

private:
    std::promise<void> m_gate;
    std::atomic<int> m_started = 0;
    bool m_holding = false;
    bool m_released = false;
};

class VideoViewTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        VideoView::registerQmlType();
    }
    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 180);
        window->show();
    }
    VideoView* view(Player* player, QSizeF size = QSizeF(320, 180), QQuickItem* parent = nullptr)
    {
        auto* v = new VideoView(parent ? parent : window->contentItem());
        v->setSize(size);
        v->setPlayer(player);
        return v;
    }
    std::unique_ptr<QQuickWindow> window;
};

TEST_F(VideoViewTest, TheLastViewToClaimOwnsThePicture)
{
    Player player(engine());
    VideoView* first = view(&player);
    EXPECT_EQ(player.drawableOwner(), first->surface());
    EXPECT_EQ(player.drawable(), first->surface());

    VideoView* second = view(&player);
    EXPECT_EQ(player.drawableOwner(), second->surface());
    EXPECT_EQ(player.drawable(), second->surface());

    // Dismantling the view that no longer owns the slot leaves the owner bound.
    delete first;
    EXPECT_EQ(player.drawableOwner(), second->surface());
    EXPECT_EQ(player.drawable(), second->surface());

    // Dismantling the owner clears both; nobody takes over until updated again.
    VideoView* third = view(nullptr);
    delete second;
    EXPECT_EQ(player.drawableOwner(), nullptr);
    EXPECT_EQ(player.drawable(), nullptr);
    third->setPlayer(&player);
    EXPECT_EQ(player.drawable(), third->surface());

    // A detach by an identity that does not own the slot changes nothing, even for the drawable.
    QObject stranger;
    player.detachDrawable(&stranger);
    player.setDrawableOwner(&stranger);
    player.detachDrawable(third->surface());
    EXPECT_EQ(player.drawableOwner(), &stranger);
    EXPECT_EQ(player.drawable(), third->surface());
    // detachDrawableView takes the view away whoever owns the slot.
    player.detachDrawableView(third->surface());
    EXPECT_EQ(player.drawableOwner(), nullptr);
    EXPECT_EQ(player.drawable(), nullptr);
}

TEST_F(VideoViewTest, MovingToAnotherPlayerLetsGoOfTheOldOneFirst)
{
    Player a(engine());
    Player b(engine());
    VideoView* v = view(&a);
    ASSERT_EQ(a.drawable(), v->surface());
    v->setPlayer(&b);
    EXPECT_EQ(a.drawableOwner(), nullptr);
    EXPECT_EQ(a.drawable(), nullptr);
    EXPECT_EQ(b.drawableOwner(), v->surface());
    EXPECT_EQ(b.drawable(), v->surface());

    // After the player is gone, layout, window moves and dismantling do nothing.
    auto gone = std::make_unique<Player>(engine());
    v->setPlayer(gone.get());
    gone.reset();
    EXPECT_EQ(v->surface()->attachedPlayer(), nullptr);
    v->setSize(QSizeF(200, 100));
    QQuickWindow other;
    v->setParentItem(other.contentItem());
    delete v;
}

TEST_F(VideoViewTest, ASurfaceWithoutSizeClaimsButBindsOnlyOnceLaidOut)
{
    Player player(engine());
    auto* surface = new VideoSurface; // not in a window, no size
    surface->attach(&player);
    EXPECT_EQ(player.drawableOwner(), surface);
    EXPECT_EQ(player.drawable(), nullptr);

    surface->setSize(QSizeF(160, 90));
    EXPECT_EQ(player.drawable(), nullptr) << "binding waits for the layout pass";
    surface->setParentItem(window->contentItem()); // into a window: binds
    EXPECT_EQ(player.drawable(), surface);

    // Content placed inside is sized to the surface and follows it; reshape only reaches items that
    // offer it and have a size.
    auto* plain = new QQuickItem(surface);
    auto* layer = new Platform::SampleBufferDisplayLayer(surface);
    EXPECT_EQ(plain->size(), QSizeF(160, 90));
    EXPECT_EQ(layer->size(), QSizeF(160, 90));
    surface->setSize(QSizeF(300, 100));
    EXPECT_EQ(plain->size(), QSizeF(300, 100));
    EXPECT_EQ(layer->size(), QSizeF(300, 100));
    delete surface;
    EXPECT_EQ(player.drawable(), nullptr);
}

TEST_F(VideoViewTest, ReplacedDrawablesStayReachableUntilTheirNativePlayerIsReleased)
{
    Player player(engine());
    VideoView* first = view(&player);
    player.setDrawable(first->surface());
    EXPECT_EQ(player.retainedDrawableCount(), 0u) << "handing over the same view retains nothing";

    player.play(Media::fromPath(clip("long.mp4"), *engine()));
    ASSERT_NE(waitForPicture(first->surface()), nullptr);
    libvlc_media_player_t* firstNative = player.nativePlayer();
    EXPECT_TRUE(player.nativePlayerHasStartedPlayback());

    std::weak_ptr<DisplayTarget> firstTarget = DisplayTarget::of(first->surface());
    VideoView* second = view(&player);
    EXPECT_EQ(player.retainedDrawableCount(), 1u);
    second->setPlayer(&player);
    EXPECT_EQ(player.retainedDrawableCount(), 1u) << "once only";

    // Carried settings and a fresh native player after a stop of one that hosted a view.
    player.setAudioVolume(Volume(0.29f));
    player.setMuted(true);
    player.setRate(1.5f);
    player.setAudioDelay(Duration::fromMilliseconds(120));
    player.stop();
    EXPECT_TRUE(player.nativePlayerNeedsReplacementBeforePlayback());
    delete first; // its view goes; its target stays with the old native player
    EXPECT_FALSE(firstTarget.expired());

    player.play();
    EXPECT_NE(player.nativePlayer(), firstNative);
    EXPECT_FALSE(player.nativePlayerNeedsReplacementBeforePlayback());
    EXPECT_EQ(player.retainedDrawableCount(), 0u);
    EXPECT_EQ(player.drawable(), second->surface());
    EXPECT_FLOAT_EQ(libvlc_media_player_get_rate(player.nativePlayer()), 1.5f);
    EXPECT_EQ(libvlc_audio_get_delay(player.nativePlayer()), 120000);
    EXPECT_FLOAT_EQ(player.volume(), 0.29f);
    EXPECT_TRUE(player.isMuted());
    EXPECT_TRUE(player.nativePlayerHasStartedPlayback());
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(second->surface());
    ASSERT_NE(layer, nullptr) << "the new native player draws into the current view";
    EXPECT_TRUE(waitFor([&] { return firstTarget.expired(); })) << "let go of once the old one is released";
}

TEST_F(VideoViewTest, ADestroyedDrawableOrOwnerLeavesItsSlot)
{
    Player player(engine());
    VideoView* first = view(&player);
    player.play(Media::fromPath(clip("long.mp4"), *engine()));
    ASSERT_NE(waitForPicture(first->surface()), nullptr);

    // A second view claims the slot before it has a size: the first stays the drawable.
    auto* second = new VideoView(window->contentItem());
    second->setPlayer(&player);
    ASSERT_EQ(player.drawableOwner(), second->surface());
    ASSERT_EQ(player.drawable(), first->surface());
    player.stop();

    int drawableChanges = 0;
    QObject::connect(&player, &Player::drawableChanged, [&] { ++drawableChanges; });
    delete first;
    EXPECT_EQ(player.drawable(), nullptr) << "a destroyed drawable is never handed out";
    EXPECT_EQ(drawableChanges, 1);
    EXPECT_EQ(displayDrawable(player.nativePlayer()), nullptr) << "nor drawn into";

    // The second view binds once laid out and plays on.
    second->setSize(QSizeF(320, 180));
    ASSERT_TRUE(waitFor([&] { return player.drawable() == second->surface(); }));
    player.play();
    ASSERT_NE(waitForPicture(second->surface()), nullptr);

    // An owner that goes without giving the slot back empties it, and says so.
    auto stranger = std::make_unique<QObject>();
    player.setDrawableOwner(stranger.get());
    int ownerChanges = 0;
    QObject::connect(&player, &Player::drawableOwnerChanged, [&] { ++ownerChanges; });
    stranger.reset();
    EXPECT_EQ(player.drawableOwner(), nullptr);
    EXPECT_EQ(ownerChanges, 1);
    TestSupport::run(player.shutdown());
}

TEST_F(VideoViewTest, AViewTakesThePictureBackWhenItClaimsAgain)
{
    Player player(engine());
    VideoView* inline_ = view(&player);
    VideoView* other = view(&player);
    ASSERT_EQ(player.drawable(), other->surface());

    inline_->claim();
    EXPECT_EQ(player.drawableOwner(), inline_->surface());
    EXPECT_EQ(player.drawable(), inline_->surface());
    other->setSize(QSizeF(100, 50)); // a layout of the view that lost the claim binds nothing
    // The layout binds within the call; anything it posted is handled here too.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(player.drawable(), inline_->surface());

    // Claiming without a size waits for the layout to bind.
    auto* sizeless = new VideoView(window->contentItem());
    sizeless->setPlayer(&player);
    inline_->claim();
    sizeless->claim();
    EXPECT_EQ(player.drawableOwner(), sizeless->surface());
    EXPECT_EQ(player.drawable(), inline_->surface());
    sizeless->setSize(QSizeF(160, 90));
    EXPECT_TRUE(waitFor([&] { return player.drawable() == sizeless->surface(); }));

    // A view without a player claims nothing.
    auto* empty = view(nullptr);
    empty->claim();
    EXPECT_EQ(player.drawableOwner(), sizeless->surface());
}

TEST_F(VideoViewTest, FillCropsThePictureToCoverTheView)
{
    // Red with a blue band at each side, 160x90, in a 320x240 view.
    const QString path = TestSupport::homeFolder() + "/view-clips/banded.mp4";
    ASSERT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "color=c=red:size=128x90:rate=25", "-t",
                                             "8", "-vf", "pad=160:90:16:0:blue", "-pix_fmt", "yuv420p",
                                             "-c:v", "libx264", "-preset", "ultrafast"}));
    window->resize(320, 240);
    Player player(engine());
    VideoView* v = view(&player, QSizeF(320, 240));
    player.play(Media::fromPath(path, *engine()));
    ASSERT_NE(waitForPicture(v->surface()), nullptr);
    const auto isRed = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };
    const auto isBlue = [](QColor c) { return c.blue() > 180 && c.red() < 80 && c.green() < 80; };

    // Letterboxed: 320x180 at (0, 30), the bands at the sides.
    QImage grab = window->grabWindow();
    EXPECT_EQ(grab.pixelColor(160, 10), QColor(Qt::black));
    EXPECT_TRUE(isBlue(grab.pixelColor(4, 120))) << grab.pixelColor(4, 120).name().toStdString();

    // Filled: 427x240 centred, so the whole view is picture and the bands are cut off.
    player.setAspectRatio(AspectRatio::fill());
    ASSERT_TRUE(waitFor(
        [&] {
            grab = window->grabWindow();
            return !(grab.pixelColor(160, 10) == QColor(Qt::black));
        },
        5000));
    for (const QPoint at :
         {QPoint(160, 2), QPoint(160, 237), QPoint(4, 120), QPoint(315, 120), QPoint(2, 2)}) {
        EXPECT_TRUE(isRed(grab.pixelColor(at)))
            << at.x() << "," << at.y() << " " << grab.pixelColor(at).name().toStdString();
    }

    // And back.
    player.setAspectRatio(AspectRatio());
    ASSERT_TRUE(waitFor(
        [&] {
            grab = window->grabWindow();
            return grab.pixelColor(160, 10) == QColor(Qt::black);
        },
        5000));
    EXPECT_TRUE(isBlue(grab.pixelColor(4, 120)));
    TestSupport::run(player.shutdown());
}

TEST_F(VideoViewTest, DestroyingAPlayerUnbindsItsViewAndKeepsItForTheRelease)
{
    auto* player = new Player(engine());
    VideoView* v = view(player);
    player->play(Media::fromPath(clip("long.mp4"), *engine()));
    ASSERT_NE(waitForPicture(v->surface()), nullptr);

    // Holding the native player and a share of it lets us look after the player has gone.
    libvlc_media_player_t* native = player->nativePlayer();
    libvlc_media_player_retain(native);
    std::shared_ptr<NativePlayerHandleLifetime> lifetime = player->nativeHandleLifetime();
    NativePlayerHandleLease lease(lifetime);
    delete player;
    EXPECT_EQ(displayDrawable(native), nullptr) << "unbound before the stop";
    ASSERT_TRUE(waitFor([&] { return lifetime->counters().initialOwnerEnded; }));
    EXPECT_EQ(lifetime->counters().retainedObjectCount, 1u) << "the view is kept until the release";
    lease.end();
    EXPECT_EQ(lifetime->counters().retainedObjectCount, 0u);
    libvlc_media_player_release(native);
}

TEST_F(VideoViewTest, APlayerDestroyedWhileItsTeardownWaitsIsNotTouchedAgain)
{
    for (const bool shutDown : {false, true}) {
        auto* player = new Player(engine());
        VideoView* v = view(player);
        player->play(Media::fromPath(clip("long.mp4"), *engine()));
        ASSERT_NE(waitForPicture(v->surface()), nullptr);
        std::shared_ptr<NativePlayerHandleLifetime> lifetime = player->nativeHandleLifetime();
        // The teardown's background wait could otherwise end before the player is deleted.
        BackgroundPoolHold hold;
        ASSERT_TRUE(hold.isHolding());
        QCoro::Task<void> waiting = shutDown ? player->shutdown() : player->stopAndWait();
        EXPECT_FALSE(waiting.isReady());
        delete player;
        hold.release();
        TestSupport::run(std::move(waiting)); // resumes after the player is gone
        EXPECT_TRUE(waitFor([&] { return lifetime->counters().isReleased; }));
        delete v;
    }
}

TEST_F(VideoViewTest, AQmlSceneShowsTheClipAndItsSubtitles)
{
    const QString srt = TestSupport::homeFolder() + "/view-clips/scene.srt";
    TestSupport::writeFile(srt, "1\n00:00:00,000 --> 00:00:20,000\nTEST SUBTITLE LINE\n\n");
    const QString path = TestSupport::homeFolder() + "/view-clips/scene.mkv";
    ASSERT_TRUE(TestSupport::makeClip(path, {"-f",
                                             "lavfi",
                                             "-i",
                                             "testsrc2=size=720x480:rate=25",
                                             "-i",
                                             srt,
                                             "-t",
                                             "8",
                                             "-vf",
                                             "setsar=32/27",
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "ultrafast",
                                             "-c:s",
                                             "srt",
                                             "-map",
                                             "0:v",
                                             "-map",
                                             "1:s",
                                             "-disposition:s:0",
                                             "default"}));

    Player player(engine());
    QQmlEngine qml;
    qml.rootContext()->setContextProperty("thePlayer", &player);
    QQmlComponent component(&qml);
    component.setData("import QtQuick 2.15\nimport Norvane 1.0\n"
                      "Item { width: 640; height: 480\n"
                      "  VideoView { objectName: \"video\"; anchors.fill: parent; player: thePlayer } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root) << component.errorString().toStdString();
    window->resize(640, 480);
    auto* rootItem = qobject_cast<QQuickItem*>(root.get());
    rootItem->setParentItem(window->contentItem());
    auto* video = rootItem->findChild<VideoView*>("video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(player.drawable(), video->surface());

    player.play(Media::fromPath(path, *engine()));
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(video->surface());
    ASSERT_NE(layer, nullptr);
    // 720x480 with 32:27 pixels is shown 16:9, letterboxed in the 4:3 scene.
    const QRectF rect = layer->videoRect();
    EXPECT_NEAR(rect.width() / rect.height(), 16.0 / 9, 0.01);
    EXPECT_NEAR(rect.width(), 640, 0.5);
    const QImage grab = window->grabWindow();
    EXPECT_GE(distinctColoursAcross(grab, rect), 6) << "the clip's picture, not one colour";
    EXPECT_EQ(grab.pixelColor(320, 10), QColor(Qt::black)) << "the surface's background around it";

    auto* overlay = layer->findChild<SubpictureOverlay*>();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(waitFor([&] { return overlay->snapshot() && !overlay->snapshot()->regions.isEmpty(); }));
    const SubpictureRegion& region = overlay->snapshot()->regions.first();
    EXPECT_GT(region.frame.top(), overlay->snapshot()->videoArea.center().y());

    // The same view moved into a second window keeps the picture.
    QQuickWindow second;
    second.resize(480, 270);
    second.show();
    rootItem->setParentItem(second.contentItem());
    rootItem->setSize(QSizeF(480, 270));
    const quint64 before = layer->renderer()->shownCount();
    ASSERT_TRUE(waitFor([&] {
        second.grabWindow();
        return layer->renderer()->shownCount() > before + 5;
    }));
    EXPECT_GE(distinctColoursAcross(second.grabWindow(), layer->videoRect()), 6);
    TestSupport::run(player.shutdown());
}

TEST_F(VideoViewTest, ARecoveredOutputFollowsTheDrawableIntoAnotherWindow)
{
    Player player(engine());
    VideoView* first = view(&player);
    player.play(Media::fromPath(clip("keyframes.mp4", {"-g", "25"}), *engine()));
    ASSERT_NE(waitForPicture(first->surface()), nullptr);

    // A view in another window takes the picture over; the open output is rebuilt for it.
    QQuickWindow other;
    other.resize(320, 180);
    other.show();
    VideoView* second = view(&player, QSizeF(320, 180), other.contentItem());
    ASSERT_EQ(player.drawable(), second->surface());
    const MacVideoOutputRecoveryNativeOperations ops = MacVideoOutputRecoveryNativeOperations::live();
    const std::optional<QString> track = ops.selectedTrackID(player.nativePlayer());
    ASSERT_TRUE(track.has_value());
    ops.unselectVideoTrack(player.nativePlayer());
    TestSupport::run(
        MacVideoOutputRecovery::recover(&player, *track, player.currentMedia(), player.nativePlayer(), ops));
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(second->surface());
    ASSERT_NE(layer, nullptr);
    // The decoder starts again at the next key frame (every second in this clip).
    EXPECT_TRUE(
        waitFor([&] { return distinctColoursAcross(other.grabWindow(), layer->videoRect()) >= 6; }, 5000));
    EXPECT_EQ(ops.selectedTrackID(player.nativePlayer()), track);
}

TEST(VideoOutputRecovery, SelectsTheTrackAgainOnlyWhilePlaybackIsCurrent)
{
    struct Case {
        const char* what;
        std::vector<std::optional<QString>> selections; // answers of successive reads, the last repeats
        bool current;
        PlayerState state;
        int expectedWaits;
        bool expectedReselect;
    };
    const Case cases[] = {
        {"already deselected: at once", {std::nullopt}, true, PlayerState::playing, 0, true},
        {"deselected after two waits", {"0", "0", std::nullopt}, true, PlayerState::paused, 2, true},
        {"another track chosen meanwhile", {"0", "1"}, true, PlayerState::playing, 1, false},
        {"playback no longer current", {"0"}, false, PlayerState::playing, 0, false},
        {"not live once deselected", {std::nullopt}, true, PlayerState::stopped, 0, false},
        {"idle once deselected", {std::nullopt}, true, PlayerState::idle, 0, false},
        {"never deselected: again after 50 waits", {"0"}, true, PlayerState::buffering, 50, true},
    };
    for (const Case& c : cases) {
        int reads = 0;
        int waits = 0;
        std::optional<QString> reselected;
        MacVideoOutputRecovery recovery;
        recovery.expectedTrackID = "0";
        recovery.playbackIsCurrent = [&] { return c.current; };
        recovery.playbackState = [&] { return c.state; };
        recovery.selectedTrackID = [&] {
            const size_t at = std::min<size_t>(size_t(reads++), c.selections.size() - 1);
            return c.selections[at];
        };
        recovery.waitForDeselection = [&]() -> QCoro::Task<void> {
            ++waits;
            co_return;
        };
        recovery.reselectTrack = [&](const QString& id) { reselected = id; };
        TestSupport::run(recovery.run());
        EXPECT_EQ(waits, c.expectedWaits) << c.what;
        EXPECT_EQ(reselected.has_value(), c.expectedReselect) << c.what;
    }
}

TEST_F(VideoViewTest, StopAndWaitAndShutdownEndPlayback)
{
    // On a player at rest it returns at once.
    Player idle(engine());
    TestSupport::run(idle.stopAndWait());
    EXPECT_EQ(idle.state(), PlayerState::idle);

    Player player(engine());
    VideoView* v = view(&player);
    player.play(Media::fromPath(clip("long.mp4"), *engine()));
    ASSERT_NE(waitForPicture(v->surface()), nullptr);
    QElapsedTimer timer;
    timer.start();
    TestSupport::run(player.stopAndWait());
    EXPECT_LT(timer.elapsed(), 10000) << "the stop's answer ended the wait";
    EXPECT_EQ(player.state(), PlayerState::stopped) << "caught up on return";

    // Shut down while playing (paused, even): every stream ends, the views are let go of.
    player.play();
    ASSERT_TRUE(
        waitFor([&] { return player.state() == PlayerState::playing && player.currentTime() > Duration(); }));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    EventStream<PlayerEvent> events = player.events();
    EventStream<bool> intent = player.playbackIntentChanges();
    libvlc_media_player_t* old = player.nativePlayer();
    std::shared_ptr<NativePlayerHandleLifetime> oldLifetime = player.nativeHandleLifetime();
    std::weak_ptr<DisplayTarget> target = DisplayTarget::of(v->surface());
    TestSupport::run(player.shutdown());
    timer.restart();
    EXPECT_TRUE(player.isShutdown());
    EXPECT_EQ(player.state(), PlayerState::idle);
    EXPECT_EQ(player.currentMedia(), nullptr);
    EXPECT_EQ(player.drawable(), nullptr);
    EXPECT_FALSE(player.isPlaybackRequestedActive());
    EXPECT_NE(player.nativePlayer(), old);
    EXPECT_TRUE(oldLifetime->counters().isReleased);
    while (events.tryNext()) {
    }
    EXPECT_FALSE(events.next(std::chrono::milliseconds(2000)).has_value()) << "the event stream ended";
    while (intent.tryNext()) {
    }
    EXPECT_FALSE(intent.next(std::chrono::milliseconds(2000)).has_value()) << "the intent stream ended";
    // Streams asked for after the shutdown end at once.
    EXPECT_FALSE(player.events().next(std::chrono::milliseconds(5000)).has_value());
    EXPECT_FALSE(player.stateTransitions().next(std::chrono::milliseconds(5000)).has_value());
    EXPECT_LT(timer.restart(), 1000) << "without waiting for a time-out";
    EXPECT_FALSE(target.expired()) << "the view's own target lives with the view";
    EXPECT_EQ(player.retainedDrawableCount(), 0u);

    // A second call returns at once and changes nothing.
    libvlc_media_player_t* fresh = player.nativePlayer();
    TestSupport::run(player.shutdown());
    EXPECT_EQ(player.nativePlayer(), fresh);
}

} // namespace
