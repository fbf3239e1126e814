// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The private picture-in-picture backend over view controllers of the test's own (headless), with a
// PiPVideoView in a window on real libvlc: when it is possible, what it writes on the view
// controller, how a presentation ends, the window's play, pause and stop, and the video output's
// recovery after closing.
#include "Norvane/MediaClips.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/PiP/PiPVideoView.h"
#include "Norvane/PiP/PiPVideoViewMacPrivate.h"
#include "Norvane/Playback/Player.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QVariant>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace Norvane;

namespace
{

// Answers every message of the private view controller; records what it was sent.
class FakeViewController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QObject* delegate MEMBER delegate)
    Q_PROPERTY(QWindow* replacementWindow MEMBER replacementWindow)
    Q_PROPERTY(QRectF replacementRect MEMBER replacementRect)
    Q_PROPERTY(bool playing READ isPlaying WRITE setPlaying)
    Q_PROPERTY(QSizeF aspectRatio MEMBER aspectRatio)

public:
    QString title;
    QObject* delegate = nullptr;
    QWindow* replacementWindow = nullptr;
    QRectF replacementRect;
    bool playing = false;
    QSizeF aspectRatio;
    int presentations = 0;
    // Outlives the controller: the presenter lets go of (deletes) it once the window has closed.
    std::shared_ptr<int> dismissals = std::make_shared<int>(0);
    int playingWrites = 0;
    Platform::CompletionHandler completion;

    Q_INVOKABLE void presentViewControllerAsPictureInPicture(QObject*) { ++presentations; }
    Q_INVOKABLE void setDelegate(QObject* value) { delegate = value; }
    Q_INVOKABLE void setReplacementWindow(QWindow* value) { replacementWindow = value; }
    Q_INVOKABLE void setReplacementRect(const QRectF& value) { replacementRect = value; }
    bool isPlaying() const { return playing; }
    Q_INVOKABLE void setPlaying(bool value)
    {
        playing = value;
        ++playingWrites;
    }
    Q_INVOKABLE void setAspectRatio(const QSizeF& value) { aspectRatio = value; }
    Q_INVOKABLE void dismissPictureInPictureWithCompletionHandler(Platform::CompletionHandler handler)
    {
        ++*dismissals;
        completion = handler;
    }
    // The window's own messages to its delegate.
    bool send(const char* name)
    {
        bool answer = true;
        if (QByteArray(name) == "pipShouldClose") {
            QMetaObject::invokeMethod(delegate, name, Qt::DirectConnection, Q_RETURN_ARG(bool, answer),
                                      Q_ARG(QObject*, this));
        } else {
            QMetaObject::invokeMethod(delegate, name, Qt::DirectConnection, Q_ARG(QObject*, this));
        }
        return answer;
    }
};

// Lacks "setPlaying:" (and so the "playing" key).
class ViewControllerWithoutPlaying : public QObject
{
    Q_OBJECT

public:
    int presentations = 0;
    Q_INVOKABLE void presentViewControllerAsPictureInPicture(QObject*) { ++presentations; }
    Q_INVOKABLE void setDelegate(QObject*) {}
    Q_INVOKABLE void setReplacementWindow(QWindow*) {}
    Q_INVOKABLE void setReplacementRect(const QRectF&) {}
    Q_INVOKABLE void setAspectRatio(const QSizeF&) {}
};

bool waitFor(const std::function<bool()>& condition)
{
    return TestSupport::waitUntil(condition, 15000);
}

void settle()
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 100) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// An engine whose players draw through their own output (no "--vout").
const std::shared_ptr<VLCInstance>& ownOutputEngine()
{
    static auto* engine = new std::shared_ptr<VLCInstance>(VLCInstance::create(MediaClips::drawingOptions()));
    return *engine;
}

QString audioClip()
{
    const QString path = MediaClips::folder() + "/tone-20s.m4a";
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", "sine=f=440", "-t", "20", "-c:a", "aac"});
    return path;
}

QString videoClip()
{
    return MediaClips::video("backend-20s.mp4", "320x180", "20");
}

struct Scene {
    QQuickWindow window;
    std::unique_ptr<Player> player;
    PiPVideoView* view = nullptr;
    std::unique_ptr<FakeViewController> nextViewController;
    FakeViewController* presented = nullptr;
    int factoryCalls = 0;
    std::vector<QString> unselected;

