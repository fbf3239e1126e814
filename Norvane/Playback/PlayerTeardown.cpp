// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Ending playback more firmly than stop(): stopping and waiting for the native player's answer,
// and taking the Player out of service for good.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/MediaPlayerExtensions.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/VlcHandle.h"

#include <QCoroFuture>
#include <QPointer>
#include <QQuickItem>

#include <vlc/vlc.h>

#include <chrono>
#include <cstdint>
#include <utility>

namespace Norvane
{

namespace
{

constexpr auto kStopWaitLimit = std::chrono::seconds(10);

bool isStoppedOrFailed(PlayerState state)
{
    return state == PlayerState::stopped || state == PlayerState::error;
}

// The background jobs are made outside the coroutines: a lambda temporary inside a co_await
// expression is not safe with every compiler this builds with.

// Reads the stream off the GUI thread until the native player `source` reports its stop or
// failure, the stream ends or the limit passes.
QFuture<bool> waitForStopAnswer(std::shared_ptr<EventStream<SourcedPlayerEvent>> stream,
                                std::uintptr_t source)
{
    return Platform::runInBackground([stream, source] {
        const auto deadline = std::chrono::steady_clock::now() + kStopWaitLimit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            const std::optional<SourcedPlayerEvent> next = stream->next(left);
            if (!next) {
                return false; // the stream ended or the time ran out
            }
            const std::optional<PlayerState> state = next->event.stateChangedValue();
            if (next->source == source && state && isStoppedOrFailed(*state)) {
                return true;
            }
        }
    });
}

} // namespace

QFuture<void> Player::releaseNativePlayer(VlcHandle<libvlc_media_player_t> native,
                                          std::shared_ptr<NativePlayerHandleLifetime> lifetime,
                                          std::vector<NativePlayerHandleLifetime::RetainedObject> kept,
                                          std::shared_ptr<EventBridge> bridge, bool resumeFirst,
                                          bool unbindDrawable)
{
    if (lifetime->pointer() != native.get()) {
        qFatal("Player: the native player lifetime belongs to another native player");
    }
    lifetime->retainUntilRelease(std::move(kept));
    // Shared so that the job stays copyable; the owner releases the player even if the job never runs.
    auto owner = std::make_shared<VlcHandle<libvlc_media_player_t>>(std::move(native));
    return Platform::runInBackground([owner, lifetime, bridge, resumeFirst, unbindDrawable] {
        libvlc_media_player_t* const pointer = owner->get();
        if (bridge) {
            bridge->invalidate();
        }
        if (unbindDrawable) {
            setDisplayDrawable(pointer, nullptr);
        }
        if (resumeFirst ||
            playerStateFromLibvlc(libvlc_media_player_get_state(pointer)) == PlayerState::paused) {
            libvlc_media_player_set_pause(pointer, 0);
        }
        libvlc_media_player_stop(pointer);
        owner->reset();
        lifetime->endInitialOwnership();
        // The playback's threads have ended: what they freed goes back now.
        Platform::returnFreedMemory();
    });
}

QCoro::Task<void> Player::stopAndWait()
{
    if (isAtRest(nativeState())) {
        stop();
        co_return;
    }
    const std::uintptr_t source = m_eventBridge->source();
    // Subscribed before the stop is asked for, so the answer cannot be missed.
    EventStream<SourcedPlayerEvent> answers =
        m_eventBridge->sourcedEvents().subscribe(EventBufferingPolicy::unbounded());
    if (isAtRest(nativeState())) {
        stop();
        co_return;
    }
    stop();

    // The wait reads the stream off the GUI thread, bounded by the limit; its answer is not needed.
    auto stream = std::make_shared<EventStream<SourcedPlayerEvent>>(std::move(answers));
    // The player may be destroyed while this waits; its destruction ends the stream.
    const QPointer<Player> self(this);
    co_await waitForStopAnswer(stream, source);
    if (!self) {
        stream->cancel();
        co_return;
    }

    // The observable state catches up even if the event task has not reached the event yet.
    const PlayerState native = nativeState();
    if (isStoppedOrFailed(native) && native != m_state) {
        handleEvent(PlayerEvent::stateChanged(native));
    }
    stream->cancel();
}

QCoro::Task<void> Player::shutdown()
{
    if (m_isShutdown) {
        co_return;
    }
    m_isShutdown = true;
    detachFromMediaListPlayer();

    const bool resumeFirst =
        m_pauseTransition == PauseTransition::pausing || nativeState() == PlayerState::paused;
    setPlaybackRequestedActive(false);
    setPauseTransition(std::nullopt);
    setDeferredPauseCommand(std::nullopt);

    // The event task ends here.
    delete m_eventWatcher;
    m_eventWatcher = nullptr;
    m_eventStream.cancel();
    m_playbackIntentBridge->finish();

    setDisplayDrawable(m_native.get(), nullptr);

    std::vector<NativePlayerHandleLifetime::RetainedObject> kept =
        std::move(m_retainedDrawablesUntilNativePlayerRelease);
    m_retainedDrawablesUntilNativePlayerRelease.clear();
    if (m_drawable) {
        if (NativePlayerHandleLifetime::RetainedObject target =
                DisplayTarget::of(qobject_cast<QQuickItem*>(m_drawable.data()))) {
            kept.push_back(std::move(target));
        }
        QObject::disconnect(m_drawableWatch);
        m_drawable.clear();
        emit drawableChanged();
    }

    tearDownDirectPiPVideoCallbacks();

    const std::shared_ptr<NativePlayerHandleLifetime> oldLifetime = m_nativeHandleLifetime;
    VlcHandle<libvlc_media_player_t> fresh(norvane_libvlc_media_player_new(m_instance->pointer()));
    if (!fresh) {
        // Without a fresh native player no valid handle can be left behind.
        qFatal("Player: libvlc could not create a media player while shutting down");
    }
    // The fresh native player gets no settings, no drawable and no event attachment.
    m_nativeHandleLifetime = NativePlayerHandleLifetime::create(fresh.get());
    VlcHandle<libvlc_media_player_t> old = std::exchange(m_native, std::move(fresh));

    // The player may be destroyed while this waits: the rest is then its destructor's business.
    const QPointer<Player> self(this);
    co_await releaseNativePlayer(std::move(old), oldLifetime, std::move(kept), m_eventBridge, resumeFirst,
                                 false);
    co_await oldLifetime->waitUntilReleased();
    if (!self) {
        co_return;
    }

    applyState(PlayerState::idle);
    if (m_currentMedia) {
        m_currentMedia.reset();
        emit currentMediaChanged();
    }
}

} // namespace Norvane
