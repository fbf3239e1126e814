// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Searches that run while imports and deletes commit answer one state of the library: every answer is
// the plain bm25 statement's answer on a state that was committed while the search ran, rows and
// videos alike, also when new rows take the rowids of rows just deleted.
#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/PlainSearchRows.h"
#include "TestSupport.h"

#include <QRandomGenerator>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Lumbrel;

namespace
{

const QStringList kWords{"lantern", "harbour", "café", "river", "stone",
                         "dusk",    "the",     "you",  "know",  "straße"};

// Every kind of read the search has: one word and a short prefix from the pages in ranges, a long
// prefix, a phrase, words a row must all hold, an OR, and words the pages cannot read (FTS5 then).
const char* const kQueries[] = {"lantern",    "ha",           "lante",    "\"the river\"",
                                "stone dusk", "river OR you", "café the", "straße"};

QString plainStatement()
{
    return QStringLiteral("SELECT video_id, time, snippet(fts_videos, 2, '', '', '…', 12) AS snippet, "
                          "bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? "
                          "ORDER BY rank, rowid LIMIT 60");
}

QString rowKey(const SearchRow& row)
{
    return row.videoId + '@' + QString::number(row.time) + ':' + row.snippet + '=' +
           QString::number(row.rank, 'g', 17);
}

QStringList rowKeys(const SearchRows& rows)
{
    QStringList keys;
    for (const SearchRow& row : rows) {
        keys.append(rowKey(row));
    }
    return keys;
}

// What the user sees of a search: the videos in order, each with its title and its passages.
QStringList resultKeys(const QList<SearchResult>& results)
{
    QStringList keys;
    for (const SearchResult& result : results) {
        QStringList passages;
        for (const Passage& passage : result.passages) {
            passages.append(QString::number(passage.time) + ':' + passage.text);
        }
        passages.sort();
        keys.append(result.videoId + ' ' + result.title + ' ' + passages.join('|'));
    }
    return keys;
}

// The same from the plain statement's rows and the videos of one state: each video at its best row,
// its passages those of its rows.
QStringList expectedResults(const SearchRows& rows, const QHash<QString, QString>& titles)
{
    QStringList order;
    QHash<QString, QSet<QString>> passages;
    for (const SearchRow& row : rows) {
        const QString& id = row.videoId;
        if (!titles.contains(id)) {
            continue;
        }
        if (!passages.contains(id)) {
            order.append(id);
        }
        passages[id].insert(QString::number(row.time) + ':' + row.snippet);
    }
    QStringList keys;
    for (const QString& id : order) {
        QStringList sorted = passages.value(id).values();
        sorted.sort();
        keys.append(id + ' ' + titles.value(id) + ' ' + sorted.join('|'));
    }
    return keys;
}

class SearchWhileWritingTest : public LibraryFixture
{
protected:
    struct State {
        std::vector<QStringList> rows;    // by query
        std::vector<QStringList> results; // by query
    };
    std::mutex statesMutex;
    std::vector<State> states; // by the number of writes committed
    std::atomic<int> committed{0};

    QList<Passage> passages(QRandomGenerator& random, int count)
    {
        QList<Passage> out;
        for (int p = 0; p < count; ++p) {
            QStringList text;
            for (int w = 0, n = 2 + random.bounded(6); w < n; ++w) {
                text.append(kWords[random.bounded(qsizetype(kWords.size()))]);
            }
            out.append({text.join(' '), p * 5});
        }
        return out;
    }

    NativeLibraryService::IndexedVideo video(const QString& id, QRandomGenerator& random)
    {
        NativeLibraryService::IndexedVideo v;
        v.id = id;
        v.title = "Title " + id;
        v.category = "Talks";
        v.filepath = "/videos/" + id + ".mp4";
        v.dateAdded = "2024-01-01T00:00:00Z";
        v.passages = passages(random, 20 + random.bounded(20));
        return v;
    }

    // The plain statement's answers on the state the writer's connection sees now.
    void recordState()
    {
        State state;
        db.turnBlocking([&](DatabaseSession& s) {
            QHash<QString, QString> titles;
            for (const SqlRow& row : s.query("SELECT id, title FROM videos")) {
                titles.insert(row.value("id").toString(), row.value("title").toString());
            }
            for (const char* query : kQueries) {
                const SearchRows rows = plainSearchRows(
                    s.query(plainStatement(), {SearchQuery::parse(QString::fromUtf8(query)).expression()}));
                state.rows.push_back(rowKeys(rows));
                state.results.push_back(expectedResults(rows, titles));
            }
        });
        const std::lock_guard lock(statesMutex);
        states.push_back(std::move(state));
    }