    explicit Scene(const std::shared_ptr<VLCInstance>& engine = ownOutputEngine())
        : player(std::make_unique<Player>(engine))
    {
        PiPController::setMacNativePiPBackendEnabled(true);
        window.resize(640, 360);
        window.show();
        view = new PiPVideoView(window.contentItem());
        view->setSize(QSizeF(640.2, 360.7));
        view->setPlayer(player.get());
        useFactory([this]() -> std::unique_ptr<QObject> {
            auto made = std::make_unique<FakeViewController>();
            presented = made.get();
            return made;
        });
        MacVideoOutputRecoveryNativeOperations& ops = presenter().recoveryOperations;
        const auto unselect = ops.unselectVideoTrack;
        ops.unselectVideoTrack = [this, unselect](libvlc_media_player_t* pointer) {
            unselected.push_back(QStringLiteral("video"));
            unselect(pointer);
        };
    }
    ~Scene()
    {
        delete view;
        if (player) {
            TestSupport::run(player->shutdown());
        }
        PiPController::setMacNativePiPBackendEnabled(false);
    }
    MacNativePiPDrawableView* drawable() const { return view->hostView()->drawableView(); }
    MacNativePiPBackend& backend() const { return *drawable()->nativePiPBackend(); }
    MacPrivatePiPPresenter& presenter() const { return backend().presenter(); }
    PiPController& controller() const { return *view->ownedController(); }
    void useFactory(std::function<std::unique_ptr<QObject>()> factory)
    {
        presenter().pictureInPictureViewControllerFactory = [this, factory] {
            ++factoryCalls;
            return factory();
        };
        backend().updatePossible();
        settle();
    }
    void play(const QString& path)
    {
        player->play(Media::fromPath(path, *player->instance()));
        ASSERT_TRUE(waitFor([&] { return player->state() == PlayerState::playing; }));
        ASSERT_TRUE(waitFor([&] { return player->currentTime().milliseconds() > 300; }));
    }
    bool drawableIsInline() const { return drawable()->parentItem() == view->hostView(); }
    // The video track is selected again and its new output draws (the recovery is over).
    bool recovered() const
    {
        return waitFor([&] {
            return libvlc_video_get_track(player->nativePlayer()) >= 0 && player->activeVideoOutputs() > 0;
        });
    }
};

std::vector<QString> drain(EventStream<PiPEvent>& events)
{
    std::vector<QString> names;
    while (std::optional<PiPEvent> event = events.tryNext()) {
        switch (event->kind()) {
        case PiPEvent::Kind::didStart:
            names.push_back("didStart");
            break;
        case PiPEvent::Kind::didStop:
            names.push_back("didStop:" + toString(event->reason()));
            break;
        default:
            names.push_back("other");
        }
    }
    return names;
}

} // namespace

TEST(MacNativePiPBackend, TheContentSizeRoundsUpAndFallsBackToSixteenByNine)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        QSizeF bounds;
        QSizeF size;
    } cases[] = {
        {{640.2, 360.7}, {641, 361}}, {{0, 0}, {16, 9}},     {{15.9, 100}, {16, 9}}, {{100, 15}, {16, 9}},
        {{inf, 200}, {16, 9}},        {{200, NAN}, {16, 9}}, {{16, 16}, {16, 16}},   {{300, 500}, {300, 500}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(privatePiPContentSize(c.bounds), c.size) << c.bounds.width() << "x" << c.bounds.height();
    }
}

TEST(MacNativePiPBackend, TheTitleIsTheAddressWithoutUserOrPassword)
{
    const struct {
        std::optional<QString> mrl;
        QString title;
    } cases[] = {
        {"http://alice:secret@example.com/films/a.mp4", "http://example.com/films/a.mp4"},
        {"rtsp://bob@cam.local:554/stream", "rtsp://cam.local:554/stream"},
        {"file:///home/u/Videos/Holiday%20Trip.mkv", "file:///home/u/Videos/Holiday%20Trip.mkv"},
        {"", "Norvane"},
        {std::nullopt, "Norvane"},
        {"not an address with alice:secret@", "Norvane"},
    };
    for (const auto& c : cases) {
        const QString title = privatePiPTitle(c.mrl);
        EXPECT_EQ(title, c.title) << c.mrl.value_or("(none)").toStdString();
        EXPECT_FALSE(title.contains("secret") || title.contains("alice") || title.contains("bob"));
    }
}

