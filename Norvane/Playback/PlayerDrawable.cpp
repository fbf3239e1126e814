// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The drawable slots of a Player, the decision made before each play, the replacement of the
// native player (with everything it carries over), its release, and the recovery of the video
// output after the drawable moved.
#include "Norvane/Playback/Player.h"

#include "Norvane/Core/VLCInstance.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/MediaPlayerExtensions.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/VlcHandle.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QLoggingCategory>
#include <QQuickItem>
#include <QThread>

#include <vlc/vlc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace Norvane
{

Q_LOGGING_CATEGORY(lcPlayerDrawable, "norvane.player.drawable", QtInfoMsg)

namespace
{

// What keeps a drawable reachable for a native player's outputs: its display target (a Qt item
// cannot be kept alive against its own scene; its target can).
NativePlayerHandleLifetime::RetainedObject retainedFor(QObject* view)
{
    return DisplayTarget::of(qobject_cast<QQuickItem*>(view));
}

bool containsByIdentity(const std::vector<NativePlayerHandleLifetime::RetainedObject>& list,
                        const NativePlayerHandleLifetime::RetainedObject& object)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const auto& kept) { return kept.get() == object.get(); });
}

// Hands `view` to the native player and, once per native player, lets go of every target it was
// given when that native player is released.
void bindDisplayDrawable(libvlc_media_player_t* pointer,
                         const std::shared_ptr<NativePlayerHandleLifetime>& lifetime, QObject* view,
                         std::weak_ptr<NativePlayerHandleLifetime>& hooked)
{
    auto* item = qobject_cast<QQuickItem*>(view);
    if (view && !item) {
        qCWarning(lcPlayerDrawable) << "Only Qt Quick items can show video; not drawing into" << view;
    }
    if (!setDisplayDrawable(pointer, item)) {
        qCWarning(lcPlayerDrawable) << "The native player does not take a drawable";
        return;
    }
    if (hooked.lock() != lifetime) {
        hooked = lifetime;
        lifetime->addReleaseAction([pointer] { releaseDisplayDrawables(pointer); });
    }
}

} // namespace

// MARK: Drawable slots

void Player::setDrawableOwner(QObject* owner)
{
    if (m_drawableOwner.data() == owner) {
        return;
    }
    QObject::disconnect(m_drawableOwnerWatch);
    m_drawableOwner = owner;
    if (owner) {
        m_drawableOwnerWatch =
            connect(owner, &QObject::destroyed, this, &Player::drawableOwnerDestroyed, Qt::DirectConnection);
    }
    emit drawableOwnerChanged();
}

void Player::drawableOwnerDestroyed()
{
    // The pointer has already emptied itself; only the observers are left to tell.
    QObject::disconnect(m_drawableOwnerWatch);
    m_drawableOwner.clear();
    emit drawableOwnerChanged();
}

void Player::drawableDestroyed()
{
    // A drawable that goes while another view owns the slot (or none): nothing may draw into it or
    // hand it out any more. Its display target stays registered with the native player until that
    // is released, so an output still holding it finds no item rather than a dead one.
    QObject::disconnect(m_drawableWatch);
    m_drawable.clear();
    emit drawableChanged();
    bindNativeDrawable(nullptr);
}

void Player::attachDrawable(QObject* view)
{
    setDrawableOwner(view);
    setDrawable(view);
}

void Player::detachDrawable(QObject* owner)
{
    if (!owner || m_drawableOwner.data() != owner) {
        return;
    }
    setDrawableOwner(nullptr);
    if (m_drawable == owner) {
        setDrawable(nullptr);
    }
}

void Player::detachDrawableView(QObject* view)
{
    if (!view || m_drawable != view) {
        return;
    }
    // Whoever owned the slot, the view is no longer drawn into.
    attachDrawable(nullptr);
}

void Player::setDrawable(QObject* view)
{
    QObject* old = m_drawable.data();
    if (old && (m_nativePlayerHasStartedPlayback || m_nativePlayerNeedsReplacementBeforePlayback) &&
        view != old) {
        // The current native player may still draw into the old drawable.
        NativePlayerHandleLifetime::RetainedObject kept = retainedFor(old);
        if (kept && !containsByIdentity(m_retainedDrawablesUntilNativePlayerRelease, kept)) {
            m_retainedDrawablesUntilNativePlayerRelease.push_back(std::move(kept));
        }
    }
    if (view != old) {
        QObject::disconnect(m_drawableWatch);
        if (view) {
            m_drawableWatch =
                connect(view, &QObject::destroyed, this, &Player::drawableDestroyed, Qt::DirectConnection);
        }
    }
    m_drawable = view;
    emit drawableChanged();
    if (view) {
        m_nativePlayerHasHostedDrawable = true;
    }
    bindNativeDrawable(view);
}

void Player::bindNativeDrawable(QObject* view)
{
    bindDisplayDrawable(m_native.get(), m_nativeHandleLifetime, view, m_drawableReleaseHooked);
}

