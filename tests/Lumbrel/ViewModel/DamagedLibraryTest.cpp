// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A damaged library database, damaged for real on disk: what SQLite can still read is shown read
// only, the file is never written, the alert names it, and a new library can take its place.
#include "Lumbrel/Services/VideoIndexer.h"
#include "Lumbrel/Store/CoreSpotlightIndexer.h"
#include "Lumbrel/Store/DatabaseManager.h"
#include "Lumbrel/Store/NativeLibraryService.h"
#include "Lumbrel/Store/Search/NativeSearchService.h"
#include "Lumbrel/VideoRows.h"
#include "Lumbrel/ViewModel/LibraryViewModel.h"
#include "Norvane/MediaClips.h"
#include "Platform/SearchableIndex.h"
#include "support/TestSupport.h"
#include "support/Waiting.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace Lumbrel;

namespace
{

// The lower-case form of a title is the video's id, so "Alpha" is stored as 'alpha'; later tests
// also count on the number of titles.
const QStringList kTitles{"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot"};

// A library written by the program itself: six tagged videos, a tag of its own, a bookmark.
void writeLibrary(const QString& path)
{
    DatabaseManager db(path, 1);
    const QString now = iso8601Style(QDateTime::currentDateTimeUtc());
    for (const QString& title : kTitles) {
        const QString id = title.toLower();
        // An optional that is set gets its column written even when it holds an empty string, so
        // thumbnail_path does not fall back to the schema's default here.
        VideoRows::insertVideo(db, {.id = id,
                                    .title = title,
                                    .filepath = "/videos/Talks/" + title + ".mp4",
                                    .category = "Talks",
                                    .thumbnailPath = "",
                                    .dateAdded = now});
        db.execute("INSERT INTO tags (video_id, tag) VALUES (?, 'Talks')", {id}).waitForFinished();
    }
    db.execute("INSERT INTO tag_definitions (name) VALUES ('Later')").waitForFinished();
    // The bookmark refers to 'alpha', so it is added after the loop that inserts that video.
    db.execute("INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES ('b1', 'alpha', "
               "'Start', 3, ?)",
               {now})
        .waitForFinished();
    // Closed before anyone damages the file, so that the bytes on disk are settled and no open
    // connection writes over the damage.
    db.close();
}

// The seed is fixed and the generator is made anew in each call, so every run damages a file with
// the same bytes and a failure can be repeated.
QByteArray randomBytes(qsizetype size)
{
    QRandomGenerator generator(42);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes) {
        byte = char(generator.bounded(256));
    }
    return bytes;
}

// ReadWrite keeps the rest of the file, where WriteOnly alone would empty it first. The chain
// stops at the first step that fails, and the file is flushed and closed on return, before the
// caller looks at it again.
bool overwrite(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.seek(offset) && file.write(bytes) == bytes.size();
}

// The file's bytes, or for a folder its listing: what "untouched" means for each.
QByteArray fingerprint(const QString& path)
{
    if (QFileInfo(path).isDir()) {
        // Only the names in the folder are compared, hidden ones included, so a side file that
        // SQLite left inside would show. The ending keeps an empty folder apart from a file that
        // cannot be read.
        return QDir(path)
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                   .join('/')
                   .toUtf8() +
               "/dir";
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives empty bytes, which no readable file does: even an empty one has
        // a hash of 64 digits.
        return {};
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The ids SQLite itself reads from the table, row by row until the damage stops it.
QStringList idsSQLiteReads(const QString& path)
{
    QStringList ids;
    sqlite3* db = nullptr;
    // Opened read only, so that taking the expected ids does not itself repair or change the
    // damaged file.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id FROM videos", -1, &statement, nullptr) == SQLITE_OK) {
            // The loop ends on any result other than a row, so the end of the table and an error
            // from a damaged page both leave the ids read so far.
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ids.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))));
            }
        }
        // Finalizing a null statement does nothing, so this also holds when the prepare failed.
        sqlite3_finalize(statement);
    }
    // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
    sqlite3_close(db);
    // Sorted here and in shownIds, because the table's row order and the order of the view need
    // not agree.
    ids.sort();
    return ids;
}

