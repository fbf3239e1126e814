// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/LibraryConnection.h"

#include "Lumbrel/Store/Console.h"

#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace Lumbrel
{

void runUnchecked(sqlite3* db, const char* sql)
{
    if (const SqliteStatement statement = prepareStatement(db, sql)) {
        sqlite3_step(statement.get());
    }
}

int openReadOnly(const QString& file, sqlite3** db)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0 &&
        !QFileInfo::exists(file + QStringLiteral("-wal"))) {
        const QByteArray uri =
            QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath()).toEncoded() + "?immutable=1";
        return sqlite3_open_v2(uri.constData(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    return sqlite3_open_v2(QFile::encodeName(file).constData(), db, SQLITE_OPEN_READONLY, nullptr);
}

SqliteConnection openLibraryConnection(const QString& path, ConnectionUse use)
{
    sqlite3* raw = nullptr;
    const int rc = use == ConnectionUse::writer
                       ? sqlite3_open_v2(QFile::encodeName(path).constData(), &raw,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
                       : openReadOnly(path, &raw);
    SqliteConnection db(raw);
    if (rc != SQLITE_OK) {
        printLine(QStringLiteral("DatabaseManager: Error opening database: ") + path + QStringLiteral(": ") +
                  QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
        return {};
    }
    sqlite3_busy_timeout(db.get(), 5000);
    if (use == ConnectionUse::writer) {
        // The journal mode belongs to the file: the readers find it set.
        runUnchecked(db.get(), "PRAGMA journal_mode=WAL;");
        runUnchecked(db.get(), "PRAGMA synchronous=NORMAL;");
    }
    // Several readers cache the same pages, and the system's file cache serves a search as fast as a
    // larger cache of their own (measured on a 1.5 million row table): 8 MiB each.
    runUnchecked(db.get(), "PRAGMA cache_size=-8192;");
    if (use == ConnectionUse::search) {
        // A search reads megabytes of the index's pages: mapped, they need no copy through the file cache.
        runUnchecked(db.get(), "PRAGMA mmap_size=4294967296;");
    }
    runUnchecked(db.get(), "PRAGMA foreign_keys=ON;");
    return db;
}

} // namespace Lumbrel
