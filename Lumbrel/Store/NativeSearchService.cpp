// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/NativeSearchService.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/FullTextSearch.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/TextTrimming.h"

#include <QCoroFuture>
#include <QSet>

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>
#include <tuple>
#include <utility>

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

NativeSearchService& NativeSearchService::shared()
{
    static NativeSearchService* instance =
        new NativeSearchService(DatabaseManager::shared(), NativeLibraryService::shared());
    return *instance;
}

NativeSearchService::NativeSearchService(DatabaseManager& db, NativeLibraryService& library,
                                         qint64 minRowsPerRange)
    : m_db(db), m_library(library), m_minRowsPerRange(std::max<qint64>(1, minRowsPerRange))
{
}

QFuture<void> NativeSearchService::prepare()
{
    return m_db.prepareSearch();
}

SqlRows NativeSearchService::weighed(QList<DatabaseManager::RankedRows> parts)
{
    // Every part ranked the same query, so either all are unweighted or none is; a one-phrase query's
    // matches are the phrase's rows, counted across the parts.
    int64_t rows = 0;
    int64_t matches = 0;
    bool unweighted = false;
    for (const DatabaseManager::RankedRows& part : parts) {
        unweighted = unweighted || part.tally.unweighted;
        rows = std::max(rows, part.tally.rows);
        matches += part.tally.matches;
    }
    const double weight = phraseWeight(rows, matches);
    SqlRows all;
    for (DatabaseManager::RankedRows& part : parts) {
        for (SqlRow& row : part.rows) {
            if (unweighted) {
                const double rank = rowReal(row, QStringLiteral("rank")).value_or(0);
                row.insert(QStringLiteral("rank"), weighedRank(rank, weight));
            }
            all.append(std::move(row));
        }
    }
    return all;
}

QCoro::Task<SqlRows> NativeSearchService::matchingRows(SearchQuery query, std::stop_token stop)
{
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Seen seen;
        SqlRows rows = co_await rowsOnce(query, stop, seen);
        if (!seen.mixed) {
            count(seen.way);
            co_return rows;
        }
    }
    SqlRows rows = co_await rowsAtOnce(query, stop);
    count(Answer::oneTransaction);
    co_return rows;
}

QCoro::Task<SqlRows> NativeSearchService::rowsAtOnce(SearchQuery query, std::stop_token stop,
                                                     DatabaseManager::AlsoRead alsoRead)
{
    // The statements a single read runs, from the pages or inside FTS5, all in one snapshot.
    DatabaseManager::RankedRows all =
        co_await m_db.searchRankedTop(FullTextSearch::topStatementText(), FullTextSearch::rowStatementText(),
                                      FullTextSearch::statementText(), query, stop, 0, std::move(alsoRead));
    co_return weighed(QList<DatabaseManager::RankedRows>{std::move(all)});
}

QCoro::Task<SqlRows> NativeSearchService::rowsOnce(SearchQuery query, std::stop_token stop, Seen& seen)
{
    if (query.readsOneList() || FullTextSearch::readsOnePhraseFromPages(query)) {
        co_return co_await readOneList(query, stop, seen);
    }
    // Plain words that a row must all hold: read from the index's pages when they can be.
    std::optional<SqlRows> inRanges = co_await readFromPagesInRanges(query, stop, seen);
    if (inRanges) {
        co_return std::move(*inRanges);
    }
    std::optional<DatabaseManager::RankedRows> fromPages =
        co_await m_db.searchFromPages(FullTextSearch::rowStatementText(), query, stop);
    if (fromPages) {
        seen.see(fromPages->index);
        seen.way = Answer::pages;
        co_return weighed(QList<DatabaseManager::RankedRows>{std::move(*fromPages)});
    }
    // Ranges only with a pool of search connections (one per core by default: see DatabaseManager).
    const int connections = m_db.searchConnections();
    qint64 lo = 0;
    qint64 hi = -1;
    if (connections > 1) {
        std::tie(lo, hi) = co_await rowidEnds(stop);
    }
    const qint64 span = hi - lo + 1;
    if (span > 0 && query.isOnePhrase()) {
        co_return co_await readWhole(query, lo, hi, stop, seen);
    }
    const qint64 ranges = span > 0 ? std::min<qint64>(connections - 1, span / m_minRowsPerRange) : 0;
    const std::optional<QString> hits = co_await phraseHits(query, stop, seen);
    if (!hits) {
        co_return SqlRows(); // no row matches
    }
    if (ranges <= 1 || query.mostMatches(countsOf(*hits)) < manyRows()) {
        // Few matches, known from the phrases' rows before any is ranked: one statement ranks them
        // sooner than the ranges would start.
        co_return co_await readSingle(query, *hits, stop, seen);
    }
    seen.way = Answer::engineInRanges;
    co_return co_await readRanges(query, *hits, lo, hi, ranges, stop, seen);
}

