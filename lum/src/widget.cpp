/*
 * Implements the base widget: its place in the tree and pane, geometry, flags, and the marking of
 * changes for repaint, layout and restyle, plus drag-and-drop dispatch. Tree changes and renames
 * mark restyle down the subtree and drop its style candidate lists from the manager container's
 * registry. Geometry setters clamp sizes and invalidate the old rectangle in the parent before the
 * new one. invalidate, requestRepaint and invalidateRect set the widget's dirty state, mark
 * ancestors through markUp and flag the pane. Registry calls are skipped when there is no manager
 * container.
 */
#include "lum/src/widget.h"

#include <algorithm>

#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/pane.h"

namespace Bk::Lum {

namespace {

// Every bit set: the whole widget is dirty.
constexpr uint32_t kWholeWidget = 0xFFFFFFFF;
// The minimum width and height that initialize restores.
constexpr int32_t kDefaultMinimum = 18;

// Null when there is no manager container.
ManagerContainer::Registry* registry() {
    ManagerContainer* container = getManagerContainer();
    return container ? &container->getRegistry() : nullptr;
}

void forgetInRegistry(const Widget& widget) {
    if (ManagerContainer::Registry* styles = registry()) styles->forgetWidget(widget);
}

// The whole subtree: a moved widget must leave no stale candidate lists behind.
void forgetSubtreeInRegistry(const Widget& widget) {
    forgetInRegistry(widget);
    for (const auto& child : widget.getChildren())
        forgetSubtreeInRegistry(*child);
}

// The minimum is applied first; a maximum below 1 means no upper bound. When the minimum exceeds
// the maximum, the maximum wins: clampAxis(5, 18, 10) gives 10, and clampAxis(5, 18, 0) gives 18.
int32_t clampAxis(int32_t value, int32_t minimum, int32_t maximum) {
    value = std::max(value, minimum);
    if (maximum >= 1) value = std::min(value, maximum);
    return value;
}

} // namespace

// ---- drag and drop ---------------------------------------------------------------------------

bool DragDropEventTarget::handleEvent(uint32_t type, void* data) {
    // Without event data every type is refused.
    if (!data) return false;
    auto& record = *static_cast<Bk::UIA::DragEventData*>(data);
    switch (type) {
    case Bk::UIA::kEventDragOver: {
        // The target is chosen again on every drag-over; the first one that accepts wins.
        currentDropTarget = nullptr;
        Bk::UIA::InternalClipBoardFormat format;
        // Keyed targets are tried first, and only when the drag carries an internal format with a
        // non-null first payload word. The plain targets follow.
        if (!formatDropTargets.empty() && record.dataObject && *record.dataObject &&
            Bk::UIA::DropTarget::acceptFormat(*record.dataObject, format) && format.payload[0]) {
            // The first payload word is the drag's source; its second word is the key.
            const uintptr_t key = reinterpret_cast<const uintptr_t*>(format.payload[0])[1];
            for (const auto& target : formatDropTargets) {
                if (target->key == key && target->accepts(record, format)) {
                    currentDropTarget = target.get();
                    return true;
                }
            }
        }
        for (const auto& target : dropTargets) {
            if (target->accepts(record)) {
                currentDropTarget = target.get();
                return true;
            }
        }
        return false;
    }
    // The drop goes to whichever target accepted the last drag-over.
    case Bk::UIA::kEventDrop:
        return currentDropTarget ? currentDropTarget->drop(record) : false;
    // The target's onLeave runs, if set, before it is cleared.
    case Bk::UIA::kEventDragLeave:
        if (!currentDropTarget) return false;
        if (currentDropTarget->onLeave) currentDropTarget->onLeave();
        currentDropTarget = nullptr;
        return true;
    default:
        return false;
    }
}

// Only drag-leave is handled, and it reaches every listener, whether or not it accepted.
void DragDropEventTarget::handleEvent2(uint32_t type, void*) {
    if (type != Bk::UIA::kEventDragLeave) return;
    for (size_t i = 0; i < dragListeners.size(); ++i) {
        // The copy keeps the listener alive while its onLeave runs.
        const std::shared_ptr<DropTargetBase> listener = dragListeners[i];
        if (listener && listener->onLeave) listener->onLeave();
    }
}

// A left press starts detection. A release ends it with a synthetic mouse-leave. A left drag feeds
// captured moves. Only kStartDrag is passed back; every other case returns 0.
int32_t DragDropSource::handleSourceMouseEvent(uint32_t type, const void* data) {
    if (!dragEnabled || !data) return 0;
    if (type == kWidgetMousePressed + Bk::UIA::kButtonLeft) {
        detector.handleMouseEvent(Bk::UIA::kEventMouseButton, data);
        return 0;
    }
    // Any of the six types from kWidgetMouseReleased up ends detection.
    if (type >= kWidgetMouseReleased && type < kWidgetMouseReleased + 6) {
        const Bk::UIA::MouseMoveEventData leave{};
        detector.handleMouseEvent(Bk::UIA::kEventMouseLeave, &leave);
        return 0;
    }
    if (type == kWidgetMouseDragged + Bk::UIA::kButtonLeft) {
        const int32_t answer = detector.handleMouseEvent(Bk::UIA::kEventMouseCapturedMove, data);
        return answer == Bk::UIA::DragDetector::kStartDrag ? answer : 0;
    }
    return 0;
}

// ---- construction ----------------------------------------------------------------------------

Widget::Widget() = default;

// Style data and candidate lists are dropped before the children are detached.
Widget::~Widget() {
    if (ManagerContainer::Registry* styles = registry()) {
        styles->eraseStyleData(*this);
        styles->forgetWidget(*this);
    }
    removeAllChildren();
}

bool Widget::claimsPoint(bool, const Bk::GP::Point&) {
    return false;
}

bool Widget::claimsPointForDrop(bool, const Bk::GP::Point&) {
    return false;
}

void Widget::handleMouseEvent(uint32_t, const void*) {}

// Without a parent the wheel event goes nowhere.
void Widget::handleWheelEvent(const WheelEventData& record) {
    if (!parent) return;
    // The parent reads the point relative to itself.
    WheelEventData forwarded = record;
    // Example: x 5 in a widget at x 10 whose parent has left margin 2 gives 17. The sum is formed
    // in 64 bits and saturated.
    forwarded.x = saturate(int64_t{forwarded.x} + position.x + parent->margins.left);
    forwarded.y = saturate(int64_t{forwarded.y} + position.y + parent->margins.top);
    parent->handleWheelEvent(forwarded);
}

bool Widget::handleKeyEvent(uint32_t, void*) {
    return false;
}

void Widget::setWidth(int32_t newWidth) {
    setSize(newWidth, height);
}

void Widget::setHeight(int32_t newHeight) {
    setSize(width, newHeight);
}

// A widget covering its paint rect yields it whole, and one covering its content yields it inset
// by the margins. Otherwise the result is the union of the children's regions; false means nothing
// to paint.
bool Widget::getPaintRegion(Bk::GP::Region& out) const {
    if (paintRect.isEmpty()) return false;
    if (flags & kWidgetCoversPaintRect) {
        out.setRect(paintRect);
        return true;
    }
    // Example: paint rect (0,0,100,50) with margins of 4 gives (4,4,96,46); margins that meet or
    // cross give false.
    if (flags & kWidgetCoversContent) {
        Bk::GP::Rect content{paintRect.left + margins.left, paintRect.top + margins.top,
                             paintRect.right - margins.right, paintRect.bottom - margins.bottom};
        if (content.isEmpty()) return false;
        out.setRect(content);
        return true;
    }
    // Children that yield nothing add nothing to the union.
    out.clear();
    Bk::GP::Region piece;
    for (const auto& child : children) {
        if (child->getPaintRegion(piece)) Bk::GP::Region::unite(out, out, piece);
    }
    return !out.getBoundingRect().isEmpty();
}

int32_t Widget::getUpdateMode(Bk::GP::Region&, uint32_t) {
    return 0;
}

Bk::GP::Rect Widget::getOpaqueRect(float) const {
    return {};
}

// ---- naming, attributes ----------------------------------------------------------------------

void Widget::initialize(const char* name) {
    // A null name keeps the current style name.
    if (name) styleName = Atom(name);
    // The minimum returns to the default first, and setSize re-clamps under it.
    if (minWidth != kDefaultMinimum || minHeight != kDefaultMinimum) {
        minWidth = kDefaultMinimum;
        minHeight = kDefaultMinimum;
        setSize(width, height);
    }
    // The size is reset to the minimum, held within any maximum.
    setSize(minWidth, minHeight);
    flags |= kWidgetRestylePending;
    invalidate();
    for (const auto& child : children)
        child->requestRestyle();
    // The children's candidate lists were matched under the old name too.
    forgetSubtreeInRegistry(*this);
}

void Widget::setAttribute(const std::string& name, const std::string& value) {
    auto [found, isNew] = attributes.try_emplace(name, value);
    // The same value again returns without a restyle.
    if (!isNew) {
        if (found->second == value) return;
        found->second = value;
    }
    flags |= kWidgetRestylePending;
    invalidate();
    for (const auto& child : children)
        child->requestRestyle();
}

// Marks this widget and every descendant, recursively.
void Widget::requestRestyle() {
    flags |= kWidgetRestylePending;
    invalidate();
    for (const auto& child : children)
        child->requestRestyle();
}

// ---- tree ------------------------------------------------------------------------------------

void Widget::addChildWidget(std::shared_ptr<Widget> child, const char* childId) {
    // A null id becomes the empty atom.
    child->id = Atom(childId ? childId : "");
    // Detaching from the old parent first clears its pane and parent before the new ones are set.
    if (child->parent) child->parent->removeChild(child.get());
    child->parent = this;
    // What the child's subtree still waits for is now waited for here too.
    if (child->workBelow) child->markUp(child->workBelow);
    // Assigns the pane down the whole subtree.
    child->assignPane(pane);
    child->flags |= kWidgetRestylePending;
    child->invalidate();
    for (const auto& grandChild : child->children)
        grandChild->requestRestyle();
    forgetSubtreeInRegistry(*child);
    invalidate();
    // The child goes last, and clearing the sorted copy makes sortedChildren rebuild it.
    children.push_back(std::move(child));
    sorted.clear();
}

bool Widget::removeChild(Widget* child) {
    auto found = std::find_if(children.begin(), children.end(),
                              [child](const std::shared_ptr<Widget>& each) { return each.get() == child; });
    if (found == children.end()) return false;
    // Holds the child so it outlives the erase until its pane and parent are cleared.
    const std::shared_ptr<Widget> keep = *found;
    children.erase(found);
    sorted.clear();
    keep->assignPane(nullptr);
    keep->parent = nullptr;
    invalidate();
    return true;
}

void Widget::removeAllChildren() {
    // Grandchildren lose their pane through assignPane. Direct children are told and forgotten by
    // their pane here, and their shown flag is cleared.
    forEachChild(*this, [](Widget& child) {
        forEachChild(child, [](Widget& grandChild) { grandChild.assignPane(nullptr); });
        if (Pane* childPane = child.pane) {
            child.onAttachedChanged(false);
            childPane->forgetWidget(&child);
            child.pane = nullptr;
            child.flags &= ~kWidgetShown;
        }
        child.parent = nullptr;
    });
    children.clear();
    sorted.clear();
}

// Children are reassigned first, even when this widget's own pane stays the same.
void Widget::assignPane(Pane* newPane) {
    forEachChild(*this, [newPane](Widget& child) { child.assignPane(newPane); });
    // Only a real change notifies the old pane and clears the shown flag.
    if (pane == newPane) return;
    if (Pane* oldPane = pane) {
        onAttachedChanged(false);
        oldPane->forgetWidget(this);
    }
    pane = newPane;
    flags &= ~kWidgetShown;
}

// Clears the pane down the subtree without telling the pane or calling onAttachedChanged.
void Widget::detachFromPane() {
    for (const auto& child : children)
        child->detachFromPane();
    pane = nullptr;
}

const std::vector<std::shared_ptr<Widget>>& Widget::sortedChildren() {
    // Rebuilt only when the sizes differ; adding and removing children clear the copy to force
    // this.
    if (sorted.size() != children.size()) {
        sorted = children;
        // Stable sort keeps insertion order among equal zIndex values.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const std::shared_ptr<Widget>& a, const std::shared_ptr<Widget>& b) {
                             return a->zIndex < b->zIndex;
                         });
    }
    return sorted;
}

