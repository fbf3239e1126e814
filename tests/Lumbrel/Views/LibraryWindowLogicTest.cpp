// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Views/LibraryWindowLogic.h"
#include "Lumbrel/App/QmlTypes.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace Lumbrel;
using Job = ProgressCardChoice::Job;
using Cancel = ProgressCardChoice::Cancel;

namespace
{

// The tests fix what the library window decides and says: which progress card shows, how a
// percentage is written, the wording of alerts and empty grids, what a key press does and how
// large the window first opens. Three builders make progress states for the card tests. The larger
// tests run a table of inputs through one function and compare the answer with the expected one,
// naming the row or its inputs when they differ. The last test calls the same kind of functions
// from QML through a real engine, so it covers what happens to enums, nulls and objects on the way
// to a script.
ProgressState importing(bool cancelling = false)
{
    // A default state is the idle one, so setting the import's fields alone leaves the other two
    // jobs off.
    ProgressState state;
    state.isImporting = true;
    state.importingCount = 2;
    state.importingTotal = 5;
    // The fraction is given apart from the counts: the card is expected to show 2 / 5 from the
    // counts and to carry this 0.4 unchanged.
    state.importProgress = 0.4;
    state.importStatus = QStringLiteral("clip.mp4");
    // Cancelling does not clear isImporting. The import card therefore stays up, but its status
    // becomes "Stopping…" in place of the file name and it no longer offers a cancel.
    state.isCancellingImport = cancelling;
    return state;
}

ProgressState enriching()
{
    ProgressState state;
    state.isEnriching = true;
    state.enrichCount = 1;
    state.enrichTotal = 3;
    // The expected card writes the same expression, so both sides hold the same double. With 1 / 3
    // in integers the value would be 0.
    state.enrichProgress = 1.0 / 3;
    state.enrichStatus = QStringLiteral("Fetching “A talk”");
    return state;
}

// No value means that the progress is unknown, which is not the same as 0.0: the first gives a
// card without counter and fraction, the second one that shows 0%.
ProgressState downloading(std::optional<double> progress)
{
    ProgressState state;
    state.isDownloading = true;
    state.downloadProgress = progress;
    state.downloadStatus = QStringLiteral("Starting download…");
    return state;
}

} // namespace

TEST(ProgressCardChoiceTest, EachJobGivesItsCard)
{
    // A fixed locale keeps the expected "42%" independent of the machine's language settings.
    const QLocale c = QLocale::c();
    struct Case {
        const char* name;
        ProgressState state;
        ProgressCardChoice expected;
    };
    // An expected card lists the job, the title, the counter, the fraction, the status text and
    // the job that its cancel stops. Import and metadata count items, as in "1 / 3", while a
    // download shows a percentage, so 0.42 gives "42%".
    const Case cases[] = {
        {"idle", ProgressState(), ProgressCardChoice()},
        {"import",
         importing(),
         {Job::import, "Indexing Videos…", QString("2 / 5"), 0.4, "clip.mp4", Cancel::import}},
        {"import being cancelled",
         importing(true),
         {Job::import, "Indexing Videos…", QString("2 / 5"), 0.4, "Stopping…", Cancel::none}},
        {"metadata",
         enriching(),
         {Job::enrich, "Fetching YouTube Metadata…", QString("1 / 3"), 1.0 / 3, "Fetching “A talk”",
          Cancel::enrich}},
        {"download of unknown progress",
         downloading(std::nullopt),
         {Job::download, "Downloading from YouTube…", std::nullopt, std::nullopt, "Starting download…",
          Cancel::download}},
        {"download at 42 %",
         downloading(0.42),
         {Job::download, "Downloading from YouTube…", QString("42%"), 0.42, "Starting download…",
          Cancel::download}},
        {"download just started",
         downloading(0.0),
         {Job::download, "Downloading from YouTube…", QString("0%"), 0.0, "Starting download…",
          Cancel::download}},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(chooseProgressCard(test.state, c), test.expected) << test.name;
    }
}

