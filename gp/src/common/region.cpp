/*
 * Implements integer rectangle arithmetic and the banded region, whose nodes come from pool B
 * under that pool's lock. A region is a doubly linked list in y-x band order plus its bounds; a
 * region with bounds and no nodes stands for one rectangle. addRect edits the list in place,
 * splitting, widening and joining bands. unite and intersect go through combine, which picks where
 * the result is built, and bandOperation, which sweeps both operands' bands top to bottom. It
 * calls unionOverlap or intersectOverlap where bands share rows, and a Builder collects the
 * output, coalescing equal touching bands, before finish hands it to the region.
 */
#include "common/region.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "common/allocators.h"
#include "common/threads.h"

namespace Bk::GP {

namespace {

// Coordinates wrap as 32-bit two's complement instead of overflowing.
int32_t wrapAdd(int32_t a, int32_t b) {
    // The sum is taken modulo 2^32 as unsigned and converted back, so INT32_MAX + 1 yields
    // INT32_MIN instead of signed overflow.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Returns the node after bandStart's band, or null at the list's end; this relies on a band's
// nodes being contiguous and sharing one top.
template <class Node> Node* bandEndOf(Node* bandStart) {
    Node* node = bandStart->next;
    while (node && node->rect.top == bandStart->rect.top)
        node = node->next;
    return node;
}

} // namespace

// ---- Rect ------------------------------------------------------------------------------------

void Rect::fromPositionSize(int32_t x, int32_t y, int32_t width, int32_t height) {
    left = x;
    top = y;
    // A negative width leaves right below left, which isEmpty treats as no rectangle.
    right = wrapAdd(x, width);
    bottom = wrapAdd(y, height);
}

bool Rect::contains(const Point& point) const {
    // Half-open test: {0,0,10,10} contains (9,9) but not (10,0).
    return !isEmpty() && left <= point.x && point.x < right && top <= point.y && point.y < bottom;
}

bool Rect::containsRect(const Rect& other) const {
    // Edges may coincide, so a rectangle contains an equal one.
    return !isEmpty() && other.left >= left && other.right <= right && other.top >= top &&
           other.bottom <= bottom;
}

bool Rect::overlaps(const Rect& other) const {
    // Comparisons are strict, so {0,0,10,10} and {10,0,20,10}, which only share an edge, do not
    // overlap.
    return !isEmpty() && !other.isEmpty() && left < other.right && other.left < right && top < other.bottom &&
           other.top < bottom;
}

void Rect::intersect(const Rect& other) {
    // No common area leaves the four zeros an absent rectangle is stored as.
    if (!overlaps(other)) {
        *this = {};
        return;
    }
    left = std::max(left, other.left);
    top = std::max(top, other.top);
    right = std::min(right, other.right);
    bottom = std::min(bottom, other.bottom);
}

void Rect::unite(const Rect& other) {
    // An empty operand is skipped so its coordinates cannot stretch the result.
    if (other.isEmpty()) return;
    if (isEmpty()) {
        *this = other;
        return;
    }
    left = std::min(left, other.left);
    top = std::min(top, other.top);
    right = std::max(right, other.right);
    bottom = std::max(bottom, other.bottom);
}

// ---- nodes and the list ------------------------------------------------------------------------

void Region::acquirePool() {
    allocatorB::acquire();
}

void Region::releasePool() {
    allocatorB::release();
}

Region::tNode* Region::allocateNode() {
    CRITICAL_SECTION* lock = allocatorB::lock();
    // Without the pool there is nothing to take a node from.
    if (!lock) throw BadAllocation();
    void* block;
    {
        // The lock covers only the pool call; the block belongs to this thread once handed out.
        ScopedLock guard(lock);
        block = allocatorB::pool().allocate();
    }
    // Links start null and the rect empty; callers set all three.
    return new (block) tNode{nullptr, nullptr, Rect{}};
}

void Region::freeNode(tNode* node) {
    ScopedLock guard(allocatorB::lock());
    allocatorB::pool().free(node);
}

void Region::freeNodeList(tNode* list) {
    if (!list) return;
    // One lock hold covers the whole list, which is followed through next only.
    ScopedLock guard(allocatorB::lock());
    while (list) {
        // The next link is read before the node goes back to the pool.
        tNode* next = list->next;
        allocatorB::pool().free(list);
        list = next;
    }
}

// Nodes for one band operation: the result's old nodes first, then batches from the pool, so that
// the pool's lock is taken once per batch rather than once per node. Whatever is left goes back to
// the pool when the operation ends.
class Region::NodeStock {
public:
    NodeStock() = default;
    NodeStock(const NodeStock&) = delete;
    NodeStock& operator=(const NodeStock&) = delete;
    // Unused nodes go back to the pool, also when the operation ends by an exception.
    ~NodeStock() { freeNodeList(spare); }

