// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window's figures: the time from an open request to the first frame on screen for a local
// 1080p H.264 file (median of 10), the time until all 12 seek-bar previews exist for a 10-minute 1080p
// file, and the CPU the process uses while a 1080p clip plays with the controls hidden.
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/MediaFile.h"
#include "support/PrivateHome.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using namespace Lumbrel;

// Clips are kept between runs: the 10-minute one takes a while to make.
QString clipFolder()
{
    return QDir::tempPath() + "/lumbrel-player-window-bench";
}

// `gop` is the distance between keyframes in frames. At 25 frames a second, "50" puts one every 2
// seconds and "250" one every 10. An ffmpeg failure ends the whole process, so a caller that gets
// a path back has no error to check.
QString makeClip(const QString& name, int seconds, const QString& gop)
{
    const QString path = clipFolder() + "/" + name;
    const QString failure = TestSupport::makeMediaFile(
        path, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", QString::number(seconds), "-c:v",
               "libx264", "-preset", "ultrafast", "-g", gop, "-pix_fmt", "yuv420p", "-threads", "3"});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
        std::exit(1);
    }
    return path;
}

// Runs the event loop for about `ms` milliseconds.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Takes its own copy, so sorting leaves the caller's list in the order of measurement. With 10
// values it averages the sorted items 4 and 5; with 3 it takes item 1. The empty case is answered
// first because n / 2 - 1 would wrap around for n = 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// Blocks until the insert has finished, so the row is in the library before a window asks for this
// id. The stored position is 0.
QString addVideo(const QString& path, double duration)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    DatabaseManager::shared()
        .execute("INSERT INTO videos (id, title, filepath, duration, last_position) VALUES (?, ?, ?, ?, ?)",
                 sqlParams(id, QString("Bench"), path, duration, 0.0))
        .waitForFinished();
    return id;
}

VideoOpenRequest requestFor(const QString& path, std::optional<QString> videoId)
{
    return VideoOpenRequest{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt, videoId};
}

// The engine is declared before the component so that it is built first and destroyed last; the
// component refers to it throughout. The engine is prepared before the component loads, and a QML
// error ends the process with its text.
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

// Built on first use, which must come after the application object exists, and deliberately not
// deleted, so no QML teardown runs after main has returned. The first caller pays for loading the
// component, inside its timed span; later windows reuse it.
Scene& scene()
{
    static Scene* s = new Scene;
    return *s;
}

// Null while the view or its layer does not exist yet, which is why the first-frame wait looks it
// up again at each poll.
Platform::SampleBufferDisplayLayer* layerOf(QObject* window)
{
    auto* view = window->findChild<QQuickItem*>("videoView");
    return view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
}

// Closes first, then deletes, and leaves the caller's pointer null. Callers have already recorded
// their time by then, so the pause does not count.
void closeWindow(std::unique_ptr<QObject>& root)
{
    qobject_cast<QQuickWindow*>(root.get())->close();
    root.reset();
    spin(300); // lets the stopped player go before the next one starts
}

