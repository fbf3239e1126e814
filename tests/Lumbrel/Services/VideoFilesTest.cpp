// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Names, ids, categories, the videos folder, listings, sidecar subtitles and SRT text.
#include "Lumbrel/Services/VideoIndexer.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

using namespace Lumbrel;
using TestSupport::writeFile;

namespace
{

// Checks the library's file and subtitle functions with tables of input and expected output, and
// with small files made in temporary folders. The name tests need no file on disk, while the
// folder test changes a stored setting and the home folder and puts both back. Subtitles take one
// path: a sidecar is chosen beside the video, its bytes are decoded to text, and parseSRT turns
// the text into passages with a start time in seconds. Some tests enter that path at the start and
// others at the parser alone.
QUrl file(const QString& path)
{
    return QUrl::fromLocalFile(path);
}

// Paths are made relative because the temporary folder has a new name in each run. The order of
// the input is kept.
QStringList names(const QList<QUrl>& urls, const QString& root)
{
    QStringList out;
    for (const QUrl& u : urls) {
        out.append(QDir(root).relativeFilePath(u.toLocalFile()));
    }
    return out;
}

} // namespace

TEST(VideoIndexerNames, IdIsTheFirstHalfOfTheSha256OfThePath)
{
    // A fixed literal pins the id: stored ids would no longer match their files if the scheme
    // changed.
    EXPECT_EQ(VideoIndexer::videoId(file("/Users/a/b.mp4")), "c34466e4cd66a4f62f59dd9fbe0eed6f");
    const QString path = QString::fromUtf8("/v/Ünïcode folder/ä b.mkv");
    EXPECT_EQ(VideoIndexer::videoId(file(path)),
              QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).left(16).toHex());
}

TEST(VideoIndexerNames, TitleTable)
{
    // An id of 11 characters goes, in brackets or after a hyphen, and both endings can go from one
    // name; a bracket of 5 characters stays. Full-width and look-alike signs become plain ones.
    // The literals are split before B and C because those letters are hex digits and would be read
    // as part of the escape.
    const struct {
        const char* name;
        const char* title;
    } cases[] = {{"Lecture [AbCdEf12345].mp4", "Lecture"},
                 {"Clip-AbCdEf12345.mkv", "Clip"},
                 {"Name [abc12].mp4", "Name [abc12]"},
                 {"Both-AbCdEf12345 [xyz_-123].webm", "Both"},
                 {"Time\xEF\xBC\x9A Now.mp4", "Time: Now"},
                 {"A\xEF\xBD\x9C"
                  "B\xE2\x81\x84"
                  "C\xEF\xBC\x9F.mov",
                  "A|B/C?"},
                 {"  padded \t.avi", "padded"},
                 {"dots.in.name.mp4", "dots.in.name"}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoIndexer::cleanTitle(file(QString("/v/") + QString::fromUtf8(c.name))),
                  QString::fromUtf8(c.title))
            << c.name;
    }
}

TEST(VideoIndexerNames, CategoryTable)
{
    // Inside the root the first folder below it counts, so Music/Live gives Music. A file directly
    // in the root takes the root's own name, and one outside takes its parent folder's. The root
    // may be written with a trailing slash or with dot parts.
    const struct {
        const char* file;
        const char* root;
        const char* category;
    } cases[] = {{"/videos/x.mp4", "/videos", "videos"},
                 {"/videos/Music/Live/x.mp4", "/videos/", "Music"},
                 {"/videos/Music/x.mp4", "/videos/./other/..", "Music"},
                 {"/elsewhere/Talks/x.mp4", "/videos", "Talks"},
                 {"/Videos/Music/x.mp4", "/videos", "Music"},
                 // A folder's name with a line break and a bidi override is one line that reads as written.
                 {"/videos/Two\nlines\u202E/x.mp4", "/videos", "Two lines"}};
    for (const auto& c : cases) {
        EXPECT_EQ(VideoIndexer::category(file(c.file), file(c.root)), QString(c.category)) << c.file;
    }
}

