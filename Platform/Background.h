#pragma once

#include "Platform/PromiseJob.h"

#include <QFuture>
#include <QRunnable>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace Platform {

// The shared low-priority pool for blocking work (folder scans, libvlc waits, process runs):
// never the GUI thread.
QThreadPool* backgroundPool();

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
