// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The display layer on the desktop's graphics stack (xcb, OpenGL), where frames are written into one
// texture that the layer keeps: each new frame must replace what is drawn, whatever its size or the
// spacing of its lines.
#include "Platform/SampleBufferDisplayLayer.h"

#include "support/TestSupport.h"
#include "support/VirtualDisplay.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <gtest/gtest.h>

#include <memory>

namespace
{

using Platform::SampleBuffer;
using Platform::SampleBufferDisplayLayer;

constexpr const char* kChildVariable = "LUMBREL_DISPLAY_LAYER_XVFB_CHILD";

// Left half `left`, right half `right`: a swapped half or channel shows in the grab.
QImage halves(QSize size, QColor left, QColor right)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), left);
    painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), right);
    return image;
}

// A view into a wider picture: its lines lie further apart than its width, as a decoder's do.
QImage spacedView(const QImage& wide, int width)
{
    return QImage(wide.constBits(), width, wide.height(), wide.bytesPerLine(), wide.format());
}

TEST(SampleBufferDisplayLayerXvfb, DrawsEachFrameOnTheDesktopGraphicsStack)
{
    TestSupport::runScenesOnVirtualDisplay(kChildVariable, "SampleBufferDisplayLayerXvfbScene", 1);
}

TEST(SampleBufferDisplayLayerXvfbScene, EachFrameReplacesTheLastAtAnySizeAndLineSpacing)
{
    if (!TestSupport::inScene(kChildVariable)) {
        return;
    }
    QQuickWindow window;
    window.resize(200, 100);
    window.setColor(Qt::black);
    auto* layer = new SampleBufferDisplayLayer(window.contentItem());
    layer->setSize(QSizeF(200, 100));
    window.show();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return window.isExposed(); }, 20000));
    EXPECT_EQ(window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);

    // 128 pixels a line, of which the view takes the left 64: their top half blue, their bottom
    // half yellow and cyan. Read with lines 64 pixels apart, the bottom half would show blue and magenta.
    QImage wide(QSize(128, 32), QImage::Format_RGB32);
    wide.fill(Qt::magenta);
    {
        QPainter painter(&wide);
        painter.fillRect(QRect(0, 0, 64, 16), Qt::blue);
        painter.fillRect(QRect(0, 16, 32, 16), Qt::yellow);
        painter.fillRect(QRect(32, 16, 32, 16), Qt::cyan);
    }
    struct Case {
        const char* name;
        QImage image;
        QColor left, right;
        int row = 50; // where the halves are looked at on screen
    };
    const Case cases[] = {
        {"first frame", halves(QSize(40, 20), Qt::red, Qt::blue), Qt::red, Qt::blue},
        {"same size, new picture", halves(QSize(40, 20), Qt::green, Qt::white), Qt::green, Qt::white},
        {"same size again", halves(QSize(40, 20), Qt::blue, Qt::red), Qt::blue, Qt::red},
        {"another size", halves(QSize(80, 40), Qt::cyan, Qt::red), Qt::cyan, Qt::red},
        {"spaced lines", spacedView(wide, 64), Qt::yellow, Qt::cyan, 75},
        {"back to the first size", halves(QSize(40, 20), Qt::magenta, Qt::green), Qt::magenta, Qt::green},
    };
    for (const Case& c : cases) {
        SampleBuffer frame;
        frame.image = c.image;
        frame.displayImmediately = true;
        layer->enqueue(frame);
        // 200x100 holds the 2:1 picture edge to edge: the halves lie left and right of the middle.
        const bool drawn = TestSupport::waitUntil(
            [&] {
                const QImage grab = window.grabWindow();
                return grab.pixelColor(50, c.row) == c.left && grab.pixelColor(150, c.row) == c.right;
            },
            20000);
        const QImage grab = window.grabWindow();
        EXPECT_TRUE(drawn) << c.name << ": left " << grab.pixelColor(50, c.row).name().toStdString()
                           << ", right " << grab.pixelColor(150, c.row).name().toStdString();
    }
    EXPECT_EQ(layer->renderer()->shownCount(), quint64(std::size(cases)));
}

} // namespace
