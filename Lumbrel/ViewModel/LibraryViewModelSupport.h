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

#include <sqlite3.h>

#include <stop_token>

#include <chrono>
#include <exception>

namespace Lumbrel
{

// What a user reads for a failure of the library database: the store's own sentences as they are,
// and in place of SQLite's words (a constraint, a statement, a table name) a sentence of ours.
inline QString databaseErrorText(const DatabaseError& e)
{
    // The library service's own failure: the video it was to change is gone.
    if (e.domain() == QLatin1String("NativeLibraryService")) {
        return QStringLiteral("The video is no longer in the library.");
    }
    // Other services (the indexer) speak the user's language already; so does the store for a file
    // it cannot open or finds damaged.
    if (e.domain() != QLatin1String("DatabaseManager") ||
        e.description().startsWith(QLatin1String("The library database"))) {
        return e.description();
    }
    // SQLite names a missing video only by its constraint (extended codes are off).
    if ((e.code() & 0xff) == SQLITE_CONSTRAINT && e.description().startsWith(QLatin1String("FOREIGN KEY"))) {
        return QStringLiteral("The video is no longer in the library.");
    }
    switch (e.code() & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("The library is busy with another change. Try again in a moment.");
    case SQLITE_FULL:
        return QStringLiteral("The disk that holds the library is full, so the change was not saved.");
    case SQLITE_READONLY:
        return QStringLiteral("The library database cannot be written to, so the change was not saved.");
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
        return QStringLiteral("The library database could not be read or written. Check the disk, then "
                              "try again.");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return QStringLiteral("The library database is damaged.");
    default:
        return QStringLiteral("The library database could not carry out the request.");
    }
}

// The text a user sees for a failure.
inline QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& e) {
        return databaseErrorText(e);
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