// The services and a window's view model over the library at the path, opened after it was damaged.
struct Opened {
    // The opening of the database, with its message on standard output, happens in this
    // constructor; tests that read the message capture output around it.
    explicit Opened(const QString& folder)
        : db(folder + "/library.db", 2), index(folder), spotlight(index),
          library(db, spotlight, folder + "/thumbnails"), search(db, library),
          indexer(library, spotlight, folder + "/thumbnails", [] { return MediaClips::instance(); }),
          vm(library, search, spotlight, indexer)
    {
    }
    // A destructor that lets an exception out ends the program, and this read may well fail: the
    // tests often close the database first or leave it unreadable.
    ~Opened()
    {
        // Whatever the window still has queued ends before its services go.
        try {
            TestSupport::run(library.allTags());
        } catch (const DatabaseError&) {
        }
    }

    QStringList shownIds() const
    {
        QStringList ids;
        for (const Video& video : vm.videos()) {
            ids.append(video.id);
        }
        ids.sort();
        return ids;
    }

    // Declared in the order of dependence: each service is built from those above it, and
    // destruction runs backwards, so the view model goes first and the database last.
    DatabaseManager db;
    Platform::SearchableIndex index;
    CoreSpotlightIndexer spotlight;
    NativeLibraryService library;
    NativeSearchService search;
    VideoIndexer indexer;
    LibraryViewModel vm;
};

// The fixture only provides an empty folder and a path in it. Tests that loop over several cases
// make a folder of their own per round, so that nothing of one case is found by the next.
class DamagedLibraryTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("library.db"); }
};

// One way to spoil a finished library: apply changes the file at the path and returns whether that
// worked, so a case that did no damage fails at once instead of passing by mistake.
struct Damage {
    const char* name;
    std::function<bool(const QString&)> apply;
    // SQLite can still read the schema: the instance stays open, read only.
    bool readable;
};

// Other tests pick entries by index (0, 2 and 3), so a new case belongs at the end. With SQLite's
// default pages of 4096 bytes, the first case hits pages 4 to 7 (12288 / 4096 = 3 pages stay in
// front), which leaves the header and page 1 whole. The 100 bytes of the third case are exactly
// SQLite's file header.
const Damage kDamages[] = {
    {"16 KB of random bytes at 12 KB",
     [](const QString& p) { return overwrite(p, 12 * 1024, randomBytes(16 * 1024)); }, true},
    // Shorter than its header says: SQLite reads none of it.
    {"cut short after 12 KB", [](const QString& p) { return QFile::resize(p, 12 * 1024); }, false},
    {"a garbage header", [](const QString& p) { return overwrite(p, 0, randomBytes(100)); }, false},
    {"a folder in its place",
     [](const QString& p) {
         // The file has to go before a folder can take its name, and the file x inside makes that
         // folder one that is not empty.
         return QFile::remove(p) && QDir().mkdir(p) && TestSupport::writeFile(p + "/x", "x");
     },
     false},
};

} // namespace