// ---- geometry and switches -------------------------------------------------------------------

void Widget::invalidateOldRectInParent(int32_t oldWidth, int32_t oldHeight) {
    // Only when both this widget and its parent are drawable.
    if (!parent || !hasFlags(kWidgetDrawable) || !parent->hasFlags(kWidgetDrawable)) return;
    Bk::GP::Rect old;
    // The old rect is placed relative to the parent through their absolute origins, saturated.
    old.fromPositionSize(saturate(int64_t{absoluteOrigin.x} - parent->absoluteOrigin.x),
                         saturate(int64_t{absoluteOrigin.y} - parent->absoluteOrigin.y), oldWidth, oldHeight);
    parent->invalidateRect(old);
}

void Widget::setPosition(const Bk::GP::Point& point) {
    if (point == position) return;
    // The old area is invalidated before the move and the new one after.
    invalidateOldRectInParent(width, height);
    position = point;
    invalidate();
}

void Widget::setSize(int32_t newWidth, int32_t newHeight) {
    const int32_t oldWidth = width, oldHeight = height;
    width = clampAxis(newWidth, minWidth, maxWidth);
    height = clampAxis(newHeight, minHeight, maxHeight);
    // A size that is unchanged after clamping marks nothing.
    if (width == oldWidth && height == oldHeight) return;
    // A widget not positioned by hand makes its parent lay out again; a positioned one invalidates
    // only its old and new areas.
    if (!(flags & kWidgetPositioned)) {
        invalidateLayout();
    } else {
        invalidateOldRectInParent(oldWidth, oldHeight);
        invalidate();
    }
}

