// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/SqliteHandles.h"

#include <QString>

namespace Lumbrel
{

// Runs a set-up statement whose outcome is not checked.
void runUnchecked(sqlite3* db, const char* sql);

// Opens the file read only. In a folder where nothing can be written and with no write-ahead log beside
// it, SQLite cannot make the log's index file a WAL library needs: the file is then read as one that
// does not change, which it cannot while its folder stays as it is.
int openReadOnly(const QString& file, sqlite3** db);

// A connection to the library file, set up for its use: the writer (read-write, created when missing,
// the file put in WAL mode) or one of the search's readers (read only). Empty, with one printed line,
// when the file cannot be opened.
enum class ConnectionUse { writer, search };
SqliteConnection openLibraryConnection(const QString& path, ConnectionUse use);

} // namespace Lumbrel
