// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What one 1080p player window costs in memory, side by side with a bare libvlc player of the same
// file, in one run: the resident memory the window adds to the program (goal: at most 1.3 times what
// the bare player takes in all), and how far above its start the program stays once the window has
// closed (goal: within 50 MB).
// The window is the program's own (VideoPlayerWindow.qml, with its seek bar's preview tiles, which a
// second media decodes); the bare player is this binary run again with --bare-player: libvlc and
// nothing else, handing its pictures to memory as the window's display output does (the memory video
// callbacks at the video's size). Both use the same engine arguments and play to the same media time.
// A window stands in for the library window, which is open before any player.
// Run it on the desktop's graphics stack as well: QT_QPA_PLATFORM=xcb under an X server.
// LUMBREL_BENCH_PLAY_SECONDS sets how far both play (default 10 s of media time).
// A second run measures the small picture-in-picture window beside the player window alone: what it
// adds while it shows the 1080p video at its opening size of 480x270 (goal: under 20 MB).
#include "Lumbrel/App/QmlTypes.h"
#include "Lumbrel/Store/VideoOpenRequest.h"
#include "Lumbrel/Views/PlayerWindowModel.h"
#include "Lumbrel/Views/PlayerWindowRules.h"
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/PiP/PiPController.h"
#include "Norvane/PiP/PixelBufferRenderer.h"
#include "Platform/Background.h"
#include "Platform/FreedMemory.h"
#include "Platform/PictureInPictureWindow.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/MediaFile.h"
#include "support/PrivateHome.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <vlc/vlc.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

using namespace Lumbrel;
using TestSupport::waitFor;

const QStringList kEngineArguments{"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"};

QString clipFolder()
{
    return QDir::tempPath() + "/lumbrel-player-memory-bench";
}

QString makeClip()
{
    const QString path = clipFolder() + "/h264-1080p-40s.mp4";
    const QString failure =
        TestSupport::makeMediaFile(path, {"-f",       "lavfi",     "-i",   "testsrc2=size=1920x1080:rate=25",
                                          "-f",       "lavfi",     "-i",   "sine=frequency=440",
                                          "-t",       "40",        "-c:v", "libx264",
                                          "-preset",  "ultrafast", "-g",   "50",
                                          "-pix_fmt", "yuv420p",   "-c:a", "aac",
                                          "-threads", "3"});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
        std::exit(1);
    }
    return path;
}

double playSeconds()
{
    const int seconds = qEnvironmentVariableIntValue("LUMBREL_BENCH_PLAY_SECONDS");
    return seconds > 0 ? seconds : 10;
}

// The process's resident memory in MB, from /proc (the same count for both players).
double residentMegabytes(const QString& pid = QStringLiteral("self"))
{
    QFile statm("/proc/" + pid + "/statm");
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// -- The bare player: libvlc alone, pictures to memory at the video's size.

struct BareOutput {
    std::vector<unsigned char> planes;
    std::mutex mutex;
    std::atomic<long long> pictures{0};
};

unsigned bareFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                    unsigned* lines)
{
    auto* output = static_cast<BareOutput*>(*opaque);
    std::memcpy(chroma, "I420", 4);
    const unsigned w = (*width + 1) & ~1u;
    const unsigned h = (*height + 1) & ~1u;
    pitches[0] = w;
    pitches[1] = pitches[2] = w / 2;
    lines[0] = h;
    lines[1] = lines[2] = h / 2;
    output->planes.assign(std::size_t(w) * h * 3 / 2, 0);
    return 1;
}

void* bareLock(void* opaque, void** planes)
{
    auto* output = static_cast<BareOutput*>(opaque);
    output->mutex.lock();
    unsigned char* base = output->planes.data();
    const std::size_t luma = output->planes.size() * 2 / 3;
    planes[0] = base;
    planes[1] = base + luma;
    planes[2] = base + luma + luma / 4;
    return nullptr;
}

void bareUnlock(void* opaque, void*, void* const*)
{
    static_cast<BareOutput*>(opaque)->mutex.unlock();
}

void bareDisplay(void* opaque, void*)
{
    ++static_cast<BareOutput*>(opaque)->pictures;
}

