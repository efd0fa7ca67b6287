// The physical key table.
#include "user32/keyboard_keys.h"

#include <iterator>

#include "user32/keyboard_layout.h"

namespace Bk::Platform::Keyboard {

namespace {

// XKB keycodes are evdev codes plus this offset; in the main block the evdev code equals the scan
// code, so Escape (scan 1) gets keycode 9.
constexpr uint32_t kKeycodeOffset = 8;

// Builds the table in three runs: the 88-entry main block, the keys with evdev codes of their own,
// then F13 to F24.
std::vector<PhysicalKey> makeKeys() {
    // Scan codes 0x01 to 0x58 in order; 0 where no key sits.
    static const int kMain[] = {
        VK_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', VK_OEM_MINUS, VK_OEM_PLUS, VK_BACK, VK_TAB,
        'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', VK_OEM_4, VK_OEM_6, VK_RETURN, VK_LCONTROL,
        'A', 'S', 'D', 'F', 'G', 'H', 'J', 'K', 'L', VK_OEM_1, VK_OEM_7, VK_OEM_3, VK_LSHIFT, VK_OEM_5,
        'Z', 'X', 'C', 'V', 'B', 'N', 'M', VK_OEM_COMMA, VK_OEM_PERIOD, VK_OEM_2, VK_RSHIFT, VK_MULTIPLY,
        VK_LMENU, VK_SPACE, VK_CAPITAL, VK_F1, VK_F2, VK_F3, VK_F4, VK_F5, VK_F6, VK_F7, VK_F8, VK_F9, VK_F10,
        VK_NUMLOCK, VK_SCROLL, VK_HOME, VK_UP, VK_PRIOR, VK_SUBTRACT, VK_LEFT, VK_CLEAR, VK_RIGHT, VK_ADD,
        VK_END, VK_DOWN, VK_NEXT, VK_INSERT, VK_DELETE, 0, 0, VK_OEM_102, VK_F11, VK_F12,
    };
    std::vector<PhysicalKey> keys;
    for (UINT scan = 1; scan <= std::size(kMain); ++scan) {
        const int vk = kMain[scan - 1];
        if (!vk) continue;
        // Num Lock is an extended key on Windows, though its code is below the keypad.
        const bool extended = vk == VK_NUMLOCK;
        // Num Lock at scan 0x45 gets keycode 77 and map scan 0xE045. Every other main-block key
        // keeps its bare scan code as its map scan.
        keys.push_back({scan + kKeycodeOffset, scan, extended, vk, extended ? 0xE000 | scan : scan});
    }
    // Keys whose evdev codes do not follow the set-1 codes.
    struct Other {
        uint32_t evdev;
        UINT scan;
        bool extended;
        int vk;
    };
    // Most entries reuse a main-block scan code with the extended flag. For example, 0x47 without
    // the flag is the keypad's Home, and with it the navigation block's Home.
    static const Other kOthers[] = {
        {96, 0x1C, true, VK_RETURN},  {97, 0x1D, true, VK_RCONTROL}, {98, 0x35, true, VK_DIVIDE},
        {99, 0x37, true, VK_SNAPSHOT}, {100, 0x38, true, VK_RMENU},  {102, 0x47, true, VK_HOME},
        {103, 0x48, true, VK_UP},      {104, 0x49, true, VK_PRIOR},   {105, 0x4B, true, VK_LEFT},
        {106, 0x4D, true, VK_RIGHT},   {107, 0x4F, true, VK_END},     {108, 0x50, true, VK_DOWN},
        {109, 0x51, true, VK_NEXT},    {110, 0x52, true, VK_INSERT},  {111, 0x53, true, VK_DELETE},
        {119, 0x45, false, VK_PAUSE},  {125, 0x5B, true, VK_LWIN},    {126, 0x5C, true, VK_RWIN},
        {127, 0x5D, true, VK_APPS},
    };
    for (const Other& o : kOthers) {
        // Pause is Control+Num Lock behind an 0xE1 prefix.
        const UINT mapScan = o.vk == VK_PAUSE ? 0xE11D : (o.extended ? 0xE000 | o.scan : o.scan);
        keys.push_back({o.evdev + kKeycodeOffset, o.scan, o.extended, o.vk, mapScan});
    }
    for (int f = 0; f < 12; ++f) {
        // F13 to F23 take 0x64 to 0x6E and F24 takes 0x76; their keycodes run from 191 to 202.
        const UINT scan = f < 11 ? 0x64 + f : 0x76; // F13 to F23, then F24
        keys.push_back({183 + f + kKeycodeOffset, scan, false, VK_F13 + f, scan});
    }
    return keys;
}

} // namespace

int sideless(int vk) {
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
        return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
        return VK_MENU;
    default:
        return vk;
    }
}

const std::vector<PhysicalKey>& physicalKeys() {
    // Built once on first use and never changed, so pointers into it stay valid; callers turn them
    // into indexes by subtracting data().
    static const std::vector<PhysicalKey> keys = makeKeys();
    return keys;
}

bool typingKey(int vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_8) || vk == VK_OEM_102;
}

bool navigationKey(int vk) {
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE;
}

UINT numpadScan(int vk) {
    // Indexed by digit: 0 sits on Insert's code 0x52 and 7 on Home's 0x47, always without the
    // extended flag.
    static const UINT kDigits[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return kDigits[vk - VK_NUMPAD0];
    return vk == VK_DECIMAL ? 0x53 : 0;
}

int numpadVk(UINT scan) {
    for (int vk = VK_NUMPAD0; vk <= VK_NUMPAD9; ++vk)
        if (numpadScan(vk) == scan) return vk;
    return scan == 0x53 ? VK_DECIMAL : 0;
}

// Exact match first, so bare 0x1C finds the main Return. A bare 0x5B has no unprefixed key and
// falls back to the left Windows key, 0xE05B.
const PhysicalKey* keyOfMapScan(UINT code) {
    const auto& keys = physicalKeys();
    for (const PhysicalKey& k : keys)
        if (k.mapScan == code) return &k;
    // A bare code names the extended key when no key has it without the prefix.
    if (code < 0x100)
        for (const PhysicalKey& k : keys)
            if (k.mapScan == (0xE000 | code)) return &k;
    return nullptr;
}

} // namespace Bk::Platform::Keyboard
