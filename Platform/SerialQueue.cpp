#include "Platform/SerialQueue.h"

#include <pthread.h>

namespace Platform {

namespace {
thread_local const SerialQueue* currentQueue = nullptr;
}

SerialQueue::SerialQueue(QString label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from one of its own jobs: the worker cannot join itself.
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

bool SerialQueue::isCurrent() const { return currentQueue == this; }

void SerialQueue::async(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SerialQueue::run()
{
    // Linux limits thread names to 15 characters; keep the end, which names the purpose.
    QByteArray name = m_label.toUtf8();
    if (name.size() > 15) {
        name = name.right(15);
    }
    pthread_setname_np(pthread_self(), name.constData());
    currentQueue = this;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_jobs.empty()) {
                break;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
    currentQueue = nullptr;
}

} // namespace Platform
