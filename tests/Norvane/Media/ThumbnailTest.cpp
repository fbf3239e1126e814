// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/MediaClips.h"

#include "Norvane/Core/VLCError.h"
#include "Norvane/Media/Media.h"
#include "Norvane/Media/Thumbnail.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QImage>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
using Norvane::Duration;
using Norvane::Media;
using Norvane::ThumbnailCoordinator;
using Norvane::ThumbnailGate;
using Norvane::ThumbnailSeekMode;
using Norvane::VLCError;

namespace
{

using MediaClips::errorOf;
using MediaClips::mediaAt;

// Runs thumbnail requests against real clips and then tests the queueing pieces on their own. Most
// tests open a clip with mediaAt, request a PNG through grab or startThumbnail, and decode it to
// compare its size or a pixel; failures are caught by errorOf and compared as VLCError values.
// Requests on one Media share a coordinator that lets one run at a time, so tests about order and
// cancellation send several requests to the same object. The closing tests drive the coordinator
// and a single gate directly, without any decoding.
QImage decode(const QByteArray& png)
{
    EXPECT_TRUE(png.startsWith("\x89PNG\r\n\x1a\n")) << "PNG signature";
    return QImage::fromData(png, "PNG");
}

// Blocks until the request ends, so a failure surfaces as an exception in the caller. The defaults
// suit requests expected to succeed; tests of failure pass their own timeout, where 0s means no
// limit. A default-constructed stop token can never be triggered, so such a request cannot be
// cancelled.
QByteArray grab(const std::shared_ptr<Media>& media, Duration at, std::int64_t width, std::int64_t height,
                bool crop = false, ThumbnailSeekMode mode = ThumbnailSeekMode::precise,
                Duration timeout = 20s, std::stop_token stop = {})
{
    return media->thumbnailAndWait(at, width, height, crop, mode, timeout, MediaClips::instance(), stop);
}

} // namespace

