// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/DatabaseManager.h"

#include "Platform/Background.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>

using namespace Lumbrel;

namespace
{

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

// Writes an old library by hand, as an earlier release left it.
void writeOldLibrary(const QString& path, int version)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QByteArray sql =
        "CREATE TABLE videos (id TEXT PRIMARY KEY, title TEXT, category TEXT, duration REAL DEFAULT 0, "
        "filepath TEXT, thumbnail_path TEXT, date_added TEXT";
    sql +=
        version >= 1 ? ", youtube_id TEXT, channel TEXT, video_description TEXT, upload_date TEXT);" : ");";
    sql += "CREATE TABLE tags (video_id TEXT, tag TEXT, PRIMARY KEY(video_id, tag));"
           "INSERT INTO videos (id, title, filepath) VALUES ('v1', 'One', '/v/one.mp4');"
           "INSERT INTO tags VALUES ('v1', '_currently_watching'), ('v1', 'keep');"
           "PRAGMA user_version = " +
           QByteArray::number(version) + ";";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_close(db);
}

// The full-text table as each earlier version created it.
const char* fullTextTableAt(int version)
{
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

// A library as an earlier release left it at version 2, 3, 4 or 5: its full-text table as that version made
// it, holding passages, a description row and a gap in its rowids.
void writeFullTextLibrary(const QString& path, int version)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QByteArray sql =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE videos (id TEXT PRIMARY KEY, title TEXT, category TEXT, duration REAL DEFAULT 0, "
        "filepath TEXT, thumbnail_path TEXT, date_added TEXT, youtube_id TEXT, channel TEXT, "
        "video_description TEXT, upload_date TEXT, last_position REAL DEFAULT 0, last_watched TEXT);"
        "CREATE TABLE tags (video_id TEXT, tag TEXT, PRIMARY KEY(video_id, tag));";
    sql += fullTextTableAt(version);
    sql += "INSERT INTO videos (id, title, filepath) VALUES ('v1', 'One', '/v/one.mp4');"
           "INSERT INTO tags VALUES ('v1', 'keep');";
    for (int i = 1; i <= 300; ++i) {
        sql += "INSERT INTO fts_videos (video_id, time, content) VALUES ('v1', " + QByteArray::number(i * 2) +
               ", 'passage number " + QByteArray::number(i) + (i % 3 ? " of the talk" : " about trains") +
               "');";
    }
    sql += "INSERT INTO fts_videos (video_id, time, content) VALUES ('v1', -1, 'A description, ünïcode');"
           "DELETE FROM fts_videos WHERE rowid BETWEEN 100 AND 110;"
           "PRAGMA user_version = " +
           QByteArray::number(version) + ";";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_close(db);
}

const char* kAllFullTextRows = "SELECT rowid AS r, video_id, time, content FROM fts_videos ORDER BY rowid";

SqlRows rawRows(const QString& path, const char* sql)
{
    // Read straight from the file, beside any program code.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    SqlRows out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
        SqlRow row;
        for (int c = 0; c < sqlite3_column_count(s); ++c) {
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
    return rows(db, "SELECT sql FROM sqlite_master WHERE name = 'fts_videos'")
        .value(0)
        .value("sql")
        .toString();
}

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
    EXPECT_EQ(rows(db, "SELECT last_position FROM videos").first().value("last_position"), QVariant(0.0));
    db.execute("UPDATE videos SET last_position = ? WHERE id = ?", {12.5, "a"}).waitForFinished();
    EXPECT_EQ(rows(db, "SELECT last_position FROM videos").first().value("last_position"), QVariant(12.5));
}

TEST_F(DatabaseManagerTest, OldLibrariesMigrateKeepingTheirRows)
{
    for (int version : {0, 1}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        writeOldLibrary(file, version);
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << version;
        const QStringList cols = columns(db, "videos");
        for (const char* c : {"youtube_id", "upload_date", "last_position", "last_watched"}) {
            EXPECT_TRUE(cols.contains(c)) << c << " at version " << version;
        }
        const SqlRows tags = rows(db, "SELECT tag FROM tags");
        ASSERT_EQ(tags.size(), 1) << version;
        EXPECT_EQ(tags.first().value("tag").toString(), "keep");
        EXPECT_EQ(rows(db, "SELECT title FROM videos").first().value("title").toString(), "One");
    }
}

TEST_F(DatabaseManagerTest, ASecondOpenChangesNothing)
{
    {
        DatabaseManager db(path());
        db.execute("INSERT INTO tags (video_id, tag) VALUES (NULL, '_currently_watching')").waitForFinished();
    }
    // At the current version no migration runs, so even this row stays.
    DatabaseManager db(path());
    EXPECT_EQ(userVersion(db), 6);
    EXPECT_EQ(rows(db, "SELECT * FROM tags").size(), 1);
}

TEST_F(DatabaseManagerTest, AnOlderLibraryGainsPrefixIndexesOfUpToFourLettersKeepingEveryRow)
{
    for (const int version : {2, 3, 4}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        writeFullTextLibrary(file, version);
        const SqlRows before = rawRows(file, kAllFullTextRows);
        ASSERT_EQ(before.size(), 290);
        {
            DatabaseManager db(file);
            EXPECT_EQ(userVersion(db), 6) << version;
            EXPECT_TRUE(fullTextSchema(db).contains("prefix='1 2 3 4'")) << fullTextSchema(db).toStdString();
            // The rebuilt table answers prefixes of every length, and writes go on as before.
            const struct {
                const char* expression;
                qint64 rows;
            } prefixes[] = {
                {"\"t\"*", 289},        // all but the description
                {"\"ab\"*", 100 - 3},   // "about" in every third passage, the deleted ones aside
                {"\"tal\"*", 200 - 8},  // "talk" in the others
                {"\"talk\"*", 200 - 8}, // read from the four-letter prefix index
                {"\"trai\"*", 100 - 3}, {"\"tra\"*", 100 - 3}, {"\"ünï\"*", 1},
            };
            for (const auto& prefix : prefixes) {
                EXPECT_EQ(db.searchQuery("SELECT count(*) AS n FROM fts_videos WHERE fts_videos MATCH ?",
                                         {QString::fromUtf8(prefix.expression)})
                              .result()
                              .first()
                              .value("n")
                              .toLongLong(),
                          prefix.rows)
                    << prefix.expression << " at version " << version;
            }
            db.turnBlocking([](DatabaseSession& s) { s.insertPassages("v1", {{"a new passage", 700}}); });
            EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM fts_videos WHERE fts_videos MATCH '\"new\"*'")
                          .first()
                          .value("n")
                          .toLongLong(),
                      1);
            db.execute("DELETE FROM fts_videos WHERE time = 700").waitForFinished();
            EXPECT_EQ(rows(db, "SELECT tag FROM tags").size(), 1);
            EXPECT_EQ(rows(db, "SELECT name FROM sqlite_master WHERE name LIKE '%rebuilt%'").size(), 0);
            EXPECT_NO_THROW(
                db.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('integrity-check', 1)")
                    .waitForFinished());
        }
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before)
            << "the same rows under the same rowids at version " << version;
    }
}

