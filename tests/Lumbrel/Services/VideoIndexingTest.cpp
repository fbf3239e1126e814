// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Indexing real clips of several containers into a private library.
#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/Services/Cancellation.h"
#include "Lumbrel/Services/VideoIndexer.h"
#include "Norvane/MediaClips.h"
#include "Norvane/Playback/Player.h"
#include "TestSupport.h"

#include <QCoroFuture>
#include <QDir>
#include <QImage>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

using namespace Lumbrel;
using TestSupport::run;
using TestSupport::writeFile;

namespace
{

// Makes short clips with ffmpeg arguments, indexes them with VideoIndexer and checks what comes
// back against the database, the search and the thumbnails folder. The fixture gives each test its
// own root folder and an indexer tied to the library of its base class. Many files go through
// indexAll, which runs them in batches and turns exceptions into text; single files go through
// index() directly, so their exceptions reach the test. Clips and sidecars must be on disk before
// indexing starts, since both are read then.
QStringList clipArgs(const QString& seconds, const QStringList& codec)
{
    QStringList args{"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-t", seconds};
    args << codec;
    return args;
}
// The fastest x264 preset keeps encoding short, and yuv420p is the pixel format that decoders most
// widely accept.
const QStringList h264{"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};

// Holds the root and the indexer; the library, spotlight, thumbnails and db come from the base
// class, which is built first, so the initialisers here can use them.
class VideoIndexingTest : public LibraryFixture
{
protected:
    // Just a path: the folder appears when a test writes into it.
    QString root = dir.filePath("videos");
    // The clips object is handed over as a function, so instance() runs when the indexer asks for
    // it and not while the fixture is built.
    VideoIndexer indexer{library, spotlight, thumbnails, [] { return MediaClips::instance(); }};

    QUrl url(const QString& relative) const { return QUrl::fromLocalFile(root + "/" + relative); }
    QUrl rootUrl() const { return QUrl::fromLocalFile(root); }

    // The query must give a row with a column named n, which is why the statements below say "AS
    // n".
    qint64 count(const QString& sql, const SqlParams& params = {})
    {
        return db.query(sql, params).result().first().value("n").toLongLong();
    }
};

// Indexes every file with at most `width` jobs at once; returns each file's video or error text.
QCoro::Task<QHash<QString, QString>> indexAll(VideoIndexer& indexer, QList<QUrl> files, QUrl root, int width,
                                              QHash<QString, Video>* videos)
{
    // The files and the root are taken by value and so live in the coroutine itself. The indexer
    // and *videos are borrowed and must outlive the task.
    QHash<QString, QString> errors;
    // The next batch waits for the whole of this one: 8 files at width 3 run as 3, 3 and 2. The
    // width must be above zero, or start would not advance.
    for (qsizetype start = 0; start < files.size(); start += width) {
        std::vector<std::pair<QUrl, QCoro::Task<Video>>> running;
        for (qsizetype i = start; i < std::min(files.size(), start + width); ++i) {
            // A QCoro task begins to run when it is called, so filling this vector starts the
            // batch; the awaits further down just collect the results.
            running.emplace_back(files[i], indexer.index(files[i], root));
        }
        for (auto& [file, task] : running) {
            try {
                Video video = co_await std::move(task);
                videos->insert(file.toLocalFile(), video);
            } catch (const std::exception& e) {
                // Caught per file, so one failure does not keep the rest of the batch from being
                // awaited and recorded.
                errors.insert(file.toLocalFile(), QString::fromUtf8(e.what()));
            }
        }
    }
    co_return errors;
}

} // namespace

TEST_F(VideoIndexingTest, IndexesAFolderTreeOfContainersAndSidecars)
{
    ASSERT_TRUE(TestSupport::makeClip(root + "/Lectures/Talk [AbCdEf12345].mp4", clipArgs("2", h264)));
    // The cue at 0.5 s starts the passage at second 0, and the one at 12 s still joins it as its
    // closing cue, hence one passage for this file.
    ASSERT_TRUE(writeFile(root + "/Lectures/Talk [AbCdEf12345].srt",
                          "1\n00:00:00,500 --> 00:00:01,000\nwelcome to the lecture\n\n"
                          "2\n00:00:12,000 --> 00:00:13,000\nsecond passage here\n"));
    ASSERT_TRUE(TestSupport::makeClip(root + "/Lectures/Deep/Nested.mkv", clipArgs("2", h264)));
    ASSERT_TRUE(writeFile(root + "/Lectures/Deep/Nested.en.srt",
                          "1\r\n00:00:01,000 --> 00:00:02,000\r\ncarriage returns work\r\n"));
    ASSERT_TRUE(
        TestSupport::makeClip(root + "/Music/Clip.webm",
                              clipArgs("2", {"-c:v", "libvpx", "-deadline", "realtime", "-b:v", "200k"})));
    ASSERT_TRUE(writeFile(root + "/Music/Clip.srt", "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9 latin-1\n"));
    ASSERT_TRUE(TestSupport::makeClip(root + "/Top.mov", clipArgs("2", h264)));
    ASSERT_TRUE(TestSupport::makeClip(root + "/Other/Old.avi", clipArgs("2", {"-c:v", "mpeg4"})));
    ASSERT_TRUE(TestSupport::makeClip(root + "/Other/.hidden.mp4", clipArgs("2", h264)));
    ASSERT_TRUE(writeFile(root + "/Broken/Empty.mp4", ""));
    // The name passes the listing, which goes by extension; the content is what must be refused.
    ASSERT_TRUE(writeFile(root + "/Broken/Garbage.mkv", QByteArray(30000, '\x5a')));
    ASSERT_TRUE(writeFile(root + "/notes.txt", "not a video"));

    const QList<QUrl> files = VideoIndexer::videoFiles(rootUrl());
    // Six real clips and the two broken ones; the sidecars and notes.txt are not listed.
    ASSERT_EQ(files.size(), 8);
    QHash<QString, Video> videos;
    const auto errors = run(indexAll(indexer, files, rootUrl(), 3, &videos));
    // Files that hold no video are reported, not kept as videos without a duration or a picture;
    // nothing else suffers.
    const QString notVideo =
        "VideoIndexer error 4: The file could not be read as a video, so it was not added.";
    // The whole map is compared, so an error for one of the good clips would fail here as well.
    EXPECT_EQ(errors, (QHash<QString, QString>{{url("Broken/Empty.mp4").toLocalFile(), notVideo},
                                               {url("Broken/Garbage.mkv").toLocalFile(), notVideo}}));

    const struct {
        const char* file;
        const char* title;
        const char* category;
        qint64 passages;
    } expected[] = {{"Lectures/Talk [AbCdEf12345].mp4", "Talk", "Lectures", 1},
                    {"Lectures/Deep/Nested.mkv", "Nested", "Lectures", 1},
                    {"Music/Clip.webm", "Clip", "Music", 1}, // a Latin-1 sidecar is read as Windows-1252
                    {"Top.mov", "Top", "videos", 0},
                    {"Other/Old.avi", "Old", "Other", 0},
                    {"Other/.hidden.mp4", ".hidden", "Other", 0}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.file);
        // A missing entry gives an empty Video, which the id check then catches.
        const Video v = videos.value(url(e.file).toLocalFile());
        EXPECT_EQ(v.id, VideoIndexer::videoId(url(e.file)));
        EXPECT_EQ(v.title, e.title);
        EXPECT_EQ(v.category, e.category);
        EXPECT_EQ(v.tags, QStringList{e.category});
        // Containers round the length to their own frames and time units, so it is compared with a
        // margin.
        EXPECT_NEAR(v.duration, 2.0, 0.25);
        EXPECT_EQ(v.thumbnailPath, thumbnails + "/" + v.id + ".png");
        const QImage thumbnail(v.thumbnailPath, "PNG");
        // The 320 by 180 source is scaled up by 1.5, which keeps its 16:9 shape.
        EXPECT_EQ(thumbnail.size(), QSize(480, 270));
        // The text index holds one row per passage, so a video without a sidecar has none.
        EXPECT_EQ(count("SELECT count(*) AS n FROM fts_videos WHERE video_id = ?", {v.id}), e.passages);
    }
    EXPECT_EQ(videos.value(url("Lectures/Talk [AbCdEf12345].mp4").toLocalFile()).youtubeId,
              QString("AbCdEf12345"));

