// The physical keys: one fixed table of set-1 scan codes with their XKB (evdev) keycodes and
// their virtual keys on a US layout.
#pragma once

#include <cstdint>
#include <vector>

#include "win32/keyboard.h"

namespace Bk::Platform::Keyboard {

struct PhysicalKey {
    uint32_t keycode = 0;
    UINT scan = 0;       // as key messages carry it, with `extended`
    bool extended = false;
    int vk = 0;          // on a US layout; left and right keys apart
    UINT mapScan = 0;    // MapVirtualKey's form: 0xE0 in the high byte for extended keys
};

const std::vector<PhysicalKey>& physicalKeys();

// Keys that type characters: their virtual key follows the layout.
bool typingKey(int vk);
// The navigation keys exist twice; the keypad's are the ones without the extended flag.
bool navigationKey(int vk);
// The keypad key of a VK_NUMPAD0 to VK_NUMPAD9 or VK_DECIMAL: its scan code (0 for other keys).
UINT numpadScan(int vk);
// The other way round: 0 for a scan code that is no keypad digit or decimal.
int numpadVk(UINT scan);
// The key of a MapVirtualKey scan code; null when there is none.
const PhysicalKey* keyOfMapScan(UINT code);

} // namespace Bk::Platform::Keyboard
