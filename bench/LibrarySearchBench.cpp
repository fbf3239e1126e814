// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Subtitle search at library scale, as the user feels it: 3,000 videos with 500 passages each (1.5
// million full-text rows) of speech-like text. Word frequencies follow Zipf's law over 20,000 words,
// with the most common words in over half of the passages ("the", "you", "and", "know" in 52-56 %),
// the phrase "you know what" in about 5 %, and a long tail of rare words.
// Each heavy kind of query is measured alone, with its own median and 95th percentile: a one-letter
// prefix ("a"), a two-letter prefix ("th"), a common word, a three-word phrase, "title:" with a common
// word (typed text, so two words: "title", a prefix too long for the prefix indexes, in 1 % of the
// passages, and "you"), and two rare words; side by side (BM_Ways*) also one rare word and three words
// of the tail's head, light queries whose fixed costs show. Every query's rows are also read with the
// plain bm25 statement (FTS5's own ranking, nothing joined) on a connection of its own (its times are
// `plain_median_ms` and `plain_p95_ms`) and compared: the same rows in the same bm25 order, ties at the
// 60th row aside (`mismatches` must be 0).
// Also the first search after opening the library and the first after an import (each against the
// next search of the same words), keystroke to results through the view model's 0.35 s debounce
// (reported in full, debounce included), how long tiny writes wait while one-letter searches run back
// to back, and passage insertion throughput. And the import of one video into the 1.5 million
// passages, and searches while 200 videos are imported beside the same searches with none.
// LUMBREL_SEARCH_CONNECTIONS sets the size of the search pool; LUMBREL_SEARCH_BENCH_DIR names the
// library's folder (a library of an older version is migrated on opening, and the time is printed).
// To see the search with few free cores, run it beside busy loops (`sh -c 'while :; do :; done' &`).
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Platform/SearchableIndex.h"
#include "Platform/SerialQueue.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <QCoroFuture>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <stop_token>
#include <thread>
#include <tuple>

using namespace Lumbrel;

