// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The page reader is checked against FTS5's own statement at its first read on a library and turned
// off for good when they differ.
#include "Lumbrel/GeneratedLibrary.h"
#include "TestSupport.h"

#include <algorithm>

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
         [](std::vector<FullTextTally::Ranked>& top) {
             if (!top.empty()) {
                 top.erase(top.begin());
             }
         },
         true},
        {"a score off by a millionth",
         [](std::vector<FullTextTally::Ranked>& top) {
             for (FullTextTally::Ranked& row : top) {
                 row.rank *= 1.000001;
             }
         },
         true},
        {"a score off by 1e-13",
         [](std::vector<FullTextTally::Ranked>& top) {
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
    library.db.search().setPagesTamper([](std::vector<FullTextTally::Ranked>& top) { top.clear(); });
    testing::internal::CaptureStdout();
    EXPECT_FALSE(run(library.search.search("river")).isEmpty());
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::off);
    library.db.search().setPagesTamper({});
    library.db.moveAsideAndStartNew().waitForFinished();
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::unchecked);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}
