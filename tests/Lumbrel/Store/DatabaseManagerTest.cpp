// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/LibrarySearch.h"
#include "TestSupport.h"

#include "Platform/Background.h"
#include "Platform/SearchableIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace Lumbrel;

namespace
{

// Runs one query and blocks until its rows are there. A failing statement surfaces here as the
// exception that result() rethrows, so the callers go straight on to the values.
SqlRows rows(DatabaseManager& db, const QString& sql, const SqlParams& params = {})
{
    return db.query(sql, params).result();
}

QStringList columns(DatabaseManager& db, const QString& table)
{
    QStringList names;
    for (const SqlRow& row : rows(db, "PRAGMA table_info(" + table + ")")) {
        names.append(row.value("name").toString());
    }
    return names;
}

qint64 userVersion(DatabaseManager& db)
{
    return rows(db, "PRAGMA user_version").first().value("user_version").toLongLong();
}

// A library as the release of that layout version left it: tests/fixtures/library/version-N.sql, the
// statements that make it, run into a new file.
void loadFixture(int version, const QString& path)
{
    QFile text(QStringLiteral(LUMBREL_TEST_FIXTURES "/library/version-%1.sql").arg(version));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << text.fileName().toStdString();
    const QByteArray sql = text.readAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free releases it, and the connection is closed before
    // the assertion, since a failed ASSERT returns from the function at once.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message << " in version " << version;
}

// The full-text table as each earlier version created it.
const char* fullTextTableAt(int version)
{
    // The thresholds are tested from the newest down, so version 3 skips the first two and gets '1
    // 2', while version 2 falls through to the table without prefixes. A test compares these texts
    // with the schema stored in the fixture, so they must match it character for character, the
    // closing semicolon aside.
    return version >= 5
               ? "CREATE VIRTUAL TABLE fts_videos USING fts5(video_id UNINDEXED, time UNINDEXED, content, "
                 "tokenize='unicode61', prefix='1 2 3 4');"
           : version >= 4
               ? "CREATE VIRTUAL TABLE fts_videos USING fts5(video_id UNINDEXED, time UNINDEXED, content, "
                 "tokenize='unicode61', prefix='1 2 3');"
           : version >= 3
               ? "CREATE VIRTUAL TABLE fts_videos USING fts5(video_id UNINDEXED, time UNINDEXED, content, "
                 "tokenize='unicode61', prefix='1 2');"
               : "CREATE VIRTUAL TABLE fts_videos USING fts5(video_id UNINDEXED, time UNINDEXED, content, "
                 "tokenize='unicode61');";
}

// The rowid is selected by name because SELECT * would leave it out, and migrations have to keep
// it. The fixed order lets two results be compared as lists.
const char* kAllFullTextRows = "SELECT rowid AS r, video_id, time, content FROM fts_videos ORDER BY rowid";

SqlRows rawRows(const QString& path, const char* sql)
{
    // Read straight from the file, beside any program code.
    sqlite3* db = nullptr;
    // Opened read-only, so reading can neither create the file nor migrate it.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    SqlRows out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    // If the statement could not be prepared, the handle is still null and stepping it does not
    // return SQLITE_ROW, so the result is an empty list and not an error. Callers that need rows
    // therefore assert the size first.
    while (sqlite3_step(s) == SQLITE_ROW) {
        SqlRow row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
            // Each value is read as text, numbers too, and NULL becomes a null string under its
            // column name. The query function leaves NULL columns out and keeps the number types,
            // so these rows compare with other raw rows, not with those of a DatabaseManager.
            row.insert(sqlite3_column_name(s, c),
                       QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, c))));
        }
        out.append(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

QString fullTextSchema(DatabaseManager& db)
{
    // value(0) gives an empty row when the table is missing, so the result is then an empty string
    // and the caller's expectation fails instead of the access.
    return rows(db, "SELECT sql FROM sqlite_master WHERE name = 'fts_videos'")
        .value(0)
        .value("sql")
        .toString();
}

// Gives each test a folder of its own. The library file does not exist until something creates it
// at path(). The folder belongs to the fixture, so it outlives a DatabaseManager declared in the
// test body, which can still write and close its files there.
class DatabaseManagerTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("library.db"); }
};

} // namespace

TEST_F(DatabaseManagerTest, NewLibraryHasTheWholeSchemaAtVersionSix)
{
    DatabaseManager db(path());
    ASSERT_TRUE(db.isOpen());
    EXPECT_EQ(userVersion(db), 6);
    EXPECT_TRUE(fullTextSchema(db).contains("prefix='1 2 3 4'")) << fullTextSchema(db).toStdString();
    EXPECT_EQ(columns(db, "videos"),
              (QStringList{"id", "title", "category", "duration", "filepath", "thumbnail_path", "date_added",
                           "youtube_id", "channel", "video_description", "upload_date", "last_position",
                           "last_watched"}));
    EXPECT_EQ(columns(db, "tags"), (QStringList{"video_id", "tag"}));
    EXPECT_EQ(columns(db, "tag_definitions"), (QStringList{"name"}));
    EXPECT_EQ(columns(db, "bookmarks"), (QStringList{"id", "video_id", "label", "time", "created_at"}));
    EXPECT_EQ(columns(db, "fts_videos"), (QStringList{"video_id", "time", "content"}));
    EXPECT_EQ(rows(db, "PRAGMA journal_mode").first().value("journal_mode").toString(), "wal");
    EXPECT_EQ(rows(db, "PRAGMA foreign_keys").first().value("foreign_keys").toLongLong(), 1);

    db.execute("INSERT INTO videos (id, title, filepath) VALUES ('a', 'A', '/a')").waitForFinished();
    // The insert does not name last_position, so the 0.0 comes from the schema and not from the
    // statement. Both comparisons also pin the type: the value reads as a double.
    EXPECT_EQ(rows(db, "SELECT last_position FROM videos").first().value("last_position"), QVariant(0.0));
    db.execute("UPDATE videos SET last_position = ? WHERE id = ?", {12.5, "a"}).waitForFinished();
    EXPECT_EQ(rows(db, "SELECT last_position FROM videos").first().value("last_position"), QVariant(12.5));
}

