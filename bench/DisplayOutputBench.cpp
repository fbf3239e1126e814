// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Plays a 10 s 1080p 60 fps H.264 clip at normal speed through Norvane's display output into a
// Qt Quick window and reports the frames shown, the frames dropped and the CPU time used.
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/MediaFile.h"
#include "vlc/DisplayDrawable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>

#include <benchmark/benchmark.h>
#include <vlc/vlc.h>

#include <sys/resource.h>

namespace
{

// Measures the playing of a generated clip through the display output, in real time and on the GUI
// thread. The main function settles the platform and the graphics API before any window exists,
// then the benchmark makes the clip, plays it into an item of a new window and pumps events until
// it ends. Frame counts come from the display layer and from libvlc, CPU time from the process's
// usage before and after.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Microseconds are summed without a carry: 1.3 s user and 0.9 s system give 1 + 1200000 / 1e6
    // = 2.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString clip()
{
    const QString path = QDir::tempPath() + "/lumbrel-bench/display-1080p60.mp4";
    const QString failure =
        TestSupport::makeMediaFile(path,
                                   {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-t", "10",
                                    "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "veryfast"},
                                   300000);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
        return {};
    }
    return path;
}

// Without a clip or a libvlc instance the benchmark is skipped with an error, so no counters of
// zero pass for a result.
void BM_DisplayOutput1080p60(benchmark::State& state)
{
    const QString path = clip();
    if (path.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const char* args[] = {"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"};
    libvlc_instance_t* vlc = libvlc_new(3, args);
    if (!vlc) {
        state.SkipWithError("no libvlc instance");
        return;
    }
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(960, 540);
        window.show();
        auto* host = new QQuickItem(window.contentItem());
        host->setSize(QSizeF(960, 540));

        libvlc_media_player_t* player = libvlc_media_player_new(vlc);
        Norvane::setDisplayDrawable(player, host);
        libvlc_media_t* media = libvlc_media_new_path(vlc, path.toUtf8().constData());
        libvlc_media_player_set_media(player, media);

        const double cpuBefore = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        libvlc_media_player_play(player);
        // No event loop runs during the benchmark, so the window gets its events here. The 20 s
        // limit, twice the clip's length, ends a playback that stalls without reaching an end or
        // an error.
        while (libvlc_media_player_get_state(player) != libvlc_Ended &&
               libvlc_media_player_get_state(player) != libvlc_Error && wall.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Taken right after the loop, so that the search for the layer and the teardown do not
        // count.
        const double cpu = cpuSeconds() - cpuBefore;
        const double seconds = wall.elapsed() / 1000.0;

        Platform::SampleBufferDisplayLayer* layer = nullptr;
        for (QQuickItem* child : host->childItems()) {
            // The layer is looked up among the host's children; when none is found it stays null
            // and both frame counters report 0.
            if ((layer = qobject_cast<Platform::SampleBufferDisplayLayer*>(child))) {
                break;
            }
        }
        libvlc_media_stats_t stats{};
        libvlc_media_get_stats(media, &stats);
        state.counters["frames_shown"] = layer ? double(layer->renderer()->shownCount()) : 0;
        state.counters["frames_dropped"] = layer ? double(layer->renderer()->droppedCount()) : 0;
        state.counters["vlc_displayed"] = stats.i_displayed_pictures;
        state.counters["vlc_lost"] = stats.i_lost_pictures;
        state.counters["cpu_seconds"] = cpu;
        // 5 s of CPU over 10 s give 0.5; the usage covers all threads, so the share can exceed 1.
        state.counters["cpu_share_of_one_core"] = seconds > 0 ? cpu / seconds : 0;
        state.counters["wall_seconds"] = seconds;

        libvlc_media_release(media);
        // Playback stops while the window and the host item still exist; they go at the end of the
        // iteration's scope.
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
        Norvane::releaseDisplayDrawables(player);
    }
    libvlc_release(vlc);
}
BENCHMARK(BM_DisplayOutput1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Set before the application object, which reads it when constructed; an empty value counts as
    // unset.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
