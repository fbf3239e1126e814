// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The display behind Norvane's display output, fed pictures directly.
#include "Platform/SampleBufferDisplayLayer.h"
#include "vlc/DisplayGeometry.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/SubpictureOverlay.h"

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

using namespace Norvane;

namespace
{

using TestSupport::waitUntil;

// Tests the display in two layers. Plain geometry functions are checked against tables of numbers,
// and a fixture then feeds solid-colour pictures to a display attached to a 320x180
// software-rendered window. A picture goes in through `prepare`, the layer is made later on the
// GUI thread, and results are read from the layer's current frame, the renderer's counters, the
// log or a grab of the window. Tests therefore wait for the layer before touching it or its
// renderer. The helpers build sources and pictures with matching geometry, so each test changes
// just the field it is about.
FrameGeometry frame(uint32_t w, uint32_t h, uint32_t vw, uint32_t vh, uint32_t x = 0, uint32_t y = 0)
{
    return FrameGeometry{w, h, vw, vh, x, y};
}

TEST(VideoViewDisplayGeometry, MapsTheSourceCropExactlyOrNotAtAll)
{
    // An empty `expected` means the mapping is refused. Near misses are not clamped to something
    // close: a source 1920 wide over a picture showing 1900 gives no crop at all.
    struct Case {
        const char* what;
        FrameGeometry source, picture;
        uint32_t bufferWidth, bufferHeight;
        std::optional<CropRect> expected;
    };
    // 1088 coded rows with 1080 visible leave 8 rows of padding below the picture, which a crop
    // must never show.
    const FrameGeometry hd = frame(1920, 1088, 1920, 1080);
    // The offset row works out as 330 - 10 = 320 and 190 - 10 = 180, because that buffer already
    // starts at the picture's own offset. The last `CropRect` field is true just in the row where
    // the crop covers the whole buffer. In the wrap-around row 0xFFFFFFF8 + 16 is 8 in 32 bits,
    // which would look like a valid right edge below 1920.
    const Case cases[] = {
        {"coded buffer is cropped to the visible area", hd, hd, 1920, 1088,
         CropRect{0, 0, 1920, 1080, false}},
        {"a visible-area buffer needs no crop", hd, hd, 1920, 1080, CropRect{0, 0, 1920, 1080, true}},
        {"a source crop inside the picture", frame(1920, 1088, 1280, 720, 320, 180), hd, 1920, 1088,
         CropRect{320, 180, 1280, 720, false}},
        {"crop offsets are relative to a visible-area buffer", frame(1920, 1088, 1280, 720, 330, 190),
         frame(1920, 1088, 1900, 1060, 10, 10), 1900, 1060, CropRect{320, 180, 1280, 720, false}},
        {"a source crop wider than the picture's visible area", frame(1920, 1088, 1920, 1080),
         frame(1920, 1088, 1900, 1080), 1920, 1088, std::nullopt},
        {"a source crop outside the coded size", frame(1920, 1088, 1920, 1080, 8, 0), hd, 1920, 1088,
         std::nullopt},
        {"coded sizes differ", frame(1920, 1090, 1920, 1080), hd, 1920, 1088, std::nullopt},
        {"a buffer of another size", hd, hd, 1280, 720, std::nullopt},
        {"a picture whose visible area exceeds its coded size", frame(1920, 1088, 1920, 1080),
         frame(1920, 1088, 1920, 1090), 1920, 1088, std::nullopt},
        {"zero sizes", frame(0, 0, 0, 0), hd, 1920, 1088, std::nullopt},
        {"offsets that would wrap around", frame(1920, 1088, 16, 16, 0xFFFFFFF8u, 0), hd, 1920, 1088,
         std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mapSourceCrop(c.source, c.picture, c.bufferWidth, c.bufferHeight), c.expected) << c.what;
    }
}

TEST(VideoViewDisplayGeometry, PutsEachOrientationUpright)
{
    // Quarter turns clockwise, then the mirror: the orientations 0 to 7 of libvlc.
    const std::optional<OrientationTransform> expected[] = {
        OrientationTransform{0, 0}, OrientationTransform{0, 1}, OrientationTransform{0, 2},
        OrientationTransform{2, 0}, OrientationTransform{1, 1}, OrientationTransform{3, 0},
        OrientationTransform{1, 0}, OrientationTransform{1, 2}, std::nullopt};
    // The loop runs one past the last orientation on purpose: 8 must give no transform, so the
    // table needs its ninth, empty entry.
    for (uint32_t orientation = 0; orientation <= 8; ++orientation) {
        EXPECT_EQ(orientationTransform(orientation), expected[orientation]) << orientation;
    }
    // The first four occurrences are reported, then just the powers of two, so 5 to 7 stay silent
    // and 8 is reported. Counting to 40 ends the list at 32, since 64 is out of reach.
    std::vector<uint32_t> reported;
    for (uint32_t n = 1; n <= 40; ++n) {
        if (GeometryFailureCounter::shouldReport(n)) {
            reported.push_back(n);
        }
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{1, 2, 3, 4, 8, 16, 32}));
}