    for (const char* broken : {"Broken/Empty.mp4", "Broken/Garbage.mkv"}) {
        EXPECT_FALSE(videos.contains(url(broken).toLocalFile())) << broken;
        EXPECT_FALSE(QFileInfo::exists(thumbnails + "/" + VideoIndexer::videoId(url(broken)) + ".png"))
            << broken;
    }
    // The two broken files left no row behind.
    EXPECT_EQ(count("SELECT count(*) AS n FROM videos"), 6);
    EXPECT_EQ(db.query("PRAGMA integrity_check").result().first().value("integrity_check").toString(), "ok");
    EXPECT_EQ(index.items().size(), 6);

    // Goes from a word in a sidecar to its passage, which shows that the search reads what the
    // indexer wrote.
    const auto found = run(search.search("welcome"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().passages.first().time, 0);
}

TEST_F(VideoIndexingTest, IndexingAgainUpdatesInPlace)
{
    const QString path = root + "/Talks/Again.mp4";
    ASSERT_TRUE(TestSupport::makeClip(path, clipArgs("2", h264)));
    ASSERT_TRUE(writeFile(root + "/Talks/Again.srt", "1\n00:00:01,000 --> 00:00:02,000\nold words\n"));
    const Video first = run(indexer.index(url("Talks/Again.mp4"), rootUrl()));

    // From here on the row is edited as a user or another tool might; the second indexing has to
    // keep these values.
    run(library.renameVideo(first.id, "Edited"));
    exec("UPDATE videos SET channel = 'Chan', youtube_id = 'kept', last_position = 30, date_added = 'then' "
         "WHERE id = ?",
         {first.id});
    // A time of -1 marks a description row. Indexing again replaces the subtitle rows, from 0
    // upward, and must leave this one.
    exec("INSERT INTO fts_videos (video_id, time, content) VALUES (?, -1, 'description text')", {first.id});
    ASSERT_TRUE(writeFile(root + "/Talks/Again.srt", "1\n00:00:01,000 --> 00:00:02,000\nnew words\n"));

    // The root is now the Talks folder itself. A file directly in its root takes the root's name
    // as its category, so the result is Talks as before.
    const Video second = run(indexer.index(url("Talks/Again.mp4"), QUrl::fromLocalFile(root + "/Talks")));
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(second.title, "Edited");
    EXPECT_EQ(second.channel, QString("Chan"));
    EXPECT_EQ(second.youtubeId, QString("kept"));
    EXPECT_EQ(second.lastPosition, 30);
    EXPECT_EQ(second.category, "Talks");
    EXPECT_EQ(second.tags.size(), 1); // the same category tag, kept once
    EXPECT_EQ(db.query("SELECT date_added FROM videos").result().first().value("date_added").toString(),
              "then");
    // The old passages must go when new ones are written, or a search would find words that are no
    // longer in the sidecar.
    EXPECT_TRUE(run(search.search("old")).isEmpty());
    EXPECT_EQ(run(search.search("new")).size(), 1);
    EXPECT_EQ(run(search.search("description")).size(), 1);

    // With the sidecar gone the next indexing clears its passages. The count leaves out the
    // description row, whose time is below zero.
    QFile::remove(root + "/Talks/Again.srt");
    run(indexer.index(url("Talks/Again.mp4"), rootUrl()));
    EXPECT_EQ(count("SELECT count(*) AS n FROM fts_videos WHERE time >= 0"), 0);
}

TEST_F(VideoIndexingTest, CancelledOrUnreadableIndexingWritesNothing)
{
    std::stop_source stop;
    // The stop is requested before indexing begins, so the outcome does not depend on timing.
    stop.request_stop();
    ASSERT_TRUE(TestSupport::makeClip(root + "/A/x.mp4", clipArgs("1", h264)));
    EXPECT_THROW(run(indexer.index(url("A/x.mp4"), rootUrl(), stop.get_token())), CancellationError);
    EXPECT_EQ(count("SELECT count(*) AS n FROM videos"), 0);

    // A read-back that finds nothing is the indexer's own error.
    exec("CREATE TRIGGER vanish AFTER INSERT ON tags BEGIN DELETE FROM videos WHERE id = NEW.video_id; END");
    try {
        run(indexer.index(url("A/x.mp4"), rootUrl()));
        FAIL() << "indexing succeeded";
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.domain(), "VideoIndexer");
        // Code 1 is the failed read-back; the other tests expect 2 for a name that is not UTF-8
        // and 4 for a file that is no video.
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Failed to retrieve video after indexing");
    }
}

