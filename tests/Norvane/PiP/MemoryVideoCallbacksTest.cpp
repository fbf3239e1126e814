// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The memory video callbacks called as the memory video output calls them.
#include "Norvane/PiP/MemoryVideoCallbacks.h"
#include "vlc/MediaPlayerExtensions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace
{

using namespace Norvane;

// Drives the memory video callbacks by hand, without a player, and checks the size arithmetic
// behind them. Two table tests cover the pure functions that choose a picture size. The fixture
// tests then follow one path: setup turns the renderer's context into an output context, lock
// hands out a picture, unlock and display pass it on to the renderer, and cleanup closes the
// output. The last test splits this path over two threads to check when the native reference is
// given up. The order matters, since display accepts only the picture that the preceding lock
// handed out.
struct SizeCase {
    const char* name;
    PixelBufferSourceGeometry geometry;
    std::optional<OutputSize> expected;
};

TEST(MemoryVideoCallbacksTest, TheOutputSizeKeepsTheExactDisplayAspect)
{
    // Geometries list coded size, visible size, offsets, sample aspect and orientation. A size is
    // exact only in whole pixels: 1440 * 4 / 3 = 1920 widens, but 720 * 32 / 27 = 853.33 does not
    // divide, so the height becomes 480 * 27 / 32 = 405 instead. At 101x100 and 7:5 both 141.4 and
    // 71.43 fail, which leaves no size. In the two largest cases the doubled width no longer fits
    // 32 bits, so the height must halve: 2 gives 1, while 1 cannot be halved.
    const SizeCase cases[] = {
        {"square", {1920, 1088, 1920, 1080, 0, 0, 1, 1, 0}, OutputSize{1920, 1080}},
        {"1440 at 4:3 widens", {1440, 1080, 1440, 1080, 0, 0, 4, 3, 0}, OutputSize{1920, 1080}},
        {"720x480 at 32:27 lowers", {720, 480, 720, 480, 0, 0, 32, 27, 0}, OutputSize{720, 405}},
        {"640x480 at 8:9 heightens", {640, 480, 640, 480, 0, 0, 8, 9, 0}, OutputSize{640, 540}},
        {"101x100 at 7:5 has none", {101, 100, 101, 100, 0, 0, 7, 5, 0}, std::nullopt},
        {"orientation 8", {640, 480, 640, 480, 0, 0, 1, 1, 8}, std::nullopt},
        {"orientation 7", {640, 480, 640, 480, 0, 0, 1, 1, 7}, OutputSize{640, 480}},
        {"sample aspect 0:1", {640, 480, 640, 480, 0, 0, 0, 1, 0}, std::nullopt},
        {"visible past the coded width", {640, 480, 640, 480, 8, 0, 1, 1, 0}, std::nullopt},
        {"widening past 32 bits reduces the height",
         {0xfffffffeu, 2, 0xfffffffeu, 2, 0, 0, 2, 1, 0},
         OutputSize{0xfffffffeu, 1}},
        {"neither fits nor divides", {0xffffffffu, 1, 0xffffffffu, 1, 0, 0, 2, 1, 0}, std::nullopt},
    };
    for (const SizeCase& c : cases) {
        EXPECT_EQ(exactOutputSize(c.geometry), c.expected) << c.name;
    }
}

TEST(MemoryVideoCallbacksTest, ThePicturesAskedForAreNearTheWindowsSizeInTheExactShape)
{
    // Smaller sizes are whole multiples of the reduced shape. 1920x1080 reduces to 16x9, so
    // 480x270 is step 30; 481x271 needs a little more than 30 and takes step 31, 496x279. For
    // 680x270 the width would allow step 42.5, but the height allows 30, and the smaller one wins.
    // 1921 and 1080 share no factor, so the full size is the only step.
    struct Case {
        const char* name;
        OutputSize exact;
        std::optional<RenderSize> target;
        OutputSize expected;
    } cases[] = {
        {"1080p in 480x270", {1920, 1080}, RenderSize{480, 270}, {480, 270}},
        {"a pixel more takes the next step", {1920, 1080}, RenderSize{481, 271}, {496, 279}},
        {"a wide window: the height decides", {1920, 1080}, RenderSize{680, 270}, {480, 270}},
        {"a tall window: the width decides", {1920, 1080}, RenderSize{480, 600}, {480, 270}},
        {"never above the source", {1920, 1080}, RenderSize{2560, 1440}, {1920, 1080}},
        {"no window yet: the source", {1920, 1080}, std::nullopt, {1920, 1080}},
        {"an empty window: the source", {1920, 1080}, RenderSize{0, 0}, {1920, 1080}},
        {"portrait", {1080, 1920}, RenderSize{270, 480}, {270, 480}},
        {"a shape with no smaller step", {1921, 1080}, RenderSize{480, 270}, {1921, 1080}},
        {"720x405 in 160x90", {720, 405}, RenderSize{160, 90}, {160, 90}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outputSizeNear(c.exact, c.target), c.expected) << c.name;
    }
}

class MemoryVideoCallbacksContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Runs inside the display call, on the thread that made it. Keeping the buffer in
        // lastFrame also keeps it in use, which the pool's threshold test relies on.
        renderer = std::make_shared<PixelBufferRenderer>([this](const std::shared_ptr<PixelBuffer>& buffer) {
            ++frames;
            lastFrame = buffer;
            if (holdDisplay) {
                // Reports that display has been entered, then blocks it until the test clears
                // holdDisplay. The wait gives up the mutex, so the test can take it meanwhile.
                std::unique_lock lock(mutex);
                inDisplay = true;
                changed.notify_all();
                changed.wait(lock, [&] { return !holdDisplay; });
            }
        });
        context = PixelBufferRendererCallbackContext::create(renderer);
    }
    void TearDown() override
    {
        lastFrame.reset();
        // Null when a test has dropped its own reference and made the native release itself.
        if (context) {
            context->nativeHandleReleaseAction();
        }
    }

    // The output context that an extended setup opens, or null.
    void* setUp(norvane_libvlc_video_source_geometry_t geometry, unsigned* width, unsigned* height)
    {
        // Setup replaces this pointer in place: the renderer's context goes in, the new output
        // context comes out. The later callbacks need the latter.
        void* opaque = context->opaque();
        // Four characters and a terminator, so that the result can be compared as a string.
        char chroma[5] = "I420";
        *width = geometry.visible_width;
        *height = geometry.visible_height;
        if (!MemoryVideoCallbacks::setUpExtended(&opaque, chroma, &geometry, width, height, pitches, lines)) {
            return nullptr;
        }
        EXPECT_STREQ(chroma, "BGRA");
        return opaque;
    }

    std::shared_ptr<PixelBufferRenderer> renderer;
    std::shared_ptr<PixelBufferRendererCallbackContext> context;
    unsigned pitches[5] = {};
    unsigned lines[5] = {};
    std::atomic<int> frames{0};
    std::shared_ptr<PixelBuffer> lastFrame;
    std::mutex mutex;
    std::condition_variable changed;
    // Set before the display thread starts, then cleared under the mutex to let that thread go on.
    bool holdDisplay = false;
    bool inDisplay = false;
};

