// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SerialQueue.h"

#include <pthread.h>

namespace Platform
{

namespace
{
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    // Linux limits thread names to 15 characters; keep the end, which names the purpose.
    QByteArray name = m_label.toUtf8();
    if (name.size() > 15) {
        name = name.right(15);
    }
    m_thread = std::thread(&SerialQueue::run, m_state, this, name);
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from one of its own jobs: the worker cannot join itself. It keeps the shared state
        // and ends after the jobs still queued.
        currentQueue = nullptr;
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool SerialQueue::isCurrent() const
{
    return currentQueue == this;
}

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->jobs.push_back(std::move(job));
    }
    m_state->wake.notify_one();
}

void SerialQueue::run(std::shared_ptr<State> state, const SerialQueue* owner, QByteArray name)
{
    pthread_setname_np(pthread_self(), name.constData());
    currentQueue = owner;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
            if (state->jobs.empty()) {
                break;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
        }
        job();
    }
    currentQueue = nullptr;
}

} // namespace Platform
