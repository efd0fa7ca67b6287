#include "x11/keyboard.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "user32/keyboard_layout.h"
#include "user32/presenter.h"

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

namespace {

// The XKB layout names of the keymap's groups: the third of _XKB_RULES_NAMES's texts (rules,
// model, layouts, variants, options), separated by commas.
std::vector<std::string> layoutNames(Connection& connection) {
    xcb_connection_t* c = connection.xcb();
    const char name[] = "_XKB_RULES_NAMES";
    std::vector<std::string> names;
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof(name) - 1, name), nullptr);
    if (!atom) return names;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, connection.root(), atom->atom, XCB_ATOM_STRING, 0, 1024), nullptr);
    std::free(atom);
    if (!reply) return names;
    const char* data = static_cast<const char*>(xcb_get_property_value(reply));
    const std::string all(data, size_t(xcb_get_property_value_length(reply)));
    std::free(reply);
    std::vector<std::string> fields;
    for (size_t from = 0; from <= all.size();) {
        const size_t end = std::min(all.find('\0', from), all.size());
        fields.push_back(all.substr(from, end - from));
        from = end + 1;
    }
    if (fields.size() < 3) return names;
    for (size_t from = 0;;) {
        const size_t comma = fields[2].find(',', from);
        names.push_back(fields[2].substr(from, comma - from));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return names;
}

} // namespace

void Keyboard::reload() {
    if (!context_ || connection_.keyboardDevice() < 0) return;
    xkb_keymap* keymap = xkb_x11_keymap_new_from_device(
        context_, connection_.xcb(), connection_.keyboardDevice(), XKB_KEYMAP_COMPILE_NO_FLAGS);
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
    // The user's keymap is the layouts of the keyboard calls too. They get it as text: the
    // presenter's XKB objects never leave its thread.
    group_ = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    if (char* text = xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1)) {
        Bk::Platform::Keyboard::useKeymap(text, layoutNames(connection_), group_);
        std::free(text);
    }
    reportLocks(true);
}

void Keyboard::reportLocks(bool always) {
    const bool caps = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_CAPS, XKB_STATE_MODS_LOCKED) > 0;
    const bool num = xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_NUM, XKB_STATE_MODS_LOCKED) > 0;
    const bool scroll = xkb_state_led_name_is_active(state_, XKB_LED_NAME_SCROLL) > 0;
    const int locks = (caps ? 1 : 0) | (num ? 2 : 0) | (scroll ? 4 : 0);
    if (!always && locks == locks_) return;
    locks_ = locks;
    User::Input::keyLocks(caps, num, scroll);
}

void Keyboard::updateState(uint8_t baseMods, uint8_t latchedMods, uint8_t lockedMods, int16_t baseGroup,
                           int16_t latchedGroup, int16_t lockedGroup) {
    if (!state_) return;
    xkb_state_update_mask(state_, baseMods, latchedMods, lockedMods, xkb_layout_index_t(baseGroup),
                          xkb_layout_index_t(latchedGroup), xkb_layout_index_t(lockedGroup));
    stateChanged();
}

void Keyboard::stateChanged() {
    const uint32_t group = xkb_state_serialize_layout(state_, XKB_STATE_LAYOUT_EFFECTIVE);
    if (group != group_) {
        group_ = group;
        Bk::Platform::Keyboard::selectGroup(group);
    }
    reportLocks(false);
}

void Keyboard::focusIn() {
    xcb_connection_t* c = connection_.xcb();
    const xcb_query_keymap_cookie_t keysCookie = xcb_query_keymap(c);
    const xcb_query_pointer_cookie_t pointerCookie = xcb_query_pointer(c, connection_.root());
    if (keymap_) {
        if (xkb_state* state = xkb_x11_state_new_from_device(keymap_, c, connection_.keyboardDevice())) {
            xkb_state_unref(state_);
            state_ = state;
            stateChanged();
        }
    }
    xcb_query_keymap_reply_t* keys = xcb_query_keymap_reply(c, keysCookie, nullptr);
    xcb_query_pointer_reply_t* pointer = xcb_query_pointer_reply(c, pointerCookie, nullptr);
    if (keys && pointer) {
        std::vector<Windowing::KeyEvent> held;
        for (uint32_t keycode = 8; keycode < 256; ++keycode) {
            if (!(keys->keys[keycode / 8] & (1u << (keycode % 8)))) continue;
            // A keypad key went down as a digit or as a navigation key, as Num Lock was then.
            for (bool numLock : {false, true})
                if (auto key = Bk::Platform::Keyboard::keyOfKeycode(keycode, numLock, false))
                    held.emplace_back(key->vk, key->scanCode, key->extended);
        }
        // The core state knows buttons 1 to 5; the X buttons count as up.
        std::vector<Windowing::MouseButton> buttons;
        if (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_1) buttons.push_back(Windowing::MouseButton::Left);
        if (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_2) buttons.push_back(Windowing::MouseButton::Middle);
        if (pointer->mask & XCB_KEY_BUT_MASK_BUTTON_3) buttons.push_back(Windowing::MouseButton::Right);
        User::Input::keysHeld(held, buttons);
    }
    std::free(keys);
    std::free(pointer);
}

Windowing::KeyEvent Keyboard::keyEvent(uint8_t keycode, bool down) {
    Windowing::KeyEvent event;
    event.down = down;
    const bool numLock =
        state_ && xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_NUM, XKB_STATE_MODS_LOCKED) > 0;
    const bool shift =
        state_ && xkb_state_mod_name_is_active(state_, XKB_MOD_NAME_SHIFT, XKB_STATE_MODS_EFFECTIVE) > 0;
    if (auto key = Bk::Platform::Keyboard::keyOfKeycode(keycode, numLock, shift)) {
        event.vk = key->vk;
        event.scanCode = key->scanCode;
        event.extended = key->extended;
    } else {
        // A key outside the table: its evdev code, which is what a scan code is for the others.
        event.scanCode = keycode >= 8 ? keycode - 8u : 0u;
    }
    // The keysym of the server's own state: it knows the display's modifiers (AltGr is a level
    // three there, not Control with Alt). TranslateMessage makes the characters of it by the
    // layer's rule, dead keys included.
    if (down && state_) event.keysym = xkb_state_key_get_one_sym(state_, keycode);
    return event;
}

} // namespace Bk::Platform::X11
