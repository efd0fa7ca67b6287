// A small region of rectangles for update regions and DC clips: a list of disjoint rectangles,
// enough for the few rectangles a window's update region holds. (The base library's region lives
// above this layer; pixman would be a dependency for four operations.)
#pragma once

#include <vector>

#include "win32/user32.h"

namespace Bk::Platform::User {

bool isEmptyRect(const RECT& r);
RECT intersectRects(const RECT& a, const RECT& b);
RECT offsetRect(RECT r, LONG dx, LONG dy);

class Region {
public:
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
    std::vector<RECT> rects_; // disjoint, none empty
};

} // namespace Bk::Platform::User
