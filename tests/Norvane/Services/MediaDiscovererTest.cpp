// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Services/MediaDiscoverer.h"
#include "Norvane/Core/VLCError.h"
#include "Norvane/MediaClips.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSet>

#include <gtest/gtest.h>

#include <vlc/vlc.h>

#include <atomic>
#include <thread>
#include <vector>

using MediaClips::errorOf;
using namespace Norvane;

namespace
{

// Lists the names of a category's services.
QSet<QString> serviceNames(DiscoveryCategory category)
{
    // A set lets the tests look up a name without depending on the order in which libvlc reports
    // its modules.
    QSet<QString> names;
    for (const DiscoveryService& service :
         MediaDiscoverer::availableServices(category, *MediaClips::instance())) {
        names.insert(service.name);
    }
    return names;
}

int count(const MediaList& list)
{
    // libvlc requires the list's lock around the count, because a running discovery adds items
    // from its own thread. The count may be out of date once the lock is released, so tests that
    // expect items poll it.
    libvlc_media_list_lock(list.pointer());
    const int n = libvlc_media_list_count(list.pointer());
    libvlc_media_list_unlock(list.pointer());
    return n;
}

// libvlc's "My Videos" module lists what the XDG videos folder holds: here one subfolder.
void makeVideosFolder()
{
    // Call this before starting a discoverer, since the module looks for the folder when it runs.
    // Repeated calls are fine: mkpath accepts a folder that already exists.
    const QString home = TestSupport::homeFolder();
    QDir().mkpath(home + "/Videos/Holiday");
    TestSupport::writeFile(home + "/.config/user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Videos\"\n");
}

// The native releases run on the background pool; nothing may be left running when a test ends.
void waitForReleases()
{
    // The discoverer must already be destroyed when this is called, otherwise its release isn't
    // queued yet. That is why tests put the discoverer in an inner block and wait after it.
    Platform::backgroundPool()->waitForDone();
}

} // namespace

TEST(MediaDiscovery, ListsTheAvailableServicesByCategory)
{
    for (DiscoveryCategory category : {DiscoveryCategory::devices, DiscoveryCategory::lan,
                                       DiscoveryCategory::podcasts, DiscoveryCategory::localDirectories}) {
        const auto services = MediaDiscoverer::availableServices(category, *MediaClips::instance());
        EXPECT_FALSE(services.isEmpty()) << int(category);
        for (const DiscoveryService& service : services) {
            // Each service carries the category that was asked for, so results of several calls
            // can be merged without losing it.
            EXPECT_EQ(service.category, category) << service.name.toStdString();
            EXPECT_FALSE(service.longName.isEmpty()) << service.name.toStdString();
        }
    }
    const auto local =
        MediaDiscoverer::availableServices(DiscoveryCategory::localDirectories, *MediaClips::instance());
    // The comparison covers the name, the long name and the category, so all three must match what
    // libvlc reports.
    EXPECT_TRUE(
        local.contains(DiscoveryService{"video_dir", "My Videos", DiscoveryCategory::localDirectories}));
    EXPECT_TRUE(serviceNames(DiscoveryCategory::lan).contains("sap"));
    EXPECT_TRUE(serviceNames(DiscoveryCategory::podcasts).contains("podcast"));
    EXPECT_TRUE(serviceNames(DiscoveryCategory::devices).contains("disc"));
}

TEST(MediaDiscovery, CategoryValuesMapByPositionAndUnknownOnesToDevices)
{
    EXPECT_EQ(discoveryCategory(0), DiscoveryCategory::devices);
    EXPECT_EQ(discoveryCategory(1), DiscoveryCategory::lan);
    EXPECT_EQ(discoveryCategory(2), DiscoveryCategory::podcasts);
    EXPECT_EQ(discoveryCategory(3), DiscoveryCategory::localDirectories);
    // 4 is the first value past the known ones. Falling back to devices means that an unknown
    // category can't be told from a real 0.
    for (std::int64_t unknown : {4, 7, -1}) {
        EXPECT_EQ(discoveryCategory(unknown), DiscoveryCategory::devices) << unknown;
    }

    const DiscoveryService sap{"sap", "Network streams (SAP)", DiscoveryCategory::lan};
    // Equality needs all three fields; each of the next two checks changes just one of them.
    EXPECT_EQ(sap, (DiscoveryService{"sap", "Network streams (SAP)", DiscoveryCategory::lan}));
    EXPECT_NE(sap, (DiscoveryService{"sap", "Network streams (SAP)", DiscoveryCategory::devices}));
    EXPECT_NE(sap, (DiscoveryService{"sap", "SAP", DiscoveryCategory::lan}));
    EXPECT_EQ(
        QSet<DiscoveryService>({sap, sap, DiscoveryService{"sap", "SAP", DiscoveryCategory::lan}}).size(), 2);
}

