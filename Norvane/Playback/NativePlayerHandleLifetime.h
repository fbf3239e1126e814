// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct libvlc_media_player_t;

namespace Norvane
{

// Counts the owners of one libvlc media player (the Player that made it and every list player that
// drives it) and, once the last one lets go, runs the registered release actions and then wakes the
// waiters. Views that libvlc may still draw into are kept alive here until then.
class NativePlayerHandleLifetime : public std::enable_shared_from_this<NativePlayerHandleLifetime>
{
public:
    using ReleaseAction = std::function<void()>;
    using RetainedObject = std::shared_ptr<void>;

    // One owner (the Player itself), no actions, no waiters.
    static std::shared_ptr<NativePlayerHandleLifetime> create(libvlc_media_player_t* pointer);

    NativePlayerHandleLifetime(const NativePlayerHandleLifetime&) = delete;
    NativePlayerHandleLifetime& operator=(const NativePlayerHandleLifetime&) = delete;

    libvlc_media_player_t* pointer() const { return m_pointer; }

    // The Player gives back its own share, right after it released its libvlc reference. Ending it
    // twice is a broken invariant.
    void endInitialOwnership();
    // Gives back one share taken by a lease.
    void endLease();

    // Keeps the objects until the native player is released, then lets go of them on the GUI thread.
    // After the release they are let go of at once (still on the GUI thread).
    void retainUntilRelease(std::vector<RetainedObject> objects);

    // Runs once, on the thread that gives back the last share, in registration order. An action
    // added after the release is dropped without running.
    void addReleaseAction(ReleaseAction action);

    // Completes once the release actions have run and the GUI thread's queue has been passed once,
    // so that whatever the actions queued there (the dropping of retained views) has run as well.
    QCoro::Task<void> waitUntilReleased();

    // A snapshot of the counters, for callers that must decide without waiting.
    struct Counters {
        std::int64_t nativeOwnerCount = 0;
        bool initialOwnerEnded = false;
        bool isReleased = false;
        bool releaseActionsPerformed = false;
        // Objects handed to retainUntilRelease() and still kept for the release.
        std::size_t retainedObjectCount = 0;
    };
    Counters counters() const;

private:
    friend class NativePlayerHandleLease;
    explicit NativePlayerHandleLifetime(libvlc_media_player_t* pointer) : m_pointer(pointer) {}

    void addOwner();
    void endShare(bool initialOwner);
    void performRelease(std::vector<ReleaseAction> actions);

    struct Waiter;

    libvlc_media_player_t* const m_pointer;
    mutable std::mutex m_mutex;
    std::int64_t m_nativeOwnerCount = 1;
    bool m_initialOwnerEnded = false;
    bool m_isReleased = false;
    bool m_releaseActionsPerformed = false;
    std::size_t m_retainedObjectCount = 0;
    std::vector<ReleaseAction> m_releaseActions;
    std::vector<std::function<void()>> m_releaseWaiters;
};

// One extra owner's share of a native player. Its holder gives the share back with end(); a lease
// that is destroyed without having ended would keep the native player's release waiting forever, so
// that is reported as a broken invariant.
class NativePlayerHandleLease
{
public:
    explicit NativePlayerHandleLease(std::shared_ptr<NativePlayerHandleLifetime> lifetime);
    ~NativePlayerHandleLease();

    NativePlayerHandleLease(const NativePlayerHandleLease&) = delete;
    NativePlayerHandleLease& operator=(const NativePlayerHandleLease&) = delete;

    const std::shared_ptr<NativePlayerHandleLifetime>& lifetime() const { return m_lifetime; }
    // Gives the share back once; later calls do nothing.
    void end();
    bool didEnd() const;

private:
    std::shared_ptr<NativePlayerHandleLifetime> m_lifetime;
    mutable std::mutex m_mutex;
    bool m_didEnd = false;
};

} // namespace Norvane