    // Takes over a region's whole list.
    void adopt(Region& region) {
        if (region.last) {
            // The region's list is put in front of the spare list; previous links are left stale,
            // since the stock follows next only.
            region.last->next = spare;
            spare = region.first;
        }
        // Bounds are left alone; combine clears them itself.
        region.first = region.last = nullptr;
        region.count = 0;
    }
    tNode* take() {
        // If refill throws, spare is unchanged.
        if (!spare) refill();
        tNode* node = spare;
        spare = node->next;
        return node;
    }
    void give(tNode* node) {
        node->next = spare;
        spare = node;
    }

private:
    void refill() {
        CRITICAL_SECTION* lock = allocatorB::lock();
        if (!lock) throw BadAllocation();
        ScopedLock guard(lock);
        // Each new node is pushed onto the front of spare under a single lock hold.
        for (uint32_t i = 0; i < batch; ++i)
            spare = new (allocatorB::pool().allocate()) tNode{nullptr, spare, Rect{}};
        // Batches grow 16, 32, 64, 128, then stay at 256.
        batch = std::min(batch * 2, kLargestBatch);
    }

    static constexpr uint32_t kLargestBatch = 256;
    tNode* spare = nullptr;
    uint32_t batch = 16;
};

Region::~Region() {
    releaseNodes();
    count = 0;
}

void Region::releaseNodes() {
    // The pointers are cleared before freeing so the region never points at freed nodes; count is
    // left to callers, each of which sets it.
    tNode* list = first;
    first = last = nullptr;
    freeNodeList(list);
}

Region::tNode* Region::appendNode(const Rect& rect) {
    tNode* node = allocateNode();
    node->rect = rect;
    node->previous = last;
    (last ? last->next : first) = node;
    last = node;
    ++count;
    return node;
}

// Before `position`, or at the end when it is null.
void Region::linkBefore(tNode* position, tNode* node) {
    // A null position means append at the tail.
    if (!position) {
        node->previous = last;
        node->next = nullptr;
        (last ? last->next : first) = node;
        last = node;
    } else {
        node->next = position;
        node->previous = position->previous;
        (position->previous ? position->previous->next : first) = node;
        position->previous = node;
    }
    ++count;
}

// The node's own links are left as they are and it is not freed; removeNode does both steps.
void Region::unlink(tNode* node) {
    (node->previous ? node->previous->next : first) = node->next;
    (node->next ? node->next->previous : last) = node->previous;
    --count;
}

void Region::removeNode(tNode* node) {
    unlink(node);
    freeNode(node);
}

void Region::setRect(const Rect& rect) {
    // kept is a copy, so rect may refer to this region's own nodes or bounds, which the next lines
    // change; an empty rect is stored as zeros.
    const Rect kept = rect.isEmpty() ? Rect{} : rect;
    releaseNodes();
    count = 0;
    bounds = kept;
}

void Region::clear() {
    bounds = {};
    releaseNodes();
    count = 0;
}

// ---- copy, move, extents, translation, queries ------------------------------------------------

void Region::copyTo(Region& target) const {
    if (&target == this) return;
    // A simple source (bounds with no node or one node) becomes a bounds-only target.
    if (isSimple()) {
        target.setRect(bounds);
        return;
    }
    // The target's nodes are overwritten in order, missing ones appended and extra ones removed: a
    // 3-node source into a 5-node target rewrites 3 and frees 2.
    tNode* reused = target.first;
    for (const tNode* node = first; node; node = node->next) {
        if (reused) {
            reused->rect = node->rect;
            reused = reused->next;
        } else {
            target.appendNode(node->rect);
        }
    }
    while (reused) {
        tNode* next = reused->next;
        target.removeNode(reused);
        reused = next;
    }
    // Bounds are set last; count was kept by appendNode and removeNode.
    target.bounds = bounds;
}

void Region::take(Region& source) {
    if (&source == this) return;
    // A simple source is copied as bounds only; its lone node, if any, is freed.
    if (source.isSimple()) {
        setRect(source.bounds);
        source.bounds = {};
        source.releaseNodes();
        source.count = 0;
        return;
    }
    releaseNodes();
    // Nodes change owner by pointer, without copying or allocation.
    first = source.first;
    last = source.last;
    count = source.count;
    bounds = source.bounds;
    source.first = source.last = nullptr;
    source.count = 0;
    source.bounds = {};
}

void Region::updateExtents() {
    if (!first) {
        // A bounds-only region keeps its rectangle; only an empty one is reset to zeros.
        if (bounds.isEmpty()) bounds = {};
        return;
    }
    // Bounds are recomputed from the nodes alone, replacing any earlier value.
    Rect extent = first->rect;
    for (const tNode* node = first->next; node; node = node->next) {
        extent.left = std::min(extent.left, node->rect.left);
        extent.top = std::min(extent.top, node->rect.top);
        extent.right = std::max(extent.right, node->rect.right);
        extent.bottom = std::max(extent.bottom, node->rect.bottom);
    }
    bounds = extent;
}

void Region::translate(int32_t dx, int32_t dy) {
    if (!first && bounds.isEmpty()) return;
    auto move = [dx, dy](Rect& rect) {
        rect.left = wrapAdd(rect.left, dx);
        rect.right = wrapAdd(rect.right, dx);
        rect.top = wrapAdd(rect.top, dy);
        rect.bottom = wrapAdd(rect.bottom, dy);
    };
    // Bounds and every node move by the same offset, with wrapping.
    move(bounds);
    for (tNode* node = first; node; node = node->next)
        move(node->rect);
}

int32_t Region::rectIn(const Rect& rect) const {
    if (bounds.isEmpty() || rect.isEmpty() || !bounds.overlaps(rect)) return kOutside;
    // Overlap is already known, so a simple region either holds all of rect or part of it.
    if (isSimple()) return bounds.containsRect(rect) ? kInside : kPartlyInside;

    // Walk down the bands, tracking the highest row (y) not yet known to be covered.
    int32_t y = rect.top;
    const int32_t x = rect.left;
    bool partIn = false;
    bool partOut = false;
    for (const tNode* node = first; node; node = node->next) {
        const Rect& r = node->rect;
        // Bands ending above y are skipped, as are the remaining nodes of a band already found to
        // cover rect's width, since their bottom now equals y.
        if (r.bottom <= y) continue;
        // Rows between y and this band's top are uncovered.
        if (r.top > y) {
            partOut = true;
            if (partIn) break;
            // Bands are sorted by top, so this band and all later ones lie below rect.
            if (r.top >= rect.bottom) return kOutside;
            y = r.top;
        }
        // A node wholly left of rect covers none of it.
        if (r.right <= x) continue;
        // Columns from x to this node's left are uncovered in these rows.
        if (r.left > x) {
            partOut = true;
            if (partIn) break;
        }
        if (r.left < rect.right) {
            partIn = true;
            if (partOut) break;
        }
        // Neighbouring nodes of a band are separated by a gap, so columns right of this node stay
        // uncovered in these rows; y remains below rect.bottom.
        if (r.right < rect.right) break;
        // The band covers rect's full width in its rows, so coverage reaches its bottom.
        y = r.bottom;
        if (y >= rect.bottom) break;
    }
    if (!partIn) return kOutside;
    return y < rect.bottom ? kPartlyInside : kInside;
}

const Region::tNode* Region::findIntersecting(const tNode* after, const Rect& rect) const {
    for (const tNode* node = after ? after->next : first; node; node = node->next) {
        const Rect& r = node->rect;
        // Bands ending at or above rect's top are skipped.
        if (r.bottom <= rect.top) continue;
        // Bands are sorted by top, so no later node can reach into rect.
        if (r.top >= rect.bottom) return nullptr;
        if (r.right > rect.left) {
            if (r.left < rect.right) return node;
            // The node lies right of rect; later nodes in its band lie further right, and later
            // bands start at or below its bottom, itself at or below rect.bottom, so none can
            // overlap.
            if (r.bottom >= rect.bottom) return nullptr;
        }
    }
    return nullptr;
}

// ---- addRect -----------------------------------------------------------------------------------

bool Region::addRectShortcut(const Rect& rect) {
    // An empty rectangle adds nothing; an empty region simply becomes rect.
    if (rect.isEmpty()) return true;
    if (!first && bounds.isEmpty()) {
        setRect(rect);
        return true;
    }
    // A region with several nodes, or nodes but empty bounds, takes the full path.
    if (bounds.isEmpty() || !isSimple()) return false;
    // Already covered; a rect that covers the region replaces it.
    if (bounds.containsRect(rect)) return true;
    if (rect.containsRect(bounds)) {
        setRect(rect);
        return true;
    }
    return false;
}

void Region::addRect(const Rect& rect) {
    if (addRectShortcut(rect)) return;
    // A bounds-only region gets its rectangle as a node so insertRect has bands to edit.
    if (!first) appendNode(bounds);
    // Bounds are widened up front; insertRect adds area only inside rect.
    bounds.unite(rect);
    insertRect(rect);
}

void Region::insertRect(const Rect& rect) {
    // cur is rect's top row not yet placed; bands are walked in order until it reaches
    // rect.bottom.
    int32_t cur = rect.top;
    tNode* prevBand = nullptr;
    tNode* bandStart = first;
    while (bandStart) {
        const int32_t bandTop = bandStart->rect.top;
        const int32_t bandBottom = bandStart->rect.bottom;
        tNode* bandEnd = bandEndOf(bandStart);
        // The band ends at or above cur and is left unchanged.
        if (bandBottom <= cur) {
            prevBand = bandStart;
            bandStart = bandEnd;
            continue;
        }
        // Rows from cur down to the band's top, capped at rect.bottom, lie in no band and receive
        // rect's span.
        if (bandTop > cur) {
            insertGapBand(bandStart, bandEnd, prevBand,
                          {rect.left, cur, rect.right, std::min(rect.bottom, bandTop)});
            cur = bandTop;
            if (cur >= rect.bottom) return;
        }
        // One node of the band holding rect's whole span means these rows need nothing.
        bool covered = false;
        for (const tNode* node = bandStart; node != bandEnd && !covered; node = node->next)
            covered = node->rect.left <= rect.left && node->rect.right >= rect.right;
        if (covered) {
            cur = bandBottom;
            if (cur >= rect.bottom) return;
            prevBand = bandStart;
            bandStart = bandEnd;
            continue;
        }
        if (bandTop < cur) {
            // The band's rows above cur split off; the lower part stays at bandStart. No
            // coalescing is tried afterwards, since the span was not covered and the merged lower
            // part will differ from the split-off part.
            splitBand(bandStart, bandEnd, cur);
            prevBand = nullptr;
        }
        tNode* workStart = bandStart;
        tNode* workEnd = bandEnd;
        // The band reaches below rect, so it splits at rect.bottom. splitBand links the upper
        // copies before bandStart, so they run from the node after `above` (or first) up to
        // bandStart.
        if (bandBottom > rect.bottom) {
            tNode* above = bandStart->previous;
            splitBand(bandStart, bandEnd, rect.bottom);
            workStart = above ? above->next : first;
            workEnd = bandStart;
            cur = rect.bottom;
        } else {
            cur = bandBottom;
        }
        // workStart is passed by reference because a span left of every node becomes the band's
        // new first node.
        mergeSpanIntoBand(workStart, workEnd, rect.left, rect.right);
        coalesceWithPrevious(workStart, workEnd, prevBand);
        if (cur >= rect.bottom) return;
        prevBand = workStart;
        bandStart = workEnd;
    }
    // Rows below every band get a new band at the end.
    if (cur < rect.bottom) appendNode({rect.left, cur, rect.right, rect.bottom});
}

void Region::insertGapBand(tNode* bandStart, tNode* bandEnd, tNode* prevBand, const Rect& gap) {
    // A band of exactly one node with the gap's span, starting where the gap ends, is stretched
    // upward instead of adding a node.
    if (bandStart->next == bandEnd && bandStart->rect.left == gap.left &&
        bandStart->rect.right == gap.right && bandStart->rect.top == gap.bottom) {
        extendNodeUpward(bandStart, prevBand, gap);
        return;
    }
    tNode* node = allocateNode();
    node->rect = gap;
    linkBefore(bandStart, node);
}

void Region::extendNodeUpward(tNode* node, tNode* prevBand, const Rect& gap) {
    // prevBand->next == node means the band above is a single node; with the same span and
    // touching, all three join, e.g. {0,0,10,5}, gap {0,5,10,8} and {0,8,10,12} become
    // {0,0,10,12}.
    if (prevBand && prevBand->next == node && prevBand->rect.left == node->rect.left &&
        prevBand->rect.right == node->rect.right && prevBand->rect.bottom >= gap.top) {
        node->rect.top = prevBand->rect.top;
        removeNode(prevBand);
    } else {
        node->rect.top = gap.top;
    }
}

// The band's rows above y become copies of its nodes, linked in before it.
void Region::splitBand(tNode* bandStart, tNode* bandEnd, int32_t y) {
    for (tNode* node = bandStart; node != bandEnd; node = node->next) {
        tNode* upper = allocateNode();
        upper->rect = {node->rect.left, node->rect.top, node->rect.right, y};
        // Each copy is linked before bandStart, so the copies keep their left-to-right order
        // directly above the band.
        linkBefore(bandStart, upper);
        node->rect.top = y;
    }
}

void Region::mergeSpanIntoBand(tNode*& bandStart, tNode* bandEnd, int32_t spanLeft, int32_t spanRight) {
    const int32_t top = bandStart->rect.top;
    const int32_t bottom = bandStart->rect.bottom;
    for (tNode* node = bandStart; node != bandEnd; node = node->next) {
        // The span ends strictly left of this node, so it becomes its own node; a span ending
        // exactly at the node's left falls through and joins it instead, which keeps the gap
        // between neighbours.
        if (spanRight < node->rect.left) {
            tNode* added = allocateNode();
            added->rect = {spanLeft, top, spanRight, bottom};
            linkBefore(node, added);
            if (node == bandStart) bandStart = added;
            return;
        }
        // The span overlaps or touches this node and widens it.
        if (spanLeft <= node->rect.right) {
            node->rect.left = std::min(node->rect.left, spanLeft);
            node->rect.right = std::max(node->rect.right, spanRight);
            // Spans now touching or overlapping the widened node join it.
            tNode* next = node->next;
            while (next != bandEnd && next->rect.left <= node->rect.right) {
                node->rect.right = std::max(node->rect.right, next->rect.right);
                tNode* after = next->next;
                removeNode(next);
                next = after;
            }
            return;
        }
    }
    // The span lies right of every node and goes at the band's end.
    tNode* added = allocateNode();
    added->rect = {spanLeft, top, spanRight, bottom};
    linkBefore(bandEnd, added);
}

void Region::coalesceWithPrevious(tNode* bandStart, tNode* bandEnd, tNode* prevBand) {
    // Only bands that touch vertically can coalesce.
    if (!prevBand || prevBand->rect.bottom != bandStart->rect.top) return;
    const int32_t prevTop = prevBand->rect.top;
    const tNode* p = prevBand;
    const tNode* q = bandStart;
    // Pairs are compared while both sides remain; a node with another top means prevBand's run is
    // not one band.
    for (; p != bandStart && q != bandEnd; p = p->next, q = q->next)
        if (p->rect.top != prevTop || p->rect.left != q->rect.left || p->rect.right != q->rect.right) return;
    // Different node counts mean different spans.
    if (p != bandStart || q != bandEnd) return;
    // The lower band grows upward and the upper band's nodes are freed.
    for (tNode* node = bandStart; node != bandEnd; node = node->next)
        node->rect.top = prevTop;
    while (prevBand != bandStart) {
        tNode* next = prevBand->next;
        removeNode(prevBand);
        prevBand = next;
    }
}

// ---- unite and intersect ------------------------------------------------------------------------

// The list a band operation builds: its ends, count and horizontal extent are kept here, apart from
// the region, until the operation is done, so that the inner loops work on locals.
class Region::Builder {
public:
    explicit Builder(NodeStock& stock) : stock(stock) {}
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // A list never handed over (the pool ran out midway) goes back to the pool.
    ~Builder() { freeNodeList(head); }

