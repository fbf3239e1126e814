// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Norvane/Core/EventBufferingPolicy.h"
#include "Norvane/Core/VLCError.h"
#include "Platform/Background.h"
#include "Platform/SerialQueue.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QPromise>
#include <QString>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace Norvane
{

namespace detail
{

// The shared state of one event stream: a bounded (or unbounded) buffer between one producer end and
// one consumer end. Yielding never blocks; the termination action runs exactly once, outside the lock.
template <class T> class StreamCore
{
public:
    // capacity 0 keeps every value.
    explicit StreamCore(size_t capacity) : m_capacity(capacity) {}

    void yield(T value)
    {
        std::unique_lock lock(m_mutex);
        if (m_finished) {
            return;
        }
        if (m_pending) {
            // A consumer is waiting asynchronously; the buffer is empty then.
            auto promise = std::move(m_pending);
            m_pending.reset();
            lock.unlock();
            promise->addResult(std::optional<T>(std::move(value)));
            promise->finish();
            return;
        }
        if (m_capacity != 0 && m_buffer.size() >= m_capacity) {
            m_buffer.pop_front();
        }
        m_buffer.push_back(std::move(value));
        lock.unlock();
        m_wake.notify_one();
    }

    // Ends the stream. A producer's finish keeps the buffered values for the consumer; a consumer's
    // cancel drops them.
    void end(bool dropBuffered)
    {
        std::unique_lock lock(m_mutex);
        if (dropBuffered) {
            m_buffer.clear();
        }
        if (m_finished) {
            return;
        }
        m_finished = true;
        auto promise = std::move(m_pending);
        m_pending.reset();
        auto action = std::move(m_onTermination);
        m_onTermination = nullptr;
        lock.unlock();
        m_wake.notify_all();
        if (promise) {
            promise->addResult(std::optional<T>());
            promise->finish();
        }
        if (action) {
            action();
        }
    }

    // Set once by the producer. On a stream that has already ended it runs at once.
    void setOnTermination(std::function<void()> action)
    {
        std::unique_lock lock(m_mutex);
        if (!m_finished) {
            m_onTermination = std::move(action);
            return;
        }
        lock.unlock();
        action();
    }

    std::optional<T> next(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::unique_lock lock(m_mutex);
        const auto ready = [this] { return !m_buffer.empty() || m_finished; };
        if (deadline) {
            if (!m_wake.wait_until(lock, *deadline, ready)) {
                return std::nullopt;
            }
        } else {
            m_wake.wait(lock, ready);
        }
        return popLocked();
    }

    std::optional<T> tryNext()
    {
        std::lock_guard lock(m_mutex);
        return popLocked();
    }

    QFuture<std::optional<T>> nextFuture()
    {
        auto promise = std::make_shared<QPromise<std::optional<T>>>();
        QFuture<std::optional<T>> future = promise->future();
        promise->start();
        std::unique_lock lock(m_mutex);
        if (!m_buffer.empty() || m_finished || m_pending) {
            // A second outstanding request answers at once instead of stealing the first one's value.
            std::optional<T> value = m_pending ? std::nullopt : popLocked();
            lock.unlock();
            promise->addResult(std::move(value));
            promise->finish();
            return future;
        }
        m_pending = std::move(promise);
        return future;
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished && m_buffer.empty();
    }

private:
    std::optional<T> popLocked()
    {
        if (m_buffer.empty()) {
            return std::nullopt;
        }
        T value = std::move(m_buffer.front());
        m_buffer.pop_front();
        return std::optional<T>(std::move(value));
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<T> m_buffer;
    const size_t m_capacity;
    bool m_finished = false;
    std::function<void()> m_onTermination;
    std::shared_ptr<QPromise<std::optional<T>>> m_pending;
};

} // namespace detail

// The consumer end of one subscription. Reading: next() blocks (tests, worker threads);
// nextAsync() suspends a coroutine and resumes it on the awaiting thread's event loop (the GUI
// thread). Every read returns std::nullopt once the stream has ended and its buffer is drained.
// Destroying the stream, or cancel(), ends the subscription.
template <class T> class EventStream
{
public:
    EventStream() = default;
    explicit EventStream(std::shared_ptr<detail::StreamCore<T>> core) : m_core(std::move(core)) {}
    ~EventStream() { cancel(); }

    EventStream(EventStream&& other) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_core = std::move(other.m_core);
        }
        return *this;
    }
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    bool isValid() const { return m_core != nullptr; }

    // Waits for the next event; std::nullopt at the end.
    std::optional<T> next() { return m_core ? m_core->next(std::nullopt) : std::nullopt; }
    // Waits at most `timeout`; std::nullopt at the end or when the time ran out (see isFinished()).
    std::optional<T> next(std::chrono::milliseconds timeout)
    {
        return m_core ? m_core->next(std::chrono::steady_clock::now() + timeout) : std::nullopt;
    }
    std::optional<T> tryNext() { return m_core ? m_core->tryNext() : std::nullopt; }
    // One outstanding request at a time: a second one made while the first waits gets std::nullopt.
    QFuture<std::optional<T>> nextFuture()
    {
        if (!m_core) {
            return QtFuture::makeReadyFuture(std::optional<T>());
        }
        return m_core->nextFuture();
    }
    QCoro::Task<std::optional<T>> nextAsync()
    {
        auto future = nextFuture();
        co_return co_await future;
    }

    // True once the stream has ended and every buffered event has been read.
    bool isFinished() const { return !m_core || m_core->isFinished(); }

    void cancel()
    {
        if (m_core) {
            auto core = std::move(m_core);
            m_core.reset();
            core->end(true);
        }
    }

private:
    std::shared_ptr<detail::StreamCore<T>> m_core;
};

