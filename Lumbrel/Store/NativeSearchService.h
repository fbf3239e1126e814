// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/Records.h"
#include "Lumbrel/Store/SearchQuery.h"

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <limits>
#include <optional>
#include <stop_token>
#include <utility>

namespace Lumbrel
{

class DatabaseManager;
class NativeLibraryService;

// Full-text search over the subtitle passages and YouTube descriptions.
class NativeSearchService
{
public:
    static NativeSearchService& shared();
    // A query that can match 10 × `minRowsPerRange` rows or more (as the phrases' rows, counted first,
    // or the index's pages show) is read in rowid ranges of at least `minRowsPerRange` rows, one per
    // search connection, at once; a query of fewer, by one read on one connection.
    explicit NativeSearchService(DatabaseManager& db, NativeLibraryService& library,
                                 qint64 minRowsPerRange = 10000);

    // One result per matching video, best first. A failing full-text statement gives an empty list and a
    // printed line; only a failure of the video lookup reaches the caller. Searches run on the database's
    // search connections, never in the way of writes, and the videos are read in the same state of the
    // library as the rows: a video deleted meanwhile is in both or in neither. When `stop` is requested (a
    // newer search superseded this one) the running statement is interrupted and the result is an empty list,
    // with nothing printed.
    QCoro::Task<QList<SearchResult>> search(QString text, std::stop_token stop = {});

    // Readies the search for the library's present content off the caller's thread (see
    // DatabaseManager::prepareSearch): for when a batch of subtitles has been stored.
    QFuture<void> prepare();

    // The full-text statement's rows for a match expression: the best 60 by bm25, best first, each with
    // `video_id`, `time`, `snippet` and `rank`, all of one state of the table, however writes land
    // meanwhile. Fails with the database's error, or with QueryInterrupted when `stop` is requested. On a
    // large table the statement also runs once per rowid range, each range on a search connection of its own,
    // and the ranges' best rows are merged: bm25 takes its figures (row count, lengths, each phrase's hits)
    // from the whole table, so a row scores the same in a range as in the whole, and the merge gives the rows
    // of the single statement.
    QCoro::Task<SqlRows> matchingRows(SearchQuery query, std::stop_token stop = {});

    // The rows of statements over parts of the table, each part's ranks made bm25's whole.
    static SqlRows weighed(QList<DatabaseManager::RankedRows> parts);

    // How the searches and matchingRows calls of this service were answered so far, each way counted
    // once per answer: from the index's pages by one read or in rowid ranges read together, by FTS5's
    // statements on one connection or in rowid ranges, or by one read transaction after writes kept
    // landing between the reads of every attempt. A read-only diagnostic.
    enum class Answer { pages, pagesInRanges, engine, engineInRanges, oneTransaction };
    qint64 answered(Answer how) const { return m_answered[size_t(how)].load(); }

private:
    // The states of the full-text table that the reads of one attempt saw (see FullTextRows::index):
    // its rows are those of one state only when every read saw the same.
    struct Seen {
        QByteArray state;
        bool any = false;
        bool mixed = false;
        // Read along with the rows where the reads can, in their state: then `alsoReadDone`.
        DatabaseManager::AlsoRead alsoRead;
        bool alsoReadDone = false;
        Answer way = Answer::engine;
        void see(const QByteArray& read)
        {
            if (!any) {
                state = read;
                any = true;
            } else if (read != state) {
                mixed = true;
            }
        }
    };
    // How many times a search reads on several connections before a write that landed between its
    // reads leaves it to one read transaction on one connection.
    static constexpr int kAttempts = 3;

    // One attempt of matchingRows, on as many connections as help.
    QCoro::Task<SqlRows> rowsOnce(SearchQuery query, std::stop_token stop, Seen& seen);
    // The rows in one read transaction on one connection, which `alsoRead` reads in too.
    QCoro::Task<SqlRows> rowsAtOnce(SearchQuery query, std::stop_token stop,
                                    DatabaseManager::AlsoRead alsoRead = {});
    // The steps of rowsOnce: a query of one phrase read from one list; the table's first and last
    // rowids; a long prefix over the whole table; each phrase's rows (none when no row matches); and a
    // query of several phrases by one statement or by rowid ranges.
    QCoro::Task<SqlRows> readOneList(SearchQuery query, std::stop_token stop, Seen& seen);
    // A query the index's pages answer, read in rowid ranges at once, all in one state of the table
    // (see DatabaseManager::searchPagesTogether), with the videos when `seen` asks; nothing when the
    // table is too small for ranges, the ranges could not begin on one state or the pages cannot
    // answer.
    QCoro::Task<std::optional<SqlRows>> readFromPagesInRanges(SearchQuery query, std::stop_token stop,
                                                              Seen& seen);
    QCoro::Task<std::optional<DatabaseManager::RankedRows>> readPagesInRanges(SearchQuery query, qint64 lo,
                                                                              qint64 hi, qint64 ranges,
                                                                              std::stop_token stop,
                                                                              Seen& seen);
    QCoro::Task<std::pair<qint64, qint64>> rowidEnds(std::stop_token stop);
    QCoro::Task<SqlRows> readWhole(SearchQuery query, qint64 lo, qint64 hi, std::stop_token stop, Seen& seen);
    QCoro::Task<std::optional<QString>> phraseHits(SearchQuery query, std::stop_token stop, Seen& seen);
    QCoro::Task<SqlRows> readSingle(SearchQuery query, QString hits, std::stop_token stop, Seen& seen);
    QCoro::Task<SqlRows> readRanges(SearchQuery query, QString hits, qint64 lo, qint64 hi, qint64 ranges,
                                    std::stop_token stop, Seen& seen);
    // From how many matches on a query is read in rowid ranges.
    qint64 manyRows() const
    {
        return m_minRowsPerRange > std::numeric_limits<qint64>::max() / 10
                   ? std::numeric_limits<qint64>::max()
                   : 10 * m_minRowsPerRange;
    }
    // The best 60 of the ranges' rows, ties in rowid order.
    static SqlRows bestOf(SqlRows rows);

    DatabaseManager& m_db;
    NativeLibraryService& m_library;
    qint64 m_minRowsPerRange;
    std::array<std::atomic<qint64>, 5> m_answered{};
    void count(Answer how) { ++m_answered[size_t(how)]; }
};

} // namespace Lumbrel
