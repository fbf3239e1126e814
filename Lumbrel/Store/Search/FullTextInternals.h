// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Search/FullTextSearch.h"

#include <QByteArray>

#include <sqlite3.h>

namespace Lumbrel
{

// What FullTextSearch's reads (FullTextSearch.cpp) and its lengths (FullTextLengths.cpp) share.

// The index's structure record of the read transaction open on the session: its state (see
// FullTextRows::index).
QByteArray fullTextStructure(DatabaseSession& session);
// A copy of the lengths of the full-text rows `first` to `last` under the structure record `index`.
FullTextLengths copyLengths(sqlite3* db, QByteArray index, qint64 first, qint64 last);
// Whether a copy of the rows `first` to `last` pays for itself.
bool worthCopying(const QByteArray& index, qint64 first, qint64 last);

// The one guard of the search's read transactions. Begins one, so that the check of the lengths and
// the statements read one snapshot, and ends it whatever happens: one left open would pin this
// snapshot for good. Inside a read transaction begun already it joins that one, which its owner ends.
// With a tally, the ranking's hold on the lengths and its stop end with it too.
struct ReadTransaction {
    sqlite3* db;
    FullTextTally* tally;
    bool owned;
    ReadTransaction(DatabaseSession& session, FullTextTally& tally) : ReadTransaction(session, &tally) {}
    explicit ReadTransaction(DatabaseSession& session, FullTextTally* tally = nullptr)
        : db(session.connection()), tally(tally), owned(sqlite3_get_autocommit(db) != 0)
    {
        if (owned) {
            session.execute(QStringLiteral("BEGIN"));
        }
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    ~ReadTransaction()
    {
        if (tally) {
            tally->lengths = nullptr;
            tally->stop = {};
        }
        if (!owned) {
            return;
        }
        // A stop must not interrupt the ROLLBACK itself.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        if (!sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
};

} // namespace Lumbrel