TEST(MediaDiscovery, StartsFillsItsListAndStops)
{
    {
        makeVideosFolder();
        MediaDiscoverer discoverer("video_dir", MediaClips::instance());
        // Construction only prepares the discovery. Nothing is searched until start.
        EXPECT_FALSE(discoverer.isRunning());
        discoverer.start();
        EXPECT_TRUE(discoverer.isRunning());

        auto list = discoverer.mediaList();
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->isReadOnly());
        // Entries arrive from the module after start has returned, so the count has to be polled.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return count(*list) > 0; }));

        discoverer.stop();
        EXPECT_FALSE(discoverer.isRunning());
        // Stopping ends the search but does not empty the list that was already handed out.
        EXPECT_GT(count(*list), 0);
        // A second stop is harmless, and the discovery can run again.
        discoverer.stop();
        EXPECT_FALSE(discoverer.isRunning());
        // The discoverer is left running on purpose, so leaving the block also covers the
        // destruction of a running one.
        discoverer.start();
        EXPECT_TRUE(discoverer.isRunning());
    }
    waitForReleases();
}

TEST(MediaDiscovery, StartingARunningDiscovererKeepsTheOneModule)
{
    {
        makeVideosFolder();
        MediaDiscoverer discoverer("video_dir", MediaClips::instance());
        discoverer.start();
        // The second start raises no error and must leave the first module in place.
        discoverer.start();
        EXPECT_TRUE(discoverer.isRunning());
        auto list = discoverer.mediaList();
        // The first entry has to be there before the next wait means anything. That wait is
        // expected to run out: one folder gives a count of 1, and only a duplicate would reach 2.
        ASSERT_TRUE(TestSupport::waitUntil([&] { return count(*list) > 0; }));
        // The videos folder holds one entry; a second module would publish it again.
        EXPECT_FALSE(TestSupport::waitUntil([&] { return count(*list) > 1; }, 1000));
        discoverer.stop();
        EXPECT_FALSE(discoverer.isRunning());
    }
    waitForReleases();
}

