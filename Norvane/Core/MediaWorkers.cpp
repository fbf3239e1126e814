// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/MediaWorkers.h"

#include "Platform/Background.h"

#include <QRunnable>
#include <QThreadPool>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace Norvane::detail
{

// Runs background jobs on a shared pool of at most eight threads, or at a given time on one
// deadline thread. Deadline jobs sit in a map ordered by time, and a second map leads from an id
// to its time so that a cancel can find the job. One mutex guards both maps and is released while
// a job runs. Deadline jobs run one after another, so a slow one delays those behind it.
QThreadPool* mediaWorkers()
{
    // Leaked on purpose: helper players may still be stopping when static destructors run.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        p->setExpiryTimeout(10000);
        Platform::registerWorkerPool(p);
        return p;
    }();
    return pool;
}

void runOnMediaWorker(std::function<void()> job)
{
    mediaWorkers()->start(std::move(job));
}

namespace
{

class DeadlineThread
{
public:
    DeadlineThread()
    {
        // Started in the constructor body, when all members that run() uses are initialised.
        std::thread([this] { run(); }).detach();
    }

    DeadlineId schedule(std::chrono::steady_clock::time_point when, std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        const DeadlineId id = ++m_lastId;
        m_jobs.emplace(Key{when, id}, std::move(job));
        m_ids.emplace(id, when);
        // The new job may be due before the one run() is sleeping for, so it has to look again.
        m_wake.notify_one();
        return id;
    }

    void cancel(DeadlineId id)
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_ids.find(id);
        // An id that is unknown, cancelled or already taken by run() is ignored; a job that has
        // started is not stopped.
        if (it == m_ids.end()) {
            return;
        }
        m_jobs.erase(Key{it->second, id});
        m_ids.erase(it);
    }

private:
    struct Key {
        std::chrono::steady_clock::time_point when;
        DeadlineId id;
        bool operator<(const Key& other) const
        {
            // The id breaks ties, so jobs with equal times both keep an entry and run in the order
            // they were scheduled.
            return when != other.when ? when < other.when : id < other.id;
        }
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_jobs.empty()) {
                m_wake.wait(lock);
                continue;
            }
            const auto first = m_jobs.begin();
            // A copy: the entry may be cancelled while the lock is released.
            const auto when = first->first.when;
            if (std::chrono::steady_clock::now() < when) {
                m_wake.wait_until(lock, when);
                continue;
            }
            std::function<void()> job = std::move(first->second);
            // Uses first, so it must come before the erase that invalidates it.
            m_ids.erase(first->first.id);
            m_jobs.erase(first);
            // Released so that the job can itself schedule or cancel deadlines without deadlock.
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<Key, std::function<void()>> m_jobs;
    std::map<DeadlineId, std::chrono::steady_clock::time_point> m_ids;
    DeadlineId m_lastId = 0;
};

DeadlineThread& deadlineThread()
{
    // Leaked: its detached thread must never see a destroyed object.
    static auto* thread = new DeadlineThread;
    return *thread;
}

} // namespace

DeadlineId scheduleDeadline(std::chrono::steady_clock::time_point when, std::function<void()> job)
{
    return deadlineThread().schedule(when, std::move(job));
}

void cancelDeadline(DeadlineId id)
{
    deadlineThread().cancel(id);
}

} // namespace Norvane::detail
