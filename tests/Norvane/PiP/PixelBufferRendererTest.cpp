// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The pixel-buffer renderer and its enqueue queue over a real display layer renderer: pool sizes,
// letterboxing, format descriptions per render generation, sample timing and the coalescing hand-over.
#include "Norvane/PiP/PixelBufferRenderer.h"
#include "Norvane/PiP/SampleBufferEnqueueQueue.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "Platform/SerialQueue.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace Norvane;

namespace
{

// A buffer of one colour (0xAARRGGBB as stored by a BGRA picture).
std::shared_ptr<PixelBuffer> solid(const std::shared_ptr<PixelBufferPool>& pool, std::uint32_t colour)
{
    // take() gives null once as many buffers are in use as its argument says, and the result is
    // used here without a check. A caller must therefore never hold 100 buffers of one pool at
    // once.
    std::shared_ptr<PixelBuffer> buffer = pool->take(100);
    for (int y = 0; y < buffer->height(); ++y) {
        // Rows are found by bytesPerRow, not by width times four, because a row may carry padding
        // after its last pixel.
        auto* row =
            reinterpret_cast<std::uint32_t*>(buffer->baseAddress() + std::size_t(y) * buffer->bytesPerRow());
        std::fill(row, row + buffer->width(), colour);
    }
    return buffer;
}

// The alpha byte is masked off, so a picture filled with 0xff20c040 compares as 0x20c040, and
// black compares as 0 whatever its alpha is.
std::uint32_t pixel(const PixelBuffer& buffer, int x, int y)
{
    std::uint32_t value = 0;
    std::memcpy(&value, buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow() + std::size_t(x) * 4, 4);
    return value & 0xffffff;
}

// The live layer operations, recorded; `gate` can hold the first enqueue back.
struct RecordingLayer {
    // The recorded operations forward to this real layer, so its status, readiness and frame count
    // are those of the platform code and not of a mock.
    std::shared_ptr<Platform::SampleBufferRenderer> layer =
        std::make_shared<Platform::SampleBufferRenderer>();
    // Guards the recorded fields inside the hooks, which can run on the enqueue queue while a test
    // polls. Tests read `enqueued` without the lock, which is sound only after the queue has
    // settled.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<VideoSample> enqueued;
    int flushes = 0;
    bool holdEnqueue = false;
    bool inEnqueue = false;

    // The returned functions capture this object, so it has to outlive the renderer that gets them
    // and any drain still running.
    PixelBufferDisplayLayerAPI api()
    {
        PixelBufferDisplayLayerAPI live = PixelBufferDisplayLayerAPI::sampleBufferRenderer();
        // Starting from a copy of the live operations leaves an operation that is not replaced
        // below at its live version.
        PixelBufferDisplayLayerAPI recorded = live;
        recorded.flush = [this, live](PixelBufferDisplayLayer& l) {
            {
                std::lock_guard lock(mutex);
                ++flushes;
            }
            live.flush(l);
        };
        // Held back in the readiness check, which runs without the renderer's lock.
        recorded.isReadyForMoreMediaData = [this, live](PixelBufferDisplayLayer& l) {
            std::unique_lock lock(mutex);
            // Tells a waiting test that the drain has already taken its frame. The wait below
            // gives up the mutex, so the test can take it to look at this flag and later to
            // release the hold.
            inEnqueue = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !holdEnqueue; });
            inEnqueue = false;
            // The live check runs without the mutex, so the layer's own locking never nests inside
            // this one.
            lock.unlock();
            return live.isReadyForMoreMediaData(l);
        };
        recorded.enqueue = [this, live](PixelBufferDisplayLayer& l, const VideoSample& sample) {
            {
                std::lock_guard lock(mutex);
                // The sample is recorded before the real layer gets it. A count that has gone up
                // therefore does not prove that the layer holds the frame yet, which is why
                // settle() also synchronises with the queue.
                enqueued.push_back(sample);
            }
            live.enqueue(l, sample);
        };
        return recorded;
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return enqueued.size();
    }
    void release()
    {
        std::lock_guard lock(mutex);
        holdEnqueue = false;
        changed.notify_all();
    }
};

// Holds a serial queue busy until released, so that hand-overs pile up before the drain runs.
struct BlockedQueue {
    std::shared_ptr<Platform::SerialQueue> queue = std::make_shared<Platform::SerialQueue>("test.enqueue");
    std::mutex mutex;
    std::condition_variable changed;
    bool blocked = true;

