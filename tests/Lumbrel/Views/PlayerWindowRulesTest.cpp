// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The player window's rules without a player: start position, stored watch position, the save
// throttle, tile times, the nearest tile, the bubble's clamping and the texts.
#include "Lumbrel/Views/PlayerWindowRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Lumbrel;
using namespace Lumbrel::PlayerWindow;

namespace
{

// Sets just the id and the two fields the rules below read; the rest of the Video keeps its
// defaults.
Video stored(double lastPosition, double duration)
{
    Video v;
    v.id = "v1";
    v.lastPosition = lastPosition;
    v.duration = duration;
    return v;
}

TEST(PlayerWindowRules, StartTime)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<qint64> requested;
        std::optional<Video> video;
        // A requested start is taken as it is, even at 0 or below. Otherwise the stored position
        // counts, cut to whole seconds, so 125.9 gives 125. It needs a library duration above 0
        // and a finite position; 1e300 is finite but too large for qint64, so it ends at the
        // largest value.
        qint64 expected;
    } cases[] = {
        {90, stored(125.9, 600), 90}, // an explicit start wins over the library
        {-5, stored(125.9, 600), -5}, // kept, adds no start option below
        {0, stored(125.9, 600), 0},   // a start at 0 is a start, not none
        {std::nullopt, stored(125.9, 600), 125},
        {std::nullopt, stored(0.9, 600), 0},
        {std::nullopt, stored(125.9, 0), 0}, // no library duration
        {std::nullopt, stored(0, 600), 0},
        {std::nullopt, std::nullopt, 0}, // lookup failed or no such video
        {std::nullopt, stored(nan, 600), 0},
        {std::nullopt, stored(inf, 600), 0},
        {std::nullopt, stored(1e300, 600), std::numeric_limits<qint64>::max()},
    };
    for (const Case& c : cases) {
        // The -999 and -1 only stand for "none" in the failure message; neither is passed to the
        // rule.
        EXPECT_EQ(startTimeFor(c.requested, c.video), c.expected)
            << "requested " << c.requested.value_or(-999) << " stored "
            << (c.video ? c.video->lastPosition : -1);
    }
    // Only a start above 0 becomes a player option, so the 0 and -5 that startTimeFor lets through
    // end here as no option.
    EXPECT_EQ(startTimeOption(125), QString(":start-time=125"));
    EXPECT_EQ(startTimeOption(0), std::nullopt);
    EXPECT_EQ(startTimeOption(-5), std::nullopt);
}