// One state starts with the three jobs running and loses the leading one at each step, so the next
// in rank has to come forward.
TEST(ProgressCardChoiceTest, ImportWinsOverMetadataWhichWinsOverDownload)
{
    ProgressState all = importing();
    const ProgressState enrich = enriching();
    const ProgressState download = downloading(0.5);
    all.isEnriching = true;
    // The metadata counts stay at their defaults, because the choice of the job must follow from
    // the flags.
    all.enrichStatus = enrich.enrichStatus;
    all.isDownloading = true;
    all.downloadProgress = download.downloadProgress;
    EXPECT_EQ(chooseProgressCard(all).job, Job::import);

    // The import's counts, fraction and status stay behind in the state. They must not keep the
    // import card up once the flag is off.
    all.isImporting = false;
    EXPECT_EQ(chooseProgressCard(all).job, Job::enrich);

    all.isEnriching = false;
    EXPECT_EQ(chooseProgressCard(all).job, Job::download);
    // The counter's text depends on the locale, so it is given here. The calls above compare the
    // job, which does not depend on it.
    EXPECT_EQ(chooseProgressCard(all, QLocale::c()).counter, QString("50%"));
}

// The fraction is rounded to whole percent and held between 0 and 100, and a value that is not
// finite counts as 0.
TEST(ProgressCardChoiceTest, PercentIsWholeAndStaysInRange)
{
    const QLocale c = QLocale::c();
    EXPECT_EQ(percentText(0.424, c), "42%");
    EXPECT_EQ(percentText(0.426, c), "43%");
    // A half goes up: 0.425 is 42.5 percent and shows as 43%.
    EXPECT_EQ(percentText(0.425, c), "43%");
    EXPECT_EQ(percentText(1.0, c), "100%");
    EXPECT_EQ(percentText(1.7, c), "100%");
    EXPECT_EQ(percentText(-0.2, c), "0%");
    // NaN compares false with both limits, so holding the value in range by comparisons alone need
    // not catch it; it needs an answer of its own.
    EXPECT_EQ(percentText(std::numeric_limits<double>::quiet_NaN(), c), "0%");
    // Infinity is not held to the upper limit as 1.7 is: it gives 0%, like NaN.
    EXPECT_EQ(percentText(std::numeric_limits<double>::infinity(), c), "0%");
}

TEST(ProgressCardChoiceTest, PercentIsWrittenAsTheLocaleWritesIt)
{
    // Written out as each language writes 42 percent: where the sign goes, which space (if any)
    // stands before it, which digits and which direction marks.
    struct Case {
        const char* locale;
        // UTF-16 literals with escapes make the invisible characters visible here: U+00A0 is a
        // no-break space and U+061C a direction mark. An ordinary space in their place would look
        // the same and fail.
        const char16_t* expected;
    };
    // The territory matters as well as the language: fr_FR puts a no-break space before the sign
    // and fr_CH none. Arabic and Persian each have their own digits, and the Arabic row ends with
    // a direction mark that the Persian one lacks.
    const Case cases[] = {
        {"en_US", u"42%"},
        {"en_GB", u"42%"},
        {"fr_FR", u"42\u00A0%"},
        {"fr_CH", u"42%"},
        {"de_DE", u"42\u00A0%"},
        {"sv_SE", u"42\u00A0%"},
        {"tr_TR", u"%42"},
        {"eu_ES", u"%\u00A042"},
        {"ar_EG", u"\u0664\u0662\u066A\u061C"},
        {"fa_IR", u"\u06F4\u06F2\u066A"},
        {"hi_IN", u"42%"},
    };
    for (const Case& test : cases) {
        const QString expected = QString::fromUtf16(test.expected);
        const QString shown = percentText(0.42, QLocale(QString::fromLatin1(test.locale)));
        // The message prints the text that was produced, since the locale's name alone would not
        // show which character differs.
        EXPECT_EQ(shown, expected) << test.locale << " shows " << shown.toStdString();
    }
}