TEST_F(DatabaseManagerTest, OldLibrariesMigrateKeepingTheirRows)
{
    for (int version : {0, 1}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        loadFixture(version, file);
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << version;
        const QStringList cols = columns(db, "videos");
        for (const char* c : {"youtube_id", "upload_date", "last_position", "last_watched"}) {
            EXPECT_TRUE(cols.contains(c)) << c << " at version " << version;
        }
        // The fixtures of both versions also hold the tag '_currently_watching', which the step to
        // version 2 deletes, so exactly one tag is left.
        const SqlRows tags = rows(db, "SELECT tag FROM tags");
        ASSERT_EQ(tags.size(), 1) << version;
        EXPECT_EQ(tags.first().value("tag").toString(), "keep");
        EXPECT_EQ(rows(db, "SELECT title FROM videos").first().value("title").toString(), "One");
    }
}

// Every earlier layout, as its release left the file, reaches the newest keeping its rows: the tables
// of a new library with their columns in the same order, the videos, their tags (but for the watching
// marker of the first versions), tag definitions, bookmarks and full-text rows under their own rowids,
// and the library reads its videos and bookmarks from it as from a new one.
TEST_F(DatabaseManagerTest, EveryEarlierLayoutReachesTheNewestKeepingItsRows)
{
    const QStringList tables{"videos",     "tags",         "tag_definitions",     "bookmarks",
                             "fts_videos", "passage_rows", "passage_rows_covered"};
    // The expected columns are taken from a library made new by the same program, not written out,
    // so a later column needs no change here as long as migrated and new files agree on its
    // position.
    QList<QStringList> newest;
    {
        DatabaseManager fresh(path());
        for (const QString& table : tables) {
            newest.append(columns(fresh, table));
        }
    }
    // These texts run on the old file before the migration and again on the new one after it, so
    // they name no column that version 0 lacks, such as youtube_id. The watching marker is
    // filtered out because the migration is meant to drop it.
    const char* kept[] = {
        "SELECT id, title, category, duration, filepath, thumbnail_path, date_added FROM videos ORDER BY id",
        "SELECT video_id, tag FROM tags WHERE tag <> '_currently_watching' ORDER BY 1, 2",
        "SELECT name FROM tag_definitions ORDER BY name",
        "SELECT id, video_id, label, time, created_at FROM bookmarks ORDER BY id",
        kAllFullTextRows,
    };
    for (int version = 0; version <= 5; ++version) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        loadFixture(version, file);
        // Read before the DatabaseManager exists, because opening the file is what migrates it.
        QList<SqlRows> before;
        for (const char* sql : kept) {
            before.append(rawRows(file, sql));
        }
        // Fixtures 0 and 1 hold two videos and the later ones a single one. Asserting it also
        // keeps an unreadable fixture from passing as two equal empty lists.
        ASSERT_EQ(before[0].size(), version >= 2 ? 1 : 2) << version;
        if (version >= 2) {
            // The fixture's full-text table is the one that version made.
            EXPECT_EQ(rawRows(file, "SELECT sql FROM sqlite_schema WHERE name = 'fts_videos'")
                              .value(0)
                              .value("sql")
                              .toString() +
                          ";",
                      QString::fromUtf8(fullTextTableAt(version)));
            // Index 4 is the full-text query, the last entry of the kept statements; moving an
            // entry there moves this index too.
            ASSERT_EQ(before[4].size(), 290);
        }
        {
            // The scope closes the library before the raw reads at the end of the loop, so they
            // see the file as the migration and the closing left it.
            DatabaseManager db(file);
            ASSERT_TRUE(db.isOpen()) << version;
            EXPECT_FALSE(db.damage()) << version;
            EXPECT_EQ(userVersion(db), 6) << version;
            for (qsizetype t = 0; t < tables.size(); ++t) {
                EXPECT_EQ(columns(db, tables[t]), newest[t])
                    << qPrintable(tables[t]) << " at version " << version;
            }
            // Every full-text row must have one entry with the same video and the same rowid. Both
            // queries name their second column r, since rows are compared by column name as well
            // as by value.
            EXPECT_EQ(rows(db, "SELECT video_id, passage AS r FROM passage_rows ORDER BY passage"),
                      rows(db, "SELECT video_id, rowid AS r FROM fts_videos ORDER BY rowid"))
                << version;
            EXPECT_EQ(rows(db, "SELECT tag FROM tags WHERE tag = '_currently_watching'").size(), 0);

            Platform::SearchableIndex index(scratch.path());
            CoreSpotlightIndexer spotlight(index);
            NativeLibraryService library(db, spotlight, scratch.filePath("thumbnails"));
            const QList<Video> videos = TestSupport::run(library.videos());
            ASSERT_EQ(videos.size(), version >= 2 ? 1 : 2) << version;
            const Video& one = videos.first();
            EXPECT_EQ(one.title, "One");
            EXPECT_EQ(one.category, "Talks");
            EXPECT_EQ(one.duration, 61.5);
            EXPECT_EQ(one.tags, QStringList{"keep"});
            // A column the old layout lacked reads as absent after the migration: version 0 had no
            // youtube_id, so nothing is there, while versions 1 to 5 keep the stored id. In the
            // same way the position is 30.5 from version 2 on and 0 before.
            EXPECT_EQ(one.youtubeId, version >= 1 ? std::optional<QString>("dQw4w9WgXcQ") : std::nullopt);
            EXPECT_EQ(one.lastPosition, version >= 2 ? 30.5 : 0);
            const QList<Bookmark> bookmarks = TestSupport::run(library.bookmarks("v1"));
            const QList<Bookmark> stored{{"b1", "v1", "Start", 12, "2023-01-02T03:05:00Z"}};
            EXPECT_EQ(bookmarks, version >= 1 ? stored : QList<Bookmark>());
        }
        for (size_t i = 0; i < std::size(kept); ++i) {
            EXPECT_EQ(rawRows(file, kept[i]), before[qsizetype(i)]) << kept[i] << " at version " << version;
        }
    }
}