QCoro::Task<SqlRows> NativeSearchService::readOneList(SearchQuery query, std::stop_token stop, Seen& seen)
{
    std::optional<SqlRows> inRanges = co_await readFromPagesInRanges(query, stop, seen);
    if (inRanges) {
        co_return std::move(*inRanges);
    }
    // Otherwise one pass, from the pages or inside FTS5, ranks them faster than the statements below,
    // on one core.
    DatabaseManager::RankedRows top =
        co_await m_db.searchRankedTop(FullTextSearch::topStatementText(), FullTextSearch::rowStatementText(),
                                      FullTextSearch::statementText(), query, stop, 0);
    seen.see(top.index);
    seen.way = top.tally.fromPages ? Answer::pages : Answer::engine;
    co_return weighed(QList<DatabaseManager::RankedRows>{std::move(top)});
}

QCoro::Task<std::pair<qint64, qint64>> NativeSearchService::rowidEnds(std::stop_token stop)
{
    // Only where the ranges split: the first and the last range reach past the ends, so rows added or
    // removed since are still read.
    const SqlRows ends =
        co_await m_db.searchQuery(FullTextSearch::rowidEndsStatementText(), SqlParams(), stop);
    if (ends.isEmpty()) {
        co_return std::pair<qint64, qint64>(0, -1);
    }
    co_return std::pair<qint64, qint64>(rowInteger(ends.first(), QStringLiteral("lo")).value_or(0),
                                        rowInteger(ends.first(), QStringLiteral("hi")).value_or(-1));
}

