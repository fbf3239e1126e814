// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The list models the views read: every change reaches views as row insertions, removals, moves and
// value changes, never as a reset, and the models stay consistent (QAbstractItemModelTester).
#include "Lumbrel/ViewModel/LibraryListModels.h"
#include "Lumbrel/LibraryViewModelFixture.h"
#include "Lumbrel/ViewModel/QmlValues.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>

#include <random>

#include <gtest/gtest.h>

using Lumbrel::KeyedListModel;

namespace
{

// Checks list models by giving them one set of rows, then another, and comparing both the rows
// they end with and the signals they sent on the way. The first tests hand rows straight to a
// small KeyedListModel; the later ones connect the library's models to the fixture's view model,
// change the database or the query, and let a load or a filter bring the new rows. Signal counting
// starts after the first filling wherever only the second step is of interest, so the order of
// those lines matters. The remaining tests cover how videos, passages and optional values turn
// into the variants that views read, and how edits by id reach the store.
QStringList keys(const KeyedListModel& model)
{
    QStringList list;
    for (const auto& row : model.rows()) {
        list.append(row.key);
    }
    return list;
}

// The record is the key followed by the value, so key "a" with "v" gives "av". Calling it again
// with another value keeps the keys and changes every record, which lets a test tell a kept row
// from an updated one.
QList<KeyedListModel::Row> rowsOf(const QStringList& keys, const QString& value = "v")
{
    QList<KeyedListModel::Row> rows;
    for (const QString& key : keys) {
        rows.append({key, key + value});
    }
    return rows;
}

// Rows whose one role, "value", is the row's record itself.
class ValueListModel : public KeyedListModel
{
public:
    // Registers a single role under both its number and its name: get() results are looked up by
    // "value", data() is asked for Qt::UserRole + 1.
    ValueListModel() : KeyedListModel({{Qt::UserRole + 1, "value"}}) {}

protected:
    // The role number is ignored because only one role is registered.
    QVariant roleValue(const Row& row, int) const override { return row.record; }
};

// The changes a model announces, counted by kind.
struct ChangeCounts {
    // The spies connect here, so they count only what is emitted after construction; create this
    // after the rows that should not count. They count signals, not rows: one rowsInserted for
    // forty rows is 1.
    explicit ChangeCounts(QAbstractItemModel& model)
        : inserted(&model, &QAbstractItemModel::rowsInserted),
          removed(&model, &QAbstractItemModel::rowsRemoved), moved(&model, &QAbstractItemModel::rowsMoved),
          changed(&model, &QAbstractItemModel::dataChanged), reset(&model, &QAbstractItemModel::modelReset)
    {
    }
    QSignalSpy inserted, removed, moved, changed, reset;
};

TEST(KeyedListModelTest, ReachesEveryTargetThroughRowChanges)
{
    struct Case {
        QStringList before;
        QStringList after;
    };
    // Covers filling, emptying, reversing, replacing everything and repeated keys. In the fourth
    // case c goes, x and y come, and a ends up behind b and d, so removal, insertion and moving
    // have to work together.
    const QList<Case> cases{
        {{}, {"a", "b", "c"}},
        {{"a", "b", "c"}, {}},
        {{"a", "b", "c"}, {"c", "b", "a"}},
        {{"a", "b", "c", "d"}, {"b", "x", "d", "y", "a"}},
        {{"a", "b"}, {"x", "y"}},
        {{"a", "a", "b"}, {"b", "a"}},
        {{"a", "b"}, {"a", "b", "a"}},
        {{"a", "b", "c", "d", "e"}, {"e", "a", "c"}},
    };
    for (const Case& c : cases) {
        ValueListModel model;
        // Attached while the model is still empty, so the first filling is checked too. In Fatal
        // mode an inconsistent signal ends the program instead of being logged.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(rowsOf(c.before));
        ChangeCounts counts(model);
        model.setRows(rowsOf(c.after));
        EXPECT_EQ(keys(model), c.after)
            << c.before.join(",").toStdString() << " -> " << c.after.join(",").toStdString();
        // Compares the records as well as the keys; the check of the keys before it only gives a
        // shorter message.
        EXPECT_EQ(model.rows(), rowsOf(c.after));
        // A reset would invalidate the persistent indexes that views keep, such as those of their
        // selection.
        EXPECT_EQ(counts.reset.count(), 0);
    }
}

TEST(KeyedListModelTest, AReorderMovesOnlyTheRowsOutOfOrder)
{
    struct Case {
        QStringList before;
        QStringList after;
        // The expected rowsMoved signals: the kept rows minus the longest series of them already
        // in the right order. For a,b,c,d,e to b,a,d,c,e the old positions read 1,0,3,2,4; three
        // of them can stay, for instance 1,3,4, so two rows move. In a full reversal of four only
        // one can stay, so three move.
        int moves;
    };
    const QList<Case> cases{
        {{"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "a"}, 1},
        {{"a", "b", "c", "d", "e"}, {"e", "a", "b", "c", "d"}, 1},
        {{"a", "b", "c", "d", "e"}, {"b", "a", "d", "c", "e"}, 2},
        {{"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 3},
        // A removal and an insertion beside the move.
        {{"a", "b", "c", "d", "e"}, {"x", "c", "d", "e", "a"}, 1},
        // A key listed twice: the first row of it here is the first row of it there.
        {{"a", "b", "a", "c"}, {"c", "a", "a"}, 1},
        {{"a", "a", "b", "b"}, {"b", "a", "b"}, 1},
    };
    for (const Case& c : cases) {
        const std::string trace = (c.before.join(",") + " -> " + c.after.join(",")).toStdString();
        ValueListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(rowsOf(c.before));
        // Every kept row is the same row afterwards: persistent indexes follow it instead of being lost.
        QList<QPersistentModelIndex> held;
        // An index's place in held is its old row number, so held.at(i) later pairs with
        // c.before.at(i).
        for (int i = 0; i < model.count(); ++i) {
            held.append(QPersistentModelIndex(model.index(i)));
        }
        ChangeCounts counts(model);
        // The new value "w" gives every kept row a new record as well, "av" becoming "aw", so a
        // row that moves must also take its new contents.
        model.setRows(rowsOf(c.after, "w"));
        EXPECT_EQ(keys(model), c.after) << trace;
        EXPECT_EQ(model.rows(), rowsOf(c.after, "w")) << trace;
        EXPECT_EQ(counts.moved.count(), c.moves) << trace;
        EXPECT_EQ(counts.reset.count(), 0) << trace;
        QHash<QString, int> kept;
        // Counts how many rows of each key the target has room for.
        for (const QString& key : c.after) {
            ++kept[key];
        }
        // Old rows claim those places from the top. For a,a,b,b to b,a,b the counts are one a and
        // two b: the first a uses up its place and must survive, the second finds none left and
        // its index must be invalid, and both b rows survive.
        for (int i = 0; i < held.size(); ++i) {
            const QString key = c.before.at(i);
            if (kept.value(key) > 0) {
                --kept[key];
                // Has to stop the test on failure, because an invalid index has row -1, which the
                // next line would use to read the list.
                ASSERT_TRUE(held.at(i).isValid()) << trace << " row " << i;
                EXPECT_EQ(model.rows().at(held.at(i).row()).key, key) << trace << " row " << i;
            } else {
                EXPECT_FALSE(held.at(i).isValid()) << trace << " row " << i;
            }
        }
    }
}

TEST(KeyedListModelTest, RandomChangesReachTheirTargetConsistently)
{
    // The seed is fixed and the standard defines this generator's output, so each run makes the
    // same lists and a failure can be repeated.
    std::mt19937 random(15);
    const auto randomKeys = [&random] {
        QStringList list;
        // Sizes run from 0 to 11 over the eight letters a to h, so empty lists occur and a list
        // longer than eight must repeat a key.
        const int size = int(random() % 12);
        for (int i = 0; i < size; ++i) {
            list.append(QString(QChar(u'a' + int(random() % 8)))); // repeats on purpose
        }
        return list;
    };
    for (int round = 0; round < 300; ++round) {
        const QStringList before = randomKeys();
        const QStringList after = randomKeys();
        ValueListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(rowsOf(before));
        // The records now end in "0" or "1" where they ended in "v", so kept rows change their
        // value in the same step in which they may move.
        model.setRows(rowsOf(after, QString::number(round % 2)));
        // Stops at the first failing round, whose two lists are printed, rather than reporting the
        // rounds after it too.
        ASSERT_EQ(model.rows(), rowsOf(after, QString::number(round % 2)))
            << before.join(",").toStdString() << " -> " << after.join(",").toStdString();
    }
}

TEST(KeyedListModelTest, ChangedValuesOfAKeptRowAreOneDataChange)
{
    ValueListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setRows(rowsOf({"a", "b", "c"}));
    ChangeCounts counts(model);
    // Same keys and records as the model holds, except for the middle row changed next, so exactly
    // one row differs.
    QList<KeyedListModel::Row> rows = rowsOf({"a", "b", "c"});
    rows[1].record = "renamed";
    model.setRows(rows);
    EXPECT_EQ(counts.changed.count(), 1);
    EXPECT_EQ(counts.inserted.count() + counts.removed.count() + counts.moved.count(), 0);
    // Reads the new record by role name and then by role number, the two ways in which a row is
    // asked for its values.
    EXPECT_EQ(model.get(1).value("value").toString(), "renamed");
    EXPECT_EQ(model.data(model.index(1), Qt::UserRole + 1).toString(), "renamed");
    // Setting the same rows again announces nothing.
    model.setRows(rows);
    EXPECT_EQ(counts.changed.count(), 1);
    // A record equal to the row's own is still taken (the grid's rows share the list they were built
    // from, and an old row left in place would keep the old list).
    rows[1].record = QVariant(42);
    model.setRows(rows);
    // QVariant compares numbers by value, so int 42 equals double 42.0. The first of these two
    // settings replaces "renamed" and brings the count to 2; the second announces nothing, yet the
    // stored record must now be the double, which only its type can show.
    rows[1].record = QVariant(42.0);
    model.setRows(rows);
    EXPECT_EQ(counts.changed.count(), 2);
    EXPECT_EQ(model.rows().at(1).record.metaType(), QMetaType::fromType<double>());
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class LibraryListModelsTest : public ViewModelFixture
{
};

TEST_F(LibraryListModelsTest, ALoadThatAddsRemovesAndMovesReportsRowChanges)
{
    addVideo("v1", "Apple");
    addVideo("v2", "Banana");
    addVideo("v3", "Cherry");
    Lumbrel::VideoListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Connected before the load, so the rows must arrive because the model follows the view model,
    // not because it reads a list that is already full.
    model.setViewModel(&vm);
    TestSupport::run(vm.loadVideos());
    // Stops here if rows are missing, since the lines below read row 0.
    ASSERT_EQ(keys(model), QStringList({"v1", "v2", "v3"}));
    EXPECT_EQ(model.get(0).value("title").toString(), "Apple");
    EXPECT_EQ(model.get(0).value("fileName").toString(), "v1.mp4");
    // A role's number is its name's: each answers by its own role, and nothing by another number.
    EXPECT_EQ(model.roleNames().value(int(Lumbrel::VideoListModel::Role::title)), "title");
    EXPECT_EQ(model.data(model.index(0), int(Lumbrel::VideoListModel::Role::title)).toString(), "Apple");
    EXPECT_EQ(
        model.data(model.index(0), int(Lumbrel::VideoListModel::Role::video)).value<Lumbrel::Video>().id,
        "v1");
    EXPECT_FALSE(model.data(model.index(0), Qt::DisplayRole).isValid());
    // The roles are the properties of the video's value, and "video" is that whole value.
    const Lumbrel::Video& first = vm.videos().at(0);
    const QVariantMap row = model.get(0);
    EXPECT_EQ(row.value("video").value<Lumbrel::Video>(), first);
    const QMetaObject& form = Lumbrel::Video::staticMetaObject;
    // Walks the properties the value type itself declares, so a property added to Lumbrel::Video
    // is checked without touching this test.
    for (int i = form.propertyOffset(); i < form.propertyCount(); ++i) {
        EXPECT_EQ(row.value(form.property(i).name()), form.property(i).readOnGadget(&first))
            << form.property(i).name();
    }
    // The extra one is the "video" role, which is not a property of the video.
    EXPECT_EQ(row.size(), form.propertyCount() - form.propertyOffset() + 1);

    // v2 goes, v4 comes, and the rename of v1 moves it to the end.
    exec("DELETE FROM videos WHERE id = 'v2'");
    addVideo("v4", "Date");
    exec("UPDATE videos SET title = 'Zucchini' WHERE id = 'v1'");
    // Created after the edits and before the reload. The edits above only touch the database, so
    // what is counted comes from the load.
    ChangeCounts counts(model);
    TestSupport::run(vm.loadVideos());
    EXPECT_EQ(keys(model), QStringList({"v3", "v4", "v1"}));
    EXPECT_EQ(model.get(2).value("title").toString(), "Zucchini");
    // At least one signal of each kind is asked for, not an exact number; the exact counts are
    // checked in the test of the following model.
    EXPECT_GE(counts.removed.count(), 1);
    EXPECT_GE(counts.inserted.count(), 1);
    EXPECT_GE(counts.moved.count(), 1);
    EXPECT_EQ(counts.reset.count(), 0);
}

TEST_F(LibraryListModelsTest, AFollowingModelHasTheRowsOfOneBuiltAfterTheLoad)
{
    // Every load of the library: the grid's model, which follows the loads, ends with the rows (and the
    // order) of a model made only after the load, and announces only what changed.
    for (int i = 0; i < 40; ++i) {
        // Pads to two digits, v00 to v39, the form in which the edits below name their videos.
        const QString id = QString("v%1").arg(i, 2, 10, QChar('0'));
        // 17 and 40 share no factor, so the forty titles are all different and their order is
        // unlike that of the ids: 1, 2 and 3 give 17, 34 and 11. The title "Video 7" falls to v31,
        // which w1 then shares.
        addVideo(id, QString("Video %1").arg((i * 17) % 40));
    }
    addVideo("w1", "Video 7"); // a title twice: their order is the read's
    struct Case {
        const char* name;
        QStringList edits;
        // Expected numbers of signals, not of rows: the first load brings 41 rows in a single
        // insertion, and deleting everything is a single removal.
        int inserted, removed, moved, changed;
    };
    // The cases run in this order on one database and one following model, so each starts from the
    // rows the one before it left. Moving or dropping a case changes what the later ones should
    // announce. The renamed v30 needs both a move and a change: 'A first' sorts ahead of the
    // "Video" titles, and its values are new.
    const QList<Case> cases{
        {"first load", {}, 1, 0, 0, 0},
        {"reload, nothing changed", {}, 0, 0, 0, 0},
        {"a video's category changes", {"UPDATE videos SET category = 'Other' WHERE id = 'v05'"}, 0, 0, 0, 1},
        {"a rename moves a video", {"UPDATE videos SET title = 'A first' WHERE id = 'v30'"}, 0, 0, 1, 1},
        {"a video goes, another comes",
         {"DELETE FROM videos WHERE id = 'v11'",
          "INSERT INTO videos (id, title, category, filepath, thumbnail_path, date_added) VALUES "
          "('x1', 'Video 99', 'Cat', '/videos/x1.mp4', '', '2025-01-01T00:00:00Z')"},
         1,
         1,
         0,
         0},
        {"everything goes", {"DELETE FROM videos"}, 0, 1, 0, 0},
        {"first load again",
         {"INSERT INTO videos (id, title, category, filepath, thumbnail_path, date_added) "
          "VALUES ('y1', 'Only', 'Cat', '/videos/y1.mp4', '', '2025-01-01T00:00:00Z')"},
         1,
         0,
         0,
         0},
    };
    Lumbrel::VideoListModel following;
    QAbstractItemModelTester tester(&following, QAbstractItemModelTester::FailureReportingMode::Fatal);
    following.setFiltered(true);
    following.setViewModel(&vm);
    for (const Case& c : cases) {
        for (const QString& sql : c.edits) {
            exec(sql);
        }
        ChangeCounts counts(following);
        TestSupport::run(vm.loadVideos());
        // Made after the load and given no further one, so it has to take its rows when it is
        // connected. That makes it the reference for the model that lived through every step.
        Lumbrel::VideoListModel built;
        built.setFiltered(true);
        built.setViewModel(&vm);
        QStringList ids;
        // A third source for the order: two models that made the same mistake would agree with
        // each other, but not with the view model's own list.
        for (const Lumbrel::Video& video : vm.filteredVideos()) {
            ids.append(video.id);
        }
        EXPECT_EQ(keys(following), ids) << c.name;
        EXPECT_EQ(keys(built), ids) << c.name;
        // The loop reads both models by the same row number, so their sizes must agree first.
        ASSERT_EQ(following.count(), built.count()) << c.name;
        for (int row = 0; row < built.count(); ++row) {
            EXPECT_EQ(following.get(row), built.get(row)) << c.name << " row " << row;
        }
        EXPECT_EQ(counts.inserted.count(), c.inserted) << c.name;
        EXPECT_EQ(counts.removed.count(), c.removed) << c.name;
        EXPECT_EQ(counts.moved.count(), c.moved) << c.name;
        EXPECT_EQ(counts.changed.count(), c.changed) << c.name;
        EXPECT_EQ(counts.reset.count(), 0) << c.name;
    }
}

TEST_F(LibraryListModelsTest, FilteredVideosFollowTheQuery)
{
    addVideo("v1", "Apple pie");
    addVideo("v2", "Banana bread");
    Lumbrel::VideoListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setFiltered(true);
    model.setViewModel(&vm);
    TestSupport::run(vm.loadVideos());
    // Counts from after the load, so a reset noted here could only come from a change of the query
    // or a later step.
    ChangeCounts counts(model);
    vm.setQueryText("title:bread");
    EXPECT_EQ(keys(model), QStringList({"v2"}));
    vm.setQueryText("");
    EXPECT_EQ(keys(model), QStringList({"v1", "v2"}));
    EXPECT_EQ(counts.reset.count(), 0);

    // Switched to the whole list, the model no longer follows the query but still follows loads.
    model.setFiltered(false);
    // The query changes while the model shows the whole list; both rows must stay, although
    // "title:bread" matches only v2.
    vm.setQueryText("title:bread");
    EXPECT_EQ(keys(model), QStringList({"v1", "v2"}));
    exec("DELETE FROM videos WHERE id = 'v1'");
    TestSupport::run(vm.loadVideos());
    EXPECT_EQ(keys(model), QStringList({"v2"}));
    model.setFiltered(true);
    vm.setQueryText("title:apple");
    // Empty because Apple pie was deleted above, and the model follows the query again.
    EXPECT_EQ(keys(model), QStringList());
}

TEST_F(LibraryListModelsTest, SearchResultsCarryTheirFirstPassageAndTheirVideo)
{
    addVideo("v1", "Lecture");
    addVideo("v2", "Cooking");
    // Written before the load, so the loaded video has these values and the search result can be
    // seen to carry that video.
    exec("UPDATE videos SET category = 'Talks', duration = 90 WHERE id = 'v1'");
    db.turn([](Lumbrel::DatabaseSession& s) {
          s.insertPassages("v1", {{"quantum particles explained", 75}});
          s.insertPassages("v2", {{"quantum soup recipe", 3}});
      }).waitForFinished();
    TestSupport::run(vm.loadVideos());
    Lumbrel::SearchResultListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setViewModel(&vm);
    // The search runs later, so the rows are waited for rather than read at once.
    vm.scheduleSearch("quantum");
    ASSERT_TRUE(eventually([&] { return model.count() == 2; }));
    // Looks the row up by key, so the test does not depend on how the two hits are ranked.
    const int row = model.indexOf("v1");
    ASSERT_GE(row, 0);
    const QVariantMap result = model.get(row);
    EXPECT_TRUE(result.value("hasPassage").toBool());
    EXPECT_EQ(result.value("passageTime").toLongLong(), 75);
    EXPECT_TRUE(result.value("passageText").toString().contains("particles"));
    // 75 seconds is 1:15, with two spaces between the time and the text.
    EXPECT_TRUE(result.value("passageLine").toString().startsWith("1:15  "));
    EXPECT_EQ(result.value("startTime").toLongLong(), 75);
    EXPECT_EQ(
        model.data(model.index(row), int(Lumbrel::SearchResultListModel::Role::passageTime)).toLongLong(),
        75);
    // The cell's video is the loaded one, with its category and duration.
    EXPECT_EQ(result.value("video").value<Lumbrel::Video>().category, "Talks");
    EXPECT_EQ(result.value("video").value<Lumbrel::Video>().duration, 90);
}

TEST_F(LibraryListModelsTest, TagsAndBookmarksFollowTheirLists)
{
    addVideo("v1", "Apple");
    tag("v1", "b-tag");
    tag("v1", "a-tag");
    Lumbrel::TagListModel tags;
    QAbstractItemModelTester tagTester(&tags, QAbstractItemModelTester::FailureReportingMode::Fatal);
    tags.setViewModel(&vm);
    TestSupport::run(vm.loadTags());
    // The tags were added in the opposite order, so this order comes from the load.
    EXPECT_EQ(keys(tags), QStringList({"a-tag", "b-tag"}));
    EXPECT_EQ(tags.get(1).value("name").toString(), "b-tag");

    Lumbrel::BookmarkListModel bookmarks;
    QAbstractItemModelTester bookmarkTester(&bookmarks,
                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    bookmarks.setViewModel(&vm);
    // Given straight to the view model without a load; the first field of each bookmark is the
    // row's key.
    vm.bookmarks().setBookmarks({{"b1", "v1", "Intro", 5, "2025-01-31T12:34:56Z"},
                                 {"b2", "v1", "Outro", 3725, "2025-01-31T12:34:56Z"}});
    ASSERT_EQ(keys(bookmarks), QStringList({"b1", "b2"}));
    // 3725 seconds is 3600 + 120 + 5, hence 1:02:05; the minutes take a leading zero once there
    // are hours.
    EXPECT_EQ(bookmarks.get(1).value("timeText").toString(), "1:02:05");
    ChangeCounts counts(bookmarks);
    // b2 stays as it was, so dropping b1 must be one removal and nothing like a rebuilt list.
    vm.bookmarks().setBookmarks({{"b2", "v1", "Outro", 3725, "2025-01-31T12:34:56Z"}});
    EXPECT_EQ(counts.removed.count(), 1);
    EXPECT_EQ(counts.reset.count(), 0);
    // A bookmark at the very start is at 0:00, not of unknown time.
    vm.bookmarks().setBookmarks({{"b0", "v1", "Start", 0, "2025-01-31T12:34:56Z"}});
    EXPECT_EQ(bookmarks.get(0).value("timeText").toString(), "0:00");
}

// Tags come in the reader's order: letters regardless of case and accents, numbers by value.
TEST_F(LibraryListModelsTest, TagsSortAsTheLocaleReads)
{
    // A default-constructed QLocale is the current default. It is kept to be put back, because the
    // default belongs to the whole process and later tests would otherwise run in French.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    addVideo("v1", "Apple");
    for (const char* name : {"Zeta", "hostile", "\u00C9clair", "Shelf 10", "Shelf 2", "apple"}) {
        tag("v1", QString::fromUtf8(name));
    }
    TestSupport::run(vm.loadTags());
    QLocale::setDefault(previous);
    EXPECT_EQ(vm.allTags(), QStringList({"apple", QString::fromUtf8("\u00C9clair"), "hostile", "Shelf 2",
                                         "Shelf 10", "Zeta"}));
}

TEST(QmlValuesTest, VideosRoundTripThroughTheirViewForm)
{
    Lumbrel::Video video;
    video.id = "v1";
    video.title = "Title";
    video.category = "Cat";
    video.duration = 100;
    // Past the end of the 100 seconds on purpose: the progress must stop at 1.0 instead of
    // reaching 1.5.
    video.lastPosition = 150;
    // A '#' starts the fragment of a URL, so the path comes back whole only if it was escaped when
    // fileUrl was made.
    video.filepath = "/videos/a #1.mp4";
    video.thumbnailPath = "/thumbs/v1.png";
    video.tags = {"x"};
    video.channel = "Channel";
    const QVariant value = Lumbrel::optionalVideo(video);
    // Reads a property by name through the meta-object, much as QML does. The variant must hold a
    // Lumbrel::Video, since its raw data is read as one.
    const auto field = [&value](const char* name) {
        const QMetaObject& form = Lumbrel::Video::staticMetaObject;
        return form.property(form.indexOfProperty(name)).readOnGadget(value.constData());
    };
    EXPECT_EQ(field("progress").toDouble(), 1.0);
    EXPECT_EQ(field("fileName").toString(), "a #1.mp4");
    EXPECT_EQ(field("fileUrl").toUrl().toLocalFile(), "/videos/a #1.mp4");
    // Only the file name of the thumbnail's path goes into the source, not its folder.
    EXPECT_EQ(field("thumbnailSource").toString(), "image://thumbnail/v1.png");
    EXPECT_TRUE(field("youtubeId").isNull());
    EXPECT_EQ(field("channel").toString(), "Channel");
    EXPECT_EQ(Lumbrel::optionalVideoFrom(value), video);
    EXPECT_TRUE(Lumbrel::optionalVideo(std::nullopt).isNull());
    // A null from QML arrives as a variant holding nullptr, so it has to mean no video.
    EXPECT_FALSE(Lumbrel::optionalVideoFrom(QVariant::fromValue(nullptr)));
    // An id is required: a video value without one is turned down even though its type is right.
    Lumbrel::Video withoutId;
    withoutId.title = "no id";
    EXPECT_FALSE(Lumbrel::optionalVideoFrom(QVariant::fromValue(withoutId)));
    // Only a video value is a video: an object with the fields of one is not.
    EXPECT_FALSE(Lumbrel::optionalVideoFrom(QVariantMap{{"id", "v1"}, {"title", "Title"}}));
}

TEST(QmlValuesTest, PassageLinesAndStartTimes)
{
    EXPECT_EQ(Lumbrel::passageLine({"text", 75}), "1:15  text");
    // A negative time means the passage has no second, so the line is the text alone.
    EXPECT_EQ(Lumbrel::passageLine({"description", -1}), "description");
    // A passage at the very start is at second 0, not of unknown time.
    EXPECT_EQ(Lumbrel::passageLine({"opening words", 0}), "0:00  opening words");
    // No passage and a hit in the description name no second; a passage at 0:00 starts there.
    const struct {
        QList<Lumbrel::Passage> passages;
        // Optional, so that a start at second 0 and no start at all compare as different.
        std::optional<qint64> start;
    } cases[] = {
        {{}, std::nullopt},
        {{{"description", -1}}, std::nullopt},
        {{{"opening words", 0}, {"later", 90}}, 0},
        {{{"cue", 42}, {"later", 90}}, 42},
    };
    for (const auto& c : cases) {
        Lumbrel::SearchResult result;
        result.passages = c.passages;
        EXPECT_EQ(Lumbrel::resultStartTime(result), c.start) << c.passages.size();
    }
    EXPECT_EQ(Lumbrel::secondText(0), "0:00");
    EXPECT_EQ(Lumbrel::secondText(75), "1:15");
}

TEST_F(LibraryListModelsTest, OptionalValuesAreNullOrValuesAndNullDismisses)
{
    addVideo("v1", "Apple");
    TestSupport::run(vm.loadVideos());
    EXPECT_TRUE(vm.selectedVideoValue().isNull());
    vm.setSelectedVideo(vm.knownVideo("v1"));
    EXPECT_EQ(vm.selectedVideoValue().value<Lumbrel::Video>().title, "Apple");
    vm.setSelectedVideoValue(QVariant::fromValue(nullptr));
    EXPECT_FALSE(vm.selectedVideo());

    vm.setErrorMessage(QString("Broken"));
    EXPECT_EQ(vm.errorMessageValue().toString(), "Broken");
    QSignalSpy errorChanged(&vm, &Lumbrel::LibraryViewModel::errorMessageChanged);
    // An invalid variant clears the value just as one holding nullptr does for the other
    // properties here.
    vm.setErrorMessageValue(QVariant());
    EXPECT_FALSE(vm.errorMessage());
    EXPECT_EQ(errorChanged.count(), 1);

    vm.setSelectedVideo(vm.knownVideo("v1"));
    vm.setConfirmDeleteVideoValue(vm.selectedVideoValue());
    EXPECT_EQ(vm.confirmDeleteVideoValue().value<Lumbrel::Video>().id, "v1");
    EXPECT_FALSE(vm.knownVideo("unknown"));
    vm.setConfirmDeleteVideoValue(QVariant::fromValue(nullptr));
    EXPECT_FALSE(vm.confirmDeleteVideo());

    // Two files indexed and one error; errorCount is the length of the error list.
    vm.imports().setLastImportResult(Lumbrel::ImportResult{2, {{"/a.mp4", "bad"}}, {}});
    EXPECT_EQ(vm.imports().lastImportResultValue().toMap().value("indexed").toLongLong(), 2);
    EXPECT_EQ(vm.imports().lastImportResultValue().toMap().value("errorCount").toLongLong(), 1);
    vm.imports().setLastImportResultValue(QVariant::fromValue(nullptr));
    EXPECT_FALSE(vm.imports().lastImportResult());

    vm.setQueryText("title:x free words");
    // The part with the field name is a filter, and only the remaining words are the full text.
    EXPECT_EQ(vm.queryFullText(), "free words");
    EXPECT_TRUE(vm.queryHasFilters());
    // The free words' search, scheduled after a pause, ends before the view model goes.
    EXPECT_TRUE(TestSupport::waitUntil([&] { return !vm.isSearchPending(); }));
}

TEST_F(LibraryListModelsTest, EditsByIdReachTheStore)
{
    addVideo("v1", "Apple");
    TestSupport::run(vm.loadVideos());
    vm.startRenameVideo("v1", "Avocado");
    // value(0) gives an empty video when the list is empty, so polling is harmless at a moment
    // without rows. The start methods return before the edit is done, hence the waiting after
    // each.
    ASSERT_TRUE(eventually([&] { return vm.videos().value(0).title == "Avocado"; }));
    vm.startAddTag("green", "v1");
    ASSERT_TRUE(eventually([&] { return vm.allTags().contains("green"); }));
    // The video already has this tag; the drop still makes the tag the current sidebar item.
    vm.startDropVideo("v1", int(Lumbrel::SidebarItem::Kind::tag), "green");
    EXPECT_EQ(vm.currentSidebarItem(), Lumbrel::SidebarItem::tag("green"));
    EXPECT_EQ(vm.currentSidebarItem(),
              Lumbrel::LibraryViewModel::sidebarItem(int(Lumbrel::SidebarItem::Kind::tag), "green"));
    vm.startDeleteVideo("v1");
    ASSERT_TRUE(eventually([&] { return vm.videos().isEmpty(); }));
    EXPECT_FALSE(stored("v1"));
    // An id the window does not know changes nothing.
    vm.startRenameVideo("missing", "x");
    vm.startMarkAsWatched("missing");
}

} // namespace
