// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/FullTextPages.h"
#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/PlainSearchRows.h"
#include "TestSupport.h"

#include <QFile>

#include <sqlite3.h>

#include <functional>
#include <iostream>
#include <memory>

using namespace Lumbrel;

namespace
{

// Words whose prefixes of one to four letters span many terms, with variants that unicode61 folds
// into them (case, diacritics) and a long tail.
const char* const kWords[] = {"a",       "an",        "and",   "ant",     "apple",    "the",        "then",
                              "there",   "they",      "thé",   "The",     "THEY",     "know",       "known",
                              "KNOW",    "knowledge", "knot",  "river",   "été",      "stone",      "quill",
                              "lantern", "dusk",      "ash",   "thorn",   "an't",     "12th",       "x4",
                              "Ante",    "ánd",       "kNoWn", "thistle", "Lanterns", "lanternfish"};

class FullTextPagesTest : public LibraryFixture
{
protected:
    void SetUp() override { addVideo("v1", "One"); }

    // Rows of generated text, each with a time of its own so that the time names the row.
    QList<Passage> passages(int count)
    {
        QList<Passage> out;
        for (int i = 0; i < count; ++i) {
            QStringList text;
            const int length = 1 + int(next(14));
            for (int w = 0; w < length; ++w) {
                // The first words far more often than the last, as in speech.
                const quint32 n = next(std::size(kWords));
                text.append(QString::fromUtf8(kWords[next(n + 1)]));
            }
            out.append({text.join(' '), m_time++});
        }
        return out;
    }

    void write(const std::function<void(DatabaseSession&)>& body)
    {
        db.turn(body).waitForFinished();
        db.search().prepare().waitForFinished();
    }

    static QStringList timesAndRanks(const SearchRows& rows)
    {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QString::number(row.time) + '=' + QString::number(row.rank, 'g', 17));
        }
        return out;
    }

    QStringList plain(const QString& expression)
    {
        return timesAndRanks(
            plainSearchRows(db.search()
                                .query("SELECT time, bm25(fts_videos) AS rank FROM fts_videos "
                                       "WHERE fts_videos MATCH ? ORDER BY rank, rowid LIMIT 60",
                                       {expression})
                                .result()));
    }

    qint64 matches(const QString& expression)
    {
        return db.search()
            .query("SELECT count(*) AS n FROM fts_videos WHERE fts_videos MATCH ?", {expression})
            .result()
            .value(0)
            .value("n")
            .toLongLong();
    }

    std::optional<LibrarySearch::Rows> fromPages(const SearchQuery& query)
    {
        return db.search().fromPages(query).result();
    }

    // A connection of the test's own, in a read transaction, for the reader itself.
    struct Reader {
        sqlite3* db = nullptr;
        explicit Reader(const QString& path)
        {
            sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        }
        ~Reader()
        {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
    };

    // Every row of `key` as the reader gives them, or the reader giving up.
    static std::optional<std::vector<std::pair<int64_t, int>>> allRows(FullTextPages& pages,
                                                                       const QByteArray& key)
    {
        std::vector<std::pair<int64_t, int>> out;
        try {
            FullTextPages::Rows rows = pages.rowsOf(key);
            FullTextPages::Row row;
            while (rows.next(row)) {
                out.emplace_back(row.rowid, row.instances);
            }
        } catch (const FullTextPages::Unexpected&) {
            return std::nullopt;
        } catch (const FullTextPages::Damaged&) {
            return std::nullopt;
        }
        return out;
    }

    // The rows of a phrase (see keysOf) as the reader gives them, read whole, or in parts of the
    // rowids that `splits` begin, one after the other.
    static std::vector<std::pair<int64_t, int>> phraseRows(FullTextPages& pages, const char* text,
                                                           const std::vector<int64_t>& splits)
    {
        const std::vector<QByteArray> keys =
            *FullTextPages::keysOf(SearchPhrase::of(QString::fromUtf8(text)));
        std::vector<std::pair<int64_t, int>> out;
        for (size_t part = 0; part <= splits.size(); ++part) {
            const int64_t from = part == 0 ? INT64_MIN : splits[part - 1];
            const int64_t to = part == splits.size() ? INT64_MAX : splits[part] - 1;
            FullTextPages::Phrase phrase =
                splits.empty() ? pages.phraseOf(keys) : pages.phraseOf(keys, from, to);
            for (FullTextPages::Row row; phrase.next(row);) {
                out.emplace_back(row.rowid, row.instances);
            }
        }
        return out;
    }

    quint32 next(quint32 n)
    {
        m_state = m_state * 1103515245u + 12345u;
        return (m_state >> 16) % n;
    }

    quint32 m_state = 2024;
    int m_time = 0;
};