// Owns the window, the drawable and a display whose log callback writes into the fixture through
// `this`. The log members are declared after `display` and so would be destroyed before it;
// `TearDown` resets the display explicitly while they still exist.
class VideoViewDisplayTest : public ::testing::Test
{
protected:
    // The graphics API has to be chosen before the first `QQuickWindow` exists, hence once for the
    // suite and not in `SetUp`. The software renderer lets `grabWindow` work without a GPU.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 180);
        window->show();
        // The parent passed here owns the item, so `host` is a plain pointer that dies with the
        // window and is never deleted by the fixture.
        host = new QQuickItem(window->contentItem());
        // The same 16:9 shape as the 32x18 test pictures, which therefore fill the window at 10
        // times their size with no bars.
        host->setSize(QSizeF(320, 180));
        display = SampleBufferDisplay::create(
            DisplayTarget::of(host), [this](SampleBufferDisplay::LogLevel level, const QString& text) {
                // The callback can run on whichever thread calls `prepare`, and one test does that
                // off the GUI thread.
                std::lock_guard lock(logMutex);
                log << text;
                levels << level;
            });
        // A fatal failure in `SetUp` keeps the test body from running, so the tests may use
        // `display` without checking it.
        ASSERT_NE(display, nullptr);
    }

    void TearDown() override
    {
        // The display goes first because it is attached to `host`, which the window destroys along
        // with itself.
        display.reset();
        window.reset();
    }

    // Matches by substring, so a caller can pass just the start of a message and leave out the
    // occurrence number. Returns a copy taken under the lock.
    QStringList logged(const QString& text)
    {
        std::lock_guard lock(logMutex);
        return log.filter(text);
    }

    // Visible area equal to the coded size, no offsets and square samples: a source that maps onto
    // a `picture` of the same size without cropping or stretching.
    static SourceGeometry source(uint32_t w, uint32_t h, uint32_t orientation = 0)
    {
        return SourceGeometry{frame(w, h, w, h), 1, 1, orientation};
    }
    static DecodedPicture picture(uint32_t w, uint32_t h, QColor colour)
    {
        QImage buffer(int(w), int(h), QImage::Format_RGB32);
        buffer.fill(colour);
        // The presentation time is the current host time, so the picture is due at once and tests
        // need not wait for a clock.
        return DecodedPicture{buffer, frame(w, h, w, h), Platform::hostTimeMicroseconds()};
    }
    // Looks the layer up afresh on each call, because it does not exist until the GUI thread has
    // made it and goes away after `close`. Conditions test it for null before using it.
    Platform::SampleBufferDisplayLayer* layer()
    {
        return host->findChild<Platform::SampleBufferDisplayLayer*>(
            QString::fromLatin1(SampleBufferDisplay::kLayerObjectName));
    }

    std::unique_ptr<QQuickWindow> window;
    QQuickItem* host = nullptr;
    std::unique_ptr<SampleBufferDisplay> display;
    // Guards `log` and `levels`.
    std::mutex logMutex;
    QStringList log;
    QList<SampleBufferDisplay::LogLevel> levels;
};

