/*
 * Turns the pane's widget-level mouse events and the Return key into the Button's signals. One
 * timer serves two jobs: after a hover delay it fires hoverSignal once, and while the left button
 * is held it fires repeatSignal. hoverPending tells onTimer which of the two a tick belongs to. A
 * press or double click arms the timer with the repeat delay, and each tick re-arms it with the
 * repeat period until a release or click stops it. A double click sets doubleClickState, which the
 * next click copies into its signal data unless a release or leave has cleared it first.
 */
#include "lum/src/button.h"

#include "lum/src/pane.h"
#include "uia/monolith/src/menu.h"

namespace Bk::Lum {
namespace {

// Left button numbers of the widget-level mouse events, and the right click.
constexpr uint32_t kLeftPressed = kWidgetMousePressed + 1;
constexpr uint32_t kLeftReleased = kWidgetMouseReleased + 1;
constexpr uint32_t kLeftClicked = kWidgetMouseClicked + 1;
constexpr uint32_t kRightClicked = kWidgetMouseClicked + 2;
constexpr uint32_t kLeftDoubleClicked = kWidgetMouseDoubleClicked + 1;

} // namespace

Button* Button::init(const std::string& initialText, const char* styleName) {
    setTracksHover(true);
    setDrawerPaintFunction(&TextPanel<Button>::paintTextPanel, panelDrawer);
    initialize(styleName);
    setText(initialText);
    return this;
}

int32_t Button::getSetting(int32_t index) const {
    // A pane's setting takes precedence; without a pane the repeat delay is 5 and every other
    // index is 1.
    if (Pane* host = getPane()) return host->getSetting(index);
    return index == kSettingRepeatDelay ? 5 : 1;
}

// Fires a waiting hover early, so a press or click never arrives before its hover; when nothing is
// waiting it does nothing.
void Button::endPendingHover() {
    if (!hoverPending) return;
    hoverPending = 0;
    hoverSignal();
}

void Button::handleMouseEvent(uint32_t type, const void* data) {
    // Enter and leave carry a move record, which is not read.
    static const Bk::UIA::MouseEventData noRecord;
    // A null data pointer reads a default-constructed record, so modifiers and position come from
    // its defaults.
    const auto* record = data ? static_cast<const Bk::UIA::MouseEventData*>(data) : &noRecord;
    switch (type) {
    case Bk::UIA::kEventMouseEnter:
        enterSignal();
        if (hoverDelay > 0) {
            hoverPending = 1;
            // The same timer also drives press repeat; onTimer checks hoverPending to tell the two
            // apart.
            setTimer(hoverDelay);
        }
        break;
    case Bk::UIA::kEventMouseLeave:
        leaveSignal();
        doubleClickState = 0;
        // A running repeat goes on: only the release stops it.
        if (hoverPending) {
            hoverPending = 0;
            setTimer(0);
        }
        break;
    case kLeftPressed: {
        doubleClickState = 0;
        endPendingHover();
        // The first repeat comes after the delay; onTimer then re-arms with the period.
        setTimer(getSetting(kSettingRepeatDelay));
        const ButtonImpl::tSignalData signalData{record->modifiers, 1, 0};
        pressSignal(&signalData, Bk::GP::Point{record->x, record->y});
        break;
    }
    case kLeftDoubleClicked: {
        // Set before pressSignal, so handlers that call isDoubleClicked see true.
        doubleClickState = 1;
        endPendingHover();
        setTimer(getSetting(kSettingRepeatDelay));
        const ButtonImpl::tSignalData signalData{record->modifiers, 1, 1};
        pressSignal(&signalData, Bk::GP::Point{record->x, record->y});
        if (doubleClickGivesAlternate)
            alternateClickSignal(&signalData);
        else
            clickSignal(&signalData);
        break;
    }
    case kLeftReleased:
        endPendingHover();
        setTimer(0);
        doubleClickState = 0;
        releaseSignal();
        break;
    case kLeftClicked: {
        endPendingHover();
        setTimer(0);
        // Reports 1 only if no release or leave has cleared doubleClickState since the double
        // click.
        const ButtonImpl::tSignalData signalData{record->modifiers, 1, doubleClickState};
        doubleClickState = 0;
        clickSignal(&signalData);
        break;
    }
    case kRightClicked:
        rightClickSignal(record);
        break;
    default:
        break;
    }
}

void Button::onTimer() {
    if (hoverPending) {
        hoverPending = 0;
        hoverSignal();
        return;
    }
    // Re-arming on every tick keeps the repeat going until a release or click calls setTimer(0).
    repeatSignal();
    setTimer(getSetting(kSettingRepeatPeriod));
}

bool Button::handleKeyEvent(uint32_t type, void* data) {
    if (type != Bk::UIA::kEventKeyDown || !data) return false;
    const auto* record = static_cast<const Bk::UIA::KeyEventData*>(data);
    // Keys other than Return return false, so they are left for another handler.
    if ((record->keyCode & 0x1FFFF) != Bk::UIA::kKeyReturn) return false;
    const ButtonImpl::tSignalData signalData{record->keyCode & 0xFF000000u,
                                             static_cast<uint8_t>(record->firstPress), 0};
    if (keyMode == kKeyClick)
        clickSignal(&signalData);
    else if (keyMode == kKeyAlternateClick)
        alternateClickSignal(&signalData);
    // Return is consumed even when keyMode is kKeyNothing and no signal fires.
    return true;
}

} // namespace Bk::Lum
