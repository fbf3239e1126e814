// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include "Lumbrel/PlainSearchRows.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/VideoRows.h"
#include "Platform/SearchableIndex.h"
#include "TestSupport.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

namespace Lumbrel
{

// A library of one video with `passages` passages of generated words, each passage's time its number.
// Every passage holds "heavy"; one holds "aardvark".
struct GeneratedLibrary {
    // The order of these members matters: each is built from ones above it, and they are destroyed
    // in reverse. The services therefore go before the database and index they refer to, and the
    // temporary folder is removed last, when nothing uses the files in it.
    QTemporaryDir dir;
    DatabaseManager db{dir.filePath("library.db"), 4};
    Platform::SearchableIndex index{dir.path()};
    CoreSpotlightIndexer spotlight{index};
    NativeLibraryService library{db, spotlight, dir.filePath("thumbnails")};
    NativeSearchService search;

    GeneratedLibrary(int passages, qint64 minRowsPerRange) : search(db, library, minRowsPerRange)
    {
        // The position of a word sets how often it comes up. The inner draw below gives a bound
        // from 1 to 16 and the outer one an index under that bound, so "river" is picked about 21
        // times in 100 and "known" once in 256. Reordering the list changes every rank.
        const QStringList words{"river", "stone", "the",   "light", "rivet", "storm", "lantern", "dusk",
                                "ash",   "thorn", "quill", "knot",  "apple", "then",  "there",   "known"};
        // The call blocks, so the lambda can use the constructor's locals by reference, and the
        // rows are in place before the search is prepared.
        db.transactionBlocking([&](DatabaseSession& s) {
            VideoRows::insertVideo(s, {.id = "v1",
                                       .title = "One",
                                       .filepath = "/videos/v1.mp4",
                                       .category = "Cat",
                                       .thumbnailPath = "",
                                       .dateAdded = "2024-01-01T00:00:00Z"});
            // The fixed seed gives the same passages on each run for the same count.
            QRandomGenerator random(11);
            QList<Passage> rows;
            for (int i = 0; i < passages; ++i) {
                QStringList text{"heavy"};
                // From 1 to 12 words follow "heavy", so passages differ in length, which bm25
                // takes into account.
                const int length = 1 + int(random.bounded(12));
                for (int w = 0; w < length; ++w) {
                    // The first words far more often than the last, as in speech.
                    text.append(words[random.bounded(random.bounded(int(words.size())) + 1)]);
                }
                // With 1000 passages this is number 500, with one it is number 0, and with none
                // the word is absent.
                if (i == passages / 2) {
                    text.append("aardvark");
                }
                rows.append({text.join(' '), i});
            }
            s.insertPassages("v1", rows);
        });
        db.search().prepare().waitForFinished();
    }

    // FTS5's own statement: the best 60 rows, each as its time and rank to the last bit.
    QStringList plain(const SearchQuery& query)
    {
        // bm25 gives better matches lower numbers, so ascending order puts the best first. The
        // rowid settles equal ranks, which fixes both the order and which rows the limit of 60
        // cuts off.
        return timesAndRanks(
            plainSearchRows(db.search()
                                .query("SELECT time, bm25(fts_videos) AS rank FROM fts_videos "
                                       "WHERE fts_videos MATCH ? ORDER BY rank, rowid LIMIT 60",
                                       {query.expression()})
                                .result()));
    }
    // Equals plain() only when the search finds the same rows in the same order with identical
    // ranks.
    QStringList searched(const SearchQuery& query)
    {
        return timesAndRanks(TestSupport::run(search.matchingRows(query)));
    }
    // The same rows whole: each one's video, time, snippet and rank.
    QStringList plainRows(const SearchQuery& query)
    {
        // Columns count from zero in snippet(), so 2 is the third. The empty markers leave matches
        // unmarked, and a snippet holds at most 12 tokens.
        return wholeRows(plainSearchRows(
            db.search()
                .query("SELECT video_id, time, snippet(fts_videos, 2, '', '', '…', 12) AS snippet, "
                       "bm25(fts_videos) AS rank FROM fts_videos "
                       "WHERE fts_videos MATCH ? ORDER BY rank, rowid LIMIT 60",
                       {query.expression()})
                .result()));
    }
    QStringList searchedRows(const SearchQuery& query)
    {
        return wholeRows(TestSupport::run(search.matchingRows(query)));
    }

    static QStringList timesAndRanks(const SearchRows& rows)
    {
        QStringList out;
        for (const SearchRow& row : rows) {
            // Seventeen significant digits tell any two different doubles apart, so equal texts
            // mean equal ranks.
            out.append(QString::number(row.time) + '=' + QString::number(row.rank, 'g', 17));
        }
        return out;
    }

    static QStringList wholeRows(const SearchRows& rows)
    {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QStringList{row.videoId, QString::number(row.time), row.snippet,
                                   QString::number(row.rank, 'g', 17)}
                           .join('|'));
        }
        return out;
    }

    // Adds both kinds of answer from pages, so a caller need not know whether the reading was
    // split into ranges.
    qint64 fromPages() const
    {
        return search.answered(NativeSearchService::Answer::pages) +
               search.answered(NativeSearchService::Answer::pagesInRanges);
    }
};

} // namespace Lumbrel