TEST_F(VideoViewDisplayTest, KeepsOnlyTheNewestFrameUntilTheLayerExists)
{
    // The video output thread prepares two pictures before the GUI thread made the layer.
    std::thread output([&] {
        display->prepare(source(32, 18), picture(32, 18, Qt::red), std::nullopt);
        display->prepare(source(32, 18), picture(32, 18, Qt::green), std::nullopt);
    });
    // Joining runs no events on the GUI thread, so the layer cannot have been made yet and the two
    // checks below do not depend on timing.
    output.join();
    EXPECT_TRUE(display->hasPendingFrame());
    EXPECT_EQ(display->layerRenderer(), nullptr);

    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    EXPECT_FALSE(display->hasPendingFrame());
    EXPECT_EQ(layer()->currentFrame()->image.pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(layer()->renderer()->enqueuedCount(), 1u) << "the older pending frame was replaced";
    EXPECT_EQ(layer()->size(), host->size()) << "the layer fills the drawable";
    EXPECT_EQ(window->grabWindow().pixelColor(160, 90), QColor(Qt::green));

    // Closing takes the layer out of the drawable.
    display->close();
    EXPECT_TRUE(waitUntil([&] { return layer() == nullptr; }));
    display->prepare(source(32, 18), picture(32, 18, Qt::blue), std::nullopt);
    // Gives a wrongly queued layer creation the chance to run; without this the null check below
    // would pass whatever `prepare` had done.
    QCoreApplication::processEvents();
    EXPECT_EQ(layer(), nullptr) << "a closed display makes nothing";
    EXPECT_FALSE(display->hasPendingFrame());
}

TEST_F(VideoViewDisplayTest, ShowsTheVisibleAreaAtItsOffsets)
{
    // A 64x48 picture whose visible 32x24 area (red) lies at (16, 12) inside blue padding.
    auto* plane = new QImage(64, 48, QImage::Format_RGB32);
    plane->fill(Qt::blue);
    for (int y = 12; y < 36; ++y) {
        for (int x = 16; x < 48; ++x) {
            plane->setPixelColor(x, y, Qt::red);
        }
    }
    // The release callbacks capture nothing, so the counter is static to be reachable from them.
    // It is reset because a static keeps its value when the test is repeated in one process.
    static int released = 0;
    released = 0;
    const FrameGeometry geometry = frame(64, 48, 32, 24, 16, 12);
    // The plane is handed over with its release callback, which deletes it; the test must not
    // delete it itself.
    DecodedPicture decoded = decodedPictureFromPlane(
        plane->bits(), plane->bytesPerLine(), plane->height(), geometry,
        [](void* info) {
            ++released;
            delete static_cast<QImage*>(info);
        },
        plane);
    ASSERT_FALSE(decoded.buffer.isNull());
    decoded.presentationTime = Platform::hostTimeMicroseconds();
    display->prepare(SourceGeometry{geometry, 1, 1, 0}, decoded, std::nullopt);
    // Drops the test's own reference, so that during the wait below it is not the test that keeps
    // the plane alive.
    decoded = DecodedPicture();
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    const QImage shown = layer()->currentFrame()->image;
    EXPECT_EQ(shown.size(), QSize(32, 24));
    // The four corners catch a crop that is off by even one pixel, which would bring in blue
    // padding.
    for (const QPoint at : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 23), QPoint(31, 23)}) {
        EXPECT_EQ(shown.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
    }
    const QImage grab = window->grabWindow();
    // 32x24 fits the window at 7.5 times its size: 240x180, from x = 40 to 280. The first two
    // points lie just inside opposite corners, where the uncropped 64x48 picture, of the same
    // shape, would show blue.
    for (const QPoint at : {QPoint(42, 2), QPoint(277, 177), QPoint(160, 90)}) {
        EXPECT_EQ(grab.pixelColor(at), QColor(Qt::red)) << "the picture without its padding, " << at.x();
    }
    EXPECT_EQ(released, 0) << "the plane is held while shown";

    // A visible area reaching outside the plane gives no buffer and lets go of the plane at once.
    auto* small = new QImage(16, 16, QImage::Format_RGB32);
    // Columns 4 to 19 are asked of a plane 16 wide. The callback must run even though no buffer
    // results, since the caller has already given the plane away.
    const DecodedPicture outside = decodedPictureFromPlane(
        small->bits(), small->bytesPerLine(), small->height(), frame(16, 16, 16, 16, 4, 0),
        [](void* info) {
            ++released;
            delete static_cast<QImage*>(info);
        },
        small);
    EXPECT_TRUE(outside.buffer.isNull());
    EXPECT_EQ(released, 1);
}

