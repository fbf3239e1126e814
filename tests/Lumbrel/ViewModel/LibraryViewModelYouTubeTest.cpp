// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/FakeTools.h"
#include "Lumbrel/LibraryViewModelFixture.h"
#include "Lumbrel/LocalHttpServer.h"
#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/Services/YouTubeMetadataService.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

using namespace std::chrono_literals;
using Lumbrel::LibraryViewModel;
using Lumbrel::LibraryYouTube;
using Lumbrel::SidebarItem;
using Lumbrel::YouTubeDownloadService;
using Lumbrel::YouTubeMetadataService;

// Runs the view model's YouTube half against fake command-line tools and a local HTTP server, with
// a temporary videos folder. A test first scripts what the tool and the oEmbed endpoint will
// answer, then starts a fetch or a download, waits for its busy flag to fall, and checks the
// result text, the database and the arguments the tool received. The members are built in the
// order declared, and that order matters: downloads needs the tools folder, metadata needs
// downloads and the server, and videosFolder needs home.
class YouTubeViewModel : public ViewModelFixture
{
protected:
    FakeToolFolder tools;
    LocalHttpServer oEmbed;
    YouTubeDownloadService downloads{{tools.folder()}};
    YouTubeMetadataService metadata{downloads, oEmbed.url("/oembed"), 2s, 20s};
    // The videos folder is one level below this, so tests can place things beside it and see
    // whether anything gets written outside.
    QTemporaryDir home;
    QString videosFolder = home.filePath("videos");

    void SetUp() override
    {
        // By default the endpoint knows no video, so a fetch whose tool fails has nothing to fall
        // back on unless the test sets another answer.
        oEmbed.answer(404, "{}");
        vm.youTube().setYouTubeServices(downloads, metadata);
        QDir().mkpath(videosFolder);
        // This setting is not part of the fixture object and would outlive it; TearDown() clears
        // it again.
        Lumbrel::setVideosFolderURL(QUrl::fromLocalFile(videosFolder));
    }
    void TearDown() override
    {
        Lumbrel::setVideosFolderURL(std::nullopt);
        ViewModelFixture::TearDown();
    }

    // Writes the column directly. Videos added without this have no stored id, and the id can then
    // come only from the brackets in their file name.
    void setYoutubeId(const QString& videoId, const QString& youtubeId)
    {
        exec("UPDATE videos SET youtube_id = ? WHERE id = ?", {youtubeId, videoId});
    }
    // Descriptions share the table with subtitle cues and are told apart by a time of -1, where a
    // cue carries its own time.
    void addDescriptionRow(const QString& videoId, const QString& text)
    {
        exec("INSERT INTO fts_videos (video_id, time, content) VALUES (?, -1, ?)", {videoId, text});
    }
    // Gives the description rows only. An empty list means there is no row, which differs from a
    // row with empty text.
    QStringList descriptionRows(const QString& videoId)
    {
        QStringList rows;
        for (const auto& row :
             db.query("SELECT content FROM fts_videos WHERE video_id = ? AND time = -1", {videoId})
                 .result()) {
            rows.append(row.value("content").toString());
        }
        return rows;
    }
    // Goes through the real search service and lists one id per hit, so a video found twice would
    // appear twice and fail an exact comparison.
    QStringList searchHits(const QString& text)
    {
        QStringList ids;
        for (const auto& result : TestSupport::run(search.search(text))) {
            ids.append(result.videoId);
        }
        return ids;
    }
    // The awaited call returns once the run has been started, with the loop still going, so the
    // end has to be waited for separately. A failed ASSERT_TRUE leaves only this helper, and the
    // calling test carries on.
    void enrichToTheEnd()
    {
        TestSupport::run(vm.youTube().enrichYouTubeMetadata());
        ASSERT_TRUE(eventually([this] { return !vm.youTube().isEnriching(); }));
    }
    // Also fits a download that is turned away at once, since the busy flag is then already down
    // when the wait begins.
    void downloadToTheEnd(const QString& url, const QString& folder)
    {
        vm.youTube().downloadFromYouTube(url, folder);
        ASSERT_TRUE(eventually([this] { return !vm.youTube().isDownloading(); }, 60000));
    }
    // The file the fake tool hands over in the tests that need a download to finish and be
    // indexed.
    QString clip() { return MediaClips::video("youtube-source.mp4", "160x90", "1"); }
};

// ---- Metadata fetching ----

TEST_F(YouTubeViewModel, NothingToFetchLeavesTheRunAlone)
{
    // Three ways of not being a candidate: v1 has a channel, v2 has a description, and v3 has no
    // id in either the column or the file name.
    addVideo("v1", "Has channel");
    setYoutubeId("v1", "aaaaaaaaaaa");
    exec("UPDATE videos SET channel = 'C' WHERE id = 'v1'");
    addVideo("v2", "Empty description counts", "/videos/T [bbbbbbbbbbb].mp4");
    // An empty description is not NULL. It records that the video was asked about before, so the
    // bracketed id alone does not make v2 a candidate.
    exec("UPDATE videos SET video_description = '' WHERE id = 'v2'");
    addVideo("v3", "No id at all", "/videos/Plain.mp4");
    TestSupport::run(vm.youTube().enrichYouTubeMetadata());
    // The message is set although no run took place; the status stays empty and no task is left
    // behind.
    EXPECT_EQ(vm.youTube().lastEnrichResult(),
              "Nothing to fetch — all videos with a YouTube id already have metadata.");
    EXPECT_FALSE(vm.youTube().isEnriching());
    EXPECT_EQ(vm.youTube().enrichTask(), std::nullopt);
    EXPECT_EQ(vm.youTube().enrichStatus(), "");
}