TEST(MacNativePiPBackend, PossibleOnlyWithTheSwitchAViewControllerAndThePlayersOwnOutput)
{
    Scene scene;
    EXPECT_TRUE(scene.backend().isPossible());
    EXPECT_TRUE(scene.controller().isPossible()); // the owner hears of it

    PiPController::setMacNativePiPBackendEnabled(false);
    scene.backend().updatePossible();
    settle();
    EXPECT_FALSE(scene.backend().isPossible());
    EXPECT_FALSE(scene.controller().isPossible());
    scene.play(videoClip());
    const int calls = scene.factoryCalls;
    scene.controller().start();
    settle();
    EXPECT_EQ(scene.factoryCalls, calls); // nothing presented
    EXPECT_TRUE(scene.drawableIsInline());

    PiPController::setMacNativePiPBackendEnabled(true);
    scene.useFactory([]() -> std::unique_ptr<QObject> { return nullptr; });
    EXPECT_FALSE(scene.backend().isPossible());
    scene.controller().start();
    settle();
    EXPECT_FALSE(scene.controller().isActive());
    EXPECT_TRUE(scene.drawableIsInline());

    // A player that draws through another output (libvlc's dummy one).
    Scene dummy(MediaClips::instance());
    EXPECT_FALSE(dummy.backend().isPossible());
}

TEST(MacNativePiPBackend, StartMovesTheDrawableAndWritesEveryKey)
{
    Scene scene;
    EventStream<PiPEvent> events = scene.controller().events();
    // Without a current media nothing happens, not even a possibility check.
    const int calls = scene.factoryCalls;
    scene.controller().start();
    scene.backend().start();
    EXPECT_EQ(scene.factoryCalls, calls);

    scene.play(videoClip());
    scene.controller().start();
    ASSERT_TRUE(scene.presented);
    FakeViewController& vc = *scene.presented;
    EXPECT_EQ(vc.presentations, 1);
    EXPECT_EQ(vc.title, "file://" + MediaClips::folder() + "/backend-20s.mp4");
    EXPECT_EQ(vc.delegate, scene.presenter().delegate());
    EXPECT_EQ(vc.replacementWindow, &scene.window);
    EXPECT_EQ(vc.replacementRect, QRectF(0, 0, 640.2, 360.7));
    EXPECT_TRUE(vc.playing);
    EXPECT_EQ(vc.aspectRatio, QSizeF(641, 361));
    // The drawable itself left the inline view for the content, at the content size.
    EXPECT_EQ(scene.presenter().contentViewController()->view(), scene.drawable());
    EXPECT_EQ(scene.drawable()->parentItem(), nullptr);
    EXPECT_EQ(scene.drawable()->size(), QSizeF(641, 361));
    EXPECT_EQ(scene.player->drawable(), scene.drawable());
    EXPECT_TRUE(scene.backend().isActive());
    ASSERT_TRUE(waitFor([&] { return scene.controller().isActive(); }));

    // Another start only writes "playing" again.
    const int writes = vc.playingWrites;
    scene.controller().start();
    EXPECT_EQ(vc.presentations, 1);
    EXPECT_EQ(vc.playingWrites, writes + 1);
    EXPECT_EQ(scene.factoryCalls, calls + 3); // two possibility checks and one presentation

    // Installing the drawable again while it is in the window leaves it there.
    scene.view->hostView()->install(scene.drawable());
    EXPECT_EQ(scene.drawable()->parentItem(), nullptr);

    // Stopping through the controller: the dismissal is asked for once, the drawable is back at once.
    scene.controller().stop();
    scene.controller().stop();
    scene.presenter().dismiss();
    EXPECT_EQ(*vc.dismissals, 1);
    EXPECT_TRUE(scene.drawableIsInline());
    EXPECT_EQ(scene.drawable()->size(), QSizeF(640.2, 360.7));
    EXPECT_TRUE(scene.presenter().isClosing());
    // Starting while closing refuses, and picture in picture is then not possible.
    scene.controller().start();
    EXPECT_EQ(vc.presentations, 1);
    EXPECT_FALSE(scene.backend().isPossible());
    vc.completion.call();
    ASSERT_TRUE(waitFor([&] { return !scene.controller().isActive(); }));
    EXPECT_FALSE(scene.presenter().pictureInPictureViewController());
    EXPECT_FALSE(scene.presenter().isClosing());
    settle();
    EXPECT_EQ(drain(events), (std::vector<QString>{"didStart", "didStop:unknown"}));
    EXPECT_FALSE(scene.controller().pendingStopReason());
    EXPECT_EQ(scene.unselected.size(), 1u);
    EXPECT_TRUE(scene.recovered());
}

