// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SampleBufferDisplayLayer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

using Platform::SampleBuffer;
using Platform::SampleBufferDisplayLayer;
using Platform::SampleBufferRenderer;
using Platform::Timebase;

namespace
{

using TestSupport::waitUntil;

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The time is in microseconds, on the scale of the layer's timebase. Pixel aspect, rotation and
// flip keep their defaults until a test sets them.
SampleBuffer frameOf(QImage image, qint64 presentationTime)
{
    SampleBuffer frame;
    frame.image = std::move(image);
    frame.presentationTime = presentationTime;
    return frame;
}

// A frozen timebase: time moves only when the test says so.
std::shared_ptr<Timebase> frozenAt(qint64 time)
{
    auto timebase = std::make_shared<Timebase>();
    // The rate goes to zero first; otherwise the clock would run on between the two calls and the
    // start time would not be exact.
    timebase->setRate(0);
    timebase->setTime(time);
    return timebase;
}

// Gives each test a fresh 200x100 window that the layer fills, so (100, 50) is the middle of the
// picture. The fixture does not delete the layer, which is created with the window's content item
// as its parent.
class SampleBufferDisplayLayerTest : public ::testing::Test
{
protected:
    // Runs once before the first SetUp(), and so before this suite constructs a window, which is
    // when Qt wants the graphics API chosen.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(200, 100);
        window->show();
        layer = new SampleBufferDisplayLayer(window->contentItem());
        layer->setSize(QSizeF(200, 100));
    }

    // Each call renders and grabs the whole window, so a wait that polls this also draws. Points
    // are pixels of the grab, which match window coordinates at a device pixel ratio of 1.
    QColor pixelAt(QPoint point) { return window->grabWindow().pixelColor(point); }

    std::unique_ptr<QQuickWindow> window;
    SampleBufferDisplayLayer* layer = nullptr;
};