namespace
{

constexpr int kPassagesPerVideo = 500;
// LUMBREL_SEARCH_BENCH_VIDEOS sets the library's size in videos (3,000 unless given: 1.5 million
// passages; 600 makes 300,000).
const int kVideos = qEnvironmentVariableIsSet("LUMBREL_SEARCH_BENCH_VIDEOS")
                        ? std::max(1, qEnvironmentVariableIntValue("LUMBREL_SEARCH_BENCH_VIDEOS"))
                        : 3000;
constexpr int kTailWords = 20000;

// The rare words: random letters, so that their prefixes spread like those of real words.
QStringList vocabulary()
{
    QRandomGenerator random(42);
    QStringList words;
    QSet<QString> seen;
    while (words.size() < kTailWords) {
        QString w;
        const int length = 3 + random.bounded(7);
        for (int i = 0; i < length; ++i) {
            w.append(QChar('a' + random.bounded(26)));
        }
        if (!seen.contains(w)) {
            seen.insert(w);
            words.append(w);
        }
    }
    return words;
}

// The common words and phrases, each with the share of passages it is put into.
const struct {
    const char* text;
    double share;
} kCommon[] = {
    {"the", 0.56},   {"you", 0.54},    {"and", 0.53},    {"know", 0.52},  {"that", 0.30},
    {"what", 0.25},  {"this", 0.20},   {"they", 0.15},   {"there", 0.10}, {"then", 0.06},
    {"about", 0.10}, {"really", 0.08}, {"people", 0.06}, {"title", 0.01}, {"you know what", 0.05},
};

// Zipf's law over the rare words: the k-th is drawn with weight 1/k.
class Zipf
{
public:
    explicit Zipf(int n)
    {
        double sum = 0;
        for (int k = 1; k <= n; ++k) {
            sum += 1.0 / k;
            m_cumulative.push_back(sum);
        }
    }
    int draw(QRandomGenerator& random) const
    {
        const double x = random.generateDouble() * m_cumulative.back();
        return int(std::lower_bound(m_cumulative.begin(), m_cumulative.end(), x) - m_cumulative.begin());
    }

private:
    std::vector<double> m_cumulative;
};

QList<Passage> passagesFor(int video, const QStringList& words, QRandomGenerator& random)
{
    static const Zipf zipf(kTailWords);
    QList<Passage> passages;
    passages.reserve(kPassagesPerVideo);
    for (int p = 0; p < kPassagesPerVideo; ++p) {
        QStringList text;
        const int length = 4 + random.bounded(9);
        for (int w = 0; w < length; ++w) {
            text.append(words[zipf.draw(random)]);
        }
        for (const auto& common : kCommon) {
            if (random.generateDouble() < common.share) {
                text.insert(random.bounded(int(text.size()) + 1), QString::fromLatin1(common.text));
            }
        }
        passages.append({text.join(' '), qint64(p * 4 + video % 4)});
    }
    return passages;
}

void fillVideo(DatabaseSession& s, int v, const QStringList& words, QRandomGenerator& random)
{
    const QString id = QString("%1").arg(v, 32, 16, QChar('0'));
    s.execute("INSERT INTO videos (id, title, category, filepath, thumbnail_path, date_added) VALUES (?, ?, "
              "'Bench', "
              "?, '', '2024-01-01T00:00:00Z')",
              {id, QString("Video %1").arg(v), QString("/videos/Bench/%1.mp4").arg(v)});
    s.insertPassages(id, passagesFor(v, words, random));
}

struct Library {
    QString folder;
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<Platform::SearchableIndex> index;
    std::unique_ptr<CoreSpotlightIndexer> spotlight;
    std::unique_ptr<NativeLibraryService> library;
    std::unique_ptr<NativeSearchService> search;
    QStringList words;
};

// Built once and kept between runs in the temporary folder, since filling it takes a while.
Library& library()
{
    // Never destroyed: it must outlive the benchmarks but not the application object.
    static Library& lib = *[] {
        auto* owned = new Library;
        Library& l = *owned;
        // A library made by another version of the program can be given to see it migrated.
        l.folder = qEnvironmentVariableIsSet("LUMBREL_SEARCH_BENCH_DIR")
                       ? qEnvironmentVariable("LUMBREL_SEARCH_BENCH_DIR")
                       : QDir::tempPath() + "/lumbrel-search-bench-zipf" +
                             (kVideos == 3000 ? QString() : QStringLiteral("-%1").arg(kVideos));
        QDir().mkpath(l.folder);
        const QString path = l.folder + "/library.db";
        const bool ready = QFile::exists(l.folder + "/complete");
        if (!ready) {
            QFile::remove(path);
            QFile::remove(path + "-wal");
            QFile::remove(path + "-shm");
        }
        QElapsedTimer opening;
        opening.start();
        // The size of the search pool, to compare (0: one connection per core, at most 8, as the
        // application has it).
        const int connections = qEnvironmentVariableIsSet("LUMBREL_SEARCH_CONNECTIONS")
                                    ? qEnvironmentVariableIntValue("LUMBREL_SEARCH_CONNECTIONS")
                                    : 0;
        l.db = std::make_unique<DatabaseManager>(path, connections);
        std::printf("search connections: %d\n", l.db->search().connections());
        // Opening includes a schema migration when the library comes from an older version.
        l.db->turnBlocking([](DatabaseSession&) {});
        std::printf("opening the library (with any migration): %lld ms\n", opening.elapsed());
        std::fflush(stdout);
        l.words = vocabulary();
        if (!ready) {
            QRandomGenerator random(7);
            const QStringList& words = l.words;
            for (int start = 0; start < kVideos; start += 250) {
                l.db->transactionBlocking([&](DatabaseSession& s) {
                    for (int v = start; v < std::min(kVideos, start + 250); ++v) {
                        fillVideo(s, v, words, random);
                    }
                });
            }
            l.db->turnBlocking([](DatabaseSession& s) {
                s.execute("INSERT INTO fts_videos(fts_videos) VALUES('optimize')");
            });
            QFile marker(l.folder + "/complete");
            marker.open(QIODevice::WriteOnly);
        }
        l.index = std::make_unique<Platform::SearchableIndex>(l.folder);
        l.spotlight = std::make_unique<CoreSpotlightIndexer>(*l.index);
        l.library = std::make_unique<NativeLibraryService>(*l.db, *l.spotlight, l.folder + "/thumbnails");
        l.search = std::make_unique<NativeSearchService>(*l.db, *l.library);
        return owned;
    }();
    return lib;
}

void reportTimes(benchmark::State& state, std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.95))];
}

struct PlainRow {
    QString videoId;
    qint64 time = 0;
    QString snippet;
    double rank = 0;
    bool operator==(const PlainRow&) const = default;
};

