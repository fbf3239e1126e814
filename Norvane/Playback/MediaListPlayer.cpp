// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/MediaListPlayer.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Playback/Player.h"
#include "Platform/Background.h"
#include "vlc/VlcHandle.h"

#include <QThread>

#include <vlc/vlc.h>

namespace Norvane
{

namespace
{

// Drives a libvlc list player over a Player and a MediaList and keeps the native object in step
// when either is swapped. A lease on the Player's native handle is held for as long as the native
// list player refers to it: a new lease is taken before binding, and the old one ends only after
// the native side has let go. Taking away the Player or the list builds a fresh native list
// player, and the old one is stopped and released in the background. While a Player is bound, its
// end coordinator is told not to synthesise ends.
libvlc_playback_mode_t nativeMode(MediaListPlayer::PlaybackMode mode)
{
    switch (mode) {
    case MediaListPlayer::PlaybackMode::defaultMode:
        return libvlc_playback_mode_default;
    case MediaListPlayer::PlaybackMode::loop:
        return libvlc_playback_mode_loop;
    case MediaListPlayer::PlaybackMode::repeat:
        return libvlc_playback_mode_repeat;
    }
    // Reached only by a value outside the enumeration.
    return libvlc_playback_mode_default;
}

// Throws instead of returning an empty handle, so m_pointer holds a list player from construction
// until the destructor moves it away.
VlcHandle<libvlc_media_list_player_t> newListPlayer(const VLCInstance& instance)
{
    VlcHandle<libvlc_media_list_player_t> listPlayer(libvlc_media_list_player_new(instance.pointer()));
    if (!listPlayer) {
        throw VLCError::operationFailed(QStringLiteral("Create media list player"));
    }
    return listPlayer;
}

// libvlc 3.0's list player stops synchronously: stopping and releasing happen off the GUI thread.
void stopAndReleaseInBackground(VlcHandle<libvlc_media_list_player_t> listPlayer,
                                std::shared_ptr<NativePlayerHandleLease> lease)
{
    // Shared so that the job stays copyable; the owner releases the list player even if it never runs.
    auto owner = std::make_shared<VlcHandle<libvlc_media_list_player_t>>(std::move(listPlayer));
    Platform::runInBackground([owner, lease] {
        // The order matters: stop, release, then end the lease, so that the lease covers the whole
        // time in which the list player can touch the native player. The lease is null when the
        // caller has already ended it.
        libvlc_media_list_player_stop(owner->get());
        owner->reset();
        if (lease) {
            lease->end();
        }
    });
}

} // namespace

QString MediaListPlayer::toString(PlaybackMode mode)
{
    switch (mode) {
    case PlaybackMode::defaultMode:
        return QStringLiteral("default");
    case PlaybackMode::loop:
        return QStringLiteral("loop");
    case PlaybackMode::repeat:
        return QStringLiteral("repeat");
    }
    return {};
}

// The instance must not be null, as it is dereferenced here. m_pointer is built from the member
// because the parameter has been moved from, which requires m_instance to be declared before
// m_pointer.
MediaListPlayer::MediaListPlayer(std::shared_ptr<VLCInstance> instance, QObject* parent)
    : QObject(parent), m_instance(std::move(instance)), m_pointer(newListPlayer(*m_instance))
{
}

MediaListPlayer::~MediaListPlayer()
{
    if (m_mediaPlayer) {
        // Marked as a library stop because the background job below stops the player; an end
        // reported meanwhile must not pass for a natural one once suppression is lifted.
        detachPlayer(m_mediaPlayer.data(), true);
    }
    // The lease ends only after the native list player let go of the player's native player.
    stopAndReleaseInBackground(std::move(m_pointer), std::move(m_bindingLease));
}

std::shared_ptr<MediaListPlayer> MediaListPlayer::create(std::shared_ptr<VLCInstance> instance)
{
    return std::shared_ptr<MediaListPlayer>(
        new MediaListPlayer(std::move(instance)), [](MediaListPlayer* listPlayer) {
            // A QObject has to be deleted on its own thread. When the last reference goes on
            // another thread, the delete is queued and runs once the event loop of the owning
            // thread gets to it.
            if (QThread::currentThread() == listPlayer->thread()) {
                delete listPlayer;
            } else {
                QMetaObject::invokeMethod(
                    listPlayer, [listPlayer] { delete listPlayer; }, Qt::QueuedConnection);
            }
        });
}

void MediaListPlayer::detachPlayer(Player* player, bool markingLibraryStop)
{
    if (!player) {
        return;
    }
    // Only a player that is not at rest is marked. The event callback clears the flag on Stopped,
    // so marking a resting player could leave it set and hide the next real end.
    if (markingLibraryStop && !isAtRest(player->nativeState())) {
        player->endCoordinator()->withState(
            [](PlaybackEndCoordinator::EndState& s) { s.libraryStopPending = true; });
    }
    // If another list player has taken the Player over, the suppression and the back pointer
    // belong to that one and must stay.
    if (!player->attachedMediaListPlayer() || player->attachedMediaListPlayer() == this) {
        player->endCoordinator()->withState(
            [](PlaybackEndCoordinator::EndState& s) { s.suppressSynthesis = false; });
        player->setAttachedMediaListPlayer(nullptr);
    }
}

void MediaListPlayer::setMediaPlayer(Player* player)
{
    // Also covers null while no Player is bound, which avoids a needless rebuild.
    if (m_mediaPlayer.data() == player) {
        return;
    }
    if (!player) {
        detachPlayer(m_mediaPlayer.data(), true);
        // Cleared before the rebuild, which binds the fresh list player to whatever m_mediaPlayer
        // holds.
        m_mediaPlayer = nullptr;
        emit mediaPlayerChanged();
        rebuildNativeListPlayer(true);
        return;
    }
    // The other list player gives up its native binding first, so that two of them never drive one
    // native player.
    if (MediaListPlayer* other = player->attachedMediaListPlayer(); other && other != this) {
        other->relinquishPlayer(player);
    }
    // The new lease starts before libvlc takes the handle, and the previous one ends after the
    // call has dropped the old native player.
    auto lease = std::make_shared<NativePlayerHandleLease>(player->nativeHandleLifetime());
    libvlc_media_list_player_set_media_player(m_pointer.get(), player->nativePlayer());
    std::shared_ptr<NativePlayerHandleLease> previous = std::exchange(m_bindingLease, std::move(lease));
    if (previous) {
        previous->end();
    }
    if (Player* old = m_mediaPlayer.data()) {
        // No stop is issued when one Player replaces another, so no pending library stop is
        // recorded for the old one.
        detachPlayer(old, false);
    }
    m_mediaPlayer = player;
    emit mediaPlayerChanged();
    player->endCoordinator()->withState(
        [](PlaybackEndCoordinator::EndState& s) { s.suppressSynthesis = true; });
    player->setAttachedMediaListPlayer(this);
}

// Called by the list player that takes the Player over. suppressSynthesis stays set, since the new
// owner needs it too.
void MediaListPlayer::relinquishPlayer(Player* player)
{
    if (m_mediaPlayer.data() != player) {
        return;
    }
    m_mediaPlayer = nullptr;
    emit mediaPlayerChanged();
    if (player->attachedMediaListPlayer() == this) {
        player->setAttachedMediaListPlayer(nullptr);
    }
    // Passing false keeps playback running for the new owner: the old native list player is moved
    // to a placeholder before it is stopped.
    rebuildNativeListPlayer(false);
}

// Binds the same Player again after its native player was replaced. The list and the mode stay in
// the native list player, and no signal is emitted because the Player object has not changed.
void MediaListPlayer::rebindNativePlayer()
{
    Player* player = m_mediaPlayer.data();
    if (!player) {
        return;
    }
    auto lease = std::make_shared<NativePlayerHandleLease>(player->nativeHandleLifetime());
    libvlc_media_list_player_set_media_player(m_pointer.get(), player->nativePlayer());
    std::shared_ptr<NativePlayerHandleLease> previous = std::exchange(m_bindingLease, std::move(lease));
    if (previous) {
        previous->end();
    }
}

// Swaps in a new native list player that carries over the mode, the Player and the list. The steps
// that throw VLCError come before the exchange of m_pointer, so such a failure leaves the old one
// in use.
void MediaListPlayer::rebuildNativeListPlayer(bool stoppingOld)
{
    VlcHandle<libvlc_media_list_player_t> freshOwner = newListPlayer(*m_instance);
    libvlc_media_list_player_t* const fresh = freshOwner.get();
    // The old list player lets go of the bound player's native player before its lease ends.
    VlcHandle<libvlc_media_player_t> placeholder;
    if (m_bindingLease) {
        placeholder.reset(libvlc_media_player_new(m_instance->pointer()));
        if (!placeholder) {
            throw VLCError::operationFailed(QStringLiteral("Create media list player"));
        }
    }
    libvlc_media_list_player_set_playback_mode(fresh, nativeMode(m_playbackMode));
    std::shared_ptr<NativePlayerHandleLease> freshLease;
    if (Player* player = m_mediaPlayer.data()) {
        freshLease = std::make_shared<NativePlayerHandleLease>(player->nativeHandleLifetime());
        libvlc_media_list_player_set_media_player(fresh, player->nativePlayer());
    }
    if (m_mediaList) {
        libvlc_media_list_player_set_media_list(fresh, m_mediaList->pointer());
    }
    VlcHandle<libvlc_media_list_player_t> old = std::exchange(m_pointer, std::move(freshOwner));
    if (m_bindingLease) {
        // Stopping now, while the real native player is still bound, ends its playback on the
        // calling thread. Without this, the later background stop reaches only the placeholder and
        // the real player plays on.
        if (stoppingOld) {
            libvlc_media_list_player_stop(old.get());
        }
        libvlc_media_list_player_set_media_player(old.get(), placeholder.get());
        m_bindingLease->end();
    }
    m_bindingLease = std::move(freshLease);
    // No lease is passed because it ended above, once the old list player had moved to the
    // placeholder.
    stopAndReleaseInBackground(std::move(old), nullptr);
}

void MediaListPlayer::setMediaList(std::shared_ptr<MediaList> list)
{
    m_mediaList = std::move(list);
    emit mediaListChanged();
    if (m_mediaList) {
        libvlc_media_list_player_set_media_list(m_pointer.get(), m_mediaList->pointer());
    } else {
        // With a Player set this passes false, so removing the list does not interrupt the current
        // item. Without one it passes true, which takes effect only if a lease is still held.
        rebuildNativeListPlayer(!m_mediaPlayer);
    }
}

void MediaListPlayer::setPlaybackMode(PlaybackMode mode)
{
    // Remembered because a rebuild has to apply the mode to the fresh list player.
    m_playbackMode = mode;
    libvlc_media_list_player_set_playback_mode(m_pointer.get(), nativeMode(mode));
    emit playbackModeChanged();
}

void MediaListPlayer::play()
{
    libvlc_media_list_player_play(m_pointer.get());
}

void MediaListPlayer::pause()
{
    // Sets the pause state explicitly and does not toggle it, so a repeated call changes nothing.
    libvlc_media_list_player_set_pause(m_pointer.get(), 1);
}

void MediaListPlayer::resume()
{
    libvlc_media_list_player_set_pause(m_pointer.get(), 0);
}

void MediaListPlayer::togglePlayPause()
{
    switch (state()) {
    case PlayerState::playing:
        pause();
        break;
    case PlayerState::paused:
        resume();
        break;
    case PlayerState::idle:
    case PlayerState::stopped:
        play();
        break;
    // In these states the call is ignored, as there is neither clear playback to pause nor a rest
    // to start from.
    case PlayerState::opening:
    case PlayerState::buffering:
    case PlayerState::stopping:
    case PlayerState::error:
        break;
    }
}

PlayerState MediaListPlayer::state() const
{
    return playerStateFromLibvlc(libvlc_media_list_player_get_state(m_pointer.get()));
}

bool MediaListPlayer::isPlaying() const
{
    return libvlc_media_list_player_is_playing(m_pointer.get()) != 0;
}

void MediaListPlayer::play(std::int64_t index)
{
    const std::int32_t narrowed = checkedNonNegativeInt32(index, QStringLiteral("index"));
    if (!m_mediaList) {
        throw VLCError::invalidState(QStringLiteral("mediaList must be set before playing by index"));
    }
    const std::int64_t n = m_mediaList->count();
    // A list of 3 accepts 0 to 2, and an empty list rejects every index. The check uses the 64-bit
    // value; the narrowed one is only for libvlc.
    if (index >= n) {
        throw VLCError::invalidInput(QStringLiteral("index must be in 0..<") + QString::number(n));
    }
    // libvlc 3.0 can answer -1 for an item it did make current and start: that is no failure.
    if (libvlc_media_list_player_play_item_at_index(m_pointer.get(), narrowed) != 0 &&
        !isCurrentItem(index)) {
        throw VLCError::operationFailed(QStringLiteral("Play item at index ") + QString::number(index));
    }
}

bool MediaListPlayer::isCurrentItem(std::int64_t index) const
{
    const std::shared_ptr<Media> item = m_mediaList ? m_mediaList->media(index) : nullptr;
    // Both libvlc getters return a reference that the caller must release, which the handles do on
    // every return path.
    const VlcHandle<libvlc_media_player_t> native(libvlc_media_list_player_get_media_player(m_pointer.get()));
    if (!item || !native) {
        return false;
    }
    const VlcHandle<libvlc_media_t> current(libvlc_media_player_get_media(native.get()));
    // Compares native media pointers, so two entries that share one media cannot be told apart.
    // With no current media the answer is false.
    return current.get() == item->pointer();
}

void MediaListPlayer::play(const Media& media)
{
    if (!m_mediaList) {
        throw VLCError::invalidState(QStringLiteral("mediaList must be set before playing an item"));
    }
    // Unlike play by index, any non-zero answer counts as failure here, including the one for a
    // media that is not in the list.
    if (libvlc_media_list_player_play_item(m_pointer.get(), media.pointer()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Play media item"));
    }
}

void MediaListPlayer::stop()
{
    // libvlc 3.0's stop waits for the input to end, as the player's own stop does on this thread.
    libvlc_media_list_player_stop(m_pointer.get());
}

void MediaListPlayer::next()
{
    // libvlc also answers non-zero when there is no item to go to, so in default mode this throws
    // on the last item.
    if (libvlc_media_list_player_next(m_pointer.get()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Advance to next item"));
    }
}

void MediaListPlayer::previous()
{
    // Throws in the same way on the first item in default mode.
    if (libvlc_media_list_player_previous(m_pointer.get()) != 0) {
        throw VLCError::operationFailed(QStringLiteral("Go to previous item"));
    }
}

} // namespace Norvane