TEST(MediaDiscovery, OneDiscovererStartedAndStoppedFromSeveralThreads)
{
    {
        makeVideosFolder();
        MediaDiscoverer discoverer("video_dir", MediaClips::instance());
        // libvlc's running check and its start or stop are two steps: unguarded, two threads both
        // stop one running module (a double free) or both start one.
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The thread number is captured by value because the loop goes on changing t, while
            // the one discoverer is shared by reference.
            threads.emplace_back([&discoverer, t] {
                for (int i = 0; i < 100; ++i) {
                    // Each thread alternates between 50 starts and 50 stops. Even threads begin
                    // with a start and odd ones with a stop, so in the same round i = 0 threads 0
                    // and 2 start while 1 and 3 stop.
                    if ((i + t) % 2 == 0) {
                        discoverer.start();
                    } else {
                        discoverer.stop();
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        // The last call among the threads depends on scheduling, so the state is unknown here. One
        // more stop gives a fixed point, and the start after it shows that the discoverer still
        // works.
        discoverer.stop();
        EXPECT_FALSE(discoverer.isRunning());
        discoverer.start();
        EXPECT_TRUE(discoverer.isRunning());
    }
    waitForReleases();
}

TEST(MediaDiscovery, StopWithoutStartAndAfterAFailedStartIsHarmless)
{
    {
        // An installed module is used here, so only the missing start is tested and not an unknown
        // name.
        MediaDiscoverer never("sap", MediaClips::instance());
        never.stop();
        EXPECT_FALSE(never.isRunning());

        // libvlc finds no module of that name only when it starts.
        MediaDiscoverer unknown("no_such_discovery_module", MediaClips::instance());
        auto error = errorOf([&] { unknown.start(); });
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, VLCError::operationFailed("Start media discovery"));
        EXPECT_EQ(error->description(), "Start media discovery failed");
        // A failed start must not leave the discoverer marked as running, or the stops below would
        // act on a module that doesn't exist.
        EXPECT_FALSE(unknown.isRunning());
        unknown.stop();
        unknown.stop();
        EXPECT_FALSE(unknown.isRunning());
        // The list exists all the same, empty.
        auto list = unknown.mediaList();
        ASSERT_TRUE(list);
        EXPECT_EQ(count(*list), 0);
    }
    waitForReleases();
}

TEST(MediaDiscovery, PodcastNamesAreRefusedAtCreation)
{
    // The names cover the exact word, upper case, mixed case and a longer name, so the prefix test
    // ignores case. The constructor itself raises the error, and no discoverer exists afterwards.
    for (const char* name : {"podcast", "PODCAST", "Podcasts", "podcast_anything"}) {
        auto error = errorOf([&] { MediaDiscoverer discoverer(name, MediaClips::instance()); });
        ASSERT_TRUE(error) << name;
        EXPECT_TRUE(error->isInstanceCreationFailed()) << name;
        EXPECT_EQ(error->description(), "Failed to create libVLC instance") << name;
    }
    // Only the prefix counts.
    MediaDiscoverer other("my_podcast", MediaClips::instance());
    // "my_podcast" contains the word but doesn't begin with it, so construction goes through.
    EXPECT_FALSE(other.isRunning());
}

TEST(MediaDiscovery, EachMediaListCallAdoptsItsOwnReference)
{
    // Declared outside the block so that it outlives the discoverer.
    std::shared_ptr<MediaList> kept;
    {
        makeVideosFolder();
        MediaDiscoverer discoverer("video_dir", MediaClips::instance());
        auto first = discoverer.mediaList();
        auto second = discoverer.mediaList();
        ASSERT_TRUE(first);
        ASSERT_TRUE(second);
        // The shared pointers differ because each call builds its own wrapper, while the native
        // list beneath both is the same one.
        EXPECT_NE(first, second);
        EXPECT_EQ(first->pointer(), second->pointer());
        discoverer.start();
        ASSERT_TRUE(TestSupport::waitUntil([&] { return count(*first) > 0; }));
        // Dropping the first wrapper gives back only its own reference. Moving the second leaves
        // kept as the single holder once the discoverer is released.
        first.reset();
        kept = std::move(second);
    }
    // The native release must have finished before the list is read, otherwise the test could pass
    // while the discoverer still held it.
    waitForReleases();
    // The discoverer and the other list are gone; this reference still holds the list and its items.
    EXPECT_GT(count(*kept), 0);
    EXPECT_TRUE(kept->isReadOnly());
}

TEST(MediaDiscovery, DestroyingARunningDiscovererReleasesItOnTheBackgroundPool)
{
    // The callback sets these flags from a pool thread while the test thread reads them, hence the
    // atomics.
    std::atomic<bool> ended{false};
    std::atomic<bool> endedOnCaller{false};
    const std::thread::id caller = std::this_thread::get_id();
    // libvlc passes a callback one untyped pointer, so everything it needs is bundled here. The
    // bundle must live until the listener is detached.
    struct Context {
        std::atomic<bool>* ended;
        std::atomic<bool>* endedOnCaller;
        std::thread::id caller;
    } context{&ended, &endedOnCaller, caller};

    auto discoverer = std::make_unique<MediaDiscoverer>("video_dir", MediaClips::instance());
    discoverer->start();
    auto list = discoverer->mediaList();
    ASSERT_TRUE(list);
    // Stopping a discovery tells the list's listeners that the list has reached its end.
    libvlc_event_manager_t* manager = libvlc_media_list_event_manager(list->pointer());
    // The lambda captures nothing, which lets it convert to the plain function pointer that libvlc
    // takes. Detaching needs the same function and the same context pointer again.
    const auto onEnd = [](const libvlc_event_t*, void* data) {
        auto* c = static_cast<Context*>(data);
        // The thread check is stored before the ended flag, so whoever sees ended as true also
        // finds a valid answer here.
        c->endedOnCaller->store(std::this_thread::get_id() == c->caller);
        c->ended->store(true);
    };
    ASSERT_EQ(libvlc_event_attach(manager, libvlc_MediaListEndReached, onEnd, &context), 0);

    // No stop comes first, so the destructor has to end the running discovery. It hands that work
    // to the pool, and the wait after it lets the event arrive.
    discoverer.reset();
    waitForReleases();
    EXPECT_TRUE(ended.load());
    EXPECT_FALSE(endedOnCaller.load());
    // The event manager belongs to the list, which the local list pointer still keeps alive. The
    // listener has to go before the context leaves scope.
    libvlc_event_detach(manager, libvlc_MediaListEndReached, onEnd, &context);
}
