// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/Background.h"

#include <QThread>

#include <mutex>
#include <vector>

namespace Platform
{

QThreadPool* backgroundPool()
{
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        // Blocking waits (parses, process runs) hold threads without using a core, so allow more
        // threads than cores; the GUI keeps its priority.
        p->setMaxThreadCount(qMax(8, QThread::idealThreadCount() * 2));
        p->setThreadPriority(QThread::LowPriority);
        return p;
    }();
    return pool;
}

namespace
{
std::mutex& poolsMutex()
{
    static std::mutex mutex;
    return mutex;
}
std::vector<QThreadPool*>& registeredPools()
{
    static std::vector<QThreadPool*> pools;
    return pools;
}
} // namespace

void registerWorkerPool(QThreadPool* pool)
{
    std::lock_guard lock(poolsMutex());
    registeredPools().push_back(pool);
}

void waitForBackgroundWork()
{
    for (;;) {
        std::vector<QThreadPool*> pools{backgroundPool(), QThreadPool::globalInstance()};
        {
            std::lock_guard lock(poolsMutex());
            pools.insert(pools.end(), registeredPools().begin(), registeredPools().end());
        }
        for (QThreadPool* pool : pools) {
            pool->waitForDone();
        }
        bool idle = true;
        for (QThreadPool* pool : pools) {
            idle = idle && pool->activeThreadCount() == 0;
        }
        if (idle) {
            return;
        }
    }
}

} // namespace Platform