TEST(VideosFolder, SettingThenArchiveThenXdgVideos)
{
    // Clears what an earlier run may have stored, so the first lookup has neither a setting nor an
    // archive folder to find.
    QSettings(QStringLiteral("Lumbrel"), QStringLiteral("Lumbrel")).remove("videosFolder");
    setVideosFolderURL(std::nullopt);
    const QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    EXPECT_EQ(QDir::cleanPath(videosFolderURL().toLocalFile()), QDir::cleanPath(movies));

    setVideosFolderURL(file("/data/my videos"));
    EXPECT_EQ(videosFolderURL().toLocalFile(), "/data/my videos");
    // An empty address counts as no setting, so the lookup falls back as it does after nullopt.
    setVideosFolderURL(file(""));
    EXPECT_EQ(QDir::cleanPath(videosFolderURL().toLocalFile()), QDir::cleanPath(movies));

    const QString archive = QDir::homePath() + "/archive/videos";
    // Creating the folder is enough to change the answer, with no setting touched: the lookup
    // looks at the disk when it is called.
    ASSERT_TRUE(QDir().mkpath(archive));
    EXPECT_EQ(QDir::cleanPath(videosFolderURL().toLocalFile()), archive);
    // Under the home folder the path gets a tilde and a closing slash; elsewhere it stays as it
    // is.
    EXPECT_EQ(abbreviatedPath(videosFolderURL()), "~/archive/videos/");
    EXPECT_EQ(abbreviatedPath(file("/srv/x")), "/srv/x");
    // While this folder exists it takes precedence over the movies folder, so it must not remain
    // for other tests.
    QDir(QDir::homePath() + "/archive").removeRecursively();
    setVideosFolderURL(std::nullopt);
}

TEST(VideoFiles, ListsVideoExtensionsRecursivelyWithHiddenFiles)
{
    QTemporaryDir dir;
    // Case does not matter in an extension (MP4, Ts) and a gif counts as a video. The name ".mp4"
    // is left out: it has nothing before the dot.
    for (const char* name :
         {"a.MP4", "b.txt", "c/d.mkv", ".hidden.mov", "c/e/f.Ts", "noext", "c/.mp4", "g.gif"}) {
        ASSERT_TRUE(writeFile(dir.filePath(name), "x"));
    }
    QStringList listed = names(VideoIndexer::videoFiles(file(dir.path())), dir.path());
    // Sorted first, so the test does not depend on the order in which folders are read.
    listed.sort();
    EXPECT_EQ(listed, (QStringList{".hidden.mov", "a.MP4", "c/d.mkv", "c/e/f.Ts", "g.gif"}));
    // A path to a file is accepted in place of a folder and gives that file if its extension fits,
    // otherwise nothing. A missing path gives an empty list, not an error.
    EXPECT_EQ(VideoIndexer::videoFiles(file(dir.filePath("a.MP4"))).size(), 1);
    EXPECT_TRUE(VideoIndexer::videoFiles(file(dir.filePath("b.txt"))).isEmpty());
    EXPECT_TRUE(VideoIndexer::videoFiles(file(dir.filePath("missing"))).isEmpty());
    // The form that takes several addresses is asynchronous, hence run(). It gives a.MP4 and the
    // two videos under c, with the first address given still first.
    const auto both = TestSupport::run(
        VideoIndexer::videoFiles(QList<QUrl>{file(dir.filePath("a.MP4")), file(dir.filePath("c"))}));
    EXPECT_EQ(both.size(), 3);
    EXPECT_EQ(both.first().toLocalFile(), dir.filePath("a.MP4"));
}

