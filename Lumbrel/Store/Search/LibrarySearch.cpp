// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/LibrarySearch.h"

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/LibraryConnection.h"
#include "Lumbrel/Store/Search/FullTextInternals.h"
#include "Lumbrel/Store/Search/ReadTogether.h"
#include "Lumbrel/Store/SqlRowReader.h"
#include "Platform/SerialQueue.h"

#include <QCoroFuture>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <tuple>

namespace Lumbrel
{

namespace
{

// Each phrase's rows, as lumbrel_phrase_hits gives them.
QList<qint64> countsOf(const QString& hits)
{
    QList<qint64> counts;
    for (const QString& n : hits.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        counts.append(n.toLongLong());
    }
    return counts;
}

} // namespace

LibrarySearch::LibrarySearch(QString dbPath, DatabaseHealth& health, int connections)
    : m_dbPath(std::move(dbPath)), m_health(health), m_fullText(m_dbPath, health)
{
    // The queues exist for the instance's whole life, also while the library is closed, so that a new
    // library can open them again without the list changing under a search.
    const int count = connections > 0 ? connections : std::clamp(QThread::idealThreadCount(), 1, 8);
    m_readers.resize(size_t(count));
    for (Reader& reader : m_readers) {
        reader.queue = std::make_unique<Platform::SerialQueue>(QStringLiteral("lumbrel.database.search"));
    }
}

LibrarySearch::~LibrarySearch() = default;

// ---- The connections ----

void LibrarySearch::open(const std::atomic<bool>& open)
{
    for (Reader& reader : m_readers) {
        reader.queue->sync([this, &reader, &open] { openReader(reader, open); });
    }
}

void LibrarySearch::openReader(Reader& reader, const std::atomic<bool>& open)
{
    SqliteConnection db = openLibraryConnection(m_dbPath, ConnectionUse::search);
    if (!db) {
        return;
    }
    // The search's ranking; without it (no FTS5) the search statement fails and says so.
    addFullTextRank(db.get(), reader.tally);
    if (open) {
        // The page reader's statements of the connection closed before go first.
        reader.pages = std::make_shared<FullTextPages::Statements>(db.get());
        reader.db = std::move(db);
    }
}

void LibrarySearch::closeConnections()
{
    for (Reader& reader : m_readers) {
        reader.queue->sync([&reader] {
            reader.pages.reset();
            reader.db.reset();
        });
    }
}

void LibrarySearch::closeConnectionsSoon()
{
    for (Reader& reader : m_readers) {
        reader.queue->async([&reader] { reader.db.reset(); });
    }
}

QFuture<void> LibrarySearch::prepare()
{
    return m_fullText.prepare();
}

template <class Result, class Read>
QFuture<Result> LibrarySearch::read(int connection, std::stop_token stop, Read body)
{
    if (m_readers.empty()) {
        return QtFuture::makeExceptionalFuture<Result>(std::make_exception_ptr(DatabaseError::notOpened()));
    }
    Reader& reader = m_readers[size_t(std::abs(connection) % int(m_readers.size()))];
    return reader.queue->submit([this, &reader, stop, body = std::move(body)]() -> Result {
        if (stop.stop_requested()) {
            throw QueryInterrupted();
        }
        sqlite3* db = reader.db.get();
        if (!db) {
            throw DatabaseError::notOpened();
        }
        // The handler sees only this read's token and is removed before the next read starts, so a
        // stop can only ever end the read it was meant for.
        sqlite3_progress_handler(
            db, 1000,
            [](void* token) { return static_cast<const std::stop_token*>(token)->stop_requested() ? 1 : 0; },
            const_cast<std::stop_token*>(&stop));
        struct Unhook {
            sqlite3* db;
            ~Unhook() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
        } unhook{db};
        try {
            DatabaseSession session(db, &m_health);
            return body(session, reader);
        } catch (const DatabaseError& error) {
            if (error.code() == SQLITE_INTERRUPT && stop.stop_requested()) {
                throw QueryInterrupted();
            }
            throw;
        }
    });
}

// ---- The single reads ----

QFuture<SqlRows> LibrarySearch::query(const QString& sql, const SqlParams& params, std::stop_token stop,
                                      int connection)
{
    return read<SqlRows>(connection, stop, [sql, params](DatabaseSession& session, Reader&) {
        return session.query(sql, params);
    });
}

QFuture<LibrarySearch::Rows> LibrarySearch::rankedRead(const QString& sql, const SqlParams& params,
                                                       std::stop_token stop, int connection)
{
    return read<Rows>(connection, stop, [this, sql, params](DatabaseSession& session, Reader& reader) {
        return m_fullText.ranked(session, reader.tally, sql, params);
    });
}

QFuture<LibrarySearch::Rows> LibrarySearch::rangeRead(const SqlParams& params, qint64 first, qint64 last,
                                                      std::stop_token stop, int connection)
{
    return read<Rows>(
        connection, stop, [this, params, first, last](DatabaseSession& session, Reader& reader) {
            return m_fullText.rankedRange(session, reader.tally, reader.lengths,
                                          FullTextSearch::rangeStatementText(), params, first, last);
        });
}

QFuture<LibrarySearch::Rows> LibrarySearch::ranked(const SearchQuery& query, std::stop_token stop,
                                                   int connection)
{
    return rankedRead(FullTextSearch::statementText(), sqlParams(query.expression()), stop, connection);
}

QFuture<LibrarySearch::Rows> LibrarySearch::rankedRange(const SearchQuery& query, qint64 first, qint64 last,
                                                        std::stop_token stop, int connection)
{
    return rangeRead(sqlParams(query.expression(), first, last), first, last, stop, connection);
}

QFuture<LibrarySearch::Rows> LibrarySearch::rankedTop(const SearchQuery& query, std::stop_token stop,
                                                      int connection, AlsoRead alsoRead)
{
    return read<Rows>(connection, stop,
                      [this, query, stop, alsoRead](DatabaseSession& session, Reader& reader) {
                          const ReadTransaction read(session);
                          Rows rows = m_fullText.rankedTop(session, reader.tally, reader.pages,
                                                           FullTextSearch::topStatementText(),
                                                           FullTextSearch::rowStatementText(),
                                                           FullTextSearch::statementText(), query, stop);
                          if (alsoRead) {
                              alsoRead(session, rows);
                          }
                          return rows;
                      });
}

QFuture<std::optional<LibrarySearch::Rows>> LibrarySearch::fromPages(const SearchQuery& query,
                                                                     std::stop_token stop, int connection,
                                                                     qint64 manyRows, AlsoRead alsoRead)
{
    return read<std::optional<Rows>>(
        connection, stop, [this, query, stop, manyRows, alsoRead](DatabaseSession& session, Reader& reader) {
            // One read transaction for the rows and what is read along, sparing a read of its own.
            const ReadTransaction read(session);
            std::optional<Rows> rows =
                m_fullText.rankedFromPages(session, reader.tally, reader.pages,
                                           FullTextSearch::rowStatementText(), query, stop, manyRows);
            if (alsoRead && rows && !rows->many) {
                alsoRead(session, *rows);
            }
            return rows;
        });
}

QFuture<QByteArray> LibrarySearch::readAlso(AlsoRead alsoRead, SearchRows rows, std::stop_token stop)
{
    return read<QByteArray>(0, stop, [alsoRead, rows](DatabaseSession& session, Reader&) {
        const ReadTransaction read(session);
        const QByteArray state = FullTextSearch::stateOf(session);
        Rows found;
        found.rows = rows;
        alsoRead(session, found);
        return state;
    });
}

QList<QFuture<std::optional<LibrarySearch::Rows>>>
LibrarySearch::pagesTogether(const SearchQuery& query, const QList<std::pair<qint64, qint64>>& ranges,
                             std::stop_token stop, AlsoRead alsoRead)
{
    QList<QFuture<std::optional<Rows>>> reads;
    if (ranges.size() >= qsizetype(m_readers.size())) {
        return reads; // every read needs a connection of its own while they wait for each other
    }
    const auto group = std::make_shared<ReadTogether>(int(ranges.size()), stop);
    // A read that ends, however it ends, meets the others no more; so does one that never began (the
    // connection closed, or the search was stopped first).
    struct Seat {
        explicit Seat(std::shared_ptr<ReadTogether> group) : group(std::move(group)) {}
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;
        ~Seat() { group->giveUp(); }
        const std::shared_ptr<ReadTogether> group;
    };
    const std::lock_guard lock(m_queueingTogether);
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        const auto seat = std::make_shared<Seat>(group);
        const qint64 first = ranges[i].first;
        const qint64 last = ranges[i].second;
        reads.append(read<std::optional<Rows>>(
            int(i + 1), stop,
            [this, seat, query, first, last, i, alsoRead, stop](DatabaseSession& session, Reader& reader) {
                try {
                    std::optional<Rows> read = m_fullText.rankedPagesTogether(
                        session, reader.tally, reader.pages, FullTextSearch::rowStatementText(), query, first,
                        last, *seat->group, int(i), alsoRead, stop);
                    if (!read) {
                        seat->group->giveUp();
                    }
                    return read;
                } catch (...) {
                    seat->group->giveUp();
                    throw;
                }
            }));
    }
    return reads;
}

