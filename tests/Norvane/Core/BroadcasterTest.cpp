// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/Broadcaster.h"

#include "support/TestSupport.h"

#include <QCoroTask>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using Norvane::Broadcaster;
using Norvane::EventBufferingPolicy;
using Norvane::EventStream;

namespace
{

// Upper bound for the blocking reads below, so that a lost event fails an expectation instead of
// hanging the run.
constexpr std::chrono::milliseconds patience{5000};

// Takes what is buffered at this moment and stops at the first empty tryNext(), so the broadcasts
// must be done before the call. The loop tests the optional and not the number in it: a broadcast
// 0 is kept like any other value.
std::vector<int> drain(EventStream<int>& stream)
{
    std::vector<int> values;
    while (auto value = stream.tryNext()) {
        values.push_back(*value);
    }
    return values;
}

// Counts hook runs and remembers whether any ran on the caller's thread or overlapped another.
struct HookLog {
    std::atomic<int> first{0};
    std::atomic<int> last{0};
    // Number of hooks inside their body at this moment; above one means that two overlap.
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> onTestThread{false};
    std::atomic<bool> outOfOrder{false};
    // Taken when the log is built, so a HookLog must be created on the thread that runs the test.
    std::thread::id testThread = std::this_thread::get_id();

    // The returned hook keeps a pointer to this log, so the log must outlive the broadcaster. The
    // tests declare the log first, which destroys it last.
    Broadcaster<int>::Hook hook(bool isFirst)
    {
        return [this, isFirst] {
            // fetch_add returns the count before the addition: anything but 0 means another hook
            // has not left yet.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            if (std::this_thread::get_id() == testThread) {
                onTestThread = true;
            }
            // Hooks alternate, beginning with the first-subscriber hook.
            if (isFirst ? first != last : first != last + 1) {
                // Before a first hook both counts must be equal, before a last hook first must be
                // one ahead. With first 1 and last 1, another last hook compares 1 with 2 and is
                // flagged.
                outOfOrder = true;
            }
            (isFirst ? first : last)++;
            running--;
        };
    }
};

} // namespace

