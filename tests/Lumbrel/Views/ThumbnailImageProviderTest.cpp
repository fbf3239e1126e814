// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The thumbnail images of the views: read off the GUI thread, only from the thumbnails folder.
#include "Lumbrel/Views/ThumbnailImageProvider.h"

#include <QDir>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

class ThumbnailImageProviderTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath("thumbnails");

    void SetUp() override
    {
        QDir().mkpath(folder);
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(folder + "/ABC 1.png"));
        ASSERT_TRUE(image.save(dir.filePath("outside.png")));
    }
};

TEST_F(ThumbnailImageProviderTest, NamesResolveInsideTheFolderOnly)
{
    using Lumbrel::ThumbnailImageProvider;
    EXPECT_EQ(ThumbnailImageProvider::resolve(folder, "ABC%201.png"), folder + "/ABC 1.png");
    EXPECT_EQ(ThumbnailImageProvider::resolve(folder, "ABC 1.png"), folder + "/ABC 1.png");
    for (const char* id :
         {"../outside.png", "..%2Foutside.png", "..", ".", "", "missing.png", "%2Fetc%2Fpasswd"}) {
        EXPECT_EQ(ThumbnailImageProvider::resolve(folder, id), QString()) << id;
    }
}

TEST_F(ThumbnailImageProviderTest, LoadsScaledAndReportsAMissingFile)
{
    Lumbrel::ThumbnailImageProvider provider(folder);
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse("ABC%201.png", QSize(100, 100)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(finished.wait(10000));
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image().size(), QSize(200, 100)); // fills the box
    EXPECT_TRUE(response->errorString().isEmpty());

    std::unique_ptr<QQuickImageResponse> missing(provider.requestImageResponse("../outside.png", QSize()));
    QSignalSpy missingFinished(missing.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(missingFinished.wait(10000));
    EXPECT_FALSE(missing->errorString().isEmpty());
}

// The cells crop the picture to their box: it must cover the box, or the crop enlarges it.
TEST_F(ThumbnailImageProviderTest, PicturesAreDecodedToFillTheRequestedBox)
{
    const struct {
        QSize file, box, decoded;
    } cases[] = {
        {{1080, 1920}, {200, 113}, {200, 355}}, // portrait in a 16:9 cell: as wide as the cell
        {{1920, 1080}, {200, 113}, {200, 113}}, // landscape: as tall as the cell
        {{320, 180}, {400, 225}, {320, 180}},   // a small file is never enlarged
        {{320, 180}, {}, {320, 180}},           // no box: the file's size
        {{320, 180}, {200, 0}, {320, 180}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Lumbrel::ThumbnailImageProvider::decodedSize(c.file, c.box), c.decoded)
            << c.file.width() << "x" << c.file.height();
    }

    // Through the provider, as a grid cell asks for a portrait thumbnail.
    QImage portrait(90, 160, QImage::Format_RGB32);
    portrait.fill(Qt::blue);
    ASSERT_TRUE(portrait.save(folder + "/portrait.png"));
    Lumbrel::ThumbnailImageProvider provider(folder);
    std::unique_ptr<QQuickImageResponse> response(
        provider.requestImageResponse("portrait.png", QSize(80, 45)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(finished.wait(10000));
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image().size(), QSize(80, 142));
}

// A grid cell's picture comes cropped to its box with its corners cut round and transparent, so the
// cell needs no frame over it to round them.
TEST_F(ThumbnailImageProviderTest, RoundedPicturesAreCroppedToTheBoxWithTransparentCorners)
{
    // A portrait picture whose middle band is green: the crop keeps the middle.
    QImage portrait(90, 160, QImage::Format_RGB32);
    portrait.fill(Qt::red);
    for (int y = 40; y < 120; ++y) {
        for (int x = 0; x < 90; ++x) {
            portrait.setPixel(x, y, qRgb(0, 200, 0));
        }
    }
    const struct {
        QSize picture, box, rounded;
        qreal radius;
        int edge; // the radius in the picture's pixels: where the straight edge starts
    } cases[] = {
        {{90, 160}, {80, 45}, {90, 50}, 8, 9},    // cropped to the box's shape, the radius in proportion
        {{90, 160}, {180, 101}, {90, 50}, 16, 8}, // a smaller picture than the box: a smaller radius
        {{90, 160}, {}, {90, 160}, 8, 8},         // no box: the whole picture
    };
    for (const auto& c : cases) {
        const QImage rounded = Lumbrel::ThumbnailImageProvider::roundedToBox(
            portrait.copy(QRect(QPoint(), c.picture)), c.box, c.radius);
        ASSERT_EQ(rounded.size(), c.rounded) << c.box.width();
        const int w = rounded.width(), h = rounded.height();
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
            EXPECT_EQ(qAlpha(rounded.pixel(corner)), 0)
                << c.box.width() << " " << corner.x() << "," << corner.y();
        }
        // Near a corner the edge is still cut; from the radius on it is whole.
        EXPECT_LT(qAlpha(rounded.pixel(1, 0)), 128) << c.box.width();
        EXPECT_GT(qAlpha(rounded.pixel(c.edge, 0)), 200) << c.box.width();
        EXPECT_GT(qAlpha(rounded.pixel(0, h - 1 - c.edge)), 200) << c.box.width();
        EXPECT_EQ(qAlpha(rounded.pixel(w / 2, 0)), 255) << c.box.width();
        EXPECT_EQ(qAlpha(rounded.pixel(0, h / 2)), 255) << c.box.width();
        EXPECT_EQ(qAlpha(rounded.pixel(w - 1, h / 2)), 255) << c.box.width();
        EXPECT_EQ(qAlpha(rounded.pixel(w / 2, h - 1)), 255) << c.box.width();
        // The centre is the picture's own colour, opaque.
        EXPECT_EQ(rounded.pixel(w / 2, h / 2), qRgb(0, 200, 0)) << c.box.width();
        if (c.box.isValid()) {
            // The middle of the portrait is kept: green from edge to edge, top and bottom.
            EXPECT_EQ(rounded.pixel(w / 2, 0), qRgb(0, 200, 0)) << c.box.width();
            EXPECT_EQ(rounded.pixel(w / 2, h - 1), qRgb(0, 200, 0)) << c.box.width();
        }
    }

    // Through the provider, as a grid cell asks for it; a request without a radius stays square.
    ASSERT_TRUE(portrait.save(folder + "/portrait.png"));
    Lumbrel::ThumbnailImageProvider provider(folder);
    for (const auto& [id, corner] : {std::pair{"portrait.png?radius=8", 0}, std::pair{"portrait.png", 255}}) {
        std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(80, 45)));
        QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
        ASSERT_TRUE(finished.wait(10000)) << id;
        std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
        ASSERT_TRUE(texture) << id;
        const QImage image = texture->image();
        EXPECT_EQ(image.size(), corner == 0 ? QSize(80, 45) : QSize(80, 142)) << id;
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), corner) << id;
        EXPECT_EQ(qAlpha(image.pixel(40, 22)), 255) << id;
    }
}

} // namespace
