// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <any>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace Lumbrel
{

// The reads of one search on several connections at once, each in a turn of its own connection's
// queue, which meet between their steps: at each meeting every read hands in a value and gets those of
// all of them. So they can begin their read transactions together and check that all of them see one
// state, and share what each found, without any of them ending its transaction in between.
// A read that gives up (a failure, or nothing to answer) makes every other read's meeting answer
// nothing, as does a stop; so no read waits for one that will not come.
// The reads' turns must be queued together (see LibrarySearch::pagesTogether), so that two searches'
// reads queue in the same order on every connection and none waits for a turn queued behind its own.
class ReadTogether
{
public:
    ReadTogether(int reads, std::stop_token stop)
        : m_reads(reads), m_handed(size_t(reads)), m_stop(std::move(stop))
    {
    }
    ReadTogether(const ReadTogether&) = delete;
    ReadTogether& operator=(const ReadTogether&) = delete;

    int reads() const { return m_reads; }

    // Hands in read `read`'s value and waits for every read's; nothing once any read gave up or the
    // stop was requested.
    template <class T> std::optional<std::vector<T>> meet(int read, T value)
    {
        std::unique_lock lock(m_mutex);
        if (m_gaveUp) {
            return std::nullopt;
        }
        m_handed[size_t(read)] = std::move(value);
        const unsigned long long meeting = m_meeting;
        if (++m_arrived == m_reads) {
            m_met = std::move(m_handed);
            m_handed = std::vector<std::any>(size_t(m_reads));
            m_arrived = 0;
            ++m_meeting;
            m_changed.notify_all();
        } else {
            m_changed.wait(lock, m_stop, [&] { return m_meeting != meeting || m_gaveUp; });
            if (m_meeting == meeting) {
                m_gaveUp = true; // stopped, or another read gave up
                m_changed.notify_all();
                return std::nullopt;
            }
        }
        // The next meeting replaces m_met only once every read has arrived there, this one too.
        std::vector<T> values;
        values.reserve(m_met.size());
        for (const std::any& each : m_met) {
            values.push_back(std::any_cast<const T&>(each));
        }
        return values;
    }

    // This read will meet no more: the others' meetings answer nothing from now on.
    void giveUp()
    {
        const std::lock_guard lock(m_mutex);
        m_gaveUp = true;
        m_changed.notify_all();
    }

private:
    const int m_reads;
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::vector<std::any> m_handed;
    std::vector<std::any> m_met;
    int m_arrived = 0;
    unsigned long long m_meeting = 0;
    bool m_gaveUp = false;
    std::stop_token m_stop;
};

} // namespace Lumbrel