// Each kind of damage goes through the same round: write a library, damage it, note its
// fingerprint, open it with the full set of services, try to read, edit and add, then close and
// compare the fingerprint.
TEST_F(DamagedLibraryTest, WhatCanBeReadIsShownReadOnlyAndTheFileIsNeverWritten)
{
    for (const Damage& damage : kDamages) {
        SCOPED_TRACE(damage.name);
        QTemporaryDir folder;
        const QString file = folder.filePath("library.db");
        writeLibrary(file);
        ASSERT_TRUE(damage.apply(file));
        // Taken after the damage and before any opening, so the comparison at the end is with the
        // damaged file and not with the library as first written.
        const QByteArray before = fingerprint(file);
        // The expected ids come from plain SQLite, apart from the program's own reading; for a
        // file SQLite cannot read the list stays empty and the window must show nothing.
        const QStringList readable = damage.readable ? idsSQLiteReads(file) : QStringList();
        if (damage.readable) {
            // The case is worth its name only when SQLite still reads rows and the program used to fail.
            ASSERT_FALSE(readable.isEmpty());
        }
        {
            testing::internal::CaptureStdout();
            Opened opened(folder.path());
            const std::string out = testing::internal::GetCapturedStdout();
            // rfind with position 0 only matches at the very start, so the message about this file
            // must be the first thing printed.
            EXPECT_EQ(out.rfind("DatabaseManager: Error opening database: " + file.toStdString(), 0), 0u)
                << out;

            const std::optional<DatabaseDamage> found = opened.db.damage();
            ASSERT_TRUE(found);
            EXPECT_EQ(found->path, file);
            EXPECT_EQ(found->readable, damage.readable);
            // A file that cannot be read is not opened at all, while a partly readable one stays
            // open for reading.
            EXPECT_EQ(opened.db.isOpen(), damage.readable);

            TestSupport::run(opened.vm.loadVideos());
            EXPECT_EQ(opened.shownIds(), readable);
            // One alert that names the file and the way out; the failed read adds no bare notice.
            ASSERT_TRUE(opened.vm.databaseProblem());
            const QString& problem = *opened.vm.databaseProblem();
            EXPECT_TRUE(problem.contains(file)) << problem.toStdString();
            EXPECT_TRUE(problem.contains(damage.readable ? "is damaged" : "cannot be read"))
                << problem.toStdString();
            // The new name is the old one with ".damaged-" and today's date in ISO form, the same
            // name startNewLibrary gives the file.
            EXPECT_TRUE(problem.contains("library.db.damaged-" + QDate::currentDate().toString(Qt::ISODate)))
                << problem.toStdString();
            // The text after << is only evaluated when the check fails, that is when there is a
            // message, so the empty optional is not dereferenced.
            EXPECT_FALSE(opened.vm.errorMessage()) << opened.vm.errorMessage()->toStdString();

            if (damage.readable) {
                // Edits fail and say why, and the window keeps what the file holds.
                const Video first = opened.vm.videos().first();
                TestSupport::run(opened.vm.renameVideo(first, "Renamed"));
                ASSERT_TRUE(opened.vm.errorMessage());
                EXPECT_TRUE(opened.vm.errorMessage()->contains("read only"))
                    << opened.vm.errorMessage()->toStdString();
                EXPECT_TRUE(opened.vm.errorMessage()->contains(file));
                // The refused rename must not linger in the window either: the list still has the
                // title that was read from the file.
                EXPECT_EQ(opened.vm.videos().first().title, first.title);
                // The same refusal below the view model: the write goes straight to the database,
                // and its error comes out of waiting for the future.
                EXPECT_THROW(opened.db.execute("DELETE FROM videos").waitForFinished(), DatabaseError);
            }
            // Nothing is added to it, neither imported nor downloaded nor fetched: the alert comes back.
            const std::function<void()> additions[] = {
                [&] { opened.vm.imports().addVideos({QUrl::fromLocalFile(folder.path())}); },
                [&] {
                    opened.vm.youTube().downloadFromYouTube("https://www.youtube.com/watch?v=dQw4w9WgXcQ",
                                                            "Music");
                },
                [&] { opened.vm.youTube().startEnrichYouTubeMetadata(); },
            };
            for (const auto& add : additions) {
                // The alert from loading, or from the addition before, is cleared first, so the
                // one waited for below can only come from this addition.
                opened.vm.setDatabaseProblem(std::nullopt);
                add();
                EXPECT_TRUE(
                    TestSupport::waitFor([&] { return opened.vm.databaseProblem().has_value(); }, 30000));
                // A refused addition must not leave the window looking busy.
                EXPECT_FALSE(opened.vm.imports().isImporting());
                EXPECT_FALSE(opened.vm.youTube().isDownloading());
                EXPECT_FALSE(opened.vm.youTube().isEnriching());
            }
            // Closed before the comparison, so that a write made on closing would be caught as
            // well.
            opened.db.close();
        }
        EXPECT_EQ(fingerprint(file), before);
    }
}

