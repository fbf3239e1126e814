// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/DownloadSheetLogic.h"
#include "Lumbrel/Views/InspectorLogic.h"

#include "Lumbrel/LibraryViewModelFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Lumbrel;
namespace Logic = Lumbrel::DownloadSheetLogic;

namespace
{

// The address most tests use. Its eleven-character id is also the youtube_id written by the lookup
// tests, so changing one without the other breaks the match.
const QString kWatch = QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ");

struct UrlCase {
    const char* text;
    // True means no message is shown, which is weaker than being downloadable: the empty text
    // counts as true here and is still refused as an address.
    bool acceptable;
};

} // namespace

TEST(DownloadSheetLogicTest, AddressIsJudgedAsTypedWithThePartsText)
{
    const QString message = QStringLiteral("Not a recognizable YouTube video URL.");
    // The two lookalike hosts fail from opposite sides: one ends with "youtube.com" and the other
    // begins with it, so checking just one end of the host would let one of them through.
    const UrlCase cases[] = {
        {"", true}, // an empty field shows nothing (and cannot download)
        {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
        {"  https://youtu.be/dQw4w9WgXcQ\n", true},
        {"https://m.youtube.com/shorts/dQw4w9WgXcQ", true},
        {"   ", false},
        {"dQw4w9WgXcQ", false},
        {"https://evilyoutube.com/watch?v=dQw4w9WgXcQ", false},
        {"https://youtube.com.example.org/watch?v=dQw4w9WgXcQ", false},
        {"https://www.youtube.com/watch?v=dQw4w9WgXc", false},  // ten characters
        {"https://www.youtube.com/watch?v=dQw4w9WgXcé", false}, // not ASCII
        {"ftp://www.youtube.com/watch?v=dQw4w9WgXcQ", false},
    };
    for (const UrlCase& c : cases) {
        // Decoding as UTF-8 turns "é" into a single character, so that id has eleven characters
        // and fails for its alphabet, not for its length.
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Logic::urlMessage(text), c.acceptable ? QString() : message) << c.text;
        // The empty row is where the two functions part: urlMessage gives no text while
        // isAcceptableUrl gives false. Three blanks are not empty, so that row gets both the
        // message and the refusal.
        EXPECT_EQ(Logic::isAcceptableUrl(text), c.acceptable && !text.isEmpty()) << c.text;
    }
}

TEST(DownloadSheetLogicTest, TypedFolderNameWinsOnceItHoldsMoreThanBlanks)
{
    EXPECT_EQ(Logic::targetFolderName("", "youtube"), "youtube");
    // The no-break space and the em space count as blanks too, so this text is treated as nothing
    // typed and the picked folder is used.
    EXPECT_EQ(Logic::targetFolderName(" \t\u00A0\u2003", "Music"), "Music");
    EXPECT_EQ(Logic::targetFolderName("  Lectures  ", "Music"), "Lectures");
    // Line breaks are not trimmed, so the name is refused below rather than silently changed.
    EXPECT_EQ(Logic::targetFolderName("New\n", "Music"), "New\n");

    // The picker follows the same blank rule as targetFolderName: it stays enabled while the typed
    // text would lose to the picked folder, and " x " disables it.
    EXPECT_TRUE(Logic::isPickerEnabled(""));
    EXPECT_TRUE(Logic::isPickerEnabled("   "));
    EXPECT_FALSE(Logic::isPickerEnabled(" x "));

    EXPECT_EQ(Logic::destinationLine("~/Videos", Logic::targetFolderName("  Talks ", "youtube")),
              "~/Videos/Talks/");
    EXPECT_EQ(Logic::destinationLine("~/Videos", Logic::targetFolderName("", "youtube")),
              "~/Videos/youtube/");
    // The view model gives the folder with its final "/".
    EXPECT_EQ(Logic::destinationLine("~/archive/videos/", "Cooking"), "~/archive/videos/Cooking/");
    // The root is the edge case of joining: its own slash must serve as the separator, giving
    // "/Cooking/" and not "//Cooking/".
    EXPECT_EQ(Logic::destinationLine("/", "Cooking"), "/Cooking/");
}

