// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QSize>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace Norvane
{

// The values are libvlc's thumbnail seek speeds.
enum class ThumbnailSeekMode { precise = 0, fast = 1 };

// One caller waiting for a Media's thumbnail slot.
class ThumbnailGate
{
public:
    enum class Status { waiting = 0, open = 1, cancelled = 2 };

    // Calls `resume` exactly once: true when the slot was handed over, false when the caller gave up.
    // Runs it at once when the gate is no longer waiting.
    void wait(std::function<void(bool)> resume);
    // Hands the slot over; false when the caller had already given up.
    bool open();
    // The caller gives up; an open gate is not affected.
    void cancel();
    Status status() const;

private:
    mutable std::mutex m_mutex;
    Status m_status = Status::waiting;
    std::function<void(bool)> m_continuation;
};

// Lets one thumbnail request of a Media run at a time; the others wait in arrival order, and a
// newcomer never overtakes a queued caller.
class ThumbnailCoordinator
{
public:
    // Calls `granted(true)` once the caller holds the slot (at once when it is free) and
    // `granted(false)` when the stop token fires first. The returned handle keeps the cancellation
    // hook alive: keep it until `granted` has run.
    [[nodiscard]] std::shared_ptr<void> acquire(std::stop_token stop, std::function<void(bool)> granted);
    // Gives the slot to the oldest caller still waiting, or frees it.
    void release();

    bool isBusy() const;
    std::size_t waiterCount() const;

private:
    mutable std::mutex m_mutex;
    bool m_busy = false;
    std::deque<std::shared_ptr<ThumbnailGate>> m_waiters;
};

// The size of a thumbnail of a picture shown at `display` (sample aspect applied) for a requested
// width and height, either of which may be 0 to follow the other; both 0 keep the displayed size.
// A derived side is truncated (1280x720 at width 200 is 200x112) and at least 1. With both sides
// given the picture fits inside them, or, with `crop`, covers them (and is then cut to them).
QSize thumbnailScaledSize(QSize display, std::uint32_t width, std::uint32_t height, bool crop);

} // namespace Norvane