// Starting anew is tried on a file that is partly readable and on a folder, since moving aside has
// to work for both. A clip in the videos folder then shows that the new library is filled and
// takes edits.
TEST_F(DamagedLibraryTest, ANewLibraryTakesThePlaceOfTheDamagedFileWhichIsKept)
{
    for (const Damage& damage : {kDamages[0], kDamages[3]}) {
        SCOPED_TRACE(damage.name);
        QTemporaryDir folder;
        const QString file = folder.filePath("library.db");
        writeLibrary(file);
        ASSERT_TRUE(damage.apply(file));
        const QByteArray before = fingerprint(file);
        const QString videos = folder.filePath("videos");
        QDir().mkpath(videos + "/Talks");
        ASSERT_TRUE(
            QFile::copy(MediaClips::video("damaged-rescan.mp4", "160x90", "1"), videos + "/Talks/Again.mp4"));
        // Set before the new library is started, as the import that follows takes its single video
        // from this folder.
        setVideosFolderURL(QUrl::fromLocalFile(videos));

        testing::internal::CaptureStdout();
        Opened opened(folder.path());
        testing::internal::GetCapturedStdout();
        TestSupport::run(opened.vm.loadVideos());
        ASSERT_TRUE(opened.vm.databaseProblem());

        TestSupport::run(opened.vm.startNewLibrary());
        EXPECT_FALSE(opened.vm.databaseProblem());
        // The old file, under its new name, holds what it held.
        const QString kept = file + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
        // The same fingerprint under the new name shows that the file was moved as it was, for the
        // folder by its listing.
        EXPECT_EQ(fingerprint(kept), before);
        EXPECT_FALSE(opened.db.damage());
        EXPECT_FALSE(opened.db.isReadOnly());
        EXPECT_TRUE(opened.db.isOpen());

        // The videos folder goes into the new library.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] { return !opened.vm.imports().isImporting() && opened.vm.imports().lastImportResult(); },
            60000));
        // One clip lies in the videos folder, so one is indexed; the six videos of the old library
        // are not carried over.
        EXPECT_EQ(opened.vm.imports().lastImportResult()->indexed, 1);
        EXPECT_TRUE(opened.vm.imports().lastImportResult()->errors.isEmpty());
        // The list of the window is waited for separately, since it may be refreshed after the
        // import has reported its result.
        ASSERT_TRUE(TestSupport::waitFor([&] { return opened.vm.videos().size() == 1; }, 30000));
        EXPECT_EQ(opened.vm.videos().first().title, "Again");
        // The same edit that is refused on a damaged library must now go through.
        TestSupport::run(opened.vm.renameVideo(opened.vm.videos().first(), "Renamed"));
        EXPECT_FALSE(opened.vm.errorMessage());
        EXPECT_EQ(opened.vm.videos().first().title, "Renamed");
        // Compared once more after the import and the rename, which shows that both went to the
        // new file and not to the one kept.
        EXPECT_EQ(fingerprint(kept), before);
    }
}

// Uses the database alone, without a window: the garbage header makes the file unreadable, and the
// name it would be moved to is already in use.
TEST_F(DamagedLibraryTest, ANameTakenByAnEarlierDamagedFileIsNotOverwritten)
{
    writeLibrary(path());
    ASSERT_TRUE(kDamages[2].apply(path()));
    const QString today = path() + ".damaged-" + QDate::currentDate().toString(Qt::ISODate);
    ASSERT_TRUE(TestSupport::writeFile(today, "an older one"));
    const QByteArray before = fingerprint(path());

    testing::internal::CaptureStdout();
    DatabaseManager db(path(), 1);
    testing::internal::GetCapturedStdout();
    const QString moved = db.moveAsideAndStartNew().result();
    // With the day's name taken, a number is added: "library.db.damaged-" and the date becomes the
    // same name with "-2".
    EXPECT_EQ(moved, today + "-2");
    EXPECT_EQ(fingerprint(moved), before);
    QFile older(today);
    ASSERT_TRUE(older.open(QIODevice::ReadOnly));
    EXPECT_EQ(older.readAll(), "an older one");
    // A write to a table of the library shows that the file now at the old path is a new library
    // with its schema and not an empty file.
    EXPECT_NO_THROW(db.execute("INSERT INTO tag_definitions (name) VALUES ('new')").waitForFinished());
}