// ---- The choice ----

SearchRows LibrarySearch::weighed(QList<Rows> parts)
{
    // Every part ranked the same query, so either all are unweighted or none is; a one-phrase query's
    // matches are the phrase's rows, counted across the parts.
    int64_t rows = 0;
    int64_t matches = 0;
    bool unweighted = false;
    for (const Rows& part : parts) {
        unweighted = unweighted || part.tally.unweighted;
        rows = std::max(rows, part.tally.rows);
        matches += part.tally.matches;
    }
    const double weight = phraseWeight(rows, matches);
    SearchRows all;
    for (Rows& part : parts) {
        for (SearchRow& row : part.rows) {
            if (unweighted) {
                row.rank = weighedRank(row.rank, weight);
            }
            all.append(std::move(row));
        }
    }
    return all;
}

QCoro::Task<LibrarySearch::Found> LibrarySearch::rows(SearchQuery query, qint64 minRowsPerRange,
                                                      std::stop_token stop, AlsoRead alsoRead)
{
    const Split split{std::max<qint64>(1, minRowsPerRange)};
    // Reads on several connections, as long as they all saw one state of the table; else, after a few
    // attempts, one read transaction.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Seen seen;
        seen.alsoRead = alsoRead;
        SearchRows rows = co_await rowsOnce(query, split, stop, seen);
        if (seen.mixed) {
            continue;
        }
        if (alsoRead && !seen.alsoReadDone && !rows.isEmpty()) {
            // Read apart from the rows, it counts only when it saw their state.
            QFuture<QByteArray> also = readAlso(alsoRead, rows, stop);
            seen.see(co_await also);
            if (seen.mixed) {
                continue;
            }
        }
        co_return Found{std::move(rows), seen.way};
    }
    SearchRows rows = co_await rowsAtOnce(query, stop, alsoRead);
    co_return Found{std::move(rows), Answer::oneTransaction};
}