QCoro::Task<SqlRows> NativeSearchService::readWhole(SearchQuery query, qint64 lo, qint64 hi,
                                                    std::stop_token stop, Seen& seen)
{
    // A long prefix: FTS5 merges the lists of every word it begins, again on every connection that
    // reads it, and that merge costs more than ranking a range. One statement over the whole table,
    // with the shared lengths (or its own copy of those from `lo` to `hi`), costs the least CPU.
    DatabaseManager::RankedRows whole = co_await m_db.searchRankedRange(
        FullTextSearch::rangeStatementText(),
        sqlParams(query.expression(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()),
        lo, hi, stop, 0);
    seen.see(whole.index);
    co_return weighed(QList<DatabaseManager::RankedRows>{std::move(whole)});
}

QCoro::Task<std::optional<QString>> NativeSearchService::phraseHits(SearchQuery query, std::stop_token stop,
                                                                    Seen& seen)
{
    // Several phrases: each one's rows, counted once here, weigh them in every statement that ranks
    // them (bm25 would count them again in each), and bound the query's matches before any row is
    // ranked.
    const DatabaseManager::RankedRows counted = co_await m_db.searchRanked(
        FullTextSearch::phraseHitsStatementText(), sqlParams(query.expression()), stop);
    seen.see(counted.index);
    if (counted.rows.isEmpty()) {
        co_return std::nullopt;
    }
    co_return rowText(counted.rows.first(), QStringLiteral("hits")).value_or(QString());
}

QCoro::Task<SqlRows> NativeSearchService::readSingle(SearchQuery query, QString hits, std::stop_token stop,
                                                     Seen& seen)
{
    // Awaited apart: GCC 12 cannot keep a braced list alive across a co_await.
    DatabaseManager::RankedRows single = co_await m_db.searchRanked(
        FullTextSearch::statementText(), sqlParams(query.expression(), hits), stop);
    seen.see(single.index);
    co_return weighed(QList<DatabaseManager::RankedRows>{std::move(single)});
}

QCoro::Task<SqlRows> NativeSearchService::readRanges(SearchQuery query, QString hits, qint64 lo, qint64 hi,
                                                     qint64 ranges, std::stop_token stop, Seen& seen)
{
    // Many matches: each range on a connection of its own ranks a part of them, at once. The first and
    // the last range reach past the ends read before, and each keeps the lengths of its own part.
    std::stop_source rangeStop;
    const std::stop_callback link(stop, [rangeStop]() mutable { rangeStop.request_stop(); });
    const QString ranged = FullTextSearch::rangeStatementText();
    const qint64 span = hi - lo + 1;
    QList<QFuture<DatabaseManager::RankedRows>> reads;
    for (qint64 i = 0; i < ranges; ++i) {
        const qint64 first = lo + span * i / ranges;
        const qint64 last = i + 1 == ranges ? hi : lo + span * (i + 1) / ranges - 1;
        const qint64 from = i == 0 ? std::numeric_limits<qint64>::min() : first;
        const qint64 to = i + 1 == ranges ? std::numeric_limits<qint64>::max() : last;
        reads.append(m_db.searchRankedRange(ranged, sqlParams(query.expression(), from, to, hits), first,
                                            last, rangeStop.get_token(), int(i + 1)));
    }
    QList<DatabaseManager::RankedRows> parts;
    try {
        for (QFuture<DatabaseManager::RankedRows>& read : reads) {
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

QCoro::Task<std::optional<DatabaseManager::RankedRows>>
NativeSearchService::readPagesInRanges(SearchQuery query, qint64 lo, qint64 hi, qint64 ranges,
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
    // The parts read together, in one state of the table: the videos of their rows too, when asked.
    QList<QFuture<std::optional<DatabaseManager::RankedRows>>> reads = m_db.searchPagesTogether(
        FullTextSearch::rowStatementText(), query, ends, rangeStop.get_token(), seen.alsoRead);
    if (reads.isEmpty()) {
        co_return std::nullopt;
    }
    DatabaseManager::RankedRows best;
    bool answered = true;
    try {
        for (QFuture<std::optional<DatabaseManager::RankedRows>>& read : reads) {
            std::optional<DatabaseManager::RankedRows> part = co_await read;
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

QCoro::Task<std::optional<SqlRows>>
NativeSearchService::readFromPagesInRanges(SearchQuery query, std::stop_token stop, Seen& seen)
{
    // Read from the index's pages, a large table's rows are read in rowid ranges at once, one per
    // search connection: a common word's rows take most of a core's time for a while.
    const int connections = m_db.searchConnections();
    if (connections <= 2 || FullTextSearch::phraseCountOf(query) == 0) {
        co_return std::nullopt;
    }
    // Rare words are read at once by one pass, sooner than parts would start: only the many rows of
    // common words are split.
    std::optional<DatabaseManager::RankedRows> whole =
        co_await m_db.searchFromPages(FullTextSearch::rowStatementText(), query, stop, 0, manyRows());
    if (!whole) {
        co_return std::nullopt;
    }
    if (!whole->many) {
        seen.see(whole->index);
        seen.way = Answer::pages;
        co_return weighed(QList<DatabaseManager::RankedRows>{std::move(*whole)});
    }
    const std::pair<qint64, qint64> ends = co_await rowidEnds(stop);
    const qint64 ranges =
        std::min<qint64>(connections - 1, (ends.second - ends.first + 1) / m_minRowsPerRange);
    if (ranges < 2) {
        co_return std::nullopt;
    }
    std::optional<DatabaseManager::RankedRows> read =
        co_await readPagesInRanges(query, ends.first, ends.second, ranges, stop, seen);
    if (!read) {
        co_return std::nullopt;
    }
    seen.way = Answer::pagesInRanges;
    co_return weighed(QList<DatabaseManager::RankedRows>{std::move(*read)});
}

SqlRows NativeSearchService::bestOf(SqlRows rows)
{
    // Each range's rows come best first; the best 60 of them all, ties in rowid order.
    std::stable_sort(rows.begin(), rows.end(), [](const SqlRow& a, const SqlRow& b) {
        return rowReal(a, QStringLiteral("rank")).value_or(0) <
               rowReal(b, QStringLiteral("rank")).value_or(0);
    });
    if (rows.size() > 60) {
        rows.resize(60);
    }
    return rows;
}

namespace
{

// The videos of a search's rows, and the failure of reading them.
struct VideoLookup {
    QHash<QString, Video> videos;
    std::exception_ptr error;
};

QList<QString> videoIdsOf(const SqlRows& rows)
{
    QList<QString> ids;
    QSet<QString> seen;
    for (const SqlRow& row : rows) {
        if (auto id = rowText(row, QStringLiteral("video_id")); id && !seen.contains(*id)) {
            seen.insert(*id);
            ids.append(*id);
        }
    }
    return ids;
}

// Made outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's locals.
std::function<void(DatabaseSession&)> lookUp(std::shared_ptr<VideoLookup> into, QList<QString> ids)
{
    return [into, ids](DatabaseSession& session) {
        into->error = nullptr;
        try {
            into->videos = NativeLibraryService::videosIn(session, ids);
        } catch (const DatabaseError&) {
            into->error = std::current_exception();
        }
    };
}

DatabaseManager::AlsoRead lookUpAlong(std::shared_ptr<VideoLookup> into)
{
    return [into](DatabaseSession& session, const DatabaseManager::RankedRows& ranked) {
        lookUp(into, videoIdsOf(ranked.rows))(session);
    };
}

} // namespace

QCoro::Task<QList<SearchResult>> NativeSearchService::search(QString text, std::stop_token stop)
{
    const SearchQuery typed = SearchQuery::parse(text);
    if (typed.isEmpty()) {
        co_return QList<SearchResult>{};
    }

    // The rows and their videos, read in one state of the library: by an attempt whose reads all saw
    // the same, or else by one read transaction.
    SqlRows rows;
    const auto lookup = std::make_shared<VideoLookup>();
    bool found = false;
    try {
        for (int attempt = 0; attempt < kAttempts && !found; ++attempt) {
            Seen seen;
            seen.alsoRead = lookUpAlong(lookup);
            rows = co_await rowsOnce(typed, stop, seen);
            if (seen.mixed) {
                continue;
            }
            if (seen.alsoReadDone) {
                found = true; // the videos were read with the rows
            } else if (const QList<QString> ids = videoIdsOf(rows); ids.isEmpty()) {
                found = true;
            } else {
                QFuture<QByteArray> looked = m_db.searchLookup(lookUp(lookup, ids), stop);
                seen.see(co_await looked);
                found = !seen.mixed;
            }
            if (found) {
                count(seen.way);
            }
        }
        if (!found) {
            rows = co_await rowsAtOnce(typed, stop, lookUpAlong(lookup));
            count(Answer::oneTransaction);
        }
    } catch (const QueryInterrupted&) {
        co_return QList<SearchResult>{};
    } catch (const DatabaseError& error) {
        printLine(QStringLiteral("NativeSearchService: FTS query failed for '%1': %2")
                      .arg(typed.expression(), QString::fromUtf8(error.what())));
        co_return QList<SearchResult>{};
    }
    if (stop.stop_requested()) {
        co_return QList<SearchResult>{};
    }
    if (lookup->error) {
        std::rethrow_exception(lookup->error);
    }
    const QHash<QString, Video>* videos = &lookup->videos;

    // Results in the order of their best rows, which come best first, ties in rowid order: so one search
    // always shows one order.
    QList<SearchResult> results;
    QHash<QString, qsizetype> byVideo;
    for (const SqlRow& row : rows) {
        const auto id = rowText(row, QStringLiteral("video_id"));
        if (!id) {
            continue;
        }
        const auto video = videos->constFind(*id);
        if (video == videos->constEnd()) {
            continue;
        }
        const Passage passage{rowText(row, QStringLiteral("snippet")).value_or(QString()),
                              rowInteger(row, QStringLiteral("time")).value_or(0)};
        const double score = 1.0 - rowReal(row, QStringLiteral("rank")).value_or(0) / 100.0;
        const auto known = byVideo.constFind(*id);
        if (known == byVideo.constEnd()) {
            byVideo.insert(*id, results.size());
            results.append(
                SearchResult{*id, video->title, video->filepath, video->thumbnailPath, {passage}, score});
            continue;
        }
        SearchResult& existing = results[*known];
        if (existing.passages.contains(passage)) {
            continue;
        }
        existing.passages.append(passage);
        existing.score = std::max(existing.score, score);
    }

    std::stable_sort(results.begin(), results.end(),
                     [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
    co_return results;
}

} // namespace Lumbrel
