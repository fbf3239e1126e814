// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Time per 480-wide PNG thumbnail: Norvane's libvlc thumbnailer against the ffmpeg command
//   ffmpeg -ss T -i FILE -frames:v 1 -vf scale=480:-2 -c:v png -f image2pipe -
// on the same 20 generated clips and times, measured in one run. The counters give both medians per
// clip and their ratio (below 1: Norvane is faster).
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace
{

struct Clip {
    QString path;
    double seconds = 0; // where the thumbnail is taken
};

struct Fixture {
    QTemporaryDir folder{QDir::tempPath() + "/norvane-thumbnail-bench-XXXXXX"};
    std::vector<Clip> clips;
    std::shared_ptr<Norvane::VLCInstance> instance;
};

bool runFfmpeg(const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + arguments);
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitStatus() != QProcess::NormalExit ||
        ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    if (output) {
        *output = ffmpeg.readAllStandardOutput();
    }
    return true;
}

// 20 clips of 8 s: four sizes, short and long keyframe intervals, H.264 and MPEG-4 part 2.
Fixture& fixture()
{
    static Fixture* f = [] {
        auto* made = new Fixture;
        made->instance = Norvane::VLCInstance::create(
            {"--aout=adummy", "--vout=dummy", "--no-video-title-show", "--no-snapshot-preview"});
        const char* sizes[] = {"640x360", "1280x720", "1920x1080", "854x480"};
        for (int i = 0; i < 20; ++i) {
            const bool h264 = i % 5 != 4;
            const QString gop = i % 2 == 0 ? "25" : "250";
            const QString path = made->folder.path() + QString("/clip%1.%2").arg(i).arg(h264 ? "mp4" : "avi");
            QStringList arguments{"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=25").arg(sizes[i % 4]),
                                  "-t", "8",     "-g", gop};
            arguments << (h264 ? QStringList{"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p"}
                               : QStringList{"-c:v", "mpeg4", "-q:v", "4"});
            arguments << "-y" << path;
            if (!runFfmpeg(arguments)) {
                std::exit(1);
            }
            made->clips.push_back({path, 1.0 + (i % 6)});
        }
        return made;
    }();
    return *f;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : (n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

QByteArray norvaneThumbnail(const Clip& clip)
{
    const auto media = Norvane::Media::fromPath(clip.path, *fixture().instance);
    return media->thumbnailAndWait(Norvane::Duration::fromMilliseconds(std::int64_t(clip.seconds * 1000)),
                                   480, 0, false, Norvane::ThumbnailSeekMode::precise,
                                   std::chrono::seconds(20), fixture().instance);
}

QByteArray ffmpegThumbnail(const Clip& clip)
{
    QByteArray png;
    runFfmpeg({"-ss", QString::number(clip.seconds), "-i", clip.path, "-frames:v", "1", "-vf", "scale=480:-2",
               "-c:v", "png", "-f", "image2pipe", "-"},
              &png);
    return png;
}

double millisecondsOf(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// Both tools on every clip, interleaved so that both see the same machine load.
void BM_ThumbnailVersusFfmpeg(benchmark::State& state)
{
    auto& f = fixture();
    norvaneThumbnail(f.clips.front()); // loads libvlc's modules once, as the application does at start
    std::vector<double> norvane;
    std::vector<double> ffmpeg;
    for (auto _ : state) {
        double iteration = 0;
        for (const Clip& clip : f.clips) {
            QElapsedTimer timer;
            timer.start();
            const QByteArray ours = norvaneThumbnail(clip);
            const double oursMs = millisecondsOf(timer);
            timer.restart();
            const QByteArray theirs = ffmpegThumbnail(clip);
            const double theirsMs = millisecondsOf(timer);
            if (QImage::fromData(ours, "PNG").width() != 480 ||
                QImage::fromData(theirs, "PNG").width() != 480) {
                state.SkipWithError("a thumbnail is not 480 pixels wide");
                return;
            }
            norvane.push_back(oursMs);
            ffmpeg.push_back(theirsMs);
            iteration += oursMs;
        }
        state.SetIterationTime(iteration / 1000.0);
    }
    const double ours = median(norvane);
    const double theirs = median(ffmpeg);
    state.counters["norvane_median_ms"] = ours;
    state.counters["ffmpeg_median_ms"] = theirs;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["clips"] = double(f.clips.size());
}
BENCHMARK(BM_ThumbnailVersusFfmpeg)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Twelve seek-bar previews of one clip in a row, 200 wide with fast seeking, as the player window asks.
void BM_SeekBarPreviews(benchmark::State& state)
{
    auto& f = fixture();
    const Clip& clip = f.clips[1];
    for (auto _ : state) {
        const auto media = Norvane::Media::fromPath(clip.path, *f.instance);
        for (int i = 0; i < 12; ++i) {
            const auto at = Norvane::Duration::fromMilliseconds(std::int64_t((i + 0.5) / 12 * 8000));
            benchmark::DoNotOptimize(media->thumbnailAndWait(
                at, 200, 0, false, Norvane::ThumbnailSeekMode::fast, std::chrono::seconds(15), f.instance));
        }
    }
}
BENCHMARK(BM_SeekBarPreviews)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
