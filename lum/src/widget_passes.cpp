// The passes that consume the widgets' marks: update (attachment, restyle, geometry, layout,
// timers), damage collection, paint traversal, geometry notifications and hit tests.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "lum/src/canvas.h"
#include "lum/src/pane.h"
#include "lum/src/widget.h"

namespace Bk::Lum {

namespace {

// True when `widget` is `root` or one of its ancestors; a null `widget` gives false, so a pane
// without a focus widget never counts as focus in the subtree.
bool inSubtree(const Widget* widget, const Widget& root) {
    for (; widget; widget = widget->getParent()) {
        if (widget == &root) return true;
    }
    return false;
}

// `piece` is copied before the move, so the widget's own dirty region stays in widget coordinates;
// only the copy is shifted into pane coordinates and united into `damage`.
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
    // A hidden child needs a visit only to leave the shown state or to take a different pane; with
    // neither, updateTree would return at once.
    if (!(flags & kWidgetVisible)) return (flags & kWidgetShown) || child.getPane() != pane;
    return !(flags & kWidgetShown) || (parent.getFlags() & kWidgetGeometryChanged) ||
           ((flags & kWidgetEffectivelyEnabled) != 0) != parent.isEffectivelyEnabled();
}

// Damage is collected from the visible or shown children whose subtree was marked for repaint.
bool waitsForRepaint(const Widget& child) {
    // Either bit is enough, so a widget just hidden, still shown but no longer visible, gives up
    // its damage as well.
    return (child.getFlags() & (kWidgetVisible | kWidgetShown)) != 0 &&
           (child.getWorkBelow() & kRepaintBelow) != 0;
}

// `from` less `cut`, into `out`.
void cutOut(const Bk::GP::Region& from, const Bk::GP::Rect& cut, Bk::GP::Region& out) {
    // `out` is cleared before `from` is read, so the two must be different regions. A rectangle
    // that meets the cut becomes up to four bands: above, left of, right of and below the cut. For
    // example rect {0,0,100,100} less cut {20,30,60,50} gives {0,0,100,30}, {0,30,20,50},
    // {60,30,100,50} and {0,50,100,100}.
    out.clear();
    forEachRectMeeting(from, from.getBoundingRect(), [&](const Bk::GP::Rect& rect) {
        if (!rect.overlaps(cut)) {
            out.addRect(rect);
            return;
        }
        const int32_t top = std::max(rect.top, cut.top), bottom = std::min(rect.bottom, cut.bottom);
        out.addRect({rect.left, rect.top, rect.right, top});
        out.addRect({rect.left, top, cut.left, bottom});
        out.addRect({cut.right, top, rect.right, bottom});
        out.addRect({rect.left, bottom, rect.right, rect.bottom});
    });
}

// A cut leaves the region in more pieces, and every piece costs each layer a call: a cut is made
// where it leaves nothing within reach, or saves this many pixels.
constexpr int64_t kPixelsWorthCutting = 4096;

// The saving is the cut's area inside `reach`, for example 64 x 64 = 4096, which is enough. A
// smaller cut is made only when every rectangle of the region within reach lies inside it; with no
// such rectangle `covered` stays true.
bool worthCutting(const Bk::GP::Region& region, const Bk::GP::Rect& reach, const Bk::GP::Rect& cut) {
    Bk::GP::Rect overlap = cut;
    overlap.intersect(reach);
    const int64_t saved = (int64_t{overlap.right} - overlap.left) * (int64_t{overlap.bottom} - overlap.top);
    if (saved >= kPixelsWorthCutting) return true;
    bool covered = true;
    forEachRectMeeting(region, reach, [&](Bk::GP::Rect rect) {
        rect.intersect(reach);
        covered = covered && cut.containsRect(rect);
    });
    return covered;
}

// The origin is set to the widget's absolute origin so that paint draws in widget coordinates.
// Clip and origin are reset afterwards so nothing a paint set carries over to the next step.
void paintOnePass(Widget& widget, PaintContext& context) {
    context.canvas.setOrigin(widget.getAbsoluteOrigin());
    widget.paint(context);
    context.canvas.resetClip();
    context.canvas.resetOrigin();
}

// A widget takes part in hit tests only with all five bits set: visible, effectively visible,
// drawable, enabled and effectively enabled.
constexpr uint32_t kHitFlags =
    kWidgetVisible | kWidgetEffectivelyVisible | kWidgetDrawable | kWidgetEnabled | kWidgetEffectivelyEnabled;

// A claim answers before the children and even outside the paint rectangle. Otherwise children are
// tried topmost first, and the first with a widget wins. Failing that, the widget itself is the
// answer, unclaimed, unless its hit mask makes the point transparent.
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
        // First show: the widget takes the pane and copies its effective visibility from the
        // parent. The attached then the shown callback run, and the visible children are attached
        // through setPane, which marks them effectively visible.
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
        // Copied on every visit; waitsForUpdate compares this bit with the parent's, so an
        // ancestor's setEnabled brings the pass down here.
        if (parent) widget.setFlag(kWidgetEffectivelyEnabled, parent->isEffectivelyEnabled());
        if (widget.flags & kWidgetRestylePending) widget.applyStyle();
        widget.sortedChildren();
        // The exchange clears the request at once, so a request made during layout or in the
        // children survives for the next pass.
        const bool relayout = widget.relayoutRequest.exchange(0) != 0;
        // Damage is added only for the widget's own relayout. The flags are set even when the
        // paint rectangle stayed the same, so the children follow and deliverGeometryNotifications
        // later calls onGeometryChanged.
        if (relayout || (parent && (parent->flags & kWidgetGeometryChanged))) {
            updateGeometry(widget, clip, damage, relayout);
            widget.flags |= kWidgetGeometryChanged | kWidgetGeometryNotify;
            widget.workBelow |= kNotifyBelow;
        }
        // A positive count goes to the pane; a negative one, or any count without a pane, is
        // dropped.
        if (widget.pendingTimer) {
            if (widget.pendingTimer > 0 && pane) pane->setTimerCount(&widget, widget.pendingTimer);
            widget.pendingTimer = 0;
        }
        // layout runs after the widget's own geometry and before the children are visited. Since
        // kWidgetGeometryChanged is still set, the children then recompute their origins from the
        // positions layout gave them.
        if (relayout) widget.layout();
        // Children are clipped to the content rectangle and to the part of the widget that is
        // itself within the clip.
        Bk::GP::Rect childClip = widget.getContentRect();
        childClip.intersect(widget.paintRect);
        forEachChildWhere(
            widget, ChildOrder::kInsertion,
            [&](const Widget& child) { return waitsForUpdate(child, widget, pane); },
            [&](Widget& child) {
                updateTree(child, pane, childClip, damage);
                // The notify bit is carried up by hand, so the notification walk can find this
                // subtree.
                widget.workBelow |= child.workBelow & kNotifyBelow;
            });
        widget.onChildrenUpdated();
        // Cleared only after the children, so the bit marks a parent's geometry change for exactly
        // this visit.
        widget.flags &= ~kWidgetGeometryChanged;
        return;
    }

    if (!(widget.flags & kWidgetShown) && widget.pane == pane) return;
    // When the focus lies in this subtree it is moved to the parent and the input role is dropped.
    // This is done before storePane because it acts on the old pane.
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
    // Every child is detached, whatever its own visible bit.
    forEachChild(widget, [pane](Widget& child) { setPane(child, pane, false, true); });
}

