// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a 1080p player window costs when it is not doing anything new: the memory the process keeps after
// 20 open/play/close cycles (goal: flat within 10 MB) and the CPU it uses while paused (goal: under 5 % of
// a core), measured once the window's one-off preview tiles are made (their cost is reported apart).
// Large blocks are mapped and given back at once (M_MMAP_THRESHOLD 131072, as
// MALLOC_MMAP_THRESHOLD_=131072); the small blocks that the many threads of a playback free stay in their
// threads' allocator arenas unless the process trims them, and the benchmark does not trim for it.
// Run it on the desktop's graphics stack as well: QT_QPA_PLATFORM=xcb under an X server.
// LUMBREL_BENCH_PLAY_SECONDS sets how long each cycle plays (default 5).
// The memory cycles take a user's path: the window registry opens the player window for the video, as
// the library's Play does, and the window is closed as its close button closes it.
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/App/WindowRegistry.h"
#include "Lumbrel/Services/SessionManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Views/PlayerWindowRules.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/MediaFile.h"
#include "support/PrivateHome.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace
{

using namespace Lumbrel;

QString clipFolder()
{
    return QDir::tempPath() + "/lumbrel-player-window-bench";
}

QString makeClip(const QString& name, int seconds)
{
    const QString path = clipFolder() + "/" + name;
    const QString failure = TestSupport::makeMediaFile(
        path, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", QString::number(seconds), "-c:v",
               "libx264", "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-threads", "3"});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
        std::exit(1);
    }
    return path;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double residentMegabytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Scene {
    QQmlEngine engine;
    std::unique_ptr<QQmlComponent> component;
    Scene()
    {
        prepareQmlEngine(engine);
        component = std::make_unique<QQmlComponent>(&engine, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
        if (!component->isReady()) {
            std::fprintf(stderr, "%s\n", qPrintable(component->errorString()));
            std::exit(1);
        }
    }
};

Scene& scene()
{
    static Scene* s = new Scene;
    return *s;
}

// The application's own window registry over its engine and the session list, as the program runs it.
struct Application {
    QQmlEngine engine;
    WindowRegistry registry;
    Application() : registry((prepareQmlEngine(engine), engine), SessionManager::shared()) {}
};

Application& application()
{
    static Application* a = new Application;
    return *a;
}

Platform::SampleBufferDisplayLayer* layerOf(QObject* window)
{
    auto* view = window->findChild<QQuickItem*>("videoView");
    return view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
}

std::unique_ptr<QObject> openWindow(const QString& path)
{
    const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt,
                                   std::nullopt};
    std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(*scene().component, request));
    qobject_cast<QQuickWindow*>(root.get())->show();
    return root;
}

void closeWindow(std::unique_ptr<QObject>& root)
{
    qobject_cast<QQuickWindow*>(root.get())->close();
    root.reset();
}

int playSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("LUMBREL_BENCH_PLAY_SECONDS");
    return seconds > 0 ? seconds : 5;
}

void BM_MemoryAfter20OpenCloseCycles1080p(benchmark::State& state)
{
    const QString path = makeClip("h264-1080p-30s.mp4", 30);
    WindowRegistry& registry = application().registry;
    for (auto _ : state) {
        double afterFirst = 0;
        double last = 0;
        for (int cycle = 0; cycle < 20; ++cycle) {
            QPointer<QQuickWindow> window = registry.play(path);
            if (!window) {
                state.SkipWithError("no player window");
                return;
            }
            auto* model = window->property("model").value<PlayerWindowModel*>();
            if (!TestSupport::waitUntil([&] { return model->currentTimeSeconds() > playSeconds(); }, 60000)) {
                state.SkipWithError("not playing");
                return;
            }
            // Closed from the event loop, as the close button's click is: the registry's deferred
            // deletion of the window then comes in the same loop.
            QTimer::singleShot(0, window, [window] { window->close(); });
            // The registry deletes the closed window later; the stopped player goes on a background
            // thread, its output's items on this one.
            if (!TestSupport::waitUntil([&] { return window.isNull() && registry.playerWindowCount() == 0; },
                                        10000)) {
                state.SkipWithError("the closed window stays");
                return;
            }
            // What the process gives back by itself: no trim of the allocator's free lists here.
            spin(1500);
            last = residentMegabytes();
            if (cycle == 0) {
                afterFirst = last;
            }
        }
        state.counters["rss_after_1_MB"] = afterFirst;
        state.counters["rss_after_20_MB"] = last;
        state.counters["growth_MB"] = last - afterFirst;
        state.counters["growth_per_cycle_MB"] = (last - afterFirst) / 19;
    }
}
BENCHMARK(BM_MemoryAfter20OpenCloseCycles1080p)->Iterations(1)->Unit(benchmark::kSecond);

void BM_CpuWhilePaused1080p(benchmark::State& state)
{
    const QString path = makeClip("h264-1080p-30s.mp4", 30);
    for (auto _ : state) {
        std::unique_ptr<QObject> root = openWindow(path);
        auto* model = root->property("model").value<PlayerWindowModel*>();
        if (!TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 1 && layerOf(root.get()); },
                                    20000)) {
            state.SkipWithError("not playing");
            return;
        }
        root->setProperty("controlsVisible", false);
        model->pause();
        if (!TestSupport::waitUntil([&] { return model->player()->state() == Norvane::PlayerState::paused; },
                                    10000)) {
            state.SkipWithError("not paused");
            return;
        }
        // A new window makes the seek bar's preview tiles once (a thumbnail decode each, on background
        // threads): their cost is counted on its own, not as the cost of being paused.
        QElapsedTimer tilesWall;
        tilesWall.start();
        const double tilesBefore = cpuSeconds();
        if (!TestSupport::waitUntil([&] { return model->scrubTileCount() >= PlayerWindow::kScrubTileCount; },
                                    120000)) {
            state.SkipWithError("no preview tiles");
            return;
        }
        state.counters["tiles_left_cpu_s"] = cpuSeconds() - tilesBefore;
        state.counters["tiles_left_wall_s"] = double(tilesWall.elapsed()) / 1000;
        spin(1000);
        Platform::SampleBufferDisplayLayer* layer = layerOf(root.get());
        const quint64 enqueuedBefore = layer->renderer()->enqueuedCount();
        const quint64 shownBefore = layer->renderer()->shownCount();
        quint64 windowFrames = 0;
        QObject::connect(qobject_cast<QQuickWindow*>(root.get()), &QQuickWindow::frameSwapped, root.get(),
                         [&windowFrames] { ++windowFrames; });
        QElapsedTimer wall;
        wall.start();
        const double before = cpuSeconds();
        spin(10000);
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.counters["cpu_cores"] = (cpuSeconds() - before) / seconds;
        state.counters["window_frames_per_s"] = double(windowFrames) / seconds;
        state.counters["frames_taken_per_s"] =
            double(layer->renderer()->enqueuedCount() - enqueuedBefore) / seconds;
        state.counters["frames_uploaded_per_s"] =
            double(layer->renderer()->shownCount() - shownBefore) / seconds;
        closeWindow(root);
        spin(1000);
    }
}
BENCHMARK(BM_CpuWhilePaused1080p)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_MMAP_THRESHOLD, 131072);
    TestSupport::PrivateHome home;
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("Lumbrel");
    QGuiApplication::setApplicationName("Lumbrel");
    PlayerWindowModel::setEngine(
        Norvane::VLCInstance::create({"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"}));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