// The plain statement the service's rows must match, on a read-only connection of the benchmark's own.
const char* const kPlainStatement =
    "SELECT video_id, time, snippet(fts_videos, 2, '', '', '…', 12) as snippet, "
    "bm25(fts_videos) as rank FROM fts_videos WHERE fts_videos MATCH ? "
    "ORDER BY rank LIMIT 60";

class PlainStatement
{
public:
    explicit PlainStatement(const QString& path)
    {
        sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~PlainStatement() { sqlite3_close_v2(m_db); }

    std::vector<PlainRow> rows(const QString& expression)
    {
        std::vector<PlainRow> out;
        const QByteArray sql(kPlainStatement);
        const QByteArray match = expression.toUtf8();
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.constData(), int(sql.size()), &s, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "plain statement: %s\n", sqlite3_errmsg(m_db));
            std::abort();
        }
        sqlite3_bind_text(s, 1, match.constData(), int(match.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.push_back({QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))),
                           sqlite3_column_int64(s, 1),
                           QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 2))),
                           sqlite3_column_double(s, 3)});
        }
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

std::vector<PlainRow> plainRows(const SearchRows& rows)
{
    std::vector<PlainRow> out;
    for (const SearchRow& row : rows) {
        out.push_back({row.videoId, row.time, row.snippet, row.rank});
    }
    return out;
}

// The same rows in the same bm25 order; rows tied with the last one may be other rows of that score.
bool sameRows(std::vector<PlainRow> service, std::vector<PlainRow> plain)
{
    if (service.size() != plain.size()) {
        return false;
    }
    for (size_t i = 0; i < service.size(); ++i) {
        if (service[i].rank != plain[i].rank) {
            return false;
        }
    }
    if (service.empty()) {
        return true;
    }
    const double last = plain.back().rank;
    auto key = [](const PlainRow& a, const PlainRow& b) {
        return std::tie(a.rank, a.videoId, a.time, a.snippet) <
               std::tie(b.rank, b.videoId, b.time, b.snippet);
    };
    std::erase_if(service, [&](const PlainRow& r) { return r.rank == last; });
    std::erase_if(plain, [&](const PlainRow& r) { return r.rank == last; });
    std::sort(service.begin(), service.end(), key);
    std::sort(plain.begin(), plain.end(), key);
    return service == plain;
}

void searchTimes(benchmark::State& state, const std::function<QString(int)>& query)
{
    Library& lib = library();
    static PlainStatement plain(lib.db->dbPath());
    std::vector<double> ms, plainMs;
    size_t results = 0;
    int mismatches = 0;
    int round = 0;
    // The first search of a kind, apart (the first after opening is measured on its own below).
    {
        QElapsedTimer timer;
        timer.start();
        TestSupport::run(lib.search->search(query(0)));
        state.counters["first_ms"] = double(timer.nsecsElapsed()) / 1e6;
    }
    for (auto _ : state) {
        const QString text = query(round++);
        QElapsedTimer timer;
        timer.start();
        const auto found = TestSupport::run(lib.search->search(text));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        results += size_t(found.size());

        state.PauseTiming();
        const SearchQuery query = SearchQuery::parse(text);
        const QString& expression = query.expression();
        const auto service = plainRows(TestSupport::run(lib.search->matchingRows(query)));
        timer.restart();
        const auto expected = plain.rows(expression);
        plainMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!sameRows(service, expected)) {
            ++mismatches;
            std::fprintf(stderr, "rows differ from the plain statement for %s\n", qPrintable(expression));
        }
        state.ResumeTiming();
    }
    state.counters["results_per_search"] = double(results) / double(ms.size());
    state.counters["mismatches"] = mismatches;
    std::sort(plainMs.begin(), plainMs.end());
    state.counters["plain_median_ms"] = plainMs[plainMs.size() / 2];
    state.counters["plain_p95_ms"] =
        plainMs[std::min(plainMs.size() - 1, size_t(double(plainMs.size()) * 0.95))];
    reportTimes(state, ms);
}

template <class T> QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