TEST_F(YouTubeViewModel, FetchesEachCandidateAndCountsFailures)
{
    // The three candidates cover a full answer, a failure and an id known only from the file name.
    // The titles are in alphabetical order and so are the expected statuses.
    addVideo("va", "A first");
    setYoutubeId("va", "aaaaaaaaaaa");
    addVideo("vb", "B second");
    setYoutubeId("vb", "bbbbbbbbbbb");
    addVideo("vc", "C third", "/videos/C third [ccccccccccc].mp4");
    // The date comes as eight digits, 20091025, and is stored with hyphens as 2009-10-25.
    tools.setJson("aaaaaaaaaaa", R"({"channel": "A channel", "description": "never gonna give you up",
                                     "upload_date": "20091025"})");
    // The oEmbed endpoint answers 404 here, so with the tool failing as well nothing is left for
    // this video and it counts as failed.
    tools.failFor("bbbbbbbbbbb");
    // With no "channel" in the answer, the uploader is stored as the channel.
    tools.setJson("ccccccccccc", R"({"uploader": "C uploader"})");
    // Selected before the run, so the check below shows that the selected copy is refreshed and
    // not just the stored row.
    vm.setSelectedVideo(stored("va"));

    // The handlers write into these locals by reference, so the run has to be over before the test
    // returns; enrichToTheEnd() waits for that.
    QList<qint64> counts;
    QList<double> progress;
    QStringList statuses;
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::enrichCountChanged,
                     [&] { counts.append(vm.youTube().enrichCount()); });
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::enrichProgressChanged,
                     [&] { progress.append(vm.youTube().enrichProgress()); });
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::enrichStatusChanged,
                     [&] { statuses.append(vm.youTube().enrichStatus()); });
    enrichToTheEnd();

    // The count is of videos dealt with, so the failed second one advances it too. Progress is the
    // count over the total: 1/3, 2/3, then 1.
    EXPECT_EQ(counts, QList<qint64>({1, 2, 3}));
    ASSERT_EQ(progress.size(), 3);
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 3);
    EXPECT_DOUBLE_EQ(progress[1], 2.0 / 3);
    EXPECT_DOUBLE_EQ(progress[2], 1.0);
    EXPECT_EQ(statuses, QStringList({"Starting…", "A first", "B second", "C third"}));
    EXPECT_EQ(vm.youTube().enrichTotal(), 3);
    // The summary names the video that failed and why.
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 2 of 3 videos. 1 failed.\n\n"
                                               "\"B second\": yt-dlp stopped without saying why.");
    EXPECT_EQ(vm.youTube().enrichTask(), std::nullopt);

    const auto a = stored("va");
    EXPECT_EQ(a->channel, "A channel");
    EXPECT_EQ(a->uploadDate, "2009-10-25");
    EXPECT_EQ(vm.selectedVideo()->channel, "A channel");
    EXPECT_EQ(stored("vb")->channel, std::nullopt);
    // The id found in the file name is stored with the metadata.
    EXPECT_EQ(stored("vc")->youtubeId, "ccccccccccc");
    EXPECT_EQ(stored("vc")->channel, "C uploader");
    // The description is searchable through the subtitle search.
    EXPECT_EQ(searchHits("gonna give"), QStringList({"va"}));
}

TEST_F(YouTubeViewModel, AnAnswerWithoutAnyTextIsNotCountedAsFetched)
{
    addVideo("v1", "Quiet", "/videos/Quiet [qqqqqqqqqqq].mp4");
    // The tool itself succeeds but its fields are null, and the oEmbed answer has no author_name,
    // so neither source gives anything worth storing.
    tools.setJson(R"({"channel": null, "description": null})");
    oEmbed.answer(200, R"({"title": "no author here"})");
    enrichToTheEnd();
    EXPECT_EQ(vm.youTube().lastEnrichResult(),
              "Fetched YouTube metadata for 0 of 1 videos. 1 failed.\n\n"
              "\"Quiet\": YouTube gave no channel, description or upload date.");
    EXPECT_EQ(vm.youTube().lastEnrichDetails(), "");
    // Nothing is written for such a video, not even the id read from its file name.
    EXPECT_EQ(stored("v1")->youtubeId, std::nullopt);
}

TEST_F(YouTubeViewModel, OEmbedFillsInWhenTheToolGivesNothing)
{
    addVideo("v1", "Only channel", "/videos/X [ooooooooooo].mp4");
    // The tool fails and the channel comes from author_name alone. That is enough for the video to
    // count as fetched, and the tool's failure is not mentioned in the result.
    tools.setMode("fail");
    oEmbed.answer(200, R"({"author_name": "From oEmbed"})");
    enrichToTheEnd();
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 1 of 1 videos.");
    EXPECT_EQ(stored("v1")->channel, "From oEmbed");
}

