// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Playback/NativePlayerHandleLifetime.h"
#include "Platform/Background.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Norvane::NativePlayerHandleLease;
using Norvane::NativePlayerHandleLifetime;

namespace
{

// The tests pass this address on to create() and never look behind it, so no libvlc instance or
// media is needed here.
libvlc_media_player_t* fakePlayer()
{
    return reinterpret_cast<libvlc_media_player_t*>(0x1234);
}

// Records on which thread it was destroyed.
struct View {
    // Holds a reference, so the atomic has to outlive the View: the destructor still writes
    // through it. It is atomic because the last shared_ptr may go on another thread than the one
    // that reads the result.
    explicit View(std::atomic<QThread*>& destroyedOn) : destroyedOn(destroyedOn) {}
    ~View() { destroyedOn = QThread::currentThread(); }
    std::atomic<QThread*>& destroyedOn;
};

} // namespace

TEST(NativePlayerHandleLifetime, ReleasesWhenTheLastShareEndsAndRunsActionsInOrder)
{
    struct Case {
        const char* name;
        int leases;
    };
    // With two leases the count goes from 3 to 2 when the initial ownership ends, to 1 with the
    // first lease and to 0 with the second, and only then do the actions run. With none, the
    // initial share is the last one and the release happens inside endInitialOwnership().
    for (const Case c : {Case{"no lease", 0}, Case{"one lease", 1}, Case{"two leases", 2}}) {
        auto lifetime = NativePlayerHandleLifetime::create(fakePlayer());
        std::vector<std::string> log;
        lifetime->addReleaseAction([&] { log.push_back("first"); });
        lifetime->addReleaseAction([&] { log.push_back("second"); });
        std::vector<std::unique_ptr<NativePlayerHandleLease>> leases;
        for (int i = 0; i < c.leases; ++i) {
            leases.push_back(std::make_unique<NativePlayerHandleLease>(lifetime));
        }
        EXPECT_EQ(lifetime->counters().nativeOwnerCount, 1 + c.leases) << c.name;
        lifetime->endInitialOwnership();
        EXPECT_EQ(lifetime->counters().isReleased, c.leases == 0) << c.name;
        for (auto& lease : leases) {
            // Checked before each end, so in the second round it also proves that the doubled
            // end() of the first lease took one share and not two.
            EXPECT_TRUE(log.empty()) << c.name;
            lease->end();
            lease->end(); // a second end gives back nothing more
        }
        EXPECT_EQ(log, (std::vector<std::string>{"first", "second"})) << c.name;
        const auto counters = lifetime->counters();
        EXPECT_TRUE(counters.isReleased && counters.releaseActionsPerformed && counters.initialOwnerEnded)
            << c.name;
        EXPECT_EQ(counters.nativeOwnerCount, 0) << c.name;

        // Added after the release: never runs.
        lifetime->addReleaseAction([&] { log.push_back("late"); });
        EXPECT_EQ(log.size(), 2u) << c.name;
    }
}

TEST(NativePlayerHandleLifetime, DropsRetainedViewsOnTheGuiThread)
{
    auto lifetime = NativePlayerHandleLifetime::create(fakePlayer());
    lifetime->retainUntilRelease({}); // nothing to keep registers nothing

    std::atomic<QThread*> keptUntilRelease{nullptr};
    lifetime->retainUntilRelease({std::make_shared<View>(keptUntilRelease)});
    NativePlayerHandleLease lease(lifetime);
    lifetime->endInitialOwnership();
    // The last share goes back off the GUI thread, as a list player's may.
    Platform::runInBackground([&] { lease.end(); }).waitForFinished();
    // Still null although the last share is gone: the drop waits in the GUI thread's queue, and
    // this thread has handled no events since.
    EXPECT_EQ(keptUntilRelease.load(), nullptr);

    // waitUntilReleased returns only after the queued drop has run.
    TestSupport::run(lifetime->waitUntilReleased());
    EXPECT_EQ(keptUntilRelease.load(), QCoreApplication::instance()->thread());

    // Handed over after the release: dropped at once, on the GUI thread.
    std::atomic<QThread*> late{nullptr};
    lifetime->retainUntilRelease({std::make_shared<View>(late)});
    // No event loop runs between the call and this check, so a queued drop would fail it.
    EXPECT_EQ(late.load(), QThread::currentThread());
}

TEST(NativePlayerHandleLifetime, WaitersResumeAfterTheReleaseActions)
{
    auto lifetime = NativePlayerHandleLifetime::create(fakePlayer());
    std::atomic<bool> actionRan{false};
    lifetime->addReleaseAction([&] { actionRan = true; });
    bool waited = false;
    bool actionBeforeWait = false;
    // The lambda needs a name that outlives the task: the coroutine reaches its captures through
    // the closure object, which a temporary would take away at the first suspension.
    auto waiter = [&]() -> QCoro::Task<void> {
        co_await lifetime->waitUntilReleased();
        actionBeforeWait = actionRan;
        waited = true;
    };
    QCoro::Task<void> task = waiter();
    // Gives a waiter that was resumed too early its chance to run, so the false below means it is
    // really suspended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(waited);
    // The join finishes the release on the other thread before the task is driven on; the waiter
    // then resumes and notes whether the action had already run.
    std::thread([&] { lifetime->endInitialOwnership(); }).join();
    TestSupport::run(std::move(task));
    EXPECT_TRUE(waited);
    EXPECT_TRUE(actionBeforeWait);
}

TEST(NativePlayerHandleLifetime, ALeaseDestroyedWithoutEndingGivesItsShareBack)
{
    auto lifetime = NativePlayerHandleLifetime::create(fakePlayer());
    {
        NativePlayerHandleLease forgotten(lifetime);
        // Ending the initial share first leaves the lease with the last one, so leaving the scope
        // must trigger the release.
        lifetime->endInitialOwnership();
        EXPECT_FALSE(lifetime->counters().isReleased);
    }
    EXPECT_TRUE(lifetime->counters().releaseActionsPerformed);
}

TEST(NativePlayerHandleLifetimeDeathTest, EndingThePlayersShareTwiceStopsTheProgram)
{
    // This style starts the test binary afresh for the dying child instead of only forking, which
    // matters once other threads exist in the process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The lease keeps the count at 1 after the first call, so the second call meets an unreleased
    // handle and must not take the lease's share. The pattern is matched against what the child
    // writes to stderr.
    EXPECT_DEATH(
        {
            auto lifetime = NativePlayerHandleLifetime::create(fakePlayer());
            NativePlayerHandleLease lease(lifetime);
            lifetime->endInitialOwnership();
            lifetime->endInitialOwnership();
        },
        "twice");
}