// The second paragraph appears when the failure count is above zero. One added video takes the
// singular, while zero takes the plural and is still stated.
TEST(AlertTextTest, ImportMessageCountsAddedAndFailedFiles)
{
    EXPECT_EQ(AlertText::importMessage(3, 2), "3 videos added.\n\n2 could not be indexed.");
    EXPECT_EQ(AlertText::importMessage(3, 0), "3 videos added.");
    EXPECT_EQ(AlertText::importMessage(1, 0), "1 video added.");
    EXPECT_EQ(AlertText::importMessage(0, 4), "0 videos added.\n\n4 could not be indexed.");

    // Failures by name with their reasons: the first ten in name order, each reason one capped line.
    QVariantMap errors;
    // The two-digit padding makes name order equal to number order. Without it clip10 would sort
    // before clip2 and the ten names expected below would be others.
    for (int i = 0; i < 12; ++i) {
        // The line break in the reason has to become a space, or one failure would take two lines
        // and upset the line counts below.
        errors.insert(QString("/videos/clip%1.mp4").arg(i, 2, 10, QChar('0')), "broken\nfile");
    }
    // This thirteenth failure sorts after the clips, so it falls among those the message merely
    // counts. Its reason is far longer than the cap, which the details below then have to apply.
    errors.insert("/videos/huge.mp4", QString(10'000'000, 'e'));
    const QStringList lines = AlertText::importFailureLines(errors).split('\n');
    // Ten failures and the closing line make eleven, and 13 - 10 leaves the "3 more". It is an
    // assertion that stops the test, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines.first(), "clip00.mp4: broken file");
    EXPECT_EQ(lines[9], "clip09.mp4: broken file");
    EXPECT_EQ(lines.last(), "…and 3 more.");
    // The cap of 300 characters applies to the reason alone: the file name and the ellipsis come
    // on top of it.
    EXPECT_EQ(AlertText::importFailureLines({{"/videos/huge.mp4", QString(10'000'000, 'e')}}),
              "huge.mp4: " + QString(300, 'e') + "…");
    EXPECT_EQ(AlertText::importFailureLines({}), "");

    // The details list them all, in the same order, where the message names only the first ten.
    const QStringList all = AlertText::importFailureDetails(errors).split('\n');
    // Thirteen failures give thirteen lines, with no closing count.
    ASSERT_EQ(all.size(), 13);
    EXPECT_EQ(all.mid(0, 10), lines.mid(0, 10));
    EXPECT_EQ(all[11], "clip11.mp4: broken file");
    EXPECT_EQ(all.last(), "huge.mp4: " + QString(300, 'e') + "…");
    // A single failure is already named in the message, so the details are empty.
    EXPECT_EQ(AlertText::importFailureDetails({{"/videos/a.mp4", "broken"}}), "");
}

// Filling a text with one QString::arg after another would replace a %1 that came in with the
// typed text. The name has to appear exactly as typed, with its quotes unescaped.
TEST(AlertTextTest, TypedTextIsNeverReadAsAPlaceholder)
{
    struct Case {
        QString typed;
        QString remove;
        QString rename;
        QString remove_tag;
    };
    // The raw strings hold the quotes as they appear on screen. The second name carries both %1
    // and %2, and the empty one must still leave its pair of quotes in the sentence.
    const Case cases[] = {
        {R"(Say "hi")",
         R"(This removes "Say "hi"" from the library and its index. The file on disk is not deleted.)",
         R"(Rename "Say "hi"" everywhere it's used.)",
         R"(Remove the tag "Say "hi"" from all videos. The videos themselves are kept.)"},
        {"100%2 %1 done",
         R"(This removes "100%2 %1 done" from the library and its index. The file on disk is not deleted.)",
         R"(Rename "100%2 %1 done" everywhere it's used.)",
         R"(Remove the tag "100%2 %1 done" from all videos. The videos themselves are kept.)"},
        {"", R"(This removes "" from the library and its index. The file on disk is not deleted.)",
         R"(Rename "" everywhere it's used.)",
         R"(Remove the tag "" from all videos. The videos themselves are kept.)"},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(AlertText::removeMessage(test.typed), test.remove);
        EXPECT_EQ(AlertText::renameTagMessage(test.typed), test.rename);
        EXPECT_EQ(AlertText::deleteTagMessage(test.typed), test.remove_tag);
    }
}

