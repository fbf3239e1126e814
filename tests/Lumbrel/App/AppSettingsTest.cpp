// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The videos folder setting as Settings shows and changes it.
#include "Lumbrel/App/AppSettings.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

// Reads the key through a QSettings of its own, so the tests check what was written and not what
// the AppSettings under test reports. The result is invalid when the key is absent, which tells a
// removed key from a stored empty text.
QVariant stored()
{
    QSettings settings("Lumbrel", "Lumbrel");
    settings.sync();
    return settings.value("videosFolder");
}

class AppSettingsTest : public ::testing::Test
{
protected:
    // The tests share one home folder and one settings file, and both the key and ~/archive decide
    // which folder AppSettings reports. Without this, a folder or value left by one test would
    // change the default that the next one sees.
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
    // A file URL is accepted too, and its local path is what gets stored.
    EXPECT_EQ(stored().toString(), "/srv/media");
    EXPECT_EQ(settings.abbreviatedVideosFolder(), "/srv/media");

    settings.useDefaultVideosFolder();
    EXPECT_FALSE(stored().isValid());
    EXPECT_FALSE(settings.hasStoredFolder());
    // The spy's count adds up over the test: one signal each for ~/Clips, /srv/media and the
    // return to the default.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(AppSettingsTest, TheDefaultIsTheArchiveWhenItExistsElseTheVideosFolder)
{
    Lumbrel::AppSettings settings;
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    EXPECT_EQ(settings.videosFolderPath(), movies);
    // Made after the object exists and with no refresh() in between, so the default has to be
    // worked out when it is asked for, not kept from construction.
    ASSERT_TRUE(QDir().mkpath(QDir::homePath() + "/archive/videos"));
    EXPECT_EQ(settings.abbreviatedVideosFolder(), "~/archive/videos");
}

TEST_F(AppSettingsTest, AStoredEmptyTextIsLikeNothingStoredAndOutsideChangesArePickedUp)
{
    QSettings("Lumbrel", "Lumbrel").setValue("videosFolder", "");
    Lumbrel::AppSettings settings;
    EXPECT_FALSE(settings.hasStoredFolder());
    EXPECT_EQ(settings.videosFolderPath(), QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));

    QSignalSpy changed(&settings, &Lumbrel::AppSettings::videosFolderChanged);
    {
        // The inner scope matters: the QSettings destructor writes the value out before refresh()
        // reads it.
        QSettings elsewhere("Lumbrel", "Lumbrel");
        elsewhere.setValue("videosFolder", "/elsewhere");
    }
    settings.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(settings.storedFolder(), "/elsewhere");
}

TEST_F(AppSettingsTest, AChangeOfTheSettingsFileShowsWithoutBeingAskedFor)
{
    Lumbrel::AppSettings settings;
    QSignalSpy changed(&settings, &Lumbrel::AppSettings::videosFolderChanged);
    // Written as an editor or another instance would: the file replaced behind the program's back.
    const QString file = QSettings("Lumbrel", "Lumbrel").fileName();
    const QString next = file + ".new";
    ASSERT_TRUE(TestSupport::writeFile(next, "[General]\nvideosFolder=/from/an/editor\n"));
    // QFile::rename refuses to overwrite an existing file, while the POSIX call puts the new file
    // in the old one's place in a single step.
    ASSERT_TRUE(::rename(QFile::encodeName(next).constData(), QFile::encodeName(file).constData()) == 0);
    // No refresh() here: the new value can arrive only while waitFor lets the object notice the
    // change.
    EXPECT_TRUE(TestSupport::waitFor([&] { return settings.storedFolder() == "/from/an/editor"; }, 10000));
    EXPECT_EQ(changed.count(), 1);
    // And again: the replaced file is watched as well.
    ASSERT_TRUE(TestSupport::writeFile(file, "[General]\nvideosFolder=/second\n"));
    EXPECT_TRUE(TestSupport::waitFor([&] { return settings.storedFolder() == "/second"; }, 10000));
}

TEST_F(AppSettingsTest, AWriteThatFailsIsShownAndTheNextOneClearsIt)
{
    Lumbrel::AppSettings settings;
    QSignalSpy failed(&settings, &Lumbrel::AppSettings::saveErrorChanged);
    const QString file = QSettings("Lumbrel", "Lumbrel").fileName();
    // A folder in the file's place: no one (root neither) can write the settings there.
    QFile::remove(file);
    // The file has to be gone first, since mkpath cannot make a folder where a file stands.
    ASSERT_TRUE(QDir().mkpath(file));
    settings.setVideosFolder(QDir::homePath() + "/Unsaved");
    EXPECT_EQ(failed.count(), 1);
    EXPECT_TRUE(settings.saveError().startsWith("The setting could not be saved in"))
        << settings.saveError().toStdString();
    EXPECT_TRUE(settings.saveError().contains(file));

    ASSERT_TRUE(QDir(file).removeRecursively());
    settings.setVideosFolder(QDir::homePath() + "/Saved");
    // The signal marks both edges: 1 when the error appeared, 2 now that the successful save has
    // emptied it.
    EXPECT_EQ(failed.count(), 2);
    EXPECT_EQ(settings.saveError(), "");
    EXPECT_EQ(stored().toString(), QDir::homePath() + "/Saved");
}

} // namespace
