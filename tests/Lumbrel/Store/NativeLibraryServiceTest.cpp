// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/LibraryFixture.h"
#include "TestSupport.h"

#include <QFile>

#include <sqlite3.h>

#include <vector>

using namespace Lumbrel;
using TestSupport::run;

namespace
{

// Tests the library service against a real SQLite database: lists and lookups of videos, tags,
// bookmarks, watch positions, YouTube details and deletion. Most tests write rows straight into
// the tables with exec, which allows states such as a missing title or a fractional time, and then
// read them back through the service. Others change data through the service and look at the
// tables, the files on disk or the fixture's index, which counts the requests it receives. Service
// calls are asynchronous, so each is waited for, with run or waitForFinished, before its effect is
// checked.
QStringList titles(const QList<Video>& videos)
{
    QStringList out;
    for (const Video& v : videos) {
        out.append(v.title);
    }
    return out;
}

QStringList ids(const QList<Video>& videos)
{
    QStringList out;
    for (const Video& v : videos) {
        out.append(v.id);
    }
    return out;
}

} // namespace

using NativeLibraryServiceTest = LibraryFixture;

TEST_F(NativeLibraryServiceTest, ListsDecodeRowsAndSortTitlesWithoutCase)
{
    addVideo("b", "banana");
    addVideo("a", "Apple");
    addVideo("c", "cherry");
    exec("INSERT INTO videos (id, title, filepath) VALUES ('bad', NULL, '/x')"); // no title: never listed
    // Whole numbers go in here, to show that integer values decode as doubles just as fractional
    // ones do.
    exec("INSERT INTO videos (id, title, filepath, duration, last_position) VALUES ('i', 'Int', '/i', 90, "
         "30)");
    exec("INSERT INTO tags VALUES ('a', 'fruit'), ('c', 'fruit'), ('c', 'red')");

    const QList<Video> all = run(library.videos());
    // Byte order would put "Int" before "banana", as capitals sort first; ignoring case puts it
    // last.
    EXPECT_EQ(titles(all), (QStringList{"Apple", "banana", "cherry", "Int"}));
    const Video integer = all[3];
    EXPECT_EQ(integer.duration, 90.0);
    EXPECT_EQ(integer.lastPosition, 30.0);
    // The insert names neither of these two columns, and both read as empty strings.
    EXPECT_EQ(integer.category, "");
    EXPECT_EQ(integer.thumbnailPath, "");
    EXPECT_TRUE(all[2].tags.contains("red"));

    EXPECT_EQ(titles(run(library.videos(QString("fruit")))), (QStringList{"Apple", "cherry"}));
    EXPECT_TRUE(run(library.videos(QString("nobody"))).isEmpty());
    EXPECT_FALSE(run(library.video(QString("bad"))));
    // A repeated id yields one entry, and ids without a listable video are simply absent from the
    // result, with no error.
    const auto byIds = run(library.videos(QList<QString>{"a", "a", "bad", "missing"}));
    EXPECT_EQ(byIds.keys(), (QList<QString>{"a"}));
    // Paths are counted for all five rows, including the untitled one that the lists leave out.
    EXPECT_EQ(run(library.allFilepaths()).size(), 5);
}