TEST_F(SampleBufferDisplayLayerTest, ShowsTheNewestDueFrameOnItsTimebase)
{
    // At time 1000 the frames dated 500 and 900 are due and the one dated 5000 is not.
    auto timebase = frozenAt(1000);
    layer->setControlTimebase(timebase);
    auto renderer = layer->renderer();

    // Enqueued from another thread, as the video output does.
    std::thread producer([&] {
        renderer->enqueue(frameOf(solid({20, 10}, Qt::red), 500));
        renderer->enqueue(frameOf(solid({20, 10}, Qt::green), 900));
        renderer->enqueue(frameOf(solid({20, 10}, Qt::blue), 5000));
    });
    // The main thread blocks here without handling events, so all three frames are queued before
    // it goes on. The drop count below relies on red not being shown first.
    producer.join();

    ASSERT_TRUE(waitUntil([&] { return layer->hasFrame(); }));
    EXPECT_EQ(pixelAt({100, 50}), QColor(Qt::green)) << "the newest frame already due";
    EXPECT_EQ(renderer->droppedCount(), 1u) << "the red frame was superseded before it was shown";

    timebase->setTime(4999);
    QCoreApplication::processEvents();
    EXPECT_EQ(pixelAt({100, 50}), QColor(Qt::green)) << "a future frame waits for its time";

    // With a rate of 0 the clock gets to 5000 through setTime() alone. The same timebase is then
    // set on the layer again before the test waits for blue.
    timebase->setTime(5000);
    layer->setControlTimebase(timebase);
    ASSERT_TRUE(waitUntil([&] { return layer->currentFrame()->image.pixelColor(0, 0) == QColor(Qt::blue); }));
    EXPECT_EQ(pixelAt({100, 50}), QColor(Qt::blue));
    // The counters add up: green and blue were shown, red was dropped, three were enqueued.
    EXPECT_EQ(renderer->shownCount(), 2u);
    EXPECT_EQ(renderer->enqueuedCount(), 3u);

    // A frame marked for immediate display ignores its date.
    SampleBuffer now = frameOf(solid({20, 10}, Qt::yellow), 1'000'000'000);
    // The date is 1000 seconds on a clock frozen at 5 milliseconds, so without this flag the frame
    // would not come due.
    now.displayImmediately = true;
    renderer->enqueue(now);
    ASSERT_TRUE(waitUntil([&] { return pixelAt({100, 50}) == QColor(Qt::yellow); }));
}

TEST_F(SampleBufferDisplayLayerTest, FitsThePictureWithItsAspect)
{
    struct Case {
        QSize image;
        quint32 hSpacing, vSpacing;
        int rotation;
        QRectF expected;
    };
    // The picture is stretched by its pixel aspect, turned, scaled by the smaller of the two
    // ratios and centred. For 40x10 these are 200/40 = 5 and 100/10 = 10, so it becomes 200x50 at
    // y = 25. A quarter turn makes it 10x40, with a scale of 2.5: 25x100 at x = 87.5.
    const Case cases[] = {
        {{40, 10}, 1, 1, 0, QRectF(0, 25, 200, 50)},   // 4:1 letterboxed top and bottom
        {{10, 10}, 1, 1, 0, QRectF(50, 0, 100, 100)},  // square pillarboxed
        {{20, 10}, 1, 2, 0, QRectF(50, 0, 100, 100)},  // 2:1 pixels of aspect 1:2 make a square
        {{40, 10}, 1, 1, 1, QRectF(87.5, 0, 25, 100)}, // a quarter turn makes it 1:4
        // 720x480 with 32:27 pixels is 853.3x480 (16:9): height-bound in 200x100
        {{720, 480}, 32, 27, 0, QRectF(100 - 88.8889, 0, 177.7778, 100)},
    };
    for (const Case& c : cases) {
        SampleBuffer frame = frameOf(solid(c.image, Qt::white), 0);
        frame.displayImmediately = true;
        frame.pixelAspectHorizontal = c.hSpacing;
        frame.pixelAspectVertical = c.vSpacing;
        frame.rotation = c.rotation;
        layer->enqueue(frame);
        // Until this case's frame has become current, videoRect() would still describe the
        // previous one.
        ASSERT_TRUE(waitUntil([&] {
            return layer->currentFrame() && layer->currentFrame()->image.size() == c.image &&
                   layer->currentFrame()->rotation == c.rotation &&
                   layer->currentFrame()->pixelAspectVertical == c.vSpacing;
        }));
        const QRectF video = layer->videoRect();
        EXPECT_NEAR(video.x(), c.expected.x(), 0.01) << c.image.width() << "x" << c.image.height();
        EXPECT_NEAR(video.y(), c.expected.y(), 0.01) << c.image.width() << "x" << c.image.height();
        EXPECT_NEAR(video.width(), c.expected.width(), 0.01) << c.image.width() << "x" << c.image.height();
        EXPECT_NEAR(video.height(), c.expected.height(), 0.01) << c.image.width() << "x" << c.image.height();
    }
    // The layout follows the item's size: now width-bound.
    layer->setSize(QSizeF(100, 100));
    // No new frame is enqueued: the last one, 853.3x480, is fitted again to a width of 100, and
    // 100 * 9 / 16 = 56.25.
    EXPECT_NEAR(layer->videoRect().width(), 100, 0.01);
    EXPECT_NEAR(layer->videoRect().height(), 56.25, 0.01);
}

TEST_F(SampleBufferDisplayLayerTest, TurnsAndMirrorsThePictureUpright)
{
    // Left half red, right half blue.
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 40; ++x) {
            image.setPixelColor(x, y, Qt::blue);
        }
    }
    // A square item gives both orientations the same room: the 40x20 picture takes 100x50 when
    // upright and 50x100 after a quarter turn.
    window->resize(100, 100);
    layer->setSize(QSizeF(100, 100));
    // The colour boundary runs either across or down, so a case fills in one pair of sides. An
    // invalid colour marks the pair left unchecked, and a valid top selects top and bottom.
    struct Case {
        int rotation, flip;
        QColor top, bottom, left, right;
    };
    const QColor none;
    // The last case fixes the order of the two steps. Turned clockwise, red is on top, and the
    // vertical mirror then brings blue up. Mirroring first would change nothing in a picture split
    // left and right, and red would end on top.
    const Case cases[] = {
        {0, 0, none, none, Qt::red, Qt::blue},
        {0, SampleBuffer::FlipHorizontal, none, none, Qt::blue, Qt::red},
        {1, 0, Qt::red, Qt::blue, none, none},                          // 90 degrees clockwise
        {3, 0, Qt::blue, Qt::red, none, none},                          // 90 degrees counter-clockwise
        {2, 0, none, none, Qt::blue, Qt::red},                          // 180 degrees
        {1, SampleBuffer::FlipVertical, Qt::blue, Qt::red, none, none}, // turned, then mirrored
    };
    for (const Case& c : cases) {
        SampleBuffer frame = frameOf(image, 0);
        frame.displayImmediately = true;
        frame.rotation = c.rotation;
        frame.flip = c.flip;
        layer->enqueue(frame);
        // The image is the same in all cases, so rotation and flip are what tell this frame from
        // the previous one.
        ASSERT_TRUE(waitUntil([&] {
            return layer->currentFrame() && layer->currentFrame()->rotation == c.rotation &&
                   layer->currentFrame()->flip == c.flip;
        }));
        const QImage grab = window->grabWindow();
        const QRectF video = layer->videoRect();
        const QPointF centre = video.center();
        if (c.top.isValid()) {
            // Samples are taken 5 px inside the picture's edge, away from the black bars and from
            // the colour boundary in the middle.
            EXPECT_EQ(grab.pixelColor(QPoint(int(centre.x()), int(video.top() + 5))), c.top)
                << c.rotation << c.flip;
            EXPECT_EQ(grab.pixelColor(QPoint(int(centre.x()), int(video.bottom() - 5))), c.bottom)
                << c.rotation << c.flip;
        } else {
            EXPECT_EQ(grab.pixelColor(QPoint(int(video.left() + 5), int(centre.y()))), c.left)
                << c.rotation << c.flip;
            EXPECT_EQ(grab.pixelColor(QPoint(int(video.right() - 5), int(centre.y()))), c.right)
                << c.rotation << c.flip;
        }
    }
}

