#pragma once

// Small helpers shared by the view model's source files.
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "Norvane/Core/VLCError.h"

#include <QCoroTask>
#include <QCoroTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>

namespace Lumbrel {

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

// Suspends for the time on the monotonic clock, without a coarse timer's slack.
inline QCoro::Task<void> pause(std::chrono::milliseconds duration)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

} // namespace Lumbrel