TEST_F(YouTubeViewModel, AnEmptyDescriptionReplacesTheOldDescriptionRowWithNone)
{
    addVideo("v1", "T", "/videos/T [ddddddddddd].mp4");
    addDescriptionRow("v1", "stale words");
    // A cue of the same video in the same table. Replacing the description must touch only the row
    // at time -1, so this one has to survive.
    exec("INSERT INTO fts_videos (video_id, time, content) VALUES ('v1', 5, 'a subtitle cue')");
    tools.setJson(R"({"channel": "C", "description": ""})");
    enrichToTheEnd();
    EXPECT_EQ(descriptionRows("v1"), QStringList());
    EXPECT_EQ(count("SELECT COUNT(*) FROM fts_videos WHERE video_id = 'v1' AND time = 5"), 1);
    // The column keeps the empty text and not NULL, which is what stops a later run from asking
    // for this video again.
    EXPECT_EQ(stored("v1")->videoDescription, "");
}

TEST_F(YouTubeViewModel, AFailedStoreRollsBackAndCountsAsFailed)
{
    addVideo("v1", "T", "/videos/T [eeeeeeeeeee].mp4");
    addDescriptionRow("v1", "old words");
    // Makes the database itself refuse the update of the videos row when the channel becomes
    // "Boom", so the failure strikes while the metadata is being stored, after a good answer.
    exec("CREATE TRIGGER refuse BEFORE UPDATE OF channel ON videos WHEN NEW.channel = 'Boom' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    tools.setJson(R"({"channel": "Boom", "description": "new words"})");
    enrichToTheEnd();
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 0 of 1 videos. 1 failed.\n\n"
                                               "\"T\": The metadata could not be stored.");
    // Storing is all or nothing: after the refusal the old description row is still there and the
    // id from the file name has not been kept.
    EXPECT_EQ(descriptionRows("v1"), QStringList({"old words"}));
    EXPECT_EQ(stored("v1")->youtubeId, std::nullopt);
}

TEST_F(YouTubeViewModel, CancellingFinishesTheVideoInHandAndStops)
{
    // The first letter of each id makes the rest: va with title "A video", and so on. The
    // bracketed ids make all three candidates.
    for (const char* id : {"aaaaaaaaaaa", "bbbbbbbbbbb", "ccccccccccc"}) {
        addVideo(QString("v") + id[0], QString(id[0]).toUpper() + " video",
                 QString("/videos/X [") + id + "].mp4");
    }
    tools.setJson(R"({"channel": "C"})");
    // The first video's tool answers just after the cancel, as one already under way does: a tool
    // started on a loaded machine may not even have begun within the cancel's allowance.
    tools.setMode("gated");
    TestSupport::run(vm.youTube().enrichYouTubeMetadata());
    ASSERT_TRUE(vm.youTube().isEnriching());
    // The "waiting" file tells that the first tool is under way. A cancel sent earlier could
    // arrive before any video was in hand.
    ASSERT_TRUE(eventually([this] { return QFile::exists(tools.path("waiting")); }, 30000));
    vm.youTube().cancelEnrich();
    // Released only after the cancel. The other way round, the loop could already have moved on to
    // the second video.
    TestSupport::writeFile(tools.path("go"), "");
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isEnriching(); }));
    // The total stays at the three candidates, but the two that were never tried are not counted
    // as failures.
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 1 of 3 videos.");
    EXPECT_EQ(stored("va")->channel, "C");
    EXPECT_EQ(stored("vb")->channel, std::nullopt);
}

TEST_F(YouTubeViewModel, ARepeatedFetchRequestRunsOneLoopThatCancelStops)
{
    // A held shortcut asks again before the first request has listed the library.
    addVideo("va", "A", "/videos/A [aaaaaaaaaaa].mp4");
    // Two candidates are needed to tell one loop from two: a second loop would show as extra
    // counts after 1, 2 or as more than two tool runs.
    addVideo("vb", "B", "/videos/B [bbbbbbbbbbb].mp4");
    tools.setJson(R"({"channel": "C"})");
    QList<qint64> counts;
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::enrichCountChanged,
                     [&] { counts.append(vm.youTube().enrichCount()); });
    vm.youTube().startEnrichYouTubeMetadata();
    // The flag is up as soon as the first call returns, before any video has been fetched.
    EXPECT_TRUE(vm.youTube().isEnriching());
    vm.youTube().startEnrichYouTubeMetadata();
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isEnriching(); }));
    // Gives a stray second loop the chance to show itself before the counts are compared.
    drain();
    EXPECT_EQ(counts, QList<qint64>({1, 2}));
    EXPECT_EQ(tools.runs(), 2);
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 2 of 2 videos.");

    // Cancel right away reaches the one loop: at most the video in hand (when the listing was
    // already done) is fetched, never the rest.
    exec("UPDATE videos SET channel = NULL");
    // With the channels cleared both videos are candidates again, since the answer held no
    // description either.
    vm.youTube().startEnrichYouTubeMetadata();
    vm.youTube().startEnrichYouTubeMetadata();
    vm.youTube().cancelEnrich();
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isEnriching(); }));
    drain();
    // runs() keeps counting from the first half, which used two. Three therefore means one video
    // was fetched after the cancel and two means none.
    EXPECT_LE(tools.runs(), 3);
    // The expected text follows from the same count: 3 runs give "1 of 2 videos", 2 runs give "0
    // of 2 videos".
    EXPECT_EQ(vm.youTube().lastEnrichResult(),
              QString("Fetched YouTube metadata for %1 of 2 videos.").arg(tools.runs() - 2));
}

