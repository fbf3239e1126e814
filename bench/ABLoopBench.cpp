// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// How far an A-B loop plays past B before it lands back at A, at 1x and 4x, judged by the pictures
// shown: a generated clip paints its frame number, and a memory video output reads it from every
// picture libvlc displays. Counters: the median and the largest overshoot past B and the median
// landing error at A, in milliseconds of media, over 8 returns.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Player.h"
#include "support/MediaFile.h"
#include "support/Waiting.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <vlc/vlc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

constexpr int kSide = 64;
constexpr std::int64_t kFrameMs = 40;

// The frame number of numbered pictures: the left half's luma counts the frame modulo 50 in steps
// of 4, the right half the fifties in steps of 16.
struct Pictures {
    std::mutex mutex;
    std::vector<int> frames;
    std::vector<std::uint32_t> buffer = std::vector<std::uint32_t>(kSide * kSide);

    static void* lock(void* opaque, void** planes)
    {
        *planes = static_cast<Pictures*>(opaque)->buffer.data();
        return nullptr;
    }
    static void display(void* opaque, void*)
    {
        auto* self = static_cast<Pictures*>(opaque);
        const auto luma = [&](int x) {
            const std::uint32_t pixel = self->buffer[(kSide / 2) * kSide + x];
            const int g = int((pixel >> 8) & 0xff);
            return g * 219.0 / 255.0 + 16;
        };
        const int frame = int(std::lround((luma(kSide / 4) - 16) / 4.0)) +
                          50 * int(std::lround((luma(kSide * 3 / 4) - 16) / 16.0));
        const std::lock_guard guard(self->mutex);
        self->frames.push_back(frame);
    }
};

struct Fixture {
    QTemporaryDir folder{QDir::tempPath() + "/norvane-abloop-bench-XXXXXX"};
    QString clip;
    std::shared_ptr<Norvane::VLCInstance> instance;
};

Fixture& fixture()
{
    static Fixture* f = [] {
        auto* made = new Fixture;
        made->clip = made->folder.path() + "/numbered.mp4";
        const QString failure = TestSupport::makeMediaFile(
            made->clip,
            {"-f", "lavfi", "-i", "color=c=black:size=64x64:rate=25", "-vf",
             "geq=lum='if(lt(X,32),16+4*mod(N,50),16+16*floor(N/50))':cb=128:cr=128", "-t", "20", "-c:v",
             "libx264", "-preset", "ultrafast", "-qp", "0", "-g", "25", "-pix_fmt", "yuv420p"},
            120000);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "ffmpeg failed: %s\n", qPrintable(failure));
            std::exit(1);
        }
        made->instance = Norvane::VLCInstance::create({"--aout=adummy", "--no-video-title-show"});
        return made;
    }();
    return *f;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_ABLoopOvershoot(benchmark::State& state)
{
    const float rate = float(state.range(0));
    const std::int64_t a = 2000;
    const std::int64_t b = 6000;
    std::vector<double> overshoots;
    std::vector<double> landings;
    for (auto _ : state) {
        Fixture& f = fixture();
        Pictures pictures;
        Norvane::Player player(f.instance);
        libvlc_video_set_callbacks(player.nativePlayer(), &Pictures::lock, nullptr, &Pictures::display,
                                   &pictures);
        libvlc_video_set_format(player.nativePlayer(), "RV32", kSide, kSide, kSide * 4);
        player.play(Norvane::Media::fromPath(f.clip, *f.instance));
        if (!TestSupport::waitUntil(
                [&] {
                    return player.state() == Norvane::PlayerState::playing && player.isSeekable() &&
                           player.currentTime().milliseconds() > 0;
                },
                15000)) {
            state.SkipWithError("the clip does not play");
            return;
        }
        player.setRate(rate);
        player.setABLoop(Norvane::Duration::fromMilliseconds(a), Norvane::Duration::fromMilliseconds(b));
        // Each return shows as the frame number going back by more than a second.
        const auto returns = [&] {
            const std::lock_guard guard(pictures.mutex);
            int count = 0;
            for (std::size_t i = 1; i < pictures.frames.size(); ++i) {
                count += pictures.frames[i] + 25 < pictures.frames[i - 1] ? 1 : 0;
            }
            return count;
        };
        if (!TestSupport::waitUntil([&] { return returns() >= 9; }, 120000)) {
            state.SkipWithError("the loop does not return");
            return;
        }
        player.stop();
        const std::lock_guard guard(pictures.mutex);
        const std::vector<int>& frames = pictures.frames;
        bool first = true;
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (frames[i] + 25 < frames[i - 1]) {
                if (!first) { // the first return may come from wherever the loop was set
                    overshoots.push_back(double(frames[i - 1] * kFrameMs - b));
                    landings.push_back(double(frames[i] * kFrameMs - a));
                }
                first = false;
            }
        }
    }
    state.counters["overshoot_median_ms"] = median(overshoots);
    state.counters["overshoot_max_ms"] =
        overshoots.empty() ? 0 : *std::max_element(overshoots.begin(), overshoots.end());
    state.counters["landing_median_ms"] = median(landings);
}

BENCHMARK(BM_ABLoopOvershoot)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
