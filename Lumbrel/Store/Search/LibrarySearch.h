// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/Store/Search/FullTextSearch.h"
#include "Lumbrel/Store/Search/SearchQuery.h"
#include "Lumbrel/Store/SqliteHandles.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

struct sqlite3;

namespace Platform
{
class SerialQueue;
}

namespace Lumbrel
{

class DatabaseHealth;
class DatabaseSession;

// The library's search, in one place: its read-only connections, the way each query is read, and the
// fallback when a faster way cannot answer. Each connection has a queue of its own beside the writer; in
// WAL mode each reads its own committed snapshot, so a long search never holds up a write, and one search
// can read parts of the full-text table on several of them at once. The ranking and the page reader it
// calls are FullTextSearch's and FullTextPages'. DatabaseManager owns one and opens and closes its
// connections with the file.
class LibrarySearch
{
public:
    using Rows = FullTextRows;
    // Read in the same read transaction as the rows, in their state (a search's videos).
    using AlsoRead = FullTextSearch::AlsoRead;
    // How an answer came: from the index's pages by one read or in rowid ranges read together, by FTS5's
    // statements on one connection or in rowid ranges, or by one read transaction after writes kept
    // landing between the reads of every attempt.
    enum class Answer { pages, pagesInRanges, engine, engineInRanges, oneTransaction };
    struct Found {
        SearchRows rows;
        Answer way = Answer::engine;
    };

    // `connections` read-only connections (0: one per core, at most 8), opened by open().
    LibrarySearch(QString dbPath, DatabaseHealth& health, int connections);
    ~LibrarySearch();

    LibrarySearch(const LibrarySearch&) = delete;
    LibrarySearch& operator=(const LibrarySearch&) = delete;

    // The best 60 rows of the query by bm25, best first, each with `video_id`, `time`, `snippet` and
    // `rank`, all of one state of the table however writes land meanwhile, and `alsoRead` (when given)
    // read in that state too. A query that can match 10 × `minRowsPerRange` rows or more (as the phrases'
    // rows, counted first, or the index's pages show) is read in rowid ranges of at least
    // `minRowsPerRange` rows, one per connection, at once; a query of fewer, by one read on one
    // connection. Fails with the database's error, or with QueryInterrupted when `stop` is requested.
    QCoro::Task<Found> rows(SearchQuery query, qint64 minRowsPerRange, std::stop_token stop = {},
                            AlsoRead alsoRead = {});

    // Copies the full-text rows' lengths, for every connection to share, off the caller's thread; the
    // copy is made again only once the full-text table has changed. Runs by itself when the library
    // opens; an import calls it when it ends, so that the first search after it need not wait for the
    // copy. A search that finds the copy out of date waits for a copy under way, or reads the lengths
    // itself. The future ends when the copy is ready (or could not be made).
    QFuture<void> prepare();
    int connections() const { return int(m_readers.size()); }
    // The page reader's check against FTS5 on the library open now, and the seam that makes the reader
    // disagree (see FullTextSearch::pagesCheck and setPagesTamper).
    FullTextSearch::PagesCheck pagesCheck() const { return m_fullText.pagesCheck(); }
    void setPagesTamper(FullTextSearch::PagesTamper tamper) { m_fullText.setPagesTamper(std::move(tamper)); }
    // The page reader on or off (see FullTextSearch::pagesEnabled).
    bool pagesEnabled() const { return m_fullText.pagesEnabled(); }
    void setPagesEnabled(bool enabled) { m_fullText.setPagesEnabled(enabled); }

    // The rows of statements over parts of the table, each part's ranks made bm25's whole.
    static SearchRows weighed(QList<Rows> parts);

    // Single reads, each the one way it names, on connection `connection` (modulo the pool's size): for
    // comparing the ways with each other and with FTS5's own statement. Reads on one connection run one
    // at a time, in order, beside the writes; reads on different connections run at once. When `stop` is
    // requested before or while a read runs, the read stops and the future fails with QueryInterrupted;
    // the connection stays usable.
    QFuture<SqlRows> query(const QString& sql, const SqlParams& params = {}, std::stop_token stop = {},
                           int connection = 0);
    // The ranked statement over the whole table.
    QFuture<Rows> ranked(const SearchQuery& query, std::stop_token stop = {}, int connection = 0);
    // The ranked statement over the rowids `first` to `last`, with the lengths the connection keeps of
    // those rows (copied again whenever the table has changed) when the shared ones are out of date.
    QFuture<Rows> rankedRange(const SearchQuery& query, qint64 first, qint64 last, std::stop_token stop = {},
                              int connection = 0);
    // A query of one phrase ranked in one pass, from the pages or inside FTS5, in one read transaction.
    QFuture<Rows> rankedTop(const SearchQuery& query, std::stop_token stop = {}, int connection = 0,
                            AlsoRead alsoRead = {});
    // A query of plain words read from the index's pages: nothing when the pages cannot answer it. With
    // `manyRows`, a query that may match that many rows or more is left unread, with `many` set. The
    // rows read, `alsoRead` reads in their state (in the same read transaction).
    QFuture<std::optional<Rows>> fromPages(const SearchQuery& query, std::stop_token stop = {},
                                           int connection = 0, qint64 manyRows = 0, AlsoRead alsoRead = {});