// A file that is read without being migrated (here one of a newer version, which is only read) lists
// its videos with the columns it has: those it lacks read as absent.
TEST_F(DatabaseManagerTest, ALibraryReadAsItIsListsTheColumnsItHas)
{
    loadFixture(0, path());
    {
        // The version 0 layout is relabelled as 7, one above the 6 this program writes. The file
        // thus counts as newer although its columns are the oldest, which is how reading with
        // missing columns can be tested.
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &raw), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    // Keeps the output of the opening out of the test's own; its text is not checked here, only
    // the damage it leaves behind.
    testing::internal::CaptureStdout();
    DatabaseManager db(path());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.damage());
    EXPECT_EQ(db.damage()->kind, DatabaseDamage::Kind::newer);
    Platform::SearchableIndex index(dir.path());
    CoreSpotlightIndexer spotlight(index);
    NativeLibraryService library(db, spotlight, dir.filePath("thumbnails"));

    const QList<Video> videos = TestSupport::run(library.videos());
    ASSERT_EQ(videos.size(), 2);
    EXPECT_EQ(videos[0].title, "One");
    EXPECT_EQ(videos[0].duration, 61.5);
    EXPECT_EQ(videos[0].youtubeId, std::nullopt);
    EXPECT_EQ(videos[0].lastPosition, 0);
    EXPECT_EQ(videos[1].title, "Two");
    const std::optional<Video> one = TestSupport::run(library.video("v1"));
    ASSERT_TRUE(one);
    // The marker tag is still there because no migration step ran, and it is compared as a set
    // since the order of the tags is of no concern.
    EXPECT_EQ(QSet<QString>(one->tags.begin(), one->tags.end()),
              (QSet<QString>{"keep", "_currently_watching"}));
    // The argument type picks the overload: a list of strings asks by video id, a single string by
    // tag. Both must cope with the missing columns, as the plain listing does.
    EXPECT_EQ(TestSupport::run(library.videos(QList<QString>{"v1", "v2"})).size(), 2);
    EXPECT_EQ(TestSupport::run(library.videos(QString("keep"))).size(), 1);
    // Version and columns are as they were before the opening, so the file was read and not
    // altered.
    EXPECT_EQ(userVersion(db), 7);
    EXPECT_FALSE(columns(db, "videos").contains("youtube_id"));
}

TEST_F(DatabaseManagerTest, ASecondOpenChangesNothing)
{
    {
        DatabaseManager db(path());
        // A NULL video_id passes the foreign key without a video. The tag is the one the step to
        // version 2 deletes, so the row would vanish if the steps ran again on the second open.
        db.execute("INSERT INTO tags (video_id, tag) VALUES (NULL, '_currently_watching')").waitForFinished();
    }
    // At the current version no migration runs, so even this row stays.
    DatabaseManager db(path());
    EXPECT_EQ(userVersion(db), 6);
    EXPECT_EQ(rows(db, "SELECT * FROM tags").size(), 1);
}

TEST_F(DatabaseManagerTest, AnOlderLibraryGainsPrefixIndexesOfUpToFourLettersKeepingEveryRow)
{
    // These are the versions that have the full-text table with fewer than four prefix lengths:
    // none, then up to two, then up to three letters.
    for (const int version : {2, 3, 4}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        loadFixture(version, file);
        const SqlRows before = rawRows(file, kAllFullTextRows);
        ASSERT_EQ(before.size(), 290);
        {
            DatabaseManager db(file);
            EXPECT_EQ(userVersion(db), 6) << version;
            EXPECT_TRUE(fullTextSchema(db).contains("prefix='1 2 3 4'")) << fullTextSchema(db).toStdString();
            // The rebuilt table answers prefixes of every length, and writes go on as before.
            const struct {
                const char* expression;
                // How many rows the prefix must match. The fixture's 290 rows are one description
                // and 289 passages: 100 - 3 = 97 with "about" and 200 - 8 = 192 with "talk", which
                // together make the 289. The deleted ones count here because a rebuild that
                // brought them back would raise the numbers.
                qint64 rows;
            } prefixes[] = {
                {"\"t\"*", 289},        // all but the description
                {"\"ab\"*", 100 - 3},   // "about" in every third passage, the deleted ones aside
                {"\"tal\"*", 200 - 8},  // "talk" in the others
                {"\"talk\"*", 200 - 8}, // read from the four-letter prefix index
                {"\"trai\"*", 100 - 3}, {"\"tra\"*", 100 - 3}, {"\"ünï\"*", 1},
            };
            for (const auto& prefix : prefixes) {
                // Asked through search() and not query(), so that the side that serves searches is
                // shown to work with the rebuilt table too.
                EXPECT_EQ(db.search()
                              .query("SELECT count(*) AS n FROM fts_videos WHERE fts_videos MATCH ?",
                                     {QString::fromUtf8(prefix.expression)})
                              .result()
                              .first()
                              .value("n")
                              .toLongLong(),
                          prefix.rows)
                    << prefix.expression << " at version " << version;
            }
            // The time 700 marks the new passage so that it can be deleted again below; the
            // comparison at the end needs the table to hold exactly the fixture's rows.
            db.turnBlocking([](DatabaseSession& s) { s.insertPassages("v1", {{"a new passage", 700}}); });
            EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM fts_videos WHERE fts_videos MATCH '\"new\"*'")
                          .first()
                          .value("n")
                          .toLongLong(),
                      1);
            db.execute("DELETE FROM fts_videos WHERE time = 700").waitForFinished();
            EXPECT_EQ(rows(db, "SELECT tag FROM tags").size(), 1);
            // The pattern covers the rebuild's working table and the further tables FTS5 creates
            // under the same name prefix; none of them may stay behind.
            EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE name LIKE '%rebuilt%'").size(), 0);
            // A command to FTS5 written as an insert: it adds no row but checks the index against
            // the stored content, and the statement fails if they differ.
            EXPECT_NO_THROW(
                db.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('integrity-check', 1)")
                    .waitForFinished());
        }
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before)
            << "the same rows under the same rowids at version " << version;
    }
}

