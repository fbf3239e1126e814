// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Imports through the real indexer on generated clips: progress, the limit of three jobs, failures,
// notices and cancellation.
#include "Lumbrel/LibraryViewModelFixture.h"
#include "Lumbrel/ViewModel/QmlValues.h"
#include "Lumbrel/Views/LibraryWindowLogic.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

using Lumbrel::LibraryViewModel;
using Lumbrel::Video;

namespace
{

// The view model with a window onto its jobs; the jobs themselves run the real indexer.
class WatchedViewModel : public LibraryViewModel
{
public:
    using LibraryViewModel::LibraryViewModel;

    // Counts the jobs that have entered indexFile() and not yet ended; mostRunning keeps the
    // highest value it reached, so a test can check the limit after the import is over.
    int running = 0;
    int mostRunning = 0;
    QStringList started;
    // Called when a job has ended but before its video or exception goes back to the importer, so
    // a cancel made here is in force before the importer can start another file in its place.
    std::function<void()> afterJob;

protected:
    // The parameters are taken by value because they are used across a suspension: the coroutine's
    // frame then owns its own copies, whatever happens to the caller's.
    QCoro::Task<Video> indexFile(QUrl file, QUrl root, std::stop_token stop,
                                 Lumbrel::VideoIndexer::ProblemHandler onProblem) override
    {
        // Noted before the co_await, so the list keeps the order in which jobs start even when
        // they end in another.
        started.append(QFileInfo(file.toLocalFile()).fileName());
        // The increment comes first so that this job is counted too: with two already running, the
        // third makes the maximum 3.
        mostRunning = std::max(mostRunning, ++running);
        std::optional<Video> video;
        // A failure is held back here so that the count goes down and afterJob runs on both paths;
        // an exception leaving the try directly would skip them.
        std::exception_ptr error;
        try {
            // The qualified name calls the base version directly; a plain call would be dispatched
            // back to this override and recurse without end.
            QCoro::Task<Video> job = LibraryViewModel::indexFile(file, root, stop, std::move(onProblem));
            video = co_await std::move(job);
        } catch (...) {
            error = std::current_exception();
        }
        --running;
        if (afterJob) {
            afterJob();
        }
        // The importer sees the same exception as without this wrapper, so failures are reported
        // by the real code.
        if (error) {
            std::rethrow_exception(error);
        }
        // With no error stored, the try ran to its end and video was assigned, so it holds a value
        // here.
        co_return *video;
    }
};

class ViewModelImportTest : public ViewModelFixture
{
protected:
    WatchedViewModel model{library, search, spotlight, indexer};
    // Only a path at first: clip() creates the folders it needs.
    QString videos = dir.filePath("videos");

    // Copies of one small generated clip.
    QString clip(const QString& path)
    {
        // Generated once, on the first call in the process, and copied from then on.
        static const QString source = MediaClips::video("import-source.mp4", "160x90", "1");
        QDir().mkpath(QFileInfo(path).path());
        // QFile::copy() refuses to overwrite, so each call needs a path that is still free. EXPECT
        // is used because an ASSERT can't return from a function that returns a value.
        EXPECT_TRUE(QFile::copy(source, path)) << path.toStdString();
        return path;
    }

    void useVideosFolder(const QString& path) { Lumbrel::setVideosFolderURL(QUrl::fromLocalFile(path)); }

    bool finished()
    {
        // Both conditions are needed: right after an import is asked for, the folder is still
        // being listed and isImporting() is still false, so that alone would end the wait too
        // early.
        return eventually(
            [&] { return !model.imports().isImporting() && model.imports().lastImportResult(); }, 60000);
    }