// The ways side by side on the same library, connections, rowid ranges and lengths, only the way of
// reading differing: the page reader (`pages_*`), FTS5's documented path alone, the same search with
// the page reader off (`documented_*`), and the plain bm25 statement with a lookup of its rows'
// videos (`plain_*`), each the rows and the videos of one answer; and the plain statement once more as
// a program runs it, off the calling thread, on a thread of its own (`plain_off_thread_*`): each
// search pays those hand-overs, which a busy machine makes late. Interleaved round by round (the two
// searches in turn first), so that each way meets the same load. `mismatches` counts the answers of
// either way whose rows differ from the plain statement's.
void waysSideBySide(benchmark::State& state, const std::function<QString(int)>& query)
{
    Library& lib = library();
    static PlainStatement plain(lib.db->dbPath());
    LibrarySearch& search = lib.db->search();
    std::vector<double> pagesMs, documentedMs, plainMs, plainOffThreadMs;
    static Platform::SerialQueue plainThread(QStringLiteral("lumbrel.bench.plain"));
    int mismatches = 0;
    int round = 0;
    const auto timed = [](const std::function<void()>& body) {
        QElapsedTimer timer;
        timer.start();
        body();
        return double(timer.nsecsElapsed()) / 1e6;
    };
    const auto plainAnswer = [&](const QString& expression, bool offThread = false) {
        const std::vector<PlainRow> rows =
            offThread ? TestSupport::run(
                            awaited(plainThread.submit([expression] { return plain.rows(expression); })))
                      : plain.rows(expression);
        QList<QString> ids;
        for (const PlainRow& row : rows) {
            if (!ids.contains(row.videoId)) {
                ids.append(row.videoId);
            }
        }
        TestSupport::run(lib.library->videos(ids));
    };
    // Each way once before any is timed.
    for (const bool pages : {true, false}) {
        search.setPagesEnabled(pages);
        TestSupport::run(lib.search->search(query(0)));
    }
    plainAnswer(SearchQuery::parse(query(0)).expression());
    for (auto _ : state) {
        const QString text = query(round);
        const SearchQuery parsed = SearchQuery::parse(text);
        for (const bool pages : {round % 2 == 0, round % 2 != 0}) {
            search.setPagesEnabled(pages);
            (pages ? pagesMs : documentedMs).push_back(timed([&] {
                TestSupport::run(lib.search->search(text));
            }));
        }
        plainMs.push_back(timed([&] { plainAnswer(parsed.expression()); }));
        plainOffThreadMs.push_back(timed([&] { plainAnswer(parsed.expression(), true); }));
        state.PauseTiming();
        const std::vector<PlainRow> expected = plain.rows(parsed.expression());
        for (const bool pages : {true, false}) {
            search.setPagesEnabled(pages);
            if (!sameRows(plainRows(TestSupport::run(lib.search->matchingRows(parsed))), expected)) {
                ++mismatches;
                std::fprintf(stderr, "%s rows differ from the plain statement for %s\n",
                             pages ? "page reader's" : "documented path's", qPrintable(parsed.expression()));
            }
        }
        ++round;
        state.ResumeTiming();
    }
    search.setPagesEnabled(true);
    for (const auto& [name, ms] : {std::pair<const char*, std::vector<double>*>{"pages", &pagesMs},
                                   {"documented", &documentedMs},
                                   {"plain", &plainMs},
                                   {"plain_off_thread", &plainOffThreadMs}}) {
        std::sort(ms->begin(), ms->end());
        state.counters[std::string(name) + "_median_ms"] = (*ms)[ms->size() / 2];
        state.counters[std::string(name) + "_p95_ms"] =
            (*ms)[std::min(ms->size() - 1, size_t(double(ms->size()) * 0.95))];
    }
    state.counters["mismatches"] = mismatches;
}

// Two rare words: from the middle of the tail, each in a few hundred passages.
QString twoRareWords(int round)
{
    const QStringList& words = library().words;
    return words[2000 + (round * 2) % 10000] + ' ' + words[2000 + (round * 2 + 1) % 10000];
}

// One rare word from the middle of the tail, in a few hundred passages.
QString oneRareWord(int round)
{
    return library().words[2000 + (round * 7) % 10000];
}

// Three words of the tail's head, each in a few percent of the passages down to a fraction of one.
QString threeWords(int round)
{
    const QStringList& words = library().words;
    return words[5 + round % 40] + ' ' + words[60 + (round * 3) % 200] + ' ' + words[400 + (round * 5) % 800];
}

void BM_Search(benchmark::State& state, const char* text)
{
    searchTimes(state, [text](int) { return QString::fromUtf8(text); });
}

void BM_TwoRareWords(benchmark::State& state)
{
    searchTimes(state, twoRareWords);
}

void BM_Ways(benchmark::State& state, const char* text)
{
    waysSideBySide(state, [text](int) { return QString::fromUtf8(text); });
}