QCoro::Task<SearchRows> LibrarySearch::rowsAtOnce(SearchQuery query, std::stop_token stop, AlsoRead alsoRead)
{
    // The statements a single read runs, from the pages or inside FTS5, all in one snapshot.
    Rows all = co_await rankedTop(query, stop, 0, std::move(alsoRead));
    co_return weighed(QList<Rows>{std::move(all)});
}

QCoro::Task<SearchRows> LibrarySearch::rowsOnce(SearchQuery query, Split split, std::stop_token stop,
                                                Seen& seen)
{
    // The one place where a way that cannot answer leaves the query to the next: the pages first, then
    // FTS5's statements.
    if (m_fullText.pagesEnabled()) {
        std::optional<SearchRows> fromPages = co_await fromPagesAtOnce(query, split, stop, seen);
        if (fromPages) {
            co_return std::move(*fromPages);
        }
    }
    co_return co_await engine(query, split, stop, seen);
}

QCoro::Task<std::optional<SearchRows>> LibrarySearch::fromPagesAtOnce(SearchQuery query, Split split,
                                                                      std::stop_token stop, Seen& seen)
{
    const bool oneList = query.readsOneList() || FullTextSearch::readsOnePhraseFromPages(query);
    const qsizetype phrases = FullTextSearch::phraseCountOf(query);
    if (phrases == 0) {
        co_return std::nullopt;
    }
    // A large table's rows are read in rowid ranges at once, one per connection: a common word's rows
    // take most of a core's time for a while. Rare words are read at once by one pass, sooner than parts
    // would start: only the many rows of common words are split.
    const int connections = this->connections();
    if (connections > 2) {
        std::optional<Rows> whole = co_await fromPages(query, stop, 0, split.manyRows(), seen.alsoRead);
        if (!whole) {
            co_return std::nullopt;
        }
        if (!whole->many) {
            seen.see(whole->index);
            seen.alsoReadDone = bool(seen.alsoRead);
            seen.way = Answer::pages;
            co_return weighed(QList<Rows>{std::move(*whole)});
        }
        const std::pair<qint64, qint64> ends = co_await rowidEnds(stop);
        const qint64 ranges =
            std::min<qint64>(connections - 1, (ends.second - ends.first + 1) / split.minRowsPerRange);
        if (ranges >= 2) {
            std::optional<Rows> read =
                co_await pagesInRanges(query, ends.first, ends.second, ranges, stop, seen);
            if (read) {
                seen.way = Answer::pagesInRanges;
                co_return weighed(QList<Rows>{std::move(*read)});
            }
        }
    }
    if (oneList) {
        co_return std::nullopt; // one pass reads the pages too, in the read that falls back to FTS5
    }
    // Plain words that a row must all hold, by one read.
    std::optional<Rows> whole = co_await fromPages(query, stop, 0, 0, seen.alsoRead);
    if (!whole) {
        co_return std::nullopt;
    }
    seen.see(whole->index);
    seen.alsoReadDone = bool(seen.alsoRead);
    seen.way = Answer::pages;
    co_return weighed(QList<Rows>{std::move(*whole)});
}

