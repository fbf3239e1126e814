// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Norvane's display output on real libvlc players whose drawable the tests set themselves.
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/SampleBufferDisplay.h"
#include "vlc/SubpictureOverlay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStringList>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>

namespace
{

// Gives the waits in these tests one default limit of ten seconds. Waits that depend on libvlc
// opening an output or loading fonts pass a longer one: 30000 ms for the first picture, 25000 ms
// for the first subtitle.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    return TestSupport::waitUntil(condition, timeoutMs);
}

// libvlc's log lines, as text.
struct LogCapture {
    // Guards `lines`: libvlc logs from its own threads while the test thread counts.
    std::mutex mutex;
    QStringList lines;

    // Registered with `libvlc_log_set`, which hands back the pointer given there as `data`. That
    // LogCapture must therefore stay alive until `libvlc_log_unset`.
    static void callback(void* data, int, const libvlc_log_t*, const char* format, va_list args)
    {
        char buffer[1024];
        // A message longer than 1023 bytes is cut, so a text searched for with `count` has to
        // stand near the start of its line. Formatting goes to a local buffer and needs no lock.
        vsnprintf(buffer, sizeof buffer, format, args);
        auto* self = static_cast<LogCapture*>(data);
        std::lock_guard lock(self->mutex);
        self->lines << QString::fromUtf8(buffer);
        if (qEnvironmentVariableIsSet("VV_DEBUG")) fprintf(stderr, "LOG %s\n", buffer);
    }
    // Counts lines that contain `text`, not occurrences, over everything logged since the capture
    // was attached. A check that a text is absent must therefore run before any step that is
    // expected to log it.
    int count(const QString& text)
    {
        std::lock_guard lock(mutex);
        return int(lines.filter(text).size());
    }
};

QString clipPath(const QString& name)
{
    return TestSupport::homeFolder() + "/clips/" + name;
}

// The share of pixels inside `rect` that match.
double shareOf(const QImage& image, const QRect& rect, const std::function<bool(QColor)>& matches)
{
    int hits = 0;
    int total = 0;
    // `bottom()` and `right()` of a QRect are the last row and column inside it, hence `<=`. A
    // 640x118 rect gives 75520 pixels.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++total;
            hits += matches(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    // An empty rect gives 0, not a division by zero, so a check for a minimum share fails on it.
    return total ? double(hits) / total : 0;
}

// Each test gets a fresh libvlc instance, a 640x480 window and a `host` item filling it. `play`
// binds a player to a drawable and starts it, the display output then puts its layer among the
// drawable's children, and `waitForPicture` renders the window until that layer has shown some
// frames. Tests then compare the layer's geometry with pixels grabbed from the window.
class VideoViewOutputTest : public ::testing::Test
{
protected:
    // The graphics API has to be chosen before the first window sets up its scene graph, so this
    // runs once, ahead of every SetUp.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }

    void SetUp() override
    {
        // Late pictures are shown, not dropped: on a busy machine a short clip could otherwise end
        // before the pictures a test waits for have reached the output.
        const char* args[] = {"--aout=adummy",         "--no-video-title-show", "--no-snapshot-preview",
                              "--no-drop-late-frames", "--no-skip-frames",      "-vv"};
        // The count decides whether the last argument, `-vv`, is used: 5 leaves it out, 6 takes it
        // in when VV_DEBUG is set.
        vlc = libvlc_new(qEnvironmentVariableIsSet("VV_DEBUG") ? 6 : 5, args);
        ASSERT_NE(vlc, nullptr);
        libvlc_log_set(vlc, &LogCapture::callback, &log);
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 480);
        window->show();
        host = new QQuickItem(window->contentItem());
        host->setSize(QSizeF(640, 480));
    }

    void TearDown() override
    {
        // Players go first, while the window and its items still exist, because a running output
        // draws into an item of that window. The libvlc instance goes last, as the players were
        // made from it.
        for (libvlc_media_player_t* player : players) {
            libvlc_media_player_stop(player);
            libvlc_media_player_release(player);
            Norvane::releaseDisplayDrawables(player);
        }
        window.reset();
        // SetUp may have stopped at its assertion with no instance. The callback is removed before
        // the release so that nothing more is written to `log`.
        if (vlc) {
            libvlc_log_unset(vlc);
            libvlc_release(vlc);
        }
    }

    libvlc_media_player_t* play(const QString& path, QQuickItem* drawable)
    {
        libvlc_media_player_t* player = libvlc_media_player_new(vlc);
        players.push_back(player);
        // The drawable is bound before playback starts, so it is in place by the time libvlc opens
        // a video output. EXPECT is used since gtest's ASSERT macros cannot stand in a function
        // that returns a value.
        EXPECT_TRUE(Norvane::setDisplayDrawable(player, drawable));
        libvlc_media_t* media = libvlc_media_new_path(vlc, path.toUtf8().constData());
        libvlc_media_player_set_media(player, media);
        // The player holds its own reference to the media, so this drops only the one made here.
        // The player itself stays in `players` and is released by TearDown, so callers must not
        // release it.
        libvlc_media_release(media);
        libvlc_media_player_play(player);
        return player;
    }

    // Looks at direct children only and returns the first layer, or null when no output is open on
    // the item.
    Platform::SampleBufferDisplayLayer* layerIn(QQuickItem* item)
    {
        for (QQuickItem* child : item->childItems()) {
            if (auto* layer = qobject_cast<Platform::SampleBufferDisplayLayer*>(child)) {
                return layer;
            }
        }
        return nullptr;
    }

    // Waits for the layer to show `frames` frames.
    // Opening an output (a 1080p one above all) takes libvlc many seconds on a busy machine.
    Platform::SampleBufferDisplayLayer* waitForPicture(QQuickItem* item, quint64 frames = 3)
    {
        Platform::SampleBufferDisplayLayer* layer = nullptr;
        const bool shown = waitUntil(
            [&] {
                layer = layerIn(item);
                // The layer is looked up afresh on each pass, as it appears only once the output
                // opens. An item outside any window cannot be rendered and is skipped.
                if (layer && item->window()) {
                    item->window()->grabWindow(); // renders a frame, as a vsync would
                }
                return layer && layer->renderer()->shownCount() >= frames;
            },
            30000);
        // Null also when a layer did appear but showed too few frames in time, so callers need
        // only one check.
        return shown ? layer : nullptr;
    }

    libvlc_instance_t* vlc = nullptr;
    LogCapture log;
    std::unique_ptr<QQuickWindow> window;
    // Owned by the window's content item, so it is gone once `window` is reset.
    QQuickItem* host = nullptr;
    std::vector<libvlc_media_player_t*> players;
};

