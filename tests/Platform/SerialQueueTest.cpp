// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Platform/SerialQueue.h"
#include "Platform/Background.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

using Platform::SerialQueue;

TEST(SerialQueue, RunsJobsOneAtATimeInOrderFromManyThreads)
{
    SerialQueue queue("test.serial.order");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> seen;
    std::vector<QFuture<void>> futures;
    for (int i = 0; i < 200; ++i) {
        futures.push_back(Platform::runInBackground([&, i] {
            queue.sync([&, i] {
                // fetch_add returns the value before the increment, so anything but 0 means
                // another job is still between its add and its subtract.
                if (running.fetch_add(1) != 0) {
                    overlapped = true;
                }
                // A plain vector with no lock: this push relies on the queue running one job at a
                // time.
                seen.push_back(i);
                running.fetch_sub(1);
            });
        }));
    }
    for (auto& f : futures) {
        f.waitForFinished();
    }
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(seen.size(), 200u);
}

TEST(SerialQueue, CarriesResultsAndExceptionsAndRunsNestedSyncInline)
{
    SerialQueue queue("test.serial.result");
    EXPECT_EQ(queue.submit([] { return 42; }).result(), 42);
    auto failing = queue.submit([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.result(), std::runtime_error);
    // The inner sync is called from the queue's own job, so it has to run in place; queued behind
    // that job, it would wait for itself forever.
    EXPECT_EQ(queue.sync([&] { return queue.sync([&] { return queue.isCurrent(); }); }), true);
    EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, DestructionRunsQueuedJobs)
{
    std::atomic<int> count{0};
    {
        SerialQueue queue("test.serial.drain");
        for (int i = 0; i < 50; ++i) {
            queue.async([&] { ++count; });
        }
    }
    // No job is waited for explicitly: the count can be 50 here only if leaving the scope ran all
    // that was queued.
    EXPECT_EQ(count, 50);
}

TEST(SerialQueue, CanBeDestroyedFromItsOwnJob)
{
    std::atomic<int> after{0};
    auto* queue = new SerialQueue("test.serial.self");
    std::promise<void> queued;
    std::promise<void> done;
    // The gate holds this job until the second is queued; otherwise the queue could be deleted
    // before the async call below uses it.
    queue->async([&, ready = queued.get_future().share()] {
        ready.wait();
        delete queue;
    });
    queue->async([&] {
        ++after;
        done.set_value();
    });
    queued.set_value();
    done.get_future().wait();
    EXPECT_EQ(after, 1);
}
