// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Logo, marquee and picture adjustments as they show in the display output's picture, frame
// stepping seen on screen, and the overlay values' own rules.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Playback/Logo.h"
#include "Norvane/Playback/Marquee.h"
#include "Norvane/Playback/OverlayPosition.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoAdjustments.h"
#include "Norvane/Playback/VideoSurface.h"
#include "Norvane/Playback/VideoView.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"
#include "vlc/SampleBufferDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <functional>
#include <memory>

using namespace Norvane;

namespace
{

// One instance serves the whole binary, created at the first call. The output list is tried in
// order, so the dummy video output is only the fallback.
const std::shared_ptr<VLCInstance>& engine()
{
    // Leaked: native players still being released on the pool may use it while the binary exits.
    static auto* instance = new std::shared_ptr<VLCInstance>(
        VLCInstance::create({"--aout=adummy", "--vout=samplebufferdisplay,vdummy", "--no-video-title-show",
                             "--no-snapshot-preview"}));
    return *instance;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000)
{
    return TestSupport::waitFor(condition, timeoutMs);
}

// The size and rate are appended with a colon, so `source` must already carry an option:
// "testsrc2=duration=10" becomes "testsrc2=duration=10:size=320x180:rate=25", while a bare filter
// name would not parse.
QString clip(const QString& name, const QString& source)
{
    const QString path = TestSupport::homeFolder() + "/overlay-clips/" + name;
    TestSupport::makeClip(path, {"-f", "lavfi", "-i", source + ":size=320x180:rate=25", "-t", "10",
                                 "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast"});
    return path;
}

QString blueClip()
{
    return clip("blue.mp4", "color=c=0x0000ff");
}
// Its frames differ from one another, which the frame stepping test needs: on the plain blue clip
// a step would change nothing to compare.
QString patternClip()
{
    return clip("pattern.mp4", "testsrc2=duration=10");
}

// Gives the matching fraction from 0 to 1, with `rect` in image pixels and both its edges counted,
// as QRect's right() and bottom() are the last pixels inside. An empty rect gives 0, so a check
// for exactly 0 says something only when the rect has an area.
double shareOf(const QImage& image, const QRect& rect, const std::function<bool(QColor)>& matches)
{
    int hits = 0;
    int total = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++total;
            hits += matches(image.pixelColor(x, y)) ? 1 : 0;
        }
    }
    return total ? double(hits) / total : 0;
}

QString marqueeText(Player& player)
{
    // libvlc hands over an allocated string, so it is copied into the QString before libvlc_free.
    // A null result reads as empty text.
    char* text = libvlc_video_get_marquee_string(player.nativePlayer(), libvlc_marquee_Text);
    const QString result = QString::fromUtf8(text ? text : "");
    libvlc_free(text);
    return result;
}

// Gives each test its own player shown in a window of the clip's size, 320x180. Tests look at the
// picture in two ways: at the window's grabbed pixels, or at the frame the display layer currently
// holds.
class PlayerOverlaysTest : public ::testing::Test
{
protected:
    // The graphics API has to be chosen before the first QQuickWindow exists, hence once for the
    // suite and not in SetUp. Software rendering lets grabWindow() work without a GPU.
    static void SetUpTestSuite() { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); }
    void SetUp() override
    {
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 180);
        window->show();
        // The content item becomes the parent and owns the view, so the raw pointer is valid only
        // as long as the window.
        view = new VideoView(window->contentItem());
        view->setSize(QSizeF(320, 180));
        view->setPlayer(&player);
    }
    void TearDown() override
    {
        // The shutdown is run to its end while the view still exists; resetting the window then
        // deletes the view along with it.
        TestSupport::run(player.shutdown());
        window.reset();
    }

    // The clip starts again at its end: a loaded machine may need longer than it lasts for what a
    // test waits to see on the picture, and a player that reached the end shows nothing more.
    void playLooping(const QString& path)
    {
        // The option has to be on the media before play() opens it.
        std::shared_ptr<Media> media = Media::fromPath(path, *engine());
        libvlc_media_add_option(media->pointer(), ":input-repeat=65535");
        player.play(media);
    }

    // Null until a video output has put its layer under the surface, so callers check it. It is
    // looked up on each call, since a replaced native player brings a new output.
    Platform::SampleBufferDisplayLayer* layer()
    {
        return view->surface()->findChild<Platform::SampleBufferDisplayLayer*>(
            QString::fromLatin1(SampleBufferDisplay::kLayerObjectName));
    }
    // Renders the window as a display would until the shown picture has not changed for `quietMs`:
    // pictures decoded before a pause can still arrive a while later on a busy machine.
    bool waitUntilThePictureStands(int quietMs = 500, int timeoutMs = 15000)
    {
        // Starts as a null image, so the first frame counts as a change and restarts the clock.
        // With 500 ms of quiet and a last change at 1200 ms, the wait succeeds at 1700 ms at the
        // earliest.
        QImage last;
        QElapsedTimer quiet;
        quiet.start();
        return waitFor(
            [&] {
                window->grabWindow();
                Platform::SampleBufferDisplayLayer* l = layer();
                if (!l || !l->currentFrame()) {
                    quiet.restart();
                    return false;
                }
                if (l->currentFrame()->image != last) {
                    // A deep copy, so the comparison does not depend on what later happens to the
                    // frame's own pixels. Images are compared by content: a new frame that looks
                    // the same does not restart the clock.
                    last = l->currentFrame()->image.copy();
                    quiet.restart();
                }
                return quiet.elapsed() >= quietMs;
            },
            timeoutMs);
    }
    // Renders the window as a display would until `condition` holds on the grabbed picture.
    bool waitForGrab(const std::function<bool(const QImage&, const QRect&)>& condition, int timeoutMs = 10000)
    {
        // Each round grabs first, as that is what drives rendering, and then asks the layer for
        // its state. `condition` is called only once a layer exists and three pictures were shown,
        // so it may rely on layer() and gets the rectangle the video fills in the window.
        return waitFor(
            [&] {
                const QImage grab = window->grabWindow();
                Platform::SampleBufferDisplayLayer* l = layer();
                return l && l->renderer()->shownCount() >= 3 && condition(grab, l->videoRect().toRect());
            },
            timeoutMs);
    }

    // Declared before the window so that it is destroyed after it: the view in the window refers
    // to this player.
    Player player{engine()};
    std::unique_ptr<QQuickWindow> window;
    VideoView* view = nullptr;
};