TEST_F(NativeLibraryServiceTest, TagsOfLongListsComeInSlices)
{
    db.turn([](DatabaseSession& s) {
          s.transaction([](DatabaseSession& t) {
              // 1201 is two full slices of 500 and a remainder of 201, so both the full and the
              // partial slice are exercised.
              for (int i = 0; i < 1201; ++i) {
                  const QString id = QString("id%1").arg(i, 4, 10, QChar('0'));
                  t.execute("INSERT INTO videos (id, title, filepath) VALUES (?, ?, ?)", {id, id, id});
                  t.execute("INSERT INTO tags VALUES (?, 't')", {id});
              }
          });
      }).waitForFinished();
    // Watch the tag statements (the ids each binds), and refuse any statement of more than 500 parameters.
    struct Watch {
        std::vector<qsizetype> tagStatements;
    } watch;
    db.turnBlocking([&](DatabaseSession& s) {
        // The limit belongs to this one connection. A statement with more parameters then fails to
        // prepare, so a slice that is too large shows up as an error and not just as a wrong
        // count.
        sqlite3_limit(s.connection(), SQLITE_LIMIT_VARIABLE_NUMBER, 500);
        // The callback is a plain function pointer and can capture nothing, so the Watch travels
        // as the context argument. The text it receives still has its placeholders, which is why
        // counting the question marks gives the number of ids bound.
        sqlite3_trace_v2(
            s.connection(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void*, void* text) {
                const QByteArray sql(static_cast<const char*>(text));
                if (sql.startsWith("SELECT video_id, tag FROM tags WHERE video_id IN (")) {
                    static_cast<Watch*>(context)->tagStatements.push_back(sql.count('?'));
                }
                return 0;
            },
            &watch);
    });

    const QList<Video> all = run(library.videos());
    ASSERT_EQ(all.size(), 1201);
    for (const Video& v : all) {
        ASSERT_EQ(v.tags, QStringList{"t"}) << v.id.toStdString();
    }
    EXPECT_EQ(watch.tagStatements, (std::vector<qsizetype>{500, 500, 201}));
    watch.tagStatements.clear();
    EXPECT_EQ(run(library.videos(QList<QString>(ids(all)))).size(), 1201);
    // Looking videos up by id slices the tags the same way: 1201 ids again take three statements.
    EXPECT_EQ(watch.tagStatements.size(), 3u);
    watch.tagStatements.clear();
    EXPECT_TRUE(run(library.videos(QString("nobody"))).isEmpty());
    EXPECT_TRUE(watch.tagStatements.empty()) << "an empty list runs no tag statement";
    // The trace holds a pointer to the local `watch`, while the connection belongs to the fixture
    // and outlives this body, so the trace has to be taken off first.
    db.turnBlocking([](DatabaseSession& s) { sqlite3_trace_v2(s.connection(), 0, nullptr, nullptr); });
}

TEST_F(NativeLibraryServiceTest, ContinueWatchingBoundaries)
{
    // Each pair sits on either side of a limit: a position of 20 is listed and 19.9 is not; 94.9
    // of 100 is listed and 95 is not. With a duration of 0 there is no share to work out, so only
    // the 20 second minimum counts.
    const struct {
        const char* id;
        double duration;
        double position;
        const char* watched;
    } rows[] = {{"at20", 0, 20, "2024-01-05T00:00:00Z"},
                {"under20", 0, 19.9, "2024-01-06T00:00:00Z"},
                {"at949", 100, 94.9, "2024-01-04T00:00:00Z"},
                {"at95", 100, 95, "2024-01-07T00:00:00Z"},
                {"noDuration", 0, 30, "2024-01-08T00:00:00Z"},
                {"never", 100, 0, "2024-01-09T00:00:00Z"},
                {"unwatched", 100, 50, nullptr}};
    for (const auto& r : rows) {
        exec("INSERT INTO videos (id, title, filepath, duration, last_position, last_watched) VALUES (?, ?, "
             "?, ?, ?, ?)",
             {r.id, r.id, r.id, r.duration, r.position, r.watched ? SqlValue(r.watched) : SqlValue()});
    }
    // The latest watched comes first, and the row whose last_watched is NULL goes to the end
    // though it still qualifies.
    EXPECT_EQ(ids(run(library.continueWatching())),
              (QStringList{"noDuration", "at20", "at949", "unwatched"}));
}

TEST_F(NativeLibraryServiceTest, RecentlyAddedUsesAThreeDayCutOff)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 259200 seconds are three days. The service takes its own time slightly later than `now`,
    // which only moves the old row further past the cut-off, so the five seconds cannot make the
    // test waver. A NULL date is not recent.
    exec("INSERT INTO videos (id, title, filepath, date_added) VALUES ('new', 'N', '/n', ?), ('old', 'O', "
         "'/o', ?), "
         "('none', 'X', '/x', NULL)",
         {iso8601Style(now.addSecs(-60)), iso8601Style(now.addSecs(-259200 - 5))});
    EXPECT_EQ(ids(run(library.recentlyAdded())), (QStringList{"new"}));
    // Twenty characters is the form 2024-01-01T00:00:00Z, with no fraction of a second.
    EXPECT_EQ(iso8601Style(now).size(), 20);
    EXPECT_TRUE(iso8601Style(now).endsWith('Z'));
}

