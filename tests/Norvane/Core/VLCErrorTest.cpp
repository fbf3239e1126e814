// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/VLCError.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using Norvane::Duration;
using Norvane::VLCError;

namespace
{

// Pins down the error type's texts, equality and hashes, then the arithmetic that turns a
// duration's seconds and attoseconds into whole units. Fractions are written in attoseconds, 10^15
// to the millisecond. Plain duration queries saturate at the 64-bit limits, while the checked
// conversions throw an invalidInput error that names the argument. The rejection helper turns such
// a throw into text, so a table can list calls beside their messages, and a last test shows that
// values exactly at the limits are accepted.
constexpr std::int64_t attoPerMs = 1'000'000'000'000'000;

// Runs a conversion and returns the invalidInput text it threw, or "" when it did not throw.
QString rejection(const std::function<void()>& conversion)
{
    try {
        conversion();
    } catch (const VLCError& error) {
        // A VLCError of another kind fails the test here, and its missing text then becomes an
        // empty string. Exceptions of other types are not caught and reach the test framework.
        EXPECT_EQ(error.kind(), VLCError::Kind::invalidInput);
        return error.invalidInputText().value_or(QString());
    }
    // No row in the message table expects an empty text, so a conversion that wrongly accepts its
    // input fails the comparison.
    return {};
}

} // namespace

TEST(VLCError, DescriptionsAndQueries)
{
    struct Case {
        VLCError error;
        const char* description;
    };
    // The checks after the loop pick rows by index (0, 1, 3, 4 and 8), so inserting or reordering
    // rows means updating those indexes too.
    const Case cases[] = {
        {VLCError::instanceCreationFailed(), "Failed to create libVLC instance"},
        {VLCError::mediaCreationFailed("/a b.mp4"), "Failed to create media from: /a b.mp4"},
        {VLCError::playbackFailed("x"), "Playback failed: x"},
        {VLCError::parseFailed("status: 3"), "Media parsing failed: status: 3"},
        {VLCError::parseTimeout(), "Media parsing timed out"},
        {VLCError::trackNotFound("7"), "Track not found: 7"},
        {VLCError::invalidState("stopped"), "Invalid state: stopped"},
        {VLCError::invalidInput("timeout must be non-negative"),
         "Invalid input: timeout must be non-negative"},
        {VLCError::operationFailed("Save metadata"), "Save metadata failed"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.description(), QString::fromUtf8(c.description));
        EXPECT_EQ(c.error.errorDescription(), c.error.description());
        // what() returns a C string, so the characters are compared; EXPECT_EQ would compare the
        // two addresses.
        EXPECT_STREQ(c.error.what(), c.description);
    }
    EXPECT_TRUE(cases[0].error.isInstanceCreationFailed());
    EXPECT_FALSE(cases[0].error.isParseTimeout());
    EXPECT_TRUE(cases[4].error.isParseTimeout());
    EXPECT_EQ(cases[3].error.parseFailedReason(), QString("status: 3"));
    // Asking for the payload of a different case gives an empty optional instead of throwing.
    EXPECT_EQ(cases[3].error.playbackFailedReason(), std::nullopt);
    EXPECT_EQ(cases[8].error.operationFailedText(), QString("Save metadata"));
    EXPECT_EQ(cases[1].error.mediaCreationFailedSource(), QString("/a b.mp4"));
}

TEST(VLCError, EqualityAndHashFollowCaseAndPayload)
{
    const VLCError a1 = VLCError::invalidInput("a");
    const VLCError a2 = VLCError::invalidInput("a");
    // Same payload as a1 under a different case, so equality and the hash must both take the case
    // into account.
    const VLCError stateA = VLCError::invalidState("a");
    EXPECT_EQ(a1, a2);
    EXPECT_EQ(qHash(a1), qHash(a2));
    EXPECT_EQ(std::hash<VLCError>{}(a1), std::hash<VLCError>{}(a2));
    EXPECT_NE(a1, stateA);
    EXPECT_NE(qHash(a1), qHash(stateA));
    EXPECT_NE(a1, VLCError::invalidInput("b"));
    // Cases without a payload are equal by their case alone.
    EXPECT_EQ(VLCError::parseTimeout(), VLCError::parseTimeout());
    EXPECT_NE(VLCError::parseTimeout(), VLCError::instanceCreationFailed());
}

