// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Platform/PromiseJob.h"
#include <QByteArray>

#include <QFuture>
#include <QString>

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

namespace Platform
{

// A serial queue: one worker thread that runs jobs one at a time, in the order they were queued.
// The worker thread carries the queue's label as its name, so it shows up in debuggers and logs.
class SerialQueue
{
public:
    explicit SerialQueue(QString label);
    // Runs every job still queued, then joins the worker.
    ~SerialQueue();

    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    // True when called from a job of this queue.
    bool isCurrent() const;

    // Queues a job and returns at once.
    void async(std::function<void()> job);

    // Queues a job; the future gets its result or the exception it threw.
    template <class F> auto submit(F&& job) -> QFuture<std::invoke_result_t<std::decay_t<F>>>
    {
        auto [future, run] = promisedJob(std::forward<F>(job));
        async(std::move(run));
        return future;
    }

    // Runs a job on the queue and waits for it; runs it inline when already on the queue,
    // so that a job can call back into its own queue without deadlocking.
    template <class F> auto sync(F&& job) -> std::invoke_result_t<std::decay_t<F>>
    {
        if (isCurrent()) {
            return job();
        }
        auto future = submit(std::forward<F>(job));
        if constexpr (std::is_void_v<std::invoke_result_t<std::decay_t<F>>>) {
            future.waitForFinished();
        } else {
            return future.result();
        }
    }

private:
    // Shared with the worker, so that a queue destroyed from one of its own jobs stays valid for the
    // worker until it has run the jobs left and ended.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state, const SerialQueue* owner, QByteArray name);

    QString m_label;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

} // namespace Platform