// Norvane's one-to-many event channel. Producers call broadcast() on any thread (mostly libvlc's);
// each subscriber gets an EventStream of its own with its own buffer and optional filter. The
// optional hooks tell the owner when the first subscriber arrived and when the last one left; they
// run one at a time on the broadcaster's own serial queue, never under its lock.
//
// The owner holds the broadcaster; its queued jobs and its streams' termination actions hold it weakly.
// Destroying it ends every live stream, so that no reader waits forever; hooks do not run then.
template <class T> class Broadcaster
{
public:
    using Filter = std::function<bool(const T&)>;
    using Hook = std::function<void()>;

    explicit Broadcaster(std::int64_t defaultBufferSize, Hook onFirstSubscriber = {},
                         Hook onLastUnsubscribed = {})
        : m_core(std::make_shared<Core>(defaultBufferSize, std::move(onFirstSubscriber),
                                        std::move(onLastUnsubscribed)))
    {
    }
    ~Broadcaster() { m_core->release(); }

    Broadcaster(const Broadcaster&) = delete;
    Broadcaster& operator=(const Broadcaster&) = delete;

    // No policy: the newest defaultBufferSize() events (at least 1).
    EventStream<T> subscribe(std::optional<EventBufferingPolicy> policy = std::nullopt, Filter filter = {})
    {
        return Core::subscribe(m_core, policy, std::move(filter));
    }
    void broadcast(const T& event) { m_core->broadcast(event); }
    // Ends every current subscription and refuses later ones, for good.
    void finish() { m_core->finishAll(true); }
    // Ends every current subscription; later ones are accepted.
    void finishSubscribers() { m_core->finishAll(false); }
    // Whether some subscriber has no filter or its filter takes the probe. Filters run under the lock
    // here: they must be quick and must not touch this broadcaster.
    bool hasInterestedSubscriber(const T& probe) const { return m_core->hasInterestedSubscriber(probe); }

    // Waits until every job queued so far on the reconciliation queue (hooks included) has run.
    // Must not be called from a hook.
    void waitForReconciliation() { m_core->waitForReconciliation(); }

    std::int64_t defaultBufferSize() const { return m_core->defaultBufferSize; }
    // Diagnostics.
    std::int64_t nextSubscriberID() const { return m_core->nextSubscriberID(); }
    size_t subscriberCount() const { return m_core->subscriberCount(); }
    bool isTerminated() const { return m_core->isTerminated(); }
    bool isAttached() const { return m_core->isAttached(); }

    static QString reconciliationQueueLabel() { return QStringLiteral("norvane.broadcaster.reconciliation"); }

private:
    struct Subscriber {
        std::shared_ptr<detail::StreamCore<T>> continuation;
        std::shared_ptr<const Filter> filter;

        bool accepts(const T& event) const { return !filter || (*filter)(event); }
    };

    class Core : public std::enable_shared_from_this<Core>
    {
    public:
        Core(std::int64_t bufferSize, Hook first, Hook last)
            : defaultBufferSize(bufferSize), m_onFirstSubscriber(std::move(first)),
              m_onLastUnsubscribed(std::move(last))
        {
        }

        ~Core()
        {
            // The last strong reference may be a job's on the queue itself; a thread cannot join
            // itself, so the queue is handed to the background pool to be wound down there.
            if (m_queue && m_queue->isCurrent()) {
                std::shared_ptr<Platform::SerialQueue> queue(m_queue.release());
                Platform::runInBackground([queue] {});
            }
        }

        static EventStream<T> subscribe(const std::shared_ptr<Core>& self,
                                        std::optional<EventBufferingPolicy> policy, Filter filter)
        {
            size_t capacity = 0;
            if (!policy) {
                capacity = static_cast<size_t>(std::max<std::int64_t>(self->defaultBufferSize, 1));
            } else if (!policy->isUnbounded()) {
                capacity = static_cast<size_t>(std::max<std::int64_t>(policy->count(), 1));
            }
            auto stream = std::make_shared<detail::StreamCore<T>>(capacity);

            std::int64_t id = 0;
            bool terminated = false;
            {
                std::lock_guard lock(self->m_mutex);
                if (self->m_terminated) {
                    terminated = true;
                } else {
                    if (self->m_nextID == std::numeric_limits<std::int64_t>::max()) {
                        qFatal("Norvane: Broadcaster ran out of subscriber ids");
                    }
                    id = self->m_nextID++;
                    auto shared = filter ? std::make_shared<const Filter>(std::move(filter)) : nullptr;
                    self->m_subscribers.emplace(id, Subscriber{stream, std::move(shared)});
                    if (self->m_subscribers.size() == 1) {
                        self->scheduleLocked();
                    }
                }
            }
            if (terminated) {
                stream->end(false);
                return EventStream<T>(std::move(stream));
            }
            std::weak_ptr<Core> weak = self;
            stream->setOnTermination([weak, id] {
                if (auto core = weak.lock()) {
                    std::lock_guard lock(core->m_mutex);
                    core->unsubscribeLocked(id);
                }
            });
            return EventStream<T>(std::move(stream));
        }

        void broadcast(const T& event)
        {
            SignpostInterval interval("Broadcaster.broadcast");
            std::optional<Subscriber> single;
            std::vector<Subscriber> many;
            {
                std::lock_guard lock(m_mutex);
                if (!m_terminated) {
                    if (m_subscribers.size() == 1) {
                        single = m_subscribers.begin()->second;
                    } else if (m_subscribers.size() > 1) {
                        many.reserve(m_subscribers.size());
                        for (const auto& entry : m_subscribers) {
                            many.push_back(entry.second);
                        }
                    }
                }
            }
            long delivered = 0;
            const auto deliver = [&](const Subscriber& subscriber) {
                if (subscriber.accepts(event)) {
                    subscriber.continuation->yield(event);
                    ++delivered;
                }
            };
            if (single) {
                deliver(*single);
            }
            for (const Subscriber& subscriber : many) {
                deliver(subscriber);
            }
            interval.end("subs=%ld", delivered);
        }

        void finishAll(bool terminate)
        {
            std::vector<Subscriber> taken;
            {
                std::lock_guard lock(m_mutex);
                if (terminate) {
                    m_terminated = true;
                }
                taken.reserve(m_subscribers.size());
                for (auto& entry : m_subscribers) {
                    taken.push_back(std::move(entry.second));
                }
                m_subscribers.clear();
                if (!taken.empty()) {
                    scheduleLocked();
                }
            }
            for (const Subscriber& subscriber : taken) {
                subscriber.continuation->end(false);
            }
        }

        // The owner let go: end every live stream, refuse new ones, and run no more hooks.
        void release()
        {
            std::vector<Subscriber> taken;
            {
                std::lock_guard lock(m_mutex);
                m_terminated = true;
                m_released = true;
                for (auto& entry : m_subscribers) {
                    taken.push_back(std::move(entry.second));
                }
                m_subscribers.clear();
            }
            for (const Subscriber& subscriber : taken) {
                subscriber.continuation->end(false);
            }
        }

        bool hasInterestedSubscriber(const T& probe) const
        {
            std::lock_guard lock(m_mutex);
            for (const auto& entry : m_subscribers) {
                if (entry.second.accepts(probe)) {
                    return true;
                }
            }
            return false;
        }

        void waitForReconciliation()
        {
            Platform::SerialQueue* queue = nullptr;
            {
                std::lock_guard lock(m_mutex);
                queue = m_queue.get();
            }
            if (queue) {
                queue->sync([] {});
            }
        }

        std::int64_t nextSubscriberID() const
        {
            std::lock_guard lock(m_mutex);
            return m_nextID;
        }
        size_t subscriberCount() const
        {
            std::lock_guard lock(m_mutex);
            return m_subscribers.size();
        }
        bool isTerminated() const
        {
            std::lock_guard lock(m_mutex);
            return m_terminated;
        }
        bool isAttached() const
        {
            std::lock_guard lock(m_mutex);
            return m_attached;
        }

        const std::int64_t defaultBufferSize;

    private:
        void unsubscribeLocked(std::int64_t id)
        {
            const size_t before = m_subscribers.size();
            m_subscribers.erase(id);
            if (before > 0 && m_subscribers.empty()) {
                scheduleLocked();
            }
        }

        // Only enqueues; the queue's thread starts with the first job.
        void scheduleLocked()
        {
            if (!m_queue) {
                m_queue = std::make_unique<Platform::SerialQueue>(reconciliationQueueLabel());
            }
            std::weak_ptr<Core> weak = this->shared_from_this();
            m_queue->async([weak] {
                if (auto core = weak.lock()) {
                    core->reconcile();
                }
            });
        }

        void reconcile()
        {
            bool want = false;
            bool attached = false;
            {
                std::lock_guard lock(m_mutex);
                if (m_released) {
                    return;
                }
                want = !m_subscribers.empty();
                attached = m_attached;
            }
            while (want != attached) {
                if (want) {
                    if (m_onFirstSubscriber) {
                        m_onFirstSubscriber();
                    }
                } else if (m_onLastUnsubscribed) {
                    m_onLastUnsubscribed();
                }
                std::lock_guard lock(m_mutex);
                m_attached = want;
                attached = want;
                if (m_released) {
                    return;
                }
                want = !m_subscribers.empty();
            }
        }

        mutable std::mutex m_mutex;
        std::int64_t m_nextID = 0;
        std::map<std::int64_t, Subscriber> m_subscribers;
        bool m_attached = false;
        bool m_terminated = false;
        bool m_released = false;
        const Hook m_onFirstSubscriber;
        const Hook m_onLastUnsubscribed;
        std::unique_ptr<Platform::SerialQueue> m_queue;
    };

    std::shared_ptr<Core> m_core;
};

} // namespace Norvane
