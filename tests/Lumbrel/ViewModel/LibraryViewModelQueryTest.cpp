// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Search-box syntax, the filtered lists, sidebar items and the change-notification rule.
#include "Lumbrel/LibraryViewModelFixture.h"

#include <QSignalSpy>

#include <QCollator>
#include <QLocale>

#include <algorithm>

#include <gtest/gtest.h>

using Lumbrel::ImportResult;
using Lumbrel::ParsedQuery;
using Lumbrel::SearchResult;
using Lumbrel::SidebarItem;
using Lumbrel::Video;

namespace
{

// One row of the syntax table. The text goes through tokenize(), whose result must equal tokens,
// and separately through parse(), whose four fields must equal the rest. An optional left at
// nullopt means the filter is absent, which is not the same as a filter holding an empty string.
struct QueryCase {
    const char* text;
    QStringList tokens;
    QString fullText;
    std::optional<QString> title;
    std::optional<QString> filename;
    std::optional<QString> category;
};

// Pins how quotes, spaces and prefixes interact. In title:"big talk" x the quote keeps the space
// inside the token and is itself dropped, so the tokens are title:big talk and x; the title filter
// takes the first and only x is left as free text. An unknown prefix such as year: stays in the
// free text.
TEST(ParsedQueryTest, TokensFiltersAndFreeText)
{
    const std::optional<QString> none;
    // Only the plain space splits tokens: tabs, line breaks and no-break spaces stay inside,
    // though the free text is trimmed at its ends. A closed phrase holding a space gets its quotes
    // back in the free text, so year:"20 20" becomes "year:20 20" quoted as a whole, while an
    // unclosed quote runs to the end and is given back without quotes. A repeated filter keeps its
    // last value, and a prefix with nothing after it yields neither filter nor text.
    const QueryCase cases[] = {
        {"", {}, "", none, none, none},
        {"     ", {}, "", none, none, none},
        {"  hello   world ", {"hello", "world"}, "hello world", none, none, none},
        {"\"exact phrase\" more", {"exact phrase", "more"}, "\"exact phrase\" more", none, none, none},
        {"\"idea key the\"", {"idea key the"}, "\"idea key the\"", none, none, none},
        {"say \"hi\" now", {"say", "hi", "now"}, "say \"hi\" now", none, none, none},
        {"year:\"20 20\" x", {"year:20 20", "x"}, "\"year:20 20\" x", none, none, none},
        {"\"open phrase title:x", {"open phrase title:x"}, "open phrase title:x", none, none, none},
        {"title:\"big talk\" x", {"title:big talk", "x"}, "x", QString("big talk"), none, none},
        {"TITLE:Foo", {"TITLE:Foo"}, "", QString("Foo"), none, none},
        {"Title:MiXed", {"Title:MiXed"}, "", QString("MiXed"), none, none},
        {"title:a title:b", {"title:a", "title:b"}, "", QString("b"), none, none},
        {"file:a:b.mp4", {"file:a:b.mp4"}, "", none, QString("a:b.mp4"), none},
        {"filename:x folder:Docs category:News",
         {"filename:x", "folder:Docs", "category:News"},
         "",
         none,
         QString("x"),
         QString("News")},
        {"title: rest", {"title:", "rest"}, "rest", none, none, none},
        {"year: rest", {"year:", "rest"}, "rest", none, none, none},
        {"year:2020 talk", {"year:2020", "talk"}, "year:2020 talk", none, none, none},
        {"12:30 onions", {"12:30", "onions"}, "12:30 onions", none, none, none},
        {": :foo", {":", ":foo"}, ": :foo", none, none, none},
        {"\"unclosed quote  rest", {"unclosed quote  rest"}, "unclosed quote  rest", none, none, none},
        {"a\"\"b \"\"", {"ab"}, "ab", none, none, none},
        {"a\tb", {"a\tb"}, "a\tb", none, none, none},
        {"\tword\t", {"\tword\t"}, "word", none, none, none},
        {"a\u00A0b", {"a\u00A0b"}, "a\u00A0b", none, none, none},
        {"line\nbreak", {"line\nbreak"}, "line\nbreak", none, none, none},
        {"talk category:\"Science Fiction\" file:",
         {"talk", "category:Science Fiction", "file:"},
         "talk",
         none,
         none,
         QString("Science Fiction")},
    };
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.text);
        // The rows hold UTF-8 bytes such as the no-break space, so the conversion is spelled out.
        EXPECT_EQ(ParsedQuery::tokenize(QString::fromUtf8(c.text)), c.tokens);
        const ParsedQuery parsed = ParsedQuery::parse(QString::fromUtf8(c.text));
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        EXPECT_EQ(parsed, (ParsedQuery{c.fullText, c.title, c.filename, c.category}));
    }
}