TEST_F(VideoIndexingTest, ThreeJobsAtOnceOverThirtyClips)
{
    QList<QUrl> files;
    for (int i = 0; i < 30; ++i) {
        const QString name = QString("Batch/clip%1.mp4").arg(i, 2, 10, QChar('0'));
        ASSERT_TRUE(TestSupport::makeClip(
            root + "/" + name, {"-f", "lavfi", "-i", "testsrc2=size=160x90:rate=10", "-t", "1", "-c:v",
                                "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
        QString srt;
        // The three cues start at 1, 11 and 21 seconds. They lie past the end of the one-second
        // clip, which does not keep them from being stored.
        for (int c = 0; c < 3; ++c) {
            srt += QString("%1\n00:00:%2,000 --> 00:00:%2,500\nclip %3 passage %1\n\n")
                       .arg(c + 1)
                       .arg(c * 10 + 1, 2, 10, QChar('0'))
                       .arg(i);
        }
        ASSERT_TRUE(writeFile(root + "/" + QString(name).replace(".mp4", ".srt"), srt.toUtf8()));
        files.append(url(name));
    }
    QHash<QString, Video> videos;
    // Thirty files at width 3 make ten batches, with up to three jobs writing to one database.
    const auto errors = run(indexAll(indexer, files, rootUrl(), 3, &videos));
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(count("SELECT count(*) AS n FROM videos"), 30);
    // One category tag per video: none lost and none doubled while the jobs overlap.
    EXPECT_EQ(count("SELECT count(*) AS n FROM tags WHERE tag = 'Batch'"), 30);
    // Cues at 1, 11 and 21 s: the second closes the first passage, the third starts another.
    EXPECT_EQ(count("SELECT count(*) AS n FROM fts_videos"), 60);
    EXPECT_EQ(db.query("PRAGMA integrity_check").result().first().value("integrity_check").toString(), "ok");
}

TEST_F(VideoIndexingTest, AFileWhoseNameIsNotUtf8IsReportedNotStored)
{
    // The name is put together from bytes, because 0xFF has no place in a QString that is turned
    // back into a file name.
    const QByteArray folder = QFile::encodeName(root);
    ASSERT_TRUE(QDir().mkpath(root));
    FILE* f = std::fopen((folder + "/bad\xffname.mp4").constData(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    const QList<QUrl> listed = VideoIndexer::videoFiles(rootUrl());
    // The file is listed, so the refusal must come from index() and not from the search for files.
    ASSERT_EQ(listed.size(), 1);
    try {
        // The listed address holds U+FFFD where the disk has 0xFF, so a path stored from it would
        // lead to no file.
        run(indexer.index(listed.first(), rootUrl()));
        FAIL() << "indexed a file that no stored path can open";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.domain(), "VideoIndexer");
        EXPECT_EQ(error.code(), 2);
        EXPECT_TRUE(error.description().contains("UTF-8")) << error.description().toStdString();
    }
    EXPECT_EQ(count("SELECT count(*) AS n FROM videos"), 0);
}

// What a user sees on the terminal that started the program: nothing, unless they switch a log on.
TEST_F(VideoIndexingTest, IndexingFiftyFilesAndPlayingAClipPrintNothing)
{
    ASSERT_TRUE(TestSupport::makeClip(root + "/Quiet/source.mp4", clipArgs("2", h264)));
    QList<QUrl> files;
    for (int i = 0; i < 50; ++i) {
        const QString name = QString("Quiet/copy%1.mp4").arg(i);
        // One clip is encoded and copied 50 times. The source itself is not in the list, so 50
        // videos are expected at the end, and it serves as the clip to play.
        ASSERT_TRUE(QFile::copy(root + "/Quiet/source.mp4", root + "/" + name));
        ASSERT_TRUE(writeFile(root + "/" + QString(name).replace(".mp4", ".srt"),
                              "1\n00:00:00,500 --> 00:00:01,000\nquiet words\n"));
        files.append(url(name));
    }

    // A desktop session always has its runtime folder; without one, libwayland (probed by libvlc's
    // outputs) complains on its own.
    QTemporaryDir runtime;
    ASSERT_TRUE(
        QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    // A guard, because an ASSERT that fails leaves the function early and the variable would then
    // keep pointing to a folder that is deleted.
    const auto restoreRuntime = qScopeGuard([&] {
        if (previousRuntime.isEmpty()) {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            qputenv("XDG_RUNTIME_DIR", previousRuntime);
        }
    });
    QTemporaryFile terminal;
    ASSERT_TRUE(terminal.open());
    // Text still in the buffers belongs to what ran before; unless it is flushed here it would
    // land in the temporary file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps copies of the real descriptors. The redirection works on descriptors and not on
    // streams, so output that libraries write directly is caught too.
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(terminal.handle(), STDOUT_FILENO);
    ::dup2(terminal.handle(), STDERR_FILENO);
    QHash<QString, QString> errors;
    bool played = false;
    {
        // The block ends before the streams are put back, so whatever the player prints while it
        // is destroyed is also caught.
        QHash<QString, Video> videos;
        errors = run(indexAll(indexer, files, rootUrl(), 3, &videos));
        Norvane::Player player(MediaClips::instance());
        player.play(url("Quiet/source.mp4"));
        // Half a second into a clip of two seconds shows that it really plays; the 30 seconds are
        // an upper bound for slow machines.
        played = TestSupport::waitUntil([&] { return player.currentTimeMs() >= 500; }, 30000);
        player.stop();
        // Stopping takes effect later, so the state is awaited before the player goes away.
        TestSupport::waitUntil([&] { return player.state() == Norvane::PlayerState::stopped; }, 10000);
    }
    // Buffered text must reach the file before the descriptors change back, or it would appear on
    // the real terminal and be missed.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);

    // Checked after the streams are restored, so that a failure message is visible and does not
    // count as printed output.
    EXPECT_TRUE(errors.isEmpty()) << errors.values().join("; ").toStdString();
    EXPECT_TRUE(played);
    EXPECT_EQ(count("SELECT count(*) AS n FROM videos"), 50);
    // Opened anew by name to read from the beginning, as the first handle stands at the end of
    // what was written.
    QFile printed(terminal.fileName());
    ASSERT_TRUE(printed.open(QIODevice::ReadOnly));
    // Cut to 2000 bytes to keep a failure message readable; one byte is enough to fail.
    EXPECT_EQ(printed.readAll().left(2000).toStdString(), "");
}

// A thumbnail's name taken by something else (a link to a file outside the folder, a FIFO) is left as it
// is, said in a line, and the video is added without a picture.
TEST_F(VideoIndexingTest, AThumbnailNameThatIsNoFileOfOursIsLeftAlone)
{
    ASSERT_TRUE(TestSupport::makeClip(root + "/A/linked.mp4", clipArgs("1", h264)));
    ASSERT_TRUE(TestSupport::makeClip(root + "/A/piped.mp4", clipArgs("1", h264)));
    const QString outside = dir.filePath("outside.png");
    ASSERT_TRUE(writeFile(outside, "the user's own file"));
    ASSERT_TRUE(QDir().mkpath(thumbnails));
    // The picture's name comes from the video's id, so the test can work it out and occupy it
    // before indexing.
    const QString linked = thumbnails + "/" + VideoIndexer::videoId(url("A/linked.mp4")) + ".png";
    const QString piped = thumbnails + "/" + VideoIndexer::videoId(url("A/piped.mp4")) + ".png";
    ASSERT_TRUE(QFile::link(outside, linked));
    // Opening a FIFO for writing blocks until something reads from it, so the indexer has to look
    // at the kind of file before it opens it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(piped).constData(), 0600), 0);

    // The two videos are indexed one after the other while output is captured, which fixes the
    // order of the two lines compared below.
    testing::internal::CaptureStdout();
    const Video a = run(indexer.index(url("A/linked.mp4"), rootUrl()));
    const Video b = run(indexer.index(url("A/piped.mp4"), rootUrl()));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, QStringLiteral(
                       "VideoIndexer: the thumbnail is not written: \u201C%1\u201D is not a regular file "
                       "but a link; it is left alone.\n"
                       "VideoIndexer: the thumbnail is not written: \u201C%2\u201D is not a regular file; "
                       "it is left alone.\n")
                       .arg(linked, piped)
                       .toStdString());
    EXPECT_TRUE(a.thumbnailPath.isEmpty());
    EXPECT_TRUE(b.thumbnailPath.isEmpty());
    // The link is still a link and its target still has its text: the picture was written neither
    // in place of the link nor through it.
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_FALSE(QFileInfo(piped).isFile());
    QFile in(outside);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), "the user's own file");
    // QDir::System is needed for the FIFO to be listed. A count of 2 means that no half-written
    // picture was left beside the two names.
    EXPECT_EQ(QDir(thumbnails)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
              2);
}
