// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <cstdint>

namespace Norvane
{

// How many undelivered events a subscription keeps: the newest n (older ones are dropped), or all.
class EventBufferingPolicy
{
public:
    // A count below 1 is raised to 1 by the broadcaster.
    static constexpr EventBufferingPolicy newest(std::int64_t count)
    {
        return EventBufferingPolicy(false, count);
    }
    static constexpr EventBufferingPolicy unbounded() { return EventBufferingPolicy(true, 0); }

    constexpr bool isUnbounded() const { return m_unbounded; }
    // The count of a newest policy; 0 for unbounded.
    constexpr std::int64_t count() const { return m_count; }

    friend constexpr bool operator==(const EventBufferingPolicy&, const EventBufferingPolicy&) = default;

private:
    constexpr EventBufferingPolicy(bool unbounded, std::int64_t count)
        : m_unbounded(unbounded), m_count(count)
    {
    }

    bool m_unbounded;
    std::int64_t m_count;
};

} // namespace Norvane