TEST(ParsedQueryTest, QuoteCarryingAMarkIsAnOrdinaryCharacter)
{
    // A quote followed by a combining acute accent is one user-perceived character, not a quote.
    const QString text = QString::fromUtf8("a\"\u0301b c");
    // Were the marked quote taken as an opening one, the space after b would lie inside a phrase
    // and the whole text would come back as a single token. Two tokens show that the space still
    // splits.
    EXPECT_EQ(ParsedQuery::tokenize(text), QStringList({QString::fromUtf8("a\"\u0301b"), "c"}));
}

// Builds a video in memory, without a database. The category is also the folder in the path, as in
// /videos/Food/onions [abc].mp4, and the file: filter cases rely on this to tell a file name from
// its folder.
Video video(const QString& id, const QString& title, const QString& file, const QString& category)
{
    Video v;
    v.id = id;
    v.title = title;
    v.filepath = "/videos/" + category + "/" + file;
    v.category = category;
    return v;
}

// A search result has no category set here, so a category: filter has to find it through the
// loaded videos.
SearchResult result(const QString& videoId, const QString& title, const QString& file)
{
    SearchResult r;
    r.videoId = videoId;
    r.title = title;
    r.filepath = "/videos/x/" + file;
    return r;
}

// Reduces a list to its ids in list order, so comparing two of them checks the order as well as
// the members.
QStringList ids(const QList<Video>& videos)
{
    QStringList out;
    for (const auto& v : videos) {
        out.append(v.id);
    }
    return out;
}

QStringList ids(const QList<SearchResult>& results)
{
    QStringList out;
    for (const auto& r : results) {
        out.append(r.videoId);
    }
    return out;
}

// The rows overlap on purpose: two titles contain "cooking" and two contain "space" in different
// case, "Food" and "food" differ only in case, and one file extension is in capitals.
const QList<Video> kVideos = {
    video("a", "Über Cooking", "onions [abc].mp4", "Food"),
    video("b", "Space Talk", "stars.MKV", "Science"),
    video("c", "cooking space", "pans.mp4", "food"),
};

// Filters match as substrings regardless of case, and a video has to pass each one given. For
// category:FOOD title:space the category leaves a and c, the title leaves b and c, so only c
// remains. Free words do not narrow this list.
TEST(LibraryFilterTest, VideosMatchEveryPresentFilter)
{
    struct Case {
        const char* query;
        QStringList expected;
    };
    // The last row shows that a second title: replaces the first. If both had to match, only c
    // would be left, but the query acts as title:space alone and gives b and c.
    const Case cases[] = {
        {"", {"a", "b", "c"}},
        {"just free words", {"a", "b", "c"}},
        {"title:COOKING", {"a", "c"}},
        {"title:über", {"a"}},
        {"title:uber", {}}, // marks count
        {"file:.mkv", {"b"}},
        {"filename:[abc]", {"a"}},
        {"file:food", {}}, // the file name only, not its folder
        {"category:FOOD title:space", {"c"}},
        {"folder:sci", {"b"}},
        {"title:cooking title:space", {"b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(Lumbrel::LibraryViewModel::filterVideos(kVideos, QString::fromUtf8(c.query))),
                  c.expected);
    }
}

// Under all() a result stays even when its video is not loaded, as z does. The other sidebar items
// used here keep only results whose id is among the loaded videos. The order stays that of the
// results, so b comes before a although kVideos lists a first.
TEST(LibraryFilterTest, SearchResultsFollowTheSidebarAndTheLoadedVideos)
{
    // The id z has no counterpart in kVideos; it is the result that tells the sidebar items apart.
    const QList<SearchResult> results = {result("b", "Space Talk", "stars.mkv"),
                                         result("z", "Elsewhere", "far.mp4"),
                                         result("a", "Über Cooking", "onions.mp4")};
    struct Case {
        SidebarItem sidebar;
        QList<Video> loaded;
        const char* query;
        QStringList expected;
    };
    // In the row with two loaded videos of id a, the first one's category counts: "Food" matches
    // category:food, while the "Other" of the second would have dropped the result.
    const Case cases[] = {
        {SidebarItem::all(), kVideos, "", {"b", "z", "a"}},
        {SidebarItem::recentlyAdded(), kVideos, "", {"b", "a"}},
        {SidebarItem::tag("x"), {}, "", {}},
        {SidebarItem::all(), kVideos, "title:where", {"z"}},
        {SidebarItem::all(), kVideos, "file:.MP4", {"z", "a"}},
        // A result whose video is not loaded has no category.
        {SidebarItem::all(), kVideos, "category:o", {"a"}},
        {SidebarItem::all(), {kVideos[0], video("a", "Dup", "d.mp4", "Other")}, "category:food", {"a"}},
        {SidebarItem::continueWatching(), {kVideos[1]}, "title:talk", {"b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(Lumbrel::LibraryViewModel::filterSearchResults(results, c.loaded, c.sidebar,
                                                                     QString::fromUtf8(c.query))),
                  c.expected);
    }
}