    // The file's life, as DatabaseManager opens, moves and closes it.
    // Opens every connection on the file, which the writer has set up; each is kept only while `open`
    // holds once it is ready (a connection still opening when the library closes closes again).
    void open(const std::atomic<bool>& open);
    // Closes the connections once their queued reads are done.
    void closeConnections();
    // Closes them later, on their own queues (a library that could not be opened after all).
    void closeConnectionsSoon();
    // No copy of the lengths starts from here on (the library closes).
    void stopPreparing() { m_fullText.close(); }
    // The lengths and their connection belong to the file open until now; the next one's page reader is
    // checked anew.
    void forget() { m_fullText.forget(); }
    // The writer's removals of full-text rows, which the lengths follow (see FullTextSearch).
    void watchRemovals(sqlite3* writer) { m_fullText.watchRemovals(writer); }
    void noteRemoval() { m_fullText.noteRemoval(); }

private:
    struct Reader {
        SqliteConnection db;
        std::unique_ptr<Platform::SerialQueue> queue;
        // Only ever touched on the queue.
        FullTextTally tally;
        FullTextLengths lengths;
        FullTextSearch::PagesStatements pages;
    };
    template <class Result, class Read> QFuture<Result> read(int connection, std::stop_token stop, Read body);
    void openReader(Reader& reader, const std::atomic<bool>& open);

    // The states of the full-text table that the reads of one attempt saw (see FullTextRows::index):
    // its rows are those of one state only when every read saw the same.
    struct Seen {
        QByteArray state;
        bool any = false;
        bool mixed = false;
        // Read along with the rows where the reads can, in their state: then `alsoReadDone`.
        AlsoRead alsoRead;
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
    // How a query is split into rowid ranges.
    struct Split {
        qint64 minRowsPerRange = 1;
        // From how many matches on a query is read in rowid ranges.
        qint64 manyRows() const
        {
            return minRowsPerRange > std::numeric_limits<qint64>::max() / 10
                       ? std::numeric_limits<qint64>::max()
                       : 10 * minRowsPerRange;
        }
    };
    // How many times a search reads on several connections before a write that landed between its reads
    // leaves it to one read transaction on one connection.
    static constexpr int kAttempts = 3;

    // One attempt, on as many connections as help: the index's pages when they can answer, else FTS5's
    // statements.
    QCoro::Task<SearchRows> rowsOnce(SearchQuery query, Split split, std::stop_token stop, Seen& seen);
    // The rows in one read transaction on one connection, which `alsoRead` reads in too.
    QCoro::Task<SearchRows> rowsAtOnce(SearchQuery query, std::stop_token stop, AlsoRead alsoRead);
    // `alsoRead` in a read transaction of its own; the state of the table it saw.
    QFuture<QByteArray> readAlso(AlsoRead alsoRead, SearchRows rows, std::stop_token stop);

    // The ways. From the pages: by one read, or a heavy query in rowid ranges read together, all in one
    // state of the table (with `seen.alsoRead` when it asks); nothing when the pages cannot answer.
    QCoro::Task<std::optional<SearchRows>> fromPagesAtOnce(SearchQuery query, Split split,
                                                           std::stop_token stop, Seen& seen);
    QCoro::Task<std::optional<Rows>> pagesInRanges(SearchQuery query, qint64 lo, qint64 hi, qint64 ranges,
                                                   std::stop_token stop, Seen& seen);
    // By FTS5: one list's one pass; a long prefix over the whole table; each phrase's rows (none when no
    // row matches); a query of several phrases by one statement or by rowid ranges.
    QCoro::Task<SearchRows> engine(SearchQuery query, Split split, std::stop_token stop, Seen& seen);
    QCoro::Task<SearchRows> onePass(SearchQuery query, std::stop_token stop, Seen& seen);
    QCoro::Task<std::pair<qint64, qint64>> rowidEnds(std::stop_token stop);
    QCoro::Task<SearchRows> whole(SearchQuery query, qint64 lo, qint64 hi, std::stop_token stop, Seen& seen);
    QCoro::Task<SearchRows> inRanges(SearchQuery query, QString hits, qint64 lo, qint64 hi, qint64 ranges,
                                     std::stop_token stop, Seen& seen);

    // What one read tells of a query of several phrases before it is ranked in ranges: the rowids' ends
    // (with `ends`), the ranges they make, each phrase's rows (`none` when no row matches) and, when
    // the matches are few or the ranges too, the rows themselves ranked by one statement, with
    // `alsoRead` read along.
    struct Counted {
        QByteArray index;
        bool none = false;
        QString hits;
        qint64 lo = 0;
        qint64 hi = -1;
        qint64 ranges = 0;
        std::optional<Rows> single;
    };
    QFuture<Counted> countedRead(const SearchQuery& query, Split split, bool ends, std::stop_token stop,
                                 AlsoRead alsoRead);

    // The statements' reads behind the ways.
    QFuture<Rows> rankedRead(const QString& sql, const SqlParams& params, std::stop_token stop,
                             int connection);
    QFuture<Rows> rangeRead(const SqlParams& params, qint64 first, qint64 last, std::stop_token stop,
                            int connection);
    // The pages read by one read per range (the full-text rowids of each, in order) at once, on
    // connections 1 to the number of ranges, all in one state of the table (see
    // FullTextSearch::rankedPagesTogether): their rows, one after the other, are the best, best first.
    // Each future has nothing when the reads could not begin on one state or the pages cannot answer.
    QList<QFuture<std::optional<Rows>>> pagesTogether(const SearchQuery& query,
                                                      const QList<std::pair<qint64, qint64>>& ranges,
                                                      std::stop_token stop, AlsoRead alsoRead);
    // The best 60 of the ranges' rows, ties in rowid order.
    static SearchRows bestOf(SearchRows rows);

    QString m_dbPath;
    DatabaseHealth& m_health;
    // The full-text index's internals: the lengths shared by the connections, and the reads.
    FullTextSearch m_fullText;
    std::vector<Reader> m_readers;
    // Held while the reads of one search that wait for each other are queued, so that every connection
    // queues two searches' reads in the same order.
    std::mutex m_queueingTogether;
};

} // namespace Lumbrel