// From a parent, the effective visibility is simply `shown`; a direct call copies the parent's
// when showing. Focus is released before the shown bit clears. When hiding, every child follows;
// when showing, only the visible ones.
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

// Acts only when the focus widget is this widget or a descendant. The input role is cleared and
// the old focus widget is marked for repaint before the focus is cleared.
void releaseFocus(Widget& widget) {
    Pane* pane = widget.pane;
    if (!pane) return;
    Widget* focus = pane->getFocusWidget();
    if (!inSubtree(focus, widget)) return;
    pane->setInputWidget(nullptr);
    focus->requestRepaint();
    pane->clearFocusWidget();
}

// The origin is the parent's origin plus its left and top margins plus the position. For example,
// parent origin (100,50), margins 4 and 2, and position (10,10) give (114,62). An unchanged
// clipped rectangle returns false with no damage.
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

// Mode 0 with a non-zero mask repaints the whole unclipped rectangle; with no mask it uses the
// dirty region. Any other mode adds nothing, yet the dirty region is cleared in every case.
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

// Drops marks without producing damage and calls no overridable, so a plain loop over the children
// is enough.
void discardPendingUpdates(Widget& widget) {
    widget.workBelow &= ~kRepaintBelow;
    widget.dirtyMask.store(0);
    widget.dirtyRegion.clear();
    for (const auto& child : widget.children) {
        if (waitsForRepaint(*child)) discardPendingUpdates(*child);
    }
}

void paintWidget(Widget& widget, Canvas& canvas, const Bk::GP::Region& region) {
    PaintPlan plan(canvas, region);
    plan.addTree(widget);
    plan.run();
}