// A tool that ignores SIGTERM and leaves a grandchild in a session of its own: Cancel ends both within
// two seconds, saying "Cancelling…" on the card meanwhile.
TEST_F(YouTubeViewModel, CancelEndsAStubbornToolAndItsWholeTreeWithinTwoSeconds)
{
    // The second video is there to show that the loop stops after the cancelled one; runs() must
    // stay at 1.
    addVideo("va", "A video", "/videos/X [aaaaaaaaaaa].mp4");
    addVideo("vb", "B video", "/videos/X [bbbbbbbbbbb].mp4");
    tools.setMode("stubborn");
    TestSupport::run(vm.youTube().enrichYouTubeMetadata());
    // Waits until both the tool and its grandchild are running. Cancelling sooner would not show
    // that the whole tree is ended.
    ASSERT_TRUE(eventually([this] { return tools.runningIds().size() == 2; }, 20000));
    QElapsedTimer clock;
    // Started before the cancel, so time spent inside cancelEnrich() itself counts towards the
    // limit.
    clock.start();
    vm.youTube().cancelEnrich();
    // Read straight after the call, with no event loop turn between, so the status has to be set
    // by cancelEnrich() itself.
    EXPECT_EQ(vm.youTube().enrichStatus(), "Cancelling…");
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isEnriching(); }, 20000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(tools.anyRunning());
    EXPECT_EQ(tools.runs(), 1);
    // A video whose tool had to be ended counts as failed with its own reason, unlike one that
    // finishes after the cancel. The second video was never tried and is left out of the failures.
    EXPECT_EQ(vm.youTube().lastEnrichResult(), "Fetched YouTube metadata for 0 of 2 videos. 1 failed.\n\n"
                                               "\"A video\": The fetch was cancelled.");
}

TEST_F(YouTubeViewModel, CancelEndsAStubbornDownloadAndItsWholeTreeWithinTwoSeconds)
{
    tools.setMode("stubborn");
    vm.youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", "Music");
    // Both processes have to be up first, as in the metadata test, or there would be no tree to
    // end.
    ASSERT_TRUE(eventually([this] { return tools.runningIds().size() == 2; }, 20000));
    QElapsedTimer clock;
    clock.start();
    vm.youTube().cancelDownload();
    EXPECT_EQ(vm.youTube().downloadStatus(), "Cancelling…");
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isDownloading(); }, 20000));
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_FALSE(tools.anyRunning());
    // A cancelled download has its own wording, without the "Download failed:" that introduces
    // errors.
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Download cancelled.");
}

// ---- Downloads ----

TEST_F(YouTubeViewModel, AHugeToolErrorIsShownCapped)
{
    // A 10 MB error line laid out in the alert froze the window for minutes.
    tools.setMode("hugeerror");
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "Music");
    // Stops the test here if there is no result, because the next line dereferences the optional.
    ASSERT_TRUE(vm.youTube().lastDownloadResult());
    EXPECT_EQ(*vm.youTube().lastDownloadResult(), "Download failed: yt-dlp could not get the video.");
    // The tool's words go behind the details, capped.
    const QString shown = vm.youTube().lastDownloadDetails();
    EXPECT_TRUE(shown.startsWith("ERROR: xxxx")) << shown.left(80).toStdString();
    // At most 2000 characters of the tool's text plus the ellipsis, 2001 in all. The beginning is
    // kept and the end is cut.
    EXPECT_LE(shown.size(), 2001);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

// The tool's error line is said in a user's words, the line itself kept as the details.
TEST_F(YouTubeViewModel, AToolErrorIsSaidInWordsAUserUnderstands)
{
    tools.setMode("fail");
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "Music");
    EXPECT_EQ(vm.youTube().lastDownloadResult(),
              "Download failed: This video is not available on YouTube (removed, blocked or not yet live).");
    // "Video unavailable" is one of the messages that get a plain sentence of their own; the line
    // from the tool is kept word for word for the details.
    EXPECT_EQ(vm.youTube().lastDownloadDetails(), "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable");

    // The metadata tool says just "ERROR: unavailable", which has no sentence of its own and falls
    // back to the general one. A run can cover several videos, so the details put the title before
    // the tool's line.
    addVideo("v1", "Gone", "/videos/Gone [ggggggggggg].mp4");
    enrichToTheEnd();
    EXPECT_EQ(vm.youTube().lastEnrichResult(),
              "Fetched YouTube metadata for 0 of 1 videos. 1 failed.\n\n\"Gone\": "
              "yt-dlp could not get the video.");
    EXPECT_EQ(vm.youTube().lastEnrichDetails(), "Gone: ERROR: unavailable");

    // Dismissing the alert takes the details with it.
    vm.youTube().setLastDownloadResultValue(QVariant());
    // An invalid QVariant stands for no result, which is how the alert is dismissed through this
    // setter.
    EXPECT_EQ(vm.youTube().lastDownloadDetails(), "");
}

