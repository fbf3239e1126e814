// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Searches on a library of 300,000 passages: they never hold up writes, and a superseded search gives
// way to the newer one at once.
#include "Lumbrel/LibraryViewModelFixture.h"
#include "Lumbrel/VideoRows.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

using namespace Lumbrel;
using TestSupport::run;

namespace
{

constexpr int kVideos = 1000;
constexpr int kPassagesPerVideo = 300;

// 1,000 random words of seven letters; every passage holds ten of them.
QStringList vocabulary()
{
    QRandomGenerator random(42);
    QStringList words;
    while (words.size() < 1000) {
        QString word;
        for (int i = 0; i < 7; ++i) {
            word.append(QChar('a' + random.bounded(26)));
        }
        if (!words.contains(word)) {
            words.append(word);
        }
    }
    return words;
}

class LargeLibrarySearchTest : public ViewModelFixture
{
protected:
    QStringList words = vocabulary();

    void SetUp() override
    {
        db.transactionBlocking([&](DatabaseSession& s) {
            QRandomGenerator random(7);
            for (int v = 0; v < kVideos; ++v) {
                const QString id = QString("%1").arg(v, 32, 16, QChar('0'));
                VideoRows::insertVideo(s, {.id = id,
                                           .title = QString("Talk %1").arg(v),
                                           .filepath = QString("/videos/Talks/%1.mp4").arg(v),
                                           .category = "Talks",
                                           .thumbnailPath = "",
                                           .dateAdded = "2024-01-01T00:00:00Z"});
                QList<Passage> passages;
                for (int p = 0; p < kPassagesPerVideo; ++p) {
                    QStringList text;
                    for (int w = 0; w < 10; ++w) {
                        text.append(words[random.bounded(1000)]);
                    }
                    passages.append({text.join(' '), p * 4});
                }
                s.insertPassages(id, passages);
            }
        });
    }

    // A read of the index that never ends by itself, so that a test can act while it runs however
    // fast the machine: only a stop ends it.
    static constexpr const char* endlessRead =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT count(*) FROM n, (SELECT "
        "count(*) "
        "AS found FROM fts_videos WHERE fts_videos MATCH ?) WHERE found > 0";

    // Two words that occur together in a few passages.
    QString twoWords() const { return words[0] + ' ' + words[1]; }

    // Parameters, not lambda captures: a coroutine's captures die with the lambda object.
    static QCoro::Task<void> searchInto(NativeSearchService& service, QString text, std::stop_token stop,
                                        QList<SearchResult>& into, bool& done)
    {
        into = co_await service.search(text, stop);
        done = true;
    }

    // The processor time, in nanoseconds, that the database's search threads have used so far, as
    // the kernel counts it.
    static qint64 searchThreadsCpuNs()
    {
        qint64 total = 0;
        const QString tasks = QStringLiteral("/proc/self/task/");
        for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks + task + "/comm");
            QFile times(tasks + task + "/schedstat");
            if (name.open(QIODevice::ReadOnly) && name.readAll().trimmed() == "database.search" &&
                times.open(QIODevice::ReadOnly)) {
                total += times.readAll().split(' ').value(0).toLongLong();
            }
        }
        return total;
    }

    // Waits until a search started after `cpuBefore` was read is under way: its thread has spent
    // 20 ms on the processor since. False (with a failure) when it ended before that, for then it
    // was too short to show anything.
    static bool searching(qint64 cpuBefore, const std::function<bool()>& ended)
    {
        bool running = false;
        bool over = false;
        TestSupport::waitUntil(
            [&] {
                over = ended();
                running = !over && searchThreadsCpuNs() >= cpuBefore + 20'000'000;
                return over || running;
            },
            60000);
        if (over) {
            ADD_FAILURE() << "the search ended before the test could act while it ran";
        } else if (!running) {
            ADD_FAILURE() << "the search never got the processor";
        }
        return running;
    }
};

} // namespace