TEST(KeyActionTest, EscapeLeavesTheFieldThenClearsTheQueryThenTheSelection)
{
    struct Case {
        // The middle flag is true when there is no query, so clearing the query is expected in the
        // rows where it is false.
        bool focused, queryEmpty, selected;
        KeyAction expected;
    };
    // With the field focused, a query typed and a video selected, repeated presses pass through
    // the rows: {true, false, true} leaves the field, {false, false, true} clears the query,
    // {false, true, true} clears the selection, and {false, true, false} has nothing left to do.
    const Case cases[] = {
        {true, false, true, KeyAction::unfocusSearch},  {true, true, false, KeyAction::unfocusSearch},
        {false, false, true, KeyAction::clearQuery},    {false, false, false, KeyAction::clearQuery},
        {false, true, true, KeyAction::clearSelection}, {false, true, false, KeyAction::ignored},
    };
    for (const Case& test : cases) {
        // The three flags print as digits, so 101 means focused, with a query, and selected.
        EXPECT_EQ(escapeAction(test.focused, test.queryEmpty, test.selected), test.expected)
            << test.focused << test.queryEmpty << test.selected;
    }
}

// The first argument of returnAction says whether the search field has the focus, the second
// whether a video is selected. Focus wins: with both true, Return runs the search and does not
// open the video.
TEST(KeyActionTest, ReturnPlaysOrRunsTheSearchInTheFieldAndDeleteAsksWherever)
{
    EXPECT_EQ(returnAction(false, true), KeyAction::openSelection);
    EXPECT_EQ(returnAction(true, true), KeyAction::runSearch);
    EXPECT_EQ(returnAction(true, false), KeyAction::runSearch);
    EXPECT_EQ(returnAction(false, false), KeyAction::ignored);
    // Delete with a selection leads to a question, not straight to the removal.
    EXPECT_EQ(deleteAction(true), KeyAction::confirmDelete);
    EXPECT_EQ(deleteAction(false), KeyAction::ignored);
}

// The frame is allowed 16 pixels in width and 48 in height. What remains of the free area limits
// the first size, and the minimum shrinks with it so that it never exceeds the size the window
// opens at.
TEST(WindowSizeTest, TheFirstSizeFitsTheScreensFreeArea)
{
    struct Case {
        QSize available;
        WindowSizes expected;
    };
    // For 960x525 the room is 944x477: the width 1200 becomes 944 and the height 800 becomes 477,
    // while the minimum keeps its width of 880 and lowers its height from 560 to 477. An area of
    // 0x0 is not treated as a tiny screen but leaves both sizes as they are.
    const Case cases[] = {
        {{1920, 1040}, {{1200, 800}, {880, 560}}},
        {{1216, 848}, {{1200, 800}, {880, 560}}}, // just room for the frame
        {{1280, 800}, {{1200, 752}, {880, 560}}},
        // 1920x1080 at a scale factor of 2, a panel of 30 pixels.
        {{960, 525}, {{944, 477}, {880, 477}}},
        {{640, 400}, {{624, 352}, {624, 352}}},
        {{0, 0}, {{1200, 800}, {880, 560}}}, // no screen known
    };
    for (const Case& test : cases) {
        // The expected rows are written for a wanted size of 1200x800 and a minimum of 880x560, so
        // changing either constant means working the table out again.
        EXPECT_EQ(fittedWindowSizes(kLibraryWindowSize, kLibraryWindowMinimum, test.available), test.expected)
            << test.available.width() << "x" << test.available.height();
    }
}

