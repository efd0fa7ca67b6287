// The pane's input routing: mouse events to the widget under the pointer with the hover,
// pressed, focus and input roles they move, keys along the input and focus chains, and drags to
// the widget whose drop target takes them.
#include <algorithm>

#include "lum/src/pane.h"

namespace Bk::Lum {

namespace {

// Wheel deltas are divided by this with integer division, so a delta of 240 becomes -2 steps, and
// 60 becomes 0 because the division truncates toward zero.
constexpr int32_t kWheelDeltaPerStep = 120;

// Every mouse record begins with x, y and the modifier word.
const Bk::UIA::MouseMoveEventData& headOf(const void* data) {
    // Callers must pass a non-null record; dispatchMouseEvent checks data before calling this.
    return *static_cast<const Bk::UIA::MouseMoveEventData*>(data);
}

// Turns pane coordinates into widget-local ones, e.g. point (150, 40) with origin (100, 30) gives
// (50, 10); the subtraction is done in int64_t so it cannot overflow before saturate produces the
// coordinate.
Bk::GP::Point relativeTo(const Bk::GP::Point& point, const Widget* widget) {
    const Bk::GP::Point& origin = widget->getAbsoluteOrigin();
    return {saturate(int64_t{point.x} - origin.x), saturate(int64_t{point.y} - origin.y)};
}

} // namespace

// Routes by number range: 1000 to 1099 go to the mouse path, 1100 to 1199 to the virtual
// dispatchKeyEvent, then the drag range, capture loss and focus loss; any other number returns
// false as unhandled.
bool Pane::dispatchEvent(uint32_t eventNumber, void* data) {
    if (eventNumber >= 1000 && eventNumber <= 1099) return dispatchMouseEvent(eventNumber, data);
    if (eventNumber >= 1100 && eventNumber <= 1199) return dispatchKeyEvent(eventNumber, data);
    if (eventNumber >= Bk::UIA::kEventDragFirst && eventNumber <= Bk::UIA::kEventDragLast)
        return dispatchDragEvent(eventNumber, data);
    if (eventNumber == Bk::UIA::kEventCaptureLost) {
        clearHoverAndPressed();
        return true;
    }
    // The repaint is requested before the pointer is cleared so the widget that held the focus
    // gets redrawn; previousFocusWidget is left as it was.
    if (eventNumber == Bk::UIA::kEventFocusLost) {
        if (focusWidget) focusWidget->requestRepaint();
        focusWidget = nullptr;
        return true;
    }
    return false;
}

// The first widget whose handler returns true stops the walk; a widget that lies on both chains
// can be offered the same key twice.
bool Pane::dispatchKeyEvent(uint32_t eventNumber, void* data) {
    // Each widget is held across its handler, which may take it out of the tree.
    for (std::shared_ptr<Widget> widget = holdOf(inputWidget); widget; widget = holdOf(widget->getParent())) {
        if (widget->hasFlags(kWidgetInputTarget) && widget->isEffectivelyEnabled() &&
            widget->handleKeyEvent(eventNumber, data))
            return true;
    }
    // With setFocusKeys(0) only the input chain sees keys.
    if (focusKeys == 0) return false;
    for (std::shared_ptr<Widget> widget = holdOf(focusWidget); widget; widget = holdOf(widget->getParent())) {
        if (widget->hasFlags(kWidgetFocusable) && widget->isEffectivelyEnabled() &&
            widget->handleKeyEvent(eventNumber, data))
            return true;
    }
    return false;
}

HitResult Pane::findTarget(const Bk::GP::Point& point, bool forDrop) {
    // Top-level widgets are tested from the last in the vector to the first, so a later one takes
    // precedence; the root is tested only when none of them hits.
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
    // A nonzero result means the source started a drag: the ordinary handler is skipped and the
    // hover and pressed roles are dropped.
    if (widget->handleSourceMouseEvent(type, data) != 0) {
        // The source started a drag.
        clearHoverAndPressed();
        return;
    }
    widget->handleMouseEvent(type, data);
}

// notifiedHoverWidget is the widget that last got an enter event, so leave and enter go out only
// when the hover actually changed; it is updated before the enter, so a handler that calls
// moveHover again with the same hover returns at once.
void Pane::moveHover(Widget* target, uint32_t modifiers) {
    setHoverWidget(target);
    if (hoverWidget == notifiedHoverWidget) return;
    if (const std::shared_ptr<Widget> left = holdOf(notifiedHoverWidget)) {
        // lastMousePosition may already lie outside the widget being left, so these local
        // coordinates can be negative.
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

// Walks up from the hover widget to the nearest widget whose tooltip id is not negative; show
// receives the hover widget, not that owner, and any failed test hides the tooltip.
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
    // A leave skips the hit test, so target stays null and the hover is dropped below.
    if (eventNumber != Bk::UIA::kEventMouseLeave) hit = findTarget(lastMousePosition, false);
    const std::shared_ptr<Widget> target = hit.widget;
    // Only while nothing is pressed does a claimed hit or a filter returning true turn the event
    // into a leave; a press in progress keeps getting its moves and release. The filter runs only
    // when the hit is not claimed.
    if (!pressedWidget && eventNumber != Bk::UIA::kEventMouseLeave &&
        (hit.claimed || (mouseFilter && mouseFilter(target.get(), eventNumber, data))))
        eventNumber = Bk::UIA::kEventMouseLeave;

    switch (eventNumber) {
    case Bk::UIA::kEventMouseButton: {
        const auto& record = *static_cast<const Bk::UIA::MouseEventData*>(data);
        const int32_t button = record.button;
        if (record.action == Bk::UIA::kActionPress || record.action == Bk::UIA::kActionDoubleClick) {
            // Button 0 and numbers from kMouseButtonCount up are ignored, so buttons 1 to 4 are
            // tracked; isLeftButtonDown reads buttonStates[1].
            if (!target || !target->isEffectivelyEnabled() || button <= 0 || button >= kMouseButtonCount)
                break;
            // The first press of a gesture makes the target the focus, input and pressed widget;
            // later presses during the gesture go to the pressed widget even over another target.
            if (!pressedWidget) {
                setFocusWidget(target.get());
                setInputWidget(target.get());
                setPressedWidget(target.get());
                buttonStates.fill(0);
            }
            buttonStates[button] = 1;
            setHoverWidget(target.get());
            const std::shared_ptr<Widget> receiver = holdOf(pressedWidget);
            // Reset on every press; it is set only when a double-click is delivered, which then
            // suppresses the click on release.
            doubleClick = 0;
            if (!receiver) break;
            const Bk::GP::Point point = relativeTo(lastMousePosition, receiver.get());
            const Bk::UIA::MouseEventData press{point.x, point.y, modifiers, button, record.action};
            deliverMouseEvent(receiver.get(), kWidgetMousePressed + button, &press);
            // Skipped when the press handler changed the pressed widget, e.g. when a drag start
            // cleared it.
            if (record.action == Bk::UIA::kActionDoubleClick && pressedWidget == receiver.get()) {
                deliverMouseEvent(receiver.get(), kWidgetMouseDoubleClicked + button, &press);
                doubleClick = 1;
            }
        } else if (record.action == Bk::UIA::kActionRelease) {
            // With no pressed widget, the release goes to the widget under the pointer.
            const std::shared_ptr<Widget> receiver = pressedWidget ? holdOf(pressedWidget) : target;
            setHoverWidget(target.get());
            // Every held button is released, whichever one went up.
            for (int32_t heldButton = 0; heldButton < kMouseButtonCount; ++heldButton) {
                if (!buttonStates[heldButton] || !receiver) continue;
                const Bk::GP::Point point = relativeTo(lastMousePosition, receiver.get());
                const Bk::UIA::MouseEventData release{point.x, point.y, modifiers, heldButton,
                                                      Bk::UIA::kActionRelease};
                deliverMouseEvent(receiver.get(), kWidgetMouseReleased + heldButton, &release);
                // The click needs the pointer still over the pressed widget. Example: press on A,
                // move to B, release: hover becomes B, so A gets released but not clicked.
                if (hoverWidget == pressedWidget && !doubleClick && pressedWidget == receiver.get())
                    deliverMouseEvent(receiver.get(), kWidgetMouseClicked + heldButton, &release);
            }
            doubleClick = 0;
            // Cleared only after every release was delivered, so release handlers still see the
            // pressed widget.
            if (pressedWidget) {
                pressedWidget->requestRepaint();
                pressedWidget = nullptr;
            }
            buttonStates.fill(0);
        }
        break;
    }
    case Bk::UIA::kEventMouseCapturedMove: {
        // With no held button, firstHeld is end and button equals kMouseButtonCount, which is why
        // both branches check firstHeld before using button.
        const auto firstHeld =
            std::find_if(buttonStates.begin(), buttonStates.end(), [](uint8_t state) { return state != 0; });
        const int32_t button = static_cast<int32_t>(firstHeld - buttonStates.begin());
        if (const std::shared_ptr<Widget> pressed = holdOf(pressedWidget)) {
            // When the pointer is off the pressed widget, that widget is repainted; the hover
            // leaves it only if it carries kWidgetHoverLeavesPressed.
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
        // The leave and enter go out first, then the hover callback, the tooltip, and finally the
        // move in the hover widget's coordinates.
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
        // Wheel input is ignored during a press and goes to handleWheelEvent directly, bypassing
        // the drag source.
        if (!target || pressedWidget) break;
        const auto& record = *static_cast<const Bk::UIA::MouseWheelEventData*>(data);
        const Bk::GP::Point point = relativeTo(lastMousePosition, target.get());
        target->handleWheelEvent(
            {point.x, point.y, modifiers, -(record.delta / kWheelDeltaPerStep), record.vertical});
        break;
    }
    // No enter event is delivered here; notifiedHoverWidget is untouched, so moveHover sends it on
    // the next move.
    case Bk::UIA::kEventMouseEnter:
        if (hoverCallback) hoverCallback(nullptr);
        setHoverWidget(target.get());
        break;
    // Also reached from the conversion above; it hides the tooltip, sends the leave and ends any
    // double-click state.
    case Bk::UIA::kEventMouseLeave:
        if (hoverCallback) hoverCallback(nullptr);
        if (tooltipProvider) tooltipProvider->hide();
        moveHover(nullptr, modifiers);
        doubleClick = 0;
        break;
    case Bk::UIA::kEventMouseRaw:
        // The raw record is forwarded unchanged, in pane coordinates.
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
    // The first widget, walking up from the hit, whose handler returns true becomes dropWidget;
    // the earlier drop widget gets its leave only after that, and only if it differs from the new
    // one.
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
        // Drop and leave both clear dropWidget before delivering to it, so a handler sees no
        // current drop widget; without one they return false.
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