// MARK: Before each play

void Player::prepareDrawableForPlayback()
{
    if (m_nativePlayerNeedsReplacementBeforePlayback) {
        replaceNativePlayer(m_drawable.data(), false);
        return;
    }
    if (!m_drawable) {
        return;
    }
    if (m_needsDrawableRebindForPlayback) {
        // libvlc gets the view handed over afresh before it plays.
        QPointer<QObject> owner = m_drawableOwner;
        QObject* view = m_drawable.data();
        setDrawable(nullptr);
        setDrawableOwner(owner.data());
        setDrawable(view);
        m_needsDrawableRebindForPlayback = false;
    }
}

// MARK: Replacement

void Player::replaceNativePlayer(bool resumeFirst)
{
    replaceNativePlayer(m_drawable.data(), resumeFirst);
}

void Player::replaceNativePlayer(QObject* drawable, bool resumeFirst)
{
    libvlc_media_player_t* const oldPointer = m_native.get();
    const std::shared_ptr<NativePlayerHandleLifetime> oldLifetime = m_nativeHandleLifetime;

    VlcHandle<libvlc_media_player_t> freshOwner(norvane_libvlc_media_player_new(m_instance->pointer()));
    libvlc_media_player_t* const fresh = freshOwner.get();
    libvlc_event_manager_t* eventManager = fresh ? libvlc_media_player_event_manager(fresh) : nullptr;
    if (!fresh || !eventManager) {
        // The old native player stays in place.
        throw VLCError::operationFailed(QStringLiteral("Replace native player"));
    }

    const float rate = libvlc_media_player_get_rate(oldPointer);
    const int role = libvlc_media_player_get_role(oldPointer);
    const int64_t audioDelay = libvlc_audio_get_delay(oldPointer);
    const int64_t subtitleDelay = libvlc_video_get_spu_delay(oldPointer);

    std::vector<NativePlayerHandleLifetime::RetainedObject> kept =
        m_retainedDrawablesUntilNativePlayerRelease;
    if (drawable) {
        NativePlayerHandleLifetime::RetainedObject target = retainedFor(drawable);
        if (target && !containsByIdentity(kept, target)) {
            kept.push_back(std::move(target));
        }
    }

    if (m_currentMedia) {
        libvlc_media_player_set_media(fresh, m_currentMedia->pointer());
    }

    std::shared_ptr<NativePlayerHandleLifetime> freshLifetime = NativePlayerHandleLifetime::create(fresh);

    // Rounded as the volume setter does: truncating would let the volume creep down a step with
    // every replacement once it is read back.
    libvlc_audio_set_volume(fresh, int(std::lround(double(m_volume) * 100.0)));
    libvlc_audio_set_mute(fresh, m_isMuted ? 1 : 0);
    libvlc_media_player_set_rate(fresh, rate);
    libvlc_media_player_set_role(fresh, unsigned(role));
    libvlc_audio_set_delay(fresh, audioDelay);
    libvlc_video_set_spu_delay(fresh, subtitleDelay);
    // The subtitle text scale goes with the media at each start (libvlc 3.0 has no live call).

    bindDisplayDrawable(fresh, freshLifetime, drawable, m_drawableReleaseHooked);
    transferDirectPiPVideoCallbacks(freshLifetime);

    reapplyVideoState(oldPointer, fresh);
    m_eventBridge->rebind(eventManager);
    m_endCoordinator->withState([](PlaybackEndCoordinator::EndState& state) {
        state.libraryStopPending = false;
        state.sawErrorSinceLastPlay = false;
    });
    if (m_activeVideoOutputs != 0) {
        m_activeVideoOutputs = 0;
        emit activeVideoOutputsChanged();
    }
    VlcHandle<libvlc_media_player_t> old = std::exchange(m_native, std::move(freshOwner));
    m_nativeHandleLifetime = freshLifetime;
    applyAspectRatio();
    carryExtrasOver(oldPointer);

    m_retainedDrawablesUntilNativePlayerRelease.clear();
    m_nativePlayerNeedsReplacementBeforePlayback = false;
    m_needsDrawableRebindForPlayback = false;
    m_nativePlayerHasHostedDrawable = drawable != nullptr;
    if (m_nativePlayerHasStartedPlayback) {
        m_nativePlayerHasStartedPlayback = false;
        emit nativePlayerHasStartedPlaybackChanged();
    }

    releaseNativePlayer(std::move(old), oldLifetime, std::move(kept), nullptr, resumeFirst, true);
    notifyAllObservables();
}

