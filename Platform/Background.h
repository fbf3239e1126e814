#pragma once

#include <QFuture>
#include <QPromise>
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
    using R = std::invoke_result_t<std::decay_t<F>>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    pool->start(QRunnable::create([promise, job = std::forward<F>(job)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                job();
            } else {
                promise->addResult(job());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }));
    return future;
}

} // namespace Platform
