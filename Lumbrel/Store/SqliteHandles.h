// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <sqlite3.h>

#include <memory>

namespace Lumbrel
{

// One owner for each SQLite handle: a statement is finalized and a connection closed exactly once,
// on every path out, including errors and exceptions.
struct SqliteStatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteStatementFinalizer>;

struct SqliteConnectionCloser {
    // close_v2: a connection whose statements are still open is closed when the last one goes.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteConnectionCloser>;

// Prepares `sql` on `db`; an empty owner when it cannot be prepared (sqlite3_errmsg(db) says why).
inline SqliteStatement prepareStatement(sqlite3* db, const char* sql, int bytes = -1)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, bytes, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return {};
    }
    return SqliteStatement(raw);
}

} // namespace Lumbrel