// The whole file as SQL sees it: every schema entry and every row of the library's tables, read straight
// from the file.
QList<SqlRows> wholeFile(const QString& path)
{
    // The failure message of the caller names a part by its position: 0 is the schema, 1 the
    // version, then come the ordinary tables and last the full-text rows. A column that a step had
    // added without rolling it back would already show in the schema text.
    QList<SqlRows> parts{rawRows(path, "SELECT type, name, sql FROM sqlite_schema ORDER BY name"),
                         rawRows(path, "PRAGMA user_version")};
    for (const char* table : {"videos", "tags", "tag_definitions", "bookmarks"}) {
        parts.append(rawRows(path, (QByteArray("SELECT * FROM ") + table + " ORDER BY 1, 2").constData()));
    }
    parts.append(rawRows(path, kAllFullTextRows));
    return parts;
}

// A migration step that fails stops the open with an error that names the step, and rolls the whole
// step back: the file stays as it was, under its old version, and once the cause is gone the next
// opening migrates it. The steps of the opening itself and those of the full-text table alike.
TEST_F(DatabaseManagerTest, AFailingMigrationStepStopsTheOpenAndChangesNothing)
{
    const struct {
        int version;
        // The text is looked for in the reason of the damage and must also follow "its " in the
        // printed line, so it has to begin with the word "migration". It may stop early: versions
        // 3 and 4 give just the step, because version 2 already checks the full wording.
        const char* step;
        // What makes the step fail, and what undoes it.
        const char* cause;
        const char* cure;
    } cases[] = {
        // Step 2 adds its columns, then its delete of the watching marker fails: the columns go too.
        {1, "migration to version 2 (the watch position of the videos) failed: tags are kept",
         "CREATE TRIGGER keep_tags BEFORE DELETE ON tags BEGIN SELECT RAISE(ABORT, 'tags are kept'); END",
         "DROP TRIGGER keep_tags"},
        // The name the rebuild needs is taken, so it fails at its first statement.
        {2,
         "migration to version 5 (the prefix indexes of the full-text table) failed: table "
         "fts_videos_rebuilt already exists",
         "CREATE TABLE fts_videos_rebuilt (x)", "DROP TABLE fts_videos_rebuilt"},
        {3, "migration to version 5", "CREATE TABLE fts_videos_rebuilt (x)", "DROP TABLE fts_videos_rebuilt"},
        {4, "migration to version 5", "CREATE TABLE fts_videos_rebuilt (x)", "DROP TABLE fts_videos_rebuilt"},
        // A table of that name but not of that form.
        {5,
         "migration to version 6 (the index of each video's passages) failed: table passage_rows has no "
         "column named video_id",
         "CREATE TABLE passage_rows (x)", "DROP TABLE passage_rows"},
    };
    for (const auto& c : cases) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        loadFixture(c.version, file);
        // Changes the file over a connection of its own that is closed again at once, so no lock
        // is left when the DatabaseManager opens the file.
        const auto runRaw = [&](const char* sql) {
            sqlite3* raw = nullptr;
            sqlite3_open(file.toUtf8().constData(), &raw);
            EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
            sqlite3_close(raw);
        };
        // The obstacle is planted before the snapshot, so it is part of the state that must
        // survive. Its removal has to wait until after the comparison for the same reason.
        runRaw(c.cause);
        const QList<SqlRows> before = wholeFile(file);
        {
            // Capturing begins before the opening and ends only after a call has failed. By then
            // the first turn is over, so the printed line is complete.
            testing::internal::CaptureStdout();
            DatabaseManager db(file);
            // Any call waits for the steps of the owner's first turn.
            try {
                rows(db, "SELECT count(*) FROM videos");
                ADD_FAILURE() << "a library whose migration failed answered, at version " << c.version;
            } catch (const DatabaseError& error) {
                // -1 is no SQLite result code: the call was refused because the library is not
                // open, and the statement itself never ran.
                EXPECT_EQ(error.code(), -1) << error.what();
            }
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(db.isOpen()) << c.version;
            // The search side must refuse too, and not read a file whose layout is still the old
            // one.
            EXPECT_THROW(db.search().query("SELECT count(*) FROM fts_videos").waitForFinished(),
                         DatabaseError);
            const std::optional<DatabaseDamage> damage = db.damage();
            ASSERT_TRUE(damage) << c.version;
            EXPECT_EQ(damage->kind, DatabaseDamage::Kind::unopened);
            EXPECT_FALSE(damage->readable);
            EXPECT_TRUE(damage->reason.contains(c.step)) << damage->reason.toStdString();
            // One failure prints one line, although several calls were refused.
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            // Searching backwards from position 0 can match only at the very start, so this
            // compares the beginning of the output and leaves the rest open.
            EXPECT_EQ(out.rfind("DatabaseManager: Error opening database: " + file.toStdString() + ": its " +
                                    c.step,
                                0),
                      0u)
                << out;
        }
        const QList<SqlRows> after = wholeFile(file);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            // Compared as a whole: the rows themselves print as bytes.
            EXPECT_TRUE(after[i] == before[i])
                << "part " << i << " of the file changed, at version " << c.version;
        }
        runRaw(c.cure);
        // Same file, with nothing changed but the cause removed: the steps start over from the old
        // version and go through to 6.
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << c.version;
        EXPECT_TRUE(fullTextSchema(db).contains("prefix='1 2 3 4'"));
        EXPECT_FALSE(db.damage()) << c.version;
    }
}