TEST(DownloadSheetLogicTest, FolderNamesThatLeaveTheVideosFolderAreRefused)
{
    struct Case {
        const char* typed;
        bool usable;
    };
    // The check applies to the trimmed name, so " .. " fails like "..", while "..x" passes because
    // just the whole names "." and ".." are refused. A tab is trimmed at the ends but refused
    // inside a name.
    const Case cases[] = {
        {"Music", true},  {"  Music  ", true}, {"a b", true},   {"..x", true},        {"x-", true},
        {"a/b", false},   {"/abs", false},     {"..", false},   {" .. ", false},      {".", false},
        {"../up", false}, {"-rf", true},       {"a\nb", false}, {"tab\there", false},
    };
    for (const Case& c : cases) {
        const QString typed = QString::fromUtf8(c.typed);
        const QString message = Logic::folderMessage(typed, "youtube");
        EXPECT_EQ(message.isEmpty(), c.usable) << c.typed << " " << message.toStdString();
        // The message is the one the download itself would give.
        EXPECT_EQ(message,
                  LibraryYouTube::downloadFolderNameProblem(Logic::targetFolderName(typed, "youtube"))
                      .value_or(QString()));
        // The address is valid and the tool is present, so the folder name alone decides both
        // results, and they must agree with the message.
        EXPECT_EQ(Logic::canSubmit(kWatch, typed, "youtube"), c.usable) << c.typed;
        EXPECT_EQ(Logic::canDownload(kWatch, typed, "youtube", true), c.usable) << c.typed;
    }
    // Nothing typed falls back to "youtube", so the name judged is the picked one and not an empty
    // string.
    EXPECT_EQ(Logic::folderMessage("", "youtube"), QString());
    // A picked folder whose name the download refuses blocks it too; a leading "-" is just a name.
    EXPECT_FALSE(Logic::canSubmit(kWatch, "", "a\nb"));
    EXPECT_TRUE(Logic::canSubmit(kWatch, "", "-Inbox"));
}

TEST(DownloadSheetLogicTest, DownloadNeedsTheToolWhileReturnDoesNot)
{
    EXPECT_TRUE(Logic::canDownload(kWatch, "", "youtube", true));
    EXPECT_FALSE(Logic::canDownload(kWatch, "", "youtube", false));
    EXPECT_TRUE(Logic::canSubmit(kWatch, "", "youtube"));
    // Path and id are those of a valid address, so the host alone causes the refusal.
    EXPECT_FALSE(Logic::canDownload("https://example.com/watch?v=dQw4w9WgXcQ", "", "youtube", true));
    // An empty address shows no message, yet it must still block submitting.
    EXPECT_FALSE(Logic::canSubmit("", "", "youtube"));
}

TEST(DownloadSheetLogicTest, PreselectedFolderPrefersYoutubeThenTheFirst)
{
    // With no folders the answer is still "youtube", so the result need not be a member of the
    // given list.
    EXPECT_EQ(Logic::initialCategory({}), "youtube");
    // "youtube" wins even from the last place; the order of the list matters just when it is
    // absent.
    EXPECT_EQ(Logic::initialCategory({"Music", "lectures", "youtube"}), "youtube");
    EXPECT_EQ(Logic::initialCategory({"Music", "lectures"}), "Music");
    // The match is exact: another spelling is only a folder like the others.
    EXPECT_EQ(Logic::initialCategory({"Music", "YouTube"}), "Music");
}

TEST(DownloadSheetLogicTest, ClipboardPrefillTakesOnlyVideoAddressesTrimmed)
{
    // Line breaks around an address are trimmed here, unlike those around a folder name, because
    // copied text often carries them.
    EXPECT_EQ(Logic::prefilledUrl("  " + kWatch + "\n"), kWatch);
    EXPECT_EQ(Logic::prefilledUrl("\t" + kWatch + "\r\n "), kWatch);
    EXPECT_EQ(Logic::prefilledUrl("shopping list"), std::nullopt);
    // The right host is not enough: without a video id there is nothing to prefill.
    EXPECT_EQ(Logic::prefilledUrl("https://www.youtube.com/"), std::nullopt);
    EXPECT_EQ(Logic::prefilledUrl(""), std::nullopt);
}

