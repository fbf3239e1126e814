// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Platform/PromiseJob.h"

#include <QFuture>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace Platform
{

// The shared low-priority pool for blocking work (folder scans, libvlc waits, process runs):
// never the GUI thread.
QThreadPool* backgroundPool();

// Pools of other layers that hold blocking work, so that the end of a program can wait for them.
void registerWorkerPool(QThreadPool* pool);
// Waits until the background pool, Qt's global pool and every registered pool are idle (work in one
// may start work in another): a program calls it before its application object and statics go, since
// a job ending after them (the last reference to an engine, a native release) finds Qt torn down.
void waitForBackgroundWork();

// Runs a job on the background pool; the future carries its result or any exception it threw
// (unlike QtConcurrent, which only carries QException).
template <class F>
auto runInBackground(F&& job, QThreadPool* pool = backgroundPool())
    -> QFuture<std::invoke_result_t<std::decay_t<F>>>
{
    auto [future, run] = promisedJob(std::forward<F>(job));
    pool->start(QRunnable::create(std::move(run)));
    return future;
}

} // namespace Platform