TEST(Thumbnail, SizeFollowsTheDisplayedAspect)
{
    struct Case {
        const char* name;
        QString clip;
        std::int64_t width;
        std::int64_t height;
        bool crop;
        QSize expected;
    };
    // A zero side is derived from the other one, and two zeros keep the clip's own display size.
    // With both given and no crop, the picture fits inside the box: 200 wide at 16:9 is 112.5
    // high, truncated to 112. Cropping fills the box exactly instead.
    const Case cases[] = {
        {"16:9 at width 480", MediaClips::wide(), 480, 0, false, {480, 270}},
        {"16:9 at height 90", MediaClips::wide(), 0, 90, false, {160, 90}},
        {"16:9 at its own size", MediaClips::wide(), 0, 0, false, {640, 360}},
        {"16:9 fit into a square", MediaClips::wide(), 200, 200, false, {200, 112}},
        {"16:9 cropped to a square", MediaClips::wide(), 200, 200, true, {200, 200}},
        {"16:15 pixels at width 480", MediaClips::nonSquare(), 480, 0, false, {480, 360}},
        {"1280x720 at width 200 (112.5 truncated)", MediaClips::hd(), 200, 0, false, {200, 112}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = decode(grab(mediaAt(c.clip), 500ms, c.width, c.height, c.crop));
        EXPECT_EQ(image.size(), c.expected);
    }
}

TEST(Thumbnail, TheVisibleSizeIsTakenWhateverTheDecoderPads)
{
    // 320x180 is coded 320x192 by MPEG-2 and H.264 (whole macroblocks); a thumbnail of the padded
    // picture is stretched (480x288 instead of 480x270) or shows the padding.
    struct Case {
        const char* name;
        const char* file;
        QStringList codec;
    };
    const Case cases[] = {
        {"MPEG-2", "padded-mpeg2.mpg", {"-c:v", "mpeg2video", "-q:v", "4"}},
        {"H.264", "padded-h264.mp4", {"-c:v", "libx264", "-preset", "ultrafast"}},
        {"VP9", "padded-vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = MediaClips::folder() + "/" + c.file;
        // Without the clip the size checks mean nothing, so a failed encode ends the whole test,
        // including the codecs still to come.
        ASSERT_TRUE(
            TestSupport::makeClip(path, QStringList{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                                    "-t", "2", "-pix_fmt", "yuv420p"} +
                                            c.codec));
        const auto media = mediaAt(path);
        EXPECT_EQ(decode(grab(media, 500ms, 480, 0)).size(), QSize(480, 270));
        // Asking for the clip's own size involves no scaling, so leftover padding would show
        // directly as a height of 192 instead of 180.
        const QImage own = decode(grab(media, 500ms, 0, 0));
        EXPECT_EQ(own.size(), QSize(320, 180));
    }
}

TEST(Thumbnail, APictureTooLargeToHoldFailsCleanly)
{
    // 16384 wide at 16:9 is 16384x9216: 600 MB on libvlc's thread. Refused before allocating.
    const auto error = errorOf([&] { grab(mediaAt(MediaClips::wide()), 500ms, 16384, 0); });
    ASSERT_TRUE(error.has_value());
    // The refusal carries the same error as a request that found no picture, so callers cannot
    // tell the two apart from the error alone.
    EXPECT_EQ(*error, VLCError::operationFailed("Generate thumbnail: no image produced"));
    // Well inside the bound it still works.
    EXPECT_EQ(decode(grab(mediaAt(MediaClips::wide()), 500ms, 1920, 0)).size(), QSize(1920, 1080));
}

// Checks the size arithmetic alone, without decoding. The rounding direction depends on the mode:
// a derived or fitted side is truncated, while a cropped one is rounded up so that the scaled
// picture still covers the box.
TEST(Thumbnail, ScaledSizeRules)
{
    struct Case {
        QSize display;
        std::uint32_t width;
        std::uint32_t height;
        bool crop;
        QSize expected;
    };
    // Height 113 at 16:9 gives 200.9, truncated to 200. Fitting 1280x720 into 100x100 gives 56.25,
    // so 56; cropping gives 177.8, so 178, and the excess width is left to be cut afterwards. For
    // 1000x1 at width 10 the height would be 0.01, and it is held at 1 so that no side becomes
    // zero.
    const Case cases[] = {
        {{1280, 720}, 200, 0, false, {200, 112}},  {{1280, 720}, 0, 113, false, {200, 113}},
        {{768, 576}, 480, 0, false, {480, 360}},   {{1280, 720}, 0, 0, false, {1280, 720}},
        {{1280, 720}, 100, 100, false, {100, 56}}, {{720, 1280}, 100, 100, false, {56, 100}},
        {{1280, 720}, 100, 100, true, {178, 100}}, {{720, 1280}, 100, 100, true, {100, 178}},
        {{1000, 1}, 10, 0, false, {10, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Norvane::thumbnailScaledSize(c.display, c.width, c.height, c.crop), c.expected)
            << c.display.width() << "x" << c.display.height() << " -> " << c.width << "x" << c.height;
    }
}

TEST(Thumbnail, FastSeekingShowsTheKeyframeAndPreciseSeekingTheTime)
{
    // One second each of red, green and blue, with a single keyframe at the start: a fast seek to
    // 2.5 s lands on that keyframe (red), a precise one decodes on to the blue picture at 2.5 s.
    const QString path = MediaClips::folder() + "/one-keyframe.mp4";
    // The clip has 75 frames, well under the 1000-frame keyframe interval, and scene-cut detection
    // is off. Otherwise the encoder could place a keyframe at a colour change, and the fast seek
    // might land on blue, leaving nothing to tell the two modes apart.
    ASSERT_TRUE(
        TestSupport::makeClip(path, {"-f", "lavfi", "-i",
                                     "color=c=red:s=160x90:r=25:d=1[a];color=c=lime:s=160x90:r=25:d=1[b];"
                                     "color=c=blue:s=160x90:r=25:d=1[c];[a][b][c]concat=n=3:v=1:a=0[out0]",
                                     "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g",
                                     "1000", "-keyint_min", "1000", "-sc_threshold", "0"}));
    const auto media = mediaAt(path);
    const auto centre = [&](ThumbnailSeekMode mode) {
        const QImage image = decode(grab(media, 2500ms, 160, 0, false, mode));
        EXPECT_EQ(image.size(), QSize(160, 90));
        // Each second is one flat colour, so the middle pixel of the 160x90 picture is enough to
        // tell which second was shown.
        return image.pixelColor(80, 45);
    };
    const QColor fast = centre(ThumbnailSeekMode::fast);
    // The limits are loose because lossy encoding and the conversion to YUV and back shift the
    // colours slightly.
    EXPECT_GT(fast.red(), 180) << fast.name().toStdString();
    EXPECT_LT(fast.blue(), 80) << fast.name().toStdString();
    const QColor precise = centre(ThumbnailSeekMode::precise);
    EXPECT_GT(precise.blue(), 180) << precise.name().toStdString();
    EXPECT_LT(precise.red(), 80) << precise.name().toStdString();
    // Pins the numeric values, so reordering the enumerators fails here.
    EXPECT_EQ(int(ThumbnailSeekMode::fast), 1);
    EXPECT_EQ(int(ThumbnailSeekMode::precise), 0);
}

// With no time-out at all, only an early failure can end these requests.
TEST(Thumbnail, NoPictureFailsEarly)
{
    const std::pair<const char*, QString> cases[] = {
        {"past the end", MediaClips::wide()},
        {"audio only", MediaClips::audioOnly()},
        {"junk", MediaClips::junk()},
        {"missing", MediaClips::missing()},
    };
    for (const auto& [name, clip] : cases) {
        SCOPED_TRACE(name);
        // Wrapping the name in a QString compares the text; comparing two const char pointers
        // would compare addresses. Only this case needs a time beyond the clip, as the others fail
        // at an ordinary position.
        const auto at = QString(name) == "past the end" ? Duration(60s) : Duration(500ms);
        const auto error =
            errorOf([&] { grab(mediaAt(clip), at, 480, 0, false, ThumbnailSeekMode::precise, 0s); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, VLCError::operationFailed("Generate thumbnail: no image produced"));
        // The description appends " failed" to the operation text, which is why the text reads
        // oddly here.
        EXPECT_EQ(error->description(), "Generate thumbnail: no image produced failed");
    }
}

TEST(Thumbnail, TimeOutEndsAStalledRequest)
{
    const MediaClips::StalledSource stalled("stalled-thumbnail");
    const auto error =
        errorOf([&] { grab(mediaAt(stalled.path), 0s, 480, 0, false, ThumbnailSeekMode::precise, 300ms); });
    ASSERT_TRUE(error);
    // A timeout reports the same error as a source with no picture, so the text does not reveal
    // that time ran out.
    EXPECT_EQ(*error, VLCError::operationFailed("Generate thumbnail: no image produced"));
}

TEST(Thumbnail, ArgumentsAreCheckedInOrderBeforeTheSlot)
{
    const auto media = mediaAt(MediaClips::wide());
    struct Case {
        Duration at;
        Duration timeout;
        std::int64_t width;
        std::int64_t height;
        QString expected;
    };
    // The first rows break several arguments at once, and the expected text shows which check
    // comes first: time, timeout, width, then height. 4294967296 is one more than an unsigned
    // 32-bit integer can hold. The last row is non-negative, so it passes the sign check and is
    // refused for its range instead.
    const Case cases[] = {
        {Duration::fromMilliseconds(-1), Duration::fromMilliseconds(-1), -1, -1, "time must be non-negative"},
        {0s, Duration::fromMilliseconds(-1), -1, -1, "timeout must be non-negative"},
        {0s, 1s, -1, 4294967296LL, "width must be in 0...4294967295"},
        {0s, 1s, 4294967296LL, 0, "width must be in 0...4294967295"},
        {0s, 1s, 480, -1, "height must be in 0...4294967295"},
        {Duration(INT64_MAX, 0), 1s, 480, 0, "time is outside the supported millisecond range"},
    };
    for (const auto& c : cases) {
        // The returned future is dropped, so the error has to be thrown by startThumbnail itself
        // and not stored for later.
        const auto error = errorOf([&] {
            media->startThumbnail(c.at, c.width, c.height, false, ThumbnailSeekMode::fast, c.timeout,
                                  MediaClips::instance());
        });
        ASSERT_TRUE(error) << c.expected.toStdString();
        EXPECT_EQ(error->invalidInputText(), c.expected);
    }
    // A refused call must not have taken the slot, since nothing would release it and later
    // requests on this media would wait forever.
    EXPECT_FALSE(media->thumbnailCoordinator().isBusy());
}

TEST(Thumbnail, RequestsOfOneMediaRunInOrder)
{
    const auto media = mediaAt(MediaClips::wide());
    std::mutex mutex;
    std::vector<int> finished;
    std::vector<QFuture<QByteArray>> futures;
    for (int i = 0; i < 3; ++i) {
        auto future = media->startThumbnail(Duration(std::chrono::milliseconds(500 + 1000 * i)), 160, 0,
                                            false, ThumbnailSeekMode::precise, 20s, MediaClips::instance());
        // A synchronous continuation runs on whichever thread finishes the request, or right here
        // if it has already finished, so the shared vector needs the lock.
        futures.push_back(future.then(QtFuture::Launch::Sync, [&, i](QByteArray png) {
            std::lock_guard lock(mutex);
            finished.push_back(i);
            return png;
        }));
    }
    // The first request holds the slot and does not count as a waiter, which leaves two.
    EXPECT_EQ(media->thumbnailCoordinator().waiterCount(), 2u);
    for (auto& future : futures) {
        // This waits on the chained future, which finishes after its continuation has returned.
        // Once the loop is done, all three entries are in the vector and it can be read without
        // the lock.
        EXPECT_EQ(decode(future.result()).size(), QSize(160, 90));
    }
    EXPECT_EQ(finished, (std::vector<int>{0, 1, 2}));
    // Holds only if the slot is given up no later than the moment the last result is delivered.
    EXPECT_FALSE(media->thumbnailCoordinator().isBusy());
}

TEST(Thumbnail, CancellingAWaiterSkipsItAndTheNextStillRuns)
{
    const auto media = mediaAt(MediaClips::wide());
    std::stop_source second;
    auto first =
        media->startThumbnail(500ms, 160, 0, false, ThumbnailSeekMode::precise, 20s, MediaClips::instance());
    // Queued behind the first request, and the only one of the three with a token that can be
    // stopped.
    auto waiting = media->startThumbnail(1s, 160, 0, false, ThumbnailSeekMode::precise, 20s,
                                         MediaClips::instance(), second.get_token());
    auto third =
        media->startThumbnail(1500ms, 160, 0, false, ThumbnailSeekMode::precise, 20s, MediaClips::instance());
    // Stop callbacks run inside request_stop on the calling thread, so the waiter can already be
    // finished on the next line, with no event loop or delay.
    second.request_stop();
    EXPECT_TRUE(waiting.isFinished()) << "a waiter ends at once, whatever holds the slot";
    const auto cancelled = errorOf([&] { waiting.result(); });
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, VLCError::operationFailed("Generate thumbnail: cancelled"));
    EXPECT_EQ(decode(first.result()).width(), 160);
    // The third result arrives only if releasing the slot passes over the cancelled waiter instead
    // of handing the slot to it.
    EXPECT_EQ(decode(third.result()).width(), 160);
}

// A request whose source stalls, with no time-out, ends only through its stop token; the slot then
// passes on.
TEST(Thumbnail, CancellingTheRunningRequestEndsItAndFreesTheSlot)
{
    const MediaClips::StalledSource stalled("stalled-cancel");
    const auto media = mediaAt(stalled.path);
    std::stop_source source;
    auto running = media->startThumbnail(0s, 160, 0, false, ThumbnailSeekMode::precise, 0s,
                                         MediaClips::instance(), source.get_token());
    // Waits behind the running request on the same stalled source. It has its own 300 ms limit, so
    // it can end without a stop token once it gets its turn.
    auto next =
        media->startThumbnail(0s, 160, 0, false, ThumbnailSeekMode::precise, 300ms, MediaClips::instance());
    // Gives the first request time to start, so that the stop reaches work in progress and not a
    // request still being set up.
    QThread::msleep(100);
    source.request_stop();
    const auto error = errorOf([&] { running.result(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, VLCError::operationFailed("Generate thumbnail: cancelled"));
    const auto nextError = errorOf([&] { next.result(); });
    ASSERT_TRUE(nextError);
    // The different text shows that the second request failed on its own and did not inherit the
    // cancellation.
    EXPECT_EQ(*nextError, VLCError::operationFailed("Generate thumbnail: no image produced"));

    // With a token stopped beforehand, the request must report the cancellation even though the
    // clip is a good one and there is no time limit.
    std::stop_source already;
    already.request_stop();
    const auto early = errorOf([&] {
        grab(mediaAt(MediaClips::wide()), 0s, 160, 0, false, ThumbnailSeekMode::precise, 0s,
             already.get_token());
    });
    ASSERT_TRUE(early);
    EXPECT_EQ(*early, VLCError::operationFailed("Generate thumbnail: cancelled"));
}

// What the library import does, from a GUI task and from a background thread.
TEST(Thumbnail, ImportPathFromAGuiTaskAndABackgroundThread)
{
    // The clip is taken by value because the coroutine outlives the call expression, and a
    // reference could dangle after the first suspension. The lambda captures nothing for the same
    // reason.
    const auto task = [](QString clip) -> QCoro::Task<std::pair<QByteArray, QThread*>> {
        const auto media = Media::fromPath(clip, *MediaClips::instance());
        const auto metadata = co_await media->parse(15s, MediaClips::instance());
        // The time depends on the parsed duration, so parsing has to finish first; the optional is
        // dereferenced and must hold a value by then.
        const Duration at = Duration::fromMilliseconds(metadata.duration()->milliseconds() / 10);
        QByteArray png = co_await media->thumbnail(at, 480, 0, false, ThumbnailSeekMode::precise, 20s,
                                                   MediaClips::instance());
        co_return std::pair{png, QThread::currentThread()};
    };
    const auto [png, thread] = TestSupport::run(task(MediaClips::wide()));
    EXPECT_EQ(decode(png).size(), QSize(480, 270));
    // After both awaits the coroutine must be back on the application's thread, where GUI code may
    // continue.
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());

    // The same steps through the blocking calls, off the GUI thread. result() then blocks this
    // thread, so the background work must not depend on this thread's event loop.
    auto future = Platform::runInBackground([] {
        const auto media = Media::fromPath(MediaClips::nonSquare(), *MediaClips::instance());
        media->parseAndWait(15s, MediaClips::instance());
        return grab(media, 1s, 480, 0);
    });
    EXPECT_EQ(decode(future.result()).size(), QSize(480, 360));
}

TEST(ThumbnailCoordinator, HandsTheSlotOnInArrivalOrderAndSkipsCancelledGates)
{
    // The callbacks append to one list, which shows both the answers and the order in which they
    // were given.
    ThumbnailCoordinator coordinator;
    std::vector<std::string> events;
    std::stop_source cancelSecond;
    // The slot is free, so the callback runs before acquire returns; the next two requests queue
    // behind it.
    auto first =
        coordinator.acquire({}, [&](bool granted) { events.push_back(granted ? "1 granted" : "1 no"); });
    auto second = coordinator.acquire(
        cancelSecond.get_token(), [&](bool granted) { events.push_back(granted ? "2 granted" : "2 no"); });
    auto third =
        coordinator.acquire({}, [&](bool granted) { events.push_back(granted ? "3 granted" : "3 no"); });
    EXPECT_EQ(events, (std::vector<std::string>{"1 granted"}));
    EXPECT_EQ(coordinator.waiterCount(), 2u);

    cancelSecond.request_stop();
    EXPECT_EQ(events, (std::vector<std::string>{"1 granted", "2 no"}));
    EXPECT_EQ(coordinator.waiterCount(), 2u) << "a cancelled gate waits until release reaches it";

    // Hands the slot straight from the first gate to the third, dropping the cancelled second on
    // the way. The coordinator stays busy until the third holder's release.
    coordinator.release();
    EXPECT_EQ(events, (std::vector<std::string>{"1 granted", "2 no", "3 granted"}));
    EXPECT_TRUE(coordinator.isBusy());
    coordinator.release();
    EXPECT_FALSE(coordinator.isBusy());

    std::stop_source stopped;
    stopped.request_stop();
    // Starts as true so that the check below passes only if the callback really ran and answered
    // false.
    bool answer = true;
    auto refused = coordinator.acquire(stopped.get_token(), [&](bool granted) { answer = granted; });
    EXPECT_FALSE(answer);
    // A refused request must leave the slot free, as its caller has nothing to release.
    EXPECT_FALSE(coordinator.isBusy());
}

TEST(ThumbnailGate, OpensOrCancelsOnce)
{
    struct Case {
        const char* name;
        bool openFirst;
        ThumbnailGate::Status expected;
        bool answer;
    };
    for (const Case c : {Case{"open", true, ThumbnailGate::Status::open, true},
                         Case{"cancel", false, ThumbnailGate::Status::cancelled, false}}) {
        SCOPED_TRACE(c.name);
        // Covers a waiter registered before the gate is settled and one registered after; both
        // must get the same answer.
        for (const bool waitFirst : {true, false}) {
            ThumbnailGate gate;
            std::vector<bool> answers;
            if (waitFirst) {
                gate.wait([&](bool granted) { answers.push_back(granted); });
            }
            // The first call settles the gate and the second must change nothing: cancelling after
            // opening leaves it open, and opening after cancelling returns false.
            if (c.openFirst) {
                EXPECT_TRUE(gate.open());
                gate.cancel();
            } else {
                gate.cancel();
                EXPECT_FALSE(gate.open());
            }
            if (!waitFirst) {
                gate.wait([&](bool granted) { answers.push_back(granted); });
            }
            EXPECT_EQ(gate.status(), c.expected);
            // The braces make a vector with one element, not a size, so this also checks that the
            // waiter was answered exactly once.
            EXPECT_EQ(answers, std::vector<bool>{c.answer});
        }
    }
}