// What the sheet draws of these texts is checked in its scene.
TEST(DownloadSheetLogicTest, DuplicateNoticeQuotesTheTitleAsStored)
{
    Video video;
    video.id = "v";
    video.title = "Say \"hi\" %2";
    video.category = "Music";
    // Were the text built with chained QString::arg calls, the "%2" in the title would be taken
    // for a placeholder and replaced by the category. The inner quotes stay unescaped.
    EXPECT_EQ(Logic::duplicateNotice(video), "Already in your library: \"Say \"hi\" %2\" (Music)");
}

TEST(DownloadSheetLogicTest, ClipboardIsReadFromTheApplication)
{
    DownloadSheetFunctions functions;
    QGuiApplication::clipboard()->setText(kWatch);
    EXPECT_EQ(functions.clipboardText(), kWatch);
    // Through this wrapper a missing address is a null value instead of std::nullopt, as the
    // "nothing" case below shows.
    EXPECT_EQ(functions.prefilledUrl(functions.clipboardText()).toString(), kWatch);
    QGuiApplication::clipboard()->setText("nothing");
    EXPECT_TRUE(functions.prefilledUrl(functions.clipboardText()).isNull());
}

// The duplicate lookup over a real library.
class DownloadDuplicateLookupTest : public ViewModelFixture
{
};

TEST_F(DownloadDuplicateLookupTest, FindsStoredIdsAndBracketedNamesExactly)
{
    addVideo("stored", "Stored");
    // The two videos are found by different routes: this one by its youtube_id column, the next by
    // the id in brackets in its file name. Both must be stored before the lookup is asked.
    exec("UPDATE videos SET youtube_id = 'dQw4w9WgXcQ' WHERE id = 'stored'");
    addVideo("named", "Named", "/videos/youtube/Talk [abcdefghijk].mp4");

    DownloadDuplicateLookup lookup;
    lookup.setViewModel(&vm);

    lookup.setUrlString(kWatch);
    // The answer may arrive later, so duplicateVideo() is read after the lookup reports that it
    // has finished.
    ASSERT_TRUE(eventually([&] { return !lookup.isLookingUp(); }));
    ASSERT_TRUE(lookup.duplicateVideo());
    EXPECT_EQ(lookup.duplicateVideo()->id, "stored");
    EXPECT_EQ(lookup.duplicate().value<Lumbrel::Video>().title, "Stored");

    // A change clears the notice at once, before the new answer (which may come at once too).
    QStringList seen;
    // The handler reads the state at the moment of the signal, so the list records what a listener
    // would see: first "none", then "named".
    QObject::connect(&lookup, &DownloadDuplicateLookup::duplicateChanged, [&] {
        seen.append(lookup.duplicateVideo() ? lookup.duplicateVideo()->id : QStringLiteral("none"));
    });
    lookup.setUrlString("https://youtu.be/abcdefghijk");
    ASSERT_TRUE(eventually([&] { return !lookup.isLookingUp(); }));
    EXPECT_EQ(seen, (QStringList{"none", "named"}));
    ASSERT_TRUE(lookup.duplicateVideo());
    EXPECT_EQ(lookup.duplicateVideo()->id, "named");

    // Ids differ by case and "_" is no wildcard.
    for (const char* other : {"https://youtu.be/ABCDEFGHIJK", "https://youtu.be/abcdefghij_"}) {
        lookup.setUrlString(QString::fromUtf8(other));
        ASSERT_TRUE(eventually([&] { return !lookup.isLookingUp(); }));
        EXPECT_FALSE(lookup.duplicateVideo()) << other;
    }

    lookup.setUrlString("not an address");
    // There is no wait here: text that is not a video address must not leave a lookup running,
    // even briefly.
    EXPECT_FALSE(lookup.isLookingUp());
    EXPECT_TRUE(lookup.duplicate().isNull());
}