    // Checks that each stored row is whole: a real duration, a thumbnail on disk, and its category
    // among its tags. It passes when the table is empty, so the tests also check the number of
    // rows themselves.
    void expectStoredVideosComplete()
    {
        const auto rows = db.query("SELECT id FROM videos").result();
        for (const auto& row : rows) {
            const auto video = stored(row.value("id").toString());
            // Ends only this helper at the first missing video; the calling test goes on.
            ASSERT_TRUE(video);
            EXPECT_GT(video->duration, 0) << video->filepath.toStdString();
            EXPECT_TRUE(QFileInfo::exists(video->thumbnailPath)) << video->filepath.toStdString();
            EXPECT_TRUE(video->tags.contains(video->category)) << video->filepath.toStdString();
        }
    }
};

TEST_F(ViewModelImportTest, ScanIndexesNewFilesThreeAtATimeThenFindsNothingNew)
{
    clip(videos + "/Talks/b.mp4");
    clip(videos + "/Trips/a.mp4");
    clip(videos + "/Trips/deeper/c.mp4");
    clip(videos + "/d.mp4");
    clip(videos + "/e.mkv");
    TestSupport::writeFile(videos + "/notes.txt", "not a video");
    useVideosFolder(videos);

    QList<double> progress;
    QList<qint64> counts;
    QStringList statuses;
    // Records the starting 0 of both values as the import begins. The change back to false is left
    // out, or the last progress, 1, and the last count, 5, would be listed twice.
    QObject::connect(&model.imports(), &Lumbrel::LibraryImports::isImportingChanged, [&] {
        if (model.imports().isImporting()) {
            progress.append(model.imports().importProgress());
            counts.append(model.imports().importingCount());
        }
    });
    QObject::connect(&model.imports(), &Lumbrel::LibraryImports::importProgressChanged,
                     [&] { progress.append(model.imports().importProgress()); });
    QObject::connect(&model.imports(), &Lumbrel::LibraryImports::importingCountChanged,
                     [&] { counts.append(model.imports().importingCount()); });
    QObject::connect(&model.imports(), &Lumbrel::LibraryImports::importStatusChanged,
                     [&] { statuses.append(model.imports().importStatus()); });

    // Two scans asked for at once: the second finds the first importing once its listing is done.
    model.imports().importFromVideosFolder();
    model.imports().importFromVideosFolder();
    // The folder is listed asynchronously, so the flag goes up some time after the call returns.
    ASSERT_TRUE(eventually([&] { return model.imports().isImporting(); }));
    EXPECT_TRUE(model.imports().currentImportTask());
    // notes.txt is not counted: the total covers the four .mp4 files and the .mkv.
    EXPECT_EQ(model.imports().importingTotal(), 5);
    // A second import while one runs does nothing and says nothing.
    model.imports().addVideos({QUrl::fromLocalFile(videos)});
    EXPECT_FALSE(model.errorMessage());
    ASSERT_TRUE(finished());

    EXPECT_EQ(model.imports().lastImportResult()->indexed, 5);
    EXPECT_TRUE(model.imports().lastImportResult()->errors.isEmpty());
    // An exact match checks both sides: never more than three at once, and three really do
    // overlap.
    EXPECT_EQ(model.mostRunning, 3);
    // By file name, whatever the folder.
    EXPECT_EQ(model.started, QStringList({"a.mp4", "b.mp4", "c.mp4", "d.mp4", "e.mkv"}));
    // Progress is files ended over the total, so two of five give 0.4. The expected values are
    // written as the same divisions because the doubles are compared exactly.
    EXPECT_EQ(progress, QList<double>({0, 1 / 5.0, 2 / 5.0, 3 / 5.0, 4 / 5.0, 1}));
    EXPECT_EQ(counts, QList<qint64>({0, 1, 2, 3, 4, 5}));
    // The starting text and then one status for each of the five files. Jobs overlap, so which
    // file name comes last is not fixed, only that it is one of those started.
    ASSERT_EQ(statuses.size(), 6);
    EXPECT_EQ(statuses.first(), "Starting…");
    EXPECT_TRUE(model.started.contains(statuses.last()));
    EXPECT_FALSE(model.imports().currentImportTask());
    EXPECT_FALSE(model.imports().isCancellingImport());

    EXPECT_EQ(count("SELECT COUNT(*) FROM videos"), 5);
    const auto rows = db.query("SELECT filepath, category FROM videos ORDER BY filepath").result();
    QStringList categories;
    for (const auto& row : rows) {
        categories.append(row.value("category").toString());
    }
    // The category is the first folder below the root, so Trips/deeper/c.mp4 is in "Trips"; d.mp4
    // and e.mkv lie in the root itself and take its name, "videos". The capital T sorts before the
    // small d and e, which puts those two last.
    EXPECT_EQ(categories, QStringList({"Talks", "Trips", "Trips", "videos", "videos"}));
    expectStoredVideosComplete();
    ASSERT_TRUE(eventually([&] { return model.videos().size() == 5; }));

    // Nothing new the second time.
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(eventually([&] { return model.errorMessage().has_value(); }));
    EXPECT_EQ(model.errorMessage(), QString("All 5 videos found are already in your library."));
    // Still the five from the first scan: known files are left out before any job starts.
    EXPECT_EQ(model.started.size(), 5);
    EXPECT_FALSE(model.imports().isImporting());
}

TEST_F(ViewModelImportTest, FailedFilesAreCountedByPath)
{
    // The clip itself can be indexed; only storing its row fails. The trigger's own text must not
    // reach the user, who gets the general database message expected below.
    exec("CREATE TRIGGER refuse BEFORE INSERT ON videos WHEN new.filepath LIKE '%broken%' BEGIN SELECT "
         "RAISE(ABORT, 'disk says no'); END");
    const QString broken = clip(dir.filePath("elsewhere/broken.mp4"));
    const QString good = clip(dir.filePath("elsewhere/good.mp4"));

    // The folder of the first chosen file is the root.
    model.imports().addVideos({QUrl::fromLocalFile(broken), QUrl::fromLocalFile(good)});
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.imports().lastImportResult()->indexed, 1);
    EXPECT_EQ(model.imports().lastImportResult()->errors,
              (QHash<QString, QString>{{broken, "The library database could not carry out the request."}}));
    // Files that fail count as done too, so the import reaches 2 of 2 and a progress of 1.
    EXPECT_EQ(model.imports().importingCount(), 2);
    EXPECT_EQ(model.imports().importProgress(), 1.0);
    const auto rows = db.query("SELECT filepath, category FROM videos").result();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first().value("filepath").toString(), good);
    EXPECT_EQ(rows.first().value("category").toString(), "elsewhere");
}