// The queries the pages answer: words and prefixes, short ones from the prefix indexes and longer ones
// from every term they begin, in any case, and phrases of words, alone and several together.
const char* const kReadFromPages[] = {"a",
                                      "an",
                                      "th",
                                      "the",
                                      "then",
                                      "know",
                                      "KNOW",
                                      "Th",
                                      "x",
                                      "12",
                                      "\"the\"",
                                      "\"known\"",
                                      "\"KNOWN\"",
                                      "zq",
                                      "a the",
                                      "know then",
                                      "the the",
                                      "\"ash\" dusk",
                                      "zq the",
                                      "\"the know\"",
                                      "\"an the\"",
                                      "\"Th Then\"",
                                      "\"know the\" a",
                                      "\"the zq\"",
                                      "knowl",
                                      "thistle",
                                      "lante",
                                      "LANTERN",
                                      "zzzzz",
                                      "knowl the",
                                      "there lantern"};

} // namespace

// The rows read from the index's pages are the plain statement's, in its order to the last bit and
// ties by rowid, whatever state the index is in: its pages small enough for doclists and poslists
// to span many, several segments on several levels, rows deleted and rewritten (the newer segment's
// entry, a delete marker among them, wins), an incremental merge left half done, an optimized index.
TEST_F(FullTextPagesTest, RowsAreThePlainStatementsInEveryStateOfTheIndex)
{
    const struct {
        const char* what;
        std::function<void(DatabaseSession&)> body;
    } steps[] = {
        {"small pages, imports in several transactions",
         [&](DatabaseSession& s) {
             s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('pgsz', 64)");
             s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('automerge', 0)");
             for (int i = 0; i < 5; ++i) {
                 s.transaction([&](DatabaseSession& t) { t.insertPassages("v1", passages(120)); });
             }
             // Poslists longer than a page.
             s.insertPassages("v1", {{QString("the know ").repeated(90), m_time++},
                                     {QString("an ").repeated(200) + "there", m_time++}});
         }},
        {"rows deleted and rewritten",
         [&](DatabaseSession& s) {
             s.execute("DELETE FROM fts_videos WHERE time % 7 = 3");
             s.execute("UPDATE fts_videos SET content = 'the known river ' || content WHERE time % 11 = 5");
             s.execute("UPDATE fts_videos SET content = 'dusk' WHERE time % 13 = 4");
         }},
        {"deleted rowids taken again",
         [&](DatabaseSession& s) {
             s.execute(
                 "INSERT INTO fts_videos (rowid, video_id, time, content) SELECT rowid + 3, 'v1', "
                 "10000 + rowid, 'the then ash an' FROM fts_videos WHERE time % 7 = 0 AND rowid + 3 NOT "
                 "IN (SELECT rowid FROM fts_videos)");
         }},
        {"an incremental merge half done",
         [&](DatabaseSession& s) {
             s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('usermerge', 2)");
             s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('merge', 12)");
         }},
        {"automatic merges onto higher levels",
         [&](DatabaseSession& s) {
             s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('automerge', 2)");
             for (int i = 0; i < 6; ++i) {
                 s.transaction([&](DatabaseSession& t) {
                     t.insertPassages("v1", passages(60));
                     t.execute("DELETE FROM fts_videos WHERE time % 17 = ?", {i});
                 });
             }
         }},
        {"optimized",
         [&](DatabaseSession& s) { s.execute("INSERT INTO fts_videos(fts_videos) VALUES('optimize')"); }},
        {"rows deleted after optimizing",
         [&](DatabaseSession& s) {
             s.execute("DELETE FROM fts_videos WHERE time % 5 = 1");
             s.insertPassages("v1", passages(30));
         }},
    };
    for (const auto& step : steps) {
        write(step.body);
        // Read in parts, from the pages where each part's first rowid would be, the rows are those read
        // whole: words, prefixes and phrases, split inside long doclists and long poslists.
        {
            const Reader reader(db.dbPath());
            std::optional<FullTextPages> pages = FullTextPages::open(reader.db, {});
            ASSERT_TRUE(pages.has_value()) << step.what;
            const SqlRow ends = db.search()
                                    .query("SELECT min(rowid) AS lo, max(rowid) AS hi FROM fts_videos")
                                    .result()
                                    .value(0);
            const int64_t lo = ends.value("lo").toLongLong();
            const int64_t hi = ends.value("hi").toLongLong();
            std::vector<int64_t> splits;
            for (int i = 1; i < 7; ++i) {
                splits.push_back(lo + (hi - lo) * i / 7);
            }
            splits.push_back(hi); // the last row alone
            for (const char* text : {"the", "an", "know", "an the", "the know", "the know the"}) {
                const auto whole = phraseRows(*pages, text, {});
                EXPECT_FALSE(whole.empty()) << step.what << ": " << text;
                EXPECT_EQ(phraseRows(*pages, text, splits), whole) << step.what << ": " << text;
            }
        }
        for (const char* text : kReadFromPages) {
            const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
            const QString& expression = query.expression();
            const std::optional<LibrarySearch::Rows> read = fromPages(query);
            ASSERT_TRUE(read.has_value()) << step.what << ": " << text;
            EXPECT_TRUE(read->tally.fromPages);
            if (!expression.contains(' ')) {
                EXPECT_EQ(read->tally.matches, matches(expression)) << step.what << ": " << text;
            }
            EXPECT_EQ(timesAndRanks(LibrarySearch::weighed({*read})), plain(expression))
                << step.what << ": " << text;
            // The search takes the same rows.
            EXPECT_EQ(timesAndRanks(TestSupport::run(search.matchingRows(query))), plain(expression))
                << step.what << ": " << text;
        }
    }
    // The small pages made doclists of many pages.
    EXPECT_GT(db.query("SELECT count(*) AS n FROM fts_videos_data").result().value(0).value("n").toLongLong(),
              500);
}

