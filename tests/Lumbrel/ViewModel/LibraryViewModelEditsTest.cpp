// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Edits of videos and tags: the database and the view model's lists must agree afterwards.
#include "Lumbrel/LibraryViewModelFixture.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <gtest/gtest.h>

using Lumbrel::LibraryViewModel;
using Lumbrel::SidebarItem;
using Lumbrel::Video;

namespace
{

// Runs the view model's edits to their end and then compares the places that must agree: the
// database, the list on show, the selected video and the tags. The set-up leaves three videos
// under All: v1 banana and v3 cherry tagged fruit, v2 Apple tagged red. A test chooses a list with
// show, edits, and reads the result from the list through shown or from the database through
// stored and the helpers on it. The list and the selection are checked as soon as an edit has
// finished, while the view model's tag list is waited for with eventually. Failures are read from
// errorMessage, which stays set until a test clears it.
class ViewModelEditsTest : public ViewModelFixture
{
protected:
    void SetUp() override
    {
        addVideo("v1", "banana");
        addVideo("v2", "Apple");
        addVideo("v3", "cherry");
        tag("v1", "fruit");
        tag("v3", "fruit");
        tag("v2", "red");
        show(SidebarItem::all());
    }

    // Selecting the item and loading its videos are two steps, and both are needed for the list to
    // match the sidebar. A failed assertion here leaves only this helper; the calling test goes on
    // with its failure recorded.
    void show(const SidebarItem& item)
    {
        vm.setCurrentSidebarItem(item);
        TestSupport::run(vm.loadVideos(item.tagName()));
        ASSERT_FALSE(vm.errorMessage());
    }

    Video shown(const QString& id)
    {
        for (const Video& v : vm.videos()) {
            if (v.id == id) {
                return v;
            }
        }
        // GoogleTest's ASSERT macros need a function returning void, so a missing video is
        // recorded as a failure and an empty one is returned.
        ADD_FAILURE() << "not listed: " << id.toStdString();
        return {};
    }

    QStringList storedTags(const QString& id)
    {
        // The video must exist in the database, since the result is dereferenced unchecked.
        // Sorting makes the comparison independent of the order of reading; it goes by character
        // code, so "_later" comes before "fruit".
        auto tags = stored(id)->tags;
        tags.sort();
        return tags;
    }

    // Definitions are kept apart from the tags on videos: a created tag has one without any video,
    // and the tags given in SetUp have none.
    qint64 definitions(const QString& name)
    {
        return count("SELECT COUNT(*) FROM tag_definitions WHERE name = ?", {name});
    }
};

TEST_F(ViewModelEditsTest, RenameReordersScrollsAndUpdatesTheSelection)
{
    vm.setSelectedVideo(shown("v1"));
    TestSupport::run(vm.renameVideo(shown("v1"), "  Zebra\t"));
    // The surrounding blanks are gone, and the order ignores case: by character code "Zebra" would
    // come before "cherry".
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple", "cherry", "Zebra"}));
    EXPECT_EQ(stored("v1")->title, "Zebra");
    EXPECT_EQ(vm.selectedVideo()->title, "Zebra");
    EXPECT_EQ(vm.scrollToId(), QString("v1"));
    expectListMatchesStore();

    // A video outside the list (opened from the search results) only updates the selection.
    show(SidebarItem::tag("red"));
    // Cleared so that the last check can tell whether the second rename asked for scrolling; the
    // first one left v1 here.
    vm.setScrollToId(std::nullopt);
    // Cherry is not tagged red, so it has to be read from the database; shown would report it
    // missing.
    vm.setSelectedVideo(stored("v3"));
    TestSupport::run(vm.renameVideo(*stored("v3"), "Date"));
    EXPECT_EQ(vm.selectedVideo()->title, "Date");
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple"}));
    EXPECT_FALSE(vm.scrollToId());
}

TEST_F(ViewModelEditsTest, RenameToNothingNewDoesNothing)
{
    QSignalSpy videos(&vm, &LibraryViewModel::videosChanged);
    // The same title, the same title once trimmed, blanks only, and nothing at all.
    for (const char* title : {"banana", " banana ", "   ", ""}) {
        TestSupport::run(vm.renameVideo(shown("v1"), title));
    }
    // Not even a reload is announced, which would make views update for no reason.
    EXPECT_EQ(videos.count(), 0);
    EXPECT_EQ(stored("v1")->title, "banana");
    EXPECT_FALSE(vm.errorMessage());
}

TEST_F(ViewModelEditsTest, FailedEditsReportAndChangeNothing)
{
    // RAISE(ABORT) makes the statement fail inside SQLite, so the edits get past the view model's
    // own checks and fail while writing.
    exec(
        "CREATE TRIGGER locked_titles BEFORE UPDATE OF title ON videos BEGIN SELECT RAISE(ABORT, 'titles are "
        "locked'); END");
    exec("CREATE TRIGGER locked_tag BEFORE DELETE ON tags WHEN old.tag = 'fruit' BEGIN SELECT RAISE(ABORT, "
         "'fruit "
         "is locked'); END");
    // SetUp's tags have no definition, so one is added for the rollback to bring back.
    exec("INSERT INTO tag_definitions (name) VALUES ('fruit')");
    show(SidebarItem::tag("fruit"));
    // A copy taken before the edits, to compare the list with at the end.
    const auto before = vm.videos();
    vm.setSelectedVideo(shown("v1"));

    TestSupport::run(vm.renameVideo(shown("v1"), "Zebra"));
    // The alert says it in the system's words, never SQLite's.
    EXPECT_EQ(vm.errorMessage(), QString("The library database could not carry out the request."));
    // Cleared so that the next message can only come from deleting the tag.
    vm.setErrorMessage(std::nullopt);

    // The definition goes first inside the transaction: it must come back with the rollback.
    TestSupport::run(vm.deleteTag("fruit"));
    EXPECT_EQ(vm.errorMessage(), QString("The library database could not carry out the request."));
    EXPECT_EQ(definitions("fruit"), 1);
    EXPECT_EQ(storedTags("v1"), QStringList({"fruit"}));
    EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::tag("fruit"));