TEST_F(YouTubeViewModel, DownloadIndexesFetchesAndSelectsTheVideo)
{
    // A complete run: the tool delivers a real clip and metadata, and the view model then indexes
    // the file, fetches the metadata and selects the new video. The watch address carries a
    // further parameter, which must not end up in the id.
    tools.setSource(clip());
    tools.setJson(R"({"channel": "Singer", "description": "lyrics about giving up"})");
    QStringList statuses;
    QList<std::optional<double>> fractions;
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::downloadStatusChanged,
                     [&] { statuses.append(vm.youTube().downloadStatus()); });
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::downloadProgressChanged,
                     [&] { fractions.append(vm.youTube().downloadProgress()); });
    downloadToTheEnd("https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=3", "Music");

    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Added \"Song\" to Music.");
    ASSERT_TRUE(vm.selectedVideo());
    EXPECT_EQ(vm.selectedVideo()->title, "Song");
    // The category is the name of the folder the video was downloaded into.
    EXPECT_EQ(vm.selectedVideo()->category, "Music");
    EXPECT_EQ(vm.selectedVideo()->youtubeId, "dQw4w9WgXcQ");
    EXPECT_EQ(vm.selectedVideo()->channel, "Singer");
    EXPECT_EQ(vm.scrollToId(), vm.selectedVideo()->id);
    // The progress is cleared at the end, so the fractions have to be collected by the handler
    // while the download runs.
    EXPECT_EQ(vm.youTube().downloadProgress(), std::nullopt);
    EXPECT_EQ(statuses.first(), "Starting download…");
    // The tool's progress text is shown as it came, padding included, and its 42.5% becomes the
    // fraction 0.425.
    EXPECT_TRUE(statuses.contains("42.5% of   10.00MiB at    1.00MiB/s ETA 00:05"));
    // Only the last two statuses are fixed in place; how many progress lines come before them is
    // left open.
    EXPECT_EQ(statuses.mid(statuses.size() - 2), QStringList({"Indexing…", "Fetching metadata…"}));
    EXPECT_TRUE(fractions.contains(0.425));
    EXPECT_EQ(vm.youTube().downloadTask(), std::nullopt);
    EXPECT_EQ(titles(vm.videos()), QStringList({"Song"}));
    const QString id = vm.selectedVideo()->id;
    EXPECT_EQ(searchHits("lyrics"), QStringList({id}));
    // The word "subtitles" does not occur in the description, so this hit has to come from text
    // indexed with the download.
    EXPECT_EQ(searchHits("subtitles"), QStringList({id}));
}

TEST_F(YouTubeViewModel, DownloadWithoutMetadataIsStillAdded)
{
    tools.setSource(clip());
    tools.setMode("");
    // No answer from the tool and a 404 from oEmbed: the channel stays unset, yet the download
    // counts as a success and the video is added and selected.
    tools.setJson("");
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "youtube");
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Added \"Song\" to youtube.");
    EXPECT_EQ(vm.selectedVideo()->channel, std::nullopt);
}

TEST_F(YouTubeViewModel, AVideoAlreadyInTheLibraryIsShownInsteadOfDownloaded)
{
    struct Case {
        const char* path;
        const char* storedId;
    };
    // The id can be known from the column or only from the brackets in the file name; a null
    // storedId leaves the column unset so that the name alone has to do.
    for (const Case& c : {Case{"/videos/Stored by column.mp4", "dQw4w9WgXcQ"},
                          Case{"/videos/Stored by name [dQw4w9WgXcQ].mp4", nullptr}}) {
        // Each round adds a video with the id v1, so the one from the round before has to go
        // first.
        exec("DELETE FROM videos");
        addVideo("v1", "Never Gonna", c.path);
        if (c.storedId) {
            setYoutubeId("v1", c.storedId);
        }
        // Puts the sidebar on a tag, so the later check shows that it really moves to all(), where
        // the found video can be seen.
        vm.setCurrentSidebarItem(SidebarItem::tag("music"));
        // Clears what earlier runs recorded, so that nullopt below means the tool was not started
        // in this round.
        tools.forgetArguments();
        downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "youtube");
        EXPECT_EQ(vm.youTube().lastDownloadResult(),
                  "Already in your library: \"Never Gonna\" (Cat). Skipped the download.");
        EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::all());
        EXPECT_EQ(vm.selectedVideo()->id, "v1");
        EXPECT_EQ(vm.scrollToId(), "v1");
        // The status never got past its first text, because the duplicate was found before the
        // tool was started.
        EXPECT_EQ(vm.youTube().downloadStatus(), "Starting download…");
        EXPECT_EQ(tools.lastArguments(), std::nullopt) << c.path;
    }
}

TEST_F(YouTubeViewModel, TheDuplicateCheckMatchesTheIdExactly)
{
    // "_" would match any character in a LIKE pattern, and LIKE ignores case; ids are case-sensitive.
    addVideo("v1", "Lookalike", "/videos/Lookalike [abcXefghijk].mp4");
    // The first video would match abc_efghijk if "_" were a wildcard, the second if case were
    // ignored. Neither is the requested video, so the download has to go ahead.
    addVideo("v2", "Upper", "/videos/Upper [ABC_EFGHIJK].mp4");
    // The tool ends without leaving a file. The error this gives, together with the recorded
    // arguments, shows that the duplicate check let the request through.
    tools.setMode("nofile");
    downloadToTheEnd("https://youtu.be/abc_efghijk", "youtube");
    EXPECT_EQ(vm.youTube().lastDownloadResult(),
              "Download failed: The download finished but the video file could not be located.");
    EXPECT_TRUE(tools.lastArguments());
}

