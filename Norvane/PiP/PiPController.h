// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/PiP/PiPEvent.h"
#include "Norvane/PiP/PixelBufferRenderer.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Norvane
{

class Player;
class DirectPiPVideoCallbackRegistration;
class PiPPlaybackDelegateProxy;

// How the controller pauses, resumes and seeks its player.
struct PlaybackDriver {
    std::function<bool()> pause;
    std::function<bool()> resume;
    std::function<void()> cancelPendingPause;
    std::function<bool()> shouldResume;
    std::function<void(Duration)> seek;

    static PlaybackDriver forPlayer(Player* player);
};

// The clock of the window's requests: the time since the last skip and the pause's wait, both on
// the steady clock. Tests give their own.
struct PiPClock {
    std::function<double()> now; // seconds
    std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep;

    static PiPClock steady();
};

// A picture-in-picture presenter other than the platform window (a host's own backend). It calls
// the controller's syncBackendPossible(), setBackendActive() and handlePlaybackRequest().
class PiPNativeBackend
{
public:
    virtual ~PiPNativeBackend() = default;
    virtual bool isPossible() const = 0;
    virtual bool isActive() const = 0;
    virtual void start() = 0;
    virtual void dismiss() = 0;
    virtual void setPlaying(bool playing) = 0;
    virtual bool isMediaPlaying() const = 0;
    // The controller that adopted the backend, held weakly by it.
    virtual void setOwner(class PiPController* owner) { Q_UNUSED(owner); }
};

// The picture-in-picture window's title for a media address: the file name, or the address
// without any user name or password; "Norvane" when there is nothing to show.
QString windowTitleFor(const QString& mrl);

// Moves one Player's video into a floating picture-in-picture window and back, keeping the window's
// play/pause state, clock and requests in step with the player. GUI thread; the player must outlive
// the controller (the player window owns both).
//
// The player's frames reach the window only while picture in picture starts or shows: libvlc 3.0
// hands a video output to the memory callbacks whenever they are installed, so they are bound when
// the window starts and unbound when it stops, and the video track is selected again each time so
// that the open output moves (into the window, and back into the player's own view).
class PiPController : public QObject, public Platform::PictureInPictureWindowDelegate
{
    Q_OBJECT
    Q_PROPERTY(bool isPossible READ isPossible NOTIFY isPossibleChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    enum class DeferredPauseKind { idle, scheduled, issued };

    explicit PiPController(Player* player, QObject* parent = nullptr, PiPClock clock = PiPClock::steady());
    // With a presenter of the host's own: no platform window, no clock, no frames.
    PiPController(Player* player, std::shared_ptr<PiPNativeBackend> nativeBackend,
                  bool startsAutomaticallyFromInline, bool managesAudioSession, QObject* parent = nullptr);
    ~PiPController() override;
    // A shared controller whose last owner may let go on any thread: the teardown runs on the GUI thread.
    static std::shared_ptr<PiPController> create(Player* player);

    bool isPossible() const { return m_isPossible; }
    bool isActive() const { return m_isActive; }
    Platform::SampleBufferDisplayLayer* displayLayer() const { return m_displayLayer.get(); }
    // Called when the window asks for the full interface back, with a completion for the host to
    // call once the player window is shown again.
    std::function<void(std::function<void(bool)>)> onRestoreUserInterface;
    // A new stream of every later event, each read a new one, nothing lost.
    EventStream<PiPEvent> events();

    Q_INVOKABLE void start();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void toggle();

    static bool isMacNativePiPBackendEnabled();
    static void setMacNativePiPBackendEnabled(bool enabled);

    // -- For a host's own backend
    void syncBackendPossible();
    void setBackendActive(bool active);
    void handlePlaybackRequest(bool playing);

    // -- The window's playback requests and their synchronisation (PiPControllerPlayback.cpp)
    void handleSkip(double intervalSeconds, std::function<void()> completion);
    void adoptPlayerPlaybackState();
    bool applyObservedPlayback(bool running);
    void handlePlaybackIntent(bool intent);
    void syncControlTimebase(bool playing);
    void scheduleDeferredPause();
    void cancelDeferredPause();

    // -- Platform window delegate (PiPControllerDelegate.cpp)
    void willStartPictureInPicture() override;
    void didStartPictureInPicture() override;
    void willStopPictureInPicture() override;
    void didStopPictureInPicture() override;
    void restoreUserInterface(std::function<void(bool)> completion) override;
    void failedToStartPictureInPicture(std::exception_ptr error) override;
    // The small window shows the video at the renderer's render size now: the memory output follows it
    // once the resize settled (larger pictures for a larger window, smaller ones when it shrank a lot).
    void followRenderSize();

    // -- Inspection
    Player* player() const { return m_player.data(); }
    const std::shared_ptr<PixelBufferRenderer>& renderer() const { return m_renderer; }
    const std::shared_ptr<Platform::Timebase>& controlTimebase() const { return m_controlTimebase; }
    Platform::PictureInPictureWindow* pictureInPictureWindow() const { return m_pipWindow.get(); }
    const std::shared_ptr<DirectPiPVideoCallbackRegistration>& callbackRegistration() const
    {
        return m_callbackRegistration;
    }
    PiPPlaybackDelegateProxy* playbackDelegateProxy() const { return m_playbackDelegateProxy.get(); }
    std::optional<PiPStopReason> pendingStopReason() const { return m_pendingStopReason; }
    bool pipPlaybackActive() const { return m_pipPlaybackActive; }
    std::optional<bool> pendingPiPPlaybackState() const { return m_pendingPiPPlaybackState; }
    DeferredPauseKind deferredPause() const { return m_deferredPause; }
    double lastSkipTimestamp() const { return m_lastSkipTimestamp; }
    bool startsAutomaticallyFromInline() const { return m_startsAutomaticallyFromInline; }
    bool managesAudioSession() const { return m_managesAudioSession; }
    // For tests: the driver the window's requests go through.
    PlaybackDriver& playbackDriver() { return m_playbackDriver; }
    static constexpr std::chrono::milliseconds pauseDebounce{250};

signals:
    void isPossibleChanged();
    void isActiveChanged();
    // A transport key pressed in the small window, for its player's window to act on (Qt key codes).
    void transportKeyPressed(int key, int modifiers);

private:
    void setPossible(bool value);
    void setActive(bool value);
    void emitEvent(const PiPEvent& event);
    PiPStopReason resolvedStopReason() const;
    void refreshPlaybackState();
    void configureControlTimebase();
    void configurePictureInPictureController();
    void startStateObserver();
    void startPlaybackIntentObserver();
    void handlePlayerEvent(const class PlayerEvent& event);
    void followPlayer();
    QCoro::Task<void> runDeferredPause(std::uint64_t generation);
    void bindFrames();
    void unbindFrames();
    void reopenVideoOutput();
    void seekWhenPicturesSettle(libvlc_media_player_t* pointer);
    void adjustDecodeSize();
    bool playerRunning() const;
    void refuseStart(const QString& why);

    QPointer<Player> m_player;
    PlaybackDriver m_playbackDriver;
    PiPClock m_clock;
    std::unique_ptr<Platform::SampleBufferDisplayLayer> m_displayLayer;
    std::shared_ptr<PixelBufferRenderer> m_renderer;
    std::unique_ptr<PiPPlaybackDelegateProxy> m_playbackDelegateProxy;
    std::unique_ptr<Platform::PictureInPictureWindow> m_pipWindow;
    std::shared_ptr<DirectPiPVideoCallbackRegistration> m_callbackRegistration;
    bool m_framesBound = false;
    QTimer* m_decodeSizeTimer = nullptr;
    QPointer<QTimer> m_pausedSettle;
    std::shared_ptr<Platform::Timebase> m_controlTimebase;
    // Ended at teardown: the observer tasks stop at their next value.
    std::shared_ptr<EventStream<PlayerEvent>> m_playerEvents;
    std::shared_ptr<EventStream<bool>> m_playbackIntents;
    std::shared_ptr<PiPNativeBackend> m_nativeBackend;
    bool m_startsAutomaticallyFromInline = true;
    bool m_managesAudioSession = true;
    Broadcaster<PiPEvent> m_pipEventBroadcaster{64};
    std::optional<PiPStopReason> m_pendingStopReason;
    bool m_pipPlaybackActive = false;
    // Whether the player ran, and at what rate, when the control clock last followed it.
    bool m_observedRunning = false;
    float m_observedRate = 1.0f;
    std::optional<bool> m_pendingPiPPlaybackState;
    DeferredPauseKind m_deferredPause = DeferredPauseKind::idle;
    std::uint64_t m_deferredPauseGeneration = 0;
    std::shared_ptr<bool> m_deferredPauseCancelled;
    double m_lastSkipTimestamp = 0;
    bool m_isPossible = false;
    bool m_isActive = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    static std::atomic<bool> s_macNativePiPBackendEnabled;
};

} // namespace Norvane
