#include "Platform/Background.h"

#include <QThread>

namespace Platform {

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

} // namespace Platform
