// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The page reader is checked against FTS5's own statement at its first read on a library and turned
// off for good when they differ.
#include "Lumbrel/GeneratedLibrary.h"
#include "Lumbrel/Store/Search/FullTextPages.h"
#include "TestSupport.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

using namespace Lumbrel;
using TestSupport::run;

namespace
{

const char* const kQueries[] = {"heavy", "river", "aardvark", "riv", "river stone", "the light"};

} // namespace

// A reader made to disagree, by a row it leaves out or by a score a little off, is caught by the check at
// its first read: from then on every search reads through FTS5 and gets FTS5's rows, and the library says
// so in one line, however many reads raced to the check. A score off by far less than the check's
// tolerance passes, as a sound reader does, and keeps the pages answering.
TEST(PageReaderCheckTest, AReaderThatDisagreesIsTurnedOffOnceAndSearchesKeepFTS5sRows)
{
    const struct {
        const char* name;
        FullTextSearch::PagesTamper tamper;
        bool disagrees;
    } cases[] = {
        {"sound", {}, false},
        {"a row left out",
         [](const QString&, bool, std::vector<FullTextTally::Ranked>& top) {
             if (!top.empty()) {
                 top.erase(top.begin());
             }
         },
         true},
        {"a score off by a millionth",
         [](const QString&, bool, std::vector<FullTextTally::Ranked>& top) {
             for (FullTextTally::Ranked& row : top) {
                 row.rank *= 1.000001;
             }
         },
         true},
        {"a score off by 1e-13",
         [](const QString&, bool, std::vector<FullTextTally::Ranked>& top) {
             for (FullTextTally::Ranked& row : top) {
                 row.rank *= 1 + 1e-13;
             }
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GeneratedLibrary library(3000, 1);
        library.db.search().setPagesTamper(c.tamper);
        ASSERT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::unchecked);

        testing::internal::CaptureStdout();
        // Every search connection's first read at once: one of them runs the check.
        QList<QFuture<std::optional<LibrarySearch::Rows>>> first;
        for (int connection = 0; connection < library.db.search().connections(); ++connection) {
            first.append(library.db.search().fromPages(SearchQuery::parse("river"), {}, connection));
        }
        for (QFuture<std::optional<LibrarySearch::Rows>>& read : first) {
            EXPECT_EQ(read.result().has_value(), !c.disagrees);
        }
        for (int round = 0; round < 2; ++round) {
            for (const char* text : kQueries) {
                const SearchQuery query = SearchQuery::parse(text);
                const QStringList expected = library.plain(query);
                EXPECT_FALSE(expected.isEmpty()) << text;
                if (c.disagrees || !c.tamper) {
                    EXPECT_EQ(library.searched(query), expected) << text;
                }
                EXPECT_FALSE(run(library.search.search(text)).isEmpty()) << text;
            }
        }
        const std::string out = testing::internal::GetCapturedStdout();

        if (c.disagrees) {
            EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::off);
            EXPECT_EQ(library.fromPages(), 0);
            EXPECT_EQ(out.rfind("FullTextSearch: the index's pages and FTS5 differ on ", 0), 0u) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        } else {
            EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
            EXPECT_GT(library.fromPages(), 0);
            EXPECT_EQ(out, "");
        }
    }
}

// The check belongs to the library open now: a new library in its place is checked anew.
TEST(PageReaderCheckTest, ANewLibraryIsCheckedAnew)
{
    GeneratedLibrary library(500, 1);
    library.db.search().setPagesTamper(
        [](const QString&, bool, std::vector<FullTextTally::Ranked>& top) { top.clear(); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(run(library.search.search("river")).isEmpty());
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::off);
    library.db.search().setPagesTamper({});
    library.db.moveAsideAndStartNew().waitForFinished();
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::unchecked);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// A reader made to take a sound page for damage, at the check or at a later read, never calls the
// library damaged: that search is read by FTS5 and gets FTS5's rows, the reader answers no more on the
// library, one line says so, and the library stays sound and writable.
TEST(PageReaderCheckTest, APageTheReaderTakesForDamageLeavesTheLibrarySound)
{
    for (const bool checkedFirst : {false, true}) {
        SCOPED_TRACE(checkedFirst ? "after the check" : "at the check");
        GeneratedLibrary library(3000, 1);
        if (checkedFirst) {
            EXPECT_FALSE(run(library.search.search("river")).isEmpty());
            ASSERT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
        }
        const qint64 pagesBefore = library.fromPages();
        library.db.search().setPagesTamper([](const QString&, bool, std::vector<FullTextTally::Ranked>&) {
            throw FullTextPages::Damaged();
        });
        testing::internal::CaptureStdout();
        for (const char* text : kQueries) {
            const SearchQuery query = SearchQuery::parse(text);
            const QStringList expected = library.plain(query);
            ASSERT_FALSE(expected.isEmpty()) << text;
            EXPECT_EQ(library.searched(query), expected) << text;
            EXPECT_FALSE(run(library.search.search(text)).isEmpty()) << text;
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out,
                  "FullTextSearch: the index's pages are not as the page reader reads them; searches read "
                  "through FTS5 from now on\n");
        EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::off);
        EXPECT_EQ(library.fromPages(), pagesBefore);
        EXPECT_FALSE(library.db.damage().has_value());
        EXPECT_FALSE(library.db.isReadOnly());
        EXPECT_NO_THROW(library.db.execute("UPDATE videos SET title = 'Renamed'").waitForFinished());
    }
}