// The limits lie well off pure white and pure red because video conversion and smoothed edges
// shift colours. The blue clip fails both, having next to no red.
const auto whitish = [](QColor c) { return c.red() > 150 && c.green() > 150 && c.blue() > 150; };
const auto reddish = [](QColor c) { return c.red() > 180 && c.green() < 80 && c.blue() < 80; };

} // namespace

TEST(OverlayPosition, IsAnOptionSetWithAnEmptyCenter)
{
    EXPECT_TRUE(OverlayPosition::center.isEmpty());
    EXPECT_EQ(OverlayPosition({OverlayPosition::center}).rawValue(), 0);
    for (OverlayPosition p :
         {OverlayPosition::left, OverlayPosition::bottomRight, OverlayPosition::topLeft}) {
        // The center is the empty set, and every set contains the empty set.
        EXPECT_TRUE(p.contains(OverlayPosition::center));
    }
    EXPECT_EQ(OverlayPosition({OverlayPosition::top, OverlayPosition::left}), OverlayPosition::topLeft);
    EXPECT_EQ(OverlayPosition::bottomRight.subtracting(OverlayPosition::right), OverlayPosition::bottom);
    // The shared top cancels out, which leaves left and right together: bits 1 and 2, so 3.
    EXPECT_EQ(OverlayPosition::topLeft.symmetricDifference(OverlayPosition::topRight), OverlayPosition(3));
    EXPECT_TRUE(OverlayPosition::left.isDisjoint(OverlayPosition::right));
    OverlayPosition p = OverlayPosition::top;
    p.insert(OverlayPosition::right);
    EXPECT_EQ(p, OverlayPosition::topRight);
    p.remove(OverlayPosition::top);
    EXPECT_EQ(p, OverlayPosition::right);
    EXPECT_EQ(clampedOverlayValue(5000000000LL), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the lowest value cannot
    // be spelled as one literal.
    EXPECT_EQ(clampedOverlayValue(-5000000000LL), -2147483647 - 1);
}

TEST_F(PlayerOverlaysTest, LogoValuesReachLibvlcClamped)
{
    Logo logo = player.logo();
    logo.setX(5000000000LL);
    // Read from libvlc directly and not through Logo, to show that the clamped value arrived
    // there.
    EXPECT_EQ(libvlc_video_get_logo_int(player.nativePlayer(), libvlc_logo_x), 2147483647);
    logo.setX(-5000000000LL);
    EXPECT_EQ(logo.x(), -2147483647LL - 1);
    logo.setScreenPosition(OverlayPosition::bottomLeft);
    // Bottom is 8 and left is 1, in libvlc's own numbering of positions.
    EXPECT_EQ(logo.position(), 9);
    EXPECT_EQ(player.withLogo([](Logo& l) { return l.screenPosition(); }), OverlayPosition::bottomLeft);
}

TEST_F(PlayerOverlaysTest, ALogoSetBeforePlaybackShowsOnThePicture)
{
    const QString png = TestSupport::homeFolder() + "/overlay-clips/red.png";
    // QImage::save does not create missing folders.
    QDir().mkpath(QFileInfo(png).path());
    QImage red(80, 60, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(png));
    // Before any video output exists: the wanted state is kept and given to the output.
    player.logo().show(png, 255, OverlayPosition::topLeft);
    EXPECT_TRUE(player.logo().isEnabled());
    EXPECT_EQ(player.logoFile(), png);

    playLooping(blueClip());
    ASSERT_TRUE(waitForGrab([](const QImage& grab, const QRect& video) {
        // With the video filling the window this is 53x30 pixels at (2, 2), well inside the 80x60
        // logo. Half of it being red is enough, which leaves room for blending and scaling.
        const QRect corner(video.left() + 2, video.top() + 2, video.width() / 6, video.height() / 6);
        return shareOf(grab, corner, reddish) > 0.5;
    })) << "the red logo in the top left corner";
    const QImage grab = window->grabWindow();
    const QRect video = layer()->videoRect().toRect();
    // Here it starts at (239, 134), far beyond the logo, so a single reddish pixel means the logo
    // was misplaced or stretched.
    const QRect farCorner(video.right() - video.width() / 4, video.bottom() - video.height() / 4,
                          video.width() / 4 - 2, video.height() / 4 - 2);
    EXPECT_EQ(shareOf(grab, farCorner, reddish), 0.0) << "the blue picture elsewhere";
    EXPECT_TRUE(player.logo().isEnabled());

    player.logo().hide();
    // The hidden logo stays visible until newer pictures arrive, so this waits rather than
    // checking one grab.
    EXPECT_TRUE(waitForGrab([](const QImage& g, const QRect& v) {
        return shareOf(g, QRect(v.left() + 2, v.top() + 2, v.width() / 6, v.height() / 6), reddish) == 0.0;
    }));
}

TEST_F(PlayerOverlaysTest, AMarqueeShowsItsTextAndRedrawsAfterAColourChange)
{
    Marquee marquee = player.marquee();
    // While disabled a colour change leaves the text alone.
    marquee.setText("HELLO");
    marquee.setColor(0xFF0000);
    EXPECT_FALSE(player.hasPendingMarqueeRestore());
    EXPECT_EQ(marqueeText(player), "HELLO");

    playLooping(blueClip());
    // The condition accepts anything: this only waits until the output has shown three pictures,
    // so that the marquee is next set on a running output.
    ASSERT_TRUE(waitForGrab([](const QImage&, const QRect&) { return true; }));
    marquee.show("HELLO WORLD", 48, 0xFFFFFF, 255, OverlayPosition::top, 0);
    EXPECT_FALSE(player.hasPendingMarqueeRestore()) << "showing toggles instead of restoring";
    // The upper third is 320x60, or 19200 pixels, so more than 192 of them must be white. Glyphs
    // cover little of their area, hence the low limit.
    ASSERT_TRUE(waitForGrab([](const QImage& grab, const QRect& video) {
        return shareOf(grab, QRect(video.left(), video.top(), video.width(), video.height() / 3), whitish) >
               0.01;
    })) << "white text in the upper third";
    const QImage grab = window->grabWindow();
    const QRect video = layer()->videoRect().toRect();
    EXPECT_EQ(shareOf(grab,
                      QRect(video.left(), video.bottom() - video.height() / 4, video.width(),
                            video.height() / 4 - 2),
                      whitish),
              0.0);

    // A colour change while shown: the text carries a space for a moment, then comes back.
    QSignalSpy restore(&player, &Player::marqueeRestoreTaskChanged);
    marquee.setColor(0x00FF00);
    // Read before any events are handled, so the restore cannot have run yet. The text has to
    // differ for the marquee to be drawn anew with its new colour.
    EXPECT_EQ(marqueeText(player), "HELLO WORLD ");
    EXPECT_TRUE(player.hasPendingMarqueeRestore());
    marquee.setOpacity(200); // a burst keeps one pending restore
    ASSERT_TRUE(waitFor([&] { return !player.hasPendingMarqueeRestore(); }, 2000));
    EXPECT_EQ(marqueeText(player), "HELLO WORLD");
    EXPECT_EQ(restore.count(), 2) << "started once, finished once";
    EXPECT_TRUE(waitForGrab([](const QImage& g, const QRect& v) {
        // Low red tells green text from the white text before it, and high green tells it from the
        // blue background.
        return shareOf(g, QRect(v.left(), v.top(), v.width(), v.height() / 3),
                       [](QColor c) { return c.green() > 150 && c.red() < 100; }) > 0.005;
    })) << "green text now";
}

TEST_F(PlayerOverlaysTest, AdjustmentsChangeThePicture)
{
    playLooping(patternClip());
    // Channels less than 24 apart count as grey, whatever the brightness, as conversion leaves a
    // slight tint.
    const auto grey = [](QColor c) {
        return std::abs(c.red() - c.green()) < 24 && std::abs(c.green() - c.blue()) < 24;
    };
    // Without this starting point the later check would prove nothing, since a grey picture would
    // pass it with no adjustment at all.
    ASSERT_TRUE(waitForGrab([&](const QImage& g, const QRect& v) {
        // Trims 4 pixels on each side, leaving 312x172, to keep blended border pixels out of the
        // share.
        return shareOf(g, v.adjusted(4, 4, -4, -4), grey) < 0.7;
    })) << "the test pattern is colourful";
    player.withAdjustments([](VideoAdjustments& adjust) {
        adjust.setSaturation(0);
        adjust.setEnabled(true);
    });
    EXPECT_TRUE(player.adjustments().isEnabled());
    EXPECT_FLOAT_EQ(player.adjustments().saturation(), 0.0f);
    EXPECT_TRUE(waitForGrab([&](const QImage& g, const QRect& v) {
        return shareOf(g, v.adjusted(4, 4, -4, -4), grey) > 0.97;
    })) << "no saturation: grey";
}

TEST_F(PlayerOverlaysTest, FrameSteppingShowsTheNextFrame)
{
    player.play(Media::fromPath(patternClip(), *engine()));
    ASSERT_TRUE(waitForGrab([](const QImage&, const QRect&) { return true; }));
    player.pause();
    ASSERT_TRUE(waitFor([&] { return player.state() == PlayerState::paused; }));
    // The paused state alone is not enough: a late picture would make `before` outdated and could
    // later pass for the step.
    ASSERT_TRUE(waitUntilThePictureStands());
    const QImage before = layer()->currentFrame()->image.copy();
    // Renders once more to show that rendering by itself does not move the picture on.
    window->grabWindow();
    EXPECT_EQ(layer()->currentFrame()->image, before) << "paused: the picture stands";
    // The new frame arrives later through the output, so the test polls for it instead of reading
    // the layer right away.
    player.nextFrame();
    ASSERT_TRUE(waitFor(
        [&] {
            window->grabWindow();
            return layer()->currentFrame() && layer()->currentFrame()->image != before;
        },
        5000));
    // A picture decoded before the pause can still follow the stepped one on a busy machine: what
    // counts is that the picture moved on and then stands, still paused.
    ASSERT_TRUE(waitUntilThePictureStands());
    const QImage stepped = layer()->currentFrame()->image.copy();
    EXPECT_NE(stepped, before);
    window->grabWindow();
    EXPECT_EQ(layer()->currentFrame()->image, stepped) << "after the step, the picture stands again";
    EXPECT_EQ(player.state(), PlayerState::paused);
}

TEST_F(PlayerOverlaysTest, OverlaysSurviveTheReplacementOfTheNativePlayer)
{
    playLooping(blueClip());
    ASSERT_TRUE(waitForGrab([](const QImage&, const QRect&) { return true; }));
    player.marquee().show("AGAIN", 48, 0xFFFFFF, 255, OverlayPosition::top, 0);
    const auto textShown = [](const QImage& g, const QRect& v) {
        return shareOf(g, QRect(v.left(), v.top(), v.width(), v.height() / 3), whitish) > 0.01;
    };
    ASSERT_TRUE(waitForGrab(textShown));

    // Kept only to compare addresses; the player behind it may be gone after the restart and must
    // not be used.
    libvlc_media_player_t* first = player.nativePlayer();
    player.stop();
    player.play();
    EXPECT_NE(player.nativePlayer(), first)
        << "a player that hosted a view plays again on a new native player";
    // The text is already on the new native player before its output has shown anything.
    EXPECT_EQ(marqueeText(player), "AGAIN");
    // The baseline keeps a picture from before the restart from passing: with 10 shown so far, the
    // wait needs at least 14. It is 0 when the old layer is already gone.
    const quint64 shown = layer() ? layer()->renderer()->shownCount() : 0;
    EXPECT_TRUE(waitForGrab([&](const QImage& g, const QRect& v) {
        return layer()->renderer()->shownCount() > shown + 3 && textShown(g, v);
    })) << "the text is back on the new output";
    EXPECT_TRUE(player.marquee().isEnabled());
}