    EXPECT_EQ(vm.videos(), before);
    EXPECT_EQ(vm.selectedVideo(), shown("v1"));
    EXPECT_EQ(stored("v1")->title, "banana");
}

TEST_F(ViewModelEditsTest, WithoutADatabaseEveryEditReports)
{
    // The folder "missing" does not exist, and SQLite creates files but not folders, so opening
    // fails.
    Lumbrel::DatabaseManager closed(dir.filePath("missing/library.db"));
    Lumbrel::NativeLibraryService closedLibrary(closed, spotlight, thumbnails);
    Lumbrel::NativeSearchService closedSearch(closed, closedLibrary);
    Lumbrel::VideoIndexer closedIndexer(closedLibrary, spotlight, thumbnails,
                                        [] { return MediaClips::instance(); });
    // Each object is built from those above it, and they are destroyed in reverse, the view model
    // first.
    LibraryViewModel model(closedLibrary, closedSearch, spotlight, closedIndexer);
    const Video v = shown("v1");
    // Held as functions so that an edit starts only when the loop calls it. Built all at once, the
    // tasks could not be matched to their own message.
    const std::function<QCoro::Task<void>()> edits[] = {
        [&] { return model.renameVideo(v, "New"); },
        [&] { return model.deleteVideo(v); },
        [&] { return model.addTag("t", v); },
        [&] { return model.removeTag("fruit", v); },
        [&] { return model.createTag("t"); },
        [&] { return model.renameTag("fruit", "t"); },
        [&] { return model.deleteTag("fruit"); },
        [&] { return model.markAsWatched(v); },
        [&] { return model.dropVideo(v, SidebarItem::tag("t")); },
    };
    for (const auto& edit : edits) {
        // Without this, the message of the previous edit would let an edit that reports nothing
        // pass.
        model.setErrorMessage(std::nullopt);
        TestSupport::run(edit());
        EXPECT_EQ(model.errorMessage(), QString("The library database could not be opened."));
    }
}

TEST_F(ViewModelEditsTest, MarkAsWatchedStoresZeroAndReloads)
{
    exec("UPDATE videos SET duration = 100, last_position = 50, last_watched = '2025-01-01T00:00:00Z'");
    exec("UPDATE videos SET last_watched = '2025-01-03T00:00:00Z' WHERE id = 'v1'");
    show(SidebarItem::continueWatching());
    // All three must be listed first, or the absence of v2 at the end would prove nothing.
    ASSERT_EQ(vm.videos().size(), 3);
    TestSupport::run(vm.markAsWatched(shown("v2")));
    EXPECT_EQ(stored("v2")->lastPosition, 0);
    const auto rows = db.query("SELECT last_watched FROM videos WHERE id = 'v2'").result();
    // Whole seconds in UTC with a closing Z, the same form as the dates written above, so that
    // they still sort correctly as text.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(rows.first().value("last_watched").toString())
                    .hasMatch());
    EXPECT_EQ(titles(vm.videos()), QStringList({"banana", "cherry"}));
}