TEST(SubtitleFiles, ChoosesTheShortestMatchingSidecar)
{
    QTemporaryDir dir;
    const QUrl video = file(dir.filePath("Talk.mp4"));
    // Looks for the sidecar again at each call, so the steps below can add files one by one and
    // see the choice change.
    const auto passagesOf = [&] { return VideoIndexer::subtitlePassages(video); };
    ASSERT_TRUE(writeFile(dir.filePath("Talk.mp4"), "x"));
    EXPECT_TRUE(passagesOf().isEmpty());

    ASSERT_TRUE(writeFile(dir.filePath("talk.srt"), "1\n00:00:01,000 --> 00:00:02,000\nlower case\n"));
    EXPECT_TRUE(passagesOf().isEmpty()); // the name must begin with "Talk", case and all
    ASSERT_TRUE(writeFile(dir.filePath("Talk.en-orig.srt"), "1\n00:00:01,000 --> 00:00:02,000\norig\n"));
    // "Talk.en.srt" has 11 characters and "Talk.en-orig.srt" 16, so the shorter name wins though
    // it was written later.
    ASSERT_TRUE(writeFile(dir.filePath("Talk.en.srt"), "1\n00:00:01,000 --> 00:00:02,000\nenglish\n"));
    ASSERT_EQ(passagesOf().size(), 1);
    EXPECT_EQ(passagesOf().first().text, "english");
    // At 8 characters this beats both others, and its extension shows that case matters in the
    // base name but not in the suffix.
    ASSERT_TRUE(writeFile(dir.filePath("Talk.SRT"), "1\r\n00:00:03,000 --> 00:00:04,000\r\nplain\r\n"));
    EXPECT_EQ(passagesOf(), (QList<Passage>{{"plain", 3}}));

    // A sidecar that is not UTF-8 is an old Windows-1252 file: its words are kept.
    QTemporaryDir other;
    ASSERT_TRUE(writeFile(other.filePath("Film.mkv"), "x"));
    // 0x93, 0x94 and 0x80 are quotes and the euro sign in Windows-1252 but control characters in
    // Latin-1, so the test tells the two apart.
    ASSERT_TRUE(writeFile(other.filePath("Film.srt"),
                          "1\n00:00:01,000 --> 00:00:02,000\ncaf\xE9 \x93quoted\x94 \x80\n"));
    EXPECT_EQ(VideoIndexer::subtitlePassages(file(other.filePath("Film.mkv"))),
              (QList<Passage>{{QString::fromUtf8("café “quoted” €"), 1}}));
}

TEST(VideoFiles, NamesThatAreNotUtf8AreListedNotSkipped)
{
    QTemporaryDir dir;
    ASSERT_TRUE(writeFile(dir.filePath("good.mp4"), "x"));
    // Linux file names are bytes. The path is built from bytes and opened with fopen, because a
    // QString could not carry 0xFF or 0xFE through to the disk.
    const QByteArray folder = QFile::encodeName(dir.path());
    for (const QByteArray& name : {QByteArray("/bad\xffname.mp4"), QByteArray("/dir\xfe/inside.mkv")}) {
        const QByteArray path = folder + name;
        if (name.contains("dir")) {
            ASSERT_EQ(::mkdir((folder + "/dir\xfe").constData(), 0700), 0);
        }
        FILE* f = std::fopen(path.constData(), "w");
        ASSERT_TRUE(f) << path.constData();
        std::fclose(f);
    }
    QStringList listed = names(VideoIndexer::videoFiles(file(dir.path())), dir.path());
    listed.sort();
    // The undecodable byte shows as U+FFFD, in a folder's name as well as in a file's.
    EXPECT_EQ(listed,
              (QStringList{QString("bad") + QChar::ReplacementCharacter + "name.mp4",
                           QString("dir") + QChar::ReplacementCharacter + "/inside.mkv", "good.mp4"}));
}

