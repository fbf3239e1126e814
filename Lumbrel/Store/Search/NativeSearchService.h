// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/Search/LibrarySearch.h"
#include "Lumbrel/Store/Search/SearchQuery.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <stop_token>

namespace Lumbrel
{

class DatabaseManager;
class NativeLibraryService;

// Full-text search over the subtitle passages and YouTube descriptions: what the user typed is parsed
// once, the library's search (DatabaseManager::search) reads its rows, and the videos of those rows
// make the results.
class NativeSearchService
{
public:
    static NativeSearchService& shared();
    // A query that can match 10 × `minRowsPerRange` rows or more is read in rowid ranges of at least
    // `minRowsPerRange` rows at once (see LibrarySearch::rows).
    explicit NativeSearchService(DatabaseManager& db, NativeLibraryService& library,
                                 qint64 minRowsPerRange = 10000);

    // One result per matching video, best first. A failing full-text statement gives an empty list and a
    // printed line; only a failure of the video lookup reaches the caller. Searches read on the library's
    // read-only search connections, never in the way of writes, and the videos are read in the same state
    // of the library as the rows: a video deleted meanwhile is in both or in neither. When `stop` is
    // requested (a newer search superseded this one) the running statement is interrupted and the result
    // is an empty list, with nothing printed.
    QCoro::Task<QList<SearchResult>> search(QString text, std::stop_token stop = {});

    // Readies the search for the library's present content off the caller's thread (see
    // LibrarySearch::prepare): for when a batch of subtitles has been stored.
    QFuture<void> prepare();

    // The rows a search ranks for a query, as LibrarySearch::rows reads them.
    QCoro::Task<SearchRows> matchingRows(SearchQuery query, std::stop_token stop = {});

    // How the searches and matchingRows calls of this service were answered so far, each way counted
    // once per answer (see LibrarySearch::Answer). A read-only diagnostic.
    using Answer = LibrarySearch::Answer;
    qint64 answered(Answer how) const { return m_answered[size_t(how)].load(); }

private:
    DatabaseManager& m_db;
    NativeLibraryService& m_library;
    qint64 m_minRowsPerRange;
    std::array<std::atomic<qint64>, 5> m_answered{};
    void count(Answer how) { ++m_answered[size_t(how)]; }
};

} // namespace Lumbrel