// The number is the sidebar item: 0 for all videos, 1 and 2 for the smart lists, 3 for a tag,
// whose name is the third argument.
TEST(EmptyTextTest, TheHeaderNamesTheSidebarItemAndTheSearchItsScope)
{
    EXPECT_EQ(headerTitle(false, 0, ""), "All Videos");
    EXPECT_EQ(headerTitle(false, 1, ""), "Continue Watching");
    EXPECT_EQ(headerTitle(false, 2, ""), "Recently Added");
    // A tag is the user's own text, so a %1 in it has to come out unchanged, here and in the
    // search title below.
    EXPECT_EQ(headerTitle(false, 3, "Travel %1"), "Travel %1");
    // A search over all videos names no scope.
    EXPECT_EQ(headerTitle(true, 0, ""), "Search Results");
    EXPECT_EQ(headerTitle(true, 3, "Travel %1"), "Search Results in Travel %1");
}

// Only an empty library offers the scan; an empty tag or smart list says what fills it.
TEST(EmptyTextTest, AnEmptyGridSaysWhyForItsSidebarItem)
{
    struct Case {
        // The numbers are the sidebar items as headerTitle takes them, with 3 for a tag.
        int kind;
        bool filter, importing;
        EmptyGridText expected;
    };
    const QString folder = "~/Videos";
    // A filter is given as the reason for the whole library and for a tag alike. A running import
    // changes the text for all videos and for the recently added ones, but not for a tag, which is
    // filled by dragging videos onto it.
    const Case cases[] = {
        {0,
         false,
         false,
         {"No Videos", "Add videos with +, or scan ~/Videos. Change that folder in Settings.", true}},
        {0, false, true, {"Importing Videos…", "The videos show here once the import is done.", false}},
        {0, true, false, {"No Matches", "No videos match your filter.", false}},
        {3, true, false, {"No Matches", "No videos in Travel match your filter.", false}},
        {3,
         false,
         false,
         {"No Videos", "Nothing is tagged \u201CTravel\u201D yet. Drag a video onto the tag to add it.",
          false}},
        {3,
         false,
         true,
         {"No Videos", "Nothing is tagged \u201CTravel\u201D yet. Drag a video onto the tag to add it.",
          false}},
        {1, false, false, {"No Videos", "Videos you have started and not finished show here.", false}},
        {2, false, false, {"No Videos", "Videos added in the last three days show here.", false}},
        {2, false, true, {"Importing Videos…", "The videos show here once the import is done.", false}},
    };
    for (const Case& test : cases) {
        // The tag's name is passed for every row, so the rows of kinds 0 to 2 also show that it
        // stays out of their texts.
        const EmptyGridText text = emptyGridText(test.kind, "Travel", test.filter, test.importing, folder);
        EXPECT_EQ(text.title, test.expected.title) << test.kind << test.filter << test.importing;
        EXPECT_EQ(text.message, test.expected.message) << test.kind << test.filter << test.importing;
        EXPECT_EQ(text.offersScan, test.expected.offersScan) << test.kind << test.filter << test.importing;
    }
}