    BlockedQueue()
    {
        // This block goes in at construction, ahead of whatever a renderer schedules later. As the
        // queue is serial, no drain can start before release().
        queue->async([this] {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !blocked; });
        });
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            blocked = false;
        }
        changed.notify_all();
    }
    void waitIdle()
    {
        // An empty block on a serial queue returns only after everything queued before it, here
        // the blocking job and the drain behind it. Called before release(), it would wait
        // forever.
        queue->sync([] {});
    }
};

TEST(PixelBufferRendererCounts, FollowTheNinetySixMebibyteBudget)
{
    // With 4 bytes a pixel, 3840x2160 takes 33,177,600 bytes, and 96 MiB (100,663,296 bytes) holds
    // 3 of them; 2560x1440 gives 6 and 1920x1080 gives 12. A 7680x4320 buffer is larger than the
    // whole budget, so the minimum stops at 1 and the threshold at 3. Zero or negative sizes give
    // 12 for both, and the INT64_MAX rows check that an overflowing product ends at the small
    // counts.
    struct Case {
        std::int64_t width, height;
        int minimum, threshold;
    } cases[] = {
        {0, 0, 12, 12},       {-5, 0, 12, 12},          {1920, 1080, 12, 12}, {2560, 1440, 6, 6},
        {3840, 2160, 3, 3},   {7680, 4320, 1, 3},       {0, 1000, 12, 12},    {1 << 20, 0, 12, 12},
        {INT64_MAX, 2, 1, 3}, {INT64_MAX / 2, 1, 1, 3},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(minimumPoolBufferCount(c.width, c.height), c.minimum) << c.width << "x" << c.height;
        EXPECT_EQ(allocationThresholdIndex(c.width, c.height), c.threshold) << c.width << "x" << c.height;
    }
}

TEST(PixelBufferRendererPool, RefusesBuffersAtItsInUseThreshold)
{
    auto pool = PixelBufferPool::create(3840, 2160, minimumPoolBufferCount(3840, 2160));
    ASSERT_TRUE(pool);
    const int threshold = allocationThresholdIndex(3840, 2160);
    std::vector<std::shared_ptr<PixelBuffer>> held;
    for (int i = 0; i < threshold; ++i) {
        // The threshold is 3 at this size: three takes succeed while their buffers are held, and
        // the fourth below is refused.
        held.push_back(pool->take(threshold));
        ASSERT_TRUE(held.back()) << i;
    }
    EXPECT_FALSE(pool->take(threshold));
    // A buffer let go of (even by a picture holding it) makes room again.
    QImage image = PixelBufferRenderer::imageFor(held.back());
    held.pop_back();
    // The picture still shares the buffer, so three remain in use although the vector now holds
    // two.
    EXPECT_FALSE(pool->take(threshold));
    image = QImage();
    EXPECT_TRUE(pool->take(threshold));
}

class PixelBufferRendererTest : public ::testing::Test
{
protected:
    // A test passes its own queue when it has to control when drains run. Calling this again
    // replaces the renderer but keeps the recording layer, so the recorded counts carry on.
    void makeRenderer(std::shared_ptr<Platform::SerialQueue> queue = nullptr)
    {
        renderer = std::make_shared<PixelBufferRenderer>(layer.layer, std::move(queue), layer.api());
    }
    // Waits until the drains have settled.
    void settle(std::size_t expected)
    {
        // More samples than expected also pass, so a test that needs an exact number checks the
        // count itself afterwards.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return layer.count() >= expected; }, 30000));
        // Lets the running drain finish, including the live enqueue and the state updates that
        // come after the sample was recorded.
        renderer->enqueueQueue().queue()->sync([] {});
    }

    // Declared before the renderer and so destroyed after it, because the renderer's operations
    // point into this object.
    RecordingLayer layer;
    std::shared_ptr<PixelBufferRenderer> renderer;
    std::shared_ptr<PixelBufferPool> hd = PixelBufferPool::create(1920, 1080, 2);
};