void Widget::setMargins(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    const Margins requested{left, top, right, bottom};
    if (requested == margins) return;
    margins = requested;
    invalidate();
}

void Widget::setVisible(bool visible) {
    const uint32_t before = flags;
    setFlag(kWidgetVisible, visible);
    // The effective bit takes the parent's effective visibility.
    if (parent) setFlag(kWidgetEffectivelyVisible, parent->isEffectivelyVisible());
    // The own bit counts too: hiding a child of a visible parent must reach the next pass.
    if ((before ^ flags) & (kWidgetVisible | kWidgetEffectivelyVisible)) invalidateLayout();
}

void Widget::setEnabled(bool enabled) {
    // Compared with effective enabledness, so a call that matches it changes nothing.
    if (isEffectivelyEnabled() == enabled) return;
    setFlag(kWidgetEnabled, enabled);
    invalidate();
}

void Widget::setTracksHover(bool on) {
    if (on) {
        flags |= kWidgetTracksHover;
        return;
    }
    flags &= ~kWidgetTracksHover;
    // Turning tracking off while hovered repaints and clears the pane's hover widget.
    if (pane && pane->getHoverWidget() == this) {
        requestRepaint();
        pane->setHoverWidget(nullptr);
    }
}

void Widget::setPositioned(bool on) {
    setFlag(kWidgetPositioned, on);
}

