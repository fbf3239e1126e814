// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Lumbrel/Store/Search/ReadTogether.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <vector>

using namespace Lumbrel;

namespace
{

// Runs `body(read)` for every read on a thread of its own and waits for all of them.
void together(int reads, const std::function<void(int)>& body)
{
    std::vector<std::thread> threads;
    for (int read = 0; read < reads; ++read) {
        threads.emplace_back(body, read);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

} // namespace

TEST(ReadTogetherTest, EveryReadGetsEveryValueOfEachMeetingInReadOrder)
{
    constexpr int kReads = 4;
    ReadTogether group(kReads, {});
    std::vector<std::vector<int>> first(kReads), second(kReads);
    together(kReads, [&](int read) {
        first[size_t(read)] = group.meet(read, read * 10).value_or(std::vector<int>{});
        second[size_t(read)] = group.meet(read, read + 100).value_or(std::vector<int>{});
    });
    for (int read = 0; read < kReads; ++read) {
        EXPECT_EQ(first[size_t(read)], (std::vector<int>{0, 10, 20, 30})) << read;
        EXPECT_EQ(second[size_t(read)], (std::vector<int>{100, 101, 102, 103})) << read;
    }
}

// Nobody waits for a read that will not come: one that gives up, or a stop, ends every meeting
// with nothing, those under way and those after.
TEST(ReadTogetherTest, AReadThatGivesUpOrAStopEndsEveryMeetingWithNothing)
{
    const struct {
        const char* what;
        bool stop;
    } cases[] = {{"a read gives up", false}, {"the search is stopped", true}};
    for (const auto& c : cases) {
        constexpr int kReads = 3;
        std::stop_source stop;
        ReadTogether group(kReads, stop.get_token());
        std::vector<bool> answered(kReads, true);
        together(kReads, [&](int read) {
            if (read == kReads - 1) {
                if (c.stop) {
                    stop.request_stop();
                } else {
                    group.giveUp();
                }
                return;
            }
            answered[size_t(read)] = group.meet(read, read).has_value();
        });
        for (int read = 0; read + 1 < kReads; ++read) {
            EXPECT_FALSE(answered[size_t(read)]) << c.what << ": " << read;
        }
        EXPECT_FALSE(group.meet(0, 0).has_value()) << c.what;
    }
}