TEST_F(MemoryVideoCallbacksContextTest, AFrameGoesThroughLockUnlockAndDisplay)
{
    unsigned width = 0, height = 0;
    void* output = setUp({720, 480, 720, 480, 0, 0, 32, 27, 0}, &width, &height);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 405u);
    // A lower bound, since a row may be padded beyond its 4 bytes per pixel.
    EXPECT_GE(pitches[0], 720u * 4);
    EXPECT_EQ(lines[0], 405u);
    EXPECT_EQ(context->state().openVoutCount, 1);

    void* planes[5] = {};
    void* id = MemoryVideoCallbacks::lock(output, planes);
    ASSERT_NE(id, nullptr);
    ASSERT_NE(planes[0], nullptr);
    // Marks the first row only, enough to recognise the memory again in the displayed buffer.
    std::memset(planes[0], 0x7f, pitches[0]);
    MemoryVideoCallbacks::unlock(output, id, planes);
    // An id that is not the pending picture's changes nothing.
    MemoryVideoCallbacks::display(output, &width);
    EXPECT_EQ(frames, 0);
    MemoryVideoCallbacks::display(output, id);
    ASSERT_EQ(frames, 1);
    EXPECT_EQ(lastFrame.get(), id); // the picture id is the buffer's address
    EXPECT_EQ(lastFrame->width(), 720);
    EXPECT_EQ(lastFrame->height(), 405);
    EXPECT_EQ(lastFrame->baseAddress()[0], 0x7f);
    EXPECT_FALSE(lastFrame->isBaseAddressLocked());

    MemoryVideoCallbacks::cleanup(output);
    EXPECT_EQ(context->state().openVoutCount, 0);
}