TEST_F(DownloadDuplicateLookupTest, AnAnswerForAnOlderAddressIsDropped)
{
    addVideo("stored", "Stored");
    exec("UPDATE videos SET youtube_id = 'dQw4w9WgXcQ' WHERE id = 'stored'");
    DownloadDuplicateLookup lookup;
    lookup.setViewModel(&vm);
    lookup.setUrlString(kWatch);
    // The spy starts after the first address is set, so an answer that came during that call is
    // not counted. Changing the address then emits one clearing signal if there was an answer to
    // clear, otherwise none.
    QSignalSpy changes(&lookup, &DownloadDuplicateLookup::duplicateChanged);
    lookup.setUrlString("https://youtu.be/zzzzzzzzzzz");
    const bool answeredAtOnce = changes.count() == 1; // the first answer came before the change
    ASSERT_TRUE(eventually([&] { return !lookup.isLookingUp(); }));
    // The newer lookup may finish before the older answer is delivered. Draining gives that late
    // answer its chance to arrive, without which the checks below could pass too early.
    drain();
    drain();
    EXPECT_FALSE(lookup.duplicateVideo());
    // At most the clearing of an answer that had already arrived; the late one never shows.
    EXPECT_EQ(changes.count(), answeredAtOnce ? 1 : 0);
}

TEST_F(DownloadDuplicateLookupTest, BookmarksLoadInTimeOrderAndTheNewestLoadWins)
{
    addVideo("a", "A");
    addVideo("b", "B");
    const char* insert =
        "INSERT INTO bookmarks (id, video_id, label, time, created_at) VALUES (?, ?, ?, ?, ?)";
    // The rows go in out of order, so insertion order cannot produce the expected list. The two at
    // time 30 tie, and both created_at and id put "b30-1" first.
    exec(insert, {"b90", "a", "later", qint64(90), "2025-01-01T00:00:00Z"});
    exec(insert, {"b30-2", "a", "second", qint64(30), "2025-01-02T00:00:00Z"});
    exec(insert, {"b30-1", "a", "first", qint64(30), "2025-01-01T00:00:00Z"});
    exec(insert, {"bb", "b", "", qint64(5), "2025-01-01T00:00:00Z"});

    vm.bookmarks().loadBookmarks("a");
    ASSERT_TRUE(eventually([&] { return vm.bookmarks().bookmarks().size() == 3; }));
    QStringList ids;
    for (const Bookmark& bookmark : vm.bookmarks().bookmarks()) {
        ids.append(bookmark.id);
    }
    EXPECT_EQ(ids, (QStringList{"b30-1", "b30-2", "b90"}));

    // A second load started before the first answers decides the list.
    vm.bookmarks().loadBookmarks("a");
    vm.bookmarks().loadBookmarks("b");
    ASSERT_TRUE(eventually([&] { return vm.bookmarks().bookmarks().size() == 1; }));
    // The list may already show "b" while the answer for "a" is pending; if that were accepted
    // late, the size would go from 1 back to 3.
    drain();
    drain();
    ASSERT_EQ(vm.bookmarks().bookmarks().size(), 1);
    EXPECT_EQ(vm.bookmarks().bookmarks().first().id, "bb");

    // A video without bookmarks must empty the list, not leave "bb" from the previous load.
    vm.bookmarks().loadBookmarks("nobody");
    ASSERT_TRUE(eventually([&] { return vm.bookmarks().bookmarks().isEmpty(); }));
}