TEST_F(VideoViewDisplayTest, FlushesAFailedLayerBeforeUsingItAgain)
{
    display->prepare(source(32, 18), picture(32, 18, Qt::red), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    auto renderer = display->layerRenderer();
    renderer->enqueue(Platform::SampleBuffer{}); // the layer fails
    ASSERT_EQ(renderer->status(), Platform::SampleBufferRenderer::Status::Failed);

    // The flush happens within this call, so the log and the status can be checked right after it,
    // without waiting.
    display->prepare(source(32, 18), picture(32, 18, Qt::green), std::nullopt);
    EXPECT_EQ(logged("Flushing failed sample-buffer renderer: ").size(), 1);
    EXPECT_NE(renderer->status(), Platform::SampleBufferRenderer::Status::Failed);
    ASSERT_TRUE(
        waitUntil([&] { return layer()->currentFrame()->image.pixelColor(0, 0) == QColor(Qt::green); }));
}

TEST_F(VideoViewDisplayTest, APictureShownAgainWhilePausedIsNotHandedOverAgain)
{
    const auto dated = [](QColor colour, qint64 date) {
        DecodedPicture decoded = picture(32, 18, colour);
        decoded.date = date;
        return decoded;
    };
    display->prepare(source(32, 18), dated(Qt::red, 1000), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    auto renderer = display->layerRenderer();
    const quint64 first = renderer->enqueuedCount();

    // libvlc re-displays the picture it stands on every 80 ms while paused.
    for (int i = 0; i < 5; ++i) {
        // Same date and same source as the picture already handed over, which is what marks it as
        // a repeat.
        display->prepare(source(32, 18), dated(Qt::red, 1000), std::nullopt);
    }
    EXPECT_EQ(renderer->enqueuedCount(), first) << "paused: no new frame, so no new upload";

    struct Case {
        const char* what;
        SourceGeometry source;
        qint64 date;
    };
    SourceGeometry widened = source(32, 18);
    widened.sarNumerator = 4;
    widened.sarDenominator = 3;
    // The order matters, as each row is compared with the one before. Date 2000 differs from 1000;
    // the second row keeps 2000 and changes just the aspect; the last two show that date 0 never
    // counts as a repeat, even after another 0.
    const Case cases[] = {
        {"a new picture (stepped or sought while paused)", source(32, 18), 2000},
        {"the same picture with a new aspect", widened, 2000},
        {"a picture without a date", widened, 0},
        {"a picture without a date, again", widened, 0},
    };
    for (const Case& c : cases) {
        const quint64 before = renderer->enqueuedCount();
        display->prepare(c.source, dated(Qt::green, c.date), std::nullopt);
        EXPECT_EQ(renderer->enqueuedCount(), before + 1) << c.what;
        QCoreApplication::processEvents(); // the layer takes it: its queue never fills here
    }

    // A flush drops what the layer was given: the next re-display hands it over again.
    display->prepare(source(32, 18), dated(Qt::blue, 3000), std::nullopt);
    // Flushes the renderer directly, not through the display. The picture that follows has the
    // same date and would otherwise be skipped as a repeat, leaving the layer without it.
    renderer->flush();
    const quint64 flushed = renderer->enqueuedCount();
    display->prepare(source(32, 18), dated(Qt::blue, 3000), std::nullopt);
    EXPECT_EQ(renderer->enqueuedCount(), flushed + 1);
}

TEST_F(VideoViewDisplayTest, AForcedPictureIsShownAtOnceAndNeverAfterTheOnesThatFollowIt)
{
    // libvlc forces the first picture after starting onto the screen; its date was taken before the
    // clock was set and lies about a second past the dates of the next pictures.
    DecodedPicture first = picture(32, 18, Qt::red);
    // One second ahead in microseconds. Ordered by time alone, red would come up a second after
    // green and replace it.
    first.presentationTime = Platform::hostTimeMicroseconds() + 1'000'000;
    first.forced = true;
    display->prepare(source(32, 18), first, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return display->layerRenderer() != nullptr; }));
    display->prepare(source(32, 18), picture(32, 18, Qt::green), std::nullopt);

    // Every picture handed over has been drawn or given up for a newer one.
    auto renderer = display->layerRenderer();
    // Grabbing the window inside the condition forces a render, so that waiting pictures are
    // taken. Red may be either drawn or dropped, depending on timing; the sum reaches 2 in both
    // cases.
    ASSERT_TRUE(waitUntil([&] {
        window->grabWindow();
        return renderer->shownCount() + renderer->droppedCount() == 2;
    }));
    ASSERT_TRUE(layer()->hasFrame());
    EXPECT_EQ(layer()->currentFrame()->image.pixelColor(0, 0), QColor(Qt::green))
        << "the later picture stays";
    EXPECT_EQ(window->grabWindow().pixelColor(160, 90), QColor(Qt::green));
}