TEST_F(MemoryVideoCallbacksContextTest, AnOutputAsksForPicturesOfTheRenderSize)
{
    // Must come before the setup, which is where the output's picture size is settled.
    renderer->setRenderSize(RenderSize{480, 270});
    unsigned width = 0, height = 0;
    void* output = setUp({1920, 1088, 1920, 1080, 0, 0, 1, 1, 0}, &width, &height);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(width, 480u);
    EXPECT_EQ(height, 270u);
    EXPECT_EQ(lines[0], 270u);
    const auto info = MemoryVideoCallbacks::outputInfo(output);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 480);
    EXPECT_EQ(info->height, 270);
    // What the controller reads to follow a growing window.
    EXPECT_EQ(renderer->state().decodeSize, (RenderSize{480, 270}));
    // The source's full size is kept beside the reduced one, so a larger size can still be worked
    // out later.
    EXPECT_EQ(renderer->state().exactDecodeSize, (RenderSize{1920, 1080}));
    MemoryVideoCallbacks::cleanup(output);
}

TEST_F(MemoryVideoCallbacksContextTest, TheClassicSetupKeepsTheCodedSize)
{
    // The classic callback hears of no visible size, offsets or sample aspect. The recorded
    // geometry therefore takes 1920x1088 as both coded and visible size, with square pixels.
    void* opaque = context->opaque();
    char chroma[5] = "I420";
    unsigned width = 1920, height = 1088;
    ASSERT_EQ(MemoryVideoCallbacks::setUpClassic(&opaque, chroma, &width, &height, pitches, lines), 1u);
    EXPECT_EQ(width, 1920u);
    EXPECT_EQ(height, 1088u);
    const auto info = MemoryVideoCallbacks::outputInfo(opaque);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->width, 1920);
    EXPECT_EQ(info->height, 1088);
    EXPECT_EQ(info->geometry, (PixelBufferSourceGeometry{1920, 1088, 1920, 1088, 0, 0, 1, 1, 0}));
    MemoryVideoCallbacks::cleanup(opaque);
}

TEST_F(MemoryVideoCallbacksContextTest, ALockAtThePoolsThresholdSkipsTheFrame)
{
    unsigned width = 0, height = 0;
    // 3840x2160: at most 3 buffers in use.
    void* output = setUp({3840, 2160, 3840, 2160, 0, 0, 1, 1, 0}, &width, &height);
    ASSERT_NE(output, nullptr);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < 3; ++i) {
        void* planes[5] = {};
        void* id = MemoryVideoCallbacks::lock(output, planes);
        ASSERT_NE(id, nullptr) << i;
        MemoryVideoCallbacks::unlock(output, id, planes);
        MemoryVideoCallbacks::display(output, id);
        held.push_back(lastFrame); // a slow consumer keeps them
    }
    void* planes[5] = {};
    EXPECT_EQ(MemoryVideoCallbacks::lock(output, planes), nullptr);
    EXPECT_EQ(planes[0], nullptr);
    // The third buffer has two owners, this list and lastFrame. Both must let go before the number
    // in use falls below 3 and lock succeeds again.
    held.pop_back();
    lastFrame.reset();
    EXPECT_NE(MemoryVideoCallbacks::lock(output, planes), nullptr);
    // The picture locked just above is still pending here, so cleanup is also run with a frame
    // that was never displayed.
    MemoryVideoCallbacks::cleanup(output);
    // A cleaned output declines every frame.
    EXPECT_EQ(MemoryVideoCallbacks::lock(output = nullptr, planes), nullptr);
}

