// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

class QThreadPool;

// Housekeeping for media requests: where libvlc callbacks hand their work over, and their timers.
namespace Norvane::detail
{

// A pool of its own for short follow-up work of parses and thumbnails (encoding a picture, stopping
// and releasing a helper player). Its jobs never wait for other jobs, so it cannot be starved by
// callers that block the shared background pool while they wait for a result.
QThreadPool* mediaWorkers();
void runOnMediaWorker(std::function<void()> job);

// One timer thread for every media deadline. A job runs on the timer thread, so it must be short; it
// may run at most once. cancelDeadline() only prevents a job that has not started.
using DeadlineId = std::uint64_t;
DeadlineId scheduleDeadline(std::chrono::steady_clock::time_point when, std::function<void()> job);
void cancelDeadline(DeadlineId id);

} // namespace Norvane::detail
