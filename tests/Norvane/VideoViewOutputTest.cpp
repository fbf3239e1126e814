/*
 * Plays a generated clip through libVLC into a Qt Quick item and checks that a picture arrives.
 * The item is handed to the player as its drawable before playback starts; the display layer then
 * turns up as a child of that item, where the test looks for it while it keeps the event loop
 * turning.
 */
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"
#include "vlc/DisplayDrawable.h"
#include "vlc/SampleBufferDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>
#include <vlc/vlc.h>

#include <memory>

namespace {

// The condition is tested before the clock, so it runs at least once. processEvents() returns at
// once when nothing is pending, so this loop spins rather than sleeps.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(VideoViewOutput, Probe)
{
    // Qt wants the graphics API chosen before the first QQuickWindow is constructed.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    const QString clip = TestSupport::homeFolder() + "/clip.mp4";
    ASSERT_TRUE(TestSupport::makeClip(clip, {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", "3",
                                             "-pix_fmt", "yuv420p", "-c:v", "libx264"}));
    const char* args[] = {"--aout=adummy", "--no-video-title-show", "-vvv"};
    libvlc_instance_t* vlc = libvlc_new(3, args);
    ASSERT_NE(vlc, nullptr);
    EXPECT_TRUE(Norvane::isDisplayOutputAvailable());
    QQuickWindow window;
    window.resize(640, 480);
    window.show();
    auto* host = new QQuickItem(window.contentItem());
    host->setSize(QSizeF(640, 480));
    libvlc_media_player_t* mp = libvlc_media_player_new(vlc);
    ASSERT_TRUE(Norvane::setDisplayDrawable(mp, host));
    libvlc_media_t* m = libvlc_media_new_path(vlc, clip.toUtf8().constData());
    libvlc_media_player_set_media(mp, m);
    libvlc_media_release(m);
    libvlc_media_player_play(mp);
    Platform::SampleBufferDisplayLayer* layer = nullptr;
    // An expectation rather than an assertion, so that a time-out still reaches the clean-up at
    // the end.
    EXPECT_TRUE(waitUntil([&] {
        layer = host->findChild<Platform::SampleBufferDisplayLayer*>();
        return layer && layer->hasFrame();
    }));
    if (layer) {
        // The result is not checked: after 3 seconds the grab is taken with whatever has been
        // shown.
        waitUntil([&] { return layer->renderer()->shownCount() > 10; }, 3000);
        QImage grab = window.grabWindow();
        grab.save(TestSupport::homeFolder() + "/grab.png");
        grab.save("/tmp/vv-grab.png");
        qDebug() << layer->videoRect() << layer->renderer()->shownCount() << layer->renderer()->droppedCount();
    }
    libvlc_media_player_stop(mp);
    libvlc_media_player_release(mp);
    Norvane::releaseDisplayDrawables(mp);
    libvlc_release(vlc);
}

} // namespace