TEST_F(PixelBufferRendererTest, WithoutARenderSizeTheDecodedBufferItselfReachesTheLayer)
{
    makeRenderer();
    auto frame = solid(hd, 0xff336699);
    renderer->displayPixelBuffer(frame);
    settle(1);
    ASSERT_EQ(layer.count(), 1u);
    // Comparing the pointers, not the pixels, shows that the frame was passed on without a copy.
    EXPECT_EQ(layer.enqueued[0].pixelBuffer, frame);
    EXPECT_EQ(layer.enqueued[0].format, (VideoFormatDescription{1920, 1080, VideoFormatDescription::kBGRA}));
    EXPECT_EQ(layer.enqueued[0].buffer.image.size(), QSize(1920, 1080));
    EXPECT_EQ(layer.layer->enqueuedCount(), 1u);

    // A render size equal to the frame's own: still no scaling and no render pool.
    renderer->setRenderSize(RenderSize{1920, 1080});
    renderer->displayPixelBuffer(frame);
    settle(2);
    EXPECT_EQ(layer.enqueued[1].pixelBuffer, frame);
    EXPECT_FALSE(renderer->state().renderPool);
}

TEST_F(PixelBufferRendererTest, LetterboxesOddAspectsIntoTheRenderSize)
{
    makeRenderer();
    // The scale is the smaller of the two side ratios and the rest is split evenly. For 480x640
    // into 640x360 that is min(1.333, 0.5625), giving a 270x360 picture with (640 - 270) / 2 = 185
    // black columns on the left. For 720x405 into 640x480 it gives 640x360 with 60 black rows on
    // top.
    struct Case {
        int sourceWidth, sourceHeight, renderWidth, renderHeight;
        QRect picture; // where the source lands; black elsewhere
    } cases[] = {
        {1920, 1080, 640, 640, QRect(0, 140, 640, 360)},
        {720, 405, 640, 480, QRect(0, 60, 640, 360)},  // 16:9 into 4:3
        {480, 640, 640, 360, QRect(185, 0, 270, 360)}, // portrait into landscape: pillarboxed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture.width());
        auto pool = PixelBufferPool::create(c.sourceWidth, c.sourceHeight, 1);
        auto frame = solid(pool, 0xff20c040);
        renderer->setRenderSize(RenderSize{c.renderWidth, c.renderHeight});
        const auto output = renderer->outputPixelBuffer(frame);
        ASSERT_TRUE(output);
        ASSERT_NE(output->buffer, frame);
        // The output carries the generation it was made for, so that a later size change can be
        // told from it.
        EXPECT_EQ(output->generation, renderer->state().renderGeneration);
        const PixelBuffer& out = *output->buffer;
        ASSERT_EQ(out.width(), c.renderWidth);
        ASSERT_EQ(out.height(), c.renderHeight);
        // Two pixels on either side of the picture's edge are left unchecked, since scaling may
        // blend the picture with the black there.
        const QRect inner = c.picture.adjusted(2, 2, -2, -2);
        const QRect outer = c.picture.adjusted(-2, -2, 2, 2);
        for (int y = 0; y < out.height(); y += 7) {
            for (int x = 0; x < out.width(); x += 7) {
                if (inner.contains(x, y)) {
                    EXPECT_EQ(pixel(out, x, y), 0x20c040u) << x << "," << y;
                } else if (!outer.contains(x, y)) {
                    EXPECT_EQ(pixel(out, x, y), 0u) << x << "," << y;
                }
            }
        }
        // The loop changes the render size each time, so the render pool must have been rebuilt
        // for the current case.
        EXPECT_EQ(renderer->state().renderPoolWidth, c.renderWidth);
    }
}

TEST_F(PixelBufferRendererTest, MakesANewFormatDescriptionPerGenerationAndSize)
{
    makeRenderer();
    auto frame = solid(hd, 0xff000000);
    renderer->displayPixelBuffer(frame);
    renderer->displayPixelBuffer(frame);
    // Only one sample is certain here, since the second hand-over may replace the first while it
    // still waits.
    settle(1);
    EXPECT_EQ(renderer->state().formatDescriptionCreationCount, 1u);

    // The same render size twice is one new generation.
    const std::uint64_t before = renderer->state().renderGeneration;
    renderer->setRenderSize(RenderSize{640, 360});
    renderer->setRenderSize(RenderSize{640, 360});
    EXPECT_EQ(renderer->state().renderGeneration, before + 1);
    EXPECT_FALSE(renderer->state().cachedFormatDescription);
    // One or two samples may have arrived so far, so the next wait counts from the actual number.
    const std::size_t shown = layer.count();
    renderer->displayPixelBuffer(frame);
    settle(shown + 1);
    EXPECT_EQ(renderer->state().formatDescriptionCreationCount, 2u);
    EXPECT_EQ(layer.enqueued.back().format.width, 640);

    // A frame of an older generation gets no description at all.
    EXPECT_FALSE(renderer->formatDescription(*frame, before));
    renderer->setRenderSize(std::nullopt);
    EXPECT_EQ(renderer->state().renderGeneration, before + 2);
    // Going back to no render size is another new generation. The total of 3 below also shows that
    // the refused call above created nothing.
    EXPECT_TRUE(renderer->formatDescription(*frame, before + 2));
    EXPECT_EQ(renderer->state().formatDescriptionCreationCount, 3u);
}