// Plays `path` to the media time and prints "bare <resident MB> <peak resident MB>".
int runBarePlayer(const char* path)
{
    std::vector<QByteArray> copies;
    std::vector<const char*> argv;
    for (const QString& argument : kEngineArguments) {
        copies.push_back(argument.toUtf8());
    }
    copies.push_back("--quiet");
    for (const QByteArray& copy : copies) {
        argv.push_back(copy.constData());
    }
    libvlc_instance_t* instance = libvlc_new(int(argv.size()), argv.data());
    if (!instance) {
        return 2;
    }
    libvlc_media_t* media = libvlc_media_new_path(instance, path);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_media_release(media);
    BareOutput output;
    libvlc_video_set_callbacks(player, bareLock, bareUnlock, bareDisplay, &output);
    libvlc_video_set_format_callbacks(player, bareFormat, nullptr);
    libvlc_media_player_play(player);
    double peak = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    while (libvlc_media_player_get_time(player) < qint64(playSeconds() * 1000) &&
           std::chrono::steady_clock::now() < deadline) {
        peak = std::max(peak, residentMegabytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double resident = residentMegabytes();
    peak = std::max(peak, resident);
    std::printf("bare %.1f %.1f %lld\n", resident, peak, static_cast<long long>(output.pictures.load()));
    std::fflush(stdout);
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_release(instance);
    return 0;
}

struct BareFigures {
    double resident = 0;
    double peak = 0;
    long long pictures = 0;
};

BareFigures measureBarePlayer(const QString& path)
{
    QProcess bare;
    bare.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    bare.start(QCoreApplication::applicationFilePath(), {"--bare-player", path});
    BareFigures figures;
    if (!bare.waitForFinished(240000)) {
        bare.kill();
        bare.waitForFinished(5000);
        return figures;
    }
    const QList<QByteArray> fields = bare.readAllStandardOutput().trimmed().split(' ');
    if (fields.size() == 4 && fields[0] == "bare") {
        figures.resident = fields[1].toDouble();
        figures.peak = fields[2].toDouble();
        figures.pictures = fields[3].toLongLong();
    }
    return figures;
}

void BM_OnePlayerWindow1080pAgainstABareLibvlcPlayer(benchmark::State& state)
{
    const QString path = makeClip();
    for (auto _ : state) {
        const BareFigures bare = measureBarePlayer(path);
        if (bare.resident <= 0 || bare.pictures == 0) {
            state.SkipWithError("the bare player did not play");
            return;
        }

        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent component(&engine, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
        if (!component.isReady()) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        // The program always has its library window open: the graphics stack (on xcb the GL driver)
        // is loaded before any player, and so it is here.
        QQuickWindow library;
        library.resize(800, 600);
        library.setColor(Qt::darkGray);
        bool drawn = false;
        QObject::connect(&library, &QQuickWindow::frameSwapped, &library, [&drawn] { drawn = true; });
        library.show();
        if (!TestSupport::waitUntil([&] { return drawn; }, 60000)) {
            state.SkipWithError("the stand-in library window was never drawn");
            return;
        }
        spin(1500);
        const double before = residentMegabytes();

        const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt,
                                       std::nullopt};
        std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component, request));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        double peak = 0;
        // Sampled on the way, as the bare player samples its own.
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMegabytes()); });
        sampler.start(100);
        if (!TestSupport::waitUntil([&] { return model->currentTimeSeconds() >= playSeconds(); }, 180000)) {
            state.SkipWithError("the window did not play");
            return;
        }
        const double playing = residentMegabytes();
        peak = std::max(peak, playing);
        // A smaller picture pool must not cost pictures: what the layer showed and dropped on the way.
        quint64 shown = 0;
        quint64 dropped = 0;
        if (auto* layer = window->findChild<Platform::SampleBufferDisplayLayer*>()) {
            shown = layer->renderer()->shownCount();
            dropped = layer->renderer()->droppedCount();
        }
        const bool tiles = TestSupport::waitUntil(
            [&] { return model->scrubTileCount() >= PlayerWindow::kScrubTileCount; }, 120000);
        const double withTiles = residentMegabytes();
        sampler.stop();
        peak = std::max(peak, withTiles);

        window->close();
        root.reset();
        Platform::waitForBackgroundWork();
        spin(1500);
        const double after = residentMegabytes();

        const double added = playing - before;
        state.counters["bare_player_MB"] = bare.resident;
        state.counters["bare_player_peak_MB"] = bare.peak;
        state.counters["program_before_MB"] = before;
        state.counters["window_adds_MB"] = added;
        state.counters["window_adds_peak_MB"] = peak - before;
        state.counters["window_adds_with_tiles_MB"] = withTiles - before;
        state.counters["ratio"] = added / bare.resident;
        state.counters["after_close_above_before_MB"] = after - before;
        state.counters["frames_shown"] = double(shown);
        state.counters["frames_dropped"] = double(dropped);
        std::printf("bare libvlc player: %.0f MB (peak %.0f MB)\n", bare.resident, bare.peak);
        std::printf("program before the window: %.0f MB\n", before);
        std::printf("1080p player window adds: %.0f MB at %.0f s (peak %.0f MB; %.0f MB once its %s tiles "
                    "are made)\n",
                    added, playSeconds(), peak - before, withTiles - before, tiles ? "12" : "(not all)");
        std::printf("pictures shown by the window: %llu, dropped: %llu (the clip has 25 a second)\n",
                    static_cast<unsigned long long>(shown), static_cast<unsigned long long>(dropped));
        std::printf("ratio window / bare: %.2f (goal at most 1.3)\n", added / bare.resident);
        std::printf("after the window closed: %.0f MB, %.0f MB above before (goal within 50 MB)\n", after,
                    after - before);
    }
}
BENCHMARK(BM_OnePlayerWindow1080pAgainstABareLibvlcPlayer)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SmallWindow1080pAgainstThePlayerWindowAlone(benchmark::State& state)
{
    const QString path = makeClip();
    for (auto _ : state) {
        QQmlEngine engine;
        prepareQmlEngine(engine);
        QQmlComponent component(&engine, QUrl("qrc:/qml/Player/VideoPlayerWindow.qml"));
        if (!component.isReady()) {
            state.SkipWithError(qPrintable(component.errorString()));
            return;
        }
        const VideoOpenRequest request{QUuid::createUuid(), QUrl::fromLocalFile(path), std::nullopt,
                                       std::nullopt};
        std::unique_ptr<QObject> root(PlayerWindowModel::createWindow(component, request));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        window->show();
        auto* model = root->property("model").value<PlayerWindowModel*>();
        // The tiles are made first, so that what they take does not count for either side.
        if (!waitFor([&] { return model->currentTimeSeconds() >= playSeconds(); }, 180000) ||
            !waitFor([&] { return model->scrubTileCount() >= PlayerWindow::kScrubTileCount; }, 120000)) {
            state.SkipWithError("the window did not play");
            return;
        }
        Platform::waitForBackgroundWork();
        spin(1500);
        const double alone = residentMegabytes();

        Norvane::PiPController* pip = model->pipController();
        model->togglePictureInPicture();
        if (!waitFor([&] { return pip->isActive(); }, 20000) ||
            !waitFor(
                [&] { return pip->displayLayer() && pip->displayLayer()->renderer()->shownCount() > 25; },
                60000)) {
            state.SkipWithError("the small window showed no pictures");
            return;
        }
        const double startedAt = model->currentTimeSeconds();
        double peak = residentMegabytes();
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMegabytes()); });
        sampler.start(100);
        waitFor([&] { return model->currentTimeSeconds() >= startedAt + playSeconds(); }, 180000);
        sampler.stop();
        const double withSmall = residentMegabytes();
        peak = std::max(peak, withSmall);
        const Norvane::PixelBufferRenderer::State renderer = pip->renderer()->state();
        const QSize smallSize = pip->pictureInPictureWindow()->window()->size();
        const quint64 shown = pip->displayLayer()->renderer()->shownCount();

        window->close();
        root.reset();
        Platform::waitForBackgroundWork();

        state.counters["player_window_MB"] = alone;
        state.counters["small_window_adds_MB"] = withSmall - alone;
        state.counters["small_window_adds_peak_MB"] = peak - alone;
        state.counters["small_window_frames_shown"] = double(shown);
        std::printf("player window alone, playing 1080p: %.0f MB\n", alone);
        std::printf("small window %dx%d adds: %.0f MB (peak %.0f MB; goal under 20 MB)\n", smallSize.width(),
                    smallSize.height(), withSmall - alone, peak - alone);
        if (renderer.decodeSize) {
            std::printf("pictures asked of libvlc: %dx%d (the source's %dx%d), %llu shown\n",
                        renderer.decodeSize->width, renderer.decodeSize->height,
                        renderer.exactDecodeSize ? renderer.exactDecodeSize->width : 0,
                        renderer.exactDecodeSize ? renderer.exactDecodeSize->height : 0,
                        static_cast<unsigned long long>(shown));
        }
    }
}
BENCHMARK(BM_SmallWindow1080pAgainstThePlayerWindowAlone)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--bare-player") == 0) {
        return runBarePlayer(argv[2]);
    }
    // As the program's main() does.
    Platform::tuneAllocatorForPictures();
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
    PlayerWindowModel::setEngine(Norvane::VLCInstance::create(kEngineArguments));
    // Offscreen the small window is made all the same, for its memory.
    if (!Platform::PictureInPictureWindow::isPictureInPictureSupported()) {
        Platform::PictureInPictureWindow::setSupportedOverrideForTesting(true);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
