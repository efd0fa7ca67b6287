// The window system's region: every operation against a pixel map, and the banded form it keeps.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "user32/region.h"

using Bk::Platform::User::Region;

namespace {

// The size of the pixel map. Random coordinates run from 0 to kW and 0 to kH inclusive, so a
// rectangle may be empty, and both pixelsOf and paint clip to this area.
constexpr int kW = 40, kH = 30;
using Pixels = std::vector<bool>; // kW x kH

// Fails if any pixel is set twice, because the region's rectangles must be disjoint.
Pixels pixelsOf(const Region& region) {
    Pixels p(kW * kH, false);
    for (const RECT& r : region.rects())
        for (LONG y = std::max(r.top, LONG{0}); y < std::min(r.bottom, LONG{kH}); ++y)
            for (LONG x = std::max(r.left, LONG{0}); x < std::min(r.right, LONG{kW}); ++x) {
                EXPECT_FALSE(p[y * kW + x]) << "rectangles overlap at " << x << "," << y;
                p[y * kW + x] = true;
            }
    return p;
}

// Sorted by band and column, a band's rectangles sharing top and bottom and apart, touching bands
// never with the same columns.
void expectBanded(const Region& region) {
    const auto& rects = region.rects();
    // band is the index of the first rectangle in the current band. A later rectangle either
    // shares that band's top, or starts a new band at or below its bottom.
    size_t band = 0;
    for (size_t i = 0; i < rects.size(); ++i) {
        const RECT& r = rects[i];
        // ASSERT returns only from this helper, which is why the test checks HasFailure
        // afterwards.
        ASSERT_TRUE(r.left < r.right && r.top < r.bottom) << "an empty rectangle at " << i;
        if (i == band) continue;
        if (r.top == rects[band].top) {
            EXPECT_EQ(r.bottom, rects[band].bottom) << i;
            // The comparison is strict, so columns that merely touch count as an error, because
            // they should be one rectangle.
            EXPECT_LT(rects[i - 1].right, r.left) << "columns of one band touch or overlap at " << i;
            continue;
        }
        EXPECT_GE(r.top, rects[band].bottom) << "bands overlap at " << i;
        // When a band begins exactly at the previous one's bottom with the same columns, the two
        // should have been one. For example, [0,4) over rows 0..2 and [0,4) over rows 2..4 must be
        // a single band 0..4.
        if (r.top == rects[band].bottom) {
            size_t next = i;
            while (next < rects.size() && rects[next].top == r.top) ++next;
            bool same = next - i == i - band;
            for (size_t k = 0; same && k < i - band; ++k)
                same = rects[band + k].left == rects[i + k].left && rects[band + k].right == rects[i + k].right;
            EXPECT_FALSE(same) << "bands at " << band << " and " << i << " should be one";
        }
        band = i;
    }
}

void paint(Pixels& p, const RECT& r, bool on) {
    for (LONG y = std::max(r.top, LONG{0}); y < std::min(r.bottom, LONG{kH}); ++y)
        for (LONG x = std::max(r.left, LONG{0}); x < std::min(r.right, LONG{kW}); ++x) p[y * kW + x] = on;
}

// How many rectangles the banded form of the pixels has: the runs of each band, rows with the same
// runs being one band.
size_t bandedCount(const Pixels& p) {
    // A row identical to the one above continues its band and adds nothing. Otherwise each run
    // start, a set pixel with none to its left, counts one rectangle. For example, a row with runs
    // 0..3 and 5..6 counts 2, and an identical row under it adds 0.
    size_t count = 0;
    std::vector<bool> previous;
    for (int y = 0; y < kH; ++y) {
        std::vector<bool> row(p.begin() + y * kW, p.begin() + (y + 1) * kW);
        if (row != previous)
            for (int x = 0; x < kW; ++x) count += row[x] && (x == 0 || !row[x - 1]);
        previous = row;
    }
    return count;
}

// An addition as the region makes it: the union, or its bounding box past kMaxRects rectangles.
void add(Pixels& p, const RECT& r) {
    // Paints the union first. If the banded count then exceeds kMaxRects, the model becomes the
    // bounding box of every set pixel.
    paint(p, r, true);
    if (bandedCount(p) <= Region::kMaxRects) return;
    // The box starts inverted, so the first set pixel sets all four edges.
    RECT box{kW, kH, 0, 0};
    for (LONG y = 0; y < kH; ++y)
        for (LONG x = 0; x < kW; ++x)
            if (p[y * kW + x]) box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                                      std::max(box.bottom, y + 1)};
    paint(p, box, true);
}

