// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The direct video callback slot on real libvlc players: its install/clear/retire protocol, the
// switch of a playing player between its inline display and the memory callbacks, and its
// invariants while several threads use it as frames arrive.
#include "Norvane/PiP/DirectPiPVideoCallbackSlot.h"
#include "Norvane/Playback/NativePlayerHandleLifetime.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/MediaPlayerExtensions.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <random>
#include <string>
#include <thread>

namespace
{

using namespace Norvane;

struct LogCapture {
    std::mutex mutex;
    QStringList lines;

    static void callback(void* data, int, const libvlc_log_t*, const char* format, va_list args)
    {
        char buffer[1024];
        vsnprintf(buffer, sizeof buffer, format, args);
        auto* self = static_cast<LogCapture*>(data);
        std::lock_guard lock(self->mutex);
        self->lines << QString::fromUtf8(buffer);
    }
    int count(const QString& text)
    {
        std::lock_guard lock(mutex);
        return int(lines.filter(text).size());
    }
};

// A renderer that counts the frames it is given.
struct CountingRenderer {
    std::atomic<int> frames{0};
    std::shared_ptr<PixelBufferRenderer> renderer =
        std::make_shared<PixelBufferRenderer>([this](const std::shared_ptr<PixelBuffer>&) { ++frames; });
};

QString clip(const QString& name, int seconds)
{
    const QString path = TestSupport::homeFolder() + "/clips/" + name;
    EXPECT_TRUE(TestSupport::makeClip(path, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t",
                                             QString::number(seconds), "-c:v", "libx264", "-preset",
                                             "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"}));
    return path;
}

class DirectPiPVideoCallbackSlotTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void SetUp() override
    {
        const char* args[] = {"--aout=adummy", "--no-video-title-show", "--no-snapshot-preview"};
        vlc = libvlc_new(3, args);
        ASSERT_NE(vlc, nullptr);
        libvlc_log_set(vlc, &LogCapture::callback, &log);
        player = norvane_libvlc_media_player_new(vlc);
        ASSERT_NE(player, nullptr);
        lifetime = NativePlayerHandleLifetime::create(player);
    }

    void TearDown() override
    {
        if (player) {
            releasePlayer();
        }
        window.reset();
        libvlc_log_unset(vlc);
        libvlc_release(vlc);
    }

    // As the player does it: stopped and released off the GUI thread, then the lifetime's actions.
    void releasePlayer()
    {
        libvlc_media_player_t* released = std::exchange(player, nullptr);
        std::shared_ptr<NativePlayerHandleLifetime> owned = lifetime;
        std::thread background([released, owned] {
            libvlc_media_player_stop(released);
            libvlc_media_player_release(released);
            releaseDisplayDrawables(released);
            owned->endInitialOwnership();
        });
        background.join();
    }

    void play(const QString& path)
    {
        libvlc_media_t* media = libvlc_media_new_path(vlc, path.toUtf8().constData());
        // The clip starts again at its end: a loaded machine may need longer than it lasts, and a
        // player that reached the end shows no more frames.
        libvlc_media_add_option(media, ":input-repeat=65535");
        libvlc_media_player_set_media(player, media);
        libvlc_media_release(media);
        libvlc_media_player_play(player);
    }

    // libvlc 3.0 reads the callbacks only when an output opens: taking the video track off and
    // selecting it again opens a new one.
    void reopenVideoOutput()
    {
        int track = -1;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return (track = libvlc_video_get_track(player)) >= 0; }));
        libvlc_video_set_track(player, -1);
        ASSERT_TRUE(TestSupport::waitUntil([&] { return libvlc_video_get_track(player) < 0; }));
        libvlc_video_set_track(player, track);
    }

    std::string playback()
    {
        return "player state " + std::to_string(libvlc_media_player_get_state(player)) + " at " +
               std::to_string(libvlc_media_player_get_time(player)) + " ms";
    }

    Platform::SampleBufferDisplayLayer* layerIn(QQuickItem* item)
    {
        for (QQuickItem* child : item->childItems()) {
            if (auto* layer = qobject_cast<Platform::SampleBufferDisplayLayer*>(child)) {
                return layer;
            }
        }
        return nullptr;
    }

    // Frames shown inline: renders the window as a vsync would.
    quint64 inlineFrames()
    {
        Platform::SampleBufferDisplayLayer* layer = layerIn(host);
        window->grabWindow();
        return layer ? layer->renderer()->shownCount() : 0;
    }

    void showInline()
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 240);
        window->show();
        host = new QQuickItem(window->contentItem());
        host->setSize(QSizeF(320, 240));
        ASSERT_TRUE(setDisplayDrawable(player, host));
    }

    libvlc_instance_t* vlc = nullptr;
    libvlc_media_player_t* player = nullptr;
    std::shared_ptr<NativePlayerHandleLifetime> lifetime;
    LogCapture log;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* host = nullptr;
};

// An API that only counts, over the live one.
struct CountingAPI {
    std::atomic<int> installs{0};
    std::atomic<int> clears{0};
    DirectPiPVideoCallbackAPI api()
    {
        const DirectPiPVideoCallbackAPI live = DirectPiPVideoCallbackAPI::live();
        return DirectPiPVideoCallbackAPI{[this, live](libvlc_media_player_t* p, void* opaque) {
                                             ++installs;
                                             live.install(p, opaque);
                                         },
                                         [this, live](libvlc_media_player_t* p) {
                                             ++clears;
                                             live.clear(p);
                                         }};
    }
};