TEST_F(PixelBufferRendererTest, TimesSamplesOnTheTimebase)
{
    makeRenderer();
    auto timebase = std::make_shared<Platform::Timebase>();
    // Stopped first: set the other way round, the time would run on (at rate 1) for as long as the
    // machine holds the test up between the two calls.
    timebase->setRate(0);
    timebase->setTime(5'000'000);
    renderer->setTimebase(timebase);
    renderer->displayPixelBuffer(solid(hd, 0));
    settle(1);
    // At rate 0 the timebase stands still, so the sample is marked for immediate display and still
    // carries the stopped time.
    EXPECT_TRUE(layer.enqueued[0].buffer.displayImmediately);
    EXPECT_NEAR(double(layer.enqueued[0].buffer.presentationTime), 5'000'000.0, 1000.0);
    EXPECT_EQ(layer.enqueued[0].durationValue, 1);
    EXPECT_EQ(layer.enqueued[0].durationTimescale, 30);

    timebase->setRate(1);
    renderer->displayPixelBuffer(solid(hd, 0));
    settle(2);
    // On the running timebase (not the host clock): no later than its time once the frame is in,
    // however long a busy machine took to get it there.
    const qint64 settled = timebase->time();
    EXPECT_FALSE(layer.enqueued[1].buffer.displayImmediately);
    EXPECT_GE(layer.enqueued[1].buffer.presentationTime, 5'000'000);
    EXPECT_LT(layer.enqueued[1].buffer.presentationTime, settled + 3'000'000);

    // Without a timebase: the host clock, never marked.
    renderer->setTimebase(nullptr);
    const qint64 host = Platform::hostTimeMicroseconds();
    renderer->displayPixelBuffer(solid(hd, 0));
    settle(3);
    EXPECT_FALSE(layer.enqueued[2].buffer.displayImmediately);
    // The host time was read before the hand-over, so it is a lower bound for the sample's time.
    EXPECT_GE(layer.enqueued[2].buffer.presentationTime, host);

    // Without a layer nothing is made.
    renderer->setDisplayLayer(nullptr);
    renderer->displayPixelBuffer(solid(hd, 0));
    // The three earlier frames were each settled before the next, so each scheduled its own drain.
    // The count staying at 3 shows that the last call stopped before reaching the queue.
    EXPECT_EQ(renderer->enqueueQueue().state().scheduledDrainCount, 3u);
}

TEST_F(PixelBufferRendererTest, TheQueueKeepsOnlyTheNewestWaitingFrame)
{
    BlockedQueue blocked;
    makeRenderer(blocked.queue);
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    // The first hand-over schedules the drain, and the second and third each replace the waiting
    // frame. That makes two replacements, one drain and one sample, which is the last frame.
    for (int i = 0; i < 3; ++i) {
        frames.push_back(solid(hd, 0xff000000u + std::uint32_t(i)));
        renderer->displayPixelBuffer(frames.back());
    }
    blocked.release();
    blocked.waitIdle();
    ASSERT_EQ(layer.count(), 1u);
    EXPECT_EQ(layer.enqueued[0].pixelBuffer, frames[2]);
    const PixelBufferEnqueueState state = renderer->enqueueQueue().state();
    EXPECT_EQ(state.replacementCount, 2u);
    EXPECT_EQ(state.scheduledDrainCount, 1u);
    EXPECT_EQ(state.drainedSampleCount, 1u);
    EXPECT_FALSE(state.isDrainScheduled);
}

TEST_F(PixelBufferRendererTest, AFrameHandedOverDuringASubmissionGoesWithTheSameDrain)
{
    makeRenderer();
    // Set without the lock, which is fine because no frame has been handed over yet and so no hook
    // is running.
    layer.holdEnqueue = true;
    renderer->displayPixelBuffer(solid(hd, 1));
    {
        std::unique_lock lock(layer.mutex);
        // Once the drain is inside the readiness check it has taken the first frame out of the
        // waiting place. The second frame then waits behind it instead of replacing it.
        ASSERT_TRUE(layer.changed.wait_for(lock, std::chrono::seconds(5), [&] { return layer.inEnqueue; }));
    }
    auto second = solid(hd, 2);
    renderer->displayPixelBuffer(second);
    layer.release();
    settle(2);
    EXPECT_EQ(layer.enqueued[1].pixelBuffer, second);
    // The drain looks for a waiting frame again after each submission, so one scheduled drain
    // delivers both samples.
    EXPECT_EQ(renderer->enqueueQueue().state().scheduledDrainCount, 1u);
    EXPECT_EQ(renderer->enqueueQueue().state().drainedSampleCount, 2u);
}