TEST_F(NativeLibraryServiceTest, YoutubeLookupPrefersTheStoredIdThenTheBracketedName)
{
    addVideo("file", "From file", "/v/Talk [abcDEF_1234].mp4");
    EXPECT_EQ(run(library.videoByYoutubeId("abcDEF_1234"))->id, "file");
    exec("INSERT INTO videos (id, title, filepath, youtube_id) VALUES ('stored', 'S', '/v/s.mp4', "
         "'abcDEF_1234')");
    // Both videos now answer to this id, one by its file name and one by its column, and the
    // column wins.
    EXPECT_EQ(run(library.videoByYoutubeId("abcDEF_1234"))->id, "stored");
    EXPECT_FALSE(run(library.videoByYoutubeId("zzzzzzzzzzz")));
}

TEST_F(NativeLibraryServiceTest, YoutubeLookupByNameMatchesTheBracketedIdExactly)
{
    addVideo("lettered", "L", "/v/Talk [abcXDEF1234].mp4");
    addVideo("percent", "P", "/v/Other [xy%z].mp4");
    // Each id that must find nothing would match one of the two names under a plain LIKE: "_"
    // would stand for the X, "x%z" would cover "xy%z", and letter case would be ignored.
    const struct {
        const char* youtubeId;
        const char* expected; // nullptr: no video
    } cases[] = {
        {"abcXDEF1234", "lettered"},
        {"abc_DEF1234", nullptr}, // "_" is no wildcard: the ids differ there
        {"abcxdef1234", nullptr}, // ids are case-sensitive
        {"bcXDEF1234", nullptr},  // a part of an id is not the id
        {"xy%z", "percent"},
        {"x%z", nullptr}, // "%" is no wildcard
        {"%", nullptr},
    };
    for (const auto& c : cases) {
        const auto found = run(library.videoByYoutubeId(QString::fromUtf8(c.youtubeId)));
        if (c.expected) {
            ASSERT_TRUE(found) << c.youtubeId;
            EXPECT_EQ(found->id, c.expected) << c.youtubeId;
        } else {
            EXPECT_FALSE(found) << c.youtubeId << " found " << (found ? found->id.toStdString() : "");
        }
    }
}

TEST_F(NativeLibraryServiceTest, TagEditsTrimAndRepublish)
{
    addVideo("v", "Video");
    run(library.addTag("v", "  padded\t"));
    // After trimming this is the same tag as before, so the video still carries it once.
    run(library.addTag("v", "padded"));
    EXPECT_EQ(run(library.video(QString("v")))->tags, QStringList{"padded"});
    // Removal takes the text as it is: with its leading space it equals no stored tag, and the tag
    // stays.
    run(library.removeTag("v", " padded"));
    EXPECT_EQ(run(library.video(QString("v")))->tags, QStringList{"padded"});

    run(library.createTag(" Zebra "));
    run(library.createTag("padded"));
    run(library.createTag("apple"));
    // Tags sort by character code, unlike titles, so the capital Z comes before the small a.
    // "padded" is listed once although it was both added to a video and created.
    EXPECT_EQ(run(library.allTags()), (QStringList{"Zebra", "apple", "padded"}));

    const auto items = index.items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().attributeSet.keywords, QStringList{"padded"});
    // Two additions and one removal make three requests, even though the last two changed nothing;
    // creating a tag sends none.
    EXPECT_EQ(index.requestCount(), 3);
}

TEST_F(NativeLibraryServiceTest, RenameKeepsSpacesAndFailsForAMissingVideo)
{
    addVideo("v", "Video");
    EXPECT_EQ(run(library.renameVideo("v", "  New title ")).title, "  New title ");
    try {
        run(library.renameVideo("missing", "x"));
        // Reached only if the rename did not throw; an exception of another type passes the
        // handler below and fails the test too.
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.domain(), "NativeLibraryService");
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.description(), "Video not found after update");
    }
}

