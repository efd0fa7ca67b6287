// Keyboard layouts from XKB keymaps, for the presenter and the test kit. The physical keys are
// one fixed table: an XKB (evdev) keycode is the set-1 scan code + 8 for codes 1 to 88, and the
// extended keys (arrows, the navigation block, right Control and Alt, keypad Enter and /, the
// Windows keys) carry the extended flag, lParam bit 24 in key messages. Which virtual key a key
// gives depends on the layout where the key types a letter, a digit or one of + , - . (a German
// layout has Z where a US one has Y); every other key keeps its US virtual key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "win32/keyboard.h"

namespace Bk::Platform::Keyboard {

// The generic virtual key of a left or right one (VK_SHIFT for VK_LSHIFT and VK_RSHIFT, ...), as
// key messages carry it; any other key as it is.
int sideless(int vk);

// A physical key: its set-1 scan code with the extended flag and the virtual key of the active
// layout (VK_SHIFT, VK_CONTROL and VK_MENU for either side, as key messages carry them).
struct KeyIdentity {
    UINT vk = 0;
    UINT scanCode = 0;
    bool extended = false;
};

// The key of an XKB keycode under the active layout; the keypad's digit keys give VK_NUMPAD0 to
// VK_NUMPAD9 and VK_DECIMAL with Num Lock on and Shift up, their navigation keys otherwise.
// Nothing for a keycode outside the table.
std::optional<KeyIdentity> keyOfKeycode(uint32_t keycode, bool numLock, bool shift);
// The same from a scan code and the extended flag.
std::optional<KeyIdentity> keyOfScanCode(UINT scanCode, bool extended, bool numLock, bool shift);
// The XKB keycode of a scan code (0 when there is none).
uint32_t keycodeOfScanCode(UINT scanCode, bool extended);

// Makes the user's own keymap, in XKB's text form, the source of the layouts, one per group;
// `names` are the XKB layout names of the groups ("us", "de", from _XKB_RULES_NAMES), which choose
// their layout ids (00000409, 00000407, ...; unknown names get ids of their own). `group` becomes
// active, with WM_INPUTLANGCHANGE when the layout changes. Nothing changes when the text does not
// compile.
void useKeymap(const std::string& keymapText, const std::vector<std::string>& names, uint32_t group);
// The server switched to another group of that keymap.
void selectGroup(uint32_t group);

// Makes an xkb-data layout ("us", "de"; a variant such as "nodeadkeys") the active one, with
// WM_INPUTLANGCHANGE when the layout changes; null when xkb-data has no such layout.
HKL selectXkbLayout(const std::string& layout, const std::string& variant);
// Back to xkb-data's US layout, silently, without the user's keymap and without a dead key
// waiting on the calling thread (tests).
void resetLayouts();

} // namespace Bk::Platform::Keyboard