TEST(MacNativePiPBackend, AViewControllerWithoutASetterIsUndoneAtOnce)
{
    Scene scene;
    ViewControllerWithoutPlaying* made = nullptr;
    scene.useFactory([&]() -> std::unique_ptr<QObject> {
        auto vc = std::make_unique<ViewControllerWithoutPlaying>();
        made = vc.get();
        return vc;
    });
    ASSERT_TRUE(scene.backend().isPossible());
    scene.play(videoClip());
    EventStream<PiPEvent> events = scene.controller().events();
    scene.controller().start();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->presentations, 0);
    EXPECT_TRUE(scene.drawableIsInline());
    EXPECT_EQ(scene.drawable()->size(), QSizeF(640.2, 360.7));
    EXPECT_FALSE(scene.backend().isActive());
    EXPECT_FALSE(scene.backend().isPossible());
    EXPECT_FALSE(scene.presenter().pictureInPictureViewController());
    settle();
    EXPECT_FALSE(scene.controller().isPossible());
    EXPECT_TRUE(drain(events).empty());
    EXPECT_TRUE(scene.unselected.empty()); // nothing was presented: nothing to recover
}

TEST(MacNativePiPBackend, TheWindowsPlayPauseAndStopReachThePlayerAndStopOnlyPauses)
{
    Scene scene;
    scene.play(videoClip());
    scene.controller().start();
    ASSERT_TRUE(scene.presented);
    FakeViewController& vc = *scene.presented;
    vc.send("pipActionStop");
    ASSERT_TRUE(waitFor([&] { return scene.player->state() == PlayerState::paused; }));
    EXPECT_TRUE(waitFor([&] { return !vc.playing; })); // the window hears the new state
    EXPECT_TRUE(scene.player->currentMedia());
    vc.send("pipActionPlay");
    ASSERT_TRUE(waitFor([&] { return scene.player->state() == PlayerState::playing; }));
    EXPECT_TRUE(waitFor([&] { return vc.playing; }));
    vc.send("pipActionPause");
    EXPECT_TRUE(waitFor([&] { return scene.player->state() == PlayerState::paused; }));
}

TEST(MacNativePiPBackend, AUserCloseReturnsTheDrawableAndRecoversOnlyAVideoTrack)
{
    for (const bool audioOnly : {false, true}) {
        SCOPED_TRACE(audioOnly ? "audio only" : "video");
        Scene scene;
        scene.play(audioOnly ? audioClip() : videoClip());
        scene.controller().start();
        ASSERT_TRUE(scene.presented);
        ASSERT_TRUE(waitFor([&] { return scene.controller().isActive(); }));
        FakeViewController& vc = *scene.presented;
        const std::shared_ptr<int> dismissals = vc.dismissals;
        // The window closes as the user asked: asked first, then told.
        EXPECT_TRUE(vc.send("pipShouldClose"));
        EXPECT_TRUE(scene.presenter().isClosing());
        vc.send("pipWillClose");
        settle();
        EXPECT_TRUE(scene.drawableIsInline());
        vc.send("pipDidClose");
        ASSERT_TRUE(waitFor([&] { return !scene.controller().isActive(); }));
        EXPECT_FALSE(scene.presenter().pictureInPictureViewController());
        EXPECT_EQ(*dismissals, 0);
        if (audioOnly) {
            settle();
            EXPECT_TRUE(scene.unselected.empty());
            EXPECT_EQ(libvlc_video_get_track(scene.player->nativePlayer()), -1);
        } else {
            EXPECT_EQ(scene.unselected.size(), 1u);
            // The same video track comes back once libvlc has let go of it.
            EXPECT_TRUE(scene.recovered());
        }
        EXPECT_EQ(scene.player->state(), PlayerState::playing);
    }
}

TEST(MacNativePiPBackend, TheOwnerHearsEachChangeOnceInALaterTurn)
{
    Scene scene;
    int activeChanges = 0;
    QObject::connect(&scene.controller(), &PiPController::isActiveChanged, [&] { ++activeChanges; });
    EventStream<PiPEvent> events = scene.controller().events();
    scene.backend().setIsActive(true);
    EXPECT_FALSE(scene.controller().isActive()); // not inside the write
    scene.backend().setIsActive(true);
    settle();
    EXPECT_TRUE(scene.controller().isActive());
    EXPECT_EQ(activeChanges, 1);
    EXPECT_EQ(drain(events), std::vector<QString>{"didStart"});
    scene.backend().setIsActive(false);
    settle();
    EXPECT_EQ(drain(events), std::vector<QString>{"didStop:unknown"});
    EXPECT_EQ(activeChanges, 2);

    // A full detach makes it neither possible nor active.
    scene.backend().setIsActive(true);
    settle();
    ASSERT_TRUE(scene.drawable()->detach(scene.view->hostView(), false));
    settle();
    EXPECT_FALSE(scene.controller().isActive());
    EXPECT_FALSE(scene.controller().isPossible());
}

#include "MacNativePiPBackendTest.moc"