TEST_F(YouTubeViewModel, CancellingADownloadLeavesNothingHalfStored)
{
    tools.setMode("hang");
    // Cancels from inside the status notice, once the tool's own "waiting" line shows it is
    // running. The "Cancelling…" status raises the same notice again, but the text no longer
    // matches, so the handler does not call itself over and over.
    QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::downloadStatusChanged, [&] {
        if (vm.youTube().downloadStatus() == "waiting") {
            vm.youTube().cancelDownload();
        }
    });
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "Music");
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Download cancelled.");
    EXPECT_FALSE(vm.youTube().isDownloading());
    EXPECT_EQ(vm.youTube().downloadTask(), std::nullopt);
    // Neither a row in the library nor a file in the category folder may be left behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM videos"), 0);
    EXPECT_EQ(QDir(videosFolder + "/Music").entryList(QDir::Files), QStringList());
}

TEST_F(YouTubeViewModel, AToolThatReportsForEverOrInOneHugeLineLeavesTheProgramAnswering)
{
    // Progress lines without end, and one 10 MB progress line: the status stays one short line, the
    // reports queue no backlog, and the GUI thread still runs what is posted to it.
    for (const QByteArray& mode : {QByteArray("flood"), QByteArray("longline")}) {
        SCOPED_TRACE(mode.toStdString());
        tools.setMode(mode);
        int reports = 0;
        qsizetype longest = 0;
        // Kept so it can be disconnected at the end of the round: the handler refers to locals of
        // this round, which are gone when the next one begins.
        const auto connection =
            QObject::connect(&vm.youTube(), &Lumbrel::LibraryYouTube::downloadStatusChanged, [&] {
                ++reports;
                longest = std::max(longest, vm.youTube().downloadStatus().size());
            });
        vm.youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", "Music");
        // The huge line is cut to its first 300 characters plus an ellipsis, which is where the
        // limit of 301 below comes from. The ordinary progress line is short enough to be shown
        // whole.
        const QString expected = mode == "flood" ? QString("42.5% of   10.00MiB at    1.00MiB/s ETA 00:05")
                                                 : QString(300, '7') + QChar(0x2026);
        ASSERT_TRUE(eventually([&] { return vm.youTube().downloadStatus() == expected; }, 60000))
            << vm.youTube().downloadStatus().left(80).toStdString();
        bool answered = false;
        // A timer of zero fires when the event loop next gets round to it, so it would stay
        // unanswered if the tool's reports kept the loop busy.
        QTimer::singleShot(0, [&] { answered = true; });
        ASSERT_TRUE(eventually([&] { return answered; }, 60000));
        EXPECT_LE(longest, 301);
        // These tools report without end or wait, so the round can finish only through a cancel.
        vm.youTube().cancelDownload();
        ASSERT_TRUE(eventually([this] { return !vm.youTube().isDownloading(); }, 60000));
        EXPECT_EQ(vm.youTube().lastDownloadResult(), "Download cancelled.");
        // The next round scripts the same tool folder, so the processes of this one must be gone
        // first.
        ASSERT_TRUE(eventually([this] { return !tools.anyRunning(); }, 60000));
        QObject::disconnect(connection);
    }
}

TEST_F(YouTubeViewModel, ASecondDownloadWhileOneRunsIsIgnored)
{
    // The hanging tool keeps the first download running while the second is asked for.
    tools.setMode("hang");
    vm.youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", "Music");
    ASSERT_TRUE(vm.youTube().isDownloading());
    const auto task = vm.youTube().downloadTask();
    vm.youTube().downloadFromYouTube("https://youtu.be/aaaaaaaaaaa", "Other");
    // The same task is still current, and the folder of the second request was not even created,
    // so the call had no effect at all.
    EXPECT_EQ(vm.youTube().downloadTask(), task);
    EXPECT_FALSE(QFileInfo::exists(videosFolder + "/Other"));
    vm.youTube().cancelDownload();
    ASSERT_TRUE(eventually([this] { return !vm.youTube().isDownloading(); }));
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Download cancelled.");
}

TEST_F(YouTubeViewModel, DownloadErrorsAreReported)
{
    // This folder does not exist, so the lookup finds no tool there and the message tells how to
    // install it.
    const YouTubeDownloadService none{{tools.path("no-tools-here")}};
    vm.youTube().setYouTubeServices(none, metadata);
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "youtube");
    EXPECT_EQ(vm.youTube().lastDownloadResult(),
              "Download failed: yt-dlp was not found. Install it with: sudo apt install yt-dlp");

    // Puts the fixture's working services back, so the next failure can only come from the
    // address.
    vm.youTube().setYouTubeServices(downloads, metadata);
    // The host merely ends in "youtube.com" without being that host or a subdomain of it. It is
    // refused before the tool is started, as the missing arguments below show.
    downloadToTheEnd("https://evilyoutube.com/watch?v=dQw4w9WgXcQ", "youtube");
    EXPECT_EQ(vm.youTube().lastDownloadResult(),
              "Download failed: That doesn't look like a YouTube video URL.");
    EXPECT_EQ(tools.lastArguments(), std::nullopt);
}