TEST_F(PixelBufferRendererTest, StaleOrDetachedFramesNeverReachTheLayer)
{
    {
        // A render-size change between the hand-over and the submission.
        BlockedQueue blocked;
        makeRenderer(blocked.queue);
        renderer->displayPixelBuffer(solid(hd, 0));
        // The waiting frame belongs to the earlier generation, so the drain drops it instead of
        // showing a picture of the wrong size.
        renderer->setRenderSize(RenderSize{320, 180});
        blocked.release();
        blocked.waitIdle();
        EXPECT_EQ(layer.count(), 0u);
    }
    {
        // The controller lets go of the layer while a frame waits.
        BlockedQueue blocked;
        makeRenderer(blocked.queue);
        renderer->displayPixelBuffer(solid(hd, 0));
        renderer->setDisplayLayer(nullptr);
        blocked.release();
        blocked.waitIdle();
        EXPECT_EQ(layer.count(), 0u);
    }
    {
        // Another layer took its place.
        BlockedQueue blocked;
        makeRenderer(blocked.queue);
        renderer->displayPixelBuffer(solid(hd, 0));
        auto other = std::make_shared<Platform::SampleBufferRenderer>();
        renderer->setDisplayLayer(other);
        blocked.release();
        blocked.waitIdle();
        EXPECT_EQ(layer.count(), 0u);
        // A frame is meant for the layer that was set at its hand-over, so the new layer must not
        // get it either.
        EXPECT_EQ(other->enqueuedCount(), 0u);
    }
}

TEST_F(PixelBufferRendererTest, AFailedLayerIsFlushedAndABusyOneLosesTheFrame)
{
    makeRenderer();
    // This goes straight to the real layer, past the recording, so the recorded count is still 0
    // and settle(1) below waits for the renderer's own frame.
    layer.layer->enqueue(Platform::SampleBuffer{}); // no picture: the layer fails
    ASSERT_EQ(layer.layer->status(), Platform::SampleBufferRenderer::Status::Failed);
    renderer->displayPixelBuffer(solid(hd, 0));
    settle(1);
    EXPECT_EQ(layer.flushes, 1);
    EXPECT_EQ(layer.layer->status(), Platform::SampleBufferRenderer::Status::Rendering);
    EXPECT_EQ(layer.layer->enqueuedCount(), 1u);

    // Nobody draws: the layer fills up and the next frames are dropped without waiting.
    std::vector<std::shared_ptr<PixelBuffer>> frames;
    auto small = PixelBufferPool::create(64, 36, 1);
    for (int i = 0; i < Platform::SampleBufferRenderer::kQueueCapacity; ++i) {
        frames.push_back(solid(small, 0));
        renderer->displayPixelBuffer(frames.back());
        // Emptying the queue in each round gives every frame its own submission. Without it,
        // frames would replace each other while waiting and the layer might not fill up.
        renderer->enqueueQueue().queue()->sync([] {});
    }
    ASSERT_FALSE(layer.layer->isReadyForMoreMediaData());
    const std::size_t before = layer.count();
    renderer->displayPixelBuffer(solid(small, 0));
    renderer->enqueueQueue().queue()->sync([] {});
    // The readiness check comes before the enqueue, so a dropped frame is never recorded.
    EXPECT_EQ(layer.count(), before);
    // Room again: the next frame goes through normally.
    layer.layer->takeDueFrame();
    renderer->displayPixelBuffer(solid(small, 0));
    settle(before + 1);
}

TEST_F(PixelBufferRendererTest, FlushingTheLayerHappensOnTheGuiThreadLater)
{
    makeRenderer();
    layer.layer->enqueue(Platform::SampleBuffer{});
    renderer->flushDisplayLayer();
    // The call only posts the flush, so nothing has happened until the event loop runs below.
    EXPECT_EQ(layer.flushes, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(layer.flushes, 1);
    EXPECT_NE(layer.layer->status(), Platform::SampleBufferRenderer::Status::Failed);
}

} // namespace
