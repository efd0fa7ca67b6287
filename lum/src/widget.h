// The base of every widget: a node of a tree held by shared pointers, with geometry, a flags word,
// style names and attributes, widget timers and the drop-target side of drag and drop. Setters
// only mark; the pane's update passes (widget_passes.h) restyle, lay out and collect damage.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/region.h"
#include "lum/src/atom.h"
#include "lum/src/panel_drawer.h"
#include "lum/src/style.h"
#include "uia/monolith/src/drag_drop.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {
class Font;
} // namespace Bk::UIA

namespace Bk::Lum {

class Canvas;
class Pane;
class Widget;

// ---- flags -----------------------------------------------------------------------------------
// kWidgetEnabled (0x10), kWidgetEffectivelyEnabled (0x20) and kWidgetSelected (0x40) come from
// style.h, which reads them for the states.
inline constexpr uint32_t kWidgetVisible = 0x1;
inline constexpr uint32_t kWidgetShown = 0x2;
inline constexpr uint32_t kWidgetEffectivelyVisible = 0x4;
inline constexpr uint32_t kWidgetDrawable = 0x8;
inline constexpr uint32_t kWidgetTracksHover = 0x80;
inline constexpr uint32_t kWidgetFocusable = 0x100;
// During a captured move the hover may leave the pressed widget.
inline constexpr uint32_t kWidgetHoverLeavesPressed = 0x200;
inline constexpr uint32_t kWidgetInputTarget = 0x400;
inline constexpr uint32_t kWidgetPositioned = 0x800;
inline constexpr uint32_t kWidgetDeferredUpdate = 0x1000;
inline constexpr uint32_t kWidgetPaintsBehind = 0x2000;
inline constexpr uint32_t kWidgetPaintsOver = 0x4000;
inline constexpr uint32_t kWidgetGeometryChanged = 0x8000;
inline constexpr uint32_t kWidgetCoversPaintRect = 0x20000;
inline constexpr uint32_t kWidgetCoversContent = 0x40000;
inline constexpr uint32_t kWidgetRestylePending = 0x80000;
inline constexpr uint32_t kWidgetGeometryNotify = 0x100000;
inline constexpr uint32_t kWidgetInitialFlags = 0x8303D;

// What a widget or one of its descendants waits for; the passes skip subtrees without it.
inline constexpr uint8_t kUpdateBelow = 0x1;  // the update pass
inline constexpr uint8_t kRepaintBelow = 0x2; // damage collection: a dirty mask or region
inline constexpr uint8_t kNotifyBelow = 0x4;  // onGeometryChanged

// Widget-level mouse events: the base plus the button number.
inline constexpr uint32_t kWidgetMousePressed = 100001;
inline constexpr uint32_t kWidgetMouseReleased = 100007;
inline constexpr uint32_t kWidgetMouseClicked = 100013;
inline constexpr uint32_t kWidgetMouseDoubleClicked = 100019;
inline constexpr uint32_t kWidgetMouseDragged = 100025;

// Everything a paint function gets. Region and paint rectangle are in pane coordinates.
struct PaintContext {
    Canvas& canvas;
    const Bk::GP::Region& region;
    Bk::GP::Rect paintRect;
    float scale = 1.0f;
    // 1 background pass (before the children), 2 foreground pass (after them).
    int32_t pass = 1;
};

// Whether the region shares area with `rect`.
inline bool meets(const Bk::GP::Region& region, const Bk::GP::Rect& rect) {
    return !rect.isEmpty() && region.rectIn(rect) != Bk::GP::Region::kOutside;
}

// Calls `function` with each rectangle of the region that overlaps `within`, in band order.
template <class Function>
void forEachRectMeeting(const Bk::GP::Region& region, const Bk::GP::Rect& within, Function&& function) {
    if (!region.getFirstNode()) {
        // A single rectangle may be held as the bounding rectangle alone.
        if (region.getBoundingRect().overlaps(within)) function(region.getBoundingRect());
        return;
    }
    for (const Bk::GP::Region::tNode* node = region.findIntersecting(nullptr, within); node;
         node = region.findIntersecting(node, within))
        function(node->rect);
}

// The record of handleWheelEvent: x, y relative to the widget, steps = -(delta / 120).
struct WheelEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    int32_t steps = 0;
    int32_t vertical = 1;
};