// Each video's full-text rowids are kept in a table of their own, made from the rows of an older
// library and kept by every write after: a video's passages are deleted through it, subtitles and
// description apart, also once new rows take the rowids of deleted ones, and an entry left behind by
// another program's write never deletes another video's row.
TEST_F(DatabaseManagerTest, AVideosPassagesAreFoundThroughTheirOwnIndex)
{
    const char* mapping = "SELECT video_id, passage AS r FROM passage_rows ORDER BY passage";
    const char* fromTable = "SELECT video_id, rowid AS r FROM fts_videos ORDER BY rowid";
    // Version 2 passes through the rebuild of the full-text table before its index of passages is
    // made; version 5 already has that table and needs the last step alone.
    for (const int version : {2, 5}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        loadFixture(version, file);
        const SqlRows before = rawRows(file, kAllFullTextRows);
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << version;
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before) << version;
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;

        // In one turn v2 gains two subtitles and a description, which the time -1 marks, and v1
        // loses its subtitles. Four rows remain: the description of v1, whose older rowid puts it
        // first, then v2's three in the order they were inserted.
        db.turnBlocking([](DatabaseSession& s) {
            s.insertPassages("v2", {{"second video", 1}, {"more of it", 2}});
            s.insertFullTextRow("v2", -1, "its description");
            s.deletePassages("v1", DatabaseSession::Passages::subtitles);
        });
        EXPECT_EQ(rows(db, "SELECT video_id, time FROM fts_videos ORDER BY rowid"),
                  (SqlRows{{{"video_id", "v1"}, {"time", qint64(-1)}},
                           {{"video_id", "v2"}, {"time", qint64(1)}},
                           {{"video_id", "v2"}, {"time", qint64(2)}},
                           {{"video_id", "v2"}, {"time", qint64(-1)}}}))
            << version;
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;

        // The newest row deleted, and a new one under its rowid.
        const qint64 highest =
            rows(db, "SELECT max(rowid) AS r FROM fts_videos").first().value("r").toLongLong();
        // The description of v2 holds the highest rowid. Once it is gone the next insert takes the
        // highest remaining rowid plus one, which is that same number, so v3's passage now stands
        // where v2's stood. The index must then name v3 for it.
        db.turnBlocking([](DatabaseSession& s) {
            s.deletePassages("v2", DatabaseSession::Passages::description);
            s.insertPassages("v3", {{"third", 3}});
        });
        EXPECT_EQ(rows(db, "SELECT max(rowid) AS r FROM fts_videos").first().value("r").toLongLong(),
                  highest);
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;

        // Another program deletes v3's row past the index, and v4's takes its rowid: deleting v3 leaves
        // v4's row, and its own stale entry goes.
        db.turnBlocking([](DatabaseSession& s) {
            s.execute("DELETE FROM fts_videos WHERE video_id = 'v3'");
            s.insertPassages("v4", {{"fourth", 4}});
            s.deletePassages("v3", DatabaseSession::Passages::all);
        });
        EXPECT_EQ(rows(db, "SELECT video_id FROM fts_videos WHERE rowid = ?", {highest}),
                  (SqlRows{{{"video_id", "v4"}}}));
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;
        // v4 has passages but no row in videos, and v1 has both; the call has to clear the
        // full-text rows in either case. What is left are the two subtitles of v2, hence the
        // single distinct id.
        db.turnBlocking([](DatabaseSession& s) {
            s.deleteVideoRows("v4");
            s.deleteVideoRows("v1");
        });
        EXPECT_EQ(rows(db, "SELECT DISTINCT video_id FROM fts_videos"), (SqlRows{{{"video_id", "v2"}}}));
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;
        EXPECT_NO_THROW(db.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('integrity-check', 1)")
                            .waitForFinished());
    }
}

TEST_F(DatabaseManagerTest, UnopenablePathFailsEveryCallWithMinusOne)
{
    QDir().mkpath(path()); // a folder where the file should be
    testing::internal::CaptureStdout();
    DatabaseManager db(path());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    EXPECT_EQ(out.rfind("DatabaseManager: Error opening database: ", 0), 0u) << out;

    // Two rounds, because the refusal has to last: a first failed call must not leave a state in
    // which the next one succeeds or reports something else.
    for (int i = 0; i < 2; ++i) {
        try {
            db.query("SELECT 1").waitForFinished();
            FAIL() << "query succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.domain(), "DatabaseManager");
            EXPECT_EQ(e.code(), -1);
            EXPECT_EQ(e.description(), "The library database could not be opened.");
        }
        // A transaction whose body does nothing fails as well, so the refusal does not depend on a
        // statement being run.
        EXPECT_THROW(db.transaction([](DatabaseSession&) {}).waitForFinished(), DatabaseError);
    }
}

TEST_F(DatabaseManagerTest, StatementLayerBindsAndReadsByStorageClass)
{
    DatabaseManager db(path());
    // execute() must run to completion: a statement that yields a row fails.
    try {
        db.execute("SELECT 1").waitForFinished();
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.domain(), "DatabaseManager");
        EXPECT_EQ(e.code(), SQLITE_ROW);
    }
    // Only the first statement of a text runs.
    db.execute("INSERT INTO tag_definitions VALUES ('one'); INSERT INTO tag_definitions VALUES ('two')")
        .waitForFinished();
    EXPECT_EQ(rows(db, "SELECT name FROM tag_definitions").size(), 1);

    // Unsupported kinds bind NULL; text stops at a zero character; blobs are copied.
    const QString withNul = QString("ab") + QChar(0) + "cd";
    // The bool in second place is the unsupported kind. It lands in video_id as NULL, which also
    // lets the row pass the foreign key although there is no video.
    db.execute("INSERT INTO bookmarks VALUES (?, ?, ?, ?, ?)",
               {"b1", true, withNul, qint64(7), QByteArray("\x00\x01", 2)})
        .waitForFinished();
    const SqlRow row = rows(db, "SELECT * FROM bookmarks").first();
    // A NULL column is missing from the row altogether, so contains() tells it from a stored
    // value.
    EXPECT_FALSE(row.contains("video_id"));
    EXPECT_EQ(row.value("label"), QVariant(QString("ab")));
    EXPECT_EQ(row.value("time").typeId(), QMetaType::LongLong);
    EXPECT_EQ(row.value("created_at"), QVariant(QByteArray("\x00\x01", 2)));

    // A REAL column holding a whole number reads as a double; the untyped fts time reads as written.
    db.execute("INSERT INTO videos (id, title, filepath, duration) VALUES ('v', 'V', '/v', 60)")
        .waitForFinished();
    EXPECT_EQ(rows(db, "SELECT duration FROM videos").first().value("duration").typeId(), QMetaType::Double);
    db.turn([](DatabaseSession& s) { s.insertPassages("v", {{"hello there", 5}}); }).waitForFinished();
    // FTS5 columns carry no type, so nothing converts the 5 and it comes back as the integer that
    // was bound.
    EXPECT_EQ(rows(db, "SELECT time FROM fts_videos").first().value("time"), QVariant(qint64(5)));
    // Later columns of the same name win.
    EXPECT_EQ(rows(db, "SELECT 1 AS x, 2 AS x").first().value("x"), QVariant(qint64(2)));
    // A failing query reports the connection's error.
    try {
        db.query("SELECT * FROM nowhere").waitForFinished();
        FAIL();
    } catch (const DatabaseError& e) {
        EXPECT_EQ(e.code(), SQLITE_ERROR);
        EXPECT_TRUE(e.description().contains("no such table"));
    }
}