TEST_F(YouTubeViewModel, HostileFolderNamesAreRefusedAndNothingIsWrittenOutside)
{
    // Each name comes with the exact message. Blank names are caught before control characters, so
    // a lone tab asks for a name. The zero character is appended as a QChar because a plain
    // literal would end at it, and the message shows it as the replacement character.
    const std::pair<QString, QString> cases[] = {
        {"", "Enter a folder name for the download."},
        {" ", "Enter a folder name for the download."},
        {"\t", "Enter a folder name for the download."},
        {"..", "The folder name can't be “.” or “..”."},
        {".", "The folder name can't be “.” or “..”."},
        {"../escape", "The folder name “../escape” can't contain “/”; enter the name of one folder."},
        {"/tmp/abs", "The folder name “/tmp/abs” can't contain “/”; enter the name of one folder."},
        {"a/b", "The folder name “a/b” can't contain “/”; enter the name of one folder."},
        {QString("nul") + QChar(0) + "byte",
         "The folder name “nul\uFFFDbyte” can't contain “/”; enter the name of one folder."},
        {"a\nb", "The folder name can't contain line breaks or other control characters."},
        {"bell\a", "The folder name can't contain line breaks or other control characters."},
    };
    // Taken from the parent of the videos folder, which is where "../escape" would land if it were
    // followed.
    const QStringList outsideBefore = QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const auto& [name, message] : cases) {
        vm.youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", name);
        // The refusal comes within the call itself: the flag is down and the result is set on
        // return, so no waiting is needed.
        EXPECT_FALSE(vm.youTube().isDownloading()) << name.toStdString();
        EXPECT_EQ(vm.youTube().lastDownloadResult(), "Download failed: " + message) << name.toStdString();
    }
    EXPECT_EQ(tools.lastArguments(), std::nullopt);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
    EXPECT_EQ(QDir(videosFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Ordinary names with dots and spaces are fine.
    EXPECT_EQ(LibraryYouTube::downloadFolderNameProblem("Talks 2024..final"), std::nullopt);
    EXPECT_EQ(LibraryYouTube::downloadFolderNameProblem(".hidden"), std::nullopt);
}

TEST_F(YouTubeViewModel, AFolderNameStartingWithAHyphenIsAFolderNotAnOption)
{
    // categoryFolders() offers an existing "-Inbox"; the tool gets it inside an absolute path.
    QDir().mkpath(videosFolder + "/-Inbox");
    // The folder is offered for choosing, so a name with a leading hyphen has to work all the way
    // through.
    ASSERT_TRUE(vm.youTube().categoryFolders().contains("-Inbox"));
    tools.setSource(clip());
    downloadToTheEnd("https://www.youtube.com/watch?v=-tJYN-eG1zk", "-Inbox");
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Added \"Song\" to -Inbox.");
    const auto arguments = tools.downloadArguments();
    ASSERT_TRUE(arguments);
    // indexOf() gives -1 when "-P" is missing, which makes this 0, and the assertion below then
    // stops the test before the list is indexed. Otherwise it is the position of the value after
    // "-P".
    const qsizetype folder = arguments->indexOf("-P") + 1;
    ASSERT_GT(folder, 0);
    // An argument starting with a slash cannot be taken for an option, whatever the folder itself
    // is called.
    EXPECT_TRUE(arguments->at(folder).startsWith('/'));
    EXPECT_TRUE(arguments->at(folder).endsWith("/-Inbox"));
    // The "--" ends the options, so the address after it is read as an address even if it held a
    // hyphen in front.
    EXPECT_EQ(arguments->mid(arguments->size() - 2),
              QStringList({"--", "https://www.youtube.com/watch?v=-tJYN-eG1zk"}));
    EXPECT_EQ(vm.selectedVideo()->category, "-Inbox");
}

TEST_F(YouTubeViewModel, ACategoryFolderLinkedOutsideTheVideosFolderIsRefused)
{
    // The target lies beside the videos folder in the same temporary directory, so the test can
    // look inside it afterwards.
    const QString outside = home.filePath("outside");
    QDir().mkpath(outside);
    ASSERT_TRUE(QFile::link(outside, videosFolder + "/Linked"));
    // The target does not exist yet. Such a link must be refused as well, since creating the
    // folder through it would make a directory outside.
    ASSERT_TRUE(QFile::link(home.filePath("nowhere-yet"), videosFolder + "/Dangling"));
    QDir().mkpath(videosFolder + "/Music");
    // This one leads to a folder within the videos folder and is the counterpart that has to be
    // accepted.
    ASSERT_TRUE(QFile::link(videosFolder + "/Music", videosFolder + "/Alias"));
    tools.setSource(clip());
    for (const char* name : {"Linked", "Dangling"}) {
        vm.youTube().downloadFromYouTube("https://youtu.be/dQw4w9WgXcQ", name);
        EXPECT_FALSE(vm.youTube().isDownloading()) << name;
        EXPECT_EQ(vm.youTube().lastDownloadResult(),
                  QString("Download failed: The folder “%1” is outside the videos folder.").arg(name));
    }
    EXPECT_EQ(tools.lastArguments(), std::nullopt);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // The missing target is still missing, so the refusal came before any folder was made.
    EXPECT_FALSE(QFileInfo::exists(home.filePath("nowhere-yet")));
    // A link that stays inside is a folder like any other.
    downloadToTheEnd("https://youtu.be/dQw4w9WgXcQ", "Alias");
    // The result names the folder as it was chosen, "Alias", and not the "Music" it points to.
    EXPECT_EQ(vm.youTube().lastDownloadResult(), "Added \"Song\" to Alias.");
}