TEST_F(VideoViewOutputTest, ShowsTheClipsPictureWithItsAspect)
{
    struct Case {
        const char* name;
        QStringList video; // ffmpeg arguments for the video stream
        QSize visible;     // the frame the layer gets: the source's visible area
        // For the anamorphic clip: 720 * 32 / 27 = 853.3 wide by 480 high, about 1.778. All three
        // cases come out as 16:9, so each is fitted to the full width of the 640x480 drawable, at
        // 640x360.
        double aspect;     // the picture's shape on screen
    };
    const Case cases[] = {
        {"square.mp4", {"-vf", "setsar=1"}, QSize(320, 180), 320.0 / 180},
        // 720x480 with 32:27 pixels is shown as 16:9.
        {"anamorphic.mp4", {"-vf", "scale=720:480,setsar=32/27"}, QSize(720, 480), 720.0 * 32 / 27 / 480},
        // 1080 lines are coded as 1088: the output crops the buffer to the visible area.
        {"full-hd.mp4", {"-vf", "scale=1920:1080,setsar=1"}, QSize(1920, 1080), 1920.0 / 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "2"};
        args << c.video << QStringList{"-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"};
        ASSERT_TRUE(TestSupport::makeClip(clipPath(c.name), args));

        // A new drawable for each clip, so that `layerIn` cannot find the layer of the clip
        // before.
        auto* drawable = new QQuickItem(host);
        drawable->setSize(host->size());
        libvlc_media_player_t* player = play(clipPath(c.name), drawable);
        Platform::SampleBufferDisplayLayer* layer = waitForPicture(drawable);
        ASSERT_NE(layer, nullptr);

        ASSERT_TRUE(layer->currentFrame());
        EXPECT_EQ(layer->currentFrame()->image.size(), c.visible);
        const QRectF video = layer->videoRect();
        EXPECT_NEAR(video.width() / video.height(), c.aspect, 0.01);
        EXPECT_NEAR(video.width(), 640, 0.5) << "fitted to the drawable's width";

        // The picture itself, not one colour: testsrc2 has many.
        const QImage grab = window->grabWindow();
        QSet<QRgb> colours;
        // Samples the middle row every 8 pixels, about 80 points, staying 2 pixels off the edges.
        // A flat fill would leave a single colour in the set.
        for (int x = int(video.left()) + 2; x < int(video.right()) - 2; x += 8) {
            colours.insert(grab.pixel(x, int(video.center().y())));
        }
        EXPECT_GE(colours.size(), 6);

        libvlc_media_player_stop(player);
        // Stopping closes the output: its layer leaves the drawable.
        EXPECT_TRUE(waitUntil([&] { return layerIn(drawable) == nullptr; }));
        // Deleted only after the wait above, when no layer is left in it.
        delete drawable;
    }
    // The log spans all three clips, so one dropped frame in any of them fails the test.
    EXPECT_EQ(log.count("Dropping sample-buffer frame"), 0);
}