TEST_F(ViewModelImportTest, EachFailureIsReportedByItsOwnNameWithItsReason)
{
    clip(videos + "/Odd/clip.mp4");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
    // open of this sidecar would hang the job.
    ASSERT_EQ(::mkfifo(QFile::encodeName(videos + "/Odd/clip.srt").constData(), 0600), 0);
    clip(videos + "/Odd/fine.mp4");
    // Two names that are not UTF-8 and decode to the same text.
    const QByteArray folder = QFile::encodeName(videos + "/Odd/");
    for (const QByteArray& name : {QByteArray("bad\xff.mp4"), QByteArray("bad\xfe.mp4")}) {
        // clip() takes a QString, which can't carry these raw bytes, so the copy is made under a
        // plain name and renamed by its bytes. The rename also frees "spare" for the second round.
        clip(videos + "/Odd/spare");
        ASSERT_EQ(std::rename((folder + "spare").constData(), (folder + name).constData()), 0);
    }
    useVideosFolder(videos + "/Odd");

    // The FIFO beside clip.mp4 never holds the import up: its video is indexed without subtitles.
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(finished());
    const auto result = *model.imports().lastImportResult();
    EXPECT_EQ(result.indexed, 2);
    const QString invalid = "The file name is not valid UTF-8; rename the file to add it to the library.";
    // The bad byte is written out as the text \xFF or \xFE. With the ordinary decoding both files
    // would have the same key, and one error would replace the other.
    EXPECT_EQ(result.errors, (QHash<QString, QString>{
                                 {videos + "/Odd/bad\\xFF.mp4", invalid},
                                 {videos + "/Odd/bad\\xFE.mp4", invalid},
                             }));
    // clip.mp4 was added: its refused sidecar is a notice, not a failure.
    EXPECT_EQ(result.notices,
              (QHash<QString, QString>{
                  {videos + "/Odd/clip.srt", "The subtitle file is not a regular file, so it was not read."},
              }));

    Lumbrel::LibraryWindowLogic logic;
    // The hash has no fixed order, yet the message must: errors come before notices, and \xFE
    // before \xFF. Files are shown by name only, though the keys are full paths.
    EXPECT_EQ(logic.importMessage(Lumbrel::importResultToVariant(result)),
              "2 videos added.\n\n2 could not be indexed.\n\n"
              "bad\\xFE.mp4: " +
                  invalid + "\nbad\\xFF.mp4: " + invalid +
                  "\n\nclip.srt: The subtitle file is not a regular file, so it was not read.");
}