// What the pages do not answer is left to FTS5: text beyond ASCII (folded by the tokenizer), in a
// phrase too, words FTS5 splits at punctuation, operators.
TEST_F(FullTextPagesTest, QueriesThePagesCannotAnswerAreLeftToTheEngine)
{
    write([&](DatabaseSession& s) { s.insertPassages("v1", passages(300)); });
    for (const char* text : {"été", "ánd", "\"the été\"", "a OR the", "know NOT the", "an't"}) {
        const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
        const QString& expression = query.expression();
        EXPECT_FALSE(fromPages(query).has_value()) << text;
        EXPECT_EQ(timesAndRanks(TestSupport::run(search.matchingRows(query))), plain(expression)) << text;
    }
}

// The reader itself on an index with no rows, when stopped, and on pages that are not as FTS5 writes
// them: it gives up rather than answer.
TEST_F(FullTextPagesTest, AnEmptyIndexHasNoRowsAStopEndsTheReadAndDamagedPagesAreRefused)
{
    {
        const Reader reader(db.dbPath());
        std::optional<FullTextPages> pages = FullTextPages::open(reader.db, {});
        ASSERT_TRUE(pages.has_value());
        EXPECT_EQ(pages->rows(), 0);
        EXPECT_EQ(allRows(*pages, *FullTextPages::keyOf("the", true)),
                  (std::vector<std::pair<int64_t, int>>{}));
    }
    write([&](DatabaseSession& s) {
        s.execute("INSERT INTO fts_videos(fts_videos, rank) VALUES('pgsz', 64)");
        s.insertPassages("v1", passages(1500));
    });
    const QByteArray the = *FullTextPages::keyOf("the", true);
    std::vector<std::pair<int64_t, int>> expected;
    {
        const Reader reader(db.dbPath());
        std::optional<FullTextPages> pages = FullTextPages::open(reader.db, {});
        ASSERT_TRUE(pages.has_value());
        const auto rows = allRows(*pages, the);
        ASSERT_TRUE(rows.has_value());
        expected = *rows;
        EXPECT_EQ(qint64(expected.size()), matches("\"the\"*"));
        // A phrase's rows, from its words' positions.
        FullTextPages::Phrase phrase = pages->phraseOf(*FullTextPages::keysOf(SearchPhrase::of("an the")));
        qint64 holding = 0;
        for (FullTextPages::Row row; phrase.next(row);) {
            ++holding;
        }
        EXPECT_EQ(holding, matches("\"an the\""));
        EXPECT_GT(holding, 0);
    }
    // A stopped read ends, within a few of the many pages of a common prefix.
    {
        const Reader reader(db.dbPath());
        std::stop_source stopped;
        stopped.request_stop();
        std::optional<FullTextPages> pages = FullTextPages::open(reader.db, stopped.get_token());
        ASSERT_TRUE(pages.has_value());
        EXPECT_THROW(allRows(*pages, *FullTextPages::keyOf("a", true)), QueryInterrupted);
    }
    // Each damage on a copy of the library, read by the reader.
    const struct {
        const char* what;
        const char* sql;
        bool opens;
    } damages[] = {
        {"a leaf size beyond the page",
         "UPDATE fts_videos_data SET block = substr(block, 1, 2) || X'FFFF' || substr(block, 5) WHERE id > "
         "(1 << 37)",
         true},
        {"pages cut short",
         "UPDATE fts_videos_data SET block = substr(block, 1, length(block) / 2) WHERE id > (1 << 37)", true},
        {"pages missing", "DELETE FROM fts_videos_data WHERE id > (1 << 37) AND id % 2 = 0", true},
        {"a structure of another format",
         "UPDATE fts_videos_data SET block = substr(block, 1, 4) || X'FF000001' || substr(block, 5) WHERE id "
         "= 10",
         false},
        {"a table made with other options", "UPDATE fts_videos_config SET v = 5 WHERE k = 'version'", false},
    };
    for (const auto& damage : damages) {
        const QString copy = dir.filePath(QString("damaged-%1.db").arg(&damage - damages));
        db.execute("VACUUM INTO ?", {copy}).waitForFinished();
        {
            sqlite3* raw = nullptr;
            ASSERT_EQ(sqlite3_open(QFile::encodeName(copy).constData(), &raw), SQLITE_OK);
            const std::unique_ptr<sqlite3, int (*)(sqlite3*)> writable(raw, sqlite3_close);
            ASSERT_EQ(sqlite3_exec(raw, damage.sql, nullptr, nullptr, nullptr), SQLITE_OK) << damage.what;
        }
        const Reader reader(copy);
        std::optional<FullTextPages> pages = FullTextPages::open(reader.db, {});
        ASSERT_EQ(pages.has_value(), damage.opens) << damage.what;
        if (pages) {
            EXPECT_FALSE(allRows(*pages, the).has_value()) << damage.what;
        }
    }
}