void BM_WaysTwoRareWords(benchmark::State& state)
{
    waysSideBySide(state, twoRareWords);
}

void BM_WaysOneRareWord(benchmark::State& state)
{
    waysSideBySide(state, oneRareWord);
}

void BM_WaysThreeWords(benchmark::State& state)
{
    waysSideBySide(state, threeWords);
}

QCoro::Task<void> searchInto(NativeSearchService& service, QString text, std::stop_token stop, bool& done)
{
    co_await service.search(text, stop);
    done = true;
}

// A search superseded while it runs gives way to the newer one: on one connection, without ranges (so
// that the long search holds the connection), the newer search's time after the long one is stopped
// (`newer_median_ms`) against the long search alone (`long_median_ms`); `newer_to_long` is their
// ratio, well below 0.5 when the stop reaches the running statement.
void BM_SupersededSearchGivesWay(benchmark::State& state)
{
    Library& lib = library();
    NativeSearchService search(*lib.db, *lib.library, std::numeric_limits<qint64>::max() / 4);
    const QString longSearch = "e OR a";
    std::vector<double> alone;
    std::vector<double> newer;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        TestSupport::run(search.search(longSearch));
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);

        std::stop_source superseded;
        bool firstDone = false;
        auto first = searchInto(search, longSearch, superseded.get_token(), firstDone);
        // Well into the long search before the user types on.
        TestSupport::waitUntil([&] { return firstDone; }, int(alone.back() / 4));
        timer.restart();
        superseded.request_stop();
        TestSupport::run(search.search(twoRareWords(round++)));
        newer.push_back(double(timer.nsecsElapsed()) / 1e6);
        TestSupport::waitUntil([&] { return firstDone; }, 60000);
    }
    std::sort(alone.begin(), alone.end());
    std::sort(newer.begin(), newer.end());
    state.counters["long_median_ms"] = alone[alone.size() / 2];
    state.counters["newer_median_ms"] = newer[newer.size() / 2];
    state.counters["newer_to_long"] = newer[newer.size() / 2] / alone[alone.size() / 2];
}

// A library opened anew, the search at once and then again: the first waits for the lengths being
// prepared. Then, opened again, how long the preparation takes (`prepare_median_ms`, off the GUI
// thread) and the first search once it is done (`first_when_ready_median_ms`).
void BM_FirstSearchAfterOpening(benchmark::State& state, const char* text)
{
    Library& lib = library();
    std::vector<double> first, next, ready, prepared, firstReady;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        DatabaseManager db(lib.db->dbPath(), lib.db->search().connections());
        NativeLibraryService library(db, *lib.spotlight, lib.folder + "/thumbnails");
        NativeSearchService search(db, library);
        const double opened = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        TestSupport::run(search.search(QString::fromUtf8(text)));
        first.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        TestSupport::run(search.search(QString::fromUtf8(text)));
        next.push_back(double(timer.nsecsElapsed()) / 1e6);
        db.search().prepare().waitForFinished();
        ready.push_back(opened);
        // Opened again, the first search once the lengths are ready, as when the user types a moment
        // after the window shows.
        state.PauseTiming();
        DatabaseManager again(lib.db->dbPath(), lib.db->search().connections());
        NativeLibraryService againLibrary(again, *lib.spotlight, lib.folder + "/thumbnails");
        NativeSearchService againSearch(again, againLibrary);
        timer.restart();
        again.search().prepare().waitForFinished();
        prepared.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        TestSupport::run(againSearch.search(QString::fromUtf8(text)));
        firstReady.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.ResumeTiming();
    }
    std::sort(first.begin(), first.end());
    std::sort(next.begin(), next.end());
    std::sort(prepared.begin(), prepared.end());
    std::sort(firstReady.begin(), firstReady.end());
    state.counters["first_median_ms"] = first[first.size() / 2];
    state.counters["first_max_ms"] = first.back();
    state.counters["next_median_ms"] = next[next.size() / 2];
    state.counters["open_ms"] = ready[ready.size() / 2];
    state.counters["prepare_median_ms"] = prepared[prepared.size() / 2];
    state.counters["first_when_ready_median_ms"] = firstReady[firstReady.size() / 2];
}

