// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The GUI thread's share of a library load of 10,000 videos into the library window's list models (the
// grid's filtered videos, the filtered search results and the sidebar's tags), as CPU time of that
// thread alone: the database's reads run on threads of their own, so a loaded machine changes little.
// `first`: a new view model's first load, as at the program's start; `reload`: the same library read
// again into models that already show it. Run: build-bench/bench/LibraryRowsBench.
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/ViewModel/LibraryListModels.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Platform/SearchableIndex.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <time.h>

#include <memory>

using namespace Lumbrel;

namespace
{

constexpr int kVideos = 10000;

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct Library {
    QTemporaryDir dir;
    std::unique_ptr<DatabaseManager> db;
    std::unique_ptr<Platform::SearchableIndex> index;
    std::unique_ptr<CoreSpotlightIndexer> spotlight;
    std::unique_ptr<NativeLibraryService> library;
    std::unique_ptr<NativeSearchService> search;
    std::unique_ptr<VideoIndexer> indexer;
};

// Titles as a library has them (the sort orders them by the user's collation), one video in three
// with two tags.
Library& library()
{
    static Library& lib = *[] {
        auto* l = new Library;
        l->db = std::make_unique<DatabaseManager>(l->dir.path() + "/library.db", 1);
        const QString now = iso8601Style(QDateTime::currentDateTimeUtc());
        l->db->transactionBlocking([&](DatabaseSession& session) {
            for (int i = 0; i < kVideos; ++i) {
                const QString id = QString("v%1").arg(i, 5, 10, QChar('0'));
                session.execute("INSERT INTO videos (id, title, category, duration, filepath, "
                                "thumbnail_path, date_added, "
                                "last_position) VALUES (?, ?, ?, ?, ?, '', ?, ?)",
                                {id,
                                 QString("Video %1 with a title of some length").arg((i * 7919) % kVideos),
                                 QString("Category %1").arg(i % 20), double(60 + i % 3600),
                                 QString("/videos/%1.mp4").arg(id), now, double((i % 7) * 10)});
                if (i % 3 == 0) {
                    for (const QString& tag :
                         {QString("Tag %1").arg(i % 40), QString("Shelf %1").arg(i % 9)}) {
                        session.execute("INSERT INTO tags (video_id, tag) VALUES (?, ?)", {id, tag});
                    }
                }
            }
        });
        l->index = std::make_unique<Platform::SearchableIndex>(l->dir.path());
        l->spotlight = std::make_unique<CoreSpotlightIndexer>(*l->index);
        l->library =
            std::make_unique<NativeLibraryService>(*l->db, *l->spotlight, l->dir.path() + "/thumbnails");
        l->search = std::make_unique<NativeSearchService>(*l->db, *l->library);
        l->indexer = std::make_unique<VideoIndexer>(*l->library, *l->spotlight, l->dir.path() + "/thumbnails",
                                                    [] { return std::shared_ptr<Norvane::VLCInstance>(); });
        return l;
    }();
    return lib;
}

// A view model with the models the library window makes over it.
struct Window {
    LibraryViewModel vm{*library().library, *library().search, *library().spotlight, *library().indexer};
    VideoListModel videos;
    SearchResultListModel results;
    TagListModel tags;

    Window()
    {
        for (ViewModelListModel* model :
             {static_cast<ViewModelListModel*>(&videos), static_cast<ViewModelListModel*>(&results)}) {
            model->setFiltered(true);
        }
        for (ViewModelListModel* model :
             {static_cast<ViewModelListModel*>(&videos), static_cast<ViewModelListModel*>(&results),
              static_cast<ViewModelListModel*>(&tags)}) {
            model->setViewModel(&vm);
        }
    }

    // Reloads and waits until the videos and the tags are shown; the GUI thread's CPU seconds.
    double load()
    {
        bool tagsShown = false;
        const auto connection =
            QObject::connect(&vm, &LibraryViewModel::allTagsChanged, &vm, [&] { tagsShown = true; });
        const double start = threadCpuSeconds();
        vm.reload();
        // Tags change only on the first load; a reload has them published once the loading flag drops
        // and the tags' read is answered.
        while (vm.isLoading() || videos.count() != kVideos || (tags.count() == 0 && !tagsShown)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents();
        const double spent = threadCpuSeconds() - start;
        QObject::disconnect(connection);
        return spent;
    }
};

void BM_FirstLoad(benchmark::State& state)
{
    for (auto _ : state) {
        auto window = std::make_unique<Window>();
        state.SetIterationTime(window->load());
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}

void BM_Reload(benchmark::State& state)
{
    Window window;
    window.load();
    for (auto _ : state) {
        state.SetIterationTime(window.load());
    }
}

} // namespace

BENCHMARK(BM_FirstLoad)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reload)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    library();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