struct Margins {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const Margins&, const Margins&) = default;
};

// Sums that pile up (origins down the tree, a bar's cursor) are taken wide and saturate.
inline int32_t saturate(int64_t value) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// ---- the widget's side of drag and drop ------------------------------------------------------

// Something that takes drops on a widget.
class DropTargetBase {
public:
    virtual ~DropTargetBase() = default;
    virtual bool drop(Bk::UIA::DragEventData& record) = 0;

    // Runs when the drag leaves while this target is the current one.
    std::function<void()> onLeave;
};

class DropTarget : public DropTargetBase {
public:
    virtual bool accepts(Bk::UIA::DragEventData& record) = 0;
};

// Takes only drags of the application's internal format whose source carries `key`.
class FormatDropTarget : public DropTargetBase {
public:
    virtual bool accepts(Bk::UIA::DragEventData& record, const Bk::UIA::InternalClipBoardFormat& payload) = 0;

    uintptr_t key = 0;
};

class DragDropEventTarget : public Bk::UIA::EventTarget {
public:
    // 1300 drag over, 1301 drop, 1303 drag left; false for anything else.
    bool handleEvent(uint32_t type, void* data) override;
    // 1303: every drag listener's leave callback.
    void handleEvent2(uint32_t type, void* data) override;

    std::vector<std::shared_ptr<DropTarget>> dropTargets;
    std::vector<std::shared_ptr<FormatDropTarget>> formatDropTargets;
    std::vector<std::shared_ptr<DropTargetBase>> dragListeners;

protected:
    DropTargetBase* currentDropTarget = nullptr;
};

// The widget as the source of a drag. Off unless enabled: the press and release then only arm
// and disarm the detector, and a move far enough asks the pane to start the drag.
class DragDropSource : public Bk::UIA::DropSource {
public:
    // Widget-level mouse events; non-zero takes the event away from the widget.
    virtual int32_t handleSourceMouseEvent(uint32_t type, const void* data);
    void setDragEnabled(bool on) { dragEnabled = on; }

private:
    Bk::UIA::DragDetector detector;
    bool dragEnabled = false;
};

// ---- the widget ------------------------------------------------------------------------------

// A hit-test answer: whether the widget claimed the point, and the widget (none when no hit).
struct HitResult {
    bool claimed = false;
    std::shared_ptr<Widget> widget;
};

// The passes over a tree (widget_passes.cpp).
void updateTree(Widget& widget, Pane* pane, const Bk::GP::Rect& clip, Bk::GP::Region& damage);
void setPane(Widget& widget, Pane* pane, bool shown, bool fromParent);
void releaseFocus(Widget& widget);
bool updateGeometry(Widget& widget, const Bk::GP::Rect& clip, Bk::GP::Region& damage, bool addDamage);
void processPendingUpdates(Widget& widget, Bk::GP::Region& damage);
void discardPendingUpdates(Widget& widget);
void paintWidget(Widget& widget, Canvas& canvas, const Bk::GP::Region& region);
void deliverGeometryNotifications(Widget& widget);
HitResult findWidgetAt(Widget& widget, const Bk::GP::Point& point);
HitResult findWidgetAtForDrop(Widget& widget, const Bk::GP::Point& point);

// One paint of the region in which, as far as it pays, nothing is painted under what a later
// widget paints opaque (getOpaqueRect): each paint gets the region less what the paints after it
// cover within its reach, and one left with nothing does not run. paintWidget is a plan of one
// tree.
class PaintPlan {
public:
    PaintPlan(Canvas& canvas, const Bk::GP::Region& region);
    ~PaintPlan();
    PaintPlan(const PaintPlan&) = delete;
    PaintPlan& operator=(const PaintPlan&) = delete;

    // The region inside `rect` set to 0, with no blending.
    void addClear(const Bk::GP::Rect& rect);
    // The tree in paint order; the widget itself is painted whether or not it meets the region.
    void addTree(Widget& widget);
    void run();

private:
    struct Step;
    void collect(Widget& widget);

    Canvas& canvas;
    const Bk::GP::Region& region;
    std::vector<Step> steps;
    // Every widget stays alive until the plan has run, whatever a paint does to the tree.
    std::vector<std::shared_ptr<Widget>> held;
};