namespace
{

// A library with a video and 3000 passages, whose full-text pages are then damaged on disk: the check at
// opening reads the library's own tables, so only a search meets the damage.
bool writeLibraryWithDamagedFullTextPages(const QString& file)
{
    {
        DatabaseManager db(file, 1);
        db.execute("INSERT INTO videos (id, title, filepath) VALUES ('v', 'Video', '/v.mp4')")
            .waitForFinished();
        // The passages go in as one transaction, which spares a commit for each of the 3000; every
        // one holds the word "trains", so a search for it has to read the full-text data.
        db.transaction([](DatabaseSession& s) {
              QList<Passage> passages;
              for (int i = 0; i < 3000; ++i) {
                  passages.append({QStringLiteral("passage %1 about trains and boats").arg(i), i});
              }
              s.insertPassages("v", passages);
          }).waitForFinished();
        // The raw connection below looks up the page and the bytes are then replaced in the file
        // itself, so the program's connection must be finished with it.
        db.close();
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &raw, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        return false;
    }
    // Gives the first column of the first row, or -1 when there is no row or the statement could
    // not be prepared; stepping a null statement returns an error and not a row.
    const auto number = [raw](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(raw, sql, -1, &statement, nullptr);
        const int value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    };
    // fts_videos_data is the table in which the full-text index keeps its contents; its root page
    // is the one every read of it starts from.
    const int page = number("SELECT rootpage FROM sqlite_schema WHERE name = 'fts_videos_data'");
    const int pageSize = number("PRAGMA page_size");
    sqlite3_close(raw);
    // SQLite counts pages from 1, so page 5 of 4096 bytes starts at 4 * 4096 = 16384. The check on
    // the page turns away the -1 of a failed lookup and page 1, whose loss would already show at
    // opening. The product is taken in 64 bits.
    return page > 1 && overwrite(file, qint64(page - 1) * pageSize, randomBytes(pageSize));
}

} // namespace

TEST_F(DamagedLibraryTest, DamageMetByASearchTurnsTheWriterReadOnly)
{
    // The check at opening reads the library's own tables; damage in the full-text pages shows in the
    // first search that reads them.
    ASSERT_TRUE(writeLibraryWithDamagedFullTextPages(path()));
    const QByteArray before = fingerprint(path());

    DatabaseManager db(path(), 1);
    // No damage is known yet, which proves that it is the search below that finds it.
    EXPECT_FALSE(db.damage());
    EXPECT_THROW(db.search()
                     .query("SELECT video_id FROM fts_videos WHERE fts_videos MATCH 'trains'")
                     .waitForFinished(),
                 DatabaseError);
    ASSERT_TRUE(db.damage());
    // The rest of the library can still be read, so the damage is recorded as readable and the
    // connection stays open.
    EXPECT_TRUE(db.damage()->readable);
    try {
        db.execute("INSERT INTO tag_definitions (name) VALUES ('new')").waitForFinished();
        // Reached only when nothing was thrown. The try block stands in for EXPECT_THROW because
        // the text of the error is checked too.
        ADD_FAILURE() << "the write succeeded";
    } catch (const DatabaseError& error) {
        EXPECT_TRUE(error.description().contains("read only")) << error.description().toStdString();
    }
    // Tables outside the damaged pages go on answering after the failed search.
    EXPECT_EQ(db.query("SELECT title FROM videos").result().value(0).value("title"), "Video");
    db.close();
    EXPECT_EQ(fingerprint(path()), before);
}

namespace
{

// Runs the statements in turn and stops at the first that fails. sqlite3_open creates a missing
// file, which the case of the other program's database relies on.
bool runSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    const bool done = opened && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return done;
}

} // namespace