TEST(SrtParser, TimestampTable)
{
    // Fractions are cut off: 1:02:03.9 is 3600 + 120 + 3 = 3723. Minutes may pass 59, so 75 gives
    // 4500. Two fields, a field that is no number, inf and nan give 0. Empty fields are skipped,
    // an overflow stops at INT64_MAX, and the sign of "-00" is lost because the hours are zero.
    const struct {
        const char* text;
        qint64 seconds;
    } cases[] = {{"00:01:02,500", 62},
                 {"1:02:03.9", 3723},
                 {"01:02,000", 0},
                 {"xx:00:05,000", 0},
                 {"00:75:00,000", 4500},
                 {" 00:00:07,000\t", 7},
                 {"+1:00:00,000", 3600},
                 {"-01:00:00,000", -3600},
                 {"00:00:inf", 0},
                 {"00:00:nan", 0},
                 {"99999999999999999999:00:00,000", INT64_MAX},
                 {"00::00:05", 5},
                 {"-00:00:01,000", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(parseSRTTimestamp(c.text), c.seconds) << c.text;
    }
}

TEST(SrtParser, BlocksAndGrouping)
{
    // Builds one block per start second. arg() replaces the lowest marker left, so the number
    // fills %1, the padded start %2 in both its places, and the plain start %3.
    const auto srt = [](QList<int> starts) {
        QString text;
        int n = 1;
        for (int s : starts) {
            text += QString("%1\n00:00:%2,000 --> 00:00:%3,500\ncue at %2\n\n")
                        .arg(n++)
                        .arg(s, 2, 10, QChar('0'))
                        .arg(s);
        }
        return text;
    };
    const auto times = [](const QList<Passage>& passages) {
        QList<qint64> out;
        for (const Passage& p : passages) {
            out.append(p.time);
        }
        return out;
    };
    // A passage closes with the first cue that starts at least 10 seconds after it began, and that
    // cue still belongs to it. So 0 and 10 are one passage and 11 opens the next; with 0, 3, 6, 9,
    // 12, 14 the cue at 12 closes and 14 opens.
    EXPECT_EQ(times(parseSRT(srt({0, 4, 8}))), (QList<qint64>{0}));
    const auto two = parseSRT(srt({0, 10}));
    ASSERT_EQ(two.size(), 1);
    EXPECT_EQ(two.first().text, "cue at 00 cue at 10");
    EXPECT_EQ(times(parseSRT(srt({0, 10, 11}))), (QList<qint64>{0, 11}));
    EXPECT_EQ(times(parseSRT(srt({0, 3, 6, 9, 12, 14}))), (QList<qint64>{0, 14}));

    // Text lines join with spaces; empty cues, blocks without timing and cue numbers are dropped;
    // Windows line endings parse the same.
    const QString messy = "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst line\r\n  second line  \r\n\r\n"
                          "2\r\n00:00:03,000 --> 00:00:04,000\r\n   \r\n\r\n"
                          "just text without timing\r\n\r\n"
                          "3\n00:00:25,000 --> 00:00:26,000\nlater\n";
    const auto passages = parseSRT(messy);
    ASSERT_EQ(passages.size(), 1);
    // The joining space and the two leading spaces of the second line make three, while the cue's
    // outer spaces are trimmed. The cue at 25 is the one that closes the passage begun at 1.
    EXPECT_EQ(passages[0], (Passage{"first line   second line later", 1}));
    // Times stay within 0 ... 2^31-1: never the -1 of description rows, never past what is stored.
    EXPECT_EQ(parseSRT("1\n-01:00:00,000 --> 00:00:01,000\nnegative\n"), (QList<Passage>{{"negative", 0}}));
    // 999999 hours are 3599996400 seconds, more than a 32-bit signed number holds, so the time
    // stops at 2147483647. The negative hour above becomes 0.
    EXPECT_EQ(parseSRT("1\n999999:00:00,000 --> 999999:00:01,000\nhuge\n"),
              (QList<Passage>{{"huge", 2147483647}}));
    EXPECT_EQ(parseSRT(QString(messy).replace("\r\n", "\n")), passages);
    EXPECT_EQ(parseSRT(QString(messy).replace("\r\n", "\r")), passages) << "lines ending in CR alone";
}

TEST(SrtParser, ALineOfOnlySpacesSeparatesCues)
{
    // The separating line holds two spaces and a tab. The cue at 30 comes 29 seconds after the
    // first and closes its passage, so a single passage is right here.
    const QString text = "1\n00:00:01,000 --> 00:00:02,000\nfirst\n  \t\n"
                         "2\n00:00:30,000 --> 00:00:31,000\nsecond\n \n";
    // Two cues (grouped into one passage), not one cue whose text holds the second timing line.
    EXPECT_EQ(parseSRT(text), (QList<Passage>{{"first second", 1}}));
}

TEST(SubtitleFiles, ReadsUtf16WithOrWithoutItsByteOrderMark)
{
    const QString cue = QString::fromUtf8("1\r\n00:00:02,000 --> 00:00:03,000\r\nüber “quotes”\r\n");
    QByteArray little;
    QByteArray big;
    for (const QChar c : cue) {
        const char16_t u = c.unicode();
        // Splits each UTF-16 unit by hand: "ü" is U+00FC, so it becomes FC 00 in little endian and
        // 00 FC in big endian.
        little.append(char(u & 0xFF)).append(char(u >> 8));
        big.append(char(u >> 8)).append(char(u & 0xFF));
    }
    // The last two inputs have no mark, so the byte order has to be found from the content.
    for (const QByteArray& bytes :
         {QByteArray("\xFF\xFE", 2) + little, QByteArray("\xFE\xFF", 2) + big, little, big}) {
        EXPECT_EQ(parseSRT(decodeSubtitleText(bytes)),
                  (QList<Passage>{{QString::fromUtf8("über “quotes”"), 2}}))
            << bytes.left(8).toHex().toStdString();
    }
}

TEST(SubtitleFiles, OnlyARegularFileOfASaneSizeIsRead)
{
    QTemporaryDir dir;
    // Creates the video and then looks for its sidecar, which must already exist at that point.
    const auto sidecarOf = [&](const char* video) {
        writeFile(dir.filePath(video), "x");
        return VideoIndexer::sidecarSubtitles(file(dir.filePath(video)));
    };
    // A FIFO would block the open until a writer comes; a link to a device never ends the read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath("Pipe.srt")).constData(), 0600), 0);
    // The link has a proper name but leads to a device, so the check has to look at what the link
    // points to.
    ASSERT_TRUE(QFile::link("/dev/zero", dir.filePath("Zero.srt")));
    // Sparse: the size alone refuses it, nothing is read.
    QFile large(dir.filePath("Large.srt"));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // One byte over the limit, the smallest size that must be refused.
    ASSERT_TRUE(large.resize(VideoIndexer::kMaxSubtitleFileBytes + 1));
    large.close();
    ASSERT_TRUE(writeFile(dir.filePath("Fine.srt"), "1\n00:00:01,000 --> 00:00:02,000\nfine\n"));

    const struct {
        const char* video;
        const char* problem;
    } cases[] = {
        {"Pipe.mp4", "The subtitle file is not a regular file, so it was not read."},
        {"Zero.mp4", "The subtitle file is not a regular file, so it was not read."},
        {"Large.mp4", "The subtitle file is larger than 32 MB, so it was not read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.video);
        const VideoIndexer::Sidecar sidecar = sidecarOf(c.video);
        EXPECT_TRUE(sidecar.passages.isEmpty());
        EXPECT_EQ(sidecar.problem, QString(c.problem));
        // The path is reported even when the file is refused, so the message can be tied to a
        // file.
        EXPECT_EQ(QFileInfo(sidecar.path).completeBaseName(), QFileInfo(c.video).completeBaseName());
    }
    const VideoIndexer::Sidecar fine = sidecarOf("Fine.mp4");
    EXPECT_EQ(fine.passages, (QList<Passage>{{"fine", 1}}));
    EXPECT_FALSE(fine.problem);
    // Having no sidecar at all is normal and not a problem to report.
    EXPECT_FALSE(sidecarOf("None.mp4").problem);
}