TEST_F(DatabaseManagerTest, AFailedPrefixRebuildChangesNothingAndIsTriedAgain)
{
    for (const int version : {2, 3, 4}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        writeFullTextLibrary(file, version);
        const SqlRows before = rawRows(file, kAllFullTextRows);
        {
            // The name the rebuild needs is taken, so it fails (and rolls back) at its first statement.
            sqlite3* raw = nullptr;
            sqlite3_open(file.toUtf8().constData(), &raw);
            ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE fts_videos_rebuilt (x)", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            sqlite3_close(raw);
        }
        {
            DatabaseManager db(file);
            EXPECT_EQ(userVersion(db), version);
            EXPECT_EQ(fullTextSchema(db) + ";", QString::fromUtf8(fullTextTableAt(version)));
            EXPECT_EQ(rows(db, "SELECT count(*) AS n FROM fts_videos").first().value("n").toLongLong(), 290);
            db.execute("DROP TABLE fts_videos_rebuilt").waitForFinished();
        }
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before);
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << version;
        EXPECT_TRUE(fullTextSchema(db).contains("prefix='1 2 3 4'"));
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before);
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
    for (const int version : {2, 5}) {
        QTemporaryDir scratch;
        const QString file = scratch.filePath("library.db");
        writeFullTextLibrary(file, version);
        const SqlRows before = rawRows(file, kAllFullTextRows);
        DatabaseManager db(file);
        EXPECT_EQ(userVersion(db), 6) << version;
        EXPECT_EQ(rawRows(file, kAllFullTextRows), before) << version;
        EXPECT_EQ(rows(db, mapping), rows(db, fromTable)) << version;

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

    for (int i = 0; i < 2; ++i) {
        try {
            db.query("SELECT 1").waitForFinished();
            FAIL() << "query succeeded";
        } catch (const DatabaseError& e) {
            EXPECT_EQ(e.domain(), "DatabaseManager");
            EXPECT_EQ(e.code(), -1);
            EXPECT_EQ(e.description(), "The library database could not be opened.");
        }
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
    db.execute("INSERT INTO bookmarks VALUES (?, ?, ?, ?, ?)",
               {"b1", true, withNul, qint64(7), QByteArray("\x00\x01", 2)})
        .waitForFinished();
    const SqlRow row = rows(db, "SELECT * FROM bookmarks").first();
    EXPECT_FALSE(row.contains("video_id"));
    EXPECT_EQ(row.value("label"), QVariant(QString("ab")));
    EXPECT_EQ(row.value("time").typeId(), QMetaType::LongLong);
    EXPECT_EQ(row.value("created_at"), QVariant(QByteArray("\x00\x01", 2)));

    // A REAL column holding a whole number reads as a double; the untyped fts time reads as written.
    db.execute("INSERT INTO videos (id, title, filepath, duration) VALUES ('v', 'V', '/v', 60)")
        .waitForFinished();
    EXPECT_EQ(rows(db, "SELECT duration FROM videos").first().value("duration").typeId(), QMetaType::Double);
    db.turn([](DatabaseSession& s) { s.insertPassages("v", {{"hello there", 5}}); }).waitForFinished();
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

TEST_F(DatabaseManagerTest, PassageTimesAreClampedAndNeverMarkADescription)
{
    DatabaseManager db(path());
    db.turn([](DatabaseSession& s) {
          s.insertPassages("v", {});
          s.insertPassages("v", {{"negative", -1}, {"huge", qint64(1) << 40}, {"plain", 61}});
      }).waitForFinished();
    QList<qint64> times;
    for (const SqlRow& row : rows(db, "SELECT time FROM fts_videos ORDER BY rowid")) {
        times.append(row.value("time").toLongLong());
    }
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
          s.execute("INSERT INTO fts_videos (video_id, time, content) VALUES ('v', -1, 'description')");
          s.insertPassages("w", {{"other words", 1}});
      }).waitForFinished();
    db.transaction([](DatabaseSession& s) { s.deleteVideoRows("v"); }).waitForFinished();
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
          s.execute("INSERT INTO tags VALUES ('v', 'old'), ('w', 'old'), ('w', 'new')");
          s.execute("INSERT INTO tag_definitions VALUES ('new')");
      }).waitForFinished();
    const auto snapshot = [&] { return rows(db, "SELECT video_id, tag FROM tags ORDER BY video_id, tag"); };
    const SqlRows before = snapshot();
    db.renameTag("old", "   ").waitForFinished();
    db.renameTag("old", "old").waitForFinished();
    EXPECT_EQ(snapshot(), before);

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
        jobs.append(Platform::runInBackground([&, j] {
            for (int r = 0; r < kRounds; ++r) {
                const QString id = QString("v%1-%2").arg(j).arg(r);
                try {
                    db.transactionBlocking([&](DatabaseSession& s) {
                        s.execute("INSERT INTO videos (id, title, filepath) VALUES (?, ?, ?)", {id, id, id});
                        s.insertPassages(id, {{"first", 1}, {"second", 2}});
                        if (r % 5 == 4) {
                            throw DatabaseError("Test", 1,
                                                "abandoned"); // must roll back only this job's rows
                        }
                        s.execute("INSERT INTO tags VALUES (?, 'x')", {id});
                    });
                } catch (const DatabaseError& e) {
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
    const SqlRow row = rows(db, "SELECT 1 AS a, NULL AS a, 'x' AS b, 2 AS b").first();
    EXPECT_EQ(row.value("a").toLongLong(), 1);
    EXPECT_EQ(row.value("b").toLongLong(), 2);
}

TEST_F(DatabaseManagerTest, ARowReadInPlaceReadsAsItsCopy)
{
    DatabaseManager db(path());
    const QString withNul = QString("ab") + QChar(0) + "cd";
    db.execute("INSERT INTO bookmarks VALUES (?, ?, ?, ?, ?)",
               {"b1", std::nullopt, withNul, 7.0, QByteArray("\x00\x01", 2)})
        .waitForFinished();
    const QStringList keys{"a", "b", "id", "video_id", "label", "time", "created_at", "missing"};
    for (const char* sql :
         {"SELECT * FROM bookmarks", "SELECT 1 AS a, NULL AS a, 'x' AS b, 2 AS b",
          "SELECT 2.5 AS a, 'x' AS a, NULL AS b", "SELECT id, 3 AS id, label FROM bookmarks"}) {
        const SqlRows copied = rows(db, sql);
        ASSERT_EQ(copied.size(), 1) << sql;
        int visits = 0;
        db.turn([&](DatabaseSession& s) {
              s.eachRow(sql, {}, [&](const SqlRowView& row) {
                  ++visits;
                  for (const QString& key : keys) {
                      const SqlRow& copy = copied.first();
                      EXPECT_EQ(row.text(key), rowText(copy, key)) << sql << " " << qPrintable(key);
                      EXPECT_EQ(row.integer(key), rowInteger(copy, key)) << sql << " " << qPrintable(key);
                      EXPECT_EQ(row.real(key), rowReal(copy, key)) << sql << " " << qPrintable(key);
                      EXPECT_EQ(row.number(key), rowNumber(copy, key)) << sql << " " << qPrintable(key);
                  }
              });
          }).waitForFinished();
        EXPECT_EQ(visits, 1) << sql;
    }
    // A failing statement fails the turn, as a query does.
    EXPECT_THROW(db.turn([](DatabaseSession& s) {
                       s.eachRow("SELECT * FROM nowhere", {}, [](const SqlRowView&) {});
                   }).waitForFinished(),
                 DatabaseError);
}

TEST_F(DatabaseManagerTest, AStatementTextWithoutAStatementFails)
{
    DatabaseManager db(path());
    for (const char* sql : {"", "   \n", "-- only a comment", "/* a comment */"}) {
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
    ASSERT_GT(QFileInfo(path() + "-wal").size(), 0) << "the rows are still in the log";

    // What the application object emits when its event loop ends (main turns SIGTERM into that too).
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
    EXPECT_FALSE(db.isOpen());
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