// The last argument counts the matches that the current view leaves out. Zero gives plain advice;
// otherwise the text says how many there are and why they are not shown.
TEST(EmptyTextTest, NoResultsNameTheVideosTheScopeLeavesOut)
{
    const QString title = QString::fromUtf8("No Results for \u201Cridge\u201D");
    EXPECT_EQ(noResultsText("ridge", 3, "Cooking", 0).message, "Check the spelling or try a new search.");
    EXPECT_EQ(noResultsText("ridge", 3, "Cooking", 0).title, title);
    // One video takes the singular in both places, "1 video" and "see it".
    EXPECT_EQ(noResultsText("ridge", 3, "Cooking", 1).message,
              "Found in 1 video outside Cooking. Choose All Videos to see it.");
    // The tag is empty here, so the scope's name has to come from the sidebar item.
    EXPECT_EQ(noResultsText("ridge", 2, "", 3).message,
              "Found in 3 videos outside Recently Added. Choose All Videos to see them.");
    // Nothing lies outside all videos, so what is left out can be put down to the filter alone.
    EXPECT_EQ(noResultsText("ridge", 0, "", 2).message, "Found in 2 videos that your filter leaves out.");
    // A query that only excludes finds nothing, wherever the word is, and says why.
    for (const int hidden : {0, 2}) {
        // With a count of 2 the ordinary answer would be the one about the filter, as just above.
        // The query's form therefore has to be looked at before the count.
        EXPECT_EQ(
            noResultsText("NOT ridge", 0, "", hidden).message,
            QString::fromUtf8("NOT leaves out the videos that say the words after it, so it needs words "
                              "to find before it, as in \u201Cbread NOT dough\u201D."));
    }
}

// Ten cells in four columns (rows 0-3, 4-7, 8-9), two rows to a page.
TEST(GridKeyTest, TheKeysWalkTheCellsAndStopAtTheEdges)
{
    struct Case {
        int key;
        int current;
        int expected;
    };
    // Down from 6 would reach 10, past the end, but there is a row below, so it lands on the last
    // cell, 9. From 8, already in the last row, it stays. A page is two rows of four, so PageDown
    // goes from 1 to 9, and PageUp from 6 stops in the first row of the same column, at 2. An
    // expected -1 means that the key is not one the grid handles.
    const Case cases[] = {
        {Qt::Key_Right, 0, 1},
        {Qt::Key_Right, 3, 4},
        {Qt::Key_Right, 9, 9},
        {Qt::Key_Left, 4, 3},
        {Qt::Key_Left, 0, 0},
        {Qt::Key_Down, 1, 5},
        {Qt::Key_Down, 5, 9},
        {Qt::Key_Down, 6, 9},
        {Qt::Key_Down, 9, 9},
        {Qt::Key_Down, 8, 8},
        {Qt::Key_Up, 9, 5},
        {Qt::Key_Up, 2, 2},
        {Qt::Key_Home, 7, 0},
        {Qt::Key_End, 2, 9},
        {Qt::Key_PageDown, 1, 9},
        {Qt::Key_PageDown, 0, 8},
        {Qt::Key_PageUp, 9, 1},
        {Qt::Key_PageUp, 6, 2},
        {Qt::Key_PageDown, 9, 9},
        {Qt::Key_Return, 3, -1},
        {Qt::Key_Delete, 3, -1},
        // Nothing selected: the first key selects the first cell, End the last.
        {Qt::Key_Right, -1, 0},
        {Qt::Key_Up, -1, 0},
        {Qt::Key_End, -1, 9},
        {Qt::Key_Tab, -1, -1},
    };
    for (const Case& test : cases) {
        // The last three arguments are the number of cells, the columns and the rows to a page.
        EXPECT_EQ(gridKeyTarget(test.key, Qt::NoModifier, test.current, 10, 4, 2), test.expected)
            << "key " << test.key << " from " << test.current;
    }
    // The same key without Control would go to 5. The -1 leaves the combination to whoever handles
    // shortcuts.
    EXPECT_EQ(gridKeyTarget(Qt::Key_Down, Qt::ControlModifier, 1, 10, 4, 2), -1) << "a shortcut";
    // Qt marks arrows from the numeric keypad with this modifier. It must not count as a shortcut,
    // so 1 + 4 gives 5 as usual.
    EXPECT_EQ(gridKeyTarget(Qt::Key_Down, Qt::KeypadModifier, 1, 10, 4, 2), 5);
    // With no selection the first key normally selects cell 0, but an empty grid has no such cell.
    EXPECT_EQ(gridKeyTarget(Qt::Key_Down, Qt::NoModifier, -1, 0, 4, 2), -1) << "an empty grid";
    // Zero columns and rows count as one of each, so Down moves by one cell instead of by none.
    EXPECT_EQ(gridKeyTarget(Qt::Key_Down, Qt::NoModifier, 0, 3, 0, 0), 1) << "one column at least";
}

