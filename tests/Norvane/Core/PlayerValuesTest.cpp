// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "Norvane/Core/PlaybackValues.h"

#include <QSet>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

using namespace Norvane;

namespace
{

// Builds small value types from in-range, out-of-range and undefined numbers and compares what
// they hold: a number outside the range ends at the nearest bound, and NaN becomes a default that
// differs by type. Later tests cover named constants, enumeration texts and records compared field
// by field. Where a table is used, each row holds the input beside the result. Hashes are checked
// in two directions: equal values must hash alike even when their bits differ, and sets of hashes
// must not shrink when one field changes.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The 32-bit float nearest 0.1.
const float tenth = std::bit_cast<float>(std::uint32_t{0x3DCCCCCD});

} // namespace

// NaN needs its own handling because every ordered comparison with it is false, so a plain clamp
// would let it through. Position and gain replace it with 0, while volume, rate and scale replace
// it with 1. Infinities are ordinary out-of-range values and end at a bound.
TEST(PlaybackValues, ClampIntoTheirRangesAndReplaceNaN)
{
    struct Case {
        const char* name;
        double input;
        // Expected values are doubles compared exactly. A float result widens to double without
        // change, which is why the scale row expects the float constant: the double literal 0.1 is
        // a slightly different number and would not match.
        double expected;
        double actual;
    };
    const Case cases[] = {
        {"position 1.5", 1.5, 1.0, PlaybackPosition(1.5).rawValue()},
        {"position -0.2", -0.2, 0.0, PlaybackPosition(-0.2).rawValue()},
        {"position NaN", kNaN, 0.0, PlaybackPosition(kNaN).rawValue()},
        {"position +kInf", kInf, 1.0, PlaybackPosition(kInf).rawValue()},
        {"position -kInf", -kInf, 0.0, PlaybackPosition(-kInf).rawValue()},
        {"position 0.25", 0.25, 0.25, PlaybackPosition(0.25).rawValue()},
        {"volume NaN", kNaN, 1.0, Volume(kNaN).rawValue()},
        {"volume 2.5", 2.5, 2.0, Volume(2.5).rawValue()},
        {"volume -1", -1, 0.0, Volume(-1.0f).rawValue()},
        {"volume -kInf", -kInf, 0.0, Volume(-kInf).rawValue()},
        {"rate 0.1", 0.1, 0.25, PlaybackRate(0.1).rawValue()},
        {"rate 10", 10, 4.0, PlaybackRate(10.0f).rawValue()},
        {"rate NaN", kNaN, 1.0, PlaybackRate(kNaN).rawValue()},
        {"rate 1.5", 1.5, 1.5, PlaybackRate(1.5).rawValue()},
        {"scale 0.05", 0.05, tenth, SubtitleScale(0.05).rawValue()},
        {"scale 7", 7, 5.0, SubtitleScale(7.0f).rawValue()},
        {"scale NaN", kNaN, 1.0, SubtitleScale(kNaN).rawValue()},
        {"gain -25", -25, -20.0, EqualizerGain(-25.0f).rawValue()},
        {"gain 25", 25, 20.0, EqualizerGain(25.0f).rawValue()},
        {"gain NaN", kNaN, 0.0, EqualizerGain(kNaN).rawValue()},
        {"gain +kInf", kInf, 20.0, EqualizerGain(kInf).rawValue()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(PlaybackValues, LiteralsAreRoundedToFloatBeforeClampingAndConstantsMatch)
{
    // 0.1 as a double is below the float bound 0x3DCCCCCD; rounded first, it is the bound itself.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(SubtitleScale(0.1).rawValue()), 0x3DCCCCCDu);
    // Zero lies below the range and is raised to the lower bound, so it ends with the same bits as
    // the rounded 0.1 above.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(SubtitleScale(0.0).rawValue()), 0x3DCCCCCDu);

    EXPECT_EQ(PlaybackPosition::zero.rawValue(), 0.0);
    EXPECT_EQ(PlaybackPosition::end.rawValue(), 1.0);
    EXPECT_LT(PlaybackPosition::zero, PlaybackPosition::end);
    EXPECT_EQ(Volume::muted.rawValue(), 0.0f);
    EXPECT_EQ(Volume::unity.rawValue(), 1.0f);
    EXPECT_EQ(Volume::max.rawValue(), 2.0f);
    EXPECT_EQ(PlaybackRate::min.rawValue(), 0.25f);
    EXPECT_EQ(PlaybackRate::half.rawValue(), 0.5f);
    EXPECT_EQ(PlaybackRate::twice.rawValue(), 2.0f);
    EXPECT_EQ(PlaybackRate::max.rawValue(), 4.0f);
    EXPECT_EQ(SubtitleScale::half.rawValue(), 0.5f);
    EXPECT_EQ(EqualizerGain::min.rawValue(), -20.0f);

    // Negative zero passes unchanged where the bound is zero, equals zero and hashes like it.
    const Volume negativeZero(-0.0f);
    // EXPECT_EQ cannot tell -0.0 from 0.0, so the sign bit is read directly to prove that it
    // survived.
    EXPECT_TRUE(std::signbit(negativeZero.rawValue()));
    EXPECT_EQ(negativeZero, Volume::muted);
    // Values that compare equal must hash alike, or a QSet or QHash lookup could miss them.
    // Hashing the raw bits would break this, since the two zeros differ in the sign bit.
    EXPECT_EQ(qHash(negativeZero), qHash(Volume::muted));
    EXPECT_EQ(qHash(PlaybackPosition(-0.0)), qHash(PlaybackPosition::zero));
    EXPECT_GT(Volume(1.5f), Volume::unity);
}

// The scale is size divided by reference, then clamped: 12 / 24 gives 0.5, 1 / 1000 is raised to
// the lower bound and 600 / 10 = 60 is lowered to 5. A zero, negative or NaN reference gives 1,
// and so does infinity over infinity, whose quotient is NaN.
TEST(PlaybackValues, SubtitleScaleRelativeToAReference)
{
    struct Case {
        double size;
        double reference;
        float expected;
    };
    const Case cases[] = {
        {12, 24, 0.5f},  {5, 0, 1.0f},     {5, -3, 1.0f},   {5, kNaN, 1.0f},
        {kNaN, 1, 1.0f}, {1, 1000, tenth}, {600, 10, 5.0f}, {kInf, kInf, 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SubtitleScale(c.size, c.reference).rawValue(), c.expected)
            << c.size << " / " << c.reference;
    }
}

TEST(PlaybackValues, RecordsAndEnumerations)
{
    EXPECT_EQ(toString(ABLoopState::pointASet), "point A set");
    EXPECT_EQ(toString(ABLoopState::none), "none");
    EXPECT_EQ(toString(NavigationAction::popup), "popup");
    EXPECT_EQ(libvlcNavigationMode(NavigationAction::activate), 0u);
    // These numbers must equal libvlc's own navigation modes, which run from activate at 0 to
    // popup at 5.
    EXPECT_EQ(libvlcNavigationMode(NavigationAction::popup), 5u);

    const AspectRatio fourThree = AspectRatio::ratio(4, 3);
    EXPECT_EQ(fourThree.description(), "4:3");
    EXPECT_EQ(fourThree.libvlcValue(), QString("4:3"));
    EXPECT_EQ(fourThree, AspectRatio::ratio(4, 3));
    EXPECT_NE(fourThree, AspectRatio::ratio(3, 4));
    EXPECT_NE(fourThree, AspectRatio::fill());
    EXPECT_EQ(AspectRatio().description(), "default");
    EXPECT_EQ(AspectRatio::fill().description(), "fill");
    // Only a numeric ratio has text for libvlc. The default and fill both give an empty optional,
    // so a caller has to look at the value itself to tell the two apart.
    EXPECT_FALSE(AspectRatio::defaultRatio().libvlcValue().has_value());
    EXPECT_FALSE(AspectRatio::fill().libvlcValue().has_value());
    // The hash takes the case and both numbers: every one of these lands apart.
    QSet<size_t> ratioHashes;
    // 16:9 and 9:16 hold the same two numbers, so they land apart only if the hash depends on
    // their order.
    for (const AspectRatio& ratio : {AspectRatio(), AspectRatio::fill(), AspectRatio::ratio(16, 9),
                                     AspectRatio::ratio(9, 16), AspectRatio::ratio(4, 3)}) {
        ratioHashes.insert(qHash(ratio));
    }
    EXPECT_EQ(ratioHashes.size(), 5);

    // The two viewpoints differ only in the sign of a zero, so they must be equal and hash alike.
    const Viewpoint a{1, 2, 0.0f, 80};
    const Viewpoint b{1, 2, -0.0f, 80};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, (Viewpoint{1, 2, 0, 90}));

    const Title title{0, Duration::fromSeconds(90), QString("Main"), false, false};
    Title interactive = title;
    interactive.isInteractive = true;
    EXPECT_NE(title, interactive);
    EXPECT_EQ(title, (Title{0, Duration::fromSeconds(90), QString("Main"), false, false}));
    // Every field takes part in the hash, a missing name apart from an empty one.
    Title unnamed = title;
    // An absent name and a present but empty one are different states of the optional, and the
    // hash has to keep them apart.
    unnamed.name.reset();
    Title emptyName = title;
    emptyName.name = QString();
    Title longer = title;
    longer.duration = Duration::fromMilliseconds(90001);
    QSet<size_t> titleHashes;
    for (const Title& t : {title, interactive, unnamed, emptyName, longer}) {
        titleHashes.insert(qHash(t));
    }
    // If the hash left out one of the varied fields, two titles would share an entry and the count
    // would fall below 5.
    EXPECT_EQ(titleHashes.size(), 5);
    const Chapter intro{1, Duration::fromSeconds(2), Duration::fromSeconds(3), QString("Intro")};
    const Chapter renamed{1, Duration::fromSeconds(2), Duration::fromSeconds(3), QString("Opening")};
    // Chapters that differ in name alone share an id, so an equal id does not mean an equal
    // record.
    EXPECT_EQ(intro.id(), renamed.id());
    EXPECT_NE(intro, renamed);

    const Program p{4, "News", true, false};
    EXPECT_EQ(p, (Program{4, "News", true, false}));
    EXPECT_NE(p, (Program{4, "News", true, true}));
}
