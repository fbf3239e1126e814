// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Importing generated short clips with sidecar subtitles, three index jobs at once, as the library's
// import does. Reports files per second and the process's peak memory.
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Norvane/Core/VLCInstance.h"
#include "Platform/SearchableIndex.h"
#include "support/MediaFile.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <vector>

using namespace Lumbrel;

namespace
{

constexpr int kClips = 200;

// The folder has a fixed name under the system's temp directory, so the clips stay on disk after
// the run and a later run works on the same paths.
QString clipFolder()
{
    const QString folder = QDir::tempPath() + "/lumbrel-import-bench/videos";
    QDir().mkpath(folder + "/Bench");
    for (int i = 0; i < kClips; ++i) {
        const QString base = folder + QString("/Bench/clip%1").arg(i, 3, 10, QChar('0'));
        // The hue turns by `i` degrees, so no two clips show the same picture; each has 75 frames
        // (3 s at 25 per second).
        const QString failure = TestSupport::makeMediaFile(
            base + ".mp4", {"-f", "lavfi", "-i", QString("testsrc2=size=320x180:rate=25,hue=h=%1").arg(i),
                            "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
            std::exit(1);
        }
        QString srt;
        // One cue a second, each 0.9 s long: `c` = 4 gives cue 5, from 00:00:04,000 to
        // 00:00:04,900. The cues run on past the clip's 3 s.
        for (int c = 0; c < 20; ++c) {
            srt += QString("%1\n00:00:%2,000 --> 00:00:%2,900\nclip %3 says words number %1\n\n")
                       .arg(c + 1)
                       .arg(c, 2, 10, QChar('0'))
                       .arg(i);
        }
        QFile file(base + ".srt");
        file.open(QIODevice::WriteOnly);
        file.write(srt.toUtf8());
    }
    return folder;
}

// `files` and `root` are taken by value, so the coroutine keeps its own copies across suspensions;
// `indexer` is a reference and must outlive the task.
QCoro::Task<int> importAll(VideoIndexer& indexer, QList<QUrl> files, QUrl root)
{
    int indexed = 0;
    // Three jobs in flight; a new one starts as soon as the oldest finishes.
    std::vector<QCoro::Task<Video>> running;
    qsizetype next = 0;
    while (next < files.size() || !running.empty()) {
        // A QCoro task starts running when it is called, so filling the vector is what starts the
        // jobs.
        while (running.size() < 3 && next < files.size()) {
            running.push_back(indexer.index(files[next++], root));
        }
        // Jobs are awaited in starting order: if the second ends before the first, its slot is
        // refilled only after both have been awaited.
        co_await std::move(running.front());
        running.erase(running.begin());
        ++indexed;
    }
    co_return indexed;
}

void BM_Import200Clips(benchmark::State& state)
{
    const QString folder = clipFolder();
    const auto instance = Norvane::VLCInstance::create(
        {"--aout=adummy", "--vout=dummy", "--no-video-title-show", "--no-snapshot-preview"});
    for (auto _ : state) {
        // A new directory and database for each iteration, so the import starts from an empty
        // library. The directory is declared first and so is removed last, after the objects that
        // use it.
        QTemporaryDir dir;
        DatabaseManager db(dir.filePath("library.db"));
        Platform::SearchableIndex index(dir.path());
        CoreSpotlightIndexer spotlight(index);
        NativeLibraryService library(db, spotlight, dir.filePath("thumbnails"));
        VideoIndexer indexer(library, spotlight, dir.filePath("thumbnails"), [&] { return instance; });
        const QList<QUrl> files = VideoIndexer::videoFiles(QUrl::fromLocalFile(folder));
        // Set-up and the folder listing stay outside this timer, though the benchmark's own time
        // includes them.
        QElapsedTimer timer;
        timer.start();
        const int indexed = TestSupport::run(importAll(indexer, files, QUrl::fromLocalFile(folder)));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.counters["files"] = indexed;
        state.counters["files_per_s"] = indexed / seconds;
    }
    // Linux gives `ru_maxrss` in KiB, as the peak over the process's whole life; child processes
    // are not counted.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_mib"] = double(usage.ru_maxrss) / 1024.0;
}

} // namespace

BENCHMARK(BM_Import200Clips)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
