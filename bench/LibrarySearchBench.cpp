// Subtitle search at library scale: 5,000 videos with 300 passages each (1.5 million full-text rows).
// Reports the median and 95th percentile of a two-word search whose words each occur in about 1 % of
// the passages, of a one-letter prefix search (the worst case), and passage insertion throughput; how
// long tiny writes wait while one-letter searches run back to back; and, through the library view
// model without a window, keystroke to results for a two-word query, also right after a one-letter
// search started (the time beyond the 0.35 s debounce).
#include "Lumbrel/CoreSpotlightIndexer.h"
#include "Lumbrel/DatabaseManager.h"
#include "Lumbrel/LibraryViewModel.h"
#include "Lumbrel/NativeLibraryService.h"
#include "Lumbrel/NativeSearchService.h"
#include "Lumbrel/VideoIndexer.h"
#include "Platform/SearchableIndex.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace Lumbrel;

namespace {

constexpr int kVideos = 5000;
constexpr int kPassagesPerVideo = 300;
constexpr int kWordsPerPassage = 10;
constexpr int kVocabulary = 1000; // 10 words of 1,000: each word is in about 1 % of the passages

QStringList vocabulary()
{
    QRandomGenerator random(42);
    QStringList words;
    while (words.size() < kVocabulary) {
        QString w;
        for (int i = 0; i < 7; ++i) {
            w.append(QChar('a' + random.bounded(26)));
        }
        if (!words.contains(w)) {
            words.append(w);
        }
    }
    return words;
}

QList<Passage> passagesFor(int video, const QStringList& words, QRandomGenerator& random)
{
    QList<Passage> passages;
    passages.reserve(kPassagesPerVideo);
    for (int p = 0; p < kPassagesPerVideo; ++p) {
        QStringList text;
        for (int w = 0; w < kWordsPerPassage; ++w) {
            text.append(words[random.bounded(kVocabulary)]);
        }
        passages.append({text.join(' '), qint64(p * 4 + video % 4)});
    }
    return passages;
}

void fillVideo(DatabaseSession& s, int v, const QStringList& words, QRandomGenerator& random)
{
    const QString id = QString("%1").arg(v, 32, 16, QChar('0'));
    s.execute("INSERT INTO videos (id, title, category, filepath, thumbnail_path, date_added) VALUES (?, ?, 'Bench', "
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
        l.folder = QDir::tempPath() + "/lumbrel-search-bench";
        QDir().mkpath(l.folder);
        const QString path = l.folder + "/library.db";
        const bool ready = QFile::exists(l.folder + "/complete");
        if (!ready) {
            QFile::remove(path);
            QFile::remove(path + "-wal");
            QFile::remove(path + "-shm");
        }
        l.db = std::make_unique<DatabaseManager>(path);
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
            l.db->turnBlocking([](DatabaseSession& s) { s.execute("INSERT INTO fts_videos(fts_videos) VALUES('optimize')"); });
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

void searchTimes(benchmark::State& state, const std::function<QString(int)>& query)
{
    Library& lib = library();
    std::vector<double> ms;
    size_t results = 0;
    int round = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const auto found = TestSupport::run(lib.search->search(query(round++)));
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        results += size_t(found.size());
    }
    state.counters["results_per_search"] = double(results) / double(ms.size());
    reportTimes(state, ms);
}

void BM_TwoWordSearch(benchmark::State& state)
{
    const QStringList& words = library().words;
    searchTimes(state, [&](int round) { return words[(round * 2) % kVocabulary] + ' ' + words[(round * 2 + 1) % kVocabulary]; });
}

void BM_OneLetterPrefixSearch(benchmark::State& state)
{
    searchTimes(state, [](int round) { return QString(QChar('a' + round % 26)); });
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
                lib.db->execute("UPDATE videos SET last_position = ?, last_watched = ? WHERE id = ?",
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
        state.counters["wait_p99_ms"] = waits[std::min(waits.size() - 1, size_t(double(waits.size()) * 0.99))];
        state.counters["wait_max_ms"] = waits.back();
    }
}

// The view model's search path, from the keystroke (scheduleSearch) to the stored results.
struct SearchWindowModel {
    VideoIndexer indexer{*library().db, *library().library, *library().spotlight, library().folder + "/thumbnails",
                         [] { return std::shared_ptr<Norvane::VLCInstance>(); }};
    LibraryViewModel vm{*library().library, *library().search, *library().spotlight, indexer};

    void waitFor(const std::function<bool()>& condition)
    {
        while (!condition()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
};

void keystrokeTimes(benchmark::State& state, bool afterOneLetter)
{
    const QStringList& words = library().words;
    SearchWindowModel model;
    std::vector<double> ms;
    int round = 0;
    for (auto _ : state) {
        const QString query = words[(round * 2 + 7) % kVocabulary] + ' ' + words[(round * 2 + 8) % kVocabulary];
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
        ms.push_back(double(timer.nsecsElapsed()) / 1e6 - 350.0);
    }
    reportTimes(state, ms);
}

void BM_KeystrokeToResultsBeyondDebounce(benchmark::State& state) { keystrokeTimes(state, false); }
void BM_KeystrokeToResultsAfterOneLetterBeyondDebounce(benchmark::State& state) { keystrokeTimes(state, true); }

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

BENCHMARK(BM_TwoWordSearch)->Iterations(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneLetterPrefixSearch)->Iterations(26)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteWaitDuringOneLetterSearches)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToResultsBeyondDebounce)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeToResultsAfterOneLetterBeyondDebounce)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PassageInsertion)->Iterations(300)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