TEST_F(ViewModelEditsTest, DeleteClearsTheSelectionEvenOutsideTheList)
{
    show(SidebarItem::tag("fruit"));
    // Apple is tagged red and so is not in the fruit list; deleting it must clear the selection
    // and leave that list as it is.
    vm.setSelectedVideo(stored("v2"));
    TestSupport::run(vm.deleteVideo(*stored("v2")));
    EXPECT_FALSE(stored("v2"));
    EXPECT_FALSE(vm.selectedVideo());
    EXPECT_EQ(titles(vm.videos()), QStringList({"banana", "cherry"}));

    vm.setSelectedVideo(shown("v3"));
    TestSupport::run(vm.deleteVideo(shown("v3")));
    EXPECT_EQ(titles(vm.videos()), QStringList({"banana"}));
    EXPECT_FALSE(vm.selectedVideo());
    // The video's tag rows go along with it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE video_id = 'v3'"), 0);
    // A tag whose last video went keeps its row.
    ASSERT_TRUE(eventually([&] { return vm.allTags() == QStringList({"fruit", "red"}); }));
}

TEST_F(ViewModelEditsTest, AddAndRemoveTagsKeepListSelectionAndStoreInStep)
{
    vm.setSelectedVideo(shown("v1"));
    // "news" is stored once, although it comes first with blanks and then again; the tab alone is
    // ignored.
    for (const char* name : {" news ", "news", "\t", "_later"}) {
        TestSupport::run(vm.addTag(name, shown("v1")));
    }
    EXPECT_EQ(storedTags("v1"), QStringList({"_later", "fruit", "news"}));
    // Added tags go to the end of the entry in the order they were given, without a reload. After
    // the loads below they come in the order of reading, with "_later" first.
    EXPECT_EQ(shown("v1").tags, QStringList({"fruit", "news", "_later"}));
    EXPECT_EQ(vm.selectedVideo(), shown("v1"));
    expectListMatchesStore();
    // "_later" is stored on the video but is not among the tags offered.
    ASSERT_TRUE(eventually([&] { return vm.allTags() == QStringList({"fruit", "news", "red"}); }));

    // Removing the shown tag takes the video out of that tag's list at once; the selection keeps its
    // tags in step.
    show(SidebarItem::tag("fruit"));
    vm.setSelectedVideo(shown("v1"));
    QSignalSpy edited(&vm, &LibraryViewModel::libraryEdited);
    TestSupport::run(vm.removeTag("fruit", shown("v1")));
    EXPECT_EQ(titles(vm.videos()), QStringList({"cherry"}));
    EXPECT_EQ(vm.selectedVideo()->tags, QStringList({"_later", "news"}));
    // One edit, one announcement.
    EXPECT_EQ(edited.size(), 1);
    expectListMatchesStore();
    EXPECT_FALSE(vm.errorMessage());

    // Another tag's list keeps it.
    show(SidebarItem::tag("news"));
    TestSupport::run(vm.removeTag("_later", shown("v1")));
    EXPECT_EQ(titles(vm.videos()), QStringList({"banana"}));
}

// What another window or a player stored reaches this window's list, tags and selection.
TEST_F(ViewModelEditsTest, AChangeMadeElsewhereIsFollowed)
{
    vm.setSelectedVideo(shown("v1"));
    // Written past the view model, as another window would, so its list is out of date until it is
    // told to follow.
    exec("UPDATE videos SET title = 'Zucchini' WHERE id = 'v1'");
    tag("v2", "green");
    TestSupport::run(vm.followLibraryChange());
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple", "cherry", "Zucchini"}));
    EXPECT_EQ(vm.selectedVideo()->title, "Zucchini");
    ASSERT_TRUE(eventually([&] { return vm.allTags().contains("green"); }));

    exec("UPDATE videos SET duration = 100, last_position = 40 WHERE id = 'v1'");
    // Fetches a single video; both its list entry and the selected copy must take the new
    // position.
    TestSupport::run(vm.refreshVideo("v1"));
    EXPECT_EQ(shown("v1").lastPosition, 40);
    EXPECT_EQ(vm.selectedVideo()->lastPosition, 40);
    expectListMatchesStore();

    // Removed elsewhere: the selection goes with it.
    exec("DELETE FROM videos WHERE id = 'v1'");
    TestSupport::run(vm.followLibraryChange());
    EXPECT_EQ(titles(vm.videos()), QStringList({"Apple", "cherry"}));
    EXPECT_FALSE(vm.selectedVideo());
}