TEST_F(VideoViewOutputTest, DrawsSubtitlesOverThePicture)
{
    const QString srt = clipPath("subtitles.srt");
    // Long, with the subtitle throughout: a slow machine may take seconds to render the first text
    // (the fonts are loaded then), and the clip must not have ended by then.
    ASSERT_TRUE(TestSupport::writeFile(srt, "1\n00:00:00,000 --> 00:00:30,000\nWHITE TEST SUBTITLE\n\n"));
    ASSERT_TRUE(
        TestSupport::makeClip(clipPath("subtitled-default.mkv"), {"-f",
                                                                  "lavfi",
                                                                  "-i",
                                                                  "color=c=0x0000ff:size=320x180:rate=25",
                                                                  "-i",
                                                                  srt,
                                                                  "-t",
                                                                  "30",
                                                                  "-pix_fmt",
                                                                  "yuv420p",
                                                                  "-c:v",
                                                                  "libx264",
                                                                  "-preset",
                                                                  "ultrafast",
                                                                  "-c:s",
                                                                  "srt",
                                                                  "-map",
                                                                  "0:v",
                                                                  "-map",
                                                                  "1:s",
                                                                  "-disposition:s:0",
                                                                  "default"}));
    play(clipPath("subtitled-default.mkv"), host);
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(host);
    ASSERT_NE(layer, nullptr);
    auto* overlay = layer->findChild<Norvane::SubpictureOverlay*>();
    ASSERT_NE(overlay, nullptr);
    // The snapshot can be null before the first text arrives, and one without regions has nothing
    // to draw, so both are ruled out before the pixels are read.
    ASSERT_TRUE(
        waitUntil([&] { return overlay->snapshot() && !overlay->snapshot()->regions.isEmpty(); }, 25000));

    const QImage grab = window->grabWindow();
    const QRect video = layer->videoRect().toRect();
    // With a 640x360 picture this starts 240 rows down and is 118 high, stopping 2 rows short of
    // the picture's lower edge.
    const QRect lowerThird(video.left(), video.top() + video.height() * 2 / 3, video.width(),
                           video.height() / 3 - 2);
    const QRect upperHalf(video.left(), video.top() + 2, video.width(), video.height() / 2);
    // The blue picture has no red: light text over it has.
    auto whitish = [](QColor c) { return c.red() > 120 && c.green() > 120; };
    auto blue = [](QColor c) { return c.blue() > 200 && c.red() < 60 && c.green() < 60; };
    // One per cent of 640x118 is about 755 pixels, which the letters must exceed.
    EXPECT_GT(shareOf(grab, lowerThird, whitish), 0.01) << "the subtitle's text";
    EXPECT_GT(shareOf(grab, upperHalf, blue), 0.95) << "the picture above it";
    // The text sits on the picture, in its lower half.
    const Norvane::SubpictureRegion& region = overlay->snapshot()->regions.first();
    const QRect area = overlay->snapshot()->videoArea;
    EXPECT_TRUE(area.contains(region.frame));
    EXPECT_GT(region.frame.top(), area.top() + area.height() / 2);
}

TEST_F(VideoViewOutputTest, FollowsAspectChanges)
{
    ASSERT_TRUE(TestSupport::makeClip(clipPath("long.mp4"),
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "8",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}));
    libvlc_media_player_t* player = play(clipPath("long.mp4"), host);
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(host);
    ASSERT_NE(layer, nullptr);
    // Fixes the starting shape, so that the later 4:3 can only come from the forced aspect.
    EXPECT_NEAR(layer->videoRect().width() / layer->videoRect().height(), 16.0 / 9, 0.01);

    // A forced aspect reaches the output as a new source aspect.
    libvlc_video_set_aspect_ratio(player, "4:3");
    // Each pass renders the window so that the change can show up. A 4:3 picture fills the 640x480
    // host completely.
    EXPECT_TRUE(waitUntil([&] {
        window->grabWindow();
        const QRectF video = layer->videoRect();
        return std::abs(video.width() / video.height() - 4.0 / 3) < 0.01;
    })) << layer->videoRect().width()
        << "x" << layer->videoRect().height();
}