TEST_F(NativeLibraryServiceTest, TitlesAndTagsAreStoredWithoutControlCharacters)
{
    // They draw as boxes: C0 and C1 controls and DEL go, tabs and line breaks become spaces.
    addVideo("v", "Video");
    // The literal is split because a hex escape swallows every hex digit after it: "\x01B" would
    // be one escape and not a control followed by B. The bytes C2 85 are U+0085 in UTF-8.
    EXPECT_EQ(run(library.renameVideo("v", QString::fromUtf8("A\x01"
                                                             "B\x7f"
                                                             "\xC2\x85"
                                                             "C\nD\tE")))
                  .title,
              "ABC D E");
    run(library.addTag("v", QString::fromUtf8("\x1btag\xC2\x9b")));
    EXPECT_EQ(run(library.video(QString("v")))->tags, QStringList{"tag"});
    // The control 07 is dropped, the line break turns into spaces, and trimming then takes those
    // off the end, which leaves "new one".
    run(library.createTag(QString::fromUtf8("new\x07 one\r\n")));
    EXPECT_TRUE(run(library.allTags()).contains("new one"));
    // Other characters stay as typed.
    EXPECT_EQ(
        run(library.renameVideo("v", QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8E\xAC \xE2\x80\x8B"))).title,
        QString::fromUtf8("Caf\xC3\xA9 \xF0\x9F\x8E\xAC \xE2\x80\x8B"));
}

TEST_F(NativeLibraryServiceTest, DeleteRemovesRowsAndOwnThumbnailButNeverOtherFiles)
{
    const QString videoFile = dir.filePath("videos/v.mp4");
    const QString thumbnail = thumbnails + "/v.png";
    const QString foreign = dir.filePath("precious.png");
    ASSERT_TRUE(TestSupport::writeFile(videoFile, "video"));
    ASSERT_TRUE(TestSupport::writeFile(thumbnail, "png"));
    ASSERT_TRUE(TestSupport::writeFile(foreign, "png"));
    addVideo("v", "Video", videoFile);
    exec("UPDATE videos SET thumbnail_path = ? WHERE id = 'v'", {thumbnail});
    addVideo("w", "Other");
    exec("UPDATE videos SET thumbnail_path = ? WHERE id = 'w'", {foreign});
    exec("INSERT INTO tags VALUES ('v', 't')");
    exec("INSERT INTO bookmarks VALUES ('b', 'v', 'L', 3, '2024-01-01T00:00:00Z')");
    exec("INSERT INTO fts_videos (video_id, time, content) VALUES ('v', 1, 'hello')");
    // The tag row is already there; the call is made so that the video gets an entry in the index,
    // whose removal can then be checked.
    run(library.addTag("v", "t"));
    ASSERT_EQ(index.items().size(), 1);

    run(library.deleteVideo("v"));
    EXPECT_FALSE(QFile::exists(thumbnail));
    EXPECT_TRUE(QFile::exists(videoFile));
    EXPECT_TRUE(run(library.bookmarks("v")).isEmpty());
    EXPECT_TRUE(db.query("SELECT * FROM fts_videos").result().isEmpty());
    EXPECT_TRUE(db.query("SELECT * FROM tags").result().isEmpty());
    EXPECT_TRUE(index.items().isEmpty());

    run(library.deleteVideo("w")); // its stored path points outside our thumbnails folder
    EXPECT_TRUE(QFile::exists(foreign));
    run(library.deleteVideo("never-stored"));
    // One request from addTag and one from each of the three deletions, including the one for an
    // id that was never stored.
    EXPECT_EQ(index.requestCount(), 4);
}

TEST_F(NativeLibraryServiceTest, BookmarksComeByTimeThenCreation)
{
    addVideo("v", "Video");
    // "late" is inserted before "early" at the same time of 10, so insertion order alone would
    // fail. The row at 2.5 is not listed, as its time is no whole number, and a NULL label reads
    // as empty.
    exec("INSERT INTO bookmarks VALUES ('late', 'v', 'B', 10, '2024-01-02T00:00:00Z'), "
         "('early', 'v', 'A', 10, '2024-01-01T00:00:00Z'), ('first', 'v', NULL, 2, '2024-01-03T00:00:00Z'), "
         "('fraction', 'v', 'F', 2.5, '2024-01-03T00:00:00Z')");
    const QList<Bookmark> list = run(library.bookmarks("v"));
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].id, "first");
    EXPECT_EQ(list[0].label, "");
    EXPECT_EQ(list[1].id, "early");
    EXPECT_EQ(list[2].id, "late");
}

TEST_F(NativeLibraryServiceTest, BookmarksAreAddedAndDeletedByTheirRecord)
{
    addVideo("v", "Video");
    // The quotes and dashes would break a statement that had the label pasted into its text; the
    // label must come back unchanged.
    const Bookmark quoted{"b1", "v", "it's \"here\"; --", 42, "2024-01-01T00:00:00Z"};
    library.addBookmark(quoted).waitForFinished();
    library.addBookmark({"b2", "v", "", 7, "2024-01-02T00:00:00Z"}).waitForFinished();
    EXPECT_EQ(run(library.bookmarks("v")),
              (QList<Bookmark>{{"b2", "v", "", 7, "2024-01-02T00:00:00Z"}, quoted}));

    library.deleteBookmark("b2").waitForFinished();
    // Deleting an unknown id is no error: waitForFinished would throw the failure here.
    library.deleteBookmark("never-stored").waitForFinished();
    EXPECT_EQ(run(library.bookmarks("v")), QList<Bookmark>{quoted});
}