TEST(Broadcaster, BufferingPolicies)
{
    // One row: without a policy the stream uses the broadcaster's default size. Sizes below one,
    // whether from the policy or the default, still keep one event, so newest(-5) after 1, 2, 3
    // leaves 3. When the buffer is full the oldest event goes: size 3 after five broadcasts leaves
    // 3, 4, 5.
    struct Case {
        std::int64_t defaultSize;
        std::optional<EventBufferingPolicy> policy;
        int broadcasts;
        std::vector<int> kept;
    };
    const Case cases[] = {
        {16, EventBufferingPolicy::newest(0), 3, {3}},
        {16, EventBufferingPolicy::newest(-5), 3, {3}},
        {16, EventBufferingPolicy::newest(2), 3, {2, 3}},
        {3, std::nullopt, 5, {3, 4, 5}},
        {0, std::nullopt, 5, {5}},
        {-2, std::nullopt, 5, {5}},
        {1, EventBufferingPolicy::unbounded(), 5, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        Broadcaster<int> broadcaster(c.defaultSize);
        auto stream = broadcaster.subscribe(c.policy);
        for (int i = 1; i <= c.broadcasts; ++i) {
            broadcaster.broadcast(i);
        }
        EXPECT_EQ(drain(stream), c.kept) << "default " << c.defaultSize;
    }

    Broadcaster<int> broadcaster(1);
    // The explicit policy wins over the default size of 1, so none of the 10000 events is dropped
    // although nobody reads in between.
    auto all = broadcaster.subscribe(EventBufferingPolicy::unbounded());
    for (int i = 0; i < 10000; ++i) {
        broadcaster.broadcast(i);
    }
    EXPECT_EQ(drain(all).size(), 10000U);

    EXPECT_EQ(EventBufferingPolicy::newest(3), EventBufferingPolicy::newest(3));
    EXPECT_NE(EventBufferingPolicy::newest(3), EventBufferingPolicy::newest(4));
    EXPECT_EQ(EventBufferingPolicy::unbounded(), EventBufferingPolicy::unbounded());
    // newest(0) keeps a single event, so it must not be taken for a way to say "no limit".
    EXPECT_NE(EventBufferingPolicy::newest(0), EventBufferingPolicy::unbounded());
}

TEST(Broadcaster, FiltersAndInterest)
{
    Broadcaster<int> broadcaster(16);
    EXPECT_FALSE(broadcaster.hasInterestedSubscriber(1));
    // Each stream has its own filter, and one value may pass several: of 1 to 4, the value 4
    // reaches both streams, 2 only the even one and 3 only the big one.
    auto even = broadcaster.subscribe(std::nullopt, [](const int& v) { return v % 2 == 0; });
    auto big = broadcaster.subscribe(std::nullopt, [](const int& v) { return v > 2; });
    EXPECT_TRUE(broadcaster.hasInterestedSubscriber(2));
    // 1 is neither even nor above 2, so both filters refuse it although two subscribers exist.
    EXPECT_FALSE(broadcaster.hasInterestedSubscriber(1));
    for (int i = 1; i <= 4; ++i) {
        broadcaster.broadcast(i);
    }
    EXPECT_EQ(drain(even), (std::vector<int>{2, 4}));
    EXPECT_EQ(drain(big), (std::vector<int>{3, 4}));

    // A stream without a filter wants every value, which makes 1 interesting again.
    auto everything = broadcaster.subscribe();
    EXPECT_TRUE(broadcaster.hasInterestedSubscriber(1));
}

TEST(Broadcaster, IdsFinishAndFinishSubscribers)
{
    HookLog log;
    Broadcaster<int> broadcaster(16, log.hook(true), log.hook(false));
    EXPECT_EQ(broadcaster.nextSubscriberID(), 0);
    {
        auto a = broadcaster.subscribe();
        auto b = broadcaster.subscribe();
        // The counter shows the id that comes next: a and b used 0 and 1. Ending their streams
        // gives no id back, so c gets 2 and the counter moves to 3.
        EXPECT_EQ(broadcaster.nextSubscriberID(), 2);
    }
    auto c = broadcaster.subscribe();
    EXPECT_EQ(broadcaster.nextSubscriberID(), 3);

    // finishSubscribers ends the live streams after their buffered events and stays open.
    broadcaster.broadcast(7);
    broadcaster.finishSubscribers();
    EXPECT_EQ(c.next(patience), 7);
    EXPECT_EQ(c.next(patience), std::nullopt);
    EXPECT_TRUE(c.isFinished());
    auto d = broadcaster.subscribe();
    broadcaster.broadcast(8);
    EXPECT_EQ(d.next(patience), 8);

    broadcaster.broadcast(9);
    broadcaster.finish();
    EXPECT_EQ(d.next(patience), 9);
    EXPECT_EQ(d.next(patience), std::nullopt);
    // Hooks run on their own queue, so the counts may be read only after it has settled.
    broadcaster.waitForReconciliation();
    // How often the hooks ran depends on how the queue kept up with the short subscriptions above,
    // so only the balance of the two counts is checked, and that they stay as they are after
    // finish.
    const int firstRuns = log.first;
    const int lastRuns = log.last;
    EXPECT_EQ(firstRuns, lastRuns);

    // After finish: streams end at once, no id is used, nothing is scheduled, a second finish is a no-op.
    auto late = broadcaster.subscribe();
    EXPECT_TRUE(late.isFinished());
    // No time limit here: a finished stream has to return at once.
    EXPECT_EQ(late.next(), std::nullopt);
    // c used id 2 and d used 3; the late subscription used none.
    EXPECT_EQ(broadcaster.nextSubscriberID(), 4);
    broadcaster.finish();
    broadcaster.broadcast(10);
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, firstRuns);
    EXPECT_EQ(log.last, lastRuns);
    EXPECT_TRUE(broadcaster.isTerminated());
}

TEST(Broadcaster, HooksRunOnceForFirstAndAfterLastOnTheirOwnQueue)
{
    HookLog log;
    Broadcaster<int> broadcaster(16, log.hook(true), log.hook(false));
    auto a = broadcaster.subscribe();
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, 1);
    EXPECT_TRUE(broadcaster.isAttached());

    auto b = broadcaster.subscribe();
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, 1);
    EXPECT_EQ(log.last, 0);

    // b is still subscribed, so the last hook must not run yet.
    a.cancel();
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.last, 0);
    // Replacing the stream destroys the old one, which must count as unsubscribing just as
    // cancel() does.
    b = EventStream<int>();
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, 1);
    EXPECT_EQ(log.last, 1);
    EXPECT_FALSE(broadcaster.isAttached());
    EXPECT_FALSE(log.onTestThread);

    // finish() while attached with buffered events: the stream drains, then the last hook runs once.
    auto c = broadcaster.subscribe();
    broadcaster.waitForReconciliation();
    broadcaster.broadcast(1);
    broadcaster.broadcast(2);
    broadcaster.finish();
    EXPECT_EQ(c.next(patience), 1);
    EXPECT_EQ(c.next(patience), 2);
    EXPECT_EQ(c.next(patience), std::nullopt);
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, 2);
    EXPECT_EQ(log.last, 2);
    EXPECT_FALSE(log.overlapped);
    EXPECT_FALSE(log.outOfOrder);
}