// Files that are no library this version may write: a newer library is shown read only, another
// program's database and a link to nowhere are not opened at all. Each is left exactly as it was, and
// the alert names it and the way out.
TEST_F(DamagedLibraryTest, ANewerLibraryIsShownReadOnlyAndOtherFilesAreLeftAsTheyAre)
{
    // make builds the file at the given path; the other fields are what the opening and the window
    // must say about it. refused is null where only the refusal itself and the absence of the word
    // "damaged" are checked.
    struct Case {
        const char* name;
        std::function<bool(const QString&)> make;
        DatabaseDamage::Kind kind;
        const char* said;
        // The alert's title, and what an edit's refusal says: what the file is, not "damaged".
        const char* title;
        const char* refused;
    };
    // The second case has a table named videos as a library does, but with a single column x, so
    // the table's name alone must not pass for a library.
    const Case cases[] = {
        {"version 99",
         [](const QString& p) {
             writeLibrary(p);
             // The journal mode is stored in the file's header, so going back to DELETE makes a
             // later switch to WAL change the fingerprint as well as leave side files.
             return runSql(p, "PRAGMA journal_mode=DELETE; PRAGMA user_version = 99;");
         },
         DatabaseDamage::Kind::newer, "written by a newer version of Lumbrel", "Library From a Newer Version",
         "The library database was written by a newer version of Lumbrel, so the library is open read only "
         "and the change was not saved: "},
        {"another program's videos(x)",
         [](const QString& p) { return runSql(p, "CREATE TABLE videos(x); INSERT INTO videos VALUES (1);"); },
         DatabaseDamage::Kind::foreign, "is not a Lumbrel library", "Not a Lumbrel Library", nullptr},
        {"a link to nowhere",
         [](const QString& p) { return QFile::link(QFileInfo(p).absolutePath() + "/gone/library.db", p); },
         DatabaseDamage::Kind::unopened, "could not be opened", "Library Database Not Opened", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        const QString file = folder.filePath("library.db");
        ASSERT_TRUE(c.make(file));
        const QByteArray before = fingerprint(file);
        // The pattern takes in side files such as library.db-wal, and "gone" is the folder the
        // dangling link points into. For that link the fingerprint is empty before and after, so
        // this listing says more.
        const QStringList entries =
            QDir(folder.path()).entryList({"library.db*", "gone"}, QDir::AllEntries | QDir::NoDotAndDotDot);
        {
            testing::internal::CaptureStdout();
            Opened opened(folder.path());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find(file.toStdString()), std::string::npos) << out;
            const std::optional<DatabaseDamage> found = opened.db.damage();
            ASSERT_TRUE(found);
            EXPECT_EQ(found->kind, c.kind);
            EXPECT_TRUE(opened.db.isReadOnly());

            TestSupport::run(opened.vm.loadVideos());
            // A newer library shows its six videos; the other two files give none, even though the
            // foreign one has a row in its videos table.
            EXPECT_EQ(opened.shownIds().size(), c.kind == DatabaseDamage::Kind::newer ? kTitles.size() : 0);
            ASSERT_TRUE(opened.vm.databaseProblem());
            const QString& problem = *opened.vm.databaseProblem();
            EXPECT_TRUE(problem.contains(c.said)) << problem.toStdString();
            EXPECT_TRUE(problem.contains(file)) << problem.toStdString();
            EXPECT_TRUE(problem.contains("library.db.damaged-")) << problem.toStdString();
            EXPECT_FALSE(opened.vm.errorMessage()) << opened.vm.errorMessage()->toStdString();
            EXPECT_EQ(opened.vm.databaseProblemTitle(), c.title);
            try {
                // Tried for the files that were not opened too: the write has to end in a
                // DatabaseError and not go unnoticed.
                opened.db.execute("UPDATE videos SET title = 'x'").waitForFinished();
                ADD_FAILURE() << "the edit was made";
            } catch (const DatabaseError& error) {
                if (c.refused) {
                    EXPECT_EQ(error.description(), c.refused + file) << error.description().toStdString();
                }
                EXPECT_FALSE(error.description().contains("damaged")) << error.description().toStdString();
            }
            opened.db.close();
        }
        EXPECT_EQ(fingerprint(file), before);
        // Nothing beside it either: no log of a switch to WAL, no file where the link points.
        EXPECT_EQ(
            QDir(folder.path()).entryList({"library.db*", "gone"}, QDir::AllEntries | QDir::NoDotAndDotDot),
            entries);
    }
}

