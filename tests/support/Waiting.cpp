// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QTimer>

namespace TestSupport
{

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    if (condition()) {
        return true;
    }
    QDeadlineTimer deadline(scaledTimeout(timeoutMs), Qt::PreciseTimer);
    // Sleeps in the event loop until something arrives: every event is handled the moment it comes,
    // and a waiting test leaves the processor to the work it waits for. The tick checks conditions
    // that other threads change without posting anything here.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.start(5);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        timeoutMs);
}

int scaledTimeout(int timeoutMs)
{
    return timeoutMs * LUMBREL_TEST_SLOWDOWN;
}

} // namespace TestSupport