TEST(PlayerWindowRules, StoredWatchPosition)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        // With a duration of 100 a position is kept from 20 up to just below 95; outside that it
        // is stored as 0, which means starting over. A duration of 0 or NaN switches off the upper
        // limit only: 500 stays 500, while 10 still becomes 0.
        double position, duration, expected;
    } cases[] = {
        {19.9, 100, 0},
        {20, 100, 20},
        {94.9, 100, 94.9},
        {95, 100, 0},
        {99, 100, 0},
        {500, 0, 500},
        {10, 0, 0},
        {0, 100, 0},
        {nan, 100, 0},
        {25, nan, 25},
        {std::numeric_limits<double>::infinity(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(storedWatchPosition(c.position, c.duration), c.expected)
            << c.position << " of " << c.duration;
    }
}

TEST(PlayerWindowRules, RoundingNeverOverflows)
{
    // Halves round away from zero, on both sides of it.
    EXPECT_EQ(roundedSeconds(1.5), 2);
    EXPECT_EQ(roundedSeconds(-1.5), -2);
    EXPECT_EQ(roundedSeconds(2.4999), 2);
    EXPECT_EQ(roundedSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
    // Converting a double outside the qint64 range is undefined in C++, so the limits must be
    // applied before the cast.
    EXPECT_EQ(roundedSeconds(1e30), std::numeric_limits<qint64>::max());
    EXPECT_EQ(roundedSeconds(-1e30), std::numeric_limits<qint64>::min());
    EXPECT_EQ(truncatedSeconds(125.9), 125);
    // Truncation goes towards zero: -0.9 gives 0, where rounding down would give -1.
    EXPECT_EQ(truncatedSeconds(-0.9), 0);
}

TEST(PlayerWindowRules, SaveThrottleIsDueAtOnceThenEveryFiveSeconds)
{
    qint64 now = 1000;
    // The clock is captured by reference, so changing now moves the throttle's time without any
    // waiting.
    SaveThrottle throttle([&] { return now; });
    EXPECT_TRUE(throttle.isDue()) << "the first save at once";
    throttle.markSaved();
    EXPECT_FALSE(throttle.isDue());
    now += 4999;
    EXPECT_FALSE(throttle.isDue()) << "not before 5 s";
    now += 1;
    EXPECT_TRUE(throttle.isDue()) << "at 5 s exactly";
    throttle.markSaved();
    // The last save was at 6000 and now is 10000, so 4000 ms have passed. Counted from the first
    // save at 1000 it would be 9000, and a save would be due.
    now += 4000;
    EXPECT_FALSE(throttle.isDue()) << "counted from the last save";
}

TEST(PlayerWindowRules, ControlsRowGivesWaySliderFirstThenTime)
{
    // Buttons 380, time 86, slider 76: all fit from 542.
    struct Case {
        double available;
        ControlsRowFit expected;
    } cases[] = {
        {568, {true, true}},  {542, {true, true}},   {541.9, {false, true}},
        {466, {false, true}}, {465, {false, false}}, {300, {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.available);
        EXPECT_EQ(controlsRowFit(c.available, 380, 86, 76), c.expected);
    }
}

TEST(PlayerWindowRules, ScrubTileTimes)
{
    const QList<double> times = scrubTileTimes(120);
    // An assertion that stops the test, since the loop below indexes twelve entries.
    ASSERT_EQ(times.size(), 12);
    for (int i = 0; i < 12; ++i) {
        // Each tile shows the middle of its twelfth of the video: 120 / 12 = 10 s, so the times
        // run 5, 15, up to 115.
        EXPECT_DOUBLE_EQ(times[i], 5 + 10 * i);
    }
    EXPECT_TRUE(scrubTileTimes(0).isEmpty());
    EXPECT_TRUE(scrubTileTimes(-3).isEmpty());
    EXPECT_TRUE(scrubTileTimes(std::numeric_limits<double>::quiet_NaN()).isEmpty());
    EXPECT_TRUE(scrubTileTimes(std::numeric_limits<double>::infinity()).isEmpty());
}

TEST(PlayerWindowRules, NearestTile)
{
    const QList<double> all = scrubTileTimes(120);
    EXPECT_EQ(nearestScrubTile(all, 120, 0), 0);
    EXPECT_EQ(nearestScrubTile(all, 120, 1), 11);
    EXPECT_EQ(nearestScrubTile(all, 120, 0.5), 5); // 60 s lies between 55 and 65: the earlier one
    // 0.51 of 120 s is 61.2 s, which is 3.8 s from 65 and 6.2 s from 55.
    EXPECT_EQ(nearestScrubTile(all, 120, 0.51), 6);
    const QList<double> gap{5, 15, 105, 115}; // tiles that failed leave gaps
    // 60 s is 45 s away from both 15 and 105, and the tie again goes to the earlier. The result is
    // an index into the list passed in, not the tile's original number.
    EXPECT_EQ(nearestScrubTile(gap, 120, 0.5), 1);
    EXPECT_EQ(nearestScrubTile({}, 120, 0.5), std::nullopt);
    // Without a duration a fraction names no time, so there is no tile even though the list has
    // some.
    EXPECT_EQ(nearestScrubTile(all, 0, 0.5), std::nullopt);
}

TEST(PlayerWindowRules, BubbleStaysInsideTheBar)
{
    const double w = 600;
    struct Case {
        double fraction, expected;
    } cases[] = {{0, 65}, {0.05, 65}, {0.5, 300}, {0.95, 535}, {1, 535}, {-1, 65}, {2, 535}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(bubbleCentre(c.fraction, w), c.expected) << c.fraction;
    }
    // NaN fails every comparison, so a plain clamp would let it through; it has to be caught and
    // sent to the left end.
    EXPECT_DOUBLE_EQ(bubbleCentre(std::numeric_limits<double>::quiet_NaN(), w), 65);
}

TEST(PlayerWindowRules, Texts)
{
    QStringList titles;
    for (double rate : playbackRates()) {
        titles << rateTitle(rate);
    }
    EXPECT_EQ(titles, (QStringList{u"0.5×"_qs, u"0.75×"_qs, "Normal", u"1.25×"_qs, u"1.5×"_qs, u"2×"_qs}));
    // A rate read back may be slightly off. 1.004 must still mark exactly one entry, while 1.02 is
    // too far from 1.0 to count.
    int checked = 0;
    for (double rate : playbackRates()) {
        checked += isCurrentRate(rate, 1.004f) ? 1 : 0;
    }
    EXPECT_EQ(checked, 1);
    EXPECT_FALSE(isCurrentRate(1.0, 1.02));

    EXPECT_EQ(timeLabelText(0, 0), "--:--");
    // Without a duration the total is left out, not shown as zero.
    EXPECT_EQ(timeLabelText(65, 0), "1:05");
    EXPECT_EQ(timeLabelText(65, 600), "1:05 / 10:00");
    // The space and the # must survive: in a URL a bare # would begin the fragment and cut the
    // name short.
    EXPECT_EQ(windowTitleFor(QUrl::fromLocalFile("/videos/a b#1.mkv")), "a b#1.mkv");
    EXPECT_EQ(loadFailureText(QUrl::fromLocalFile("/media/gone/clip.mkv")),
              "libVLC could not open clip.mkv.");
    EXPECT_EQ(bookmarkMessage(65), "Bookmark this moment (1:05).");
    EXPECT_EQ(trimmedBookmarkLabel("  Intro\t"), "Intro");
    EXPECT_EQ(trimmedBookmarkLabel(" \t "), "");
    // Only spaces and tabs are cut from the ends. QString::trimmed() would also remove the
    // newlines, so it can't replace this function.
    EXPECT_EQ(trimmedBookmarkLabel("\nIntro\n"), "\nIntro\n");
}

TEST(PlayerWindowRules, AKnownTimeReadsAsAClock)
{
    struct Case {
        double current, duration;
        // Tells a real position of 0 from one not yet known, which the number alone can't do.
        // Fractions are cut, so 0.4 reads 0:00, and a known negative time reads as 0:00 too.
        bool known;
        const char* expected;
    } cases[] = {
        {0, 0, false, "--:--"},         {0, 30, false, "--:-- / 0:30"}, {0, 30, true, "0:00 / 0:30"},
        {0.4, 30, true, "0:00 / 0:30"}, {30, 30, true, "0:30 / 0:30"},  {65, 0, true, "1:05"},
        {-1, 30, true, "0:00 / 0:30"},  {0, 0, true, "0:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(timeLabelText(c.current, c.duration, c.known), c.expected)
            << c.current << " of " << c.duration << (c.known ? ", known" : ", not known");
    }
}

TEST(PlayerWindowRules, SpeedAndVolumeKeysStepThroughTheirMarks)
{
    struct RateCase {
        double current;
        int direction;
        double expected;
    } rates[] = {
        {1.0, 1, 1.25}, {1.0, -1, 0.75}, {2.0, 1, 2.0},  {0.5, -1, 0.5}, {1.1, 1, 1.25},
        {1.1, -1, 1.0}, {3.0, -1, 2.0},  {0.25, 1, 0.5}, {1.0, 0, 1.0},  {NAN, 1, 1.25},
    };
    for (const RateCase& c : rates) {
        EXPECT_DOUBLE_EQ(neighbouringRate(c.current, c.direction), c.expected)
            << c.current << " by " << c.direction;
    }
    struct VolumeCase {
        double current;
        int steps;
        double expected;
    } volumes[] = {
        {0.5, 1, 0.55},  {0.5, -1, 0.45}, {0.0, -1, 0.0},  {1.0, 1, 1.0},   {0.97, 1, 1.0},
        {0.02, -1, 0.0}, {1.5, 1, 1.5},   {1.5, -1, 1.45}, {NAN, -1, 0.95},
    };
    for (const VolumeCase& c : volumes) {
        // 0.05 has no exact binary form, so the sums are compared within a small tolerance.
        EXPECT_NEAR(steppedVolume(c.current, c.steps), c.expected, 1e-9) << c.current << " by " << c.steps;
    }
}

TEST(PlayerWindowRules, BookmarkFailuresAreSaidInTheUsersWords)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {13, "The bookmark was not saved: the disk is full."},
        {8, "The bookmark was not saved: the library cannot be written to."},
        {8 | (1 << 8), "The bookmark was not saved: the library cannot be written to."}, // extended
        {5, "The bookmark was not saved: the library is busy. Try again."},
        {6, "The bookmark was not saved: the library is busy. Try again."},
        {10, "The bookmark was not saved: the library's disk could not be written."},
        {19, "The bookmark was not saved: the video is no longer in the library."},
        {787, "The bookmark was not saved: the video is no longer in the library."}, // foreign key
        {1, "The bookmark was not saved: the library could not store it."},
        {-1, "The bookmark was not saved: the library could not store it."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bookmarkFailureText(c.code), QString::fromUtf8(c.text)) << c.code;
    }
}

} // namespace