QCoro::Task<std::optional<LibrarySearch::Rows>> LibrarySearch::pagesInRanges(SearchQuery query, qint64 lo,
                                                                             qint64 hi, qint64 ranges,
                                                                             std::stop_token stop, Seen& seen)
{
    std::stop_source rangeStop;
    const std::stop_callback link(stop, [rangeStop]() mutable { rangeStop.request_stop(); });
    const qint64 span = hi - lo + 1;
    // The ranges cover every rowid, those of rows added since the ends were read too.
    QList<std::pair<qint64, qint64>> ends;
    for (qint64 i = 0; i < ranges; ++i) {
        ends.append(
            {i == 0 ? std::numeric_limits<qint64>::min() : lo + span * i / ranges,
             i + 1 == ranges ? std::numeric_limits<qint64>::max() : lo + span * (i + 1) / ranges - 1});
    }
    // The parts read together, in one state of the table: what `seen` asks to read along too.
    QList<QFuture<std::optional<Rows>>> reads =
        pagesTogether(query, ends, rangeStop.get_token(), seen.alsoRead);
    if (reads.isEmpty()) {
        co_return std::nullopt;
    }
    Rows best;
    bool answered = true;
    try {
        for (QFuture<std::optional<Rows>>& read : reads) {
            std::optional<Rows> part = co_await read;
            if (!part) {
                answered = false;
                continue;
            }
            if (best.index.isNull()) {
                best.index = part->index;
                best.tally = part->tally;
            }
            best.rows.append(std::move(part->rows));
        }
    } catch (const QueryInterrupted&) {
        if (stop.stop_requested()) {
            throw;
        }
        answered = false; // stopped as one part could not answer
    } catch (...) {
        // The others end on their own: a part that failed meets them no more.
        rangeStop.request_stop();
        throw;
    }
    if (stop.stop_requested()) {
        throw QueryInterrupted();
    }
    if (!answered) {
        co_return std::nullopt;
    }
    seen.see(best.index);
    seen.alsoReadDone = bool(seen.alsoRead);
    co_return best;
}