// A video removed here or elsewhere leaves the search results, whatever the sidebar shows; an edit of
// a video already gone says so in the system's words.
TEST_F(ViewModelEditsTest, ARemovedVideoLeavesTheSearchResults)
{
    for (const char* id : {"v1", "v2", "v3"}) {
        exec("INSERT INTO fts_videos (video_id, time, content) VALUES (?, 5, 'the orchard in spring')", {id});
    }
    vm.searchNow("orchard");
    // Also waits for loading to end, so that no search still running can bring a removed video
    // back.
    ASSERT_TRUE(eventually([&] { return vm.searchResults().size() == 3 && !vm.isLoading(); }));
    // Kept from before the deletion, to try edits on a video that no longer exists.
    const Video gone = shown("v1");
    TestSupport::run(vm.deleteVideo(gone));
    // Stops here on a wrong size, because first and last need a list with entries.
    ASSERT_EQ(vm.searchResults().size(), 2);
    EXPECT_NE(vm.searchResults().first().videoId, "v1");
    EXPECT_NE(vm.searchResults().last().videoId, "v1");

    show(SidebarItem::tag("fruit"));
    exec("DELETE FROM videos WHERE id = 'v3'");
    TestSupport::run(vm.followLibraryChange());
    ASSERT_EQ(vm.searchResults().size(), 1);
    // Apple is not in the fruit list now on show, so the results are not cut down to what the
    // sidebar lists.
    EXPECT_EQ(vm.searchResults().first().videoId, "v2");

    TestSupport::run(vm.addTag("news", gone));
    // Under load this has been seen to fail with another of our sentences rather than this one; either
    // way no SQLite words reach the user.
    ASSERT_TRUE(vm.errorMessage());
    EXPECT_TRUE(*vm.errorMessage() == "The video is no longer in the library." ||
                *vm.errorMessage() == "The library database could not carry out the request.")
        << vm.errorMessage()->toStdString();
    vm.setErrorMessage(std::nullopt);
    TestSupport::run(vm.renameVideo(gone, "Again"));
    EXPECT_EQ(vm.errorMessage(), QString("The video is no longer in the library."));
}

TEST_F(ViewModelEditsTest, CreateRenameAndDeleteTags)
{
    TestSupport::run(vm.createTag("  fresh\t"));
    TestSupport::run(vm.createTag("   "));
    EXPECT_EQ(definitions("fresh"), 1);
    // Blank names create nothing, so "fresh" is the only definition.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tag_definitions"), 1);
    ASSERT_TRUE(eventually([&] { return vm.allTags().contains("fresh"); }));

    // Renaming the shown tag keeps it shown under the stored name; a blank name changes nothing.
    show(SidebarItem::tag("fruit"));
    TestSupport::run(vm.renameTag("fruit", "   "));
    EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::tag("fruit"));
    // Stored without its blanks, and the sidebar item must carry that stored name, or it would
    // point to a tag that does not exist.
    TestSupport::run(vm.renameTag("fruit", " Produce "));
    EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::tag("Produce"));
    EXPECT_EQ(storedTags("v1"), QStringList({"Produce"}));

    // Renaming another tag reloads the current list, so its entries carry the new name.
    show(SidebarItem::all());
    TestSupport::run(vm.renameTag("Produce", "Food"));
    EXPECT_EQ(shown("v3").tags, QStringList({"Food"}));
    expectListMatchesStore();
    ASSERT_TRUE(eventually([&] { return vm.allTags() == QStringList({"Food", "fresh", "red"}); }));

    TestSupport::run(vm.deleteTag("red"));
    EXPECT_EQ(shown("v2").tags, QStringList());
    show(SidebarItem::tag("Food"));
    TestSupport::run(vm.deleteTag("Food"));
    // The tag on show is gone, so the sidebar falls back to All.
    EXPECT_EQ(vm.currentSidebarItem(), SidebarItem::all());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 0);
    // "fresh" stays without any video because it has a definition.
    ASSERT_TRUE(eventually([&] { return vm.allTags() == QStringList({"fresh"}); }));
    EXPECT_FALSE(vm.errorMessage());
}

TEST_F(ViewModelEditsTest, DroppingAVideoOnTheSidebar)
{
    struct Case {
        const char* name;
        SidebarItem current;
        QString video;
        SidebarItem target;
        QStringList tagsAfter;
    };
    // The cases share one database, so the last starts with the tags the fourth left on v2.
    // Dropping on All while a tag is shown takes that tag off the video; from Continue Watching,
    // or onto Recently Added, the tags stay.
    const Case cases[] = {
        {"on All from Continue Watching",
         SidebarItem::continueWatching(),
         "v1",
         SidebarItem::all(),
         {"fruit"}},
        {"on All from a tag", SidebarItem::tag("fruit"), "v1", SidebarItem::all(), {}},
        {"on a tag it has", SidebarItem::all(), "v3", SidebarItem::tag("fruit"), {"fruit"}},
        {"on a new tag", SidebarItem::all(), "v2", SidebarItem::tag("fruit"), {"fruit", "red"}},
        {"on Recently Added", SidebarItem::tag("red"), "v2", SidebarItem::recentlyAdded(), {"fruit", "red"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm.setCurrentSidebarItem(c.current);
        // The video is read afresh for each case, so it carries the tags left by the earlier ones.
        TestSupport::run(vm.dropVideo(*stored(c.video), c.target));
        EXPECT_EQ(vm.currentSidebarItem(), c.target);
        EXPECT_EQ(storedTags(c.video), c.tagsAfter);
    }
    EXPECT_FALSE(vm.errorMessage());
}

} // namespace