// Seed 11 makes the 200 rounds of 30 steps repeatable. Each step draws 0 to 9: 0 and 1 subtract, 2
// intersects with a rectangle, 3 intersects with a four-rectangle region, and 4 to 9 add.
TEST(Region, EveryOperationMatchesAPixelMapAndStaysBanded) {
    std::mt19937 random(11);
    auto coordinate = [&](int n) { return static_cast<LONG>(std::uniform_int_distribution<int>(0, n)(random)); };
    auto rect = [&] {
        LONG a = coordinate(kW), b = coordinate(kW), c = coordinate(kH), d = coordinate(kH);
        return RECT{std::min(a, b), std::min(c, d), std::max(a, b), std::max(c, d)};
    };
    for (int round = 0; round < 200; ++round) {
        Region region;
        Pixels model(kW * kH, false);
        for (int step = 0; step < 30; ++step) {
            const RECT r = rect();
            switch (std::uniform_int_distribution<int>(0, 9)(random)) {
            case 0:
            case 1:
                region.subtract(r);
                paint(model, r, false);
                break;
            case 2: {
                region.intersect(r);
                Pixels inside(kW * kH, false);
                paint(inside, r, true);
                for (size_t i = 0; i < model.size(); ++i) model[i] = model[i] && inside[i];
                break;
            }
            // The other region may itself have fallen back to a bounding box, so its model is
            // built with add too.
            case 3: {
                Region other;
                Pixels inside(kW * kH, false);
                for (int k = 0; k < 4; ++k) {
                    const RECT o = rect();
                    other.add(o);
                    add(inside, o);
                }
                region.intersect(other);
                for (size_t i = 0; i < model.size(); ++i) model[i] = model[i] && inside[i];
                break;
            }
            default:
                region.add(r);
                add(model, r);
            }
            ASSERT_EQ(pixelsOf(region), model) << "round " << round << ", step " << step;
            expectBanded(region);
            // The test stops at the first failure. The message's round and step locate it.
            if (HasFailure()) return;
        }
    }
}

TEST(Region, PiecesOfOneAreaBecomeItsRectangles) {
    struct Case {
        std::vector<RECT> added;
        std::vector<RECT> expected;
    } cases[] = {
        {{{0, 0, 5, 5}, {5, 0, 10, 5}, {0, 5, 5, 10}, {5, 5, 10, 10}}, {{0, 0, 10, 10}}},
        {{{5, 5, 10, 10}, {0, 5, 5, 10}, {5, 0, 10, 5}, {0, 0, 5, 5}}, {{0, 0, 10, 10}}},
        {{{0, 0, 10, 10}, {2, 2, 4, 4}, {0, 0, 10, 10}}, {{0, 0, 10, 10}}},
        {{{0, 0, 10, 4}, {0, 4, 4, 10}}, {{0, 0, 10, 4}, {0, 4, 4, 10}}},
        {{{0, 0, 4, 4}, {6, 0, 10, 4}}, {{0, 0, 4, 4}, {6, 0, 10, 4}}},
        {{{0, 0, 4, 2}, {0, 2, 4, 4}, {4, 0, 8, 4}}, {{0, 0, 8, 4}}},
    };
    for (const auto& c : cases) {
        Region region;
        for (const RECT& r : c.added) region.add(r);
        ASSERT_EQ(region.rects().size(), c.expected.size()) << c.added.size();
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const RECT& got = region.rects()[i];
            const RECT& want = c.expected[i];
            EXPECT_TRUE(got.left == want.left && got.top == want.top && got.right == want.right &&
                        got.bottom == want.bottom)
                << i;
        }
    }
}

// Removing the centre leaves one rectangle above, left and right ones in the middle band, and one
// below. Adding the centre back must merge them all into one.
TEST(Region, AHoleAndItsFillingLeaveTheWholeAgain) {
    Region region(RECT{0, 0, 30, 30});
    region.subtract(RECT{10, 10, 20, 20});
    EXPECT_EQ(region.rects().size(), 4u) << "above, left, right and below";
    EXPECT_FALSE(region.contains(15, 15));
    EXPECT_TRUE(region.contains(5, 15));
    region.add(RECT{10, 10, 20, 20});
    ASSERT_EQ(region.rects().size(), 1u);
    EXPECT_EQ(region.bounds().right, 30);
}

TEST(Region, PastItsLimitAnAdditionLeavesTheBoundingBox) {
    Region region;
    // Each rectangle has its own rows and columns, so none merge and the count reaches kMaxRects.
    // One more addition collapses everything to the box from 0,0 to 101,101.
    for (LONG i = 0; i < static_cast<LONG>(Region::kMaxRects); ++i) region.add(RECT{4 * i, 2 * i, 4 * i + 2, 2 * i + 1});
    EXPECT_EQ(region.rects().size(), Region::kMaxRects) << "scattered, and each kept";
    region.add(RECT{100, 100, 101, 101});
    ASSERT_EQ(region.rects().size(), 1u);
    const RECT box = region.rects()[0];
    EXPECT_TRUE(box.left == 0 && box.top == 0 && box.right == 101 && box.bottom == 101);
}

TEST(Region, OffsetsSaturateAtTheEndsOfLong) {
    // Moving 0..10 by kMax-5 clamps the right edge to kMax, leaving a width of 5. A further push
    // of 10 leaves nothing, and the region becomes empty.
    constexpr LONG kMax = std::numeric_limits<LONG>::max();
    Region region(RECT{0, 0, 10, 10});
    region.offset(kMax - 5, 0);
    ASSERT_EQ(region.rects().size(), 1u);
    EXPECT_EQ(region.rects()[0].left, kMax - 5);
    EXPECT_EQ(region.rects()[0].right, kMax);
    region.offset(10, 0);
    EXPECT_TRUE(region.empty()) << "pushed past the end, nothing is left";
}

} // namespace
