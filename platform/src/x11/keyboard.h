// The X keyboard as the presenter thread sees it: the server's keymap and modifier state through
// libxkbcommon-x11, turned into the window system's key events (virtual key, set-1 scan code,
// and the keysym the server's state gives), and what is held when the focus returns. Its XKB objects
// stay on the presenter's thread; the keyboard calls get the keymap as text.
#pragma once

#include <cstdint>
#include <memory>

#include "bkplatform/windowing.h"
#include "x11/connection.h"

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace Bk::Platform::X11 {

class Keyboard {
public:
    explicit Keyboard(Connection& connection);
    ~Keyboard();
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    // A key went down (or repeats) or up.
    Windowing::KeyEvent keyEvent(uint8_t keycode, bool down);
    // XKB StateNotify: the modifiers and the layout group now.
    void updateState(uint8_t baseMods, uint8_t latchedMods, uint8_t lockedMods, int16_t baseGroup,
                     int16_t latchedGroup, int16_t lockedGroup);
    // The keymap or the keyboard changed: read them again.
    void reload();
    // The focus came to one of the program's windows: the server's modifiers, keys and buttons
    // now, so that what was let go while another client had them is up here too.
    void focusIn();

private:
    // The layout group and the lock keys after the state changed.
    void stateChanged();
    // Caps, Num and Scroll Lock to the window system, when they changed (or always).
    void reportLocks(bool always);

    Connection& connection_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    xkb_state* state_ = nullptr;
    uint32_t group_ = 0;
    int locks_ = -1;
};

} // namespace Bk::Platform::X11
