#include "x11/keyboard.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include "core/utf.h"

namespace Bk::Platform::X11 {

Keyboard::Keyboard(Connection& connection) : connection_(connection) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    reload();
}

Keyboard::~Keyboard() {
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    if (context_) xkb_context_unref(context_);
}

void Keyboard::reload() {
    if (!context_ || connection_.keyboardDevice() < 0) return;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(context_, connection_.xcb(), connection_.keyboardDevice(),
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;
    xkb_state* state = xkb_x11_state_new_from_device(keymap, connection_.xcb(), connection_.keyboardDevice());
    if (!state) {
        xkb_keymap_unref(keymap);
        return;
    }
    if (state_) xkb_state_unref(state_);
    if (keymap_) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = state;
}

void Keyboard::updateState(uint8_t baseMods, uint8_t latchedMods, uint8_t lockedMods, int16_t baseGroup,
                           int16_t latchedGroup, int16_t lockedGroup) {
    if (state_)
        xkb_state_update_mask(state_, baseMods, latchedMods, lockedMods, xkb_layout_index_t(baseGroup),
                              xkb_layout_index_t(latchedGroup), xkb_layout_index_t(lockedGroup));
}

Windowing::KeyEvent Keyboard::keyEvent(uint8_t keycode, bool down) {
    Windowing::KeyEvent event;
    event.down = down;
    // evdev keycodes are X keycodes less 8, and for the main block they are set-1 scan codes.
    event.scanCode = keycode >= 8 ? keycode - 8u : 0u;
    if (!down || !state_) return event;
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, keycode);
    if (sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek) {
        // A dead key: the keyboard's layout tables keep the pending accent (ToUnicode).
        return event;
    }
    char utf8[16] = {};
    const int n = xkb_state_key_get_utf8(state_, keycode, utf8, sizeof(utf8));
    if (n > 0 && n < int(sizeof(utf8))) event.text = utf8ToUtf16(std::string_view(utf8, size_t(n)));
    else event.text = std::u16string();
    return event;
}

} // namespace Bk::Platform::X11