TEST(LibraryFilterTest, TitleOrderIgnoresCaseAndKeepsTies)
{
    // The ids give the input order, so a tie that changed places would show. Apple and apple
    // compare equal and must stay as 2, 3, and likewise banana and Banana as 1, 4.
    QList<Video> list = {video("1", "banana", "", ""), video("2", "Apple", "", ""),
                         video("3", "apple", "", ""), video("4", "Banana", "", ""),
                         video("5", "cherry", "", "")};
    Lumbrel::LibraryViewModel::sortByTitle(list);
    EXPECT_EQ(ids(list), QStringList({"2", "3", "1", "4", "5"}));
}

TEST(LibraryFilterTest, TitleOrderUnderALocaleIsTheCollatorsOrder)
{
    // Sorted by precomputed keys, the order is the one of comparing the titles, ties kept.
    const QStringList titles{"Zebra",    "élan",  "Elan",   "elan",      "",          "10 things",
                             "2 things", "Ärger", "arg",    "Video (2)", "video (1)", "Über",
                             "uber",     "Œuvre", "oeuvre", "ß",         "ss",        "",
                             "a-b",      "ab",    "a b",    "Ελλάδα",    "日本",      "Zebra"};
    // The ids below are positions in titles, so the two "Zebra" entries (0 and 23) and the two
    // empty ones (4 and 17) reveal whether ties keep their order.
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German),
                                  QLocale(QLocale::Swedish), QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        // A default-constructed QLocale takes the current default, so this remembers what has to
        // be put back at the end of the round.
        const QLocale previous;
        // sortByTitle() takes no locale argument; the process-wide default is how the test hands
        // it one.
        QLocale::setDefault(locale);
        QList<Video> list;
        for (int i = 0; i < titles.size(); ++i) {
            list.append(video(QString::number(i), titles.at(i), "", ""));
        }
        QList<Video> expected = list;
        QCollator collator(locale);
        // The reference order needs the same case rule as sortByTitle(), and a stable sort, or
        // titles that compare equal could differ between the two lists without a fault in either.
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(expected.begin(), expected.end(), [&](const Video& a, const Video& b) {
            return collator.compare(a.title, b.title) < 0;
        });
        Lumbrel::LibraryViewModel::sortByTitle(list);
        // Restored before the comparison, so the changed default does not leak into the next round
        // or into later tests.
        QLocale::setDefault(previous);
        EXPECT_EQ(ids(list), ids(expected));
    }
}

// The six items differ in kind or in tag name only. tag("") is a tag like any other and equals
// none of the plain kinds, and tag names are case-sensitive, so "News" and "news" are two items.
TEST(SidebarItemTest, EqualityAndHash)
{
    const SidebarItem items[] = {SidebarItem::all(),           SidebarItem::continueWatching(),
                                 SidebarItem::recentlyAdded(), SidebarItem::tag(""),
                                 SidebarItem::tag("News"),     SidebarItem::tag("news")};
    for (size_t i = 0; i < std::size(items); ++i) {
        // Runs through all 36 ordered pairs, so equality is tried in both directions and each item
        // is also compared with itself.
        for (size_t j = 0; j < std::size(items); ++j) {
            EXPECT_EQ(items[i] == items[j], i == j) << i << " " << j;
            // Different items hash apart (the kind and the tag name both count).
            EXPECT_EQ(Lumbrel::qHash(items[i]) == Lumbrel::qHash(items[j]), i == j) << i << " " << j;
        }
    }
    EXPECT_EQ(SidebarItem::tag("News").tagName(), QString("News"));
    EXPECT_EQ(SidebarItem::recentlyAdded().tagName(), std::nullopt);
    // An empty tag name is still a name: the optional holds an empty string, whereas an item that
    // is no tag gives nullopt.
    EXPECT_EQ(SidebarItem::tag("").tagName(), QString(""));
}