// A library in a read-only file or folder is said to be read only at the opening, and its videos are
// shown.
TEST_F(DamagedLibraryTest, AReadOnlyFileOrFolderIsSaidUpFrontAndItsVideosAreShown)
{
    // File permissions do not bind root. When here is false the test was to run in another process
    // as an ordinary user: its verdict is taken over if it ran, and the test is skipped if it
    // could not.
    const TestSupport::UnprivilegedRun elsewhere = TestSupport::runUnprivileged();
    if (!elsewhere.here) {
        if (!elsewhere.ran) {
            GTEST_SKIP() << "Running as root, where file permissions do not hold, and the test could not run "
                            "again as the user nobody (setpriv).";
        }
        EXPECT_TRUE(elsewhere.passed) << elsewhere.output.toStdString();
        return;
    }
    for (const bool lockFolder : {false, true}) {
        SCOPED_TRACE(lockFolder ? "read-only folder" : "read-only file");
        QTemporaryDir folder;
        const QString file = folder.filePath("library.db");
        writeLibrary(file);
        const QByteArray before = fingerprint(file);
        // The execute bits are for the folder: without them the files in it could not be reached
        // at all, not even for reading.
        const QFileDevice::Permissions readable =
            QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ExeOwner | QFileDevice::ExeUser;
        // In the folder round the file itself stays writable, but SQLite cannot create its journal
        // or side files next to it, so the library still cannot be edited.
        ASSERT_TRUE(lockFolder ? QFile::setPermissions(folder.path(), readable)
                               : QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::ReadUser));
        {
            testing::internal::CaptureStdout();
            Opened opened(folder.path());
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_NE(out.find("Opening database read only: " + file.toStdString()), std::string::npos)
                << out;
            ASSERT_TRUE(opened.db.damage());
            EXPECT_EQ(opened.db.damage()->kind, DatabaseDamage::Kind::readOnly);
            TestSupport::run(opened.vm.loadVideos());
            EXPECT_EQ(opened.shownIds().size(), kTitles.size()) << out;
            ASSERT_TRUE(opened.vm.databaseProblem());
            const QString& problem = *opened.vm.databaseProblem();
            EXPECT_TRUE(problem.startsWith("The library database is read only:\n" + file))
                << problem.toStdString();
            // The alert names the actual obstacle, so the user knows whether to change the file or
            // its folder.
            EXPECT_TRUE(problem.contains(lockFolder ? "its folder" : "the file is read only"))
                << problem.toStdString();
            opened.db.close();
        }
        // Write access comes back before the round ends, because QTemporaryDir cannot delete the
        // contents of a folder that is read only.
        QFile::setPermissions(folder.path(), readable | QFileDevice::WriteOwner | QFileDevice::WriteUser);
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(fingerprint(file), before);
    }
}