TEST_F(VideoViewDisplayTest, DropsFramesItCannotMapWithARateLimitedWarning)
{
    display->prepare(source(32, 18), picture(32, 18, Qt::red), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    const quint64 enqueued = display->layerRenderer()->enqueuedCount();

    // A zero sample-aspect term and an unknown orientation drop the frame.
    SourceGeometry noAspect = source(32, 18);
    noAspect.sarDenominator = 0;
    display->prepare(noAspect, picture(32, 18, Qt::blue), std::nullopt);
    // Orientation 9 lies past the known 0 to 7. It is logged as occurrence 2 because the count
    // carries on from the aspect failure above.
    display->prepare(source(32, 18, 9), picture(32, 18, Qt::blue), std::nullopt);
    EXPECT_EQ(logged("Dropping sample-buffer frame: pixel aspect ratio is invalid (occurrence 1)").size(), 1);
    EXPECT_EQ(logged("Dropping sample-buffer frame: pixel rotation failed (occurrence 2)").size(), 1);

    // So does a source that asks for more than the picture shows; one count for every reason
    // keeps the warnings to the 1st to 4th, 8th, 16th... occurrence.
    SourceGeometry wide = source(32, 18);
    DecodedPicture narrow = picture(32, 18, Qt::blue);
    // The source still asks for 32 columns while the picture now shows 30.
    narrow.geometry.visibleWidth = 30;
    for (int i = 0; i < 10; ++i) {
        display->prepare(wide, narrow, std::nullopt);
    }
    EXPECT_EQ(display->geometryFailureCount(), 12u);
    const QStringList warnings = logged("Dropping sample-buffer frame: source crop cannot be mapped exactly");
    // The loop makes occurrences 3 to 12, of which 3, 4 and 8 are reported; 16 is not reached.
    // With the two failures before it the total is 12.
    ASSERT_EQ(warnings.size(), 3);
    EXPECT_TRUE(warnings.last().endsWith("(occurrence 8)")) << warnings.last().toStdString();
    EXPECT_EQ(display->layerRenderer()->enqueuedCount(), enqueued);
    // Lets a frame that was passed on by mistake reach the layer before the colour is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(layer()->currentFrame()->image.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(VideoViewDisplayTest, TurnsAQuarterTurnedPictureAndSwapsItsShape)
{
    // Orientation 6: a 1920x1080 buffer is shown 1080x1920, turned clockwise; the 2:1 sample
    // aspect stretches the stored picture's width.
    SourceGeometry turned = source(1920, 1080, 6);
    turned.sarNumerator = 2;
    display->prepare(turned, picture(1920, 1080, Qt::red), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    const Platform::SampleBuffer& shown = *layer()->currentFrame();
    EXPECT_EQ(shown.rotation, 1);
    EXPECT_EQ(shown.flip, 0);
    // The stretch comes before the turn: 1920 x 2 = 3840 wide and 1080 high, then swapped to
    // 1080x3840. Turning first would give 2160x1920.
    EXPECT_EQ(shown.displaySize(), QSizeF(1080, 3840));
    EXPECT_NEAR(layer()->videoRect().height(), 180, 0.01);
    // The height limits the fit: 180 rows leave 180 x 1080 / 3840 = 50.625 columns.
    EXPECT_NEAR(layer()->videoRect().width(), 180.0 * 1080 / 3840, 0.01);
}

TEST_F(VideoViewDisplayTest, ShowsTheSubpictureUntilItIsCleared)
{
    SubpictureSnapshot snapshot;
    snapshot.order = 7;
    snapshot.space = QSize(32, 18);
    snapshot.videoArea = QRect(0, 0, 32, 18);
    QImage text(16, 4, QImage::Format_RGBA8888);
    text.fill(Qt::white);
    snapshot.regions.push_back(SubpictureRegion{text, QRect(8, 12, 16, 4), 1.0});
    display->prepare(source(32, 18), picture(32, 18, Qt::black), snapshot);
    ASSERT_TRUE(waitUntil([&] { return layer() && layer()->hasFrame(); }));
    auto* overlay = layer()->findChild<SubpictureOverlay*>();
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(waitUntil([&] { return overlay->snapshot().has_value(); }));
    // The 32x18 space is drawn 10 times larger: the region covers (80,120)-(240,160).
    QImage grab = window->grabWindow();
    // The first point is the middle of the region, the second lies above it and shows that the
    // rest of the picture stays uncovered.
    EXPECT_EQ(grab.pixelColor(160, 140), QColor(Qt::white));
    EXPECT_EQ(grab.pixelColor(160, 60), QColor(Qt::black));

    // The same subpicture again is kept as it is; none clears it.
    display->prepare(source(32, 18), picture(32, 18, Qt::black), snapshot);
    // The missing snapshot is an instruction to clear, not a sign that nothing changed; text would
    // otherwise stay on screen after its time.
    display->prepare(source(32, 18), picture(32, 18, Qt::black), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !overlay->snapshot().has_value(); }));
    grab = window->grabWindow();
    EXPECT_EQ(grab.pixelColor(160, 140), QColor(Qt::black));
}

// Needs neither the fixture nor a window. The failure is reported before `create` returns, as
// exactly one error message, and the caller gets null.
TEST(VideoViewDisplayCreation, NeedsADrawable)
{
    QStringList log;
    auto display =
        SampleBufferDisplay::create(nullptr, [&](SampleBufferDisplay::LogLevel level, const QString& text) {
            EXPECT_EQ(level, SampleBufferDisplay::LogLevel::Error);
            log << text;
        });
    EXPECT_EQ(display, nullptr);
    EXPECT_EQ(log, QStringList{"No window found!"});
}

} // namespace