// One video stored with a notice (its sidecar refused): the alert says it was added, and counts no
// failure.
TEST_F(ViewModelImportTest, AVideoAddedWithANoticeIsReportedAsAdded)
{
    clip(videos + "/Talks/keynote.mp4");
    ASSERT_EQ(::mkfifo(QFile::encodeName(videos + "/Talks/keynote.srt").constData(), 0600), 0);
    useVideosFolder(videos);
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(finished());
    const auto result = *model.imports().lastImportResult();
    EXPECT_EQ(result.indexed, 1);
    EXPECT_TRUE(result.errors.isEmpty());
    EXPECT_EQ(result.notices.size(), 1);
    // With one video the wording is singular, and with no errors the "could not be indexed"
    // paragraph is left out altogether.
    EXPECT_EQ(Lumbrel::LibraryWindowLogic().importMessage(Lumbrel::importResultToVariant(result)),
              "1 video added.\n\nkeynote.srt: The subtitle file is not a regular file, so it was not read.");
    EXPECT_EQ(count("SELECT count(*) FROM videos"), 1);
}

TEST_F(ViewModelImportTest, NoticesWhenThereIsNothingToImport)
{
    const QString empty = dir.filePath("empty");
    TestSupport::writeFile(empty + "/readme.txt", "nothing here");
    struct Case {
        QString folder;
        QString notice;
    };
    const Case cases[] = {
        {dir.filePath("gone"),
         "The videos folder doesn't exist:\n" + dir.filePath("gone") + "\n\nChoose another one in Settings."},
        {empty, "No video files found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        // The same model serves both cases, so the first message has to go or the wait below would
        // end on it at once.
        model.setErrorMessage(std::nullopt);
        useVideosFolder(c.folder);
        model.imports().importFromVideosFolder();
        ASSERT_TRUE(eventually([&] { return model.errorMessage().has_value(); }));
        EXPECT_EQ(model.errorMessage(), c.notice);
        EXPECT_FALSE(model.imports().isImporting());
        EXPECT_EQ(model.imports().importStatus(), "");
        EXPECT_EQ(model.imports().importingTotal(), 0);
        // A scan with nothing to import leaves no result, which is why this test waits for the
        // message and not for finished().
        EXPECT_FALSE(model.imports().lastImportResult());
    }

    // A panel closed with nothing chosen.
    model.setErrorMessage(std::nullopt);
    model.imports().addVideos({});
    EXPECT_FALSE(model.errorMessage());
    EXPECT_FALSE(model.imports().isImporting());
}

TEST_F(ViewModelImportTest, CancellingStartsNoNewJobsAndLeavesNoHalfIndexedVideo)
{
    // Six files against a limit of three leave three that have not started when the cancel comes.
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        clip(videos + "/Batch/" + name + ".mp4");
    }
    useVideosFolder(videos);
    // The first job to end cancels the import; the check keeps the other two from cancelling again
    // when they end.
    model.afterJob = [&] {
        if (!model.imports().isCancellingImport()) {
            model.imports().cancelImport();
            EXPECT_TRUE(model.imports().isCancellingImport());
        }
    };
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(finished());

    EXPECT_EQ(model.started.size(), 3);
    // Counts the jobs that ended, whether they stored a video or stopped early, while the total
    // stays at 6.
    EXPECT_EQ(model.imports().importingCount(), 3);
    EXPECT_EQ(model.imports().importingTotal(), 6);
    EXPECT_FALSE(model.imports().isCancellingImport());
    EXPECT_FALSE(model.imports().currentImportTask());
    // The running jobs either finished or stopped before their transaction; neither is a failure.
    EXPECT_TRUE(model.imports().lastImportResult()->errors.isEmpty());
    const qint64 indexed = model.imports().lastImportResult()->indexed;
    // The job whose end set off the cancel had already finished its indexing, so at least one
    // video is stored; the other two may go either way.
    EXPECT_GE(indexed, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos"), indexed);
    expectStoredVideosComplete();
    ASSERT_TRUE(eventually([&] { return model.videos().size() == indexed; }));
}

TEST_F(ViewModelImportTest, AnImportOutlivesItsWindow)
{
    for (const char* name : {"a", "b", "c", "d"}) {
        clip(videos + "/Closed/" + name + ".mp4");
    }
    useVideosFolder(videos);
    // Separate from the fixture's model so that it can be destroyed in mid-import, while the
    // library, search and index it was given live on.
    auto closing = std::make_unique<LibraryViewModel>(library, search, spotlight, indexer);
    closing->imports().importFromVideosFolder();
    // Without this wait the window could close during the listing, before there is an import to
    // outlive it.
    ASSERT_TRUE(eventually([&] { return closing->imports().isImporting(); }));
    // Leaves a paused search and a reload outstanding as well, so that closing the window has to
    // cope with both.
    closing->scheduleSearch("anything");
    closing->reload();
    closing.reset();

    // The import runs to its end without the window: every file is stored and published, the last
    // step of each job.
    ASSERT_TRUE(eventually([&] { return index.items().size() == 4; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos"), 4);
    expectStoredVideosComplete();
    // The closed window cancelled the search's pause: one turn of the event loop starts its timer
    // again at zero, the next ends the pause, and the task finds its window gone.
    for (int turn = 0; turn < 2; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

} // namespace

TEST_F(ViewModelImportTest, WhatIsNotAPlayableVideoIsReportedNotStoredAsOne)
{
    const QString odd = videos + "/Odd";
    clip(odd + "/fine.mp4");
    // A sidecar whose name is not UTF-8: read by its bytes.
    const QByteArray srt = QFile::encodeName(odd) + "/fine.\xff.srt";
    // Opened through the C library because the name has to reach the file system as bytes; a
    // QString could not hold the \xff.
    FILE* sidecar = std::fopen(srt.constData(), "w");
    ASSERT_TRUE(sidecar);
    std::fputs("1\n00:00:00,500 --> 00:00:01,000\nwords under a strange name\n", sidecar);
    std::fclose(sidecar);
    // A link to itself, a link to nothing, garbage under a video's name, and a clip that is garbage by
    // the time the indexer reads it.
    ASSERT_EQ(::symlink("loopvid.mp4", QFile::encodeName(odd + "/loopvid.mp4").constData()), 0);
    ASSERT_EQ(::symlink("gone.mp4", QFile::encodeName(odd + "/dangling.mp4").constData()), 0);
    QByteArray garbage(64 * 1024, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i) {
        // A fixed pattern and not random data, so each run tests the same bytes: the first is 13,
        // the second (7919 + 13) % 251 = 151.
        garbage[i] = char((i * 7919 + 13) % 251);
    }
    ASSERT_TRUE(TestSupport::writeFile(odd + "/garbage.mp4", garbage));
    // A good clip while the folder is scanned; the handler below overwrites it once the import is
    // under way.
    clip(odd + "/swapped.mp4");
    QObject::connect(&model.imports(), &Lumbrel::LibraryImports::importingCountChanged, &model, [&] {
        // The files go in name order, three at a time: "swapped" starts after the first ones end.
        if (model.imports().importingCount() == 1) {
            TestSupport::writeFile(odd + "/swapped.mp4", garbage);
        }
    });
    useVideosFolder(odd);

    model.imports().importFromVideosFolder();
    ASSERT_TRUE(finished());
    const auto result = *model.imports().lastImportResult();
    EXPECT_EQ(result.indexed, 1);
    const QString notVideo = "The file could not be read as a video, so it was not added.";
    // Links are reported under their own path, not their target's, with the system's reason; both
    // kinds of garbage get the same message.
    EXPECT_EQ(result.errors,
              (QHash<QString, QString>{
                  {odd + "/loopvid.mp4", "The file could not be opened: Too many levels of symbolic links"},
                  {odd + "/dangling.mp4", "The file could not be opened: No such file or directory"},
                  {odd + "/garbage.mp4", notVideo},
                  {odd + "/swapped.mp4", notVideo},
              }));
    EXPECT_EQ(count("SELECT count(*) FROM videos"), 1);
    const auto fine = stored(Lumbrel::VideoIndexer::videoId(QUrl::fromLocalFile(odd + "/fine.mp4")));
    ASSERT_TRUE(fine);
    // Finding the cue's words in the search table shows that the sidecar was matched to fine.mp4
    // and read in spite of its name.
    EXPECT_EQ(
        count("SELECT count(*) FROM fts_videos WHERE video_id = ? AND content = 'words under a strange name'",
              {fine->id}),
        1);
    expectStoredVideosComplete();
    std::remove(srt.constData()); // a name the temporary folder's own clean-up cannot remove
}

TEST_F(ViewModelImportTest, AFolderThatCannotBeReadIsNamedWithTheReason)
{
    // Root may read a folder whatever its permissions, so under root the helper tries to run the
    // test again as another user. If "here" is set, this process goes on itself.
    const TestSupport::UnprivilegedRun elsewhere = TestSupport::runUnprivileged();
    if (!elsewhere.here) {
        if (!elsewhere.ran) {
            GTEST_SKIP()
                << "Running as root, where folder permissions do not hold, and the test could not run "
                   "again as the user nobody (setpriv).";
        }
        // The other run did the checking; its output is shown only if it failed.
        EXPECT_TRUE(elsewhere.passed) << elsewhere.output.toStdString();
        return;
    }
    // The videos folder itself: said as for a missing one.
    const QString locked = dir.filePath("locked");
    clip(locked + "/inside.mp4");
    // An empty set removes every permission, so even the owner can't list the folder. The clip has
    // to be copied in before this.
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    useVideosFolder(locked);
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(eventually([&] { return model.errorMessage().has_value(); }));
    EXPECT_EQ(model.errorMessage(), "The videos folder can't be read:\n" + locked +
                                        "\n\nPermission denied\n\nAllow reading it, or choose another one in "
                                        "Settings.");
    EXPECT_FALSE(model.imports().lastImportResult());

    // A folder inside it: named in the notices, and the rest imported.
    clip(videos + "/Open/a.mp4");
    clip(videos + "/Shut/b.mp4");
    ASSERT_TRUE(QFile::setPermissions(videos + "/Shut", QFileDevice::Permissions()));
    useVideosFolder(videos);
    // The message about the locked folder would otherwise still be there at the end, where no
    // message is expected.
    model.setErrorMessage(std::nullopt);
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(finished());
    EXPECT_EQ(model.imports().lastImportResult()->indexed, 1);
    EXPECT_EQ(
        model.imports().lastImportResult()->errors,
        (QHash<QString, QString>{{videos + "/Shut", "The folder could not be read: Permission denied"}}));
    // Nothing new the next time: still not "No video files found.".
    model.imports().setLastImportResult(std::nullopt);
    model.imports().importFromVideosFolder();
    ASSERT_TRUE(eventually([&] { return model.imports().lastImportResult().has_value(); }));
    // a.mp4 is already in the library and Shut is still unreadable, so the outcome is a result
    // with one error and nothing indexed, in place of a message.
    EXPECT_EQ(model.imports().lastImportResult()->indexed, 0);
    EXPECT_EQ(model.imports().lastImportResult()->errors.size(), 1);
    EXPECT_FALSE(model.errorMessage());
    // The owner's rights are given back because emptying a folder needs them, and the temporary
    // folder could not be removed otherwise.
    for (const QString& folder : {locked, videos + "/Shut"}) {
        QFile::setPermissions(folder,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}
