// Integer points, half-open rectangles and y-x banded regions.
#pragma once

#include <cstdint>

namespace Bk::GP {

struct Point {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// Right and bottom are exclusive. Whatever yields no rectangle stores four zeros.
struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const Rect&, const Rect&) = default;

    bool isEmpty() const { return left >= right || top >= bottom; }

    void fromPositionSize(int32_t x, int32_t y, int32_t width, int32_t height);
    bool contains(const Point& point) const;
    // An empty `other` lies inside any non-empty rectangle.
    bool containsRect(const Rect& other) const;
    bool overlaps(const Rect& other) const;
    void intersect(const Rect& other);
    void unite(const Rect& other);
};

// Non-overlapping rectangles sorted into bands by top edge, each band's nodes by left edge with a
// gap between neighbours, plus the bounding rectangle. A single rectangle is held as the bounding
// rectangle alone, or as one node equal to it. Nodes come from pool B, so a region may hold nodes
// only while the pool is acquired (acquirePool .. releasePool). Regions are not locked; only the
// pool is shared between threads. Not copyable: copyTo and take say which copy is meant.
class Region {
public:
    struct tNode {
        tNode* previous;
        tNode* next;
        Rect rect;
    };

    // rectIn answers.
    static constexpr int32_t kInside = 0;
    static constexpr int32_t kOutside = 1;
    static constexpr int32_t kPartlyInside = 2;

    Region() = default;
    ~Region();
    Region(const Region&) = delete;
    Region& operator=(const Region&) = delete;

    const tNode* getFirstNode() const { return first; }
    const tNode* getLastNode() const { return last; }
    uint32_t getNodeCount() const { return count; }
    const Rect& getBoundingRect() const { return bounds; }

    void setRect(const Rect& rect);
    void clear();
    bool isSimple() const { return !bounds.isEmpty() && first == last; }

    void addRect(const Rect& rect);
    // `result` may be `a` or `b`.
    static void unite(Region& result, const Region& a, const Region& b);
    static void intersect(Region& result, const Region& a, const Region& b);

    void copyTo(Region& target) const;
    // Moves `source` in; it is left empty.
    void take(Region& source);
    void updateExtents();
    void translate(int32_t dx, int32_t dy);
    int32_t rectIn(const Rect& rect) const;
    // The next node after `after` (from the first when null) overlapping `rect`, or null. Looks at
    // nodes only: a simple region without nodes yields null.
    const tNode* findIntersecting(const tNode* after, const Rect& rect) const;

    // Reference-counted start and end of pool B.
    static void acquirePool();
    static void releasePool();

private:
    class NodeStock;
    class Builder;

    // The overlap steps of the band operation: the nodes of two bands over one row range.
    using OverlapFunction = void (*)(Builder& out, const tNode* r1, const tNode* r1End, const tNode* r2,
                                     const tNode* r2End, int32_t top, int32_t bottom);
    static void unionOverlap(Builder& out, const tNode* r1, const tNode* r1End, const tNode* r2,
                             const tNode* r2End, int32_t top, int32_t bottom);
    static void intersectOverlap(Builder& out, const tNode* r1, const tNode* r1End, const tNode* r2,
                                 const tNode* r2End, int32_t top, int32_t bottom);

    static tNode* allocateNode();
    static void freeNode(tNode* node);
    // Frees a list linked through `next`.
    static void freeNodeList(tNode* list);

    void releaseNodes();
    tNode* appendNode(const Rect& rect);
    void linkBefore(tNode* position, tNode* node);
    void unlink(tNode* node);
    void removeNode(tNode* node);

    bool addRectShortcut(const Rect& rect);
    void insertRect(const Rect& rect);
    void insertGapBand(tNode* bandStart, tNode* bandEnd, tNode* prevBand, const Rect& gap);
    void extendNodeUpward(tNode* node, tNode* prevBand, const Rect& gap);
    void splitBand(tNode* bandStart, tNode* bandEnd, int32_t y);
    void mergeSpanIntoBand(tNode*& bandStart, tNode* bandEnd, int32_t spanLeft, int32_t spanRight);
    void coalesceWithPrevious(tNode* bandStart, tNode* bandEnd, tNode* prevBand);

    // The band operation into `result`, through a temporary when `result` is an operand.
    template <OverlapFunction overlap>
    static void combine(Region& result, const Region& a, const Region& b, bool keep);
    template <OverlapFunction overlap>
    static void bandOperation(Region& result, const Region& a, const Region& b, bool keepA, bool keepB,
                              NodeStock& stock);

    tNode* first = nullptr;
    tNode* last = nullptr;
    uint32_t count = 0;
    Rect bounds;
};

} // namespace Bk::GP
