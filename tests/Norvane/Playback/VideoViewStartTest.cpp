// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The first seconds of a picture in a VideoView on Norvane's display output, after starting and after
// seeking: every picture handed to the view and every picture drawn is one of the clip's, in order.
#include "Norvane/Core/VLCInstance.h"
#include "Norvane/Media/Media.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "Norvane/Playback/VideoSurface.h"
#include "Norvane/Playback/VideoView.h"
#include "Platform/SampleBufferDisplayLayer.h"
#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A light grey clip whose dark bar moves 4 px to the right each frame and starts again every 75 frames
// (3 s), with a tone: libvlc's clock follows the audio, as for most files. In the second lap (3 s to
// 6 s) the bar is mid-grey, no frame at all: a late picture from there, still on its way when the
// seek to 6 s is made, cannot pass for one of the seek's.
constexpr int kFramesPerLap = 75;
// A loaded machine may drop the first few pictures.
constexpr int kFirstFrames = 12;

QString barClip()
{
    const QString path = TestSupport::homeFolder() + "/clips/moving-bar.mp4";
    TestSupport::makeClip(
        path, {"-f",
               "lavfi",
               "-i",
               "nullsrc=size=320x180:rate=25,format=yuv420p,"
               "geq=lum='if(lt(abs(X-(4*mod(N,75)+4)),4),if(between(N,75,149),120,40),210)':cb=128:cr=128",
               "-f",
               "lavfi",
               "-i",
               "sine=f=440",
               "-t",
               "12",
               "-c:v",
               "libx264",
               "-preset",
               "ultrafast",
               "-g",
               "25",
               "-pix_fmt",
               "yuv420p",
               "-c:a",
               "aac"});
    return path;
}

// The frame number within the lap, read from where the bar stands in the middle row of `picture`
// (the clip's 320x180, or the view's picture of it scaled); -1 when the picture is not one of the
// clip's (black, empty or anything else).
int frameNumberOf(const QImage& picture)
{
    if (picture.isNull() || picture.width() < 320 || picture.height() < 2) {
        return -1;
    }
    const QImage row = picture.copy(0, picture.height() / 2, picture.width(), 1).scaledToWidth(320);
    int light = 0;
    int dark = 0;
    long darkSum = 0;
    for (int x = 0; x < 320; ++x) {
        const int grey = qGray(row.pixel(x, 0));
        if (grey > 150) {
            ++light;
        } else if (grey < 90) {
            darkSum += x;
            ++dark;
        }
    }
    if (light < 280 || dark == 0) {
        return -1;
    }
    return int(std::lround((double(darkSum) / dark - 4) / 4));
}

std::string story(const std::vector<int>& frames)
{
    std::string text;
    for (int frame : frames) {
        text += std::to_string(frame) + " ";
    }
    return text;
}

class VideoViewStartTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (qgetenv("QT_QPA_PLATFORM") == "offscreen") {
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        }
    }

    void SetUp() override
    {
        engine = Norvane::VLCInstance::create(MediaClips::drawingOptions());
        ASSERT_TRUE(engine);
        player = std::make_unique<Norvane::Player>(engine);
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 360);
        window->show();
        view = new Norvane::VideoView(window->contentItem());
        view->setSize(QSizeF(640, 360));
        view->setPlayer(player.get());
    }

    void TearDown() override
    {
        if (player) {
            TestSupport::run(player->shutdown());
        }
        window.reset();
    }

    // Records, for 2 s from the first picture near a lap's start after `start`, the frame of every
    // picture handed to the view's layers and of what the window draws, as often as it can draw.
    // Pictures of before a seek that were still on their way are left out.
    void record(const std::function<void()>& start)
    {
        handed.clear();
        drawn.clear();
        std::vector<QMetaObject::Connection> connections;
        QList<QPointer<Platform::SampleBufferDisplayLayer>> layers;
        start();
        QElapsedTimer sinceFirst;
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] {
                for (auto* layer : view->surface()->findChildren<Platform::SampleBufferDisplayLayer*>()) {
                    if (!layers.contains(layer)) {
                        layers << layer;
                        connections.push_back(QObject::connect(
                            layer, &Platform::SampleBufferDisplayLayer::frameChanged, layer, [this, layer] {
                                const int frame = frameNumberOf(layer->currentFrame()->image);
                                if (!handed.empty() || (frame >= 0 && frame <= kFirstFrames)) {
                                    handed.push_back(frame);
                                }
                            }));
                    }
                }
                if (handed.empty()) {
                    return false;
                }
                if (!sinceFirst.isValid()) {
                    sinceFirst.start();
                }
                drawn.push_back(frameNumberOf(window->grabWindow()));
                return sinceFirst.elapsed() > 2000;
            },
            60000));
        for (const auto& connection : connections) {
            QObject::disconnect(connection);
        }
    }

    std::shared_ptr<Norvane::VLCInstance> engine;
    std::unique_ptr<Norvane::Player> player;
    std::unique_ptr<QQuickWindow> window;
    Norvane::VideoView* view = nullptr;
    std::vector<int> handed;
    std::vector<int> drawn;
};

TEST_F(VideoViewStartTest, ShowsOnlyTheClipsPicturesInOrderAfterStartingAndSeeking)
{
    const QString clip = barClip();
    struct Case {
        const char* what;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"starting", [&] { player->play(Norvane::Media::fromPath(clip, *engine)); }},
        // 6 s is the start of a lap: the pictures after the seek count from 0 again.
        {"seeking", [&] { player->seek(Norvane::Duration::fromMilliseconds(6000), false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record(c.start);
        ASSERT_FALSE(handed.empty());
        for (size_t i = 0; i < handed.size(); ++i) {
            EXPECT_GE(handed[i], 0) << "picture " << i << " handed over is not the clip's: " << story(handed);
            if (i > 0) {
                EXPECT_GT(handed[i], handed[i - 1]) << "handed over out of order: " << story(handed);
            }
        }
        for (size_t i = 0; i < drawn.size(); ++i) {
            EXPECT_GE(drawn[i], 0) << "drawn picture " << i << " is not the clip's: " << story(drawn);
            if (i > 0) {
                EXPECT_GE(drawn[i], drawn[i - 1]) << "drawn out of order: " << story(drawn);
            }
        }
        EXPECT_LT(handed.back(), kFramesPerLap);
        if (std::string(c.what) == "starting") {
            // Past the pictures the seek will look for, so that the seek's pictures are the seek's own.
            ASSERT_TRUE(TestSupport::waitUntil([&] { return player->currentTimeMs() > 2500; }, 30000));
        }
    }
}

} // namespace