TEST(ContextMenuKeyTest, TheMenuKeyAndShiftF10OpenTheMenu)
{
    EXPECT_TRUE(isContextMenuKey(Qt::Key_Menu, Qt::NoModifier));
    EXPECT_TRUE(isContextMenuKey(Qt::Key_F10, Qt::ShiftModifier));
    // The keypad flag is disregarded, but Shift has to be the one real modifier: adding Control
    // two lines below makes the answer false.
    EXPECT_TRUE(isContextMenuKey(Qt::Key_F10, Qt::ShiftModifier | Qt::KeypadModifier));
    EXPECT_FALSE(isContextMenuKey(Qt::Key_F10, Qt::NoModifier)) << "F10 alone is the menu bar's";
    EXPECT_FALSE(isContextMenuKey(Qt::Key_F10, Qt::ShiftModifier | Qt::ControlModifier));
    EXPECT_FALSE(isContextMenuKey(Qt::Key_Menu, Qt::ControlModifier));
    EXPECT_FALSE(isContextMenuKey(Qt::Key_Return, Qt::ShiftModifier));
}

TEST(DetailRuleTest, OnlyFreeWordsShowTheSearchResults)
{
    struct Case {
        const char* query;
        bool results;
    };
    // A field filter does not count as words to search for, with or without a value, and neither
    // do blanks or an empty pair of quotes. One free word beside a filter is enough. The year:2020
    // row counts as free words, unlike category:, title: and filename:.
    const Case cases[] = {
        {"", false},
        {"   ", false},
        {"category:Cooking", false},
        {"title:cake filename:x", false},
        {"category:", false},
        {"\"\"", false},
        {"cake", true},
        {"category:Cooking cake", true},
        {"  cake  ", true},
        {"year:2020", true},
        {"\"two words\"", true},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(showsSearchResults(QString::fromUtf8(test.query)), test.results) << test.query;
    }
}

