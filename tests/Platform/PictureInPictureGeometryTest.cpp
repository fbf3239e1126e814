// SPDX-FileCopyrightText: The Lumbrel developers
// SPDX-License-Identifier: GPL-3.0-or-later

// Where the picture-in-picture window opens and how a drag on its edges resizes it.
#include "Platform/PictureInPictureWindow.h"

#include <gtest/gtest.h>

namespace
{

using namespace Platform::PictureInPictureGeometry;

// The limits used below follow from this size: 45 % of the width is 576, 60 % of the height is
// 480.
const QRect kScreen(0, 0, 1280, 800);

// The first three shapes cover the same area, 129600 square pixels (480x270, 270x480, 360x360);
// the limits then cut the others down. The corner check at the end uses an area that starts at y =
// 30, so its origin counts: x = 1280 - 24 - 270 = 986 and y = 30 + 800 - 24 - 480 = 326.
TEST(PictureInPictureGeometry, OpensInTheVideosShapeWithinTheScreen)
{
    struct Case {
        const char* name;
        double aspect;
        QRect available;
        QSize expected;
    } cases[] = {
        {"landscape 16:9", 16.0 / 9.0, kScreen, QSize(480, 270)},
        {"portrait 9:16", 9.0 / 16.0, kScreen, QSize(270, 480)},
        {"square", 1.0, kScreen, QSize(360, 360)},
        // 60 % of a 600 px high area: a portrait window no taller than 360.
        {"portrait on a low screen", 9.0 / 16.0, QRect(0, 0, 1024, 600), QSize(203, 360)},
        {"landscape on a narrow screen", 16.0 / 9.0, QRect(0, 0, 800, 1280), QSize(360, 203)},
        // A sliver of a video: thin, never wider than 45 % of the screen nor longer than 60 % of it.
        {"a wide sliver", 20.0, kScreen, QSize(576, 29)},
        {"a tall sliver", 1.0 / 20.0, kScreen, QSize(24, 480)},
        {"no size known: 16:9", 0.0, kScreen, QSize(480, 270)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(initialSize(c.aspect, c.available), c.expected);
    }
    // In the bottom-right corner of the free area, 24 px from its edges.
    EXPECT_EQ(initialGeometry(9.0 / 16.0, QRect(0, 30, 1280, 800)), QRect(986, 326, 270, 480));
}

// For 9:16 a width of 150 gives 150 * 16 / 9 = 266.7, rounded to 267. For 16:9 the same width
// would be only 84 high, and 160x90 is expected instead. The 20:1 sliver stops at 480 wide and is
// allowed to be just 24 high.
TEST(PictureInPictureGeometry, SmallestWindowHoldsTheControls)
{
    EXPECT_EQ(minimumSize(16.0 / 9.0), QSize(160, 90));
    EXPECT_EQ(minimumSize(9.0 / 16.0), QSize(150, 267));
    EXPECT_EQ(minimumSize(1.0), QSize(150, 150));
    EXPECT_EQ(minimumSize(20.0), QSize(480, 24));
}

// On a corner the direction that asks for the larger window leads: (60, 60) means 330 wide, hence
// 587 high, because 540 high would need only 304 of width. Dragging the top-left corner keeps the
// bottom-right at (370, 580), so the new origin is 370 - 330 = 40 and 580 - 587 = -7, above the
// screen's top.
TEST(PictureInPictureGeometry, ResizingKeepsTheShapeAndTheOppositeCorner)
{
    const QRect start(100, 100, 270, 480); // 9:16
    const double aspect = 9.0 / 16.0;
    const QSize minimum = minimumSize(aspect);
    // A single edge leaves the other axis centred. With the right edge pulled to 360 wide, the
    // height becomes 640 about the old middle at 340, so the top is 340 - 320 = 20.
    struct Case {
        const char* name;
        QPoint delta;
        Qt::Edges edges;
        QRect expected;
    } cases[] = {
        {"bottom-right corner out", {60, 60}, Qt::BottomEdge | Qt::RightEdge, {100, 100, 330, 587}},
        {"bottom-right corner, mostly down", {0, 160}, Qt::BottomEdge | Qt::RightEdge, {100, 100, 360, 640}},
        {"top-left corner out keeps the bottom-right",
         {-60, -10},
         Qt::TopEdge | Qt::LeftEdge,
         {40, -7, 330, 587}},
        {"right edge grows about the middle", {90, 0}, Qt::RightEdge, {100, 20, 360, 640}},
        {"bottom edge", {0, -160}, Qt::BottomEdge, {145, 100, 180, 320}},
        {"down to the smallest", {-500, -500}, Qt::BottomEdge | Qt::RightEdge, {100, 100, 150, 267}},
        // No taller than the screen.
        {"up to the screen", {2000, 2000}, Qt::BottomEdge | Qt::RightEdge, {100, 100, 450, 800}},
        {"no edge: nothing", {50, 50}, Qt::Edges(), start},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resized(start, c.delta, c.edges, aspect, minimum, kScreen), c.expected);
    }
}

// The side that moved further from the previous size leads: 530x120 after 480x270 changed by 50
// and 150, so the height decides and the width becomes 120 * 16 / 9 = 213. The limits come
// afterwards: 2400 wide would be 1350 high and is brought down to 1280x720.
TEST(PictureInPictureGeometry, ASizeFromTheWindowManagerComesBackToTheShape)
{
    const double wide = 16.0 / 9.0;
    const QSize previous(480, 270);
    const QSize minimum = minimumSize(wide);
    struct Case {
        const char* name;
        QSize size;
        QSize previous;
        double aspect;
        QSize expected;
    } cases[] = {
        {"wider: the width leads", {680, 270}, previous, wide, {680, 383}},
        {"lower: the height leads", {480, 120}, previous, wide, {213, 120}},
        {"both, the height more", {530, 120}, previous, wide, {213, 120}},
        {"below the smallest", {100, 40}, previous, wide, minimum},
        {"beyond the screen", {2400, 300}, previous, wide, {1280, 720}},
        {"in shape: unchanged", {640, 360}, previous, wide, {640, 360}},
        {"a pixel off: the window manager's rounding stays", {641, 360}, previous, wide, {641, 360}},
        {"no previous size: the width", {400, 400}, QSize(), wide, {400, 225}},
        {"portrait, taller", {270, 700}, {270, 480}, 9.0 / 16.0, {394, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The minimum is worked out for each case because the last one is portrait.
        EXPECT_EQ(keptInShape(c.size, c.previous, c.aspect, minimumSize(c.aspect), kScreen.size()),
                  c.expected);
    }
}

TEST(PictureInPictureGeometry, EdgesNearTheBorderOnly)
{
    const QSizeF size(270, 480);
    EXPECT_EQ(edgesAt({135, 240}, size), Qt::Edges());
    EXPECT_EQ(edgesAt({2, 240}, size), Qt::LeftEdge);
    EXPECT_EQ(edgesAt({268, 478}, size), Qt::RightEdge | Qt::BottomEdge);
    EXPECT_EQ(edgesAt({3, 3}, size), Qt::LeftEdge | Qt::TopEdge);
    // These two lines pin the border's width: 471 is 9 px from the bottom and hits nothing, 472 is
    // 8 px away and counts.
    EXPECT_EQ(edgesAt({135, 471}, size), Qt::Edges());
    EXPECT_EQ(edgesAt({135, 472}, size), Qt::BottomEdge);
}

} // namespace