TEST(InspectorLogicTest, YouTubeSectionNeedsAUsableWatchPageOrADescription)
{
    using Lumbrel::InspectorLogic::showsYouTubeSection;
    using Lumbrel::InspectorLogic::watchPage;
    EXPECT_EQ(watchPage("dQw4w9WgXcQ"), QUrl("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    EXPECT_EQ(watchPage("has space"), std::nullopt);
    EXPECT_TRUE(showsYouTubeSection(QString("dQw4w9WgXcQ"), std::nullopt));
    EXPECT_FALSE(showsYouTubeSection(std::nullopt, std::nullopt));
    // Presence decides, not content: an optional holding a null QString still counts as a
    // description and shows the section.
    EXPECT_TRUE(showsYouTubeSection(std::nullopt, QString()));
    EXPECT_FALSE(showsYouTubeSection(QString("has space"), std::nullopt));
    // The unusable id gives no watch page, so the description alone keeps the section visible.
    EXPECT_TRUE(showsYouTubeSection(QString("has space"), QString("text")));
}

TEST(InspectorLogicTest, TagsAreTrimmedOfHorizontalSpaceOnly)
{
    using Lumbrel::InspectorLogic::trimmedTag;
    EXPECT_EQ(trimmedTag("  cooking\t"), "cooking");
    // The no-break and ideographic spaces count as horizontal space, leaving an empty tag, whereas
    // the line breaks below survive.
    EXPECT_EQ(trimmedTag("\u00A0\u3000"), "");
    EXPECT_EQ(trimmedTag(" a b "), "a b");
    EXPECT_EQ(trimmedTag("\nx\n"), "\nx\n");
}

TEST(InspectorLogicTest, ContextMenusOpenAtThePointerOrEndAtItNearTheRightEdge)
{
    using Lumbrel::InspectorLogic::contextMenuLeft;
    struct Case {
        double pointer, menu, window, left;
    };
    const Case cases[] = {
        {100, 200, 1200, 100},   // room on the right: at the pointer
        {1000, 200, 1200, 1000}, // ends exactly at the window's edge
        {1001, 200, 1200, 801},  // one point too far: opens leftwards, ending at the pointer
        {1181, 200, 1200, 981},
        {150, 200, 300, 0}, // a window narrower than both sides: kept at its left edge
    };
    // Traced: 1001 + 200 = 1201 passes 1200, so the left edge becomes 1001 - 200 = 801. In the
    // narrow window 150 + 200 passes 300 and 150 - 200 = -50 is raised to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(contextMenuLeft(c.pointer, c.menu, c.window), c.left) << c.pointer << " " << c.window;
    }
}

TEST(InspectorLogicTest, ADescriptionIsShownInPlaceUpToItsLimitAndInPiecesBeyond)
{
    using Lumbrel::InspectorLogic::descriptionPieces;
    using Lumbrel::InspectorLogic::kDescriptionPieceLength;
    using Lumbrel::InspectorLogic::kShownDescriptionLength;
    using Lumbrel::InspectorLogic::shownDescription;

    const QString real(kShownDescriptionLength, 'a');
    EXPECT_EQ(shownDescription(real), real);
    const QString word(2 * 1024 * 1024, 'w');
    const QString shown = shownDescription(word);
    // The ellipsis counts towards the limit, so one unit less of the original text is kept.
    EXPECT_EQ(shown.size(), kShownDescriptionLength);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
    // An emoji across the cut is left out whole.
    const QString emoji =
        QString(kShownDescriptionLength - 2, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80") + "tail";
    // The emoji takes two UTF-16 units, at limit - 2 and limit - 1. Making room for the ellipsis
    // would keep just its first half, so both go: limit - 2 letters plus the ellipsis give limit -
    // 1.
    EXPECT_FALSE(shownDescription(emoji).at(kShownDescriptionLength - 2).isHighSurrogate());
    EXPECT_EQ(shownDescription(emoji).size(), kShownDescriptionLength - 1);

    // One piece a paragraph; a long one cut after a space near the cut, a word anywhere.
    EXPECT_EQ(descriptionPieces("one\n\ntwo"), QStringList({"one", "", "two"}));
    const QString words = QString("word ").repeated(500);
    const QStringList wordPieces = descriptionPieces(words);
    // Joining without a separator must restore the text, so the space at a cut stays at the end of
    // its piece.
    EXPECT_EQ(wordPieces.join(""), words);
    for (const QString& piece : wordPieces.mid(0, wordPieces.size() - 1)) {
        EXPECT_LE(piece.size(), kDescriptionPieceLength);
        EXPECT_TRUE(piece.endsWith(' '));
    }
    const QStringList wordOnly = descriptionPieces(word);
    // Division rounded up: with no space to cut after, pieces are filled completely and the last
    // takes the rest. Ten units in pieces of four would give (10 + 3) / 4 = 3.
    EXPECT_EQ(wordOnly.size(), (word.size() + kDescriptionPieceLength - 1) / kDescriptionPieceLength);
    EXPECT_EQ(wordOnly.join(""), word);
    // These 3000 UTF-16 units hold no space, so a cut falls between emoji and must not land inside
    // a surrogate pair.
    const QString pairs = QString::fromUtf8("\xF0\x9F\x98\x80").repeated(1500);
    for (const QString& piece : descriptionPieces(pairs)) {
        EXPECT_FALSE(piece.back().isHighSurrogate());
        EXPECT_FALSE(piece.front().isLowSurrogate());
    }
}