void Widget::setFocusable(bool on) {
    setFlag(kWidgetFocusable, on);
}

void Widget::setInputTarget(bool on) {
    setFlag(kWidgetInputTarget, on);
}

// Stored only; the size is re-clamped at the next setSize.
void Widget::setMinimumSize(int32_t newWidth, int32_t newHeight) {
    minWidth = newWidth;
    minHeight = newHeight;
}

// A value below 1 leaves that axis unbounded, as clampAxis reads it.
void Widget::setMaximumSize(int32_t newWidth, int32_t newHeight) {
    maxWidth = newWidth;
    maxHeight = newHeight;
}

Bk::GP::Rect Widget::getRect() const {
    Bk::GP::Rect rect;
    rect.fromPositionSize(absoluteOrigin.x, absoluteOrigin.y, width, height);
    return rect;
}

Bk::GP::Rect Widget::getContentRect() const {
    const int64_t x = absoluteOrigin.x;
    const int64_t y = absoluteOrigin.y;
    // Computed in 64 bits and saturated, so large origins cannot overflow.
    return Bk::GP::Rect{saturate(x + margins.left), saturate(y + margins.top),
                        saturate(x + width - margins.right), saturate(y + height - margins.bottom)};
}

// 1.0 when the widget has no pane.
float Widget::getScale() const {
    return pane ? pane->getScale() : 1.0f;
}