TEST_F(SampleBufferDisplayLayerTest, FailsOnABadFrameUntilFlushedAndRefusesWhenFull)
{
    auto renderer = layer->renderer();
    // Frozen at 0, so the frames dated 1000 and later stay in the queue and the counts below are
    // exact.
    layer->setControlTimebase(frozenAt(0));
    EXPECT_EQ(renderer->status(), SampleBufferRenderer::Status::Unknown);
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());

    renderer->enqueue(SampleBuffer{}); // no picture
    EXPECT_EQ(renderer->status(), SampleBufferRenderer::Status::Failed);
    EXPECT_TRUE(renderer->requiresFlushToResumeDecoding());
    EXPECT_FALSE(renderer->error().isEmpty());
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    renderer->enqueue(frameOf(solid({4, 4}, Qt::red), 0));
    EXPECT_EQ(renderer->enqueuedCount(), 0u) << "a failed renderer takes nothing";
    EXPECT_EQ(renderer->droppedCount(), 1u);

    // A flush ends the failed state and clears the error but keeps the counters: the drop counted
    // above is still part of the totals below.
    renderer->flush();
    EXPECT_EQ(renderer->status(), SampleBufferRenderer::Status::Unknown);
    EXPECT_TRUE(renderer->error().isEmpty());

    // Future frames fill the queue; readiness turns false at capacity, and a further enqueue
    // drops the oldest rather than growing without bound.
    for (int i = 0; i < SampleBufferRenderer::kQueueCapacity; ++i) {
        EXPECT_TRUE(renderer->isReadyForMoreMediaData());
        renderer->enqueue(frameOf(solid({4, 4}, Qt::red), 1000 + i));
    }
    EXPECT_EQ(renderer->status(), SampleBufferRenderer::Status::Rendering);
    EXPECT_FALSE(renderer->isReadyForMoreMediaData());
    renderer->enqueue(frameOf(solid({4, 4}, Qt::red), 2000));
    // One drop from the failed state plus the oldest frame pushed out by the extra enqueue. The
    // queue is still full, so the flush then adds kQueueCapacity more.
    EXPECT_EQ(renderer->droppedCount(), 2u);
    renderer->flush();
    EXPECT_EQ(renderer->droppedCount(), quint64(2 + SampleBufferRenderer::kQueueCapacity));
    EXPECT_TRUE(renderer->isReadyForMoreMediaData());
}

TEST_F(SampleBufferDisplayLayerTest, KeepsThePictureWhenMovedToAnotherWindow)
{
    SampleBuffer frame = frameOf(solid({16, 9}, Qt::magenta), 0);
    frame.displayImmediately = true;
    layer->enqueue(frame);
    ASSERT_TRUE(waitUntil([&] { return layer->hasFrame(); }));
    ASSERT_EQ(pixelAt({100, 50}), QColor(Qt::magenta));

    // At 160x90 the 16:9 picture fills this window exactly. The window is local to the test, and
    // the layer is moved back before it is destroyed.
    QQuickWindow second;
    second.resize(160, 90);
    second.show();
    layer->setParentItem(second.contentItem());
    layer->setSize(QSizeF(160, 90));
    // Nothing was enqueued after the move, so the colour has to come from the frame the layer
    // kept.
    EXPECT_EQ(second.grabWindow().pixelColor(80, 45), QColor(Qt::magenta));
    EXPECT_NE(pixelAt({100, 50}), QColor(Qt::magenta));

    // Back again, and frames keep flowing.
    layer->setParentItem(window->contentItem());
    layer->setSize(QSizeF(200, 100));
    EXPECT_EQ(pixelAt({100, 50}), QColor(Qt::magenta));
    SampleBuffer next = frameOf(solid({16, 9}, Qt::cyan), 0);
    next.displayImmediately = true;
    layer->enqueue(next);
    ASSERT_TRUE(waitUntil([&] { return pixelAt({100, 50}) == QColor(Qt::cyan); }));
}

TEST(TimebaseTest, FollowsHostTimeAtItsRate)
{
    Timebase host;
    // A new timebase follows host time, so its reading must lie between two host readings taken
    // around it.
    const qint64 before = Platform::hostTimeMicroseconds();
    const qint64 time = host.time();
    EXPECT_GE(time, before);
    EXPECT_LE(time, Platform::hostTimeMicroseconds());

    Timebase media;
    // Here the time is set while the clock still runs at its normal rate, so it may advance a
    // little before the rate drops to 0. Hence the tolerance of 100 milliseconds below.
    media.setTime(10'000'000);
    media.setRate(0);
    EXPECT_EQ(media.time(), media.time());
    const qint64 frozen = media.time();
    EXPECT_NEAR(double(frozen), 10'000'000.0, 100'000.0);
    media.setRate(2.0);
    const qint64 host0 = Platform::hostTimeMicroseconds();
    // Both instants are derived from one host reading, so the time the calls take does not matter:
    // 1000 microseconds of host time at rate 2 are exactly 2000.
    EXPECT_EQ(media.timeAt(host0 + 1000) - media.timeAt(host0), 2000);
}

} // namespace