// The answers as a view's script gets them: its objects, nulls and numbers through the engine.
TEST(LibraryWindowLogicTest, AViewScriptGetsTheAnswers)
{
    // The engine is declared first and so destroyed last, after the component and the object that
    // depend on it.
    QQmlEngine engine;
    prepareQmlEngine(engine);
    QQmlComponent component(&engine);
    // Each property holds the answer of one call, worked out when the object is created and read
    // back below. Enum answers are compared inside the script, which also proves that names such
    // as ClearSelection can be reached there.
    component.setData(R"(
import QtQml
import Lumbrel
QtObject {
    readonly property var unknown: LibraryWindowLogic.progressCardFor({ isDownloading: true, downloadProgress: null })
    readonly property var half: LibraryWindowLogic.progressCardFor({ isDownloading: true, downloadProgress: 0.5 })
    readonly property var importing: LibraryWindowLogic.progressCardFor({ isImporting: true, importingCount: 2,
                                                                          importingTotal: 5, importProgress: 0.4 })
    readonly property var idle: LibraryWindowLogic.progressCardFor({})
    readonly property bool unknownHasNoCounter: unknown.counter === null && unknown.fraction === null
    readonly property string importFailures: LibraryWindowLogic.importMessage(
        { indexed: 3, errors: { "/v/b.mp4": "y", "/v/a.srt": "x" } })
    readonly property string importCounted: LibraryWindowLogic.importMessage({ indexed: 2, errorCount: 5 })
    readonly property string removeTitle: LibraryWindowLogic.alertTitle("remove")
    readonly property string unknownTitle: LibraryWindowLogic.alertTitle("nothing")
    readonly property bool escapeClears: LibraryWindowLogic.escapeAction(false, true, true) === LibraryWindowLogic.ClearSelection
    readonly property bool returnOpens: LibraryWindowLogic.returnAction(false, true) === LibraryWindowLogic.OpenSelection
    readonly property bool returnInField: LibraryWindowLogic.returnAction(true, true) === LibraryWindowLogic.RunSearch
    readonly property int gridDown: LibraryWindowLogic.gridKeyTarget(Qt.Key_Down, Qt.NoModifier, 1, 10, 4, 2)
    readonly property string searchHeader: LibraryWindowLogic.headerTitle(true, 3, "Travel")
    readonly property var emptyTag: LibraryWindowLogic.emptyGridText(3, "Travel", false, false, "~/Videos")
    readonly property var noResults: LibraryWindowLogic.noResultsText("ridge", 0, "", 0)
    readonly property bool deleteAsks: LibraryWindowLogic.deleteAction(true) === LibraryWindowLogic.ConfirmDelete
    readonly property bool filtersOnly: LibraryWindowLogic.showsSearchResults("category:Cooking")
    readonly property bool freeWords: LibraryWindowLogic.showsSearchResults("category:Cooking cake")
}
)",
                      // A local address: the component is then made at once, not loaded later.
                      QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/Caller.qml")));
    // create() hands the object to its caller, so the pointer has to delete it. It is null when
    // the script does not compile, and the assertion then stops with the engine's message before
    // anything reads a property.
    std::unique_ptr<QObject> caller(component.create());
    ASSERT_TRUE(caller) << component.errorString().toStdString();
    // Answers that are objects arrive as maps. A name the object lacks gives an empty map and no
    // error, so these names must match the script's properties exactly.
    const auto map = [&](const char* name) { return caller->property(name).toMap(); };

    EXPECT_EQ(map("unknown").value("job").toString(), "download");
    EXPECT_EQ(map("unknown").value("cancel").toString(), "download");
    // The script itself tests for null with ===, so an undefined value would not pass.
    EXPECT_TRUE(caller->property("unknownHasNoCounter").toBool());
    EXPECT_EQ(map("half").value("fraction").toDouble(), 0.5);
    EXPECT_EQ(map("importing").value("title").toString(), "Indexing Videos…");
    EXPECT_EQ(map("importing").value("counter").toString(), "2 / 5");
    EXPECT_EQ(map("importing").value("cancel").toString(), "import");
    // In a script, no job is an empty string.
    EXPECT_EQ(map("idle").value("job").toString(), "");
    // The script lists b.mp4 before a.srt, and the message still goes by name. The 2 is the number
    // of entries in errors, as no errorCount is given.
    EXPECT_EQ(caller->property("importFailures").toString(),
              "3 videos added.\n\n2 could not be indexed.\n\na.srt: x\nb.mp4: y");
    // With a count and no errors the message states the number and lists no names.
    EXPECT_EQ(caller->property("importCounted").toString(), "2 videos added.\n\n5 could not be indexed.");
    EXPECT_EQ(caller->property("removeTitle").toString(), "Remove from Library?");
    // An alert name that is not known gives an empty title instead of an error.
    EXPECT_EQ(caller->property("unknownTitle").toString(), "");
    EXPECT_TRUE(caller->property("escapeClears").toBool());
    EXPECT_TRUE(caller->property("returnOpens").toBool());
    EXPECT_TRUE(caller->property("returnInField").toBool());
    // Cell 1 plus one row of four columns is 5, the same answer as in the C++ table.
    EXPECT_EQ(caller->property("gridDown").toInt(), 5);
    EXPECT_EQ(caller->property("searchHeader").toString(), "Search Results in Travel");
    EXPECT_EQ(map("emptyTag").value("title").toString(), "No Videos");
    EXPECT_FALSE(map("emptyTag").value("offersScan").toBool());
    EXPECT_EQ(map("noResults").value("message").toString(), "Check the spelling or try a new search.");
    EXPECT_TRUE(caller->property("deleteAsks").toBool());
    EXPECT_FALSE(caller->property("filtersOnly").toBool());
    EXPECT_TRUE(caller->property("freeWords").toBool());
}