TEST_F(MemoryVideoCallbacksContextTest, ForeignPointersAreIgnored)
{
    int foreign[16] = {};
    void* planes[5] = {};
    EXPECT_EQ(MemoryVideoCallbacks::lock(foreign, planes), nullptr);
    // The renderer's context is valid for setup, yet lock must tell it from an output context and
    // decline.
    EXPECT_EQ(MemoryVideoCallbacks::lock(context->opaque(), planes), nullptr); // not an output context
    MemoryVideoCallbacks::display(foreign, foreign);
    MemoryVideoCallbacks::cleanup(foreign);
    void* opaque = foreign;
    char chroma[5] = "I420";
    norvane_libvlc_video_source_geometry_t geometry{64, 64, 64, 64, 0, 0, 1, 1, 0};
    unsigned width = 64, height = 64;
    EXPECT_EQ(
        MemoryVideoCallbacks::setUpExtended(&opaque, chroma, &geometry, &width, &height, pitches, lines), 0u);
    EXPECT_EQ(
        MemoryVideoCallbacks::setUpExtended(nullptr, chroma, &geometry, &width, &height, pitches, lines), 0u);
    EXPECT_EQ(frames, 0);
}

TEST_F(MemoryVideoCallbacksContextTest, AReleaseDuringADisplayCallGivesUpTheReferenceWhenTheCallEnds)
{
    unsigned width = 0, height = 0;
    void* output = setUp({64, 64, 64, 64, 0, 0, 1, 1, 0}, &width, &height);
    ASSERT_NE(output, nullptr);
    // Watches the context's lifetime without prolonging it. The raw handle stays usable only while
    // the native reference or the open output holds the context.
    std::weak_ptr<PixelBufferRendererCallbackContext> weak = context;
    PixelBufferRendererCallbackContext* handle = context.get();
    context.reset(); // only the native reference and the output context hold it now

    void* planes[5] = {};
    void* id = MemoryVideoCallbacks::lock(output, planes);
    MemoryVideoCallbacks::unlock(output, id, planes);
    holdDisplay = true;
    // Display blocks in the renderer's callback, so it needs a thread of its own while the test
    // releases the context.
    std::thread videoOutput([&] { MemoryVideoCallbacks::display(output, id); });
    {
        std::unique_lock lock(mutex);
        // Without this wait the release could come before display was entered, and the test would
        // not cover the overlap.
        changed.wait(lock, [&] { return inDisplay; });
    }
    handle->nativeHandleReleaseAction();
    // The release is recorded at once and the renderer is withdrawn from later calls, but the
    // reference stays until the one running callback has returned.
    auto during = handle->state();
    EXPECT_TRUE(during.nativePlayerHandleReleased);
    EXPECT_FALSE(during.opaqueRetainReleased);
    EXPECT_EQ(during.activeCallbacks, 1);
    EXPECT_EQ(during.displayRenderer, nullptr);
    {
        std::lock_guard lock(mutex);
        holdDisplay = false;
        changed.notify_all();
    }
    // The end of the display call is what gives up the reference, so the state can be checked only
    // after the join.
    videoOutput.join();
    EXPECT_TRUE(handle->state().opaqueRetainReleased);
    EXPECT_FALSE(weak.expired()); // the open output still holds it

    // No new output opens after the release, and the count stays.
    void* opaque = handle->opaque();
    char chroma[5] = "I420";
    norvane_libvlc_video_source_geometry_t geometry{64, 64, 64, 64, 0, 0, 1, 1, 0};
    EXPECT_EQ(
        MemoryVideoCallbacks::setUpExtended(&opaque, chroma, &geometry, &width, &height, pitches, lines), 0u);
    // Still the one output opened at the start: the refused setup neither added to the count nor
    // took from it.
    EXPECT_EQ(handle->state().openVoutCount, 1);

    // Frames after the release are dropped.
    id = MemoryVideoCallbacks::lock(output, planes);
    MemoryVideoCallbacks::display(output, id);
    EXPECT_EQ(frames, 1);

    lastFrame.reset();
    // The open output was the last holder, so this destroys the context. The raw handle must not
    // be used after it.
    MemoryVideoCallbacks::cleanup(output);
    EXPECT_TRUE(weak.expired());
}

} // namespace
