// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Keeping the picture-in-picture window and the player in step: the layer's clock, the player's
// events and intent, the window's play, pause (held back 250 ms) and skip requests.

#include "Norvane/Core/VLCError.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"

#include <cmath>
#include <limits>

namespace Norvane
{

namespace
{

// Reconciles three things: the state the player is in, the flag the window shows
// (m_pipPlaybackActive) and the layer's control clock. A window request sets the flag at once and
// stays in m_pendingPiPPlaybackState until the player is seen to agree, so that late player states
// don't flip the window back. Player events and intents arrive through two coroutines and end in
// followPlayer() and handlePlaybackIntent(). A pause moves through m_deferredPause from scheduled
// to issued, and a later Play needs to know which of the two it was.
constexpr double kQuietAfterSkip = 1.0;
// In seconds. With the layer at 10.0 a player at 11.5 is left alone, while one at 12.5 moves the
// layer's clock.
constexpr double kDriftThreshold = 2.0;

double seconds(Duration d)
{
    return double(d.seconds) + double(d.attoseconds) / 1e18;
}

// Saturates at the limits instead of wrapping, so a huge time keeps its sign. 2500 ms gives
// 2500000.
std::int64_t timebaseMicroseconds(std::int64_t milliseconds)
{
    std::int64_t us = 0;
    if (__builtin_mul_overflow(milliseconds, std::int64_t(1000), &us)) {
        return milliseconds < 0 ? std::numeric_limits<std::int64_t>::min()
                                : std::numeric_limits<std::int64_t>::max();
    }
    return us;
}

// Seconds at the timebase's timescale of 1000.
std::int64_t timebaseTime(double secondsValue)
{
    // Cuts to whole milliseconds towards zero: 1.2345 s becomes 1234 ms, then 1234000
    // microseconds.
    const double ms = std::trunc(secondsValue * 1000.0);
    if (!std::isfinite(ms)) {
        return 0;
    }
    // The clamp keeps the cast defined, and its bounds still fit in 64 bits after the
    // multiplication by 1000.
    return timebaseMicroseconds(std::int64_t(std::clamp(ms, -9.2e15, 9.2e15)));
}

// Hands each value of `stream` to `handle` of the controller, until the stream ends or the controller
// goes.
template <class T, class Handle>
QCoro::Task<void> forwardEach(QPointer<PiPController> controller, std::shared_ptr<EventStream<T>> stream,
                              Handle handle)
{
    for (;;) {
        std::optional<T> value = co_await stream->nextAsync();
        // The controller may have gone during the wait, so the weak pointer is tested after each
        // resumption and before the call.
        if (!value || !controller) {
            co_return;
        }
        (controller.data()->*handle)(*value);
    }
}

} // namespace

bool PiPController::playerRunning() const
{
    return m_player && isRunning(m_player->state());
}

void PiPController::configureControlTimebase()
{
    // The layer and the renderer get the same timebase object, so one setTime() or setRate()
    // reaches both. It stands still at 0 until the player is followed.
    auto timebase = std::make_shared<Platform::Timebase>();
    timebase->setTime(0);
    timebase->setRate(0);
    m_displayLayer->setControlTimebase(timebase);
    m_controlTimebase = timebase;
    m_renderer->setTimebase(timebase);
}

void PiPController::syncControlTimebase(bool playing)
{
    if (!m_controlTimebase || !m_player) {
        return;
    }
    m_controlTimebase->setTime(timebaseTime(seconds(m_player->currentTime())));
    // Rate 0 freezes the clock at the time just set.
    m_controlTimebase->setRate(playing ? m_player->rate() : 0.0);
}

void PiPController::startStateObserver()
{
    if (!m_player) {
        return;
    }
    m_playerEvents = std::make_shared<EventStream<PlayerEvent>>(m_player->events());
    m_pipPlaybackActive = m_player->isPlaybackRequestedActive();
    m_observedRunning = playerRunning();
    m_observedRate = 1.0f;
    syncControlTimebase(m_observedRunning);
    // The stream carries libvlc's events as they happen, while the player applies them a turn of the
    // loop later: an event seen first here would be judged by the player's previous state. So the
    // player's own state and rate changes are followed too; whichever comes last settles it.
    connect(m_player, &Player::stateChanged, this, [this] {
        refreshPlaybackState();
        followPlayer();
    });
    connect(m_player, &Player::rateChanged, this, &PiPController::followPlayer);
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle, here until the stream ends or the controller goes.
    forwardEach(this, m_playerEvents, &PiPController::handlePlayerEvent);
}

void PiPController::handlePlayerEvent(const PlayerEvent& event)
{
    if (!m_player) {
        return;
    }
    switch (event.kind()) {
    case PlayerEvent::Kind::seekableChanged:
        // A missing value counts as not seekable.
        if (m_pipWindow) {
            m_pipWindow->setRequiresLinearPlayback(!event.seekableChangedValue().value_or(false));
        }
        break;
    case PlayerEvent::Kind::mediaChanged:
        if (m_pipWindow) {
            // New media counts as not seekable until a seekableChanged event says otherwise.
            m_pipWindow->setRequiresLinearPlayback(true);
        }
        break;
    default:
        break;
    }
    switch (event.kind()) {
    case PlayerEvent::Kind::stateChanged:
    case PlayerEvent::Kind::lengthChanged:
    case PlayerEvent::Kind::seekableChanged:
    case PlayerEvent::Kind::mediaChanged:
        refreshPlaybackState();
        break;
    default:
        break;
    }
    followPlayer();
}

void PiPController::followPlayer()
{
    if (!m_player) {
        return;
    }
    const float rate = m_player->rate();
    const bool running = playerRunning();
    if (running != m_observedRunning) {
        // False means that the player still contradicts a pending request. The clock is then left
        // alone and only the observed state is remembered.
        if (applyObservedPlayback(running)) {
            syncControlTimebase(running);
            if (!running) {
                m_observedRunning = false;
                m_observedRate = rate;
                return;
            }
            // The player runs again, so the pause sent earlier is over and a later Play must not
            // treat it as outstanding.
            if (m_deferredPause == DeferredPauseKind::issued) {
                m_deferredPause = DeferredPauseKind::idle;
            }
            m_observedRunning = true;
        } else {
            m_observedRunning = running;
        }
    }
    if (rate != m_observedRate) {
        m_observedRate = rate;
        // While the player stands still the new rate is only remembered, since setting it would
        // start the clock. syncControlTimebase() reads the player's rate when it runs again.
        if (!running) {
            return;
        }
        if (m_controlTimebase) {
            m_controlTimebase->setRate(rate);
        }
    } else if (!running) {
        return;
    }
    if (!m_controlTimebase) {
        return;
    }
    // Just after a skip the player may still report the old position. After a skip from 10 s to 20
    // s the clock is at 20; correcting it by a player still at 10 would throw it back.
    if (m_clock.now() - m_lastSkipTimestamp > kQuietAfterSkip) {
        const double playerTime = seconds(m_player->currentTime());
        const double layerTime = double(m_controlTimebase->time()) / 1e6;
        if (std::abs(playerTime - layerTime) > kDriftThreshold) {
            m_controlTimebase->setTime(timebaseTime(playerTime));
        }
    }
}

bool PiPController::applyObservedPlayback(bool running)
{
    // With no request pending, the player's state decides what the window shows.
    if (!m_pendingPiPPlaybackState) {
        if (m_pipPlaybackActive != running) {
            m_pipPlaybackActive = running;
            refreshPlaybackState();
        }
        return true;
    }
    if (*m_pendingPiPPlaybackState == running) {
        m_pendingPiPPlaybackState.reset();
        m_pipPlaybackActive = running;
        refreshPlaybackState();
        return true;
    }
    const PlayerState state = m_player ? m_player->state() : PlayerState::idle;
    // A player in one of these states is not on its way to what the window asked for, so the
    // request is dropped and the window shows paused.
    if (state == PlayerState::idle || state == PlayerState::stopped || state == PlayerState::stopping ||
        state == PlayerState::error) {
        m_pendingPiPPlaybackState.reset();
        if (m_pipPlaybackActive) {
            m_pipPlaybackActive = false;
            refreshPlaybackState();
        }
        return true;
    }
    return false;
}

void PiPController::startPlaybackIntentObserver()
{
    if (!m_player) {
        return;
    }
    m_playbackIntents = std::make_shared<EventStream<bool>>(m_player->playbackIntentChanges());
    forwardEach(this, m_playbackIntents, &PiPController::handlePlaybackIntent);
}

void PiPController::handlePlaybackIntent(bool intent)
{
    // The newer intent replaces a contradicting request; otherwise the request would wait for a
    // state that is no longer wanted.
    if (m_pendingPiPPlaybackState && *m_pendingPiPPlaybackState != intent) {
        m_pendingPiPPlaybackState = intent;
    }
    m_pipPlaybackActive = intent;
    if (intent) {
        cancelDeferredPause();
        // cancelDeferredPause() handles only a scheduled pause, so an issued one is cleared here.
        if (m_deferredPause == DeferredPauseKind::issued) {
            m_deferredPause = DeferredPauseKind::idle;
        }
    }
    syncControlTimebase(playerRunning());
    refreshPlaybackState();
}

void PiPController::adoptPlayerPlaybackState()
{
    // A window request still in progress must not be overwritten by the player's older intent.
    if (m_pendingPiPPlaybackState || !m_player) {
        return;
    }
    m_pipPlaybackActive = m_player->isPlaybackRequestedActive();
    if (m_pipPlaybackActive && m_deferredPause == DeferredPauseKind::issued) {
        m_deferredPause = DeferredPauseKind::idle;
    }
    syncControlTimebase(playerRunning());
}

void PiPController::handlePlaybackRequest(bool playing)
{
    if (!m_player) {
        return;
    }
    // Each request first drops a waiting pause: Play within 250 ms of Pause means that pause() is
    // never called, and a second Pause starts the wait anew.
    cancelDeferredPause();
    m_pipPlaybackActive = playing;
    m_pendingPiPPlaybackState = playing;
    if (!playing) {
        m_player->setPlaybackRequestedActive(false);
        scheduleDeferredPause();
        // A player that isn't running already agrees with the pause, so nothing stays pending.
        if (!playerRunning()) {
            m_pendingPiPPlaybackState.reset();
        }
    } else {
        m_playbackDriver.cancelPendingPause();
        // Empty means that no resume was tried, which must not be handled as a failed one.
        std::optional<bool> resumed;
        const PlayerState state = m_player->state();
        if ((state == PlayerState::idle || state == PlayerState::stopped) && m_player->currentMedia() &&
            !m_player->isPlaybackRequestedActive()) {
            // After the end there is nothing to resume: Play starts the media again from its start, as
            // the player window's own button does, so that both show the same state.
            m_deferredPause = DeferredPauseKind::idle;
            try {
                m_player->play();
                resumed = true;
            } catch (const VLCError&) {
                resumed = false;
            }
        } else if (m_deferredPause == DeferredPauseKind::issued) {
            m_deferredPause = DeferredPauseKind::idle;
            resumed = m_playbackDriver.resume();
        } else if (!m_playbackDriver.shouldResume()) {
            m_player->setPlaybackRequestedActive(true);
            if (playerRunning()) {
                m_pendingPiPPlaybackState.reset();
            }
        } else {
            resumed = m_playbackDriver.resume();
        }
        if (resumed && *resumed) {
            m_player->setPlaybackRequestedActive(true);
        } else if (resumed) {
            // The resume failed: the request is dropped, and intent and window go back to what the
            // player is doing.
            m_pendingPiPPlaybackState.reset();
            m_player->setPlaybackRequestedActive(playerRunning());
            m_pipPlaybackActive = m_player->isPlaybackRequestedActive();
        }
    }
    // The clock follows the player, not the request: during the 250 ms after Pause it runs on with
    // the video.
    syncControlTimebase(playerRunning());
    refreshPlaybackState();
}

void PiPController::cancelDeferredPause()
{
    // An issued pause has already reached the player and can't be taken back here.
    if (m_deferredPause != DeferredPauseKind::scheduled) {
        return;
    }
    if (m_deferredPauseCancelled) {
        *m_deferredPauseCancelled = true;
    }
    m_deferredPauseCancelled.reset();
    m_deferredPause = DeferredPauseKind::idle;
}

void PiPController::scheduleDeferredPause()
{
    // Read before the cancel, which sets the kind to idle. Replacing waiting pause 1 gives 2;
    // otherwise the count starts at 1 again, and the cancel flag, new for each wait, tells the old
    // wait from the new.
    const std::optional<std::uint64_t> previous = m_deferredPause == DeferredPauseKind::scheduled
                                                      ? std::optional(m_deferredPauseGeneration)
                                                      : std::nullopt;
    cancelDeferredPause();
    const std::uint64_t generation = previous ? *previous + 1 : 1;
    m_deferredPauseGeneration = generation;
    m_deferredPause = DeferredPauseKind::scheduled;
    auto cancelled = std::make_shared<bool>(false);
    m_deferredPauseCancelled = cancelled;
    // Everything is passed as a parameter because a coroutine copies its parameters into its
    // frame, while captures would die with this temporary lambda.
    [](QPointer<PiPController> weak, std::uint64_t generation, std::shared_ptr<bool> cancelled,
       std::function<QCoro::Task<void>(std::chrono::milliseconds)> sleep) -> QCoro::Task<void> {
        for (;;) {
            if (*cancelled) {
                co_return;
            }
            co_await sleep(pauseDebounce);
            if (*cancelled || !weak) {
                co_return;
            }
            PiPController* self = weak.data();
            if (self->m_deferredPause != DeferredPauseKind::scheduled ||
                self->m_deferredPauseGeneration != generation) {
                co_return;
            }
            if (self->m_pipPlaybackActive) {
                co_return;
            }
            const PlayerState state = self->m_player ? self->m_player->state() : PlayerState::idle;
            // Waits another 250 ms instead of pausing now: if buffering ends after 600 ms, the
            // checks at 250 and 500 ms go round again and the one at 750 ms pauses.
            if (state == PlayerState::opening || state == PlayerState::buffering) {
                continue;
            }
            if (state == PlayerState::playing) {
                if (self->m_playbackDriver.pause()) {
                    self->m_deferredPause = DeferredPauseKind::issued;
                    self->m_deferredPauseCancelled.reset();
                    co_return;
                }
                // A refused pause is tried again after the next wait.
                continue;
            }
            // In the remaining states there is nothing to pause.
            self->m_deferredPause = DeferredPauseKind::idle;
            self->m_deferredPauseCancelled.reset();
            co_return;
        }
    }(this, generation, cancelled, m_clock.sleep);
}

void PiPController::handleSkip(double intervalSeconds, std::function<void()> completion)
{
    cancelDeferredPause();
    if (m_player) {
        const std::int64_t current = m_player->currentTime().milliseconds();
        std::optional<std::int64_t> interval;
        if (std::isfinite(intervalSeconds)) {
            const double ms = std::trunc(intervalSeconds * 1000.0);
            if (std::isfinite(ms)) {
                // Casting a double beyond the 64-bit range is undefined, so such values are set to
                // the limits first.
                if (ms >= 9.223372036854775807e18) {
                    interval = std::numeric_limits<std::int64_t>::max();
                } else if (ms <= -9.223372036854775808e18) {
                    interval = std::numeric_limits<std::int64_t>::min();
                } else {
                    interval = std::int64_t(ms);
                }
            }
        }
        if (interval) {
            // Stays empty while the duration is unknown; the target then has no upper limit.
            std::optional<std::int64_t> upper;
            if (const std::optional<Duration> duration = m_player->duration()) {
                upper = std::max<std::int64_t>(duration->milliseconds(), 0);
            }
            const auto clamp = [&](std::int64_t v) {
                v = std::max<std::int64_t>(v, 0);
                return upper ? std::min(v, *upper) : v;
            };
            const std::int64_t base = clamp(current);
            std::int64_t sum = 0;
            if (__builtin_add_overflow(base, *interval, &sum)) {
                sum = *interval < 0 ? std::numeric_limits<std::int64_t>::min()
                                    : std::numeric_limits<std::int64_t>::max();
            }
            // With a duration of 60000 ms, +15 s from 55000 gives 70000 and is cut to 60000; -15 s
            // from 5000 gives -10000 and becomes 0.
            const std::int64_t target = clamp(sum);
            m_playbackDriver.seek(Duration::fromMilliseconds(target));
            m_lastSkipTimestamp = m_clock.now();
            if (m_controlTimebase) {
                // The clock jumps to the target at once instead of waiting for the player; the
                // time stamp above keeps followPlayer() from undoing it.
                m_controlTimebase->setTime(timebaseMicroseconds(target));
                m_controlTimebase->setRate(playerRunning() ? m_player->rate() : 0.0);
            }
        }
    }
    // Called on every path, also without a player or with an interval that isn't finite.
    if (completion) {
        completion();
    }
}

} // namespace Norvane
