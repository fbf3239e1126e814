// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/LibraryFixture.h"
#include "Lumbrel/Store/TextTrimming.h"
#include "TestSupport.h"

using namespace Lumbrel;
using TestSupport::run;

// Each input goes through both cleaners. They differ on breaks and tabs: the short form turns a
// newline, a carriage return, U+2028, U+2029 and a tab into a space each, while the long form
// keeps all of these but the carriage return, which it drops. U+0085 is dropped by both, so "e"
// and "f" end up joined.
TEST(StoredText, ControlAndBidiFormattingCharactersGoLineBreaksBecomeSpaces)
{
    struct Case {
        const char16_t* in;
        const char16_t* shortText;
        const char16_t* longText;
    };
    const Case cases[] = {
        // An override makes "evil" draw as "live"; embeddings and isolates reorder text too.
        {u"\u202Eevil\u202C", u"evil", u"evil"},
        {u"a\u202Ab\u202Bc\u202Dd\u2066e\u2067f\u2068g\u2069", u"abcdefg", u"abcdefg"},
        // The marks only give neutral characters a direction: they stay.
        {u"\u05D0\u200E1\u200F\u061C", u"\u05D0\u200E1\u200F\u061C", u"\u05D0\u200E1\u200F\u061C"},
        {u"a\nb\rc\u2028d\u2029e\u0085f", u"a b c d ef", u"a\nbc\u2028d\u2029ef"},
        {u"x\u0001y\u007Fz\u009Fw\tv", u"xyzw v", u"xyzw\tv"},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(withoutControlCharacters(in), QString::fromUtf16(c.shortText)) << in.toStdString();
        EXPECT_EQ(withoutControlCharactersButLineBreaks(in), QString::fromUtf16(c.longText))
            << in.toStdString();
    }
    // A cut never splits a surrogate pair.
    EXPECT_EQ(cutToLength(QString::fromUtf16(u"ab\U0001F600"), 3), "ab");
    // The emoji takes two UTF-16 units, so the whole text is 4 long. A cut at 3 would keep only
    // half of the pair and so falls back to 2 units; a cut at 4 has room for both halves.
    EXPECT_EQ(cutToLength(QString::fromUtf16(u"ab\U0001F600"), 4), QString::fromUtf16(u"ab\U0001F600"));
}

TEST(StoredText, TrimsTakeBlanksFromTheEndsOnlyAndKeepLineBreaks)
{
    // One input, two trims: for a no-break space between plain spaces, the first trim stops at the
    // no-break space and leaves it, the second removes all three.
    struct Case {
        const char16_t* in;
        const char16_t* spacesAndTabs;
        const char16_t* horizontalSpace;
    };
    const Case cases[] = {
        {u" \t a b \t ", u"a b", u"a b"},
        {u"\na\n", u"\na\n", u"\na\n"},
        // A no-break and an ideographic space are space separators, not plain spaces.
        {u"\u00A0a\u3000", u"\u00A0a\u3000", u"a"},
        {u" \u00A0 ", u"\u00A0", u""},
        {u"   ", u"", u""},
        {u"", u"", u""},
        {u"a", u"a", u"a"},
    };
    for (const Case& c : cases) {
        const QString in = QString::fromUtf16(c.in);
        EXPECT_EQ(trimSpacesAndTabs(in), QString::fromUtf16(c.spacesAndTabs)) << in.toStdString();
        EXPECT_EQ(trimHorizontalSpace(in), QString::fromUtf16(c.horizontalSpace)) << in.toStdString();
    }
}

namespace
{

class StoredTextLibraryTest : public LibraryFixture
{
};

} // namespace

TEST_F(StoredTextLibraryTest, ALabelIsCappedWhenStoredAndWhenReadFromARowOfAnyLength)
{
    addVideo("v", "Video");
    // Five characters 20,000 times make 100,000, all ASCII, so SQLite's length() and QString count
    // them alike.
    const QString huge = QString("word ").repeated(20000);
    // Waits for the write, so that the row is there when the queries below run.
    library.addBookmark({"b1", "v", huge, 5, "2024-01-01T00:00:00Z"}).waitForFinished();
    // Another program's row, of 100,000 characters.
    exec("INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES ('b2', 'v', ?, 9, "
         "'2024-01-01T00:00:01Z')",
         {huge});
    // The length is asked of the table itself: a label cut only on reading would pass the check
    // through bookmarks() but not this one.
    EXPECT_EQ(
        db.query("SELECT length(label) AS n FROM bookmarks WHERE id = 'b1'").result().first().value("n"),
        kMaxLabelLength);
    const QList<Bookmark> list = run(library.bookmarks("v"));
    ASSERT_EQ(list.size(), 2);
    // Both rows must give the same prefix. "b2" was inserted by plain SQL, past addBookmark, so
    // only the cap on reading can have shortened it.
    for (const Bookmark& bookmark : list) {
        EXPECT_EQ(bookmark.label, huge.left(kMaxLabelLength)) << bookmark.id.toStdString();
    }
}

// Text with a zero-width joiner inside a word looks like the word without it: typed or stored with it,
// each finds the other.
TEST_F(StoredTextLibraryTest, AWordWithAnInvisibleJoinerFindsTheWordWithoutIt)
{
    addVideo("plain", "Plain");
    addVideo("joined", "Joined");
    // Only the second passage holds a joiner, inside "crane"; the first is stored as typed, so the
    // searches below can put the invisible character on either side.
    db.turnBlocking([](DatabaseSession& s) {
        s.insertPassages("plain", {{"the lantern glows", 3}});
        s.insertPassages("joined", {{QString::fromUtf16(u"a cr\u200Dane flies"), 5}});
    });
    // Returns the video of each result in order. Comparing the whole list also fails when the
    // other video is found as well.
    const auto ids = [&](const QString& text) {
        QStringList found;
        for (const SearchResult& result : run(search.search(text))) {
            found.append(result.videoId);
        }
        return found;
    };
    EXPECT_EQ(ids(QString::fromUtf16(u"lan\u200Dtern")), QStringList{"plain"});
    // A soft hyphen inside the typed word is ignored just as the joiner is.
    EXPECT_EQ(ids(QString::fromUtf16(u"lan\u00ADtern")), QStringList{"plain"});
    EXPECT_EQ(ids("crane"), QStringList{"joined"});
    // The two sides need not hold the same character: a zero-width space is typed here, a joiner
    // is stored.
    EXPECT_EQ(ids(QString::fromUtf16(u"cr\u200Bane")), QStringList{"joined"});
}