    [[gnu::always_inline]] void append(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        // The horizontal extent is tracked as nodes are appended, so finish needs no pass over the
        // list.
        extentLeft = std::min(extentLeft, left);
        extentRight = std::max(extentRight, right);
        tNode* node = stock.take();
        node->rect = {left, top, right, bottom};
        node->previous = tail;
        node->next = nullptr;
        (tail ? tail->next : head) = node;
        tail = node;
        ++count;
    }

    // {node.left, top, node.right, bottom} for every node from start up to end.
    [[gnu::always_inline]] void appendBandPart(const tNode* start, const tNode* end, int32_t top,
                                               int32_t bottom) {
        for (const tNode* node = start; node != end; node = node->next)
            append(node->rect.left, top, node->rect.right, bottom);
    }

    // Joins the band starting at newBandStart (the last band) to the band before it when the two
    // touch vertically and have the same spans; answers the band start to coalesce with next.
    [[gnu::always_inline]] tNode* coalesce(tNode* prevBand, tNode* newBandStart) {
        // The first band, or a band with rows between it and the one above, is kept apart.
        if (prevBand == newBandStart || prevBand->rect.bottom != newBandStart->rect.top) return newBandStart;
        const tNode* p = prevBand;
        const tNode* q = newBandStart;
        for (; p != newBandStart; p = p->next, q = q->next)
            if (!q || p->rect.left != q->rect.left || p->rect.right != q->rect.right) return newBandStart;
        // The new band is last in the list, so leftover nodes after the walk mean it has more
        // spans.
        if (q) return newBandStart;
        const int32_t newBottom = newBandStart->rect.bottom;
        // The band above is stretched down and the new band's nodes go back to the stock, not the
        // pool.
        for (tNode* node = prevBand; node != newBandStart; node = node->next)
            node->rect.bottom = newBottom;
        tNode* keptLast = newBandStart->previous;
        for (tNode* node = newBandStart; node;) {
            tNode* next = node->next;
            stock.give(node);
            --count;
            node = next;
        }
        // keptLast exists because prevBand lies before newBandStart.
        keptLast->next = nullptr;
        tail = keptLast;
        // The joined band may join the next band too.
        return prevBand;
    }