// An import's end as the view model has it (its subtitles stored, then the search readied), the
// search at once and then again.
void BM_FirstSearchAfterImport(benchmark::State& state, const char* text)
{
    Library& lib = library();
    std::vector<double> first, next;
    QRandomGenerator random(11);
    int v = kVideos;
    for (auto _ : state) {
        state.PauseTiming();
        const int video = v++;
        lib.db->transactionBlocking([&](DatabaseSession& s) { fillVideo(s, video, lib.words, random); });
        state.ResumeTiming();
        lib.search->prepare();
        QElapsedTimer timer;
        timer.start();
        TestSupport::run(lib.search->search(QString::fromUtf8(text)));
        first.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        TestSupport::run(lib.search->search(QString::fromUtf8(text)));
        next.push_back(double(timer.nsecsElapsed()) / 1e6);
        state.PauseTiming();
        // The benchmark's library stays as it was built.
        const QString id = QString("%1").arg(video, 32, 16, QChar('0'));
        lib.db->transactionBlocking([&](DatabaseSession& s) {
            s.deleteVideoRows(id);
            s.execute("DELETE FROM videos WHERE id = ?", {id});
        });
        lib.search->prepare().waitForFinished();
        state.ResumeTiming();
    }
    std::sort(first.begin(), first.end());
    std::sort(next.begin(), next.end());
    state.counters["first_median_ms"] = first[first.size() / 2];
    state.counters["first_max_ms"] = first.back();
    state.counters["next_median_ms"] = next[next.size() / 2];
}

