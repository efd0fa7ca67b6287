/*
 * Holds the banded rectangle set declared beside it. Every set operation goes through combine. It
 * sweeps both operands from top to bottom in horizontal slabs, and within each slab combineSpans
 * merges the two column lists. Then coalesce folds the slab into the band above it when their
 * columns match, which keeps the form unique. add, subtract and intersect pass a single rectangle
 * or another region's rectangles as the second operand, and only the two add calls apply the
 * rectangle limit afterwards.
 */
#include "user32/region.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace Bk::Platform::User {

// Clamps a 64-bit coordinate into LONG; for example, LONG's maximum plus 10 stays at LONG's
// maximum.
LONG saturated(int64_t v) {
    return static_cast<LONG>(
        std::clamp<int64_t>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

bool isEmptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Rectangles that are apart, or that only touch, give an all-zero RECT. For example, {0,0,10,10}
// and {10,0,20,10} give left 10 and right 10, which is empty.
RECT intersectRects(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return isEmptyRect(r) ? RECT{} : r;
}

namespace {

// The top given to a side with no bands left, so that std::min always picks the other side.
constexpr int64_t kBeyond = INT64_MAX;

// The end of the band that begins at `begin`.
size_t bandEnd(std::span<const RECT> rects, size_t begin) {
    // A band runs while the top stays the same, which holds only because the input is banded.
    size_t end = begin + 1;
    while (end < rects.size() && rects[end].top == rects[begin].top) ++end;
    return end;
}

// Appends the columns of `a` op `b` (each sorted and apart) as rectangles from y0 to y1.
template <class Operation>
void combineSpans(Operation op, std::span<const RECT> a, std::span<const RECT> b, LONG y0, LONG y1, std::vector<RECT>& out) {
    const size_t start = out.size();
    auto push = [&](LONG l, LONG r) { out.push_back(RECT{l, y0, r, y1}); };
    // A merge of two left-sorted column lists that takes the smaller left each time; for example,
    // a [0,5) and b [5,8) give the single column [0,8) because they touch.
    if (op == Operation::Unite) {
        size_t i = 0, j = 0;
        while (i < a.size() || j < b.size()) {
            const RECT& s = j >= b.size() || (i < a.size() && a[i].left < b[j].left) ? a[i++] : b[j++];
            // Touching or overlapping columns become one.
            if (out.size() > start && out.back().right >= s.left)
                out.back().right = std::max(out.back().right, s.right);
            else
                push(s.left, s.right);
        }
    } else if (op == Operation::Subtract) {
        // `j` only moves forward across a's columns, since both lists are sorted; columns of b
        // that end at or before s.left can never cut s or any later column.
        size_t j = 0;
        for (const RECT& s : a) {
            while (j < b.size() && b[j].right <= s.left) ++j;
            LONG from = s.left;
            // For example, s [0,10) against b [2,4) and [6,12) pushes [0,2), moves `from` to 4,
            // pushes [4,6), and then moves `from` to 12, which leaves no tail.
            for (size_t k = j; k < b.size() && b[k].left < s.right && from < s.right; ++k) {
                if (b[k].left > from) push(from, b[k].left);
                from = std::max(from, b[k].right);
            }
            if (from < s.right) push(from, s.right);
        }
    } else {
        size_t i = 0, j = 0;
        while (i < a.size() && j < b.size()) {
            const LONG l = std::max(a[i].left, b[j].left), r = std::min(a[i].right, b[j].right);
            if (l < r) push(l, r);
            // The column that ends first moves on, because the other one may still overlap the
            // next column on the opposite side.
            if (a[i].right < b[j].right)
                ++i;
            else
                ++j;
        }
    }
}

// The band just appended at `start` joins the previous one when it continues it with the same
// columns; `previous` is where the last band kept begins.
void coalesce(std::vector<RECT>& out, size_t& previous, size_t start) {
    // An empty slab adds nothing and leaves `previous` where it was.
    if (start == out.size()) return;
    const size_t count = out.size() - start;
    // A join needs the same number of columns, vertical contact, and equal left and right edges
    // pair by pair; then the kept band is stretched down and the new one dropped.
    if (previous < start && start - previous == count && out[previous].bottom == out[start].top &&
        std::equal(out.begin() + static_cast<ptrdiff_t>(previous), out.begin() + static_cast<ptrdiff_t>(start),
                   out.begin() + static_cast<ptrdiff_t>(start),
                   [](const RECT& p, const RECT& n) { return p.left == n.left && p.right == n.right; })) {
        const LONG bottom = out[start].bottom;
        for (size_t k = previous; k < start; ++k) out[k].bottom = bottom;
        out.resize(start);
        return;
    }
    previous = start;
}

} // namespace

RECT offsetRect(RECT r, int64_t dx, int64_t dy) {
    return RECT{saturated(r.left + dx), saturated(r.top + dy), saturated(r.right + dx),
                saturated(r.bottom + dy)};
}

RECT Region::bounds() const {
    // The top comes from the first rectangle and the bottom from the last, because of the banded
    // order; left and right need the scan below.
    if (rects_.empty()) return RECT{};
    RECT b{rects_.front().left, rects_.front().top, rects_.front().right, rects_.back().bottom};
    for (const auto& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.right = std::max(b.right, r.right);
    }
    return b;
}

bool Region::contains(LONG x, LONG y) const {
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

void Region::combine(std::span<const RECT> b, Op op) {
    const std::span<const RECT> a(rects_);
    std::vector<RECT> out;
    out.reserve(a.size() + b.size() + 2);
    // With SIZE_MAX as `previous`, no band is yet kept, so the first slab can never join one.
    size_t ia = 0, ib = 0, previous = SIZE_MAX;
    int64_t y = INT64_MIN; // everything above is done
    for (;;) {
        const bool aLeft = ia < a.size(), bLeft = ib < b.size();
        // A union ends when both sides run out. A subtraction or an intersection ends when `a`
        // runs out, and an intersection also ends when `b` does.
        if (!aLeft && (op != Op::Unite || !bLeft)) break;
        if (!bLeft && op == Op::Intersect) break;
        // The slab from the next edge down to the one after it, inside one band of each side.
        const int64_t aTop = aLeft ? std::max<int64_t>(y, a[ia].top) : kBeyond;
        const int64_t bTop = bLeft ? std::max<int64_t>(y, b[ib].top) : kBeyond;
        const int64_t y0 = std::min(aTop, bTop);
        const bool inA = aTop == y0, inB = bTop == y0;
        // The slab ends at the nearest of the bottoms of the sides in it and the top of a side not
        // yet in it. For example, with a's band 0..10 and b's band 5..20, the first slab is 0..5
        // with a alone, and the next is 5..10 with both.
        const int64_t y1 = std::min(inA ? a[ia].bottom : aTop, inB ? b[ib].bottom : bTop);
        const size_t ea = aLeft ? bandEnd(a, ia) : ia, eb = bLeft ? bandEnd(b, ib) : ib;
        const size_t start = out.size();
        combineSpans(op, inA ? a.subspan(ia, ea - ia) : std::span<const RECT>(),
                     inB ? b.subspan(ib, eb - ib) : std::span<const RECT>(), static_cast<LONG>(y0),
                     static_cast<LONG>(y1), out);
        coalesce(out, previous, start);
        y = y1;
        // A band is left behind only once a slab has reached its bottom; otherwise the next pass
        // takes it again, from `y` down.
        if (inA && a[ia].bottom == y1) ia = ea;
        if (inB && b[ib].bottom == y1) ib = eb;
    }
    rects_.swap(out);
}

void Region::add(const RECT& r) {
    if (isEmptyRect(r)) return;
    // A single non-empty rectangle is already banded, so no sweep is needed.
    if (rects_.empty()) {
        rects_.push_back(r);
        return;
    }
    combine(std::span<const RECT>(&r, 1), Op::Unite);
    limit();
}

void Region::add(const Region& other) {
    // A union with itself changes nothing.
    if (other.empty() || &other == this) return;
    combine(other.rects_, Op::Unite);
    limit();
}

void Region::limit() {
    // Past kMaxRects the region becomes its bounding box, which can take in pixels that were never
    // added.
    if (rects_.size() > kMaxRects) rects_.assign(1, bounds());
}

void Region::subtract(const RECT& r) {
    if (isEmptyRect(r) || rects_.empty()) return;
    combine(std::span<const RECT>(&r, 1), Op::Subtract);
}

void Region::intersect(const RECT& r) {
    // Intersecting with an empty rectangle always gives an empty region.
    if (isEmptyRect(r)) {
        rects_.clear();
        return;
    }
    combine(std::span<const RECT>(&r, 1), Op::Intersect);
}

void Region::intersect(const Region& other) {
    // Intersecting a region with itself changes nothing.
    if (&other == this) return;
    combine(other.rects_, Op::Intersect);
}

void Region::offset(LONG dx, LONG dy) {
    // Each edge saturates at the ends of LONG, so a region near those ends can flatten into empty
    // rectangles.
    for (auto& r : rects_) r = offsetRect(r, dx, dy);
    // Only pieces pushed against the ends of LONG can vanish.
    std::erase_if(rects_, isEmptyRect);
}

} // namespace Bk::Platform::User