void BM_FirstFrame1080p(benchmark::State& state)
{
    const QString path = makeClip("h264-1080p-30s.mp4", 30, "50");
    const QString id = addVideo(path, 30);
    std::vector<double> times;
    std::vector<double> untilPlaying;
    for (auto _ : state) {
        QElapsedTimer timer;
        // Started before the window is created, so building the QML objects is part of the figure,
        // while making the clip and the library row is not.
        timer.start();
        std::unique_ptr<QObject> root(
            PlayerWindowModel::createWindow(*scene().component, requestFor(path, id)));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        auto* model = root->property("model").value<PlayerWindowModel*>();
        double playingMs = -1;
        // Keeps only the first change to playing, since playingMs is no longer negative
        // afterwards; -1 means it was not seen. With the model as context, the connection ends
        // when the model is destroyed.
        QObject::connect(model->player(), &Norvane::Player::stateChanged, model, [&, model] {
            if (playingMs < 0 && model->player()->state() == Norvane::PlayerState::playing) {
                playingMs = double(timer.nsecsElapsed()) / 1e6;
            }
        });
        window->show();
        Platform::SampleBufferDisplayLayer* layer = nullptr;
        if (!TestSupport::waitUntil([&] { return (layer = layerOf(root.get())) && layer->hasFrame(); },
                                    20000)) {
            state.SkipWithError("no frame");
            return;
        }
        window->grabWindow(); // the frame drawn, as a display would
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        untilPlaying.push_back(playingMs);
        // The library expects seconds: 250 ms is passed as 0.25.
        state.SetIterationTime(ms / 1000);
        closeWindow(root);
    }
    state.counters["median_ms"] = median(times);
    state.counters["median_until_playing_ms"] = median(untilPlaying);
}
BENCHMARK(BM_FirstFrame1080p)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_AllScrubTiles10Min1080p(benchmark::State& state)
{
    // No library row is made here: the request carries only the file, without a video id.
    const QString path = makeClip("h264-1080p-10min.mp4", 600, "250");
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<QObject> root(
            PlayerWindowModel::createWindow(*scene().component, requestFor(path, std::nullopt)));
        qobject_cast<QQuickWindow*>(root.get())->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        if (!TestSupport::waitUntil([&] { return model->scrubTileCount() == 12; }, 180000)) {
            state.SkipWithError("not all 12 tiles");
            return;
        }
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        times.push_back(ms);
        state.SetIterationTime(ms / 1000);
        closeWindow(root);
    }
    state.counters["median_ms"] = median(times);
}
BENCHMARK(BM_AllScrubTiles10Min1080p)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// User plus system time of the whole process, all threads included, so decoding threads count too.
// Only the difference of two readings is meaningful.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CpuWhilePlaying1080p(benchmark::State& state)
{
    const QString path = makeClip("h264-1080p-30s.mp4", 30, "50");
    for (auto _ : state) {
        std::unique_ptr<QObject> root(
            PlayerWindowModel::createWindow(*scene().component, requestFor(path, std::nullopt)));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        // Waits until playback is past its first second, so that opening the file stays out of the
        // CPU figure.
        if (!TestSupport::waitUntil([&] { return model->currentTimeSeconds() > 1; }, 20000)) {
            state.SkipWithError("not playing");
            return;
        }
        root->setProperty("controlsVisible", false);
        // Lets the change of the controls settle before the first readings.
        spin(500);
        QElapsedTimer wall;
        wall.start();
        const double before = cpuSeconds();
        const quint64 shownBefore = layerOf(root.get())->renderer()->shownCount();
        spin(10000);
        // CPU seconds per wall second: 2.5 s of CPU over 10 s gives 0.25 cores, and several busy
        // threads can exceed 1. The 30-second clip outlasts the wait and the 10-second span
        // together.
        const double cores = (cpuSeconds() - before) / (double(wall.nsecsElapsed()) / 1e9);
        state.counters["cpu_cores"] = cores;
        state.counters["frames_shown_per_s"] =
            double(layerOf(root.get())->renderer()->shownCount() - shownBefore) /
            (double(wall.elapsed()) / 1000);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        closeWindow(root);
    }
}
BENCHMARK(BM_CpuWhilePlaying1080p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The library, the session file and the settings go to a private home, never the real one.
    TestSupport::PrivateHome home;
    // Set before the application object, which reads it when constructed. A platform chosen by the
    // caller is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        // Must precede the first Quick window; the software renderer needs no GPU.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("Lumbrel");
    QGuiApplication::setApplicationName("Lumbrel");
    // Must be in place before a benchmark opens a window. The dummy audio output lets playback run
    // without a sound device.
    PlayerWindowModel::setEngine(
        Norvane::VLCInstance::create({"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"}));
    // Takes its own flags out of argv, so whatever remains is unknown and ends the run with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
