/*
 * Tests Rect and Region against a bitmap model. Bitmap holds a region's covered pixels in a 64 by
 * 64 square, one 64-bit word per row. coverage, nodesOf and invariantFault read a region through
 * its node list. Nodes form bands of equal top and bottom, nodes in a band are apart and ordered
 * by left edge, bands do not overlap, and the bounding rectangle is the nodes' extent. A region
 * with no nodes covers its bounding rectangle. The random test runs 300 seeded sequences over four
 * regions and compares each region with its bitmap after every step. RegionTest acquires the node
 * pool, allocator B, and checks at teardown that every block came back.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/allocators.h"
#include "common/diagnostics.h"
#include "common/region.h"

using namespace Bk::GP;

namespace {

// 64 pixels, so one row fits exactly in a uint64_t.
constexpr int kSide = 64;

// The covered set of a region inside [0,64)², one bit per pixel.
struct Bitmap {
    std::array<uint64_t, kSide> rows{};

    bool operator==(const Bitmap&) const = default;

    // Sets bits left to right − 1, clamped to the square. right == 64 is handled apart because
    // shifting a 64-bit one by 64 is undefined. For (2, 5): (1<<5) − 1 = 0b11111, and clearing
    // (1<<2) − 1 = 0b11 leaves 0b11100.
    static uint64_t spanMask(int left, int right) {
        left = std::max(left, 0);
        right = std::min(right, kSide);
        if (left >= right) return 0;
        uint64_t upTo = right == 64 ? ~uint64_t(0) : (uint64_t(1) << right) - 1;
        return upTo & ~((uint64_t(1) << left) - 1);
    }
    void fill(const Rect& r) {
        // An empty rectangle adds nothing, and rows outside the square are skipped.
        if (r.isEmpty()) return;
        const uint64_t mask = spanMask(r.left, r.right);
        for (int y = std::max(r.top, 0); y < std::min(r.bottom, kSide); ++y)
            rows[y] |= mask;
    }
    Bitmap operator|(const Bitmap& o) const {
        Bitmap m;
        for (int y = 0; y < kSide; ++y)
            m.rows[y] = rows[y] | o.rows[y];
        return m;
    }
    Bitmap operator&(const Bitmap& o) const {
        Bitmap m;
        for (int y = 0; y < kSide; ++y)
            m.rows[y] = rows[y] & o.rows[y];
        return m;
    }
    // Rows shifted out of the square are dropped, and bits pushed past either end fall off the
    // word. The model therefore matches only translations kept inside the square, which the random
    // test chooses.
    Bitmap shifted(int dx, int dy) const {
        Bitmap m;
        for (int y = 0; y < kSide; ++y) {
            if (y + dy < 0 || y + dy >= kSide) continue;
            m.rows[y + dy] = dx >= 0 ? rows[y] << dx : rows[y] >> -dx;
        }
        return m;
    }
    Bitmap clippedTo(const Rect& r) const {
        Bitmap window;
        window.fill(r);
        return *this & window;
    }
    bool empty() const {
        for (uint64_t row : rows)
            if (row) return false;
        return true;
    }
    // One text line per row, x growing to the right, '#' for covered, for failure messages.
    std::string dump() const {
        std::string text;
        for (uint64_t row : rows) {
            for (int x = 0; x < kSide; ++x)
                text += (row >> x) & 1 ? '#' : '.';
            text += '\n';
        }
        return text;
    }
};

Bitmap coverage(const Region& region) {
    Bitmap m;
    // A region without nodes covers its bounding rectangle. An empty region's bounds are empty, so
    // fill adds nothing.
    if (!region.getFirstNode()) m.fill(region.getBoundingRect());
    for (auto* node = region.getFirstNode(); node; node = node->next)
        m.fill(node->rect);
    return m;
}

std::vector<Rect> nodesOf(const Region& region) {
    std::vector<Rect> rects;
    for (auto* node = region.getFirstNode(); node; node = node->next)
        rects.push_back(node->rect);
    return rects;
}

// Structural invariants every operation keeps; empty string when they hold.
std::string invariantFault(const Region& region) {
    const Rect& bounds = region.getBoundingRect();
    if (bounds.isEmpty() && bounds != Rect{}) return "empty bounds not stored as zeros";
    uint32_t count = 0;
    const Region::tNode* previous = nullptr;
    Rect extent;
    for (auto* node = region.getFirstNode(); node; previous = node, node = node->next) {
        ++count;
        const Rect& r = node->rect;
        if (node->previous != previous) return "broken back link";
        if (r.isEmpty()) return "empty node";
        extent.unite(r);
        if (!previous) continue;
        const Rect& p = previous->rect;
        // Within a band, nodes share top and bottom. A node starting a new band must begin at or
        // below the previous band's bottom.
        if (r.top == p.top) {
            if (r.bottom != p.bottom) return "same top, different bottom";
            // Using <= also rejects spans that touch, so touching spans in a band must have been
            // joined into one node.
            if (r.left <= p.right) return "nodes of a band overlap or touch";
        } else if (r.top < p.bottom) {
            return "bands unsorted or overlapping";
        }
    }
    if (previous != region.getLastNode()) return "last node wrong";
    if (count != region.getNodeCount()) return "count differs from the nodes";
    // Checked only when there are nodes, since a node-less region keeps its covered rectangle in
    // the bounds.
    if (count != 0 && extent != bounds) return "bounding rectangle is not the extent";
    return {};
}

// Compares the covered pixels under r with all of r's pixels: none gives outside, all gives
// inside, and anything between gives partly inside.
int32_t oracleRectIn(const Bitmap& covered, const Rect& r) {
    if (r.isEmpty()) return Region::kOutside;
    Bitmap window;
    window.fill(r);
    const Bitmap in = covered & window;
    if (in.empty()) return Region::kOutside;
    return in == window ? Region::kInside : Region::kPartlyInside;
}

// The nodes returned, in order, are exactly those whose edges cross r's. Edges only: an empty r
// still meets the nodes it lies on.
::testing::AssertionResult findIntersectingMatches(const Region& region, const Rect& r) {
    std::vector<const Region::tNode*> expected;
    for (auto* node = region.getFirstNode(); node; node = node->next) {
        const Rect& n = node->rect;
        if (n.left < r.right && r.left < n.right && n.top < r.bottom && r.top < n.bottom)
            expected.push_back(node);
    }
    std::vector<const Region::tNode*> found;
    for (auto* node = region.findIntersecting(nullptr, r); node; node = region.findIntersecting(node, r)) {
        found.push_back(node);
        // More results than nodes means the iteration has looped, so it is cut off instead of
        // running forever.
        if (found.size() > region.getNodeCount())
            return ::testing::AssertionFailure() << "iteration does not end";
    }
    if (found != expected)
        return ::testing::AssertionFailure()
               << "found " << found.size() << " nodes, expected " << expected.size();
    return ::testing::AssertionSuccess();
}

Rect rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    return Rect{l, t, r, b};
}

class RegionTest : public ::testing::Test {
protected:
    void SetUp() override { Region::acquirePool(); }
    void TearDown() override {
        EXPECT_EQ(allocatorB::blocksInUse(), 0u) << "a region leaked nodes";
        Region::releasePool();
    }
};

void build(Region& region, std::initializer_list<Rect> rects) {
    for (const Rect& r : rects)
        region.addRect(r);
}

} // namespace

// ---- Rect -------------------------------------------------------------------------------------

TEST(RectTest, OperationTable) {
    // Each row gives two rectangles with the expected overlap and containment, and the expected
    // intersection and bounding union.
    struct Case {
        const char* what;
        Rect a;
        Rect b;
        bool overlaps;
        bool aContainsB;
        Rect intersection;
        Rect unionBox;
    };
    const Case cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, true, false, {5, 5, 10, 10}, {0, 0, 15, 15}},
        {"touch at the right edge", {0, 0, 10, 10}, {10, 0, 20, 10}, false, false, {}, {0, 0, 20, 10}},
        {"touch at the bottom edge", {0, 0, 10, 10}, {0, 10, 10, 20}, false, false, {}, {0, 0, 10, 20}},
        {"inside", {0, 0, 10, 10}, {2, 2, 8, 8}, true, true, {2, 2, 8, 8}, {0, 0, 10, 10}},
        {"equal", {-5, -5, 5, 5}, {-5, -5, 5, 5}, true, true, {-5, -5, 5, 5}, {-5, -5, 5, 5}},
        {"other empty", {0, 0, 10, 10}, {3, 3, 3, 9}, false, true, {}, {0, 0, 10, 10}},
        {"this empty", {4, 4, 2, 8}, {0, 0, 10, 10}, false, false, {}, {0, 0, 10, 10}},
        {"apart", {0, 0, 10, 10}, {20, 20, 30, 30}, false, false, {}, {0, 0, 30, 30}},
        {"negative",
         {-20, -20, -10, -10},
         {-15, -30, 0, -12},
         true,
         false,
         {-15, -20, -10, -12},
         {-20, -30, 0, -10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // overlaps is checked both ways round, since it must be symmetric.
        EXPECT_EQ(c.a.overlaps(c.b), c.overlaps);
        EXPECT_EQ(c.b.overlaps(c.a), c.overlaps);
        // An empty other rectangle counts as contained ("other empty"), but an empty rectangle
        // contains nothing, not even another empty one.
        EXPECT_EQ(c.a.containsRect(c.b), c.aContainsB);
        Rect i = c.a;
        i.intersect(c.b);
        EXPECT_EQ(i, c.intersection);
        Rect u = c.a;
        u.unite(c.b);
        // An empty operand adds nothing to the union ("this empty" gives b unchanged); edges that
        // only touch still extend the box.
        EXPECT_EQ(u, c.unionBox);
    }

    const Rect r{0, 0, 10, 10};
    EXPECT_TRUE(r.contains({0, 0}));
    EXPECT_TRUE(r.contains({9, 9}));
    EXPECT_FALSE(r.contains({10, 5}));
    EXPECT_FALSE(r.contains({5, 10}));
    EXPECT_FALSE(r.contains({-1, 5}));
    EXPECT_FALSE(Rect{}.contains({0, 0}));
    EXPECT_FALSE(Rect{}.containsRect(Rect{}));

    Rect p;
    p.fromPositionSize(3, -4, 10, 20);
    EXPECT_EQ(p, rect(3, -4, 13, 16));
    // INT32_MAX + 1 wraps to INT32_MIN, so right < left and the rectangle is empty.
    p.fromPositionSize(INT32_MAX, 0, 1, 1);
    EXPECT_TRUE(p.isEmpty()) << "edges wrap, they do not overflow";
}

// ---- Region: fixed cases ------------------------------------------------------------------------

TEST_F(RegionTest, AddingTwoOverlappingRectanglesGivesThreeBands) {
    Region region;
    // Rows 0 to 4 hold only the first square, rows 5 to 9 the joined span 0 to 15 of both, and
    // rows 10 to 14 only the second, giving three single-node bands.
    build(region, {{0, 0, 10, 10}, {5, 5, 15, 15}});
    EXPECT_EQ(nodesOf(region), (std::vector<Rect>{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));
    EXPECT_EQ(region.getBoundingRect(), rect(0, 0, 15, 15));
    EXPECT_EQ(region.getNodeCount(), 3u);
}

TEST_F(RegionTest, SimpleFormsAndShortcuts) {
    Region region;
    // A lone rectangle is kept as the bounding rectangle alone, with no nodes.
    region.addRect({2, 2, 8, 8});
    EXPECT_EQ(region.getNodeCount(), 0u);
    EXPECT_TRUE(region.isSimple());
    EXPECT_EQ(region.getBoundingRect(), rect(2, 2, 8, 8));

    // A rectangle inside the simple one, and an empty one, change nothing.
    region.addRect({3, 3, 5, 5});
    region.addRect({4, 4, 4, 9});
    EXPECT_EQ(region.getNodeCount(), 0u);
    EXPECT_EQ(region.getBoundingRect(), rect(2, 2, 8, 8));

    // A rectangle containing the simple one replaces it, still with no nodes.
    region.addRect({0, 0, 10, 10});
    EXPECT_EQ(region.getNodeCount(), 0u);
    EXPECT_EQ(region.getBoundingRect(), rect(0, 0, 10, 10));

    // Side by side in the same rows: one node per band.
    region.addRect({10, 0, 20, 10});
    EXPECT_EQ(nodesOf(region), (std::vector<Rect>{{0, 0, 20, 10}}));
    EXPECT_TRUE(region.isSimple()) << "one node equal to the bounding rectangle";

    // findIntersecting walks nodes, so a region with one node finds it, while a simple region with
    // none finds nothing.
    EXPECT_EQ(region.findIntersecting(nullptr, {0, 0, 5, 5}), region.getFirstNode());
    Region plain;
    plain.setRect({0, 0, 5, 5});
    EXPECT_EQ(plain.findIntersecting(nullptr, {0, 0, 5, 5}), nullptr) << "nodes only";

    // An empty rectangle makes an empty region whose bounds are the zero rectangle.
    plain.setRect({5, 5, 1, 9});
    EXPECT_EQ(plain.getBoundingRect(), Rect{});
    plain.translate(3, 4);
    EXPECT_EQ(plain.getBoundingRect(), Rect{}) << "an empty region does not move";
}

TEST_F(RegionTest, UniteAndIntersectShortcuts) {
    Region complex;
    build(complex, {{0, 0, 10, 10}, {20, 5, 30, 15}});
    Region empty;
    Region result;
    build(result, {{40, 40, 50, 50}, {60, 0, 61, 1}});

    // A region united with itself, or with an empty region, gives a copy of the other operand; the
    // result's previous nodes are replaced.
    Region::unite(result, complex, complex);
    EXPECT_EQ(nodesOf(result), nodesOf(complex));
    Region::unite(result, empty, complex);
    EXPECT_EQ(nodesOf(result), nodesOf(complex));
    Region::unite(result, complex, empty);
    EXPECT_EQ(result.getBoundingRect(), complex.getBoundingRect());

    // Intersecting with an empty region leaves the result empty.
    Region::intersect(result, complex, empty);
    EXPECT_EQ(result.getNodeCount(), 0u);
    EXPECT_EQ(result.getBoundingRect(), Rect{});

    Region far;
    build(far, {{100, 100, 110, 110}, {120, 100, 130, 110}});
    build(result, {{1, 1, 2, 2}, {5, 5, 6, 6}});
    // Operands with disjoint bounds give an empty result, whatever the result held before.
    Region::intersect(result, complex, far);
    EXPECT_EQ(result.getNodeCount(), 0u);
    EXPECT_EQ(result.getBoundingRect(), Rect{});

    Region a;
    Region b;
    a.setRect({0, 0, 10, 10});
    b.setRect({5, -5, 20, 5});
    // Two simple regions intersect to a simple region of their overlap: x 5 to 10, y 0 to 5.
    Region::intersect(result, a, b);
    EXPECT_EQ(result.getNodeCount(), 0u);
    EXPECT_EQ(result.getBoundingRect(), rect(5, 0, 10, 5));
}

// Bands that meet vertically but whose spans miss each other: the overlap step appends nothing,
// which must neither crash nor disturb the bands around it.
TEST_F(RegionTest, IntersectWithBandsThatMissHorizontally) {
    Region a;
    // a's middle band, rows 10 to 20, spans 20 to 30, which neither of b's spans (5 to 8 and 40 to
    // 50) meets. That band produces nothing, and only rows 0 to 10 and 20 to 30 survive as 5 to 8.
    build(a, {{0, 0, 10, 10}, {20, 10, 30, 20}, {0, 20, 10, 30}});
    Region b;
    build(b, {{5, 0, 8, 30}, {40, 0, 50, 30}});

    Region result;
    Region::intersect(result, a, b);
    EXPECT_EQ(nodesOf(result), (std::vector<Rect>{{5, 0, 8, 10}, {5, 20, 8, 30}}));
    EXPECT_EQ(result.getBoundingRect(), rect(5, 0, 8, 30));

    Region middle;
    build(middle, {{12, 0, 18, 30}, {40, 0, 50, 30}});
    // The result is also an operand here, and the span 12 to 18 misses every span of a, so a
    // becomes empty.
    Region::intersect(a, a, middle);
    EXPECT_EQ(a.getNodeCount(), 0u);
    EXPECT_EQ(a.getBoundingRect(), Rect{});
}

// The rectIn cases worth naming, on a region with a hole: two bands of two nodes each around an
// uncovered middle column and a lower band under the whole width.
TEST_F(RegionTest, RectInTable) {
    Region region;
    // Band 0 to 10 holds 0 to 10 and 20 to 30, with a hole from 10 to 20; band 10 to 20 spans 0 to
    // 30.
    build(region, {{0, 0, 10, 10}, {20, 0, 30, 10}, {0, 10, 30, 20}});
    const Bitmap covered = coverage(region);
    struct Case {
        const char* what;
        Rect r;
        int32_t expected;
    };
    const Case cases[] = {
        {"empty rectangle", {5, 5, 5, 8}, Region::kOutside},
        {"exactly one node", {0, 0, 10, 10}, Region::kInside},
        {"inside the lower band", {2, 12, 28, 18}, Region::kInside},
        {"across two bands, covered", {2, 5, 8, 15}, Region::kInside},
        {"in the hole", {12, 2, 18, 8}, Region::kOutside},
        {"straddling the hole's edge", {8, 2, 12, 8}, Region::kPartlyInside},
        {"straddling the region's edge", {25, 15, 35, 25}, Region::kPartlyInside},
        {"from the hole downward", {12, 5, 18, 15}, Region::kPartlyInside},
        {"outside the bounds", {40, 40, 50, 50}, Region::kOutside},
        {"touching the outer edge", {30, 0, 40, 20}, Region::kOutside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(region.rectIn(c.r), c.expected);
        // The oracle is checked against the same table, so the expected values also test the
        // bitmap model.
        EXPECT_EQ(oracleRectIn(covered, c.r), c.expected);
        EXPECT_TRUE(findIntersectingMatches(region, c.r));
    }
}

// ---- Region: randomised against the bitmap oracle ---------------------------------------------

TEST_F(RegionTest, RandomOperationsMatchBitmapOracle) {
    constexpr int kRegions = 4;
    // The largest node count seen, checked at the end to show the sequences built complex regions.
    uint32_t mostNodes = 0;
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto uniform = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };
        // Mostly small rectangles, so that regions grow many bands; a few empty ones.
        auto randomRect = [&]() {
            // One rectangle in four may grow to 40 pixels; the rest stay within 12.
            const int maxSize = uniform(0, 3) == 0 ? 40 : 12;
            const int left = uniform(0, kSide - 1);
            const int top = uniform(0, kSide - 1);
            // One time in sixteen the lower bound is −3, so the width may be zero or negative and
            // the rectangle empty.
            const int width = uniform(uniform(0, 15) == 0 ? -3 : 1, maxSize);
            const int height = uniform(uniform(0, 15) == 0 ? -3 : 1, maxSize);
            // Right and bottom are clamped to 64, so every rectangle stays inside the square the
            // bitmap models.
            return Rect{left, top, std::min(left + width, kSide), std::min(top + height, kSide)};
        };

        std::vector<std::unique_ptr<Region>> regions;
        std::array<Bitmap, kRegions> oracle{};
        for (int i = 0; i < kRegions; ++i)
            regions.push_back(std::make_unique<Region>());

        for (int step = 0; step < 200; ++step) {
            const int op = uniform(0, 99);
            const int t = uniform(0, kRegions - 1);
            // The operands are often the same region as the result or as each other.
            const int a = uniform(0, kRegions - 1);
            const int b = uniform(0, kRegions - 1);
            Region& target = *regions[t];
            std::string what;
            if (op < 40) {
                const Rect r = randomRect();
                what = "addRect";
                target.addRect(r);
                oracle[t].fill(r);
            } else if (op < 60) {
                what = "unite";
                Region::unite(target, *regions[a], *regions[b]);
                oracle[t] = oracle[a] | oracle[b];
            } else if (op < 78) {
                what = "intersect";
                Region::intersect(target, *regions[a], *regions[b]);
                oracle[t] = oracle[a] & oracle[b];
            } else if (op < 86) {
                what = "translate";
                const Rect bounds = target.getBoundingRect();
                // An empty region has nothing to move; continue also skips this step's checks.
                if (bounds.isEmpty()) continue;
                // dx runs from −left to 64 − right, so the bounds stay inside the square and the
                // bitmap shift loses nothing. Bounds 10 to 50 allow dx from −10 to 14.
                const int dx = uniform(-bounds.left, kSide - bounds.right);
                const int dy = uniform(-bounds.top, kSide - bounds.bottom);
                target.translate(dx, dy);
                oracle[t] = oracle[t].shifted(dx, dy);
            } else if (op < 93) {
                what = "copyTo";
                regions[a]->copyTo(target);
                oracle[t] = oracle[a];
            } else if (op < 98) {
                what = "take";
                // take empties the source, so the source's model is cleared. Taking from itself
                // leaves the region as it was.
                target.take(*regions[a]);
                if (a != t) {
                    oracle[t] = oracle[a];
                    oracle[a] = Bitmap{};
                }
            } else {
                what = "clear";
                target.clear();
                oracle[t] = Bitmap{};
            }
            SCOPED_TRACE("step " + std::to_string(step) + " " + what);

            for (int i = 0; i < kRegions; ++i) {
                const Region& region = *regions[i];
                mostNodes = std::max(mostNodes, region.getNodeCount());
                // ASSERT stops at the first broken region, so one fault does not bury the report
                // under later ones.
                ASSERT_EQ(invariantFault(region), "") << "region " << i;
                ASSERT_EQ(coverage(region), oracle[i]) << "region " << i << " covers\n"
                                                       << coverage(region).dump() << "expected\n"
                                                       << oracle[i].dump();
            }

            for (int probe = 0; probe < 3; ++probe) {
                Rect r = randomRect();
                // The first probe often uses a node's own rectangle, or that rectangle grown by
                // one pixel on every side, to test rectIn and findIntersecting exactly at node
                // edges.
                if (probe == 0 && target.getFirstNode()) {
                    // A node's own rectangle, or one grown by a unit on every side.
                    auto* node = target.getFirstNode();
                    // uniform(0, count − 1) picks a node index, and following next that many times
                    // reaches the node.
                    for (int skip = uniform(0, int(target.getNodeCount()) - 1); skip > 0; --skip)
                        node = node->next;
                    r = node->rect;
                    if (uniform(0, 1)) r = {r.left - 1, r.top - 1, r.right + 1, r.bottom + 1};
                }
                ASSERT_EQ(target.rectIn(r), oracleRectIn(oracle[t], r))
                    << "rect " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
                ASSERT_TRUE(findIntersectingMatches(target, r));
            }
        }
    }
    EXPECT_GE(mostNodes, 40u) << "the sequences should build complex regions";
}

// ---- pool B ------------------------------------------------------------------------------------

TEST(RegionPoolTest, NodesComeFromPoolBAndAllReturn) {
    // One rectangle needs no node, but the second one does. Without the pool the allocation throws
    // std::bad_alloc.
    EXPECT_THROW(
        {
            Region region;
            build(region, {{0, 0, 1, 1}, {5, 5, 6, 6}});
        },
        std::bad_alloc)
        << "no nodes without the pool";

    Region::acquirePool();
    // The pool is reference counted: two acquires need two releases before it goes away.
    Region::acquirePool();
    EXPECT_EQ(allocatorB::references(), 2u);
    // Pool B's blocks are exactly the size of one node.
    EXPECT_EQ(allocatorB::pool().blockSizeBytes(), sizeof(Region::tNode));
    {
        std::vector<std::unique_ptr<Region>> regions;
        for (int i = 0; i < 50; ++i) {
            regions.push_back(std::make_unique<Region>());
            for (int j = 0; j < 200; ++j)
                regions.back()->addRect({j * 3 % 997, j * 7 % 991, j * 3 % 997 + 2, j * 7 % 991 + 2});
        }
        Region sum;
        for (auto& region : regions)
            Region::unite(sum, sum, *region);
        EXPECT_GT(allocatorB::blocksInUse(), 8192u) << "enough nodes for a second chunk";
        for (auto* node = sum.getFirstNode(); node; node = node->next)
            ASSERT_EQ(reinterpret_cast<uintptr_t>(node) % alignof(Region::tNode), 0u);
    }
    // Destroying every region returns all their nodes to the pool.
    EXPECT_EQ(allocatorB::blocksInUse(), 0u);

    // One release of two leaves the pool alive, with one reference.
    Region::releasePool();
    EXPECT_EQ(allocatorB::references(), 1u);
    EXPECT_NE(allocatorB::lock(), nullptr) << "still held once";

    // Releasing the pool under a region that holds nodes would leave them dangling.
    setThrowOnAssertion(true);
    {
        Region holder;
        build(holder, {{0, 0, 1, 1}, {5, 5, 6, 6}});
        // Releasing under a region that still has nodes asserts and leaves the reference count at
        // 1.
        EXPECT_THROW(Region::releasePool(), Assertion::exception);
        EXPECT_EQ(allocatorB::references(), 1u);
    }
    setThrowOnAssertion(false);
    // The last release drops the count to 0 and clears the lock.
    Region::releasePool();
    EXPECT_EQ(allocatorB::references(), 0u);
    EXPECT_EQ(allocatorB::lock(), nullptr);
}

// Regions belong to one thread each, but every thread's nodes come from the one pool.
TEST(RegionPoolTest, ThreadsShareThePool) {
    Region::acquirePool();
    auto work = [](int seed) {
        std::mt19937 random(seed);
        auto coordinate = [&] { return std::uniform_int_distribution<int>(0, 500)(random); };
        for (int round = 0; round < 20; ++round) {
            Region a;
            Region b;
            for (int i = 0; i < 60; ++i) {
                const int x = coordinate();
                const int y = coordinate();
                a.addRect({x, y, x + 20, y + 20});
                b.addRect({y, x, y + 15, x + 25});
            }
            // Each thread unites and intersects with the result also an operand, while all four
            // threads allocate from pool B at once.
            Region::unite(a, a, b);
            Region::intersect(b, a, b);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back(work, t + 1);
    for (auto& thread : threads)
        thread.join();
    // Every node from every thread has been returned once the threads end.
    EXPECT_EQ(allocatorB::blocksInUse(), 0u);
    Region::releasePool();
}