    // Whether the answer is that of one of the states from `first` to `last` writes.
    bool isOneState(int first, int last, size_t query, const QStringList& answer, bool rows)
    {
        const std::lock_guard lock(statesMutex);
        for (int k = first; k <= last && k < int(states.size()); ++k) {
            if ((rows ? states[size_t(k)].rows : states[size_t(k)].results)[query] == answer) {
                return true;
            }
        }
        return false;
    }

    struct Answer {
        size_t query = 0;
        bool rows = false;
        int first = 0;
        int last = 0;
        QStringList keys;
        bool done = false;
    };

    // Parameters, not captures: a coroutine's captures die with the lambda object.
    static QCoro::Task<void> answer(SearchWhileWritingTest* test, Answer* into)
    {
        into->first = test->committed.load();
        const QString text = QString::fromUtf8(kQueries[into->query]);
        if (into->rows) {
            into->keys = rowKeys(co_await test->search.matchingRows(SearchQuery::parse(text)));
        } else {
            into->keys = resultKeys(co_await test->search.search(text));
        }
        // A write may have committed without being counted yet.
        into->last = test->committed.load() + 1;
        into->done = true;
    }
};

} // namespace

TEST_F(SearchWhileWritingTest, EveryAnswerIsThatOfOneState)
{
    QRandomGenerator random(2024);
    for (int v = 0; v < 30; ++v) {
        library.storeIndexedVideoBlocking(video(QString("base-%1").arg(v), random));
    }
    db.search().prepare().waitForFinished();
    recordState();

    // Imports of new videos and of stored ones again, deletes, and a delete of the newest video followed
    // by an import, whose rows take the deleted rows' rowids.
    constexpr int kWrites = 72;
    std::atomic<bool> writing = true;
    std::thread writer([&] {
        QRandomGenerator writes(77);
        QString newest;
        for (int w = 0; w < kWrites; ++w) {
            // First only new videos (no row removed: the lengths copied before them still hold for
            // the rows they have), then every kind.
            switch (w < 12 ? 0 : w % 4) {
            case 0:
                newest = QString("new-%1").arg(w);
                library.storeIndexedVideoBlocking(video(newest, writes));
                break;
            case 1:
                library.storeIndexedVideoBlocking(video(QString("base-%1").arg(writes.bounded(30)), writes));
                break;
            case 2:
                db.transactionBlocking([&](DatabaseSession& s) { s.deleteVideoRows(newest); });
                break;
            default:
                db.transactionBlocking([&](DatabaseSession& s) {
                    s.deleteVideoRows(QString("base-%1").arg(writes.bounded(30)));
                });
                break;
            }
            recordState();
            ++committed;
            if (w % 8 == 7) {
                db.search().prepare().waitForFinished(); // as an import's end does
            }
        }
        writing = false;
    });

    std::vector<Answer> answers;
    answers.reserve(4000);
    std::vector<QCoro::Task<void>> running;
    size_t next = 0;
    while (writing.load() || next < std::size(kQueries) * 2) {
        // Three searches at once, of different kinds, rows and videos in turn.
        const size_t start = answers.size();
        for (int i = 0; i < 3 && answers.size() < answers.capacity(); ++i, ++next) {
            Answer a;
            a.query = next % std::size(kQueries);
            a.rows = (next / std::size(kQueries)) % 2 == 0;
            answers.push_back(a);
        }
        running.clear();
        for (size_t i = start; i < answers.size(); ++i) {
            running.push_back(answer(this, &answers[i]));
        }
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                for (size_t i = start; i < answers.size(); ++i) {
                    if (!answers[i].done) {
                        return false;
                    }
                }
                return true;
            },
            60000));
    }
    writer.join();

    int duringWrites = 0;
    for (const Answer& a : answers) {
        duringWrites += a.last - 1 > a.first ? 1 : 0;
        EXPECT_TRUE(isOneState(a.first, a.last, a.query, a.keys, a.rows))
            << kQueries[a.query] << (a.rows ? " rows" : " videos") << " between writes " << a.first << " and "
            << a.last << ": " << a.keys.join("\n").toStdString();
    }
    // The check means something only when searches overlapped writes.
    EXPECT_GT(duringWrites, 0);
}
