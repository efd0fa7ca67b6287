#include "lum/src/pane.h"

#include <algorithm>
#include <iterator>

#include "lum/src/canvas.h"
#include "uia/monolith/src/window.h"

namespace Bk::Lum {

namespace {

constexpr int32_t kButtonCount = 5;
constexpr int32_t kWheelDeltaPerStep = 120;

// Every mouse record begins with x, y and the modifier word.
const Bk::UIA::MouseMoveEventData& headOf(const void* data) {
    return *static_cast<const Bk::UIA::MouseMoveEventData*>(data);
}

std::shared_ptr<Widget> holdOf(Widget* widget) {
    return widget ? widget->weak_from_this().lock() : nullptr;
}

Bk::GP::Point relativeTo(const Bk::GP::Point& point, const Widget* widget) {
    const Bk::GP::Point& origin = widget->getAbsoluteOrigin();
    return {saturate(int64_t{point.x} - origin.x), saturate(int64_t{point.y} - origin.y)};
}

template <class Function> void forEachRect(const Bk::GP::Region& region, Function function) {
    if (!region.getFirstNode()) {
        if (!region.getBoundingRect().isEmpty()) function(region.getBoundingRect());
        return;
    }
    for (const auto* node = region.getFirstNode(); node; node = node->next)
        function(node->rect);
}

bool meets(const Bk::GP::Region& region, const Bk::GP::Rect& rect) {
    return !rect.isEmpty() && region.rectIn(rect) != Bk::GP::Region::kOutside;
}

} // namespace

Pane::Pane() = default;

Pane::~Pane() {
    if (root) root->detachFromPane();
    for (const auto& widget : topLevelWidgets)
        widget->detachFromPane();
}

Bk::GP::Rect Pane::getBounds() const {
    return {0, 0, width, height};
}

void Pane::invalidateRoot() {
    if (root) root->dirtyMask.fetch_or(0xFFFFFFFF);
    addDirtyFlags(kPaneRepaint);
}

Bk::GP::Point Pane::mapToScreen(const Bk::GP::Point& point) const {
    Bk::GP::Point mapped = mapToWindow(point);
    if (Bk::UIA::WindowBase* window = getHostWindow()) mapped = window->clientToScreen(mapped);
    return mapped;
}

Bk::GP::Point Pane::mapToWindow(const Bk::GP::Point& point) const {
    return point;
}

void Pane::update() {
    if (!root) return;
    Bk::GP::Region scratch;
    runUpdatePasses({0, 0, 100, 100}, scratch);
    if (root) root->invalidate();
}

Bk::UIA::WindowBase* Pane::getHostWindow() const {
    return nullptr;
}

void Pane::addTopLevelWidget(std::shared_ptr<Widget> widget) {
    if (!widget) return;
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

bool Pane::dispatchKeyEvent(uint32_t eventNumber, void* data) {
    // Each widget is held across its handler, which may take it out of the tree.
    for (std::shared_ptr<Widget> widget = holdOf(inputWidget); widget; widget = holdOf(widget->getParent())) {
        if (widget->hasFlags(kWidgetInputTarget) && widget->isEffectivelyEnabled() &&
            widget->handleKeyEvent(eventNumber, data))
            return true;
    }
    if (focusKeys == 0) return false;
    for (std::shared_ptr<Widget> widget = holdOf(focusWidget); widget; widget = holdOf(widget->getParent())) {
        if (widget->hasFlags(kWidgetFocusable) && widget->isEffectivelyEnabled() &&
            widget->handleKeyEvent(eventNumber, data))
            return true;
    }
    return false;
}

// ---- the tree --------------------------------------------------------------------------------

void Pane::setRootWidget(std::shared_ptr<Widget> newRoot, const char* id) {
    dismissTopLevelWidgets();
    if (const std::shared_ptr<Widget> old = root) old->assignPane(nullptr);
    root = std::move(newRoot);
    if (!root) return;
    root->assignPane(this);
    root->id = Atom(id ? id : "");
    root->setSize(width, height);
    root->flags |= kWidgetRestylePending;
    root->invalidate();
    for (const auto& child : root->children)
        child->requestRestyle();
    root->invalidate();
    update();
}

void Pane::dismissTopLevelWidgets() {
    while (!topLevelWidgets.empty()) {
        const std::shared_ptr<Widget> widget = topLevelWidgets.front();
        if (Widget* parent = widget->getParent()) parent->removeChild(widget.get());
        // One that is not on this pane is not forgotten by the removal.
        if (!topLevelWidgets.empty() && topLevelWidgets.front() == widget) removeTopLevelWidget(widget.get());
    }
}

void Pane::forgetWidget(Widget* widget) {
    if (!widget) return;
    if (notifiedHoverWidget == widget) notifiedHoverWidget = nullptr;
    // Released last: the caller may be running inside the root.
    std::shared_ptr<Widget> released;
    if (root.get() == widget) released = std::move(root);
    if (hoverWidget == widget) hoverWidget = nullptr;
    if (inputWidget == widget) inputWidget = nullptr;
    if (pressedWidget == widget) {
        widget->requestRepaint();
        pressedWidget = nullptr;
    }
    if (previousFocusWidget == widget) previousFocusWidget = nullptr;
    if (dropWidget == widget) dropWidget = nullptr;
    if (focusWidget == widget) {
        focusWidget = nullptr;
        if (widget->getParent()) setFocusWidget(widget->getParent());
    }
    removeTopLevelWidget(widget);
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
    while (widget && !widget->hasFlags(kWidgetFocusable))
        widget = widget->getParent();
    if (widget && widget != focusWidget) {
        if (focusWidget) focusWidget->requestRepaint();
        previousFocusWidget = focusWidget;
        focusWidget = widget;
        widget->requestRepaint();
    }
    if (focusWidget) {
        if (Bk::UIA::WindowBase* window = getHostWindow()) window->setFocus();
    }
}

void Pane::setInputWidget(Widget* widget) {
    while (widget && !widget->hasFlags(kWidgetInputTarget))
        widget = widget->getParent();
    if (widget == inputWidget) return;
    Widget* const accepted = widget && widget->isEffectivelyEnabled() ? widget : nullptr;
    Widget* const old = inputWidget;
    inputWidget = accepted;
    if (old == accepted) return;
    if (old) {
        old->requestRepaint();
        old->onInputChanged();
    }
    if (accepted) {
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
    return button >= 0 && button < kButtonCount && buttonStates[button] != 0;
}

void Pane::setMouseFilter(Widget* widget, tMouseFilter filter) {
    mouseFilterWidget = widget;
    mouseFilter = std::move(filter);
}

// ---- timers and settings ---------------------------------------------------------------------

int32_t Pane::getSetting(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(settings.size()) ? settings[index] : 0;
}

void Pane::setTimerCount(Widget* widget, int32_t count) {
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
        if (entry->second > 0 && entry->first->isEffectivelyVisible()) {
            if (--entry->second == 0) {
                // Held: an onTimer may take its widget out of the tree.
                if (const std::shared_ptr<Widget> widget = holdOf(entry->first)) {
                    ++timerCallDepth;
                    widget->onTimer();
                    --timerCallDepth;
                }
            }
        }
        if (entry->second == 0 && timerCallDepth < 1) timers.erase(entry);
        entry = next;
    }
}

// ---- passes ----------------------------------------------------------------------------------

uint32_t Pane::runUpdatePasses(const Bk::GP::Rect& clip, Bk::GP::Region& damage) {
    uint32_t pending = 0;
    int32_t passes = 0;
    for (;;) {
        const uint32_t flags = dirtyFlags.exchange(0) | pending;
        // Held: a widget's callback may replace the root during the pass.
        const std::shared_ptr<Widget> held = root;
        if (!(flags & kPaneUpdate) || !held) return flags;
        updateTree(*held, this, clip, damage);
        ++passes;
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
        for (size_t i = topLevelWidgets.size(); i-- > 0;) {
            const std::shared_ptr<Widget> widget = topLevelWidgets[i];
            processPendingUpdates(*widget, damage);
        }
        if (const std::shared_ptr<Widget> held = root) processPendingUpdates(*held, damage);
    }
    Bk::GP::Region clip;
    clip.setRect(bounds);
    Bk::GP::Region::intersect(damage, damage, clip);
}

void Pane::paint(Canvas& canvas, Bk::GP::Region& region, int32_t mode) {
    if (!root) return;
    scale = canvas.getScale();
    if (region.getBoundingRect().isEmpty()) region.setRect({0, 0, root->width, root->height});
    if (mode != kPaintTopLevel) {
        const Bk::GP::Rect& rootRect = root->paintRect;
        forEachRect(region, [&](Bk::GP::Rect rect) {
            rect.intersect(rootRect);
            if (!rect.isEmpty()) canvas.fillRectDirect(rect, 0);
        });
    }
    scale = canvas.getScale();
    const std::shared_ptr<Widget> held = root;
    if ((mode & kPaintRoot) && meets(region, held->paintRect)) paintWidget(*held, canvas, region);
    if (mode & kPaintTopLevel) {
        for (size_t i = 0; i < topLevelWidgets.size(); ++i) {
            const std::shared_ptr<Widget> widget = topLevelWidgets[i];
            if (meets(region, widget->paintRect)) paintWidget(*widget, canvas, region);
        }
    }
    deliverGeometryNotifications(*held);
}

bool Pane::dispatchEvent(uint32_t eventNumber, void* data) {
    if (eventNumber >= 1000 && eventNumber <= 1099) return dispatchMouseEvent(eventNumber, data);
    if (eventNumber >= 1100 && eventNumber <= 1199) return dispatchKeyEvent(eventNumber, data);
    if (eventNumber >= Bk::UIA::kEventDragFirst && eventNumber <= Bk::UIA::kEventDragLast)
        return dispatchDragEvent(eventNumber, data);
    if (eventNumber == Bk::UIA::kEventCaptureLost) {
        clearHoverAndPressed();
        return true;
    }
    if (eventNumber == Bk::UIA::kEventFocusLost) {
        if (focusWidget) focusWidget->requestRepaint();
        focusWidget = nullptr;
        return true;
    }
    return false;
}

// ---- routing ---------------------------------------------------------------------------------

HitResult Pane::findTarget(const Bk::GP::Point& point, bool forDrop) {
    for (size_t i = topLevelWidgets.size(); i-- > 0;) {
        const std::shared_ptr<Widget> widget = topLevelWidgets[i];
        HitResult hit = forDrop ? findWidgetAtForDrop(*widget, point) : findWidgetAt(*widget, point);
        if (hit.widget) return hit;
    }
    if (!root) return {};
    const std::shared_ptr<Widget> held = root;
    return forDrop ? findWidgetAtForDrop(*held, point) : findWidgetAt(*held, point);
}

void Pane::deliverMouseEvent(Widget* widget, uint32_t type, const void* data) {
    if (widget->handleSourceMouseEvent(type, data) != 0) {
        // The source started a drag.
        clearHoverAndPressed();
        return;
    }
    widget->handleMouseEvent(type, data);
}

void Pane::moveHover(Widget* target, uint32_t modifiers) {
    setHoverWidget(target);
    if (hoverWidget == notifiedHoverWidget) return;
    if (const std::shared_ptr<Widget> left = holdOf(notifiedHoverWidget)) {
        const Bk::GP::Point point = relativeTo(lastMousePosition, left.get());
        const Bk::UIA::MouseMoveEventData record{point.x, point.y, modifiers};
        deliverMouseEvent(left.get(), Bk::UIA::kEventMouseLeave, &record);
    }
    notifiedHoverWidget = hoverWidget;
    if (const std::shared_ptr<Widget> entered = holdOf(hoverWidget)) {
        const Bk::GP::Point point = relativeTo(lastMousePosition, entered.get());
        const Bk::UIA::MouseMoveEventData record{point.x, point.y, modifiers};
        deliverMouseEvent(entered.get(), Bk::UIA::kEventMouseEnter, &record);
    }
}

void Pane::feedTooltipProvider() {
    if (!tooltipProvider) return;
    Widget* owner = hoverWidget;
    while (owner && owner->getTooltipId() < 0)
        owner = owner->getParent();
    if (owner && owner->getPaintRect().contains(lastMousePosition) &&
        tooltipProvider->hasEntry(owner->getTooltipId())) {
        tooltipProvider->show(hoverWidget, owner->getTooltipId());
    } else {
        tooltipProvider->hide();
    }
}

bool Pane::dispatchMouseEvent(uint32_t eventNumber, void* data) {
    if (!root || !data) return false;
    const Bk::UIA::MouseMoveEventData& head = headOf(data);
    lastMousePosition = {head.x, head.y};
    const uint32_t modifiers = head.modifiers;

    HitResult hit;
    if (eventNumber != Bk::UIA::kEventMouseLeave) hit = findTarget(lastMousePosition, false);
    const std::shared_ptr<Widget> target = hit.widget;
    if (!pressedWidget && eventNumber != Bk::UIA::kEventMouseLeave &&
        (hit.claimed || (mouseFilter && mouseFilter(target.get(), eventNumber, data))))
        eventNumber = Bk::UIA::kEventMouseLeave;

    switch (eventNumber) {
    case Bk::UIA::kEventMouseButton: {
        const auto& record = *static_cast<const Bk::UIA::MouseEventData*>(data);
        const int32_t button = record.button;
        if (record.action == Bk::UIA::kActionPress || record.action == Bk::UIA::kActionDoubleClick) {
            if (!target || !target->isEffectivelyEnabled() || button <= 0 || button >= kButtonCount) break;
            if (!pressedWidget) {
                setFocusWidget(target.get());
                setInputWidget(target.get());
                setPressedWidget(target.get());
                buttonStates.fill(0);
            }
            buttonStates[button] = 1;
            setHoverWidget(target.get());
            const std::shared_ptr<Widget> receiver = holdOf(pressedWidget);
            doubleClick = 0;
            if (!receiver) break;
            const Bk::GP::Point point = relativeTo(lastMousePosition, receiver.get());
            const Bk::UIA::MouseEventData press{point.x, point.y, modifiers, button, record.action};
            deliverMouseEvent(receiver.get(), kWidgetMousePressed + button, &press);
            if (record.action == Bk::UIA::kActionDoubleClick && pressedWidget == receiver.get()) {
                deliverMouseEvent(receiver.get(), kWidgetMouseDoubleClicked + button, &press);
                doubleClick = 1;
            }
        } else if (record.action == Bk::UIA::kActionRelease) {
            const std::shared_ptr<Widget> receiver = pressedWidget ? holdOf(pressedWidget) : target;
            setHoverWidget(target.get());
            // Every held button is released, whichever one went up.
            for (int32_t heldButton = 0; heldButton < kButtonCount; ++heldButton) {
                if (!buttonStates[heldButton] || !receiver) continue;
                const Bk::GP::Point point = relativeTo(lastMousePosition, receiver.get());
                const Bk::UIA::MouseEventData release{point.x, point.y, modifiers, heldButton,
                                                      Bk::UIA::kActionRelease};
                deliverMouseEvent(receiver.get(), kWidgetMouseReleased + heldButton, &release);
                if (hoverWidget == pressedWidget && !doubleClick && pressedWidget == receiver.get())
                    deliverMouseEvent(receiver.get(), kWidgetMouseClicked + heldButton, &release);
            }
            doubleClick = 0;
            if (pressedWidget) {
                pressedWidget->requestRepaint();
                pressedWidget = nullptr;
            }
            buttonStates.fill(0);
        }
        break;
    }
    case Bk::UIA::kEventMouseCapturedMove: {
        const auto firstHeld =
            std::find_if(buttonStates.begin(), buttonStates.end(), [](uint8_t state) { return state != 0; });
        const int32_t button = static_cast<int32_t>(firstHeld - buttonStates.begin());
        if (const std::shared_ptr<Widget> pressed = holdOf(pressedWidget)) {
            if (target.get() != pressed.get()) pressed->requestRepaint();
            if (target.get() != pressed.get() && pressed->hasFlags(kWidgetHoverLeavesPressed))
                setHoverWidget(target.get());
            if (firstHeld == buttonStates.end()) break;
            const Bk::GP::Point point = relativeTo(lastMousePosition, pressed.get());
            const Bk::UIA::MouseMoveEventData move{point.x, point.y, modifiers};
            deliverMouseEvent(pressed.get(), kWidgetMouseDragged + button, &move);
        } else if (firstHeld != buttonStates.end() && target) {
            setHoverWidget(target.get());
            const Bk::GP::Point point = relativeTo(lastMousePosition, target.get());
            const Bk::UIA::MouseMoveEventData move{point.x, point.y, modifiers};
            deliverMouseEvent(target.get(), kWidgetMouseDragged + button, &move);
        }
        break;
    }
    case Bk::UIA::kEventMouseMove: {
        moveHover(target.get(), modifiers);
        if (const std::shared_ptr<Widget> hover = holdOf(hoverWidget)) {
            if (hoverCallback) hoverCallback(hover.get());
            feedTooltipProvider();
            const Bk::GP::Point point = relativeTo(lastMousePosition, hover.get());
            const Bk::UIA::MouseMoveEventData move{point.x, point.y, modifiers};
            deliverMouseEvent(hover.get(), Bk::UIA::kEventMouseMove, &move);
        }
        break;
    }
    case Bk::UIA::kEventMouseWheel: {
        if (!target || pressedWidget) break;
        const auto& record = *static_cast<const Bk::UIA::MouseWheelEventData*>(data);
        const Bk::GP::Point point = relativeTo(lastMousePosition, target.get());
        target->handleWheelEvent(
            {point.x, point.y, modifiers, -(record.delta / kWheelDeltaPerStep), record.vertical});
        break;
    }
    case Bk::UIA::kEventMouseEnter:
        if (hoverCallback) hoverCallback(nullptr);
        setHoverWidget(target.get());
        break;
    case Bk::UIA::kEventMouseLeave:
        if (hoverCallback) hoverCallback(nullptr);
        if (tooltipProvider) tooltipProvider->hide();
        moveHover(nullptr, modifiers);
        doubleClick = 0;
        break;
    case Bk::UIA::kEventMouseRaw:
        if (const std::shared_ptr<Widget> hover = holdOf(hoverWidget))
            deliverMouseEvent(hover.get(), Bk::UIA::kEventMouseRaw, data);
        break;
    default:
        break;
    }
    return true;
}

bool Pane::dispatchDragEvent(uint32_t eventNumber, void* data) {
    if (!root || !data) return false;
    if (eventNumber == Bk::UIA::kEventDragOver) {
        const auto& record = *static_cast<const Bk::UIA::DragEventData*>(data);
        const HitResult hit = findTarget({record.x, record.y}, true);
        Widget* previous = dropWidget;
        dropWidget = nullptr;
        for (Widget* widget = hit.widget.get(); widget; widget = widget->getParent()) {
            if (widget->handleEvent(eventNumber, data)) {
                dropWidget = widget;
                break;
            }
        }
        if (previous && previous != dropWidget) previous->handleEvent(Bk::UIA::kEventDragLeave, data);
        return dropWidget != nullptr;
    }
    if (eventNumber == Bk::UIA::kEventDrop) {
        Widget* widget = dropWidget;
        dropWidget = nullptr;
        return widget && widget->handleEvent(eventNumber, data);
    }
    if (eventNumber == Bk::UIA::kEventDragLeave) {
        Widget* widget = dropWidget;
        dropWidget = nullptr;
        return widget && widget->handleEvent(eventNumber, data);
    }
    return false;
}

} // namespace Bk::Lum