    // Hands the list to `region`, which has none, with the extents updateExtents would find: the
    // bands are sorted, so the first node has the top and the last the bottom, and coalescing
    // removed only spans that the band above repeats.
    void finish(Region& region) {
        region.first = head;
        region.last = tail;
        region.count = count;
        // An empty list yields the all-zero rectangle.
        region.bounds = head ? Rect{extentLeft, head->rect.top, extentRight, tail->rect.bottom} : Rect{};
        head = tail = nullptr;
        count = 0;
    }

    tNode* head = nullptr;
    tNode* tail = nullptr;

private:
    NodeStock& stock;
    uint32_t count = 0;
    int32_t extentLeft = INT32_MAX;
    int32_t extentRight = INT32_MIN;
};

void Region::unionOverlap(Builder& out, const tNode* r1, const tNode* r1End, const tNode* r2,
                          const tNode* r2End, int32_t top, int32_t bottom) {
    // Both bands hold a node, so the running span starts at the leftmost one (b's on a tie).
    const tNode* start = r2->rect.left <= r1->rect.left ? r2 : r1;
    // The running span is the union so far; nodes of both bands are visited in left order, like a
    // merge, each extending the span when it touches or overlaps or closing it otherwise. With a
    // [0,5) [8,10) and b [4,9), the span grows 5, 9, 10 and one node [0,10) is appended.
    int32_t curLeft = start->rect.left;
    int32_t curRight = start->rect.right;
    if (start == r2)
        r2 = r2->next;
    else
        r1 = r1->next;
    auto merge = [&](const tNode* node) __attribute__((always_inline)) {
        if (node->rect.left <= curRight) {
            curRight = std::max(curRight, node->rect.right);
        } else {
            out.append(curLeft, top, curRight, bottom);
            curLeft = node->rect.left;
            curRight = node->rect.right;
        }
    };
    while (r1 != r1End && r2 != r2End) {
        if (r2->rect.left <= r1->rect.left) {
            merge(r2);
            r2 = r2->next;
        } else {
            merge(r1);
            r1 = r1->next;
        }
    }
    for (; r1 != r1End; r1 = r1->next)
        merge(r1);
    for (; r2 != r2End; r2 = r2->next)
        merge(r2);
    // The last open span is appended here.
    out.append(curLeft, top, curRight, bottom);
}

void Region::intersectOverlap(Builder& out, const tNode* r1, const tNode* r1End, const tNode* r2,
                              const tNode* r2End, int32_t top, int32_t bottom) {
    while (r1 != r1End && r2 != r2End) {
        // x1..x2 is the overlap of the current pair; with [0,5) and [3,8) it is [3,5).
        const int32_t x1 = std::max(r1->rect.left, r2->rect.left);
        const int32_t x2 = std::min(r1->rect.right, r2->rect.right);
        if (x1 < x2) out.append(x1, top, x2, bottom);
        // Whichever node ends at x2 is done; both advance when they end together.
        if (r1->rect.right == x2) r1 = r1->next;
        if (r2->rect.right == x2) r2 = r2->next;
    }
}

void Region::unite(Region& result, const Region& a, const Region& b) {
    // The union of a region with itself is a copy of it.
    if (&a == &b) {
        b.copyTo(result);
        return;
    }
    // Empty operands and a simple operand that holds the other need no sweep.
    if (!a.first && a.bounds.isEmpty()) {
        b.copyTo(result);
        return;
    }
    if (!b.first && b.bounds.isEmpty()) {
        a.copyTo(result);
        return;
    }
    if (a.isSimple() && a.bounds.containsRect(b.bounds)) {
        a.copyTo(result);
        return;
    }
    if (b.isSimple() && b.bounds.containsRect(a.bounds)) {
        b.copyTo(result);
        return;
    }
    // keep is true: parts covered by only one operand belong to a union.
    combine<&Region::unionOverlap>(result, a, b, true);
}

void Region::intersect(Region& result, const Region& a, const Region& b) {
    // Disjoint or empty operands give an empty result.
    if ((!a.first && a.bounds.isEmpty()) || (!b.first && b.bounds.isEmpty()) ||
        !a.bounds.overlaps(b.bounds)) {
        result.clear();
        return;
    }
    if (&a == &b) {
        a.copyTo(result);
        return;
    }
    if (a.isSimple()) {
        // Two rectangles intersect directly.
        if (b.isSimple()) {
            Rect common = a.bounds;
            common.intersect(b.bounds);
            result.setRect(common);
            return;
        }
        // a's rectangle covers b, so the common part is b.
        if (a.bounds.containsRect(b.bounds)) {
            b.copyTo(result);
            return;
        }
    } else if (b.isSimple() && b.bounds.containsRect(a.bounds)) {
        a.copyTo(result);
        return;
    }
    // keep is false: parts in only one operand are dropped.
    combine<&Region::intersectOverlap>(result, a, b, false);
}

template <Region::OverlapFunction overlap>
void Region::combine(Region& result, const Region& a, const Region& b, bool keep) {
    NodeStock stock;
    // When result is an operand its nodes are still being read, so the sweep builds into a
    // temporary that result then takes.
    if (&result != &a && &result != &b) {
        // The old nodes are reused rather than freed and allocated again.
        stock.adopt(result);
        // finish sets the bounds from the new list.
        result.bounds = {};
        bandOperation<overlap>(result, a, b, keep, keep, stock);
    } else {
        Region temporary;
        bandOperation<overlap>(temporary, a, b, keep, keep, stock);
        result.take(temporary);
    }
}

template <Region::OverlapFunction overlap>
void Region::bandOperation(Region& result, const Region& a, const Region& b, bool keepA, bool keepB,
                           NodeStock& stock) {
    Builder out(stock);
    // A region without nodes takes part as one node holding its bounding rectangle.
    tNode onlyA{nullptr, nullptr, a.bounds};
    tNode onlyB{nullptr, nullptr, b.bounds};
    const tNode* r1 = a.first ? a.first : &onlyA;
    const tNode* r2 = b.first ? b.first : &onlyB;

    // Start of the last band in out, which the next band may coalesce with.
    tNode* prevBand = nullptr;
    // Coalesces the band appended after `lastBefore`; a step that appended nothing leaves
    // prevBand as it was.
    auto finishBand = [&](tNode * lastBefore) __attribute__((always_inline)) {
        // With nothing in out before, the new band starts at head.
        tNode* newBandStart = lastBefore ? lastBefore->next : out.head;
        if (!newBandStart) return;
        prevBand = prevBand ? out.coalesce(prevBand, newBandStart) : newBandStart;
    };
    // Finishes with one operand after the other ran out: its current band starts at ybot, since
    // rows above were handled, and later bands are copied unchanged.
    auto appendRest = [&](const tNode* r, int32_t ybot) {
        const tNode* rEnd = bandEndOf(r);
        tNode* lastBefore = out.tail;
        out.appendBandPart(r, rEnd, std::max(r->rect.top, ybot), r->rect.bottom);
        finishBand(lastBefore);
        for (const tNode* node = rEnd; node; node = node->next)
            out.append(node->rect.left, node->rect.top, node->rect.right, node->rect.bottom);
    };

    // ybot starts at the higher top, so the first appendAlone begins at its band's own top; later
    // it holds the last processed bottom, so rows are not emitted twice.
    int32_t ybot = std::min(r1->rect.top, r2->rect.top);
    // A band often outlives several steps; its end is found once.
    const tNode* r1End = bandEndOf(r1);
    const tNode* r2End = bandEndOf(r2);
    // The part of band r above the other operand's band (starting at otherTop), kept as it is.
    auto appendAlone = [&](const tNode* r, const tNode* rEnd, int32_t otherTop) {
        // Only rows from ybot up to the other operand's band top are alone; top == bot means none.
        const int32_t top = std::max(r->rect.top, ybot);
        const int32_t bot = std::min(r->rect.bottom, otherTop);
        if (top != bot) {
            tNode* lastBefore = out.tail;
            out.appendBandPart(r, rEnd, top, bot);
            finishBand(lastBefore);
        }
    };
    // For a {0,0,10,10} and b {5,5,15,15} under union: rows 0..5 give a's [0,10) alone, rows 5..10
    // overlap into [0,15), then a ends and appendRest adds b's [5,15) for rows 10..15.
    for (;;) {
        int32_t ytop;
        if (r1->rect.top < r2->rect.top) {
            if (keepA) appendAlone(r1, r1End, r2->rect.top);
            ytop = r2->rect.top;
        } else if (r2->rect.top < r1->rect.top) {
            if (keepB) appendAlone(r2, r2End, r1->rect.top);
            ytop = r1->rect.top;
        } else {
            ytop = r1->rect.top;
        }

        // Overlap rows run to whichever band ends first.
        ybot = std::min(r1->rect.bottom, r2->rect.bottom);
        if (ytop < ybot) {
            tNode* lastBefore = out.tail;
            overlap(out, r1, r1End, r2, r2End, ytop, ybot);
            finishBand(lastBefore);
        }
        // A band ending at ybot is done; both operands advance when both end there.
        if (r1->rect.bottom == ybot) {
            r1 = r1End;
            if (r1) r1End = bandEndOf(r1);
        }
        if (r2->rect.bottom == ybot) {
            r2 = r2End;
            if (r2) r2End = bandEndOf(r2);
        }

        // One operand is exhausted; the other's remainder is kept only when its keep flag is set.
        if (!r1) {
            if (r2 && keepB) appendRest(r2, ybot);
            break;
        }
        if (!r2) {
            if (keepA) appendRest(r1, ybot);
            break;
        }
    }
    // Hands out's list to result; Builder's destructor then finds no list to free.
    out.finish(result);
}

} // namespace Bk::GP