// Both units drop the fraction toward zero: 1,999,900,000,000,000 attoseconds are 1.9999 ms, so 1
// ms and 1999 µs. The negative mirror gives -1 and -1999, where rounding down would give -2 and
// -2000.
TEST(Duration, UnitsTruncateTowardZeroAndSaturate)
{
    struct Case {
        Duration duration;
        std::int64_t ms;
        std::int64_t us;
    };
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // 9,223,372,036,854,775 s plus 807 ms is exactly the largest 64-bit millisecond count, and 808
    // ms saturates. The microsecond count is a thousand times larger and saturates in both rows.
    // In the last row the double nearest 2147483.647 is not exactly that number, yet both units
    // must come out whole.
    const Case cases[] = {
        {Duration(0, 1'999'900'000'000'000), 1, 1999},
        {Duration(0, -1'999'900'000'000'000), -1, -1999},
        {Duration(9'223'372'036'854'775, 807 * attoPerMs), max, max},
        {Duration(9'223'372'036'854'775, 808 * attoPerMs), max, max},
        {Duration(-9'223'372'036'854'775, -808 * attoPerMs), min, min},
        {Duration(max, 0), max, max},
        {Duration(min, 0), min, min},
        {std::chrono::milliseconds(-2500), -2500, -2'500'000},
        {std::chrono::microseconds(1500), 1, 1500},
        {Duration::fromSeconds(2147483.647), 2'147'483'647, 2'147'483'647'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.duration.milliseconds(), c.ms) << c.duration.seconds << " s " << c.duration.attoseconds;
        EXPECT_EQ(c.duration.microseconds(), c.us) << c.duration.seconds << " s " << c.duration.attoseconds;
    }
    // Exactly the largest and smallest convertible values: no overflow; one millisecond more overflows.
    EXPECT_FALSE(Norvane::durationUnits(cases[2].duration, 1000).overflow);
    // Rows 2 and 3 give the same millisecond count, so only the overflow flag tells a true maximum
    // from a saturated one.
    EXPECT_TRUE(Norvane::durationUnits(cases[3].duration, 1000).overflow);
    EXPECT_FALSE(Norvane::durationUnits(cases[4].duration, 1000).overflow);
    // The negative side reaches one further than the positive: -808 ms still fits, and -809 ms is
    // the first to overflow.
    EXPECT_TRUE(Norvane::durationUnits(Duration(-9'223'372'036'854'775, -809 * attoPerMs), 1000).overflow);
}

TEST(Duration, Formatted)
{
    struct Case {
        Duration duration;
        const char* text;
    };
    // Hours appear from 3600 s on and do not wrap, so 360000 s is 100 hours. 3723.9 s is 1 h, 2
    // min and 3 s with the fraction dropped. The sign follows the whole millisecond count: -400 ms
    // shows as "-0:00", while -0.4 ms truncates to zero and loses its sign.
    const Case cases[] = {
        {Duration::fromSeconds(0), "0:00"},           {Duration(59, 999 * attoPerMs), "0:59"},
        {Duration::fromSeconds(60), "1:00"},          {Duration::fromSeconds(3599), "59:59"},
        {Duration::fromSeconds(3600), "1:00:00"},     {Duration::fromSeconds(360000), "100:00:00"},
        {Duration(3723, 900 * attoPerMs), "1:02:03"}, {Duration(-61, -500 * attoPerMs), "-1:01"},
        {Duration(0, -400 * attoPerMs), "-0:00"},     {Duration(0, -400'000'000'000'000), "0:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.duration.formatted(), QString(c.text));
    }
    // The most negative millisecond count has no positive counterpart; it must still format.
    EXPECT_TRUE(Duration(std::numeric_limits<std::int64_t>::min(), 0).formatted().startsWith("-"));
}

TEST(CheckedConversions, MessagesStartWithTheArgumentName)
{
    using namespace Norvane;
    // A tenth of the 64-bit range still fits as seconds, but multiplying by 1000 for milliseconds
    // exceeds it.
    const Duration huge(std::numeric_limits<std::int64_t>::max() / 10, 0);
    const Duration hugeNegative(std::numeric_limits<std::int64_t>::min() / 10, 0);
    struct Case {
        // The calls are only stored here; each runs inside rejection(), so one throwing does not
        // stop the others.
        std::function<void()> conversion;
        const char* message;
    };
    // The range is checked before the sign: -2147483649 is reported as not fitting Int32, not as
    // negative, and the huge negative time likewise. In the time-out row, 2147483 s plus 648 ms is
    // 2147483648 ms, one past the limit.
    const Case cases[] = {
        {[] { checkedNonNegativeInt32(-1, "index"); }, "index must be non-negative"},
        {[] { checkedNonNegativeInt32(2147483648LL, "index"); }, "index must fit in Int32"},
        {[] { checkedNonNegativeInt32(-2147483649LL, "index"); }, "index must fit in Int32"},
        {[] { checkedInt32(2147483648LL, "state"); }, "state must fit in Int32"},
        {[] { checkedUInt32(-1, "width"); }, "width must be in 0...4294967295"},
        {[] { checkedUInt32(4294967296LL, "band"); }, "band must be in 0...4294967295"},
        {[] { checkedInt32Milliseconds(Duration(2147483, 648 * attoPerMs), "timeout"); },
         "timeout must fit in 2147483647 milliseconds"},
        {[] { checkedInt32Milliseconds(std::chrono::milliseconds(-1), "timeout"); },
         "timeout must be non-negative"},
        {[&] { checkedMilliseconds(huge, "offset"); }, "offset is outside the supported millisecond range"},
        {[&] { checkedNonNegativeMilliseconds(hugeNegative, "time"); },
         "time is outside the supported millisecond range"},
        {[] { checkedNonNegativeMilliseconds(std::chrono::milliseconds(-5), "a"); },
         "a must be non-negative"},
        {[&] { checkedMicroseconds(huge, "audioDelay"); },
         "audioDelay is outside the supported microsecond range"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rejection(c.conversion), QString(c.message));
    }
}

// Counterpart to the rejections: the bound itself passes, so 2147483 s plus 647 ms gives
// 2147483647. Offsets and delays may be negative, since only the non-negative and unsigned
// conversions look at the sign.
TEST(CheckedConversions, ValuesAtTheLimitsPass)
{
    using namespace Norvane;
    EXPECT_EQ(checkedUInt32(4294967295LL, "width"), 4294967295U);
    EXPECT_EQ(checkedUInt32(0, "width"), 0U);
    EXPECT_EQ(checkedInt32(-2147483648LL, "x"), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(checkedNonNegativeInt32(0, "index"), 0);
    EXPECT_EQ(checkedInt32Milliseconds(Duration(2147483, 647 * attoPerMs), "timeout"), 2147483647);
    EXPECT_EQ(checkedMilliseconds(std::chrono::milliseconds(-250), "offset"), -250);
    EXPECT_EQ(checkedMicroseconds(std::chrono::microseconds(-3), "subtitleDelay"), -3);
    EXPECT_EQ(checkedNonNegativeMilliseconds(std::chrono::seconds(15), "timeout"), 15000);
}
