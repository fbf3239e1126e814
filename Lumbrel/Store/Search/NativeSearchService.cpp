// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/NativeSearchService.h"

#include "Lumbrel/Store/TextTrimming.h"

#include "Lumbrel/Store/Console.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/LibrarySearch.h"

#include <QCoroFuture>
#include <QSet>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace Lumbrel
{

// Answers a typed search with one result per video, each gathering the passages that matched in
// it. The text is parsed once, and the library's search then returns ranked rows while a callback
// looks up their videos in the same read. Grouping relies on the rows arriving best first, so a
// video's first row sets its place. The callback parks its own failure in a shared holder, which
// keeps a failed lookup apart from a failed full-text query.
NativeSearchService& NativeSearchService::shared()
{
    // Created on first use and never deleted, so it stays valid while other statics are destroyed
    // at exit.
    static NativeSearchService* instance =
        new NativeSearchService(DatabaseManager::shared(), NativeLibraryService::shared());
    return *instance;
}

// A range size of zero or less becomes 1, so ranges never have an empty or negative size.
NativeSearchService::NativeSearchService(DatabaseManager& db, NativeLibraryService& library,
                                         qint64 minRowsPerRange)
    : m_db(db), m_library(library), m_minRowsPerRange(std::max<qint64>(1, minRowsPerRange))
{
}

QFuture<void> NativeSearchService::prepare()
{
    return m_db.search().prepare();
}

// Unlike search(), this lets interruptions and database errors reach the caller; a failed read is
// not counted.
QCoro::Task<SearchRows> NativeSearchService::matchingRows(SearchQuery query, std::stop_token stop)
{
    LibrarySearch::Found found = co_await m_db.search().rows(std::move(query), m_minRowsPerRange, stop);
    count(found.way);
    co_return std::move(found.rows);
}

namespace
{

// The videos of a search's rows, and the failure of reading them.
struct VideoLookup {
    QHash<QString, Video> videos;
    std::exception_ptr error;
};

// Distinct ids in order of first appearance, null ids skipped: rows of A, B, A give A, B.
QList<QString> videoIdsOf(const SearchRows& rows)
{
    QList<QString> ids;
    QSet<QString> seen;
    for (const SearchRow& row : rows) {
        if (!row.videoId.isNull() && !seen.contains(row.videoId)) {
            seen.insert(row.videoId);
            ids.append(row.videoId);
        }
    }
    return ids;
}

// Made outside the coroutine: GCC 12 mishandles lambdas that capture a coroutine's locals.
LibrarySearch::AlsoRead lookUpAlong(std::shared_ptr<VideoLookup> into)
{
    // The lambda shares ownership of the holder, so the holder lives as long as the callback does.
    return [into](DatabaseSession& session, const LibrarySearch::Rows& ranked) {
        // The search may read again after a write lands in between, so an earlier attempt's
        // failure must not outlast a later success.
        into->error = nullptr;
        try {
            into->videos = NativeLibraryService::videosIn(session, videoIdsOf(ranked.rows));
        } catch (const DatabaseError&) {
            into->error = std::current_exception();
        }
    };
}

} // namespace

QCoro::Task<QList<SearchResult>> NativeSearchService::search(QString text, std::stop_token stop)
{
    const SearchQuery typed = SearchQuery::parse(text);
    if (typed.isEmpty()) {
        co_return QList<SearchResult>{};
    }

    // The rows and their videos, read in one state of the library.
    SearchRows rows;
    const auto lookup = std::make_shared<VideoLookup>();
    try {
        LibrarySearch::Found found =
            co_await m_db.search().rows(typed, m_minRowsPerRange, stop, lookUpAlong(lookup));
        count(found.way);
        rows = std::move(found.rows);
    } catch (const QueryInterrupted&) {
        co_return QList<SearchResult>{};
    } catch (const DatabaseError& error) {
        printLine(QStringLiteral("NativeSearchService: FTS query failed for '%1': %2")
                      .arg(loggedText(typed.expression()), loggedText(QString::fromUtf8(error.what()))));
        co_return QList<SearchResult>{};
    }
    // Checked before the lookup's error, so a stopped search ends in an empty list even if its
    // lookup failed.
    if (stop.stop_requested()) {
        co_return QList<SearchResult>{};
    }
    // Rethrown outside the try block above, which would otherwise turn it into an empty list.
    if (lookup->error) {
        std::rethrow_exception(lookup->error);
    }
    const QHash<QString, Video>* videos = &lookup->videos;

    // Results in the order of their best rows, which come best first, ties in rowid order: so one search
    // always shows one order.
    QList<SearchResult> results;
    QHash<QString, qsizetype> byVideo;
    for (const SearchRow& row : rows) {
        const QString& id = row.videoId;
        if (id.isNull()) {
            continue;
        }
        const auto video = videos->constFind(id);
        if (video == videos->constEnd()) {
            continue;
        }
        const Passage passage{row.snippet, row.time};
        // bm25 ranks are lower for better matches, so this turns them round: rank -5 scores 1.05
        // and rank -2 scores 1.02.
        const double score = 1.0 - row.rank / 100.0;
        const auto known = byVideo.constFind(id);
        if (known == byVideo.constEnd()) {
            // Stores an index, not a pointer, because appending to the results can move them.
            byVideo.insert(id, results.size());
            results.append(
                SearchResult{id, video->title, video->filepath, video->thumbnailPath, {passage}, score});
            continue;
        }
        SearchResult& existing = results[*known];
        if (existing.passages.contains(passage)) {
            continue;
        }
        existing.passages.append(passage);
        existing.score = std::max(existing.score, score);
    }

    // Stability keeps videos of equal score in the order of their best rows.
    std::stable_sort(results.begin(), results.end(),
                     [](const SearchResult& a, const SearchResult& b) { return a.score > b.score; });
    co_return results;
}

} // namespace Lumbrel