TEST_F(DirectPiPVideoCallbackSlotTest, CallbacksGoOnOnceAndComeOffOnce)
{
    CountingAPI counts;
    CountingRenderer first, second;
    auto slot = std::make_shared<DirectPiPVideoCallbackSlot>(lifetime, first.renderer, counts.api());
    EXPECT_FALSE(slot->callbacksInstalled());

    slot->install(first.renderer);
    slot->install(second.renderer); // only swaps the renderer
    EXPECT_EQ(counts.installs, 1);
    EXPECT_TRUE(slot->callbacksInstalled());
    EXPECT_EQ(slot->context()->state().displayRenderer, second.renderer);

    slot->clear();
    slot->clear();
    EXPECT_EQ(counts.clears, 1);
    EXPECT_EQ(slot->context()->state().displayRenderer, nullptr);

    slot->install(first.renderer);
    EXPECT_EQ(counts.installs, 2);
    slot->retire();
    slot->retire();
    slot->clear();
    EXPECT_EQ(counts.clears, 2);
    EXPECT_TRUE(slot->context()->state().retirementRequested);
    EXPECT_EQ(slot->context()->state().displayRenderer, nullptr);

    // The handle context ends only after the native player's release.
    std::weak_ptr<PixelBufferRendererCallbackContext> context = slot->context();
    slot.reset();
    EXPECT_FALSE(context.expired());
    releasePlayer();
    EXPECT_TRUE(context.expired());
}

TEST_F(DirectPiPVideoCallbackSlotTest, InstallingOnARetiredSlotStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CountingRenderer renderer;
    DirectPiPVideoCallbackSlot slot(lifetime, renderer.renderer, DirectPiPVideoCallbackAPI::live());
    slot.retire();
    EXPECT_DEATH(slot.install(renderer.renderer), "retired");
}

TEST_F(DirectPiPVideoCallbackSlotTest, APlayingPlayerSwitchesBetweenItsDisplayAndTheCallbacks)
{
    showInline();
    CountingRenderer pip;
    auto slot = std::make_shared<DirectPiPVideoCallbackSlot>(lifetime, pip.renderer,
                                                             DirectPiPVideoCallbackAPI::live());
    play(clip("switching.mp4", 60));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return inlineFrames() >= 3; }, 10000)) << playback();

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        slot->install(pip.renderer);
        reopenVideoOutput();
        const int before = pip.frames;
        ASSERT_TRUE(TestSupport::waitUntil([&] { return pip.frames >= before + 3; }, 10000)) << playback();

        slot->clear();
        reopenVideoOutput();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return layerIn(host) != nullptr; }, 10000)) << playback();
        const quint64 shown = inlineFrames();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return inlineFrames() >= shown + 3; }, 10000)) << playback();
        // The memory output closed when the display came back.
        EXPECT_EQ(slot->context()->state().openVoutCount, 0);
    }
    EXPECT_EQ(libvlc_media_player_get_state(player), libvlc_Playing);
    EXPECT_EQ(log.count("missing lock callback"), 0);
    slot->retire();
}

TEST_F(DirectPiPVideoCallbackSlotTest, HoldsItsInvariantsUnderConcurrentUseWhileFramesArrive)
{
    CountingRenderer first, second;
    CountingAPI counts;
    auto slot = std::make_shared<DirectPiPVideoCallbackSlot>(lifetime, first.renderer, counts.api());
    slot->install(first.renderer);
    play(clip("concurrent.mp4", 20));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first.frames >= 3; }, 10000));

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(unsigned(t) + 1);
            while (!stop) {
                switch (random() % 3) {
                case 0:
                    slot->install(first.renderer);
                    break;
                case 1:
                    slot->install(second.renderer);
                    break; // a replacement
                case 2:
                    slot->clear();
                    break;
                }
                const auto state = slot->context()->state();
                EXPECT_GE(state.activeCallbacks, 0);
                EXPECT_LE(state.activeCallbacks, 1); // one output, one video output thread
                EXPECT_GE(state.openVoutCount, 0);
                EXPECT_FALSE(state.nativePlayerHandleReleased);
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 5));
            }
        });
    }
    // Long enough that frames keep arriving while the threads race: counted in frames, not in time.
    const int framesBefore = first.frames + second.frames;
    EXPECT_TRUE(
        TestSupport::waitUntil([&] { return first.frames + second.frames >= framesBefore + 20; }, 60000));
    stop = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Installed at most once at a time: every install after the first followed a clear.
    EXPECT_LE(counts.installs - counts.clears, 1);
    EXPECT_GE(counts.installs - counts.clears, 0);

    // The open output still feeds whichever renderer is installed last.
    slot->install(second.renderer);
    const int before = second.frames;
    ASSERT_TRUE(TestSupport::waitUntil([&] { return second.frames >= before + 3; }, 10000));

    std::weak_ptr<PixelBufferRendererCallbackContext> context = slot->context();
    slot->retire();
    slot.reset();
    releasePlayer();
    EXPECT_TRUE(context.expired());
}

} // namespace