class Widget : public DragDropEventTarget,
               public DragDropSource,
               public std::enable_shared_from_this<Widget>,
               public StyleWidgetView {
public:
    Widget();
    ~Widget() override;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    // ---- overridables ------------------------------------------------------------------------
    std::string getClass() const override = 0;
    bool isDormant() const override { return false; }
    // After the shown bit changed, second.
    virtual void onShownChanged(bool) {}
    // Arranges the children after the widget's geometry was recomputed.
    virtual void layout() {}
    // Once in the paint after an update pass that changed the geometry.
    virtual void onGeometryChanged() {}
    // After the shown bit changed, first.
    virtual void onAttachedChanged(bool) {}
    virtual void paint(PaintContext&) {}
    // Lets a widget take a point before its children.
    virtual bool claimsPoint(bool inside, const Bk::GP::Point& point);
    virtual bool claimsPointForDrop(bool inside, const Bk::GP::Point& point);
    // Widget-level mouse events. 1000xx: const Bk::UIA::MouseEventData* for press, release, click
    // and double click, const Bk::UIA::MouseMoveEventData* for moves, enter and leave; 1006 the
    // windowing layer's raw record.
    virtual void handleMouseEvent(uint32_t type, const void* data);
    // Goes up to the parent; nothing at the root.
    virtual void handleWheelEvent(const WheelEventData& record);
    virtual bool handleKeyEvent(uint32_t type, void* data);
    // The widget's timer ran out.
    virtual void onTimer() {}
    // On the widget that loses and on the one that gains the pane's input role.
    virtual void onInputChanged() {}
    // Reads the resolved style into the widget (widget_style.cpp).
    virtual void applyStyle();
    // End of the widget's update, after its children.
    virtual void onChildrenUpdated() {}
    virtual void setWidth(int32_t width);
    virtual void setHeight(int32_t height);
    // The area the widget covers, in pane coordinates; false when it covers nothing. Without
    // 0x20000 or 0x40000 that is what its children cover, gathered when asked.
    virtual bool getPaintRegion(Bk::GP::Region& out) const;
    // 0 the dirty mask or region, 1 the whole widget, 2 `scratch` (widget coordinates). Asked of
    // the widgets marked for repaint.
    virtual int32_t getUpdateMode(Bk::GP::Region& scratch, uint32_t mask);
    // The part of the widget (widget coordinates) that its paint overwrites, whatever lay beneath,
    // wherever the paint's region reaches: nothing is painted there before it. Empty here.
    virtual Bk::GP::Rect getOpaqueRect(float scale) const;

    // ---- naming, attributes ------------------------------------------------------------------
    // Sets the style name (when given), the 18 x 18 minimum and the size, and asks for a restyle.
    void initialize(const char* styleName);
    std::string getId() const { return id.str(); }
    std::string getStyle() const { return styleName.str(); }
    void setAttribute(const std::string& name, const std::string& value);
    void requestRestyle();

    // ---- tree --------------------------------------------------------------------------------
    template <class T> T* addChild(std::shared_ptr<T> child, const char* id) {
        T* raw = child.get();
        addChildWidget(std::shared_ptr<Widget>(std::move(child)), id);
        return raw;
    }
    bool removeChild(Widget* child);
    void removeAllChildren();
    void assignPane(Pane* newPane);
    // Clears the pane of the whole subtree without telling anybody: the pane itself is going.
    void detachFromPane();
    // By z-index ascending, ties in insertion order; rebuilt when the child count changed.
    const std::vector<std::shared_ptr<Widget>>& sortedChildren();
    void dropSortedChildren() { sorted.clear(); }

    Widget* getParent() const { return parent; }
    Pane* getPane() const { return pane; }
    const std::vector<std::shared_ptr<Widget>>& getChildren() const { return children; }

    // ---- geometry and switches ---------------------------------------------------------------
    void setPosition(const Bk::GP::Point& point);
    void setSize(int32_t width, int32_t height);
    void setMargins(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void setVisible(bool visible);
    void setEnabled(bool enabled);
    void setTracksHover(bool on);
    void setPositioned(bool on);
    void setFocusable(bool on);
    void setInputTarget(bool on);
    // Limits are stored only; the next setSize clamps to them.
    void setMinimumSize(int32_t width, int32_t height);
    void setMaximumSize(int32_t width, int32_t height);
    void setOuterMargins(const Margins& margins) { outerMargins = margins; }
    void setHitMask(std::function<bool(const Bk::GP::Point&)> mask) { hitMask = std::move(mask); }
    void setTooltipId(int32_t value) { tooltipId = value; }
    int32_t getTooltipId() const { return tooltipId; }

    const Bk::GP::Point& getPosition() const { return position; }
    const Bk::GP::Point& getAbsoluteOrigin() const { return absoluteOrigin; }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    int32_t getMinWidth() const { return minWidth; }
    int32_t getMinHeight() const { return minHeight; }
    int32_t getMaxWidth() const { return maxWidth; }
    int32_t getMaxHeight() const { return maxHeight; }
    const Margins& getMargins() const { return margins; }
    const Margins& getOuterMargins() const { return outerMargins; }
    int32_t getZIndex() const { return zIndex; }
    const Bk::GP::Rect& getPaintRect() const { return paintRect; }
    // The widget rectangle in pane coordinates.
    Bk::GP::Rect getRect() const;
    // The widget rectangle less the margins, in pane coordinates.
    Bk::GP::Rect getContentRect() const;
    const Bk::GP::Region& getDirtyRegion() const { return dirtyRegion; }

    bool hasFlags(uint32_t bits) const { return (flags & bits) == bits; }
    bool isEffectivelyEnabled() const { return hasFlags(kWidgetEnabled | kWidgetEffectivelyEnabled); }
    bool isEffectivelyVisible() const { return hasFlags(kWidgetVisible | kWidgetEffectivelyVisible); }
    uint32_t getDirtyMask() const { return dirtyMask.load(); }
    bool isRelayoutRequested() const { return relayoutRequest.load() != 0; }
    int32_t getPendingTimer() const { return pendingTimer; }
    uint8_t getWorkBelow() const { return workBelow; }

    // The pane's scale, 1.0 without a pane.
    float getScale() const;
    // The style's "font", else the container's font for the default description.
    const Bk::UIA::Font* getFont() const;
    // A negative count counts as 0; the timer fires once, after that many ticks.
    void setTimer(int32_t ticks);
    // False without a hit mask, else the mask's negation; the point is relative to the origin.
    bool isPointTransparent(const Bk::GP::Point& point) const;

    // ---- marking -----------------------------------------------------------------------------
    void invalidate();
    void invalidateLayout();
    // 0 means the whole widget.
    void requestRepaint(uint32_t mask = 0);
    // `rect` in widget coordinates.
    void invalidateRect(const Bk::GP::Rect& rect);

    // ---- what the style engine reads ---------------------------------------------------------
    Atom getIdAtom() const override { return id; }
    Atom getStyleAtom() const override { return styleName; }
    const std::map<std::string, std::string>& getAttributes() const override { return attributes; }
    const StyleWidgetView* getParentView() const override { return parent; }
    const StylePaneView* getPaneView() const override;
    uint32_t getFlags() const override { return flags; }

protected:
    void setFlag(uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }
    // The bits on this widget and every ancestor.
    void markUp(uint8_t bits) {
        for (Widget* widget = this; widget; widget = widget->parent)
            widget->workBelow |= bits;
    }
    // Adds the old rectangle to the parent's dirty region when both are drawable.
    void invalidateOldRectInParent(int32_t oldWidth, int32_t oldHeight);
    // Store the pane; a change asks for a restyle and makes the registry forget the widget.
    void storePane(Pane* newPane);

    Atom id;
    int32_t tooltipId = -1;
    Widget* parent = nullptr;
    std::vector<std::shared_ptr<Widget>> children;
    Pane* pane = nullptr;
    Bk::GP::Point position;
    Bk::GP::Point absoluteOrigin;
    int32_t zIndex = 0;
    std::vector<std::shared_ptr<Widget>> sorted;
    int32_t width = 0;
    int32_t height = 0;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
    Margins margins;
    Margins outerMargins;
    Bk::GP::Rect paintRect;
    Atom styleName;
    std::map<std::string, std::string> attributes;
    int32_t pendingTimer = 0;
    uint32_t flags = kWidgetInitialFlags;
    std::atomic<uint32_t> dirtyMask{0};
    std::atomic<uint8_t> relayoutRequest{0};
    Bk::GP::Region dirtyRegion;
    std::function<bool(const Bk::GP::Point&)> hitMask;
    uint8_t workBelow = 0;

private:
    void addChildWidget(std::shared_ptr<Widget> child, const char* id);

    friend void updateTree(Widget&, Pane*, const Bk::GP::Rect&, Bk::GP::Region&);
    friend void setPane(Widget&, Pane*, bool, bool);
    friend void releaseFocus(Widget&);
    friend bool updateGeometry(Widget&, const Bk::GP::Rect&, Bk::GP::Region&, bool);
    friend void processPendingUpdates(Widget&, Bk::GP::Region&);
    friend void discardPendingUpdates(Widget&);
    friend void paintWidget(Widget&, Canvas&, const Bk::GP::Region&);
    friend void deliverGeometryNotifications(Widget&);
    friend class Pane;
};

// Held across a call that may drop the widget's last other owner; none for null.
inline std::shared_ptr<Widget> holdOf(Widget* widget) {
    return widget ? widget->weak_from_this().lock() : nullptr;
}

enum class ChildOrder { kInsertion, kZ, kZReversed };

// The walk over a widget's children for everything that calls out to them: by index, each child
// that `wanted` accepts held while `function` runs, so that the call may add, remove or re-order
// children or drop the child's last other owner. The walk then goes on after the child's new
// place, or at its old one when it left.
template <class Wanted, class Function>
void forEachChildWhere(Widget& widget, ChildOrder order, Wanted wanted, Function function) {
    const auto list = [&]() -> const std::vector<std::shared_ptr<Widget>>& {
        return order == ChildOrder::kInsertion ? widget.getChildren() : widget.sortedChildren();
    };
    const bool reversed = order == ChildOrder::kZReversed;
    const std::ptrdiff_t step = reversed ? -1 : 1;
    for (std::ptrdiff_t i = reversed ? std::ssize(list()) - 1 : 0; i >= 0 && i < std::ssize(list());) {
        if (!wanted(static_cast<const Widget&>(*list()[static_cast<size_t>(i)]))) {
            i += step;
            continue;
        }
        const std::shared_ptr<Widget> child = list()[static_cast<size_t>(i)];
        function(*child);
        const auto& now = list();
        if (i < std::ssize(now) && now[static_cast<size_t>(i)] == child) {
            i += step;
            continue;
        }
        const auto found = std::find(now.begin(), now.end(), child);
        if (found != now.end())
            i = (found - now.begin()) + step;
        else if (reversed)
            i = std::min(i - 1, std::ssize(now) - 1);
    }
}

template <class Function> void forEachChild(Widget& widget, ChildOrder order, Function function) {
    forEachChildWhere(widget, order, [](const Widget&) { return true; }, std::move(function));
}

template <class Function> void forEachChild(Widget& widget, Function function) {
    forEachChild(widget, ChildOrder::kInsertion, std::move(function));
}

// A concrete widget's base: an installable paint function and an after-children hook.
template <class T> class WidgetTemplate : public Widget {
public:
    using tPaintFunction = std::function<void(const T&, PaintContext&)>;
    using tUpdateHook = std::function<void(T&)>;

    void setPaintFunction(tPaintFunction function) {
        paintFunction = std::move(function);
        opaqueDrawer = nullptr;
        invalidate();
    }
    void setUpdateHook(tUpdateHook hook) {
        updateHook = std::move(hook);
        invalidate();
    }

    void paint(PaintContext& context) override {
        if (paintFunction) paintFunction(static_cast<const T&>(*this), context);
    }
    void onChildrenUpdated() override {
        if (updateHook) updateHook(static_cast<T&>(*this));
    }
    Bk::GP::Rect getOpaqueRect(float scale) const override {
        return opaqueDrawer ? opaqueDrawer->getOpaqueRect(*this, scale) : Bk::GP::Rect{};
    }

protected:
    // A paint function that begins with the drawer's draw: the widget covers what the drawer does.
    // A class that paints otherwise overrides getOpaqueRect as well.
    void setDrawerPaintFunction(tPaintFunction function, const PanelDrawer& drawer) {
        setPaintFunction(std::move(function));
        opaqueDrawer = &drawer;
    }

    tPaintFunction paintFunction;
    tUpdateHook updateHook;
    const PanelDrawer* opaqueDrawer = nullptr;
};

} // namespace Bk::Lum
