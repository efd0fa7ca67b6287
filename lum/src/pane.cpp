/*
 * Holds a widget tree on a drawing surface: its root, the top-level widgets above it, and the
 * widgets in the hover, pressed, focus, input, drop and mouse-filter roles. It also holds
 * per-widget countdown timers. Marks gather in dirtyFlags, and runUpdatePasses repeats updateTree
 * while an update is flagged. updateWidgets then processes pending work of top-level widgets and
 * root into a damage region clipped to the pane, and paint plans the root and top-level trees on a
 * canvas. forgetWidget clears every role, timer and root hold that points at a departing widget.
 */
#include "lum/src/pane.h"

#include <algorithm>
#include <iterator>

#include "lum/src/canvas.h"
#include "uia/monolith/src/window.h"

namespace Bk::Lum {

Pane::Pane() = default;

Pane::~Pane() {
    // The root and every top-level widget are detached before this pane goes away.
    if (root) root->detachFromPane();
    for (const auto& widget : topLevelWidgets)
        widget->detachFromPane();
}

Bk::GP::Rect Pane::getBounds() const {
    return {0, 0, width, height};
}

void Pane::invalidateRoot() {
    if (root) {
        // Sets all bits at once, so every kind of pending work reruns on the root.
        root->dirtyMask.fetch_or(0xFFFFFFFF);
        root->markUp(kRepaintBelow);
    }
    addDirtyFlags(kPaneRepaint);
}

Bk::GP::Point Pane::mapToScreen(const Bk::GP::Point& point) const {
    Bk::GP::Point mapped = mapToWindow(point);
    if (Bk::UIA::WindowBase* window = getHostWindow()) mapped = window->clientToScreen(mapped);
    return mapped;
}

// The base pane sits at the window origin, so points pass unchanged; without a host window
// mapToScreen returns them as they are.
Bk::GP::Point Pane::mapToWindow(const Bk::GP::Point& point) const {
    return point;
}

void Pane::update() {
    if (!root) return;
    Bk::GP::Region scratch;
    // A fixed 100 by 100 clip and a throwaway damage region; the damage found here is not kept.
    runUpdatePasses({0, 0, 100, 100}, scratch);
    // Checked again: a callback during the passes may have cleared the root.
    if (root) root->invalidate();
}

Bk::UIA::WindowBase* Pane::getHostWindow() const {
    return nullptr;
}

void Pane::addTopLevelWidget(std::shared_ptr<Widget> widget) {
    if (!widget) return;
    // Removing first keeps a widget listed once and moves a re-added one to the back. Re-adding
    // the only widget signals false, then true.
    removeTopLevelWidget(widget.get());
    const bool first = topLevelWidgets.empty();
    topLevelWidgets.push_back(std::move(widget));
    if (first) topLevelSignal(true);
}

void Pane::removeTopLevelWidget(Widget* widget) {
    auto found = std::find_if(topLevelWidgets.begin(), topLevelWidgets.end(),
                              [widget](const std::shared_ptr<Widget>& each) { return each.get() == widget; });
    if (found == topLevelWidgets.end()) return;
    topLevelWidgets.erase(found);
    if (topLevelWidgets.empty()) topLevelSignal(false);
}

// ---- the tree --------------------------------------------------------------------------------

void Pane::setRootWidget(std::shared_ptr<Widget> newRoot, const char* id) {
    // Top-level widgets are dismissed first, and the old root is held in a local while its pane is
    // cleared.
    dismissTopLevelWidgets();
    if (const std::shared_ptr<Widget> old = root) old->assignPane(nullptr);
    root = std::move(newRoot);
    if (!root) return;
    root->assignPane(this);
    root->id = Atom(id ? id : "");
    root->setSize(width, height);
    // Root and direct children are marked for restyling before the update runs.
    root->flags |= kWidgetRestylePending;
    root->invalidate();
    for (const auto& child : root->children)
        child->requestRestyle();
    root->invalidate();
    update();
}

void Pane::dismissTopLevelWidgets() {
    while (!topLevelWidgets.empty()) {
        // Copied so the widget outlives removeChild, which may take it out of the list itself.
        const std::shared_ptr<Widget> widget = topLevelWidgets.front();
        if (Widget* parent = widget->getParent()) parent->removeChild(widget.get());
        // One that is not on this pane is not forgotten by the removal.
        if (!topLevelWidgets.empty() && topLevelWidgets.front() == widget) removeTopLevelWidget(widget.get());
    }
}

void Pane::forgetWidget(Widget* widget) {
    if (!widget) return;
    // Cleared before anything else, while the widget is still whole.
    if (notifiedHoverWidget == widget) notifiedHoverWidget = nullptr;
    // Released last: the caller may be running inside the root.
    std::shared_ptr<Widget> released;
    if (root.get() == widget) released = std::move(root);
    if (hoverWidget == widget) hoverWidget = nullptr;
    if (inputWidget == widget) inputWidget = nullptr;
    if (pressedWidget == widget) {
        // Repainted so its pressed look is redrawn before the role is dropped.
        widget->requestRepaint();
        pressedWidget = nullptr;
    }
    if (previousFocusWidget == widget) previousFocusWidget = nullptr;
    if (dropWidget == widget) dropWidget = nullptr;
    if (focusWidget == widget) {
        focusWidget = nullptr;
        // Focus passes to the nearest focusable ancestor through setFocusWidget.
        if (widget->getParent()) setFocusWidget(widget->getParent());
    }
    removeTopLevelWidget(widget);
    // Zeroed, not erased, since this may run inside processTimers, which erases zero entries
    // itself.
    if (auto found = timers.find(widget); found != timers.end()) found->second = 0;
    if (mouseFilterWidget == widget) {
        mouseFilterWidget = nullptr;
        mouseFilter = nullptr;
    }
}

void Pane::setSize(int32_t newWidth, int32_t newHeight) {
    width = newWidth;
    height = newHeight;
    if (root) {
        root->setSize(width, height);
        root->invalidate();
    }
}

// ---- roles -----------------------------------------------------------------------------------

void Pane::setHoverWidget(Widget* widget) {
    if (widget == hoverWidget) return;
    // Only widgets that track hover repaint, and the new one only when enabled.
    if (hoverWidget && hoverWidget->hasFlags(kWidgetTracksHover)) hoverWidget->requestRepaint();
    hoverWidget = widget;
    if (widget && widget->hasFlags(kWidgetTracksHover) && widget->isEffectivelyEnabled())
        widget->requestRepaint();
}

void Pane::setPressedWidget(Widget* widget) {
    if (widget == pressedWidget) return;
    if (pressedWidget) pressedWidget->requestRepaint();
    if (widget) widget->requestRepaint();
    pressedWidget = widget;
}

void Pane::setFocusWidget(Widget* widget) {
    // Climbs to the nearest focusable widget; when none is found the current focus stays.
    while (widget && !widget->hasFlags(kWidgetFocusable))
        widget = widget->getParent();
    if (widget && widget != focusWidget) {
        if (focusWidget) focusWidget->requestRepaint();
        previousFocusWidget = focusWidget;
        focusWidget = widget;
        widget->requestRepaint();
    }
    // Runs even when focus did not change, so the host window is asked for focus again.
    if (focusWidget) {
        if (Bk::UIA::WindowBase* window = getHostWindow()) window->setFocus();
    }
}

void Pane::setInputWidget(Widget* widget) {
    // Climbs to the nearest input target.
    while (widget && !widget->hasFlags(kWidgetInputTarget))
        widget = widget->getParent();
    if (widget == inputWidget) return;
    // A disabled target becomes null, which clears the current input widget.
    Widget* const accepted = widget && widget->isEffectivelyEnabled() ? widget : nullptr;
    Widget* const old = inputWidget;
    inputWidget = accepted;
    // Both null: the target was disabled while no input widget was set.
    if (old == accepted) return;
    if (old) {
        old->requestRepaint();
        old->onInputChanged();
    }
    if (accepted) {
        // Input also takes focus.
        setFocusWidget(accepted);
        accepted->requestRepaint();
        accepted->onInputChanged();
    }
}

void Pane::clearHoverAndPressed() {
    if (hoverWidget) {
        if (hoverWidget->hasFlags(kWidgetTracksHover)) hoverWidget->requestRepaint();
        hoverWidget = nullptr;
    }
    if (pressedWidget) {
        pressedWidget->requestRepaint();
        pressedWidget = nullptr;
    }
}

bool Pane::isButtonDown(int32_t button) const {
    // Buttons out of range count as up.
    return button >= 0 && button < kMouseButtonCount && buttonStates[button] != 0;
}

void Pane::setMouseFilter(Widget* widget, tMouseFilter filter) {
    mouseFilterWidget = widget;
    mouseFilter = std::move(filter);
}

// ---- timers and settings ---------------------------------------------------------------------

int32_t Pane::getSetting(int32_t index) const {
    // Settings out of range read as 0.
    return index >= 0 && index < static_cast<int32_t>(settings.size()) ? settings[index] : 0;
}

void Pane::setTimerCount(Widget* widget, int32_t count) {
    assertOwnThread();
    // Replaces any running count; processTimers counts it down by one per call.
    timers[widget] = count;
    wake();
}

void Pane::removeTimer(Widget* widget) {
    auto found = timers.find(widget);
    if (found == timers.end()) return;
    // processTimers holds iterators while an onTimer runs: only empty the entry then.
    if (timerCallDepth > 0) {
        found->second = 0;
    } else {
        timers.erase(found);
    }
}

const int32_t* Pane::findTimer(Widget* widget) const {
    auto found = timers.find(widget);
    return found == timers.end() ? nullptr : &found->second;
}

void Pane::processTimers() {
    for (auto entry = timers.begin(); entry != timers.end();) {
        const auto next = std::next(entry);
        // Counts stay frozen while the widget is not effectively visible.
        if (entry->second > 0 && entry->first->isEffectivelyVisible()) {
            if (--entry->second == 0) {
                // Held: an onTimer may take its widget out of the tree.
                if (const std::shared_ptr<Widget> widget = holdOf(entry->first)) {
                    // A depth above zero makes removeTimer zero entries instead of erasing them,
                    // so `entry` and `next` stay valid.
                    ++timerCallDepth;
                    widget->onTimer();
                    --timerCallDepth;
                }
            }
        }
        // Erases spent entries, including those zeroed by removeTimer or forgetWidget, but not
        // while processTimers is running inside an onTimer.
        if (entry->second == 0 && timerCallDepth < 1) timers.erase(entry);
        entry = next;
    }
}

// ---- passes ----------------------------------------------------------------------------------

uint32_t Pane::runUpdatePasses(const Bk::GP::Rect& clip, Bk::GP::Region& damage) {
    uint32_t pending = 0;
    int32_t passes = 0;
    for (;;) {
        // Earlier flags other than the update bit are carried into each round. Example:
        // Update|Repaint, then nothing new, returns Repaint.
        const uint32_t flags = dirtyFlags.exchange(0) | pending;
        // Held: a widget's callback may replace the root during the pass.
        const std::shared_ptr<Widget> held = root;
        if (!(flags & kPaneUpdate) || !held) return flags;
        updateTree(*held, this, clip, damage);
        ++passes;
        // After kMaxUpdatePasses passes, the stored flags are cleared below, so the next round
        // holds only carried flags and returns.
        pending = flags & ~kPaneUpdate;
        // A relayout raised in the last pass waits for the next marking.
        if (passes >= kMaxUpdatePasses) dirtyFlags.store(0);
    }
}

void Pane::updateWidgets(Bk::GP::Region& damage) {
    if (!root) return;
    const Bk::GP::Rect bounds = getBounds();
    const uint32_t flags = runUpdatePasses(bounds, damage);
    if (flags & kPaneRepaint) {
        // Top-level widgets from last to first, then the root.
        for (size_t i = topLevelWidgets.size(); i-- > 0;) {
            const std::shared_ptr<Widget> widget = topLevelWidgets[i];
            processPendingUpdates(*widget, damage);
        }
        if (const std::shared_ptr<Widget> held = root) processPendingUpdates(*held, damage);
    }
    Bk::GP::Region clip;
    clip.setRect(bounds);
    // Damage is cut to the pane's bounds.
    Bk::GP::Region::intersect(damage, damage, clip);
}

void Pane::paint(Canvas& canvas, Bk::GP::Region& region, int32_t mode) {
    if (!root) return;
    scale = canvas.getScale();
    // An empty region stands for the whole root.
    if (region.getBoundingRect().isEmpty()) region.setRect({0, 0, root->width, root->height});
    PaintPlan plan(canvas, region);
    // Every mode except top-level alone clears the root's paint rectangle first.
    if (mode != kPaintTopLevel) plan.addClear(root->paintRect);
    scale = canvas.getScale();
    const std::shared_ptr<Widget> held = root;
    if ((mode & kPaintRoot) && meets(region, held->paintRect)) plan.addTree(*held);
    if (mode & kPaintTopLevel) {
        for (const std::shared_ptr<Widget>& widget : topLevelWidgets) {
            if (meets(region, widget->paintRect)) plan.addTree(*widget);
        }
    }
    plan.run();
    // Geometry notifications go out after painting, for the root tree only.
    deliverGeometryNotifications(*held);
}

} // namespace Bk::Lum