// The search asks the writer's connection for its data version from a thread of its own, under the
// connection's mutex; that statement must never take the place of the error of the writer's own.
TEST_F(DatabaseManagerTest, AnotherThreadsStatementOnTheWriterNeverReplacesItsError)
{
    DatabaseManager db(path());
    db.execute("INSERT INTO tag_definitions VALUES ('taken')").waitForFinished();
    sqlite3* writer = nullptr;
    db.turn([&writer](DatabaseSession& s) { writer = s.connection(); }).waitForFinished();
    // SQLite hands out a mutex only for a connection in serialized mode; without one the locking
    // in the thread below would do nothing and the test would show nothing.
    ASSERT_NE(sqlite3_db_mutex(writer), nullptr);

    std::atomic<bool> done{false};
    std::thread asker([&] {
        while (!done) {
            // Held from prepare to finalize, so the writer cannot run a call in the middle of the
            // sequence. The mutex is recursive, so the SQLite calls inside can take it again on
            // this thread.
            sqlite3_mutex_enter(sqlite3_db_mutex(writer));
            sqlite3_stmt* pragma = nullptr;
            if (sqlite3_prepare_v2(writer, "PRAGMA data_version", -1, &pragma, nullptr) == SQLITE_OK) {
                sqlite3_step(pragma);
            }
            sqlite3_finalize(pragma);
            sqlite3_mutex_leave(sqlite3_db_mutex(writer));
        }
    });
    // One statement with the error it must give. Empty words match any description, for the case
    // where only the code counts.
    struct Cases {
        const char* sql;
        int code;
        const char* words;
    };
    const Cases cases[] = {
        {"SELECT 1", SQLITE_ROW, ""},
        {"INSERT INTO tag_definitions VALUES ('taken')", SQLITE_CONSTRAINT, "UNIQUE"},
        {"SELECT * FROM nowhere", SQLITE_ERROR, "no such table"},
    };
    int wrong = 0;
    std::string first;
    for (int i = 0; i < 900; ++i) {
        // The cases take turns, 300 runs each, so consecutive errors differ and one left over from
        // the previous statement would be noticed.
        const Cases& c = cases[i % 3];
        try {
            db.execute(c.sql).waitForFinished();
            // Each of the three statements must fail, so getting here without an exception is
            // already wrong.
            ++wrong;
        } catch (const DatabaseError& e) {
            // The low byte is the primary result code. A unique violation may arrive as the
            // extended 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT.
            if ((e.code() & 0xff) != c.code || !e.description().contains(c.words)) {
                // The increment happens each time but the text is kept only when the count was
                // still 0, so the final message shows the first mismatch.
                if (!wrong++) {
                    first = std::string(c.sql) + " gave " + std::to_string(e.code()) + ": " +
                            e.description().toStdString();
                }
            }
        }
    }
    // The flag must be set before the join or the thread would loop forever, and the join must
    // come before the database goes, since the thread uses its raw connection.
    done = true;
    asker.join();
    EXPECT_EQ(wrong, 0) << first;
}

TEST_F(DatabaseManagerTest, PassageTimesAreClampedAndNeverMarkADescription)
{
    DatabaseManager db(path());
    db.turn([](DatabaseSession& s) {
          // An empty list is accepted and adds no row, as the three times read below show.
          s.insertPassages("v", {});
          s.insertPassages("v", {{"negative", -1}, {"huge", qint64(1) << 40}, {"plain", 61}});
      }).waitForFinished();
    QList<qint64> times;
    for (const SqlRow& row : rows(db, "SELECT time FROM fts_videos ORDER BY rowid")) {
        times.append(row.value("time").toLongLong());
    }
    // -1 becomes 0, since a stored -1 would mark the row as the description; 2 to the power of 40
    // becomes 2147483647, the largest 32-bit integer; 61 lies within the range and stays.
    EXPECT_EQ(times, (QList<qint64>{0, 2147483647, 61}));
}

TEST_F(DatabaseManagerTest, DeletingVideoRowsCascadesAndClearsFullText)
{
    DatabaseManager db(path());
    db.turn([](DatabaseSession& s) {
          s.execute("INSERT INTO videos (id, title, filepath) VALUES ('v', 'V', '/v'), ('w', 'W', '/w')");
          s.execute("INSERT INTO tags VALUES ('v', 'x'), ('w', 'x')");
          s.execute("INSERT INTO tag_definitions VALUES ('x')");
          s.execute("INSERT INTO bookmarks VALUES ('b', 'v', 'L', 3, '2024-01-01T00:00:00Z')");
          s.insertPassages("v", {{"some words", 1}});
          // Inserted by plain SQL and not through insertPassages, yet this row has to go with its
          // video like the others.
          s.execute("INSERT INTO fts_videos (video_id, time, content) VALUES ('v', -1, 'description')");
          s.insertPassages("w", {{"other words", 1}});
      }).waitForFinished();
    db.transaction([](DatabaseSession& s) { s.deleteVideoRows("v"); }).waitForFinished();
    // What remains belongs to w: one tag and one passage. The definition of the tag stays too,
    // since it belongs to no single video.
    EXPECT_EQ(rows(db, "SELECT * FROM tags").size(), 1);
    EXPECT_EQ(rows(db, "SELECT * FROM bookmarks").size(), 0);
    EXPECT_EQ(rows(db, "SELECT * FROM fts_videos").size(), 1);
    EXPECT_EQ(rows(db, "SELECT * FROM tag_definitions").size(), 1);
}

