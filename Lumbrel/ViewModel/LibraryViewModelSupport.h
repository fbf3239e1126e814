// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// Small helpers shared by the view model's source files.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Norvane/Core/VLCError.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QString>
#include <QTimer>

#include <stop_token>

#include <chrono>
#include <exception>

namespace Lumbrel
{

// The text a user sees for a failure.
inline QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& e) {
        return e.description();
    } catch (const Norvane::VLCError& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// Suspends for the time on the monotonic clock, without a coarse timer's slack. A stop ends the wait
// at the next turn of the event loop, so that a superseded wait leaves nothing suspended behind it.
inline QCoro::Task<void> pause(std::chrono::milliseconds duration, std::stop_token stop = {})
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    std::stop_callback onStop(stop,
                              [&timer] { QMetaObject::invokeMethod(&timer, [&timer] { timer.start(0); }); });
    co_await timer;
}

} // namespace Lumbrel
