// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Loading the sidebar's lists and tags, and the debounced subtitle search.
#include "Lumbrel/LibraryViewModelFixture.h"

#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

using Lumbrel::SidebarItem;

namespace
{

class ViewModelLoadTest : public ViewModelFixture
{
protected:
    void SetUp() override
    {
        addVideo("v1", "banana");
        addVideo("v2", "Apple");
        addVideo("v3", "cherry");
        tag("v1", "fruit");
        tag("v2", "_internal");
        exec("INSERT INTO tag_definitions (name) VALUES ('Empty')");
        db.turn([](Lumbrel::DatabaseSession& s) {
              s.insertPassages("v1", {{"alpha particles in the lab", 3}});
              s.insertPassages("v2", {{"beta testing the recipe", 8}});
          }).waitForFinished();
    }

    // Waits as long as the search's pause from now on: a pause started before ends before it.
    static void waitAsLongAsThePause()
    {
        QTimer later;
        later.setTimerType(Qt::PreciseTimer);
        later.setSingleShot(true);
        QSignalSpy ended(&later, &QTimer::timeout);
        later.start(350);
        ASSERT_TRUE(ended.wait(30000));
    }

    void watched(const QString& id, double position, const QString& when)
    {
        exec("UPDATE videos SET last_position = ?, last_watched = ?, duration = 100 WHERE id = ?",
             {position, when, id});
    }
};

TEST_F(ViewModelLoadTest, AllVideosInTitleOrderRefreshTagsAndPublish)
{
    TestSupport::run(vm.loadVideos());
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple", "banana", "cherry"}));
    EXPECT_FALSE(vm.isLoading());
    ASSERT_TRUE(eventually([&] { return !vm.allTags().isEmpty(); }));
    EXPECT_EQ(vm.allTags(), QStringList({"Empty", "fruit"}));
    ASSERT_TRUE(eventually([&] { return index.items().size() == 3; }));
}

TEST_F(ViewModelLoadTest, AListReadBeforeShowingIsNotReadAgainAtTheFirstShowingOnly)
{
    vm.loadBeforeShowing();
    ASSERT_TRUE(eventually([&] { return !vm.isLoading() && vm.videoCount() == 3; }));
    addVideo("v4", "date");
    vm.reloadOnShowing();
    drain(); // after any read the call queued
    EXPECT_EQ(vm.videoCount(), 3) << "the first showing reads nothing more";
    vm.reloadOnShowing();
    EXPECT_TRUE(eventually([&] { return !vm.isLoading() && vm.videoCount() == 4; }))
        << "a later one reads it again";
}

TEST_F(ViewModelLoadTest, ListsAreInTheCollatorsTitleOrderNotSqlsCaseFolding)
{
    // SQL's NOCASE folds only ASCII letters, so it puts "Éb" before "éa".
    addVideo("v4", "Éb");
    addVideo("v5", "éa");
    tag("v4", "fruit");
    tag("v5", "fruit");
    TestSupport::run(vm.loadVideos());
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple", "banana", "cherry", "éa", "Éb"}));
    TestSupport::run(vm.loadVideos(QString("fruit")));
    EXPECT_EQ(titles(vm.videos()), QStringList({"banana", "éa", "Éb"}));
}

TEST_F(ViewModelLoadTest, OtherListsNeitherRefreshTagsNorPublish)
{
    watched("v3", 30, "2025-01-02T00:00:00Z");
    watched("v1", 40, "2025-01-03T00:00:00Z");
    watched("v2", 99, "2025-01-04T00:00:00Z"); // past 95 %
    struct Case {
        SidebarItem item;
        QStringList expected;
    };
    const Case cases[] = {
        {SidebarItem::tag("fruit"), {"banana"}},
        {SidebarItem::continueWatching(), {"banana", "cherry"}}, // most recently watched first
        {SidebarItem::recentlyAdded(), {}},
    };
    exec("UPDATE videos SET date_added = '2000-01-01T00:00:00Z'");
    for (const Case& c : cases) {
        vm.setCurrentSidebarItem(c.item);
        TestSupport::run(vm.loadVideos(c.item.tagName()));
        EXPECT_EQ(titles(vm.videos()), c.expected) << c.item.name().toStdString();
    }
    drain();
    EXPECT_TRUE(vm.allTags().isEmpty());
    EXPECT_TRUE(index.items().isEmpty());
}

TEST_F(ViewModelLoadTest, ReloadFollowsTheSelectionWhenItRuns)
{
    vm.setCurrentSidebarItem(SidebarItem::tag("fruit"));
    vm.reload();
    ASSERT_TRUE(eventually([&] { return vm.videos().size() == 1 && !vm.isLoading(); }));
    EXPECT_EQ(vm.videos().first().id, "v1");
}

TEST_F(ViewModelLoadTest, FailedLoadKeepsTheListAndReports)
{
    TestSupport::run(vm.loadVideos());
    const auto before = vm.videos();
    exec("ALTER TABLE videos RENAME TO videos_gone");
    TestSupport::run(vm.loadVideos());
    EXPECT_EQ(vm.videos(), before);
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_EQ(*vm.errorMessage(), "The library database could not carry out the request.");
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(ViewModelLoadTest, OlderLoadNeverOverwritesANewerOne)
{
    // All videos needs a second statement for the tags; the empty tag answers after one. The older
    // load therefore arrives last.
    auto older = vm.loadVideos();
    vm.setCurrentSidebarItem(SidebarItem::tag("Empty"));
    TestSupport::run(vm.loadVideos(QString("Empty")));
    // The older list's titles are ordered on the shared pool after its read, so its end is waited for.
    ASSERT_TRUE(eventually([&] { return older.isReady(); }));
    EXPECT_TRUE(vm.videos().isEmpty());
    EXPECT_FALSE(vm.isLoading());
}

TEST_F(ViewModelLoadTest, QuickTypingRunsOneSearchForTheLastText)
{
    QSignalSpy loading(&vm, &Lumbrel::LibraryViewModel::isLoadingChanged);
    vm.scheduleSearch("al");
    vm.scheduleSearch("alp");
    vm.scheduleSearch("beta");
    ASSERT_TRUE(eventually([&] { return vm.searchResults().size() == 1 && !vm.isLoading(); }));
    EXPECT_EQ(vm.searchResults().first().videoId, "v2");
    EXPECT_TRUE(vm.isSearching());
    // One search: the flag went up once and down once.
    EXPECT_EQ(loading.count(), 2);
}

TEST_F(ViewModelLoadTest, TheSearchBoxSearchesItsFreeWordsOnly)
{
    const auto resultIds = [&] {
        QStringList ids;
        for (const auto& r : vm.searchResults()) {
            ids.append(r.videoId);
        }
        return ids;
    };
    const auto settled = [&] { return eventually([&] { return !vm.isSearchPending() && !vm.isLoading(); }); };
    TestSupport::run(vm.loadVideos());

    // The text alone starts the search.
    vm.setQueryText("alpha");
    EXPECT_TRUE(vm.isSearchPending());
    ASSERT_TRUE(settled());
    EXPECT_EQ(resultIds(), QStringList({"v1"}));
    EXPECT_EQ(vm.parsedQuery(), Lumbrel::ParsedQuery::parse("alpha"));

    // A filter beside the words searches the words alone: all three words would find nothing.
    vm.setQueryText("alpha title:beta");
    ASSERT_TRUE(settled());
    EXPECT_EQ(resultIds(), QStringList({"v1"}));
    EXPECT_TRUE(vm.filteredSearchResults().isEmpty()) << "v1 is banana, not beta";

    // A filter alone searches nothing, at once.
    vm.setQueryText("title:beta");
    EXPECT_FALSE(vm.isSearchPending());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    EXPECT_FALSE(vm.isSearching());
    // A pause as long as the search's, started after it, ends after it would have: a search of "beta"
    // would be running by now.
    ASSERT_NO_FATAL_FAILURE(waitAsLongAsThePause());
    EXPECT_FALSE(vm.isLoading());
    EXPECT_TRUE(vm.searchResults().isEmpty());
}

TEST_F(ViewModelLoadTest, BlankTextClearsAtOnceAndCancelsThePause)
{
    vm.scheduleSearch("alpha");
    ASSERT_TRUE(eventually([&] { return vm.searchResults().size() == 1 && !vm.isLoading(); }));
    vm.scheduleSearch("beta");
    const auto pending = vm.searchDebounce();
    vm.scheduleSearch(" \t\u3000");
    EXPECT_TRUE(pending->isCancelled());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    EXPECT_FALSE(vm.isSearching());
    EXPECT_FALSE(vm.isLoading());
    // A pause of the same length started after the cancelled one ends after it would have: had
    // "beta" gone on then, it would be searching by now.
    ASSERT_NO_FATAL_FAILURE(waitAsLongAsThePause());
    EXPECT_TRUE(vm.searchResults().isEmpty());
    EXPECT_FALSE(vm.isSearching());
}

TEST_F(ViewModelLoadTest, AResultThatArrivesAfterANewerSearchIsDropped)
{
    QList<QStringList> seen;
    QObject::connect(&vm, &Lumbrel::LibraryViewModel::searchResultsChanged, [&] {
        QStringList ids;
        for (const auto& r : vm.searchResults()) {
            ids.append(r.videoId);
        }
        seen.append(ids);
    });
    // Once the first search is running, the user types on.
    bool typed = false;
    QObject::connect(&vm, &Lumbrel::LibraryViewModel::isLoadingChanged, [&] {
        if (vm.isLoading() && !typed) {
            typed = true;
            vm.scheduleSearch("beta");
        }
    });
    vm.scheduleSearch("alpha");
    ASSERT_TRUE(eventually([&] { return !seen.isEmpty() && !vm.isLoading(); }));
    EXPECT_EQ(seen, QList<QStringList>({{"v2"}}));

    // The same for a query cleared while the search ran.
    seen.clear();
    typed = false;
    QObject::disconnect(&vm, &Lumbrel::LibraryViewModel::isLoadingChanged, nullptr, nullptr);
    QObject::connect(&vm, &Lumbrel::LibraryViewModel::isLoadingChanged, [&] {
        if (vm.isLoading() && !typed) {
            typed = true;
            vm.scheduleSearch("");
        }
    });
    vm.scheduleSearch("alpha");
    ASSERT_TRUE(eventually([&] { return typed; }));
    QTest::qWait(300);
    drain();
    EXPECT_EQ(seen, QList<QStringList>({{}}));
    EXPECT_FALSE(vm.isSearching());
}

} // namespace
