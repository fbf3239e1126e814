// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Services/YouTubeDownloadService.h"
#include "Lumbrel/FakeTools.h"
#include "Lumbrel/Services/Cancellation.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using Lumbrel::YouTubeDownloadService;
using Lumbrel::youTubeVideoId;
using DownloadError = YouTubeDownloadService::DownloadError;

namespace
{

// Checks how a video address is reduced to an eleven-character id, how the tools are looked up,
// how output lines become progress reports, and how a whole download runs against a fake tool in a
// temporary folder. Tests without a fixture call the service's helpers directly. Those on the
// Download fixture prepare the fake tool where needed, run a download to its end, and only then
// read the recorded arguments, reports and folder contents. The list of refused addresses serves
// both the parser and the full download, so an entry added there is covered in both places.
struct Report {
    // Empty means that no percentage was read from the line, which differs from 0.0, a download
    // that has just begun.
    std::optional<double> fraction;
    QString status;
    bool operator==(const Report&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Report. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const Report& report, std::ostream* os)
{
    *os << (report.fraction ? std::to_string(*report.fraction) : "none") << " "
        << report.status.toStdString();
}

// Takes the list by value, so the caller's own list keeps its order.
QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

} // namespace

TEST(YouTubeVideoId, AcceptedAddresses)
{
    // The id may sit in the v parameter, first or later, or in the path, and what surrounds it is
    // dropped: watch?list=PL1&v=abc_DEF-123&t=42s gives abc_DEF-123. White space around the
    // address and the case of the host make no difference.
    const std::pair<const char*, const char*> cases[] = {
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"  https://youtube.com/watch?v=dQw4w9WgXcQ \n", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/watch?list=PL1&v=abc_DEF-123&t=42s", "abc_DEF-123"},
        {"http://m.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://music.youtube.com/watch?v=dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://youtu.be/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://youtu.be/dQw4w9WgXcQ?t=10", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/shorts/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/live/dQw4w9WgXcQ?feature=share", "dQw4w9WgXcQ"},
        {"https://www.youtube.com/v/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
        // About one id in 64 begins with "-".
        {"https://www.youtube.com/watch?v=-tJYN-eG1zk", "-tJYN-eG1zk"},
        {"https://youtu.be/--abcdefghi", "--abcdefghi"},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(youTubeVideoId(text), std::optional<QString>(id)) << text;
    }
}

// Every one of these is refused, and a download of it fails with the address error before the tool
// runs or any folder is made.
const char* const kRefusedAddresses[] = {
    "https://evilyoutube.com/watch?v=dQw4w9WgXcQ",
    "https://youtube.com.example.org/watch?v=dQw4w9WgXcQ",
    "https://youtu.be.evil/dQw4w9WgXcQ",
    "https://www.youtube.com@evil.example/watch?v=dQw4w9WgXcQ",
    "https://evil.example/www.youtube.com/watch?v=dQw4w9WgXcQ",
    "https://notyoutu.be/dQw4w9WgXcQ",
    "ftp://www.youtube.com/watch?v=dQw4w9WgXcQ",
    "file:///www.youtube.com/watch?v=dQw4w9WgXcQ",
    "javascript://youtube.com/watch?v=dQw4w9WgXcQ",
    "youtube.com/watch?v=dQw4w9WgXcQ",
    "www.youtube.com/watch?v=dQw4w9WgXcQ",
    "https://www.youtube.com/watch?v=dQw4w9WgXc",
    "https://www.youtube.com/watch?v=dQw4w9WgXcQQ",
    "https://www.youtube.com/watch?v=dQw4w9WgXcé",
    "https://www.youtube.com/watch?v=%D9%A1%D9%A2%D9%A3abcdefgh",
    "https://www.youtube.com/watch?v=--output=xx",
    "https://www.youtube.com/watch?v=abc%20efghij",
    "https://www.youtube.com/watch?v=bad&v=dQw4w9WgXcQ",
    "https://www.youtube.com/shorts/",
    "https://www.youtube.com/watch",
    "https://youtu.be/",
    "not a url at all",
    "",
};

TEST(YouTubeVideoId, RefusedAddresses)
{
    // Several entries miss by a single rule. dQw4w9WgXcé has the right length of 11 and fails on
    // its last character, dQw4w9WgXc has 10 and dQw4w9WgXcQQ has 12. In v=bad&v=dQw4w9WgXcQ the
    // good id behind the bad one does not rescue the address.
    for (const char* text : kRefusedAddresses) {
        EXPECT_EQ(youTubeVideoId(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

TEST(YouTubeDownloadService, ToolLookupFollowsTheFolderOrder)
{
    // By default the user's own ~/.local/bin comes before the system's folders.
    const QString own = QDir::homePath() + "/.local/bin/yt-dlp";
    ASSERT_TRUE(TestSupport::writeFile(own, "#!/bin/sh\n"));
    QFile::setPermissions(own, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(YouTubeDownloadService().ytDlpPath(), own);
    QFile::remove(own);
    // Asks only for a different result, not for none, since the machine running the test may have
    // a yt-dlp of its own in another default folder.
    EXPECT_NE(YouTubeDownloadService().ytDlpPath(), own);

    FakeToolFolder first;
    FakeToolFolder second;
    second.addFakeFfmpeg();
    // The missing folder is passed over. Only the second fake folder gets an ffmpeg, so the two
    // tools are found in different places, which shows that each is looked up on its own.
    const YouTubeDownloadService service({"/does/not/exist", first.folder(), second.folder()});
    EXPECT_EQ(service.ytDlpPath(), first.path("yt-dlp"));
    EXPECT_EQ(service.ffmpegDirectory(), second.folder());
    // Looked up afresh: when the first one goes away, the next folder's is found.
    QFile::remove(first.path("yt-dlp"));
    EXPECT_EQ(service.ytDlpPath(), second.path("yt-dlp"));
}

TEST(YouTubeDownloadService, ToolFoldersComeFirstOnThePath)
{
    const YouTubeDownloadService service({"/home/u/.local/bin", "/usr/local/bin", "/usr/bin"});
    // Built by hand so that the expected PATH does not depend on the machine running the test.
    QProcessEnvironment base;
    base.insert("PATH", "/opt/x");
    base.insert("LANG", "C.UTF-8");
    const auto environment = service.environment(base);
    // The folders go in front of the inherited PATH, but /usr/bin is not added here although the
    // service was given it.
    EXPECT_EQ(environment.value("PATH"), "/home/u/.local/bin:/usr/local/bin:/opt/x");
    EXPECT_EQ(environment.value("LANG"), "C.UTF-8");
    // With no PATH to extend, /usr/bin:/bin takes its place, and /usr/bin still appears only once.
    EXPECT_EQ(service.environment(QProcessEnvironment()).value("PATH"),
              "/home/u/.local/bin:/usr/local/bin:/usr/bin:/bin");
}

TEST(YouTubeDownloadService, ProgressLines)
{
    struct Case {
        const char* line;
        std::optional<double> fraction;
        const char* status;
    };
    // A leading "[download]" is cut off together with the spaces after it, and only then is a
    // percentage read: 42.5% becomes 0.425. The first percentage counts, so "12% then 50%" gives
    // 0.12. A line with another prefix, or with spaces before the bracket, keeps its text and has
    // no fraction even when it holds a "%".
    const Case cases[] = {
        {"[download]  42.5% of 10.00MiB at 1.00MiB/s ETA 00:05", 0.425,
         "42.5% of 10.00MiB at 1.00MiB/s ETA 00:05"},
        {"[download]   0.0% of ~3.00MiB", 0.0, "0.0% of ~3.00MiB"},
        {"[download] 100% of 3.00MiB", 1.0, "100% of 3.00MiB"},
        {"[download] 12% then 50%", 0.12, "12% then 50%"},
        {"[download] Destination: /x/T [id].mp4\t ", std::nullopt, "Destination: /x/T [id].mp4"},
        {"[Merger] Merging formats into \"T.mkv\" 50%", std::nullopt,
         "[Merger] Merging formats into \"T.mkv\" 50%"},
        {"  [download] 5%", std::nullopt, "  [download] 5%"},
    };
    for (const Case& c : cases) {
        std::vector<Report> reports;
        YouTubeDownloadService::handleDownloadOutputLine(c.line,
                                                         [&](std::optional<double> f, const QString& s) {
                                                             reports.push_back({f, s});
                                                         });
        // Has to stop the test here, because front() on an empty vector is undefined.
        ASSERT_EQ(reports.size(), 1u) << c.line;
        EXPECT_EQ(reports.front(), (Report{c.fraction, c.status})) << c.line;
    }
    // An empty line must not reach the callback at all, or it would replace the last status with
    // nothing.
    int calls = 0;
    YouTubeDownloadService::handleDownloadOutputLine("", [&](auto, const auto&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(YouTubeDownloadService, FindsTheVideoButNoFragmentSubtitleOrPartial)
{
    QTemporaryDir dir;
    const QString id = "dQw4w9WgXcQ";
    // Each name breaks the pattern in its own way: something stands between "]" and the extension,
    // the ending is not that of a finished video, or the id is another one.
    for (const QString& name :
         QStringList{"T [" + id + "].f137.mp4", "T [" + id + "].en.srt", "T [" + id + "].mp4.part",
                     "Other [zzzzzzzzzzz].mp4", "T [" + id + "]x.webm.ytdl"}) {
        ASSERT_TRUE(TestSupport::writeFile(dir.filePath(name), ""));
    }
    EXPECT_EQ(YouTubeDownloadService::findDownloadedFile(id, dir.path()), std::nullopt);
    // The extension is matched without regard to case, and the result keeps the spelling found on
    // disk.
    ASSERT_TRUE(TestSupport::writeFile(dir.filePath("T [" + id + "].MKV"), ""));
    EXPECT_EQ(YouTubeDownloadService::findDownloadedFile(id, dir.path()),
              QUrl::fromLocalFile(dir.filePath("T [" + id + "].MKV")));
    // A folder that does not exist counts as one without the video, not as an error.
    EXPECT_EQ(YouTubeDownloadService::findDownloadedFile(id, dir.filePath("missing")), std::nullopt);
}

// Runs the service against a fake tool and an own temporary library. The members are built in the
// order written, so tools and library must stay above the service and target that are made from
// them.
class Download : public ::testing::Test
{
protected:
    FakeToolFolder tools;
    QTemporaryDir library;
    // Only the path is formed here. The folder is not created, so a test can tell from its absence
    // that a refused download stopped early enough.
    QString target = library.filePath("youtube");
    YouTubeDownloadService service{{tools.folder()}};
    // Guards the reports in case progress is delivered on another thread than the test's.
    std::mutex mutex;
    std::vector<Report> reports;

    // The callback holds a pointer to the fixture, so it must not outlive the test.
    YouTubeDownloadService::Progress recorder()
    {
        return [this](std::optional<double> f, const QString& s) {
            std::lock_guard lock(mutex);
            reports.push_back({f, s});
        };
    }
    QUrl download(const QString& url, std::stop_token stop = {})
    {
        return TestSupport::run(service.download(url, QUrl::fromLocalFile(target), recorder(), stop));
    }
    // Turns a DownloadError into its text for easy comparison. Other exceptions pass through and
    // fail the test, and a download that succeeds gives a text that no expected message equals.
    QString failure(const QString& url)
    {
        try {
            download(url);
        } catch (const DownloadError& error) {
            return error.description();
        }
        return "no error";
    }
};

TEST_F(Download, RunsTheToolWithTheCanonicalAddressAndFindsTheFile)
{
    const QUrl file = download(" https://www.youtube.com/watch?v=abc_DEF-123&list=PLx&index=2 ");
    EXPECT_EQ(file, QUrl::fromLocalFile(target + "/Song [abc_DEF-123].mp4"));
    // The list and index parameters are gone: the address is built anew from the id. Without
    // ffmpeg these are 14 arguments.
    EXPECT_EQ(tools.lastArguments(),
              QStringList({"--newline", "--no-playlist", "--write-subs", "--write-auto-subs", "--sub-langs",
                           "en,en-orig", "--convert-subs", "srt", "-o", "%(title)s [%(id)s].%(ext)s", "-P",
                           target, "--", "https://www.youtube.com/watch?v=abc_DEF-123"}));
    // Number and order of the reports count too. Runs of spaces inside a status stay as the tool
    // printed them.
    const std::vector<Report> expected{
        {std::nullopt, "[youtube] Extracting URL: https://www.youtube.com/watch?v=abc_DEF-123"},
        {std::nullopt, "Destination: " + target + "/Song [abc_DEF-123].mp4"},
        {0.425, "42.5% of   10.00MiB at    1.00MiB/s ETA 00:05"},
        {1.0, "100% of   10.00MiB in 00:00:01"},
    };
    EXPECT_EQ(reports, expected);
}

TEST_F(Download, AnIdStartingWithAHyphenReachesTheToolOnlyAfterTheOptions)
{
    const QUrl file = download("https://www.youtube.com/watch?v=-tJYN-eG1zk");
    EXPECT_EQ(file, QUrl::fromLocalFile(target + "/Song [-tJYN-eG1zk].mp4"));
    const auto arguments = tools.lastArguments();
    // The optional is dereferenced below, so an unrecorded run has to end the test here.
    ASSERT_TRUE(arguments);
    EXPECT_EQ(arguments->mid(arguments->size() - 2),
              QStringList({"--", "https://www.youtube.com/watch?v=-tJYN-eG1zk"}));
    // Nothing the address holds stands anywhere before "--".
    for (const QString& argument : arguments->mid(0, arguments->size() - 2)) {
        EXPECT_FALSE(argument.contains("tJYN")) << argument.toStdString();
    }
}

TEST_F(Download, PassesFfmpegsFolderWhenThereIsOne)
{
    tools.addFakeFfmpeg();
    download("https://youtu.be/dQw4w9WgXcQ");
    const auto arguments = tools.lastArguments();
    ASSERT_TRUE(arguments);
    // The 14 usual arguments plus the option and its folder. The pair stands at index 12, right
    // after the target, and so still before "--".
    ASSERT_EQ(arguments->size(), 16);
    EXPECT_EQ(arguments->mid(12, 2), QStringList({"--ffmpeg-location", tools.folder()}));
    EXPECT_EQ(arguments->mid(14), QStringList({"--", "https://www.youtube.com/watch?v=dQw4w9WgXcQ"}));
}

TEST_F(Download, FailuresCarryTheirTexts)
{
    // The tool's own error line is preferred, and the fixed text is used when it prints none. The
    // last mode ends well but leaves no video. As the runs share one folder, it also relies on the
    // first two having left no finished file for this id.
    tools.setMode("fail");
    EXPECT_EQ(failure("https://youtu.be/dQw4w9WgXcQ"), "ERROR: [youtube] dQw4w9WgXcQ: Video unavailable");
    tools.setMode("failquiet");
    EXPECT_EQ(failure("https://youtu.be/dQw4w9WgXcQ"), "yt-dlp failed to download the video.");
    tools.setMode("nofile");
    EXPECT_EQ(failure("https://youtu.be/dQw4w9WgXcQ"),
              "The download finished but the video file could not be located.");
}

TEST_F(Download, MissingToolIsReportedBeforeAnythingElse)
{
    const YouTubeDownloadService none({library.filePath("empty")});
    try {
        // The address is bad as well, so the error kind below proves that the tool is looked for
        // before the address is checked.
        TestSupport::run(none.download("not even an address", QUrl::fromLocalFile(target), {}));
        FAIL();
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::ytDlpMissing);
        EXPECT_EQ(error.description(), "yt-dlp was not found. Install it with: sudo apt install yt-dlp");
    }
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(Download, RefusedAddressesNeverReachTheTool)
{
    for (const char* text : kRefusedAddresses) {
        EXPECT_EQ(failure(QString::fromUtf8(text)), "That doesn't look like a YouTube video URL.") << text;
    }
    // One check after the loop is enough, since a run for one of the addresses would have left its
    // arguments behind.
    EXPECT_EQ(tools.lastArguments(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(Download, CancelRemovesOnlyThatIdsPartialFiles)
{
    const QString id = "dQw4w9WgXcQ";
    ASSERT_TRUE(QDir().mkpath(target));
    // Two finished files of the cancelled id and two partial files of another one: neither the id
    // alone nor the ending alone may decide what is deleted.
    const QStringList kept{"Song [" + id + "].en.srt", "Older [" + id + "].mkv",
                           "Other [zzzzzzzzzzz].mp4.part", "Other [zzzzzzzzzzz].mp4.ytdl"};
    for (const QString& name : kept) {
        ASSERT_TRUE(TestSupport::writeFile(target + "/" + name, "x"));
    }
    tools.setMode("hang");
    std::stop_source stop;
    // Stops from inside the callback once the fake tool reports that it is waiting, so the cancel
    // arrives while the tool is running and not before its start.
    auto progress = [&](std::optional<double>, const QString& status) {
        if (status == "waiting") {
            stop.request_stop();
        }
    };
    EXPECT_THROW(TestSupport::run(service.download("https://youtu.be/" + id, QUrl::fromLocalFile(target),
                                                   progress, stop.get_token())),
                 Lumbrel::CancellationError);
    // The exact listing is compared, so a leftover of the cancelled run fails the test just as a
    // lost file does.
    EXPECT_EQ(sorted(QDir(target).entryList(QDir::Files)), sorted(kept));
}