TEST_F(VideoViewOutputTest, KeepsThePictureWhenTheDrawableMovesToAnotherWindow)
{
    ASSERT_TRUE(TestSupport::makeClip(clipPath("long.mp4"),
                                      {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "8",
                                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"}));
    play(clipPath("long.mp4"), host);
    Platform::SampleBufferDisplayLayer* layer = waitForPicture(host);
    ASSERT_NE(layer, nullptr);

    QQuickWindow second;
    second.resize(320, 240);
    second.show();
    // Changes only the visual parent: `host` still belongs to the first window as a QObject.
    host->setParentItem(second.contentItem());
    host->setSize(QSizeF(320, 240));
    // Frames keep coming, now drawn in the second window at its size.
    const quint64 shownBefore = layer->renderer()->shownCount();
    ASSERT_TRUE(waitUntil([&] {
        second.grabWindow();
        return layer->renderer()->shownCount() > shownBefore + 5;
    }));
    EXPECT_EQ(layerIn(host), layer) << "the same output goes on drawing";
    EXPECT_NEAR(layer->videoRect().width(), 320, 0.5);
    const QImage grab = second.grabWindow();
    QSet<QRgb> colours;
    // 39 points along row 120, the middle of the 240-row window, where the 320x180 picture lies.
    for (int x = 4; x < 316; x += 8) {
        colours.insert(grab.pixel(x, 120));
    }
    EXPECT_GE(colours.size(), 6);
    // `second` is destroyed when the test ends, while the player runs on until TearDown, so the
    // item goes back to the fixture's window first.
    host->setParentItem(window->contentItem());
}

TEST_F(VideoViewOutputTest, LeavesPlayersWithoutADrawableToOtherOutputs)
{
    ASSERT_TRUE(
        TestSupport::makeClip(clipPath("square.mp4"), {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25",
                                                       "-t", "2", "-vf", "setsar=1", "-pix_fmt", "yuv420p",
                                                       "-c:v", "libx264", "-preset", "ultrafast"}));
    // The dummy output stands in for the desktop's own outputs, which a test must not open.
    const char* args[] = {"--aout=adummy", "--vout=samplebufferdisplay,vdummy"};
    libvlc_instance_t* instance = libvlc_new(2, args);
    ASSERT_NE(instance, nullptr);
    LogCapture dummyLog;
    libvlc_log_set(instance, &LogCapture::callback, &dummyLog);
    EXPECT_TRUE(Norvane::isDisplayOutputAvailable());

    // Plays the clip past 300 ms, which shows that playback runs without a drawable. These players
    // are not in `players`, so each run stops and releases its own.
    auto playOn = [&](bool bindNone) {
        libvlc_media_player_t* player = libvlc_media_player_new(instance);
        if (bindNone) {
            EXPECT_TRUE(Norvane::setDisplayDrawable(player, nullptr));
        }
        libvlc_media_t* media = libvlc_media_new_path(instance, clipPath("square.mp4").toUtf8().constData());
        libvlc_media_player_set_media(player, media);
        libvlc_media_release(media);
        libvlc_media_player_play(player);
        EXPECT_TRUE(waitUntil([&] { return libvlc_media_player_get_time(player) > 300; }));
        libvlc_media_player_stop(player);
        libvlc_media_player_release(player);
        Norvane::releaseDisplayDrawables(player);
    };
    // Never given a drawable: the output steps aside without a word.
    playOn(false);
    // Has to come before the second run, which logs this very text into the same capture.
    EXPECT_EQ(dummyLog.count("No window found!"), 0);
    EXPECT_GT(dummyLog.count("using vout display module \"vdummy\""), 0);
    // Given one and then none: there is no window to draw into.
    playOn(true);
    EXPECT_GT(dummyLog.count("No window found!"), 0);
    // `dummyLog` is a local, so the callback is taken off before it goes out of scope.
    libvlc_log_unset(instance);
    libvlc_release(instance);
}

} // namespace
