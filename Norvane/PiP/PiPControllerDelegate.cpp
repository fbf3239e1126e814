// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The platform window's two delegates: the controller's own (start, stop, restore, failure) and the
// playback proxy (play/pause, time range, paused state, skip, render size).
#include "Norvane/CNorvane/CNorvane.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/PiP/PiPPlaybackDelegateProxy.h"
#include "Norvane/Playback/Player.h"
#include "vlc/VlcHandle.h"

#include <vlc/vlc.h>

#include <cmath>
#include <limits>

namespace Norvane
{

// Carries the window's callbacks over to the controller through runOnMain. The controller's half
// turns start, stop, restore and failure into events, linked by m_pendingStopReason: a restore or
// a failure records it, the stop callbacks read it, and didStop clears it. The proxy's half
// answers the window from the control clock and m_pipPlaybackActive, and passes its play, pause
// and skip requests on. The flag here exists once per thread and starts false, so marking one
// thread leaves the others unmarked.
bool& detail::isMediaFrameworkThread()
{
    thread_local bool marked = false;
    return marked;
}

PiPStopReason PiPController::resolvedStopReason() const
{
    // A recorded reason wins over the player's own state: a restore asked for after the media
    // ended is still reported as a restore.
    if (m_pendingStopReason) {
        return *m_pendingStopReason;
    }
    return (m_player && m_player->didReachEnd()) ? PiPStopReason::mediaEnded : PiPStopReason::userClosed;
}

void PiPController::willStartPictureInPicture()
{
    runOnMain(this, [this] {
        // A failed start leaves its reason recorded, so it is cleared here before it can be
        // reported for the next stop.
        m_pendingStopReason.reset();
        adoptPlayerPlaybackState();
        refreshPlaybackState();
        emitEvent(PiPEvent::willStart());
    });
}

void PiPController::didStartPictureInPicture()
{
    runOnMain(this, [this] {
        m_pendingStopReason.reset();
        adoptPlayerPlaybackState();
        refreshPlaybackState();
        // The state changes before the event goes out, so that a listener asking isActive() gets
        // the new answer.
        setActive(true);
        emitEvent(PiPEvent::didStart());
    });
}

void PiPController::willStopPictureInPicture()
{
    runOnMain(this, [this] { emitEvent(PiPEvent::willStop(resolvedStopReason())); });
}

void PiPController::didStopPictureInPicture()
{
    runOnMain(this, [this] {
        // Read before the reset; afterwards only mediaEnded or userClosed could come out.
        const PiPStopReason reason = resolvedStopReason();
        m_pendingStopReason.reset();
        // The video goes back to the player's own view.
        unbindFrames();
        setActive(false);
        emitEvent(PiPEvent::didStop(reason));
    });
}

void PiPController::restoreUserInterface(std::function<void(bool)> completion)
{
    runOnMain(this, [this, completion] {
        // The first reason recorded is kept.
        if (!m_pendingStopReason) {
            m_pendingStopReason = PiPStopReason::restoreRequested;
        }
        if (onRestoreUserInterface) {
            onRestoreUserInterface([completion](bool restored) {
                if (completion) {
                    completion(restored);
                }
            });
        } else if (completion) {
            // With no host handler there is nothing to wait for, so the window gets its answer at
            // once.
            completion(true);
        }
    });
}

void PiPController::failedToStartPictureInPicture(std::exception_ptr error)
{
    runOnMain(this, [this, error] {
        if (!m_pendingStopReason) {
            m_pendingStopReason = PiPStopReason::failure;
        }
        unbindFrames();
        setActive(false);
        emitEvent(PiPEvent::failedToStart(error));
    });
}

// MARK: Playback delegate

Platform::PictureInPictureTimeRange playbackTimeRange(std::int64_t lengthMs,
                                                      std::optional<double> currentTime)
{
    // A length of zero or less means it is not known, and the range is left open at the end.
    if (lengthMs <= 0) {
        return Platform::PictureInPictureTimeRange::fromStart(0, std::numeric_limits<double>::infinity());
    }
    const double duration = double(lengthMs) / 1000.0;
    const Platform::PictureInPictureTimeRange range =
        Platform::PictureInPictureTimeRange::fromStart(0, duration);
    // The range is widened to hold the clock when that lies outside it. With a length of 10000 ms
    // and a clock at 10.5 s it becomes 0 to 10.501 s; at -0.2 s it becomes -0.2 to 10 s.
    if (currentTime && std::isfinite(*currentTime) && !range.contains(*currentTime)) {
        return Platform::PictureInPictureTimeRange::fromTimeToTime(std::min(0.0, *currentTime),
                                                                   std::max(duration, *currentTime + 0.001));
    }
    return range;
}

// The bodies below hold the owner, not the proxy, and their arguments by value: a body posted from
// a media-framework thread runs after the proxy may be gone and the call has returned.
void PiPPlaybackDelegateProxy::setPlaying(bool playing)
{
    runOnMain(nullptr, [owner = owner, playing] {
        if (PiPController* controller = owner.data()) {
            controller->handlePlaybackRequest(playing);
        }
    });
}

Platform::PictureInPictureTimeRange PiPPlaybackDelegateProxy::timeRangeForPlayback()
{
    return runOnMain(
        nullptr,
        [owner = owner]() -> Platform::PictureInPictureTimeRange {
            PiPController* controller = owner.data();
            if (!controller || !controller->player()) {
                return Platform::PictureInPictureTimeRange::invalid();
            }
            // The timebase counts microseconds, the range seconds. A controller without a clock
            // counts as being at 0.
            const std::optional<double> now =
                controller->controlTimebase()
                    ? std::optional<double>(double(controller->controlTimebase()->time()) / 1e6)
                    : std::optional<double>(0.0);
            libvlc_media_player_t* native = controller->player()->nativePlayer();
            std::int64_t length = 0;
            VlcHandle<libvlc_media_t> media;
            // The snapshot gives media and length in one call, so both belong together; without it
            // they are read one after the other. Either way the handle takes over the media
            // reference.
            if (norvane_media_length_snapshot_available()) {
                norvane_libvlc_media_length_snapshot_t snapshot{nullptr, 0};
                if (!norvane_media_player_get_media_length_snapshot_if_available(native, &snapshot) ||
                    !snapshot.media) {
                    return Platform::PictureInPictureTimeRange::invalid();
                }
                media.reset(snapshot.media);
                length = snapshot.length_ms;
            } else {
                media.reset(libvlc_media_player_get_media(native));
                if (!media) {
                    return Platform::PictureInPictureTimeRange::invalid();
                }
                // libvlc gives -1 while the duration is unknown, which playbackTimeRange() turns
                // into an open range.
                length = libvlc_media_get_duration(media.get());
            }
            return playbackTimeRange(length, now);
        },
        Platform::PictureInPictureTimeRange::invalid());
}

bool PiPPlaybackDelegateProxy::isPlaybackPaused()
{
    return runOnMain(
        nullptr,
        [owner = owner] {
            PiPController* controller = owner.data();
            // A controller that is gone counts as paused, the same answer as the fallback below.
            return !controller || !controller->pipPlaybackActive();
        },
        true);
}

void PiPPlaybackDelegateProxy::skipByInterval(double interval, std::function<void()> completion)
{
    runOnMain(nullptr, [owner = owner, interval, completion] {
        if (PiPController* controller = owner.data()) {
            controller->handleSkip(interval, completion);
        } else if (completion) {
            // The window still gets its completion when no controller is left; otherwise
            // handleSkip() calls it.
            completion();
        }
    });
}

void PiPPlaybackDelegateProxy::didTransitionToRenderSize(QSize size)
{
    runOnMain(nullptr, [owner = owner, size] {
        PiPController* controller = owner.data();
        if (!controller) {
            return;
        }
        // The size is set first, because followRenderSize() goes by the renderer's size.
        controller->renderer()->setRenderSize(
            RenderSize{std::int32_t(size.width()), std::int32_t(size.height())});
        controller->renderer()->flushDisplayLayer();
        controller->followRenderSize();
    });
}

} // namespace Norvane