QCoro::Task<SearchRows> LibrarySearch::engine(SearchQuery query, Split split, std::stop_token stop,
                                              Seen& seen)
{
    if (query.readsOneList() || FullTextSearch::readsOnePhraseFromPages(query)) {
        co_return co_await onePass(query, stop, seen);
    }
    // Ranges only with a pool of connections (one per core by default).
    const int connections = this->connections();
    if (connections > 1 && query.isOnePhrase()) {
        qint64 lo = 0;
        qint64 hi = -1;
        std::tie(lo, hi) = co_await rowidEnds(stop);
        if (hi >= lo) {
            co_return co_await whole(query, lo, hi, stop, seen);
        }
    }
    // The ends, each phrase's rows and, when they are few, the rows themselves and what is read
    // along: one read, as light a query needs no more.
    Counted counted = co_await countedRead(query, split, connections > 1, stop, seen.alsoRead);
    seen.see(counted.index);
    if (counted.none) {
        co_return SearchRows(); // no row matches
    }
    if (counted.single) {
        seen.see(counted.single->index);
        seen.alsoReadDone = bool(seen.alsoRead);
        co_return weighed(QList<Rows>{std::move(*counted.single)});
    }
    seen.way = Answer::engineInRanges;
    co_return co_await inRanges(query, counted.hits, counted.lo, counted.hi, counted.ranges, stop, seen);
}

QFuture<LibrarySearch::Counted> LibrarySearch::countedRead(const SearchQuery& query, Split split, bool ends,
                                                           std::stop_token stop, AlsoRead alsoRead)
{
    const int connections = this->connections();
    return read<Counted>(
        0, stop, [this, query, split, ends, connections, alsoRead](DatabaseSession& session, Reader& reader) {
            const ReadTransaction read(session);
            Counted counted;
            if (ends) {
                const SqlRows rows = session.query(FullTextSearch::rowidEndsStatementText());
                if (!rows.isEmpty()) {
                    counted.lo = rowInteger(rows.first(), QStringLiteral("lo")).value_or(0);
                    counted.hi = rowInteger(rows.first(), QStringLiteral("hi")).value_or(-1);
                }
            }
            const qint64 span = counted.hi - counted.lo + 1;
            counted.ranges = span > 0 ? std::min<qint64>(connections - 1, span / split.minRowsPerRange) : 0;
            // Several phrases: each one's rows, counted once here, weigh them in every
            // statement that ranks them (bm25 would count them again in each), and
            // bound the query's matches before any row is ranked.
            counted.index = FullTextSearch::stateOf(session);
            std::optional<QString> hits;
            session.eachRow(FullTextSearch::phraseHitsStatementText(), sqlParams(query.expression()), 1,
                            [&hits](const SqlRowReader& row) { hits = row.text(0).value_or(QString()); });
            if (!hits) {
                counted.none = true;
                return counted;
            }
            counted.hits = *hits;
            if (counted.ranges <= 1 || query.mostMatches(countsOf(counted.hits)) < split.manyRows()) {
                // Few matches, known from the phrases' rows before any is ranked: one
                // statement ranks them sooner than the ranges would start.
                counted.single = m_fullText.ranked(session, reader.tally, FullTextSearch::statementText(),
                                                   sqlParams(query.expression(), counted.hits));
                if (alsoRead && !counted.single->rows.isEmpty()) {
                    alsoRead(session, *counted.single);
                }
            }
            return counted;
        });
}