void Player::reapplyVideoState(libvlc_media_player_t* from, libvlc_media_player_t* to)
{
    // Overlays and adjustments as libvlc holds them on the old native player; the enable options
    // come last in their groups.
    static const unsigned marqueeOptions[] = {
        libvlc_marquee_Color,   libvlc_marquee_Opacity,  libvlc_marquee_Size,
        libvlc_marquee_X,       libvlc_marquee_Y,        libvlc_marquee_Timeout,
        libvlc_marquee_Refresh, libvlc_marquee_Position, libvlc_marquee_Enable};
    for (unsigned option : marqueeOptions) {
        libvlc_video_set_marquee_int(to, option, libvlc_video_get_marquee_int(from, option));
    }
    static const unsigned logoOptions[] = {libvlc_logo_x,     libvlc_logo_y,      libvlc_logo_opacity,
                                           libvlc_logo_delay, libvlc_logo_repeat, libvlc_logo_position,
                                           libvlc_logo_enable};
    for (unsigned option : logoOptions) {
        libvlc_video_set_logo_int(to, option, libvlc_video_get_logo_int(from, option));
    }
    static const unsigned adjustOptions[] = {libvlc_adjust_Contrast, libvlc_adjust_Brightness,
                                             libvlc_adjust_Hue, libvlc_adjust_Saturation,
                                             libvlc_adjust_Gamma};
    for (unsigned option : adjustOptions) {
        libvlc_video_set_adjust_float(to, option, libvlc_video_get_adjust_float(from, option));
    }
    libvlc_video_set_adjust_int(to, libvlc_adjust_Enable,
                                libvlc_video_get_adjust_int(from, libvlc_adjust_Enable));
    // libvlc 3.0's stereo mode is its audio channel; it has no mix mode.
    const int channel = libvlc_audio_get_channel(from);
    if (channel > 0) {
        libvlc_audio_set_channel(to, channel);
    }
}

// MARK: Video output recovery

QCoro::Task<void> MacVideoOutputRecovery::run() const
{
    int waits = 0;
    for (;;) {
        if (!playbackIsCurrent()) {
            co_return;
        }
        const std::optional<QString> selected = selectedTrackID();
        if (!selected) {
            break; // libvlc let go of the track
        }
        if (*selected != expectedTrackID) {
            co_return; // somebody else chose a track
        }
        co_await waitForDeselection();
        ++waits;
        if (waits >= maximumDeselectionPolls) {
            break;
        }
    }
    if (!playbackIsCurrent()) {
        co_return;
    }
    const PlayerState state = playbackState();
    if (state != PlayerState::opening && state != PlayerState::buffering && state != PlayerState::playing &&
        state != PlayerState::paused) {
        co_return;
    }
    const std::optional<QString> selected = selectedTrackID();
    if (!selected || *selected == expectedTrackID) {
        reselectTrack(expectedTrackID);
    }
}

QCoro::Task<void> MacVideoOutputRecovery::recover(QPointer<Player> player, QString expectedTrackID,
                                                  std::weak_ptr<Media> media, libvlc_media_player_t* pointer,
                                                  const MacVideoOutputRecoveryNativeOperations& operations)
{
    if (!player) {
        co_return;
    }
    MacVideoOutputRecoveryNativeOperations ops = operations;
    MacVideoOutputRecovery recovery;
    recovery.expectedTrackID = std::move(expectedTrackID);
    recovery.maximumDeselectionPolls = 50;
    recovery.playbackIsCurrent = [player, media, pointer] {
        const std::shared_ptr<Media> expected = media.lock();
        return player && player->nativePlayer() == pointer && expected && player->currentMedia() == expected;
    };
    recovery.playbackState = [player] { return player ? player->state() : PlayerState::idle; };
    recovery.selectedTrackID = [ops, pointer] { return ops.selectedTrackID(pointer); };
    recovery.waitForDeselection = ops.waitForDeselection;
    recovery.reselectTrack = [ops, pointer](const QString& id) { ops.reselectVideoTrack(pointer, id); };
    co_await recovery.run();
}

MacVideoOutputRecoveryNativeOperations MacVideoOutputRecoveryNativeOperations::live()
{
    MacVideoOutputRecoveryNativeOperations ops;
    ops.selectedTrackID = [](libvlc_media_player_t* pointer) -> std::optional<QString> {
        const int id = libvlc_video_get_track(pointer);
        if (id < 0) {
            return std::nullopt;
        }
        return QString::number(id);
    };
    ops.unselectVideoTrack = [](libvlc_media_player_t* pointer) { libvlc_video_set_track(pointer, -1); };
    ops.reselectVideoTrack = [](libvlc_media_player_t* pointer, const QString& id) {
        bool ok = false;
        const int track = id.toInt(&ok);
        if (ok) {
            libvlc_video_set_track(pointer, track);
            // The new decoder starts wherever the stream is, usually between key frames, and shows
            // grey smears until the next one; seeking to where playback is restarts it from a key frame.
            const libvlc_time_t now = libvlc_media_player_get_time(pointer);
            if (now > 0 && libvlc_media_player_is_seekable(pointer)) {
                libvlc_media_player_set_time(pointer, now);
            }
        }
    };
    ops.waitForDeselection = []() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    };
    return ops;
}

} // namespace Norvane