// Damage inside a doclist that parses: an instance at an offset beyond its row's length, and a rowid
// step past the table's last row. The reader's word alone never marks the library: it gives way to
// FTS5 (one line says so), whose answer the search gives, rows or error, and the library is marked
// damaged exactly when SQLite itself finds the damage.
TEST_F(FullTextPagesTest, ARowidStepOrAPositionOutOfRangeIsNeverARowAndLeftToSQLite)
{
    // Each row the word alone, in the content column: a poslist of column 2, offset 0 (01 02 02),
    // three bytes (header 06), and a step of one rowid (01) to the next row.
    const QByteArray sound = QByteArray::fromHex("060102020106010202");
    const struct {
        const char* what;
        QByteArray damaged;
    } damages[] = {
        {"an offset beyond the row", QByteArray::fromHex("06010209"
                                                         "0106010202")},
        {"a rowid step past the last row", QByteArray::fromHex("06010202"
                                                               "7f06010202")},
    };
    for (const auto& damage : damages) {
        QTemporaryDir scratch;
        DatabaseManager damagedDb(scratch.filePath("library.db"), 4);
        NativeLibraryService service(damagedDb, spotlight, thumbnails);
        NativeSearchService damagedSearch(damagedDb, service, 1);
        damagedDb
            .turn([](DatabaseSession& s) {
                s.execute("INSERT INTO videos (id, title, filepath) VALUES ('z', 'Zebras', '/z.mp4')");
                s.insertPassages("z", {{"zebra", 1}, {"zebra", 2}, {"zebra", 3}});
                s.execute("INSERT INTO fts_videos(fts_videos) VALUES('optimize')");
            })
            .waitForFinished();
        damagedDb.search().prepare().waitForFinished();
        ASSERT_EQ(TestSupport::run(damagedSearch.search("zebra")).size(), 1) << damage.what;
        const int changed = damagedDb
                                .turn([&](DatabaseSession& s) {
                                    int pages = 0;
                                    for (const SqlRow& row : s.query(
                                             "SELECT id, block FROM fts_videos_data WHERE id > (1 << 37)")) {
                                        QByteArray block = row.value("block").toByteArray();
                                        if (block.contains(sound)) {
                                            block.replace(sound, damage.damaged);
                                            s.execute("UPDATE fts_videos_data SET block = ? WHERE id = ?",
                                                      {block, row.value("id").toLongLong()});
                                            ++pages;
                                        }
                                    }
                                    return pages;
                                })
                                .result();
        ASSERT_GT(changed, 0) << damage.what;
        const QString plainSql = "SELECT time, snippet(fts_videos, 2, '', '', '…', 12) AS snippet, "
                                 "bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? ORDER BY "
                                 "rank, rowid LIMIT 60";
        const auto keys = [](const SearchRows& rows) {
            QStringList out;
            for (const SearchRow& row : rows) {
                out.append(QString::number(row.time) + ':' + row.snippet + '=' +
                           QString::number(row.rank, 'g', 17));
            }
            return out;
        };
        bool sqliteFoundDamage = false;
        testing::internal::CaptureStdout();
        for (const char* text : {"zebra", "zebr", "zeb"}) {
            const SearchQuery query = SearchQuery::parse(text);
            std::optional<QStringList> searched;
            bool searchDamage = false;
            try {
                searched = keys(TestSupport::run(damagedSearch.matchingRows(query)));
            } catch (const DatabaseError& error) {
                searchDamage = error.isDamage();
                std::cerr << damage.what << ": " << text << ": " << error.what() << "\n";
            }
            std::optional<QStringList> plain;
            bool plainDamage = false;
            try {
                plain =
                    keys(plainSearchRows(damagedDb.search().query(plainSql, {query.expression()}).result()));
            } catch (const DatabaseError& error) {
                plainDamage = error.isDamage();
            }
            EXPECT_EQ(searched, plain) << damage.what << ": " << text;
            EXPECT_EQ(searchDamage, plainDamage) << damage.what << ": " << text;
            sqliteFoundDamage = sqliteFoundDamage || plainDamage;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(
            out.find("FullTextSearch: the index's pages are not as the page reader reads them; searches "
                     "read through FTS5 from now on\n"),
            std::string::npos)
            << damage.what << ": " << out;
        EXPECT_EQ(damagedDb.search().pagesCheck(), FullTextSearch::PagesCheck::off) << damage.what;
        EXPECT_EQ(damagedDb.damage().has_value(), sqliteFoundDamage) << damage.what;
    }
}

// The columns of the best rows of a query with long prefixes (each row's read by the one term of the
// prefix it holds, when it holds one) are the plain statement's, snippets included: rows holding one
// term of a prefix, several, or one of a prefix that begins too many terms to look each up, in long
// rows where the snippet's window matters; read in one pass and in rowid ranges.
TEST_F(FullTextPagesTest, TheBestRowsOfLongPrefixesHaveThePlainStatementsSnippets)
{
    QStringList words = {"lantern", "lanterns", "lanternfish", "the",   "know", "river",
                         "stone",   "dusk",     "ash",         "thorn", "quill"};
    for (char c = 'a'; c <= 't'; ++c) {
        words.append(QStringLiteral("glowing") + QLatin1Char(c));
    }
    write([&](DatabaseSession& s) {
        QList<Passage> rows;
        for (int i = 0; i < 400; ++i) {
            QStringList text;
            const int length = 14 + int(next(20));
            for (int w = 0; w < length; ++w) {
                text.append(words[qsizetype(next(quint32(words.size())))]);
            }
            rows.append({text.join(' '), m_time++});
        }
        s.insertPassages("v1", rows);
    });
    const auto withSnippets = [](const SearchRows& rows) {
        QStringList out;
        for (const SearchRow& row : rows) {
            out.append(QString::number(row.time) + '|' + row.snippet + '|' +
                       QString::number(row.rank, 'g', 17));
        }
        return out;
    };
    for (const char* text : {"lante", "the lante", "lante know", "\"the know\" lante", "th lante",
                             "lanterns the", "lanternfish", "glowi the", "lante glowi"}) {
        const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
        const QString& expression = query.expression();
        const QStringList expected = withSnippets(
            plainSearchRows(db.search()
                                .query("SELECT time, snippet(fts_videos, 2, '', '', '…', 12) AS snippet, "
                                       "bm25(fts_videos) AS rank FROM fts_videos WHERE fts_videos MATCH ? "
                                       "ORDER BY rank, rowid LIMIT 60",
                                       {expression})
                                .result()));
        ASSERT_FALSE(expected.isEmpty()) << text;
        const std::optional<LibrarySearch::Rows> read = fromPages(query);
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(withSnippets(LibrarySearch::weighed({*read})), expected) << text;
        EXPECT_EQ(withSnippets(TestSupport::run(search.matchingRows(query))), expected) << text;
    }
}