QCoro::Task<SearchRows> LibrarySearch::onePass(SearchQuery query, std::stop_token stop, Seen& seen)
{
    // One pass, from the pages or inside FTS5, ranks one list faster than the statements below, on one
    // core.
    Rows top = co_await rankedTop(query, stop, 0, seen.alsoRead);
    seen.see(top.index);
    seen.alsoReadDone = bool(seen.alsoRead);
    seen.way = top.tally.fromPages ? Answer::pages : Answer::engine;
    co_return weighed(QList<Rows>{std::move(top)});
}

QCoro::Task<std::pair<qint64, qint64>> LibrarySearch::rowidEnds(std::stop_token stop)
{
    // Only where the ranges split: the first and the last range reach past the ends, so rows added or
    // removed since are still read.
    const SqlRows ends = co_await query(FullTextSearch::rowidEndsStatementText(), SqlParams(), stop);
    if (ends.isEmpty()) {
        co_return std::pair<qint64, qint64>(0, -1);
    }
    co_return std::pair<qint64, qint64>(rowInteger(ends.first(), QStringLiteral("lo")).value_or(0),
                                        rowInteger(ends.first(), QStringLiteral("hi")).value_or(-1));
}

QCoro::Task<SearchRows> LibrarySearch::whole(SearchQuery query, qint64 lo, qint64 hi, std::stop_token stop,
                                             Seen& seen)
{
    // A long prefix: FTS5 merges the lists of every word it begins, again on every connection that
    // reads it, and that merge costs more than ranking a range. One statement over the whole table,
    // with the shared lengths (or its own copy of those from `lo` to `hi`), costs the least CPU.
    Rows whole = co_await rangeRead(
        sqlParams(query.expression(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()),
        lo, hi, stop, 0);
    seen.see(whole.index);
    co_return weighed(QList<Rows>{std::move(whole)});
}

QCoro::Task<SearchRows> LibrarySearch::inRanges(SearchQuery query, QString hits, qint64 lo, qint64 hi,
                                                qint64 ranges, std::stop_token stop, Seen& seen)
{
    // Many matches: each range on a connection of its own ranks a part of them, at once. The first and
    // the last range reach past the ends read before, and each keeps the lengths of its own part.
    std::stop_source rangeStop;
    const std::stop_callback link(stop, [rangeStop]() mutable { rangeStop.request_stop(); });
    const qint64 span = hi - lo + 1;
    QList<QFuture<Rows>> reads;
    for (qint64 i = 0; i < ranges; ++i) {
        const qint64 first = lo + span * i / ranges;
        const qint64 last = i + 1 == ranges ? hi : lo + span * (i + 1) / ranges - 1;
        const qint64 from = i == 0 ? std::numeric_limits<qint64>::min() : first;
        const qint64 to = i + 1 == ranges ? std::numeric_limits<qint64>::max() : last;
        reads.append(rangeRead(sqlParams(query.expression(), from, to, hits), first, last,
                               rangeStop.get_token(), int(i + 1)));
    }
    QList<Rows> parts;
    try {
        for (QFuture<Rows>& read : reads) {
            parts.append(co_await read);
            seen.see(parts.last().index);
        }
    } catch (...) {
        // One failed or all were stopped: the others' answers would go unused.
        rangeStop.request_stop();
        throw;
    }
    co_return bestOf(weighed(std::move(parts)));
}

SearchRows LibrarySearch::bestOf(SearchRows rows)
{
    // Each range's rows come best first; the best 60 of them all, ties in rowid order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SearchRow& a, const SearchRow& b) { return a.rank < b.rank; });
    if (rows.size() > 60) {
        rows.resize(60);
    }
    return rows;
}

} // namespace Lumbrel