TEST_F(NativeLibraryServiceTest, AWatchPositionIsStoredWithTheTimeItWasLeft)
{
    addVideo("v", "Video");
    // One second is taken off because a time stored in whole seconds can read as earlier than the
    // moment it was taken: 12:00:00.7 becomes 12:00:00.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    library.storeWatchPosition("v", 75.5).waitForFinished();
    EXPECT_EQ(run(library.video(QString("v")))->lastPosition, 75.5);
    const SqlRows rows = db.query("SELECT last_watched FROM videos WHERE id = 'v'").result();
    const QDateTime watched = QDateTime::fromString(*rowText(rows.first(), "last_watched"), Qt::ISODate);
    EXPECT_GE(watched, before);

    // Zero is stored like any other position and replaces the 75.5.
    library.storeWatchPosition("v", 0).waitForFinished();
    EXPECT_EQ(run(library.video(QString("v")))->lastPosition, 0.0);
}

TEST_F(NativeLibraryServiceTest, YouTubeDetailsReplaceTheDescriptionsSearchRow)
{
    addVideo("v", "Video");
    exec("INSERT INTO fts_videos (video_id, time, content) VALUES ('v', 3, 'spoken words')");
    library.saveYouTubeDetails("v", "abc", {"Channel", "first text", "2024-05-06"}).waitForFinished();
    library.saveYouTubeDetails("v", "abc", {"Channel", "second text", "2024-05-06"}).waitForFinished();
    const Video stored = *run(library.video(QString("v")));
    EXPECT_EQ(stored.youtubeId, "abc");
    EXPECT_EQ(stored.channel, "Channel");
    EXPECT_EQ(stored.videoDescription, "second text");
    EXPECT_EQ(stored.uploadDate, "2024-05-06");
    const auto contents = [this] {
        QStringList out;
        for (const SqlRow& row :
             db.query("SELECT content FROM fts_videos WHERE video_id = 'v' ORDER BY time").result()) {
            out.append(*rowText(row, "content"));
        }
        return out;
    };
    // The second save replaced the first description's row and left the spoken row alone. The
    // description sorts first, so its time lies before 3.
    EXPECT_EQ(contents(), (QStringList{"second text", "spoken words"}));

    // Saving without a description removes its search row, and a missing channel clears the stored
    // one instead of keeping it.
    library.saveYouTubeDetails("v", "abc", {std::nullopt, QString(), std::nullopt}).waitForFinished();
    EXPECT_EQ(contents(), QStringList{"spoken words"});
    EXPECT_EQ(run(library.video(QString("v")))->channel, std::nullopt);
}

TEST_F(NativeLibraryServiceTest, AnIndexedVideoStoredAgainKeepsItsTitleAndYouTubeId)
{
    NativeLibraryService::IndexedVideo first{
        "v",   "First title",        "Cat",     10, "/videos/Cat/v.mp4", "/t/v.png", "2024-01-01T00:00:00Z",
        "abc", {{"hello there", 1}}, {" Cat\t"}};
    library.storeIndexedVideoBlocking(first);
    // The same id is stored twice with differing fields. The title and the YouTube id keep their
    // first values, the duration and the passages are replaced, and the tags of both rounds are
    // joined.
    NativeLibraryService::IndexedVideo again = first;
    again.title = "Second title";
    again.duration = 20;
    again.youtubeId = std::nullopt;
    again.passages = {{"general kenobi", 2}};
    again.tags = {"Other"};
    library.storeIndexedVideoBlocking(again);

    const Video stored = *run(library.video(QString("v")));
    EXPECT_EQ(stored.title, "First title");
    EXPECT_EQ(stored.duration, 20.0);
    EXPECT_EQ(stored.youtubeId, "abc");
    QStringList tags = stored.tags;
    // Sorted here so that the check does not depend on the order in which tags are read.
    tags.sort();
    EXPECT_EQ(tags, (QStringList{"Cat", "Other"}));
    const SqlRows rows = db.query("SELECT time, content FROM fts_videos WHERE video_id = 'v'").result();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rowText(rows.first(), "content"), "general kenobi");
}
