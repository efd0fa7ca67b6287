// A region of rectangles for update regions, damage and DC clips, kept banded as X and pixman keep
// theirs: rectangles sorted by top and then left, those of one band sharing their top and bottom,
// neighbours in a band never touching, and two bands that touch never with the same columns (they
// are one band). Any set of pixels has exactly one such form, so adding the same area twice, or
// many small pieces of one area, never makes more rectangles. An addition that would leave more
// than kMaxRects rectangles leaves the bounding box instead: an update or damage region scattered
// that far is painted and presented whole, in one piece rather than hundreds. (The base library's
// region lives above this layer; pixman would be a dependency for four operations.)
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "win32/user32.h"

namespace Bk::Platform::User {

// A coordinate brought within LONG.
LONG saturated(int64_t v);
bool isEmptyRect(const RECT& r);
RECT intersectRects(const RECT& a, const RECT& b);
// Moved by (dx, dy), the edges saturating at the ends of LONG.
RECT offsetRect(RECT r, int64_t dx, int64_t dy);

class Region {
public:
    static constexpr size_t kMaxRects = 16;

    Region() = default;
    explicit Region(const RECT& r) { add(r); }

    bool empty() const { return rects_.empty(); }
    const std::vector<RECT>& rects() const { return rects_; }
    RECT bounds() const;
    bool contains(LONG x, LONG y) const;

    void clear() { rects_.clear(); }
    void add(const RECT& r);
    void add(const Region& other);
    void subtract(const RECT& r);
    void intersect(const RECT& r);
    void intersect(const Region& other);
    void offset(LONG dx, LONG dy);

private:
    enum class Op { Unite, Subtract, Intersect };
    // rects_ = rects_ op other, both banded.
    void combine(std::span<const RECT> other, Op op);
    void limit();

    std::vector<RECT> rects_;
};

} // namespace Bk::Platform::User
