// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The search answers each kind of query the fast way meant for it, as it counts its answers.
#include "Lumbrel/GeneratedLibrary.h"
#include "TestSupport.h"

#include <algorithm>

using namespace Lumbrel;
using TestSupport::run;
using Answer = NativeSearchService::Answer;

// On a library large enough to split a heavy word into rowid ranges, each kind of query is answered the
// fast way it is meant for, never by the one-transaction fallback or FTS5 in its place, and with FTS5's
// rows: a heavy word, alone or with another, by the pages read in ranges together, a rare word by one
// read of the pages, a query the pages cannot answer by FTS5's statements in ranges.
TEST(SearchFastPathsTest, EachQueryTakesItsFastPath)
{
    // 20,000 rows, split from 5,000 matches: "heavy"'s list spans tens of pages, "aardvark"'s one (it
    // sorts first: a rare word's bound also takes in the list of the term before it).
    GeneratedLibrary library(20000, 500);
    ASSERT_GE(library.db.search().connections(), 4);
    const struct {
        const char* text;
        Answer way;
    } cases[] = {
        {"heavy", Answer::pagesInRanges},
        {"aardvark", Answer::pages},
        {"heavy river", Answer::pagesInRanges},
        {"heavy OR aardvark", Answer::engineInRanges},
    };
    for (const auto& c : cases) {
        const SearchQuery query = SearchQuery::parse(c.text);
        qint64 before[5];
        for (int way = 0; way < 5; ++way) {
            before[way] = library.search.answered(Answer(way));
        }
        EXPECT_FALSE(run(library.search.search(c.text)).isEmpty()) << c.text;
        EXPECT_EQ(library.searched(query), library.plain(query)) << c.text;
        for (int way = 0; way < 5; ++way) {
            EXPECT_EQ(library.search.answered(Answer(way)) - before[way], Answer(way) == c.way ? 2 : 0)
                << c.text << ", way " << way;
        }
    }
    // The page reader passed its check against FTS5 on this library.
    EXPECT_EQ(library.db.search().pagesCheck(), FullTextSearch::PagesCheck::sound);
}

// The best rows' columns are looked up by rowid for a word of many rows, picked out of one pass over the
// matches for a word of few, and looked up row by row by the term each holds for a long prefix of many
// read from the pages: every way gives FTS5's own video, time and snippet, with the pages and without.
TEST(SearchFastPathsTest, EveryReadOfTheBestRowsGivesFts5sColumns)
{
    GeneratedLibrary library(20000, 500);
    for (const bool pages : {true, false}) {
        library.db.search().setPagesEnabled(pages);
        // "heavy" is in every row, a long prefix as typed; "heav" is read from a prefix index.
        for (const char* text : {"heavy", "\"heavy\"", "heav", "aardvark", "aardv", "heavy aardvark",
                                 "heavy river", "\"the river\""}) {
            const SearchQuery query = SearchQuery::parse(text);
            const QStringList expected = library.plainRows(query);
            ASSERT_FALSE(expected.isEmpty()) << text;
            EXPECT_EQ(library.searchedRows(query), expected) << text << (pages ? ", with the pages" : "");
        }
    }
}