// Adds nothing to the fixture and only gives these tests a suite name of their own. GoogleTest
// builds a new fixture for each test, so changes made to vm in one do not reach the next.
class ViewModelStateTest : public ViewModelFixture
{
};

TEST_F(ViewModelStateTest, StartsEmptyAndIdle)
{
    EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::all());
    EXPECT_TRUE(vm.videos().isEmpty());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    EXPECT_TRUE(vm.allTags().isEmpty());
    EXPECT_TRUE(vm.bookmarks().bookmarks().isEmpty());
    // For the optionals in this block a false value means that nothing is set at all, not that an
    // empty value is held.
    EXPECT_FALSE(vm.selectedVideo());
    EXPECT_FALSE(vm.errorMessage());
    EXPECT_FALSE(vm.imports().lastImportResult());
    EXPECT_FALSE(vm.youTube().downloadProgress());
    EXPECT_FALSE(vm.imports().currentImportTask());
    EXPECT_FALSE(vm.searchDebounce());
    for (bool flag : {vm.isSearching(), vm.isLoading(), vm.trashTargeted(), vm.imports().isImporting(),
                      vm.imports().isCancellingImport(), vm.youTube().isEnriching(),
                      vm.youTube().showDownloadSheet(), vm.youTube().isDownloading()}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_EQ(vm.imports().importProgress(), 0);
    EXPECT_EQ(vm.imports().importingTotal(), 0);
    EXPECT_EQ(vm.searchFocusRequests(), 0);
    EXPECT_EQ(vm.imports().importStatus(), "");
}

// The spies are attached before the first setter runs, so their counts cover everything the test
// does. Each setter is called with a repeated value as well as with new ones.
TEST_F(ViewModelStateTest, NotifiesOnlyOnRealChanges)
{
    QSignalSpy sidebar(&vm, &Lumbrel::LibraryViewModel::currentSidebarItemChanged);
    QSignalSpy query(&vm, &Lumbrel::LibraryViewModel::queryTextChanged);
    QSignalSpy filtered(&vm, &Lumbrel::LibraryViewModel::filteredVideosChanged);
    QSignalSpy selected(&vm, &Lumbrel::LibraryViewModel::selectedVideoChanged);
    QSignalSpy importResult(&vm.imports(), &Lumbrel::LibraryImports::lastImportResultChanged);

    // all() is already the current item, so this call is silent. The three notices come from the
    // first tag(""), from "News" and from "news"; the repeated tag("") adds none.
    vm.setCurrentSidebarItem(SidebarItem::all());
    vm.setCurrentSidebarItem(SidebarItem::tag(""));
    vm.setCurrentSidebarItem(SidebarItem::tag(""));
    vm.setCurrentSidebarItem(SidebarItem::tag("News"));
    vm.setCurrentSidebarItem(SidebarItem::tag("news"));
    EXPECT_EQ(sidebar.count(), 3);

    // The query starts out empty, so writing "" changes nothing. Only the first "title:x" counts,
    // and it brings exactly one notice for the filtered list along with it.
    vm.setQueryText("");
    vm.setQueryText("title:x");
    vm.setQueryText("title:x");
    EXPECT_EQ(query.count(), 1);
    EXPECT_EQ(filtered.count(), 1);

    const Video v = kVideos[0];
    vm.setSelectedVideo(v);
    vm.setSelectedVideo(v);
    // Same id, other tags. The notice this causes shows that the comparison looks at more than the
    // id, so an edit to the selected video reaches its listeners.
    Video renamed = v;
    renamed.tags = {"t"};
    vm.setSelectedVideo(renamed);
    vm.setSelectedVideo(std::nullopt);
    vm.setSelectedVideo(std::nullopt);
    // One each for selecting v, for the changed tags and for clearing; the repeats of v and of
    // nullopt are silent.
    EXPECT_EQ(selected.count(), 3);

    // A result has no equality: writing the same value again still notifies.
    vm.imports().setLastImportResult(ImportResult{2, {}, {}});
    vm.imports().setLastImportResult(ImportResult{2, {}, {}});
    vm.imports().setLastImportResult(std::nullopt);
    // Two writes of the same value and one clearing make three.
    EXPECT_EQ(importResult.count(), 3);
}

} // namespace
