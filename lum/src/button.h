// The push button: a text panel that tracks hover, turns the pane's widget-level mouse events and
// the Return key into notifications, and repeats while it is held.
#pragma once

#include <cstdint>
#include <string>

#include <boost/signals2/signal.hpp>

#include "lum/src/text_panel.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::Lum {

namespace ButtonImpl {
// Valid only during the emission.
struct tSignalData {
    // The mouse record's modifier word, or the key code's top byte for a key.
    uint32_t modifiers = 0;
    // 1 for the mouse; for a key, 0 on an auto-repeat.
    uint8_t first = 0;
    uint8_t doubleClick = 0;
};
} // namespace ButtonImpl

class Button : public TextPanel<Button> {
public:
    // Key modes: what the Return key emits.
    static constexpr int32_t kKeyNothing = 0;
    static constexpr int32_t kKeyClick = 1;
    static constexpr int32_t kKeyAlternateClick = 2;

    std::string getClass() const override { return "Button"; }
    Button* init(const std::string& initialText, const char* styleName);

    void handleMouseEvent(uint32_t type, const void* data) override;
    bool handleKeyEvent(uint32_t type, void* data) override;
    void onTimer() override;

    boost::signals2::signal<void(const ButtonImpl::tSignalData*, const Bk::GP::Point&)> pressSignal;
    boost::signals2::signal<void(const ButtonImpl::tSignalData*)> clickSignal;
    boost::signals2::signal<void(const ButtonImpl::tSignalData*)> alternateClickSignal;
    boost::signals2::signal<void()> enterSignal;
    boost::signals2::signal<void(const Bk::UIA::MouseEventData*)> rightClickSignal;
    boost::signals2::signal<void()> repeatSignal;
    boost::signals2::signal<void()> hoverSignal;
    boost::signals2::signal<void()> leaveSignal;
    boost::signals2::signal<void()> releaseSignal;

    // The toolkit itself keeps the defaults: no key action, no hover delay, double click = click.
    void setKeyMode(int32_t mode) { keyMode = mode; }
    void setHoverDelay(int32_t ticks) { hoverDelay = ticks; }
    void setDoubleClickGivesAlternateClick(bool on) { doubleClickGivesAlternate = on; }
    bool isDoubleClicked() const { return doubleClickState != 0; }

private:
    void endPendingHover();
    // The pane's setting, or its default without a pane.
    int32_t getSetting(int32_t index) const;

    int32_t keyMode = kKeyNothing;
    int32_t hoverDelay = 0;
    uint8_t doubleClickState = 0;
    uint8_t hoverPending = 0;
    uint8_t doubleClickGivesAlternate = 0;
};

} // namespace Bk::Lum
