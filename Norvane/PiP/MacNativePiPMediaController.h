// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Norvane
{

class Player;

// The small object through which a picture-in-picture presenter sees and drives a player: whether it
// plays, its length and time, whether it can seek, and play, pause and relative seek. Queries answer
// at once on the GUI thread; asked from another thread they wait for the GUI thread, so they must
// never be asked from a libvlc thread or one the GUI thread waits for. Commands return at once and
// run later on the GUI thread. Make it with std::make_shared: the later work holds it weakly.
class MacNativePiPMediaController : public std::enable_shared_from_this<MacNativePiPMediaController>
{
public:
    MacNativePiPMediaController() = default;

    // The player served, held weakly (GUI thread).
    Player* player() const { return m_player.data(); }
    void setPlayer(Player* player) { m_player = player; }

    // -- Commands
    // Starts the current media again when idle or stopped, else resumes.
    void play();
    void pause();
    // Moves by `deltaMs` inside the media (never below 0 nor past a known duration), then calls the
    // completion, also when there is no player or the seek fails.
    void seekBy(std::int64_t deltaMs, std::function<void()> completion);

    // -- Queries
    // Milliseconds, or -1 when unknown (0 or less, a live stream, no player).
    std::int64_t mediaLength() const;
    // Milliseconds, at least 0.
    std::int64_t mediaTime() const;
    bool isMediaSeekable() const;
    // Whether playback is asked for (not the passing native state).
    bool isMediaPlaying() const;

    // The seek's target: `current` kept inside 0...upper, moved by `delta` without overflowing and
    // kept there again. No upper bound when the duration is not known.
    static std::int64_t seekTarget(std::int64_t currentMs, std::optional<std::int64_t> durationMs,
                                   std::int64_t deltaMs);

private:
    template <class T> T query(T fallback, const std::function<T(Player&)>& body) const;
    void command(std::function<void(Player&)> body, std::function<void()> whenGone = {});

    QPointer<Player> m_player;
};

} // namespace Norvane
