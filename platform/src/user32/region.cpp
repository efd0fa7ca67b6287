#include "user32/region.h"

#include <algorithm>

namespace Bk::Platform::User {

bool isEmptyRect(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

RECT intersectRects(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    return isEmptyRect(r) ? RECT{} : r;
}

RECT offsetRect(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

namespace {

// The parts of `r` outside `cut`: up to four rectangles, appended to `out`.
void cutOut(const RECT& r, const RECT& cut, std::vector<RECT>& out) {
    RECT overlap = intersectRects(r, cut);
    if (isEmptyRect(overlap)) {
        out.push_back(r);
        return;
    }
    if (r.top < overlap.top) out.push_back({r.left, r.top, r.right, overlap.top});
    if (overlap.bottom < r.bottom) out.push_back({r.left, overlap.bottom, r.right, r.bottom});
    if (r.left < overlap.left) out.push_back({r.left, overlap.top, overlap.left, overlap.bottom});
    if (overlap.right < r.right) out.push_back({overlap.right, overlap.top, r.right, overlap.bottom});
}

} // namespace

RECT Region::bounds() const {
    if (rects_.empty()) return RECT{};
    RECT b = rects_.front();
    for (const auto& r : rects_) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

bool Region::contains(LONG x, LONG y) const {
    return std::any_of(rects_.begin(), rects_.end(),
                       [&](const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; });
}

void Region::add(const RECT& r) {
    if (isEmptyRect(r)) return;
    // Only what no rectangle covers yet is added, so the list stays disjoint.
    std::vector<RECT> pieces{r};
    for (const auto& existing : rects_) {
        std::vector<RECT> left;
        for (const auto& p : pieces) cutOut(p, existing, left);
        pieces.swap(left);
        if (pieces.empty()) return;
    }
    rects_.insert(rects_.end(), pieces.begin(), pieces.end());
}

void Region::add(const Region& other) {
    for (const auto& r : other.rects_) add(r);
}

void Region::subtract(const RECT& r) {
    if (isEmptyRect(r)) return;
    std::vector<RECT> left;
    for (const auto& existing : rects_) cutOut(existing, r, left);
    rects_.swap(left);
}

void Region::intersect(const RECT& r) {
    std::vector<RECT> kept;
    for (const auto& existing : rects_) {
        RECT i = intersectRects(existing, r);
        if (!isEmptyRect(i)) kept.push_back(i);
    }
    rects_.swap(kept);
}

void Region::intersect(const Region& other) {
    std::vector<RECT> kept;
    for (const auto& a : rects_)
        for (const auto& b : other.rects_) {
            RECT i = intersectRects(a, b);
            if (!isEmptyRect(i)) kept.push_back(i);
        }
    rects_.swap(kept);
}

void Region::offset(LONG dx, LONG dy) {
    for (auto& r : rects_) r = offsetRect(r, dx, dy);
}

} // namespace Bk::Platform::User