// ---- the paint plan --------------------------------------------------------------------------

struct PaintPlan::Step {
    // None for the clear.
    Widget* widget;
    // 1 or 2 as in PaintContext; 0 for a clear.
    int32_t pass;
    // In pane coordinates: what the clear fills, or what the widget paints opaque.
    Bk::GP::Rect rect;
};

PaintPlan::PaintPlan(Canvas& canvas, const Bk::GP::Region& region) : canvas(canvas), region(region) {}

PaintPlan::~PaintPlan() = default;

// A clear step has no widget, so in run it is never used as a cut against earlier steps.
void PaintPlan::addClear(const Bk::GP::Rect& rect) {
    steps.push_back({nullptr, 0, rect});
}

// A widget not owned by a shared pointer is painted without being held.
void PaintPlan::addTree(Widget& widget) {
    if (std::shared_ptr<Widget> self = holdOf(&widget)) held.push_back(std::move(self));
    collect(widget);
}

// An invisible, undrawable or empty widget drops out together with its subtree. Order is
// background, then the children by z that meet the region, then foreground. The opaque rectangle
// is taken only for a widget that paints, moved to pane coordinates and clipped to its paint
// rectangle.
void PaintPlan::collect(Widget& widget) {
    const Bk::GP::Rect& paintRect = widget.getPaintRect();
    if (paintRect.isEmpty() || !widget.hasFlags(kWidgetVisible | kWidgetEffectivelyVisible | kWidgetDrawable))
        return;
    const uint32_t flags = widget.getFlags();
    Bk::GP::Rect opaque;
    if (flags & (kWidgetPaintsBehind | kWidgetPaintsOver)) {
        opaque = widget.getOpaqueRect(canvas.getScale());
        const Bk::GP::Point& origin = widget.getAbsoluteOrigin();
        opaque = {saturate(int64_t{opaque.left} + origin.x), saturate(int64_t{opaque.top} + origin.y),
                  saturate(int64_t{opaque.right} + origin.x), saturate(int64_t{opaque.bottom} + origin.y)};
        opaque.intersect(paintRect);
    }
    if (flags & kWidgetPaintsBehind) steps.push_back({&widget, 1, opaque});
    for (const std::shared_ptr<Widget>& child : widget.sortedChildren()) {
        if (!meets(region, child->getPaintRect())) continue;
        held.push_back(child);
        collect(*child);
    }
    if (flags & kWidgetPaintsOver) steps.push_back({&widget, 2, opaque});
}

void PaintPlan::run() {
    // A step paints the region less what the later steps paint opaque over what it may reach; an
    // opaque part elsewhere would only break its region up.
    Bk::GP::Region scratch[2];
    // Reach is the unclipped widget rectangle. A later step whose opaque rectangle holds all that
    // is left skips this step; otherwise it cuts when worth it. Two scratch regions alternate
    // because cutOut clears its output first. For example, reach {0,0,100,100}, a region of that
    // one rectangle, and a later opaque {0,0,100,40}: 4000 pixels and no full cover, so no cut.
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        const Bk::GP::Rect reach = step.widget ? step.widget->getRect() : step.rect;
        const Bk::GP::Region* left = &region;
        bool paintedOver = false;
        for (size_t j = i + 1; j < steps.size() && !paintedOver; ++j) {
            const Bk::GP::Rect& cut = steps[j].rect;
            if (!steps[j].widget || !cut.overlaps(reach) || !meets(*left, cut)) continue;
            paintedOver = cut.containsRect(left->getBoundingRect());
            if (paintedOver || !worthCutting(*left, reach, cut)) continue;
            Bk::GP::Region& rest = scratch[left == &scratch[0] ? 1 : 0];
            cutOut(*left, cut, rest);
            left = &rest;
        }
        if (paintedOver) continue;
        // Each remaining piece inside the clear's rectangle is filled with 0.
        if (!step.widget) {
            forEachRectMeeting(*left, step.rect, [&](Bk::GP::Rect rect) {
                rect.intersect(step.rect);
                canvas.fillRectDirect(rect, 0);
            });
            continue;
        }
        PaintContext context{canvas, *left, step.widget->getPaintRect(), canvas.getScale(), step.pass};
        paintOnePass(*step.widget, context);
    }
}

void deliverGeometryNotifications(Widget& widget) {
    widget.workBelow &= ~kNotifyBelow;
    // The flag is cleared after the call, so a flag set again during onGeometryChanged is dropped
    // too.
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
