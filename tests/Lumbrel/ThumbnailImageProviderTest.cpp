// The thumbnail images of the views: read off the GUI thread, only from the thumbnails folder.
#include "Lumbrel/ThumbnailImageProvider.h"

#include <QDir>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The member order counts: folder is initialised from dir, so dir has to be declared first.
class ThumbnailImageProviderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString folder = dir.filePath("thumbnails");

    void SetUp() override
    {
        QDir().mkpath(folder);
        // Twice as wide as high, so that a square request shows whether the shape is kept.
        QImage image(400, 200, QImage::Format_RGB32);
        image.fill(Qt::red);
        ASSERT_TRUE(image.save(folder + "/ABC 1.png"));
        // A real image one level above the folder, so that a refusal of "../outside.png" is down
        // to where it lies and not to a missing file.
        ASSERT_TRUE(image.save(dir.filePath("outside.png")));
    }
};

TEST_F(ThumbnailImageProviderTest, NamesResolveInsideTheFolderOnly)
{
    using Lumbrel::ThumbnailImageProvider;
    EXPECT_EQ(ThumbnailImageProvider::resolve(folder, "ABC%201.png"), folder + "/ABC 1.png");
    EXPECT_EQ(ThumbnailImageProvider::resolve(folder, "ABC 1.png"), folder + "/ABC 1.png");
    // The separators also come percent-encoded, since a check made before decoding would let
    // "..%2F" through; "." and the empty id would name the folder itself.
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
    // 400x200 fitted into 100x100 is scaled by a quarter, which gives 100x50.
    EXPECT_EQ(texture->image().size(), QSize(100, 50));
    EXPECT_TRUE(response->errorString().isEmpty());

    std::unique_ptr<QQuickImageResponse> missing(provider.requestImageResponse("../outside.png", QSize()));
    // A refused name also ends in finished, so a waiting view gets its answer through errorString.
    QSignalSpy missingFinished(missing.get(), &QQuickImageResponse::finished);
    ASSERT_TRUE(missingFinished.wait(10000));
    EXPECT_FALSE(missing->errorString().isEmpty());
}

} // namespace