// LUMBREL_SEARCH_PAGES=off turns the reader off for the libraries opened under it: every answer comes
// through FTS5, as its statement gives it, and the reader is never even checked. Without it the
// reader answers.
TEST(PageReaderCheckTest, TheEnvironmentTurnsTheReaderOff)
{
    for (const QByteArray& value : {QByteArray("off"), QByteArray("0"), QByteArray()}) {
        SCOPED_TRACE(value.isNull() ? "unset" : value.constData());
        if (value.isNull()) {
            qunsetenv("LUMBREL_SEARCH_PAGES");
        } else {
            qputenv("LUMBREL_SEARCH_PAGES", value);
        }
        GeneratedLibrary library(3000, 1);
        qunsetenv("LUMBREL_SEARCH_PAGES");
        EXPECT_EQ(library.db.search().pagesEnabled(), value.isNull());
        for (const char* text : kQueries) {
            const SearchQuery query = SearchQuery::parse(text);
            EXPECT_EQ(library.searched(query), library.plain(query)) << text;
            EXPECT_FALSE(run(library.search.search(text)).isEmpty()) << text;
        }
        if (value.isNull()) {
            EXPECT_GT(library.fromPages(), 0);
            EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
        } else {
            EXPECT_EQ(library.fromPages(), 0);
            EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::unchecked);
        }
    }
}

// With nothing the check can compare (the sampled rows, the first and the last, hold no word the
// reader reads), the reader stays off and FTS5 answers; once such rows are there, the check runs and
// the reader answers.
TEST(PageReaderCheckTest, WithNothingToCompareTheReaderWaitsForTheCheck)
{
    GeneratedLibrary library(300, 1);
    const auto video = [&](const QString& id, const QList<Passage>& rows) {
        library.db.transactionBlocking([&](DatabaseSession& s) {
            VideoRows::insertVideo(s, {.id = id,
                                       .title = id,
                                       .filepath = "/videos/" + id + ".mp4",
                                       .category = "Cat",
                                       .thumbnailPath = "",
                                       .dateAdded = "2024-01-01T00:00:00Z"});
            s.insertPassages(id, rows);
        });
        library.db.search().prepare().waitForFinished();
    };
    // The generated rows, between rows of words the reader leaves to FTS5 at both ends.
    QList<Passage> foreign;
    for (int i = 0; i < 40; ++i) {
        foreign.append({QStringLiteral("straße café ß%1").arg(i), i});
    }
    library.db.transactionBlocking([&](DatabaseSession& s) {
        s.execute(
            "DELETE FROM fts_videos WHERE rowid IN (SELECT rowid FROM fts_videos ORDER BY rowid LIMIT 40)");
    });
    video("v0", foreign);
    library.db.transactionBlocking([&](DatabaseSession& s) {
        s.execute("UPDATE fts_videos SET content = 'straße café' WHERE rowid <= (SELECT min(rowid) + 39 FROM "
                  "fts_videos)");
    });
    library.db.search().prepare().waitForFinished();
    for (int round = 0; round < 2; ++round) {
        for (const char* text : {"river", "heavy"}) {
            const SearchQuery query = SearchQuery::parse(text);
            EXPECT_EQ(library.searched(query), library.plain(query)) << text;
        }
    }
    EXPECT_EQ(library.fromPages(), 0);
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::unchecked);

    QList<Passage> plain;
    for (int i = 0; i < 30; ++i) {
        plain.append({QStringLiteral("heavy river stone the light %1").arg(i), 1000 + i});
    }
    video("v9", plain);
    for (const char* text : {"river", "heavy"}) {
        const SearchQuery query = SearchQuery::parse(text);
        EXPECT_EQ(library.searched(query), library.plain(query)) << text;
    }
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
    EXPECT_GT(library.fromPages(), 0);
}

