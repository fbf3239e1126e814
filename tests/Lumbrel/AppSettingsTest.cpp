// The videos folder setting as Preferences shows and changes it.
#include "Lumbrel/AppSettings.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

// Drives AppSettings against the process's own QSettings store and home folder, and reads the
// result back through a separate QSettings object, so the checks see what was written and not what
// the settings object remembers. SetUp clears the stored key and the archive folder before each
// test, because both outlast a test and either one changes which folder is the default.
QVariant stored()
{
    QSettings settings("Lumbrel", "Lumbrel");
    settings.sync();
    return settings.value("videosFolder");
}

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSettings("Lumbrel", "Lumbrel").remove("videosFolder");
        QDir(QDir::homePath() + "/archive").removeRecursively();
    }
};

TEST_F(AppSettingsTest, ChoosingWritesTheFolderAndUseDefaultRemovesIt)
{
    Lumbrel::AppSettings settings;
    QSignalSpy changed(&settings, &Lumbrel::AppSettings::videosFolderChanged);
    EXPECT_FALSE(settings.hasStoredFolder());

    const QString folder = QDir::homePath() + "/Clips";
    settings.setVideosFolder(folder);
    EXPECT_EQ(stored().toString(), folder);
    EXPECT_TRUE(settings.hasStoredFolder());
    EXPECT_EQ(settings.videosFolderPath(), folder);
    EXPECT_EQ(settings.abbreviatedVideosFolder(), "~/Clips");
    EXPECT_EQ(changed.count(), 1);

    // Outside the home folder the full path shows.
    settings.setVideosFolder("file:///srv/media");
    // A file URL is stored as its plain local path, without the scheme.
    EXPECT_EQ(stored().toString(), "/srv/media");
    EXPECT_EQ(settings.abbreviatedVideosFolder(), "/srv/media");

    settings.useDefaultVideosFolder();
    EXPECT_FALSE(stored().isValid());
    EXPECT_FALSE(settings.hasStoredFolder());
    // One signal for each of the three changes: two choices and the return to the default.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(AppSettingsTest, TheDefaultIsTheArchiveWhenItExistsElseTheVideosFolder)
{
    Lumbrel::AppSettings settings;
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    EXPECT_EQ(settings.videosFolderPath(), movies);
    // The folder appears after settings was built and no refresh() follows, so the default has to
    // be worked out when it is asked for.
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/archive/videos"));
    EXPECT_EQ(settings.abbreviatedVideosFolder(), "~/archive/videos");
}

TEST_F(AppSettingsTest, AStoredEmptyTextIsLikeNothingStoredAndOutsideChangesArePickedUp)
{
    // The key exists here with an empty value, unlike in the other tests, where SetUp leaves no
    // key at all.
    QSettings("Lumbrel", "Lumbrel").setValue("videosFolder", "");
    Lumbrel::AppSettings settings;
    EXPECT_FALSE(settings.hasStoredFolder());
    EXPECT_EQ(settings.videosFolderPath(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));

    QSignalSpy changed(&settings, &Lumbrel::AppSettings::videosFolderChanged);
    {
        QSettings elsewhere("Lumbrel", "Lumbrel");
        elsewhere.setValue("videosFolder", "/elsewhere");
    }
    // The write above went through another object, so the one signal counted next has to come by
    // way of this call.
    settings.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.storedFolder(), "/elsewhere");
}

} // namespace
