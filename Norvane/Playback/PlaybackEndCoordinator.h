// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <mutex>
#include <utility>

namespace Norvane
{

// The three flags from which the event bridge decides whether libvlc's end of a media is reported as
// `endReached`. Shared by a Player (on the GUI thread) and its bridge (on libvlc's threads); every
// access takes the mutex and lets go at once.
class PlaybackEndCoordinator
{
public:
    struct EndState {
        // The library asked the native player to stop; the coming stop is not an end of media.
        bool libraryStopPending = false;
        // An error was reported since the last stop.
        bool sawErrorSinceLastPlay = false;
        // A list player is in charge and reports the ends itself.
        bool suppressSynthesis = false;

        friend bool operator==(const EndState&, const EndState&) = default;
    };

    // Runs `change` on the flags under the mutex and returns what it returns.
    template <class F> auto withState(F&& change)
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(change)(m_state);
    }

    EndState state() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

private:
    mutable std::mutex m_mutex;
    EndState m_state;
};

} // namespace Norvane