// A word of 2 MB, of which FTS5 keeps and looks up the first 32,768 bytes: the reader finds the row
// FTS5 finds, by the whole word, as typed (a prefix) and by a prefix longer than FTS5 keeps, and the
// check keeps the reader on.
TEST(PageReaderCheckTest, AWordOfTwoMegabytesIsFoundAsFTS5FindsIt)
{
    GeneratedLibrary library(3000, 1);
    const QString huge(2 << 20, QLatin1Char('q'));
    library.db.transactionBlocking([&](DatabaseSession& s) {
        VideoRows::insertVideo(s, {.id = "v2",
                                   .title = "Two",
                                   .filepath = "/videos/v2.mp4",
                                   .category = "Cat",
                                   .thumbnailPath = "",
                                   .dateAdded = "2024-01-01T00:00:00Z"});
        s.insertPassages("v2", {{"heavy " + huge + " river", 9000}, {"heavy " + huge.left(40000), 9001}});
    });
    library.db.search().prepare().waitForFinished();
    const SearchQuery queries[] = {SearchQuery::allOf({SearchPhrase::of(huge)}), SearchQuery::parse(huge),
                                   SearchQuery::parse(huge.left(33000)), SearchQuery::parse("river")};
    for (const SearchQuery& query : queries) {
        SCOPED_TRACE(query.expression().left(20).toStdString());
        const QStringList expected = library.plain(query);
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(library.searched(query), expected);
    }
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
    EXPECT_GT(library.fromPages(), 0);
}

// On a library whose commonest words' lists span over a hundred leaf pages each (more than the bounded
// queries of the check read), the check still compares the commonest word, and a phrase of two words,
// each in a rowid range as the searches read them in ranges: a reader wrong in one of those reads alone
// is caught at its first read and turned off, and the searches keep FTS5's rows.
TEST(PageReaderCheckTest, TheCheckComparesAHeavyWordAndAPhraseInARowidRange)
{
    using Reads = QList<std::pair<QString, bool>>;
    const auto recorded = std::make_shared<Reads>();
    const auto record = [recorded](const QString& expression, bool inRange,
                                   std::vector<FullTextTally::Ranked>&) {
        recorded->append({expression, inRange});
    };
    QString word;
    QString phrase;
    {
        GeneratedLibrary library(150000, 1);
        library.db.search().setPagesTamper(record);
        EXPECT_FALSE(run(library.search.search("lantern")).isEmpty());
        ASSERT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
        // The word as typed ("river"*) and a quoted phrase, each read in a range by the check, which
        // runs before the search's own reads.
        for (const auto& [expression, inRange] : std::as_const(*recorded)) {
            if (inRange && expression.endsWith("\"*") && word.isEmpty()) {
                word = expression.mid(1, expression.size() - 3);
            } else if (inRange && expression.startsWith('"') && expression.endsWith('"') &&
                       expression.count(' ') == 1 && phrase.isEmpty()) {
                phrase = expression;
            }
        }
        ASSERT_FALSE(word.isEmpty());
        ASSERT_FALSE(phrase.isEmpty());
        for (const auto& [expression, inRange] : std::as_const(*recorded)) {
            if (!inRange) {
                EXPECT_NE(expression, "\"" + word + "\"*") << "the heavy word read whole";
            }
        }

        // The word's pages, read as the search reads them, on a connection of the test's own.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(library.db.dbPath()).constData(), &db,
                                  SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "BEGIN; SELECT 1 FROM fts_videos_data LIMIT 1", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        {
            std::optional<FullTextPages> pages = FullTextPages::open(db, {});
            ASSERT_TRUE(pages.has_value());
            // Over a hundred pages in all, so that the check's range (its first 100,000 rowids of the
            // 150,000) spans more than 64 of them.
            EXPECT_GT(pages->pagesOf("0" + word.toLatin1()), 100) << word.toStdString();
        }
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }

    for (const QString& wrongIn : {"\"" + word + "\"*", phrase}) {
        SCOPED_TRACE(wrongIn.toStdString());
        GeneratedLibrary library(150000, 1);
        library.db.search().setPagesTamper(
            [wrongIn](const QString& expression, bool inRange, std::vector<FullTextTally::Ranked>& top) {
                if (inRange && expression == wrongIn && !top.empty()) {
                    top.erase(top.begin());
                }
            });
        testing::internal::CaptureStdout();
        EXPECT_FALSE(run(library.search.search("lantern")).isEmpty());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::off);
        EXPECT_EQ(out.rfind("FullTextSearch: the index's pages and FTS5 differ on " + wrongIn.toStdString() +
                                " in rowids ",
                            0),
                  0u)
            << out;
        for (const QString& text : {word, phrase, QString("lantern")}) {
            const SearchQuery query = SearchQuery::parse(text);
            EXPECT_EQ(library.searched(query), library.plain(query)) << text.toStdString();
        }
        EXPECT_EQ(library.fromPages(), 0);
    }
}
