// The thumbnail images of the views: read off the GUI thread, only from the thumbnails folder.
#include "Lumbrel/Views/ThumbnailImageProvider.h"

#include <QDir>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class ThumbnailImageProviderTest : public ::testing::Test {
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
    for (const char* id : {"../outside.png", "..%2Foutside.png", "..", ".", "", "missing.png", "%2Fetc%2Fpasswd"}) {
        EXPECT_EQ(ThumbnailImageProvider::resolve(folder, id), QString()) << id;
    }
}

TEST_F(ThumbnailImageProviderTest, LoadsScaledAndReportsAMissingFile)
{
    Lumbrel::ThumbnailImageProvider provider(folder);
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse("ABC%201.png", QSize(100, 100)));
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
        EXPECT_EQ(Lumbrel::ThumbnailImageProvider::decodedSize(c.file, c.box), c.decoded) << c.file.width() << "x"
                                                                                        << c.file.height();
    }

    // Through the provider, as a grid cell asks for a portrait thumbnail.
    QImage portrait(90, 160, QImage::Format_RGB32);
    portrait.fill(Qt::blue);
    ASSERT_TRUE(portrait.save(folder + "/portrait.png"));
    Lumbrel::ThumbnailImageProvider provider(folder);
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse("portrait.png", QSize(80, 45)));
    QSignalSpy finished(response.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(finished.wait(10000));
    std::unique_ptr<QQuickTextureFactory> texture(response->textureFactory());
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->image().size(), QSize(80, 142));
}

} // namespace
