// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/Broadcaster.h"
#include "Norvane/Playback/PlaybackEndCoordinator.h"
#include "Norvane/Playback/PlayerEvent.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct libvlc_event_manager_t;
struct libvlc_event_t;

namespace Norvane
{

// Where libvlc's media-player events enter the library. The bridge attaches a fixed list of libvlc
// event types, turns each call into a PlayerEvent and publishes it twice: plain, for the
// application's subscribers, and tagged with the native player that sent it, for the Player's own
// event handling. The tag is a number the bridge gives each native player it is attached to and never
// gives again in the process: an address can be reused once its player is freed, so a late event of a
// released native player could otherwise pass for one of a later player at the same address.
//
// libvlc 3.0 reports the end of a media as "EndReached" followed by "Stopped". The bridge reports
// EndReached as the stopped state followed by `endReached`, and a Stopped on its own never as an end:
// libvlc also sends Stopped for a stop on a player that never played and once more after an end, and
// taking those for ends would mark a media as finished that was not.
class EventBridge
{
public:
    // libvlc's attach and detach calls; tests replace them to see what happens when attaching fails.
    struct NativeCalls {
        int (*attach)(libvlc_event_manager_t*, int, void (*)(const libvlc_event_t*, void*), void*);
        void (*detach)(libvlc_event_manager_t*, int, void (*)(const libvlc_event_t*, void*), void*);
    };
    static NativeCalls libvlcCalls();

    EventBridge(libvlc_event_manager_t* eventManager, std::shared_ptr<PlaybackEndCoordinator> endCoordinator,
                NativeCalls calls = libvlcCalls());
    // Invalidates first: no callback runs on the bridge once it is gone.
    ~EventBridge();

    EventBridge(const EventBridge&) = delete;
    EventBridge& operator=(const EventBridge&) = delete;

    // The libvlc event types the bridge attaches, in attach order.
    static const std::vector<int>& bridgedEventTypes();
    // One libvlc event as a PlayerEvent; nothing for types outside the list.
    static std::optional<PlayerEvent> mapLibvlcEvent(const libvlc_event_t& event);

    // Moves the bridge to another native player's event manager (its subscribers stay). Does nothing
    // once invalidated.
    void rebind(libvlc_event_manager_t* eventManager);
    // Detaches everything and ends every subscriber's stream; idempotent.
    void invalidate();
    bool isInvalidated() const;

    Broadcaster<PlayerEvent>& events() { return m_context->events; }
    Broadcaster<SourcedPlayerEvent>& sourcedEvents() { return m_context->sourcedEvents; }
    // Only the state changes, for subscribers that want nothing else and must lose none of them.
    Broadcaster<PlayerState>& stateEvents() { return m_context->stateEvents; }
    const std::shared_ptr<PlaybackEndCoordinator>& endCoordinator() const
    {
        return m_context->endCoordinator;
    }

    // The source that the events of the native player bridged now carry; a rebind gives a new one.
    std::uintptr_t source() const { return m_context->source.load(std::memory_order_acquire); }

    // The sequence number the next event will carry: every event already raised has a smaller one.
    std::uint64_t nextSequence() const { return m_context->sequence.load(std::memory_order_acquire); }

    std::vector<int> attachedEventTypes() const;
    libvlc_event_manager_t* eventManager() const;

    // The libvlc callback; public so that tests can feed it records.
    static void callback(const libvlc_event_t* event, void* opaque);

private:
    struct Context {
        explicit Context(std::shared_ptr<PlaybackEndCoordinator> coordinator)
            : endCoordinator(std::move(coordinator))
        {
        }
        Broadcaster<PlayerEvent> events{64};
        Broadcaster<SourcedPlayerEvent> sourcedEvents{64};
        Broadcaster<PlayerState> stateEvents{64};
        std::shared_ptr<PlaybackEndCoordinator> endCoordinator;
        std::atomic<std::uint64_t> sequence{0};
        // Written only while no event manager is attached: libvlc's detach returns once no callback
        // of that manager runs.
        std::atomic<std::uintptr_t> source{0};

        void publish(const PlayerEvent& event, std::uintptr_t source);
    };

    std::vector<int> attachEvents(libvlc_event_manager_t* eventManager);
    void detachEvents(libvlc_event_manager_t* eventManager, const std::vector<int>& types);

    const NativeCalls m_calls;
    std::unique_ptr<Context> m_context;
    void* const m_contextOpaque;
    // Guards the attachment (manager and types) against a rebind racing an invalidation.
    mutable std::mutex m_attachmentMutex;
    libvlc_event_manager_t* m_eventManager = nullptr;
    std::vector<int> m_attachedEventTypes;
    mutable std::mutex m_invalidatedMutex;
    bool m_invalidated = false;
};

} // namespace Norvane
