// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Media/MediaList.h"
#include "Norvane/Playback/NativePlayerHandleLifetime.h"
#include "Norvane/Playback/PlayerState.h"
#include "vlc/VlcHandle.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>

struct libvlc_media_list_player_t;

namespace Norvane
{

class Media;
class Player;
class VLCInstance;

// Plays the items of a MediaList one after another through a Player's native media player. Lives
// on the GUI thread. While bound, it holds a lease on the player's native handle, and the player
// leaves the reporting of ends to it.
class MediaListPlayer : public QObject
{
    Q_OBJECT
public:
    enum class PlaybackMode { defaultMode, loop, repeat };
    // "default", "loop", "repeat".
    static QString toString(PlaybackMode mode);

    // Throws VLCError operationFailed "Create media list player" when libvlc cannot create one.
    explicit MediaListPlayer(std::shared_ptr<VLCInstance> instance, QObject* parent = nullptr);
    // The native list player is stopped and released on the background pool.
    ~MediaListPlayer() override;
    // A shared list player whose last owner may let go on any thread: the teardown still runs on
    // the list player's own thread.
    static std::shared_ptr<MediaListPlayer> create(std::shared_ptr<VLCInstance> instance);

    Player* mediaPlayer() const { return m_mediaPlayer.data(); }
    void setMediaPlayer(Player* player);
    const std::shared_ptr<MediaList>& mediaList() const { return m_mediaList; }
    void setMediaList(std::shared_ptr<MediaList> list);
    PlaybackMode playbackMode() const { return m_playbackMode; }
    void setPlaybackMode(PlaybackMode mode);

    void play();
    void pause();
    void resume();
    void togglePlayPause();
    PlayerState state() const;
    bool isPlaying() const;
    // Throws invalidInput "index must fit in Int32" / "index must be non-negative" / "index must be
    // in 0..<3", invalidState "mediaList must be set before playing by index", operationFailed
    // "Play item at index 2".
    void play(std::int64_t index);
    // Throws invalidState "mediaList must be set before playing an item", operationFailed "Play media item".
    void play(const Media& media);
    void stop();
    // Throw operationFailed "Advance to next item" / "Go to previous item".
    void next();
    void previous();

    // After the bound player replaced its native player: moves onto the new one.
    void rebindNativePlayer();

    libvlc_media_list_player_t* nativeListPlayer() const { return m_pointer.get(); }
    bool hasBindingLease() const { return m_bindingLease != nullptr; }

signals:
    void mediaPlayerChanged();
    void mediaListChanged();
    void playbackModeChanged();

private:
    void detachPlayer(Player* player, bool markingLibraryStop);
    void relinquishPlayer(Player* player);
    void rebuildNativeListPlayer(bool stoppingOld);
    bool isCurrentItem(std::int64_t index) const;

    QPointer<Player> m_mediaPlayer;
    std::shared_ptr<NativePlayerHandleLease> m_bindingLease;
    std::shared_ptr<MediaList> m_mediaList;
    PlaybackMode m_playbackMode = PlaybackMode::defaultMode;
    std::shared_ptr<VLCInstance> m_instance;
    VlcHandle<libvlc_media_list_player_t> m_pointer;
};

} // namespace Norvane