// ---- Bookmarks and category folders ----

TEST_F(YouTubeViewModel, DeletingABookmarkKeepsTheOthersInOrder)
{
    // Three bookmarks at times 0, 10 and 20 go into both the database and the view model's list,
    // because a deletion has to change the two together.
    addVideo("v1", "T");
    QList<Lumbrel::Bookmark> marks;
    for (int i = 0; i < 3; ++i) {
        Lumbrel::Bookmark mark{QString("B%1").arg(i), "v1", QString("Mark %1").arg(i), i * 10,
                               "2025-01-31T12:34:56Z"};
        exec("INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)",
             {mark.id, mark.videoId, mark.label, qint64(mark.time), mark.createdAt});
        marks.append(mark);
    }
    vm.bookmarks().setBookmarks(marks);
    // Attached after the list has been filled, so the notice from setBookmarks() is not counted.
    QSignalSpy changed(&vm.bookmarks(), &Lumbrel::LibraryBookmarks::bookmarksChanged);
    TestSupport::run(vm.bookmarks().deleteBookmark(marks[1]));
    // Removing the middle one shows that the others keep their order; taking the first or last
    // would show less.
    EXPECT_EQ(vm.bookmarks().bookmarks(), QList<Lumbrel::Bookmark>({marks[0], marks[2]}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bookmarks WHERE id = 'B1'"), 0);

    // An id that is nowhere is no error, and still one notice.
    Lumbrel::Bookmark unknown;
    unknown.id = "nope";
    TestSupport::run(vm.bookmarks().deleteBookmark(unknown));
    // The count runs on from the first deletion, so the unknown id added one notice.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(vm.errorMessage(), std::nullopt);
}

TEST_F(YouTubeViewModel, AFailedBookmarkDeletionShowsTheErrorAndKeepsTheList)
{
    addVideo("v1", "T");
    Lumbrel::Bookmark mark{"B0", "v1", "Mark", 5, "2025-01-31T12:34:56Z"};
    exec("INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)",
         {mark.id, mark.videoId, mark.label, qint64(5), mark.createdAt});
    // Makes the database refuse any deletion of a bookmark, so the failure comes from the store
    // and not from the view model.
    exec("CREATE TRIGGER keep BEFORE DELETE ON bookmarks BEGIN SELECT RAISE(ABORT, 'bookmarks are kept'); "
         "END");
    vm.bookmarks().setBookmarks({mark});
    TestSupport::run(vm.bookmarks().deleteBookmark(mark));
    // The list must still match the database: a bookmark that could not be deleted there stays
    // visible.
    EXPECT_EQ(vm.bookmarks().bookmarks(), QList<Lumbrel::Bookmark>({mark}));
    ASSERT_TRUE(vm.errorMessage());
    // In the system's words, not SQLite's.
    EXPECT_TRUE(vm.errorMessage()->contains("The library database could not carry out the request."))
        << vm.errorMessage()->toStdString();
    // The trigger's own text stands for SQLite's wording, which must not reach the user.
    EXPECT_FALSE(vm.errorMessage()->contains("bookmarks are kept"));
}

TEST_F(YouTubeViewModel, CategoryFoldersAreTheVisibleSubfoldersInPlainOrder)
{
    // Plain order puts capitals before small letters, so "art" comes after "Zoo"; an order
    // ignoring case would put it first. The name starting with a dot is left out.
    for (const char* name : {"art", "Zoo", ".hidden", "Music"}) {
        QDir().mkpath(videosFolder + "/" + name);
    }
    // A file lying directly in the videos folder is not a category and must not be listed.
    TestSupport::writeFile(videosFolder + "/loose.mp4", "");
    EXPECT_EQ(vm.youTube().categoryFolders(), QStringList({"Music", "Zoo", "art"}));
    // What QML asks for is read off the GUI thread and comes back as a signal.
    QSignalSpy listed(&vm.youTube(), &Lumbrel::LibraryYouTube::categoryFoldersListed);
    vm.youTube().listCategoryFolders();
    // The call returns before the list is ready, so the test waits for the signal and then takes
    // the first argument of its first emission.
    ASSERT_TRUE(TestSupport::waitUntil([&] { return listed.count() == 1; }, 20000));
    EXPECT_EQ(listed.first().first().toStringList(), QStringList({"Music", "Zoo", "art"}));
    // A videos folder that does not exist gives an empty list and not an error.
    Lumbrel::setVideosFolderURL(QUrl::fromLocalFile(home.filePath("missing")));
    EXPECT_EQ(vm.youTube().categoryFolders(), QStringList());
}