// A read-only opening leaves SQLite's "-shm" beside the file with the file's own access: once the file
// is writable again, that side file is said as the read-only file is (no edit fails with SQLite's own
// words), and once it is writable too, the library is edited as usual.
TEST_F(DamagedLibraryTest, AReadOnlySideFileIsSaidAsTheFileIsAndWritableAgainTheLibraryTakesEdits)
{
    // Same division as in the test before: only a run as an ordinary user goes on to the steps
    // below.
    const TestSupport::UnprivilegedRun elsewhere = TestSupport::runUnprivileged();
    if (!elsewhere.here) {
        if (!elsewhere.ran) {
            GTEST_SKIP() << "Running as root, where file permissions do not hold, and the test could not run "
                            "again as the user nobody (setpriv).";
        }
        EXPECT_TRUE(elsewhere.passed) << elsewhere.output.toStdString();
        return;
    }
    QTemporaryDir folder;
    const QString file = folder.filePath("library.db");
    const QString shm = file + "-shm";
    writeLibrary(file);
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    const QFileDevice::Permissions writable = readable | QFileDevice::WriteOwner | QFileDevice::WriteUser;
    // Three openings follow: with the file read only, with only the side file read only, and with
    // both writable.
    ASSERT_TRUE(QFile::setPermissions(file, readable));
    {
        testing::internal::CaptureStdout();
        Opened opened(folder.path());
        TestSupport::run(opened.vm.loadVideos());
        opened.db.close();
        testing::internal::GetCapturedStdout();
    }
    ASSERT_TRUE(QFile::setPermissions(file, writable));
    // Whether SQLite left the side file behind is not certain, so an empty one is made when it is
    // missing and the next step has something to lock.
    if (!QFileInfo::exists(shm)) {
        ASSERT_TRUE(TestSupport::writeFile(shm, ""));
    }
    ASSERT_TRUE(QFile::setPermissions(shm, readable));
    {
        testing::internal::CaptureStdout();
        Opened opened(folder.path());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Opening database read only: " + file.toStdString()), std::string::npos) << out;
        ASSERT_TRUE(opened.db.damage());
        EXPECT_EQ(opened.db.damage()->kind, DatabaseDamage::Kind::readOnly);
        // The database file is writable by now, so the reason has to name the side file; the alert
        // and the refusal still speak of the library database.
        EXPECT_TRUE(opened.db.damage()->reason.contains(shm)) << opened.db.damage()->reason.toStdString();
        TestSupport::run(opened.vm.loadVideos());
        EXPECT_EQ(opened.shownIds().size(), kTitles.size());
        ASSERT_TRUE(opened.vm.databaseProblem());
        EXPECT_TRUE(opened.vm.databaseProblem()->startsWith("The library database is read only:\n" + file));
        EXPECT_TRUE(opened.vm.databaseProblem()->contains("-shm"))
            << opened.vm.databaseProblem()->toStdString();
        EXPECT_EQ(opened.vm.databaseProblemTitle(), "Library Database Read Only");
        try {
            opened.db.execute("UPDATE videos SET title = 'x'").waitForFinished();
            ADD_FAILURE() << "the edit was made";
        } catch (const DatabaseError& error) {
            // The full text is compared, which rules out SQLite's own wording in any part of it.
            EXPECT_EQ(error.description(),
                      "The library database is read only, so the change was not saved: " + file);
        }
        opened.db.close();
    }
    ASSERT_TRUE(QFile::setPermissions(shm, writable));
    {
        testing::internal::CaptureStdout();
        Opened opened(folder.path());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(opened.db.damage()) << out;
        TestSupport::run(opened.vm.loadVideos());
        EXPECT_FALSE(opened.vm.databaseProblem());
        // 'alpha' is the id writeLibrary gave the first video.
        EXPECT_NO_THROW(
            opened.db.execute("UPDATE videos SET title = 'Edited' WHERE id = 'alpha'").waitForFinished());
        opened.db.close();
    }
}

// The same damage as met by the database alone, now seen from the window: loading raises no alert,
// and the search must bring it up without a reload.
TEST_F(DamagedLibraryTest, DamageMetByASearchIsSaidWhenTheSearchEnds)
{
    ASSERT_TRUE(writeLibraryWithDamagedFullTextPages(path()));
    testing::internal::CaptureStdout();
    Opened opened(dir.path());
    TestSupport::run(opened.vm.loadVideos());
    EXPECT_FALSE(opened.vm.databaseProblem());
    // The search goes on after this call returns, so the alert is polled for.
    opened.vm.searchNow("trains");
    EXPECT_TRUE(TestSupport::waitFor([&] { return opened.vm.databaseProblem().has_value(); }, 30000));
    testing::internal::GetCapturedStdout();
    // The check above lets the test go on after a timeout; this one stops it before the empty
    // optional is dereferenced.
    ASSERT_TRUE(opened.vm.databaseProblem());
    EXPECT_TRUE(opened.vm.databaseProblem()->startsWith("The library database is damaged:\n" + path()))
        << opened.vm.databaseProblem()->toStdString();
    opened.db.close();
}