TEST_F(DatabaseManagerTest, RenamingATagMergesWithoutDuplicates)
{
    DatabaseManager db(path());
    db.turn([](DatabaseSession& s) {
          s.execute("INSERT INTO videos (id, title, filepath) VALUES ('v', 'V', '/v'), ('w', 'W', '/w')");
          // w carries both names, so the rename would give it the same tag twice. The three rows
          // must become two: (v, new) and (w, new).
          s.execute("INSERT INTO tags VALUES ('v', 'old'), ('w', 'old'), ('w', 'new')");
          s.execute("INSERT INTO tag_definitions VALUES ('new')");
      }).waitForFinished();
    const auto snapshot = [&] { return rows(db, "SELECT video_id, tag FROM tags ORDER BY video_id, tag"); };
    const SqlRows before = snapshot();
    // A name that is blank once trimmed and a name equal to the old one both leave the tags alone,
    // without an error.
    db.renameTag("old", "   ").waitForFinished();
    db.renameTag("old", "old").waitForFinished();
    EXPECT_EQ(snapshot(), before);

    // The new name is trimmed before use; otherwise " new\t" would become a second tag beside
    // "new".
    db.renameTag("old", " new\t").waitForFinished();
    const SqlRows after = snapshot();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after[0].value("tag").toString(), "new");
    EXPECT_EQ(after[1].value("tag").toString(), "new");
    EXPECT_EQ(rows(db, "SELECT name FROM tag_definitions").size(), 1);
}

TEST_F(DatabaseManagerTest, ConcurrentTransactionsNeverInterleave)
{
    DatabaseManager db(path());
    constexpr int kJobs = 8;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    QList<QFuture<void>> jobs;
    for (int j = 0; j < kJobs; ++j) {
        // The job number is captured by value because the loop variable moves on while the jobs
        // run. The rest is captured by reference, which holds because the test waits for all jobs
        // before it leaves.
        jobs.append(Platform::runInBackground([&, j] {
            for (int r = 0; r < kRounds; ++r) {
                const QString id = QString("v%1-%2").arg(j).arg(r);
                try {
                    db.transactionBlocking([&](DatabaseSession& s) {
                        s.execute("INSERT INTO videos (id, title, filepath) VALUES (?, ?, ?)", {id, id, id});
                        s.insertPassages(id, {{"first", 1}, {"second", 2}});
                        // Rounds 4, 9, 14, 19 and 24 give up, 5 of each 25. They throw after the
                        // video and its passages are written, so the rollback has rows to take
                        // back from the full-text table as well.
                        if (r % 5 == 4) {
                            throw DatabaseError("Test", 1,
                                                "abandoned"); // must roll back only this job's rows
                        }
                        s.execute("INSERT INTO tags VALUES (?, 'x')", {id});
                    });
                } catch (const DatabaseError& e) {
                    // The domain tells the planned exception from a real database error:
                    // transactionBlocking passes on what its body threw, and anything not from
                    // "Test" counts as a failure.
                    if (e.domain() != "Test") {
                        ++failures;
                        ADD_FAILURE() << e.what();
                    }
                }
            }
        }));
    }
    for (auto& job : jobs) {
        job.waitForFinished();
    }
    EXPECT_EQ(failures, 0);
    // 8 jobs of 25 rounds make 200 transactions, of which four in five commit: 160 videos and 160
    // tags, and with two passages each 320 full-text rows.
    const qint64 committed = kJobs * kRounds * 4 / 5;
    EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM videos").first().value("n").toLongLong(), committed);
    EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM tags").first().value("n").toLongLong(), committed);
    EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM fts_videos").first().value("n").toLongLong(),
              committed * 2);
    EXPECT_EQ(rows(db, "PRAGMA integrity_check").first().value("integrity_check").toString(), "ok");
}

TEST_F(DatabaseManagerTest, ANullColumnKeepsTheValueOfAnEarlierOneOfTheSameName)
{
    DatabaseManager db(path());
    // NULL does not overwrite, so a keeps its 1, whereas b has a second real value and the later 2
    // replaces the 'x'.
    const SqlRow row = rows(db, "SELECT 1 AS a, NULL AS a, 'x' AS b, 2 AS b").first();
    EXPECT_EQ(row.value("a").toLongLong(), 1);
    EXPECT_EQ(row.value("b").toLongLong(), 2);
}

