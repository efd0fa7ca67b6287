// The passes that consume the widgets' marks: update (attachment, restyle, geometry, layout,
// timers), damage collection, paint traversal, geometry notifications and hit tests.
#include <cstdint>
#include <memory>
#include <vector>

#include "lum/src/canvas.h"
#include "lum/src/pane.h"
#include "lum/src/widget.h"

namespace Bk::Lum {

namespace {

bool inSubtree(const Widget* widget, const Widget& root) {
    for (; widget; widget = widget->getParent()) {
        if (widget == &root) return true;
    }
    return false;
}

void addTranslated(Bk::GP::Region& damage, const Bk::GP::Region& piece, const Bk::GP::Point& origin) {
    Bk::GP::Region moved;
    piece.copyTo(moved);
    moved.translate(origin.x, origin.y);
    Bk::GP::Region::unite(damage, damage, moved);
}

// Whether the update pass, visiting `parent`, has work in `child`'s subtree: marked work, a
// geometry or enabled state that follows the parent's, or a change of shown state.
bool waitsForUpdate(const Widget& child, const Widget& parent, const Pane* pane) {
    if (child.getWorkBelow() & kUpdateBelow) return true;
    const uint32_t flags = child.getFlags();
    if (!(flags & kWidgetVisible)) return (flags & kWidgetShown) || child.getPane() != pane;
    return !(flags & kWidgetShown) || (parent.getFlags() & kWidgetGeometryChanged) ||
           ((flags & kWidgetEffectivelyEnabled) != 0) != parent.isEffectivelyEnabled();
}

// Damage is collected from the visible or shown children whose subtree was marked for repaint.
bool waitsForRepaint(const Widget& child) {
    return (child.getFlags() & (kWidgetVisible | kWidgetShown)) && (child.getWorkBelow() & kRepaintBelow);
}

void paintOnePass(Widget& widget, PaintContext& context) {
    context.canvas.setOrigin(widget.getAbsoluteOrigin());
    widget.paint(context);
    context.canvas.resetClip();
    context.canvas.resetOrigin();
}

constexpr uint32_t kHitFlags =
    kWidgetVisible | kWidgetEffectivelyVisible | kWidgetDrawable | kWidgetEnabled | kWidgetEffectivelyEnabled;

template <bool forDrop> HitResult findAt(Widget& widget, const Bk::GP::Point& point) {
    if (!widget.hasFlags(kHitFlags)) return {};
    const bool inside = widget.getPaintRect().contains(point);
    const bool claimed =
        forDrop ? widget.claimsPointForDrop(inside, point) : widget.claimsPoint(inside, point);
    if (claimed) return {true, widget.shared_from_this()};
    if (!inside) return {};
    HitResult result;
    forEachChild(widget, ChildOrder::kZReversed, [&](Widget& child) {
        if (!result.widget) result = findAt<forDrop>(child, point);
    });
    if (result.widget) return result;
    const Bk::GP::Point& origin = widget.getAbsoluteOrigin();
    if (widget.isPointTransparent({point.x - origin.x, point.y - origin.y})) return {};
    return {false, widget.shared_from_this()};
}

} // namespace

void updateTree(Widget& widget, Pane* pane, const Bk::GP::Rect& clip, Bk::GP::Region& damage) {
    Widget* parent = widget.parent;
    // Marks made from here on are the next pass's.
    widget.workBelow &= ~kUpdateBelow;
    if (widget.flags & kWidgetVisible) {
        if (!(widget.flags & kWidgetShown)) {
            widget.storePane(pane);
            if (parent) widget.setFlag(kWidgetEffectivelyVisible, parent->isEffectivelyVisible());
            widget.flags |= kWidgetShown;
            widget.onAttachedChanged(true);
            widget.onShownChanged(true);
            forEachChild(widget, [pane](Widget& child) {
                if (child.flags & kWidgetVisible) setPane(child, pane, true, true);
            });
        }
        if (parent) widget.setFlag(kWidgetEffectivelyEnabled, parent->isEffectivelyEnabled());
        if (widget.flags & kWidgetRestylePending) widget.applyStyle();
        widget.sortedChildren();
        const bool relayout = widget.relayoutRequest.exchange(0) != 0;
        if (relayout || (parent && (parent->flags & kWidgetGeometryChanged))) {
            updateGeometry(widget, clip, damage, relayout);
            widget.flags |= kWidgetGeometryChanged | kWidgetGeometryNotify;
            widget.workBelow |= kNotifyBelow;
        }
        if (widget.pendingTimer) {
            if (widget.pendingTimer > 0 && pane) pane->setTimerCount(&widget, widget.pendingTimer);
            widget.pendingTimer = 0;
        }
        if (relayout) widget.layout();
        Bk::GP::Rect childClip = widget.getContentRect();
        childClip.intersect(widget.paintRect);
        forEachChildWhere(
            widget, ChildOrder::kInsertion,
            [&](const Widget& child) { return waitsForUpdate(child, widget, pane); },
            [&](Widget& child) {
                updateTree(child, pane, childClip, damage);
                widget.workBelow |= child.workBelow & kNotifyBelow;
            });
        widget.onChildrenUpdated();
        widget.flags &= ~kWidgetGeometryChanged;
        return;
    }

    if (!(widget.flags & kWidgetShown) && widget.pane == pane) return;
    if (parent && widget.pane && inSubtree(widget.pane->getFocusWidget(), widget)) {
        Pane* own = widget.pane;
        own->setInputWidget(nullptr);
        own->setFocusWidget(parent);
    }
    widget.storePane(pane);
    if (widget.flags & kWidgetShown) {
        releaseFocus(widget);
        widget.flags &= ~kWidgetShown;
        widget.onAttachedChanged(false);
        widget.onShownChanged(false);
    }
    forEachChild(widget, [pane](Widget& child) { setPane(child, pane, false, true); });
}

void setPane(Widget& widget, Pane* pane, bool shown, bool fromParent) {
    widget.storePane(pane);
    if (fromParent) {
        widget.setFlag(kWidgetEffectivelyVisible, shown);
    } else if (shown && widget.parent) {
        widget.setFlag(kWidgetEffectivelyVisible, widget.parent->isEffectivelyVisible());
    }
    if (shown != ((widget.flags & kWidgetShown) != 0)) {
        if (!shown) releaseFocus(widget);
        widget.setFlag(kWidgetShown, shown);
        widget.onAttachedChanged(shown);
        widget.onShownChanged(shown);
    }
    forEachChild(widget, [pane, shown](Widget& child) {
        if (!shown || (child.flags & kWidgetVisible)) setPane(child, pane, shown, true);
    });
}

void releaseFocus(Widget& widget) {
    Pane* pane = widget.pane;
    if (!pane) return;
    Widget* focus = pane->getFocusWidget();
    if (!inSubtree(focus, widget)) return;
    pane->setInputWidget(nullptr);
    focus->requestRepaint();
    pane->clearFocusWidget();
}

bool updateGeometry(Widget& widget, const Bk::GP::Rect& clip, Bk::GP::Region& damage, bool addDamage) {
    if (const Widget* parent = widget.parent) {
        widget.absoluteOrigin = {
            saturate(int64_t{parent->absoluteOrigin.x} + parent->margins.left + widget.position.x),
            saturate(int64_t{parent->absoluteOrigin.y} + parent->margins.top + widget.position.y)};
    } else {
        widget.absoluteOrigin = {0, 0};
    }
    Bk::GP::Rect paintRect = widget.getRect();
    paintRect.intersect(clip);
    if (paintRect == widget.paintRect) return false;
    if (addDamage) {
        damage.addRect(paintRect);
        damage.addRect(widget.paintRect);
    }
    widget.paintRect = paintRect;
    return true;
}

void processPendingUpdates(Widget& widget, Bk::GP::Region& damage) {
    widget.workBelow &= ~kRepaintBelow;
    const uint32_t mask = widget.dirtyMask.exchange(0);
    Bk::GP::Region scratch;
    bool whole = false;
    switch (widget.getUpdateMode(scratch, mask)) {
    case 0:
        if (mask) {
            whole = true;
        } else if (!widget.dirtyRegion.getBoundingRect().isEmpty()) {
            addTranslated(damage, widget.dirtyRegion, widget.absoluteOrigin);
        }
        break;
    case 1:
        whole = true;
        break;
    case 2:
        addTranslated(damage, scratch, widget.absoluteOrigin);
        break;
    default:
        break;
    }
    if (whole) damage.addRect(widget.getRect());
    widget.dirtyRegion.clear();
    forEachChildWhere(widget, ChildOrder::kInsertion, waitsForRepaint, [&](Widget& child) {
        // Repainted whole: the children's own damage lies inside it.
        if (whole) {
            discardPendingUpdates(child);
        } else {
            processPendingUpdates(child, damage);
        }
    });
}

void discardPendingUpdates(Widget& widget) {
    widget.workBelow &= ~kRepaintBelow;
    widget.dirtyMask.store(0);
    widget.dirtyRegion.clear();
    for (const auto& child : widget.children) {
        if (waitsForRepaint(*child)) discardPendingUpdates(*child);
    }
}

void paintWidget(Widget& widget, Canvas& canvas, const Bk::GP::Region& region) {
    if (widget.paintRect.isEmpty() ||
        !widget.hasFlags(kWidgetVisible | kWidgetEffectivelyVisible | kWidgetDrawable))
        return;
    PaintContext context{canvas, region, widget.paintRect, canvas.getScale(), 1};
    if (widget.flags & kWidgetPaintsBehind) paintOnePass(widget, context);
    forEachChild(widget, ChildOrder::kZ, [&](Widget& child) {
        if (meets(region, child.paintRect)) paintWidget(child, canvas, region);
    });
    if (widget.flags & kWidgetPaintsOver) {
        context.pass = 2;
        paintOnePass(widget, context);
    }
}

void deliverGeometryNotifications(Widget& widget) {
    widget.workBelow &= ~kNotifyBelow;
    if (widget.flags & kWidgetGeometryNotify) {
        widget.onGeometryChanged();
        widget.flags &= ~kWidgetGeometryNotify;
    }
    forEachChildWhere(
        widget, ChildOrder::kZ, [](const Widget& child) { return child.getWorkBelow() & kNotifyBelow; },
        [](Widget& child) { deliverGeometryNotifications(child); });
}

HitResult findWidgetAt(Widget& widget, const Bk::GP::Point& point) {
    return findAt<false>(widget, point);
}

HitResult findWidgetAtForDrop(Widget& widget, const Bk::GP::Point& point) {
    return findAt<true>(widget, point);
}

} // namespace Bk::Lum