TEST_F(LargeLibrarySearchTest, AWriteDuringALongSearchDoesNotWaitForIt)
{
    // However fast the machine, the write lands while the read runs.
    std::stop_source stop;
    const qint64 cpuBefore = searchThreadsCpuNs();
    QFuture<SqlRows> endless = db.search().query(endlessRead, {QString("\"a\"*")}, stop.get_token());
    const auto stopTheRead = qScopeGuard([&] { stop.request_stop(); });
    ASSERT_TRUE(searching(cpuBefore, [&] { return endless.isFinished(); }));
    QFuture<void> write = db.execute(
        "UPDATE videos SET last_position = 42.0, last_watched = '2024-02-02T00:00:00Z' WHERE id = ?",
        {QString("%1").arg(0, 32, 16, QChar('0'))});
    EXPECT_TRUE(TestSupport::waitUntil([&] { return write.isFinished(); }, 60000))
        << "the write waited for the search";
    EXPECT_FALSE(endless.isFinished());
    stop.request_stop();
    EXPECT_THROW(endless.waitForFinished(), QueryInterrupted);
    EXPECT_EQ(
        db.query("SELECT last_position FROM videos WHERE id = ?", {QString("%1").arg(0, 32, 16, QChar('0'))})
            .result()
            .value(0)
            .value("last_position")
            .toDouble(),
        42.0);

    // A real search over most of the index still answers its page.
    EXPECT_EQ(db.search()
                  .query("SELECT video_id, snippet(fts_videos, 2, '', '', '…', 12) AS s, bm25(fts_videos) AS "
                         "rank FROM fts_videos WHERE fts_videos MATCH ? ORDER BY rank LIMIT 60",
                         {QString("\"a\"*")})
                  .result()
                  .size(),
              60);

    // A search that starts after a commit sees it.
    addVideo("fresh", "Fresh");
    db.turnBlocking([](DatabaseSession& s) { s.insertPassages("fresh", {{"zyzzyva quux", 3}}); });
    const auto found = run(search.search("zyzzyva"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().videoId, "fresh");
}

TEST_F(LargeLibrarySearchTest, ASupersededSearchGivesWayToTheNewerOne)
{
    // On one connection, without ranges, so that the long search is long enough to be caught: two
    // one-letter prefixes, ranked row by row by the statement (one alone is ranked in one quick pass).
    NativeSearchService search(db, library, std::numeric_limits<qint64>::max() / 4);
    const QString longSearch = "e OR a";
    const QList<SearchResult> expected = run(search.search(twoWords()));
    ASSERT_FALSE(expected.isEmpty());
    EXPECT_FALSE(run(search.search(longSearch)).isEmpty());

    // The running statement itself is stopped: it answers no rows.
    {
        std::stop_source stop;
        const qint64 cpuBefore = searchThreadsCpuNs();
        QFuture<SqlRows> read = db.search().query(endlessRead, {QString("\"e\"*")}, stop.get_token());
        ASSERT_TRUE(searching(cpuBefore, [&] { return read.isFinished(); }));
        stop.request_stop();
        EXPECT_THROW(read.waitForFinished(), QueryInterrupted);
    }

    testing::internal::CaptureStdout();
    std::stop_source superseded;
    bool firstDone = false;
    QList<SearchResult> first{SearchResult{}};
    const qint64 cpuBefore = searchThreadsCpuNs();
    auto waitFirst = searchInto(search, longSearch, superseded.get_token(), first, firstDone);
    ASSERT_TRUE(searching(cpuBefore, [&] { return firstDone; })) << "the long search holds the connection";
    superseded.request_stop();
    const QList<SearchResult> newer = run(search.search(twoWords()));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return firstDone; }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_TRUE(first.isEmpty()) << "an interrupted search answers nothing";
    EXPECT_EQ(newer, expected);

    // Both connections are still usable.
    exec("UPDATE videos SET title = 'Renamed' WHERE id = ?", {QString("%1").arg(1, 32, 16, QChar('0'))});
    EXPECT_EQ(run(search.search(twoWords())), expected);
}

TEST_F(LargeLibrarySearchTest, TheViewModelsNewerSearchInterruptsTheRunningOne)
{
    const QList<SearchResult> expected = run(search.search(twoWords()));
    testing::internal::CaptureStdout();
    vm.scheduleSearch("e");
    ASSERT_TRUE(eventually([&] { return vm.isLoading(); })); // the one-letter search has started
    vm.scheduleSearch(twoWords());
    ASSERT_TRUE(eventually([&] { return vm.searchResults() == expected; }));
    ASSERT_TRUE(eventually([&] { return !vm.isLoading(); }));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(vm.errorMessage(), std::nullopt);
    EXPECT_EQ(vm.searchResults(), expected);
}