TEST(Broadcaster, BurstsSettleAndHooksAlternate)
{
    HookLog log;
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // Only the first run of the hook waits at the gate: exchange returns true once and false from
    // then on.
    std::atomic<bool> blockOnce{true};
    auto firstHook = log.hook(true);
    Broadcaster<int> broadcaster(
        16,
        [&] {
            // Logged before the wait, so the test can see the count reach 1 while the hook is
            // still held at the gate.
            firstHook();
            if (blockOnce.exchange(false)) {
                opened.wait();
            }
        },
        log.hook(false));

    auto held = broadcaster.subscribe();
    // On a loaded machine the hook may not have begun yet; the churn must come while it is blocked.
    ASSERT_TRUE(TestSupport::waitFor([&] { return log.first == 1; }, 30000));
    // While the first hook is blocked, churn subscriptions from several threads.
    std::vector<std::thread> threads;
    // 4 threads with 200 short subscriptions each make 800 changes while the queue is stuck in the
    // first hook.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto s = broadcaster.subscribe();
                broadcaster.broadcast(i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Cancelled before the gate opens: when the hook returns nobody is subscribed, so a single
    // last hook must settle the whole burst.
    held.cancel();
    gate.set_value();
    broadcaster.waitForReconciliation();
    EXPECT_EQ(log.first, 1);
    EXPECT_EQ(log.last, 1);
    EXPECT_FALSE(broadcaster.isAttached());
    EXPECT_FALSE(log.overlapped);
    EXPECT_FALSE(log.outOfOrder);
}

TEST(Broadcaster, HooksAndFiltersMayUseTheirBroadcaster)
{
    // Declared on its own first, because the hooks reach the broadcaster through this pointer.
    // They run only after a subscription, when it is already set.
    std::unique_ptr<Broadcaster<int>> broadcaster;
    std::atomic<int> hookRuns{0};
    broadcaster = std::make_unique<Broadcaster<int>>(
        16,
        [&] {
            // The inner stream ends with the hook, but the outer one is still subscribed, so this
            // does not bring on the last hook.
            auto inner = broadcaster->subscribe();
            broadcaster->broadcast(42);
            hookRuns++;
        },
        [&] {
            // Nobody is subscribed when the last hook runs, so 43 reaches no stream; the call only
            // has to return without a deadlock.
            broadcaster->broadcast(43);
            broadcaster->finish();
            hookRuns++;
        });
    // The filter subscribes and broadcasts outside the lock while broadcast() runs it.
    std::atomic<bool> reentered{false};
    auto stream = broadcaster->subscribe(std::nullopt, [&](const int& value) {
        // The nested broadcast runs this same filter again with 2. The flag lets the nesting
        // happen only once.
        if (value == 1 && !reentered.exchange(true)) {
            auto side = broadcaster->subscribe();
            broadcaster->broadcast(2);
        }
        return true;
    });
    broadcaster->waitForReconciliation();
    broadcaster->broadcast(1);
    // 42 comes from the first hook. 2 is broadcast while the filter is still deciding about 1, so
    // it is buffered ahead of it.
    EXPECT_EQ(drain(stream), (std::vector<int>{42, 2, 1}));
    stream.cancel();
    broadcaster->waitForReconciliation();
    // The last hook calls finish() itself; the second wait covers work that this call may queue
    // behind the first.
    broadcaster->waitForReconciliation();
    EXPECT_EQ(hookRuns, 2);
    EXPECT_TRUE(broadcaster->isTerminated());
}

TEST(Broadcaster, DestroyingEndsEveryLiveStream)
{
    auto broadcaster = std::make_unique<Broadcaster<int>>(
        4, [] {}, [] {});
    auto stream = broadcaster->subscribe();
    // next() has no time limit here, so only the end of the stream gets this thread out of the
    // loop.
    auto waiting = std::async(std::launch::async, [&] {
        std::vector<int> seen;
        while (auto value = stream.next()) {
            seen.push_back(*value);
        }
        return seen;
    });
    broadcaster->broadcast(5);
    // The reader may not have taken 5 yet: the stream outlives its broadcaster and must still hand
    // over what it holds before it ends.
    broadcaster.reset();
    ASSERT_EQ(waiting.wait_for(patience), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::vector<int>{5});
}

TEST(Broadcaster, CoroutineOnTheGuiThreadReadsAcrossThreads)
{
    Broadcaster<int> broadcaster(16);
    // Unbounded, since the producer can run ahead of the reader and the default of 16 would then
    // drop some of the 50 events.
    auto stream = broadcaster.subscribe(EventBufferingPolicy::unbounded());
    QThread* gui = QThread::currentThread();
    std::thread producer([&] {
        for (int i = 0; i < 50; ++i) {
            broadcaster.broadcast(i);
        }
        // Ends the stream after its buffered events, which is what lets the reader's loop finish.
        broadcaster.finishSubscribers();
    });
    // The coroutine reads its captures through this closure, so the closure needs a name that
    // lives until the task is done; a temporary would be gone at the first suspension.
    auto reader = [&]() -> QCoro::Task<std::vector<int>> {
        std::vector<int> seen;
        while (auto value = co_await stream.nextAsync()) {
            // The events are broadcast on the producer's thread, yet each co_await must resume on
            // the thread that reads.
            EXPECT_EQ(QThread::currentThread(), gui);
            seen.push_back(*value);
        }
        co_return seen;
    };
    const std::vector<int> seen = TestSupport::run(reader());
    producer.join();
    ASSERT_EQ(seen.size(), 50U);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    }
}