// A non-null "font" style property wins; otherwise the default font is used, or null without a
// manager container.
const Bk::UIA::Font* Widget::getFont() const {
    if (const Bk::UIA::Font* const* font = getStyleProperty<const Bk::UIA::Font*>(*this, "font", nullptr);
        font && *font)
        return *font;
    ManagerContainer* container = getManagerContainer();
    return container ? container->getFont(defaultFontSpec()).get() : nullptr;
}

void Widget::setTimer(int32_t ticks) {
    // Negative counts become 0.
    ticks = std::max(ticks, 0);
    // Without a pane the count is held in pendingTimer and the ancestors are marked for update.
    if (!pane) {
        pendingTimer = ticks;
        markUp(kUpdateBelow);
    } else if (ticks < 1) {
        pane->removeTimer(this);
        pendingTimer = 0;
    } else {
        pane->setTimerCount(this, ticks);
    }
}

// Without a hit mask no point is transparent; with one, the points it rejects are.
bool Widget::isPointTransparent(const Bk::GP::Point& point) const {
    return hitMask ? !hitMask(point) : false;
}

const StylePaneView* Widget::getPaneView() const {
    return pane;
}

// ---- marking ---------------------------------------------------------------------------------

void Widget::invalidate() {
    // Sets the pane's repaint and update flags, requests relayout, dirties the whole widget, then
    // marks ancestors for update and repaint.
    if (pane) pane->setDirtyFlags(kPaneRepaint | kPaneUpdate);
    relayoutRequest.store(1);
    if (pane) pane->addDirtyFlags(kPaneRepaint);
    dirtyMask.store(kWholeWidget);
    markUp(kUpdateBelow | kRepaintBelow);
}

// The parent is invalidated first, then this widget.
void Widget::invalidateLayout() {
    if (parent) parent->invalidate();
    invalidate();
}

void Widget::requestRepaint(uint32_t mask) {
    // A zero mask means the whole widget; the bits add to what was dirty.
    dirtyMask.fetch_or(mask ? mask : kWholeWidget);
    markUp(kRepaintBelow);
    if (pane) pane->addDirtyFlags(kPaneRepaint);
}

void Widget::invalidateRect(const Bk::GP::Rect& rect) {
    // Rectangles accumulate in the dirty region until painted.
    dirtyRegion.addRect(rect);
    markUp(kRepaintBelow);
    if (pane) pane->addDirtyFlags(kPaneRepaint);
}

// Unlike assignPane, this leaves the children alone and does not tell the old pane. It marks a
// restyle and forgets only this widget's candidate lists.
void Widget::storePane(Pane* newPane) {
    if (pane == newPane) return;
    pane = newPane;
    flags |= kWidgetRestylePending;
    markUp(kUpdateBelow);
    forgetInRegistry(*this);
}

} // namespace Bk::Lum
