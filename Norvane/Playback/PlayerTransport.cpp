// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Loading, playing, pausing, resuming, stopping and seeking.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"

#include <vlc/vlc.h>

#include <cmath>
#include <limits>

namespace Norvane
{

// Swaps the media inside the native player that already exists. A null media is accepted and
// leaves both the player and libvlc without one. play(media) comes here only when nothing is busy,
// and otherwise replaces the native player.
void Player::load(std::shared_ptr<Media> media)
{
    // Read before the swap, because the check at the end compares the state shown until now with
    // the native state afterwards.
    const bool wasBusy = isBusy(m_state);
    m_mediaSequence = m_eventBridge->nextSequence();
    m_currentMedia = std::move(media);
    emit currentMediaChanged();
    resetMediaState();
    // Reads the member and not the parameter, which was moved from above.
    libvlc_media_player_set_media(m_native.get(), m_currentMedia ? m_currentMedia->pointer() : nullptr);
    notifyAllObservables();
    // libvlc 3.0 stops a running input silently when it gets a new media; show that stop.
    if (wasBusy && !isBusy(nativeState())) {
        handleEvent(PlayerEvent::stateChanged(nativeState()));
    }
}

// Starts the media that is already set; the overloads and togglePlayPause() all end here. It
// throws playbackFailed when libvlc refuses the start, and the playback request is turned on only
// after libvlc has accepted it.
void Player::play()
{
    prepareDrawableForPlayback();
    if (m_didReachEnd) {
        m_didReachEnd = false;
        emit didReachEndChanged();
    }
    // Taken before the native calls below, so the mark precedes whatever they report.
    m_startSequence = m_eventBridge->nextSequence();
    // After an end or an error libvlc 3.0 takes play() as done without doing anything; giving it its
    // media again resets it quietly (a stop would report a Stopped that arrives after this start).
    const int native = libvlc_media_player_get_state(m_native.get());
    if ((native == libvlc_Ended || native == libvlc_Error) && m_currentMedia) {
        libvlc_media_player_set_media(m_native.get(), m_currentMedia->pointer());
    }
    applySubtitleScaleOption();
    if (libvlc_media_player_play(m_native.get()) != 0) {
        // Cleared before the throw: with the request left on, performPause() and togglePlayPause()
        // would take the failed start for one still on its way.
        setPlaybackRequestedActive(false);
        // libvlc may have no message to give, so null and empty text both become "unknown".
        const char* message = libvlc_errmsg();
        throw VLCError::playbackFailed(message != nullptr && *message != '\0' ? QString::fromUtf8(message)
                                                                              : QStringLiteral("unknown"));
    }
    if (!m_nativePlayerHasStartedPlayback) {
        m_nativePlayerHasStartedPlayback = true;
        emit nativePlayerHasStartedPlaybackChanged();
    }
    setPlaybackRequestedActive(true);
    reapplyPlaybackSettings();
}

// Both branches leave the new media as the current one and then share play(), so its exception can
// reach the caller after the media has already changed.
void Player::play(std::shared_ptr<Media> media)
{
    // The shown state follows events and can lag behind the native one, so either being busy is
    // enough. isBusy() also counts error, so a failed player is replaced and not reloaded.
    const bool busy = m_currentMedia && (isBusy(m_state) || isBusy(nativeState()));
    if (busy) {
        // Concerns the native player about to be given up, so it is worked out before the media
        // state is reset and the player replaced.
        const bool resumeFirst =
            m_pauseTransition == PauseTransition::pausing || nativeState() == PlayerState::paused;
        m_mediaSequence = m_eventBridge->nextSequence();
        m_currentMedia = std::move(media);
        emit currentMediaChanged();
        resetMediaState();
        replaceNativePlayer(resumeFirst);
    } else {
        load(std::move(media));
    }
    play();
}

void Player::play(const QUrl& url)
{
    play(Media::fromUrl(url, *m_instance));
}

// Returns true only when a pause was really sent to libvlc. False covers a pause held for later, a
// player already paused and one with nothing to pause.
bool Player::performPause()
{
    // Holding a pause also turns the playback request off, so the next togglePlayPause() in a
    // running state goes to performResume(), which cancels the held pause.
    const auto deferPause = [this] {
        setDeferredPauseCommand(DeferredPauseCommand::pause);
        setPlaybackRequestedActive(false);
        return false;
    };
    // A pause or resume is still unanswered, so no second native call is made; the wish is kept
    // until the transition ends.
    if (m_pauseTransition) {
        return deferPause();
    }
    switch (m_state) {
    case PlayerState::opening:
    case PlayerState::buffering:
        return deferPause();
    case PlayerState::playing: {
        // Has to run before m_isPausable and the native time are tested below.
        syncFromNative();
        // A pause sent before the first picture (time 0 with an output) is lost by libvlc.
        const bool ready =
            libvlc_media_player_get_time(m_native.get()) > 0 || libvlc_audio_get_volume(m_native.get()) < 0;
        // With time 0 and volume 50 the pause is held; with time 40, or with time 0 and a negative
        // volume, it can be sent, provided the media is pausable.
        if (!m_isPausable || !ready) {
            return deferPause();
        }
        // Set before the native call, so isPausedOrPausePending() and stop() already count the
        // pause while libvlc is still carrying it out.
        setPauseTransition(PauseTransition::pausing);
        setDeferredPauseCommand(std::nullopt);
        setPlaybackRequestedActive(false);
        libvlc_media_player_set_pause(m_native.get(), 1);
        return true;
    }
    case PlayerState::paused:
        setPlaybackRequestedActive(false);
        return false;
    case PlayerState::idle:
    case PlayerState::stopped:
    case PlayerState::error:
        // A start that libvlc has not reported yet: hold the pause until it has.
        if (m_isPlaybackRequestedActive) {
            return deferPause();
        }
        return false;
    // A player on its way to rest takes no pause, and none is held for a later start.
    case PlayerState::stopping:
        return false;
    }
    return false;
}

// Returns true when playback is resumed, is already running or will resume after the current
// transition. The cases run from pending commands to the native state and then the shown state, so
// a held command is settled before libvlc is asked.
bool Player::performResume()
{
    if (m_pauseTransition) {
        setDeferredPauseCommand(DeferredPauseCommand::resume);
        setPlaybackRequestedActive(true);
        return true;
    }
    // The held pause never reached libvlc, so dropping it is enough and no native call is needed.
    if (m_deferredPauseCommand == DeferredPauseCommand::pause) {
        setDeferredPauseCommand(std::nullopt);
        setPlaybackRequestedActive(true);
        return true;
    }
    const PlayerState native = nativeState();
    if (native == PlayerState::paused) {
        setPauseTransition(PauseTransition::resuming);
        setDeferredPauseCommand(std::nullopt);
        setPlaybackRequestedActive(true);
        libvlc_media_player_set_pause(m_native.get(), 0);
        return true;
    }
    // libvlc already runs while the player still shows paused: the shown state catches up and
    // nothing is sent.
    if (isRunning(native) && m_state == PlayerState::paused) {
        applyState(native);
        setPlaybackRequestedActive(true);
        return true;
    }
    // What falls through is a player at rest or stopping; that needs play(), so the answer is
    // false.
    if (isRunning(m_state)) {
        setPlaybackRequestedActive(true);
        return true;
    }
    return false;
}

void Player::togglePlayPause()
{
    switch (m_state) {
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::playing:
    case PlayerState::paused:
        // Decided by the request and not by the shown state. Just after a pause is sent the state
        // may still read playing, but the request is already off, so a second toggle resumes.
        if (m_isPlaybackRequestedActive) {
            performPause();
        } else {
            performResume();
        }
        break;
    case PlayerState::idle:
    case PlayerState::stopped:
        // A start libvlc has not reported yet is paused, not started a second time.
        if (m_isPlaybackRequestedActive) {
            performPause();
            break;
        }
        // A toggle has no way to report a failure, so the exception ends here; play() has already
        // withdrawn the request if libvlc refused.
        try {
            play();
        } catch (const VLCError&) {
        }
        break;
    case PlayerState::stopping:
    case PlayerState::error:
        break;
    }
}

void Player::stop()
{
    // Read once, before the resume and the stop below change it, since both later checks need the
    // state from before.
    const PlayerState native = nativeState();
    // A pause just sent may not show in the native state yet, so the pending transition counts as
    // paused too.
    if (m_pauseTransition == PauseTransition::pausing || native == PlayerState::paused) {
        libvlc_media_player_set_pause(m_native.get(), 0);
    }
    setPauseTransition(std::nullopt);
    setDeferredPauseCommand(std::nullopt);
    setPlaybackRequestedActive(false);
    // Only flags are set here; the stop itself neither replaces the native player nor rebinds the
    // drawable.
    if (m_nativePlayerHasHostedDrawable) {
        m_nativePlayerNeedsReplacementBeforePlayback = true;
        m_needsDrawableRebindForPlayback = true;
    } else {
        m_needsDrawableRebindForPlayback = m_drawable != nullptr;
    }
    // Marked before the stop call, because Stopped is reported from inside it. A player at rest
    // has nothing to stop, so the mark is left alone.
    if (!isAtRest(native)) {
        m_endCoordinator->withState([](PlaybackEndCoordinator::EndState& s) { s.libraryStopPending = true; });
    }
    // libvlc 3.0 stops synchronously and reports Stopped from inside the call; the GUI thread is
    // the right place, since every other libvlc call would wait on the same input lock anyway.
    libvlc_media_player_stop(m_native.get());
}

bool Player::isPausedOrPausePending() const
{
    if (m_pauseTransition == PauseTransition::pausing ||
        m_deferredPauseCommand == DeferredPauseCommand::pause) {
        return true;
    }
    if (m_state == PlayerState::paused) {
        return true;
    }
    // Still running although playback is no longer wanted, as while a pause is on its way.
    if (!m_isPlaybackRequestedActive && isRunning(m_state)) {
        return true;
    }
    return nativeState() == PlayerState::paused;
}

// -- Seeking. libvlc 3.0 seeks without a fast flag and without a result; a relative jump is a seek
// from the current time.

namespace
{

// A fraction of the duration in milliseconds: rounded half away from zero, within 0...duration.
std::int64_t fractionToMilliseconds(double fraction, std::int64_t durationMs)
{
    // Written as a negation so that NaN gives 0 too, along with zero and negative fractions.
    if (!(fraction > 0)) {
        return 0;
    }
    if (fraction >= 1) {
        return durationMs;
    }
    const double product = fraction * static_cast<double>(durationMs);
    // Zero, subnormal, infinite and NaN products all end here, so an unknown length of 0 gives 0.
    if (!std::isnormal(product) || product <= 0) {
        return 0;
    }
    // For example, 0.5 of 1001 ms is 500.5, which becomes 501.
    const double rounded = std::round(product);
    // A very long duration can round up when converted to double; returning the integer itself
    // keeps the cast below in range.
    if (rounded >= static_cast<double>(durationMs)) {
        return durationMs;
    }
    return static_cast<std::int64_t>(rounded);
}

// Returns true when the sum does not fit; the wrapped value left in sum must then not be used.
bool addOverflows(std::int64_t a, std::int64_t b, std::int64_t& sum)
{
    return __builtin_add_overflow(a, b, &sum);
}

} // namespace

// Rejects a target past the end where seekBy() clamps it: with a duration of 60000 ms, 60000
// passes and 60001 throws. Without a known duration there is no upper limit.
std::int64_t Player::checkedSeekMilliseconds(Duration target, const QString& name) const
{
    if (!m_isSeekable) {
        throw VLCError::invalidState(QStringLiteral("current media is not seekable"));
    }
    const std::int64_t ms = checkedNonNegativeMilliseconds(target, name);
    if (!m_duration) {
        return ms;
    }
    const std::int64_t durationMs = checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration"));
    if (durationMs >= ms) {
        return ms;
    }
    throw VLCError::invalidInput(name + QStringLiteral(" must not exceed current media duration"));
}

// Changes only the shown position, for example 15000 of 60000 ms gives 0.25. With a missing,
// invalid or zero duration the old position stays.
void Player::updatePositionFromMilliseconds(std::int64_t ms)
{
    if (!m_duration) {
        return;
    }
    std::int64_t durationMs = 0;
    try {
        durationMs = checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration"));
    } catch (const VLCError&) {
        return;
    }
    if (durationMs < 1) {
        return;
    }
    double fraction = static_cast<double>(ms) / static_cast<double>(durationMs);
    if (!(fraction >= 0)) {
        fraction = 0;
    }
    setPositionNotifying(std::min(fraction, 1.0));
}

// A requested start opens the gate even before libvlc reports it.
bool Player::playbackGateOpen() const
{
    return m_isPlaybackRequestedActive || isLive(nativeState());
}

// The check throws before anything changes. Time and position are then set at once, without
// waiting for libvlc to report them.
void Player::seek(Duration time, bool fast)
{
    Q_UNUSED(fast)
    const std::int64_t ms = checkedSeekMilliseconds(time, QStringLiteral("time"));
    libvlc_media_player_set_time(m_native.get(), ms);
    setCurrentTime(Duration::fromMilliseconds(ms));
    updatePositionFromMilliseconds(ms);
}

void Player::seek(PlaybackPosition position)
{
    if (!m_duration) {
        throw VLCError::invalidState(QStringLiteral("duration is not known"));
    }
    const std::int64_t durationMs = checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration"));
    seek(Duration::fromMilliseconds(fractionToMilliseconds(position.rawValue(), durationMs)), false);
}

// Clamps to the media: from 5000 ms an offset of -10000 lands on 0, and one past a known end lands
// on the duration. Only an overflowing sum is an error.
void Player::seekBy(Duration offset, bool fast)
{
    Q_UNUSED(fast)
    if (!m_isSeekable) {
        throw VLCError::invalidState(QStringLiteral("current media is not seekable"));
    }
    const std::int64_t current = checkedMilliseconds(m_currentTime, QStringLiteral("currentTime"));
    const std::int64_t by = checkedMilliseconds(offset, QStringLiteral("offset"));
    std::int64_t target = 0;
    if (addOverflows(current, by, target)) {
        throw VLCError::invalidInput(QStringLiteral("offset is outside the supported millisecond range"));
    }
    target = std::max<std::int64_t>(target, 0);
    if (m_duration) {
        target = std::min(target, checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration")));
    }
    libvlc_media_player_set_time(m_native.get(), target);
    setCurrentTime(Duration::fromMilliseconds(target));
    updatePositionFromMilliseconds(target);
}

// Answers false where seek() would throw. In states other than playing and paused, seekability is
// not asked and the position is passed on.
bool Player::seekToPosition(PlaybackPosition position, bool fast)
{
    Q_UNUSED(fast)
    if (!playbackGateOpen()) {
        return false;
    }
    // libvlc 3.0's position setter reports nothing and a running input that cannot seek ignores it.
    const PlayerState native = nativeState();
    if ((native == PlayerState::playing || native == PlayerState::paused) &&
        libvlc_media_player_is_seekable(m_native.get()) == 0) {
        return false;
    }
    libvlc_media_player_set_position(m_native.get(), static_cast<float>(position.rawValue()));
    setPositionNotifying(position.rawValue());
    if (m_duration) {
        try {
            const std::int64_t durationMs =
                checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration"));
            setCurrentTime(
                Duration::fromMilliseconds(fractionToMilliseconds(position.rawValue(), durationMs)));
        } catch (const VLCError&) {
        }
    }
    return true;
}

bool Player::jump(Duration offset)
{
    if (!playbackGateOpen()) {
        return false;
    }
    std::int64_t by = 0;
    try {
        by = checkedMilliseconds(offset, QStringLiteral("offset"));
    } catch (const VLCError&) {
        return false;
    }
    // libvlc 3.0 has no relative jump: seek from libvlc's own time, or from the stepped frame's,
    // which libvlc's time does not follow.
    const libvlc_time_t now = m_currentTimeFromFrameSteps ? m_currentTime.milliseconds()
                                                          : libvlc_media_player_get_time(m_native.get());
    std::int64_t nativeTarget = 0;
    // A negative native time means libvlc has no time to jump from.
    if (now < 0 || addOverflows(now, by, nativeTarget)) {
        return false;
    }
    libvlc_media_player_set_time(m_native.get(), std::max<std::int64_t>(nativeTarget, 0));

    // The jump has been sent by now, so trouble in working out the shown time still returns true.
    // That time starts from m_currentTime, which may differ from libvlc's.
    std::int64_t current = 0;
    try {
        current = checkedMilliseconds(m_currentTime, QStringLiteral("currentTime"));
    } catch (const VLCError&) {
        return true;
    }
    std::int64_t target = 0;
    if (addOverflows(current, by, target)) {
        return true;
    }
    target = std::max<std::int64_t>(target, 0);
    if (m_duration) {
        try {
            target =
                std::min(target, checkedNonNegativeMilliseconds(*m_duration, QStringLiteral("duration")));
        } catch (const VLCError&) {
        }
    }
    setCurrentTime(Duration::fromMilliseconds(target));
    updatePositionFromMilliseconds(target);
    return true;
}

} // namespace Norvane
