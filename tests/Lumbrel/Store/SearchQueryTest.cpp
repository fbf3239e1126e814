// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// What the user types is parsed once into phrases and operators, and the search's decisions read them.
#include "Lumbrel/Store/Search/SearchQuery.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Lumbrel;

namespace
{

// The phrases as text, a star for a prefix, with the operators between them.
QString shapeOf(const SearchQuery& query)
{
    QStringList out;
    for (qsizetype i = 0; i < query.phrases().size(); ++i) {
        if (const SearchQuery::Join join = query.joins()[i]; join != SearchQuery::Join::none) {
            out.append(QStringList{"", "AND", "OR", "NOT"}[int(join)]);
        }
        const SearchPhrase& phrase = query.phrases()[i];
        out.append('[' + phrase.words.join('|') + (phrase.prefix ? "]*" : "]"));
    }
    return out.join(' ');
}

} // namespace

// The typed fields hold what the expression says: each phrase's words and whether it is a prefix, and
// only the operators kept in it; every decision of the search follows from them.
TEST(SearchQueryTest, PhrasesOperatorsAndTheDecisionsTheyMake)
{
    const qint64 many = std::numeric_limits<qint64>::max();
    const struct {
        const char* text;
        const char* shape;
        bool oneList;
        bool everyPhrase;
        QList<qint64> hits;
        qint64 most;
    } cases[] = {
        {"river", "[river]*", false, true, {7}, 7},
        {"rive", "[rive]*", true, true, {7}, 7},
        {"river stone", "[river]* [stone]*", false, true, {7, 3}, 3},
        {"\"river stone\" at dusk", "[river|stone] [at]* [dusk]*", false, true, {5, 9, 2}, 2},
        {"\"the long river\"", "[the|long|river]", true, true, {4}, 4},
        {"river OR stone", "[river]* OR [stone]*", false, false, {7, 3}, 10},
        {"river AND stone", "[river]* AND [stone]*", false, false, {7, 3}, 3},
        {"river NOT stone", "[river]* NOT [stone]*", false, false, {7, 3}, 7},
        {"NOT river OR", "", false, false, {}, many}, // only excludes: finds nothing
        {"river OR", "[river]*", false, true, {7}, 7},
        {"a OR OR b", "[a]* OR [b]*", false, false, {1, 2}, 3},
        {"river stone", "[river]* [stone]*", false, true, {7}, many}, // counts that do not fit
        {"\u00e9t\u00e9", "[\u00e9t\u00e9]*", true, true, {1}, 1},
        {"e\u0301te\u0301", "[e\u0301te\u0301]*", true, true, {1}, 1}, // marks are no letters of their own
        {"!! --", "", false, false, {}, many},
    };
    for (const auto& c : cases) {
        const SearchQuery query = SearchQuery::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(shapeOf(query), QString::fromUtf8(c.shape)) << c.text;
        EXPECT_EQ(query.readsOneList(), c.oneList) << c.text;
        EXPECT_EQ(query.needsEveryPhrase(), c.everyPhrase) << c.text;
        EXPECT_EQ(query.mostMatches(c.hits), c.most) << c.text;
    }
}

// A query that starts with NOT only excludes; NOT after a phrase, or a NOT alone, does not.
TEST(SearchQueryTest, OnlyALeadingNotExcludesOnly)
{
    for (const char* text : {"NOT dough", "AND NOT dough", "NOT \"the dough\" bread"}) {
        const SearchQuery query = SearchQuery::parse(QString::fromUtf8(text));
        EXPECT_TRUE(query.excludesOnly()) << text;
        EXPECT_TRUE(query.isEmpty()) << text;
    }
    for (const char* text : {"bread NOT dough", "NOT", "not dough", "bread"}) {
        EXPECT_FALSE(SearchQuery::parse(QString::fromUtf8(text)).excludesOnly()) << text;
    }
}

// A prefix whose last word is longer than the prefix indexes' four characters is not one list.
TEST(SearchQueryTest, ALongPrefixIsNotOneList)
{
    EXPECT_TRUE(SearchQuery::parse("rive").readsOneList());
    EXPECT_FALSE(SearchQuery::parse("rivers").readsOneList());
    EXPECT_FALSE(SearchQuery::parse("long rive").readsOneList()); // two phrases, two lists
    EXPECT_TRUE(SearchQuery::parse("\"rivers\"").readsOneList());
    // Phrases built from words (as the page reader's check builds them) read as typed ones do.
    const SearchQuery built =
        SearchQuery::allOf({SearchPhrase::of("river", true), SearchPhrase::of("stone")});
    EXPECT_EQ(built.expression(), QString(R"("river"* "stone")"));
    EXPECT_TRUE(built.needsEveryPhrase());
}
