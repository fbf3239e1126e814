// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What a paused 1080p video costs with its picture-in-picture window open, beside the same video paused
// in its player window alone (goal: at most 1 % of a core more). Measured once the window's one-off
// preview tiles are made. While nothing changes nothing should be decoded, converted or drawn: the
// counters say how many pictures reached each layer meanwhile.
// Run it on the desktop's graphics stack as well: QT_QPA_PLATFORM=xcb under an X server (the small
// window then is a real one; offscreen it is allowed for the measurement).
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Views/PlayerWindowRules.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/Playback/Player.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/MediaFile.h"
#include "support/PrivateHome.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{

using namespace Lumbrel;

// The 30 s at 25 pictures a second make 750 pictures, with a key frame at least every 50, so every
// 2 s. A failed ffmpeg ends the whole program with code 1, so callers may use the returned path
// unchecked.
QString makeClip()
{
    const QString path = QDir::tempPath() + "/lumbrel-pip-paused-bench/h264-1080p-30s.mp4";
    const QString failure = TestSupport::makeMediaFile(
        path, {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "30", "-c:v", "libx264",
               "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-threads", "3"});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
        std::exit(1);
    }
    return path;
}

// Waits inside an event loop, so timers, queued signals and redraws on this thread go on
// meanwhile. A plain sleep would hold them back, and their cost would be missing from the
// measurement.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// User plus system time of all threads in the process since it started, so decoder and render
// threads count too. Only the difference between two calls is of use.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Engine and component are built on the first call and then shared by both benchmarks; they are
// never deleted. The first call must come after main() has made the QGuiApplication. A QML error
// ends the program.
QQmlComponent& component()
{
    static QQmlEngine* engine = [] {
        auto* made = new QQmlEngine;
        prepareQmlEngine(*made);
        return made;
    }();
    static QQmlComponent* view = [] {
        auto* made = new QQmlComponent(engine, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
        if (!made->isReady()) {
            std::fprintf(stderr, "%s\n", qPrintable(made->errorString()));
            std::exit(1);
        }
        return made;
    }();
    return *view;
}

// Returns null as long as the view or its layer does not exist, which lets measurePaused() poll it
// while the window is loading.
Platform::SampleBufferDisplayLayer* inlineLayer(QObject* window)
{
    auto* view = window->findChild<QQuickItem*>("videoView");
    return view ? view->findChild<Platform::SampleBufferDisplayLayer*>() : nullptr;
}

void measurePaused(benchmark::State& state, bool smallWindow)
{
    const QString path = makeClip();
    for (auto _ : state) {
        const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt,
                                       std::nullopt};
        std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component(), request));
        qobject_cast<QQuickWindow*>(root.get())->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        Norvane::PiPController* pip = model->pipController();
        if (!TestSupport::waitUntil(
                [&] { return model->currentTimeSeconds() > 1 && inlineLayer(root.get()); }, 20000)) {
            state.SkipWithError("not playing");
            return;
        }
        if (smallWindow) {
            model->togglePictureInPicture();
            // isActive() is tested first, so the layer is reached only once the small window is
            // active. More than 5 shown pictures prove that video really arrives there before the
            // pause.
            if (!TestSupport::waitUntil(
                    [&] { return pip->isActive() && pip->displayLayer()->renderer()->shownCount() > 5; },
                    20000)) {
                state.SkipWithError("no picture in the small window");
                return;
            }
        }
        root->setProperty("controlsVisible", false);
        model->pause();
        if (!TestSupport::waitUntil([&] { return model->player()->state() == Norvane::PlayerState::paused; },
                                    10000)) {
            state.SkipWithError("not paused");
            return;
        }
        if (!TestSupport::waitUntil([&] { return model->scrubTileCount() >= PlayerWindow::kScrubTileCount; },
                                    120000)) {
            state.SkipWithError("no preview tiles");
            return;
        }
        // Lets work left over from the pause and the tiles run out before the starting values are
        // taken.
        spin(1500);
        Platform::SampleBufferDisplayLayer* layer =
            smallWindow ? pip->displayLayer() : inlineLayer(root.get());
        // The layer's count is cumulative and includes the pictures from before the pause, so only
        // its growth is reported.
        const quint64 enqueuedBefore = layer->renderer()->enqueuedCount();
        QElapsedTimer wall;
        wall.start();
        const double before = cpuSeconds();
        spin(10000);
        // The real elapsed time is the divisor, because the event loop may return later than the
        // 10 s asked for.
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        // For example, 0.05 s of CPU time over 10 s gives 0.005, half a percent of one core.
        state.counters["cpu_cores"] = (cpuSeconds() - before) / seconds;
        state.counters["pictures_per_s"] =
            double(layer->renderer()->enqueuedCount() - enqueuedBefore) / seconds;
        if (smallWindow) {
            pip->stop();
            TestSupport::waitUntil([&] { return !pip->isActive(); }, 10000);
        }
        qobject_cast<QQuickWindow*>(root.get())->close();
        // The window and its model go here; the wait after it lets deferred deletions run before
        // the next benchmark starts.
        root.reset();
        spin(1000);
    }
}

void BM_PausedInItsWindow1080p(benchmark::State& state)
{
    measurePaused(state, false);
}
// One pass is fixed because each takes well over 10 s. The time reported includes loading, playing
// and making tiles, so the result is in the counters.
BENCHMARK(BM_PausedInItsWindow1080p)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PausedInTheSmallWindow1080p(benchmark::State& state)
{
    measurePaused(state, true);
}
BENCHMARK(BM_PausedInTheSmallWindow1080p)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    TestSupport::PrivateHome home;
    // Must be set before the QGuiApplication is constructed, as that is when the platform plugin
    // is chosen. An empty value counts as unset.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == "offscreen") {
        // Has to precede the first QQuickWindow, since the graphics API cannot be changed
        // afterwards.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        Platform::PictureInPictureWindow::setSupportedOverrideForTesting(true);
    }
    if (qEnvironmentVariableIsEmpty("QT_QUICK_CONTROLS_STYLE")) {
        qputenv("QT_QUICK_CONTROLS_STYLE", "Fusion");
    }
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName("Lumbrel");
    QGuiApplication::setApplicationName("Lumbrel");
    PlayerWindowModel::setEngine(
        Norvane::VLCInstance::create({"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"}));
    // Qt has already taken its own options out of argv; this takes out the benchmark ones, and
    // anything left over ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