// A row is read by position, each value by its own storage class: a value of another class, or NULL,
// reads as none, as in a copied row; the statement's column count is checked before its first step.
TEST_F(DatabaseManagerTest, ARowIsReadByPositionAndStorageClass)
{
    DatabaseManager db(path());
    const QString withNul = QString("ab") + QChar(0) + "cd";
    db.execute("INSERT INTO bookmarks VALUES (?, ?, ?, ?, ?)",
               {"b1", std::nullopt, withNul, 7.0, QByteArray("\x00\x01", 2)})
        .waitForFinished();
    // What the four readers must give for one column. Text, integer and real answer for their own
    // storage class alone; number takes integers and reals alike. An entry written {} expects none
    // of them to answer, as for NULL and for a blob.
    struct Value {
        std::optional<QString> text;
        std::optional<qint64> integer;
        std::optional<double> real;
        std::optional<double> number;
    };
    const struct {
        const char* sql;
        QList<Value> values;
    } cases[] = {
        {"SELECT id, video_id, label, time, created_at FROM bookmarks",
         {{QString("b1"), {}, {}, {}},
          {},
          {QString("ab"), {}, {}, {}},
          // The column's INTEGER affinity stores 7.0 as an integer.
          {{}, 7, {}, 7.0},
          {}}},
        {"SELECT 2.5, 'x', NULL, -3",
         {{{}, {}, 2.5, 2.5}, {QString("x"), {}, {}, {}}, {}, {{}, -3, {}, -3.0}}},
    };
    for (const auto& c : cases) {
        const QString sql = QString::fromUtf8(c.sql);
        // The column count is taken from the expected values, so each list needs one entry per
        // column, also for those that read as nothing.
        const int count = int(c.values.size());
        int visits = 0;
        db.turnBlocking([&](DatabaseSession& s) {
            s.eachRow(sql, {}, count, [&](const SqlRowReader& row) {
                ++visits;
                EXPECT_EQ(row.columns(), count);
                for (int i = 0; i < count; ++i) {
                    const Value& expected = c.values.at(i);
                    EXPECT_EQ(row.text(i), expected.text) << c.sql << " column " << i;
                    EXPECT_EQ(row.integer(i), expected.integer) << c.sql << " column " << i;
                    EXPECT_EQ(row.real(i), expected.real) << c.sql << " column " << i;
                    EXPECT_EQ(row.number(i), expected.number) << c.sql << " column " << i;
                }
                // Past the last column, and a value the statement was to make that is not there.
                EXPECT_THROW(row.text(count), DatabaseError);
                EXPECT_THROW(row.integer(-1), DatabaseError);
                // Column 0 holds text in the first case and a real in the second, so a required
                // integer is missing in both.
                EXPECT_THROW(row.requiredInteger(0), DatabaseError);
            });
        });
        // The checks sit inside the callback; without this count a statement that gave no row
        // would pass unchecked.
        EXPECT_EQ(visits, 1) << c.sql;
        // One column more or less than the statement gives fails before any row is read.
        for (const int wrong : {count - 1, count + 1}) {
            int read = 0;
            try {
                db.turnBlocking([&](DatabaseSession& s) {
                    s.eachRow(sql, {}, wrong, [&](const SqlRowReader&) { ++read; });
                });
                ADD_FAILURE() << c.sql << " read as " << wrong << " columns";
            } catch (const DatabaseError& error) {
                // The code is the same for one column too few and one too many, and the
                // description carries the statement's text so that the caller can be found.
                EXPECT_EQ(error.code(), SQLITE_MISMATCH);
                EXPECT_TRUE(error.description().contains(sql)) << error.what();
            }
            EXPECT_EQ(read, 0) << c.sql;
        }
    }
    // Also a statement without rows is checked.
    EXPECT_THROW(db.turnBlocking([](DatabaseSession& s) {
        // The condition 0 lets no row through, and the statement gives two columns where three are
        // asked for.
        s.eachRow("SELECT id, label FROM bookmarks WHERE 0", {}, 3, [](const SqlRowReader&) {});
    }),
                 DatabaseError);
    // A single value a statement makes: there, of the right kind, or an error.
    db.turnBlocking([](DatabaseSession& s) {
        EXPECT_EQ(s.integerOf("SELECT count(*) FROM bookmarks"), 1);
        EXPECT_THROW(s.integerOf("SELECT label FROM bookmarks"), DatabaseError);
        // With GROUP BY a count over nothing gives no row at all, where a plain count(*) would
        // give one row holding 0. The missing row is an error and is not read as 0.
        EXPECT_THROW(s.integerOf("SELECT count(*) FROM bookmarks WHERE 0 GROUP BY id"), DatabaseError);
        EXPECT_THROW(s.integerOf("SELECT 1, 2"), DatabaseError);
    });
    // A failing statement fails the turn, as a query does.
    EXPECT_THROW(db.turn([](DatabaseSession& s) {
                       s.eachRow("SELECT * FROM nowhere", {}, 1, [](const SqlRowReader&) {});
                   }).waitForFinished(),
                 DatabaseError);
}

TEST_F(DatabaseManagerTest, AStatementTextWithoutAStatementFails)
{
    DatabaseManager db(path());
    // SQLite prepares such texts without an error but hands back no statement. That has to be
    // noticed separately, and it is reported as SQLITE_MISUSE.
    for (const char* sql : {"", "   \n", "-- only a comment", "/* a comment */"}) {
        // Both entry points are tried, so neither can take such a text for a statement that merely
        // has no rows.
        for (const bool asQuery : {false, true}) {
            try {
                if (asQuery) {
                    db.query(sql).waitForFinished();
                } else {
                    db.execute(sql).waitForFinished();
                }
                ADD_FAILURE() << "accepted: '" << sql << "'";
            } catch (const DatabaseError& error) {
                EXPECT_EQ(error.domain(), "DatabaseManager");
                EXPECT_EQ(error.code(), SQLITE_MISUSE) << sql;
            }
        }
    }
}

TEST_F(DatabaseManagerTest, AtQuitTheLibraryIsFoldedIntoTheDatabaseFileAlone)
{
    DatabaseManager db(path());
    db.execute("INSERT INTO videos (id, title, filepath) VALUES ('v1', 'One', '/v/one.mp4')")
        .waitForFinished();
    // A precondition: with an empty log the copy at the end would hold the row anyway and prove
    // nothing about the folding.
    ASSERT_GT(QFileInfo(path() + "-wal").size(), 0) << "the rows are still in the log";

    // What the application object emits when its event loop ends (main turns SIGTERM into that too).
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(db.isOpen());
    // SQLite normally deletes the log when the last connection closes; a log file that stays but
    // is empty is accepted too, since it holds no rows.
    EXPECT_FALSE(QFileInfo::exists(path() + "-wal") && QFileInfo(path() + "-wal").size() > 0);
    try {
        db.query("SELECT 1").waitForFinished();
        ADD_FAILURE() << "a closed database answered";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.code(), -1);
    }
    db.close(); // again: nothing happens

    // A copy of library.db alone is the whole library.
    QTemporaryDir backup;
    // The file is copied without its log and read with plain SQLite, read-only, so the row can
    // come from nowhere but library.db itself.
    ASSERT_TRUE(QFile::copy(path(), backup.filePath("library.db")));
    sqlite3* copy = nullptr;
    ASSERT_EQ(sqlite3_open_v2(backup.filePath("library.db").toUtf8().constData(), &copy, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(copy, "SELECT title FROM videos WHERE id = 'v1'", -1, &statement, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "One");
    sqlite3_finalize(statement);
    sqlite3_close(copy);
}
