// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// The tag chips' wrapping rule: rows, sizes and placement for the cases a reviewer checks on screen.
#include "Lumbrel/Views/FlowLayout.h"

#include <gtest/gtest.h>

using Lumbrel::FlowLayout;

namespace
{

QList<QSizeF> chips(int count, double width = 50, double height = 20)
{
    return QList<QSizeF>(count, QSizeF(width, height));
}

QList<QPointF> origins(const QList<QRectF>& frames)
{
    QList<QPointF> points;
    for (const QRectF& frame : frames) {
        points.append(frame.topLeft());
    }
    return points;
}

} // namespace

TEST(FlowLayoutTest, RowsBreakWhereTheNextChildWouldPassTheWidth)
{
    struct Case {
        const char* name;
        QList<QSizeF> children;
        double width;
        QList<QPointF> origins;
        QSizeF size;
    };
    const QList<Case> cases{
        {"no children", {}, 120, {}, {120, 0}},
        {"three chips in 120", chips(3), 120, {{0, 0}, {56, 0}, {0, 26}}, {120, 46}},
        {"a right edge exactly on the width stays", chips(3), 106, {{0, 0}, {56, 0}, {0, 26}}, {106, 46}},
        {"one point less and the second wraps", chips(3), 105, {{0, 0}, {0, 26}, {0, 52}}, {105, 72}},
        {"zero width: one row each", chips(3), 0, {{0, 0}, {0, 26}, {0, 52}}, {0, 72}},
        {"rows share the tallest child's bottom",
         {{50, 20}, {50, 30}, {50, 20}},
         106,
         {{0, 0}, {56, 0}, {0, 36}},
         {106, 56}},
        {"a wide child that starts a row overflows there",
         {{300, 20}, {50, 20}},
         120,
         {{0, 0}, {0, 26}},
         {120, 46}},
        {"a wide child after another moves to a new row",
         {{50, 20}, {300, 20}, {50, 20}},
         120,
         {{0, 0}, {0, 26}, {0, 52}},
         {120, 72}},
        {"trailing spacing does not count", {{57, 10}, {57, 10}}, 120, {{0, 0}, {63, 0}}, {120, 10}},
    };
    for (const Case& c : cases) {
        const FlowLayout::Rows rows = FlowLayout::computeRows(c.children, c.width, 6);
        EXPECT_EQ(origins(rows.frames), c.origins) << c.name;
        EXPECT_EQ(rows.size, c.size) << c.name;
        for (qsizetype i = 0; i < rows.frames.size(); ++i) {
            EXPECT_EQ(rows.frames[i].size(), c.children[i]) << c.name << ": a child keeps its ideal size";
        }
    }
}

TEST(FlowLayoutTest, WithoutAProposedWidthRowsBreakAt240)
{
    EXPECT_EQ(FlowLayout::sizeThatFits({}, std::nullopt, 6), QSizeF(240, 0));
    // Four 56-wide chips take 242 points with their gaps: the fourth wraps.
    EXPECT_EQ(FlowLayout::sizeThatFits(chips(4, 56), std::nullopt, 6), QSizeF(240, 46));
    EXPECT_EQ(FlowLayout::sizeThatFits(chips(4, 56), 300, 6), QSizeF(300, 20));
    // A single chip wider than 240 is the one row wider than that.
    EXPECT_EQ(FlowLayout::sizeThatFits(chips(1, 400), std::nullopt, 6), QSizeF(240, 20));
}

TEST(FlowLayoutTest, PlacementBreaksAtTheGrantedBoundsAndShiftsByTheirOrigin)
{
    EXPECT_TRUE(FlowLayout::placeSubviews(QRectF(10, 10, 100, 100), {}, 6).isEmpty());
    EXPECT_EQ(origins(FlowLayout::placeSubviews(QRectF(10, 30, 120, 50), chips(3), 6)),
              (QList<QPointF>{{10, 30}, {66, 30}, {10, 56}}));
    // One child sits at the top-left corner, whatever the width.
    EXPECT_EQ(FlowLayout::placeSubviews(QRectF(5, 7, 0, 0), chips(1), 6), (QList<QRectF>{{5, 7, 50, 20}}));
    // The sizing pass may have reported 240; placement wraps at the width it was given.
    EXPECT_EQ(origins(FlowLayout::placeSubviews(QRectF(0, 0, 300, 0), chips(4, 56), 6)),
              (QList<QPointF>{{0, 0}, {62, 0}, {124, 0}, {186, 0}}));
    // A rectangle stored with a negative width counts by its absolute width.
    EXPECT_EQ(origins(FlowLayout::placeSubviews(QRectF(120, 0, -120, 40), chips(3), 6)),
              (QList<QPointF>{{0, 0}, {56, 0}, {0, 26}}));
}