// Tiny writes (what marking a video watched runs) every 10 ms while one-letter searches run back to
// back: how long each write waits for its answer.
void BM_WriteWaitDuringOneLetterSearches(benchmark::State& state)
{
    Library& lib = library();
    for (auto _ : state) {
        std::atomic<bool> searching = true;
        std::vector<double> waits;
        std::thread writer([&] {
            int n = 0;
            while (searching) {
                QElapsedTimer timer;
                timer.start();
                lib.db
                    ->execute("UPDATE videos SET last_position = ?, last_watched = ? WHERE id = ?",
                              sqlParams(double(n % 600), QString("2024-03-01T00:00:00Z"),
                                        QString("%1").arg(n % kVideos, 32, 16, QChar('0'))))
                    .waitForFinished();
                waits.push_back(double(timer.nsecsElapsed()) / 1e6);
                ++n;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        for (int letter = 0; letter < 26; ++letter) {
            TestSupport::run(lib.search->search(QString(QChar('a' + letter))));
        }
        searching = false;
        writer.join();
        std::sort(waits.begin(), waits.end());
        state.counters["writes"] = double(waits.size());
        state.counters["wait_median_ms"] = waits[waits.size() / 2];
        state.counters["wait_p99_ms"] =
            waits[std::min(waits.size() - 1, size_t(double(waits.size()) * 0.99))];
        state.counters["wait_max_ms"] = waits.back();
    }
}

// The view model's search path, from the keystroke (scheduleSearch) to the stored results.
struct SearchWindowModel {
    VideoIndexer indexer{*library().library, *library().spotlight, library().folder + "/thumbnails",
                         [] { return std::shared_ptr<Norvane::VLCInstance>(); }};
    LibraryViewModel vm{*library().library, *library().search, *library().spotlight, indexer};

    void waitFor(const std::function<bool()>& condition)
    {
        while (!condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
};

// From the keystroke to the results shown, the 0.35 s debounce included (`median_ms`, `p95_ms`) and
// beyond it (`beyond_median_ms`, `beyond_p95_ms`); with `afterOneLetter`, typed while a one-letter
// search runs.
void keystrokeTimes(benchmark::State& state, const std::function<QString(int)>& text, bool afterOneLetter)
{
    SearchWindowModel model;
    std::vector<double> ms, beyond;
    int round = 0;
    for (auto _ : state) {
        const QString query = text(round);
        ++round;
        if (afterOneLetter) {
            model.vm.scheduleSearch(QString(QChar('a' + round % 26)));
            model.waitFor([&] { return model.vm.isLoading(); }); // the one-letter search is running
        }
        QElapsedTimer timer;
        timer.start();
        model.vm.scheduleSearch(query);
        model.waitFor([&] { return timer.elapsed() >= 350 && model.vm.isLoading(); });
        model.waitFor([&] { return !model.vm.isLoading(); });
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        beyond.push_back(ms.back() - 350.0);
    }
    reportTimes(state, ms);
    std::sort(beyond.begin(), beyond.end());
    state.counters["beyond_median_ms"] = beyond[beyond.size() / 2];
    state.counters["beyond_p95_ms"] =
        beyond[std::min(beyond.size() - 1, size_t(double(beyond.size()) * 0.95))];
}

void BM_KeystrokeToResults(benchmark::State& state, const char* text)
{
    keystrokeTimes(
        state, [text](int) { return QString::fromUtf8(text); }, false);
}
void BM_KeystrokeToResultsTwoRareWords(benchmark::State& state)
{
    keystrokeTimes(state, twoRareWords, false);
}
void BM_KeystrokeToResultsAfterOneLetter(benchmark::State& state)
{
    keystrokeTimes(state, twoRareWords, true);
}

// A video as the indexer stores it: its row, its passages replacing any stored before, its tags.
NativeLibraryService::IndexedVideo indexedVideo(int v, const QStringList& words, QRandomGenerator& random)
{
    NativeLibraryService::IndexedVideo video;
    video.id = QString("%1").arg(v, 32, 16, QChar('0'));
    video.title = QString("Video %1").arg(v);
    video.category = "Bench";
    video.filepath = QString("/videos/Bench/%1.mp4").arg(v);
    video.dateAdded = "2024-01-01T00:00:00Z";
    video.passages = passagesFor(v, words, random);
    return video;
}

// Takes the videos from `first` on out of the library again, so that it stays as it was built.
void removeVideosFrom(Library& lib, int first, int count)
{
    lib.db->transactionBlocking([&](DatabaseSession& s) {
        for (int v = first; v < first + count; ++v) {
            s.deleteVideoRows(QString("%1").arg(v, 32, 16, QChar('0')));
        }
    });
    lib.search->prepare().waitForFinished();
}

// The same while 200 videos are imported beside the searches (as searchDuringImport below), the
// kinds in turn; the rows are not compared, the state changing under them (the tests compare them).
void BM_WaysDuringImport(benchmark::State& state)
{
    Library& lib = library();
    constexpr int kImported = 200;
    const int first = kVideos + 3000;
    for (auto _ : state) {
        std::atomic<bool> importing = true;
        std::thread importer([&] {
            QRandomGenerator random(41);
            for (int v = first; v < first + kImported; ++v) {
                lib.library->storeIndexedVideoBlocking(indexedVideo(v, lib.words, random));
            }
            lib.search->prepare().waitForFinished();
            importing = false;
        });
        static PlainStatement plain(lib.db->dbPath());
        std::vector<double> pagesMs, documentedMs, plainMs;
        const QString kinds[] = {"the", "a", twoRareWords(0), "\"you know what\""};
        for (int round = 0; importing; ++round) {
            const QString text = kinds[round % 4];
            for (const bool pages : {round % 2 == 0, round % 2 != 0}) {
                lib.db->search().setPagesEnabled(pages);
                QElapsedTimer timer;
                timer.start();
                TestSupport::run(lib.search->search(text));
                (pages ? pagesMs : documentedMs).push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            QElapsedTimer timer;
            timer.start();
            const std::vector<PlainRow> rows = plain.rows(SearchQuery::parse(text).expression());
            QList<QString> ids;
            for (const PlainRow& row : rows) {
                if (!ids.contains(row.videoId)) {
                    ids.append(row.videoId);
                }
            }
            TestSupport::run(lib.library->videos(ids));
            plainMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        importer.join();
        lib.db->search().setPagesEnabled(true);
        state.PauseTiming();
        removeVideosFrom(lib, first, kImported);
        state.ResumeTiming();
        for (const auto& [name, ms] : {std::pair<const char*, std::vector<double>*>{"pages", &pagesMs},
                                       {"documented", &documentedMs},
                                       {"plain", &plainMs}}) {
            std::sort(ms->begin(), ms->end());
            state.counters[std::string(name) + "_median_ms"] = (*ms)[ms->size() / 2];
            state.counters[std::string(name) + "_p95_ms"] =
                (*ms)[std::min(ms->size() - 1, size_t(double(ms->size()) * 0.95))];
        }
    }
}

// One video of 500 passages stored into the 1.5 million passages, as the indexer stores it (one
// transaction), then stored again (its passages replaced): the import's own time on the writer.
void BM_ImportIntoLargeLibrary(benchmark::State& state)
{
    Library& lib = library();
    QRandomGenerator random(21);
    std::vector<double> added, again;
    int v = kVideos + 1000;
    for (auto _ : state) {
        const NativeLibraryService::IndexedVideo video = indexedVideo(v++, lib.words, random);
        QElapsedTimer timer;
        timer.start();
        lib.library->storeIndexedVideoBlocking(video);
        added.push_back(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        lib.library->storeIndexedVideoBlocking(video);
        again.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    removeVideosFrom(lib, kVideos + 1000, v - kVideos - 1000);
    reportTimes(state, added);
    std::sort(again.begin(), again.end());
    state.counters["again_median_ms"] = again[again.size() / 2];
    state.counters["again_p95_ms"] = again[std::min(again.size() - 1, size_t(double(again.size()) * 0.95))];
}

// A search run back to back while 200 videos are imported (each stored as the indexer stores it,
// the search readied at the end as an import's end does), beside the same search with no import:
// `median_ms`/`p95_ms` during the import, `alone_median_ms`/`alone_p95_ms` without.
void searchDuringImport(benchmark::State& state, const std::function<QString(int)>& query)
{
    Library& lib = library();
    constexpr int kImported = 200;
    const int first = kVideos + 2000;
    std::vector<double> alone, during, imports;
    for (int round = 0; round < 20; ++round) {
        QElapsedTimer timer;
        timer.start();
        TestSupport::run(lib.search->search(query(round)));
        alone.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (auto _ : state) {
        std::atomic<bool> importing = true;
        std::thread importer([&] {
            QRandomGenerator random(31);
            for (int v = first; v < first + kImported; ++v) {
                const NativeLibraryService::IndexedVideo video = indexedVideo(v, lib.words, random);
                QElapsedTimer timer;
                timer.start();
                lib.library->storeIndexedVideoBlocking(video);
                imports.push_back(double(timer.nsecsElapsed()) / 1e6);
            }
            lib.search->prepare().waitForFinished();
            importing = false;
        });
        for (int round = 0; importing; ++round) {
            QElapsedTimer timer;
            timer.start();
            TestSupport::run(lib.search->search(query(round)));
            during.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        importer.join();
        state.PauseTiming();
        removeVideosFrom(lib, first, kImported);
        state.ResumeTiming();
    }
    reportTimes(state, during);
    state.counters["searches"] = double(during.size());
    std::sort(alone.begin(), alone.end());
    state.counters["alone_median_ms"] = alone[alone.size() / 2];
    state.counters["alone_p95_ms"] = alone[std::min(alone.size() - 1, size_t(double(alone.size()) * 0.95))];
    std::sort(imports.begin(), imports.end());
    state.counters["import_median_ms"] = imports[imports.size() / 2];
    state.counters["import_p95_ms"] =
        imports[std::min(imports.size() - 1, size_t(double(imports.size()) * 0.95))];
}

void BM_SearchDuringImport(benchmark::State& state, const char* text)
{
    searchDuringImport(state, [text](int) { return QString::fromUtf8(text); });
}

void BM_TwoRareWordsDuringImport(benchmark::State& state)
{
    searchDuringImport(state, twoRareWords);
}

void BM_PassageInsertion(benchmark::State& state)
{
    QTemporaryDir dir;
    DatabaseManager db(dir.filePath("library.db"));
    const QStringList words = vocabulary();
    QRandomGenerator random(3);
    int v = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        db.transactionBlocking([&](DatabaseSession& s) { fillVideo(s, v++, words, random); });
        rows += kPassagesPerVideo;
    }
    state.counters["passages_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(BM_Ways, one_letter_a, "a")->Iterations(15)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ways, two_letters_th, "th")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ways, common_word_the, "the")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ways, common_word_know, "know")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ways, phrase_you_know_what, "\"you know what\"")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Ways, title_and_a_word, "title: you")
    ->Iterations(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaysTwoRareWords)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaysOneRareWord)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaysThreeWords)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WaysDuringImport)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, one_letter_a, "a")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, two_letters_th, "th")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common_word_the, "the")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, common_word_know, "know")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, phrase_you_know_what, "\"you know what\"")
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Search, title_and_a_word, "title: you")->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoRareWords)->Iterations(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SupersededSearchGivesWay)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSearchAfterOpening, the, "the")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSearchAfterImport, the, "the")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FirstSearchAfterImport, a, "a")
    ->Iterations(5)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeToResults, the, "the")
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KeystrokeToResults, a, "a")
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToResultsTwoRareWords)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToResultsAfterOneLetter)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWaitDuringOneLetterSearches)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassageInsertion)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportIntoLargeLibrary)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDuringImport, the, "the")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoRareWordsDuringImport)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
