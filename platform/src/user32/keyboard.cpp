// The keyboard calls: characters and dead keys (ToUnicode, TranslateMessage), MapVirtualKey, and
// loading, activating and naming layouts.
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <optional>

#include "core/kernel.h"
#include "user32/keyboard_keys.h"
#include "user32/keyboard_layout.h"
#include "user32/keyboard_registry.h"
#include "user32/presenter.h"

using namespace Bk::Platform;
using namespace Bk::Platform::Keyboard;

namespace {

struct Modifiers {
    bool shift = false, control = false, alt = false, caps = false;
};

Modifiers modifiersOf(const BYTE* state) {
    Modifiers m;
    if (!state) return m;
    auto down = [&](int vk) { return (state[vk] & 0x80) != 0; };
    m.shift = down(VK_SHIFT) || down(VK_LSHIFT) || down(VK_RSHIFT);
    m.control = down(VK_CONTROL) || down(VK_LCONTROL) || down(VK_RCONTROL);
    m.alt = down(VK_MENU) || down(VK_LMENU) || down(VK_RMENU);
    m.caps = (state[VK_CAPITAL] & 0x01) != 0;
    return m;
}

// A dead key's own character, as Windows types it for the dead key followed by space: the
// accent twice combines to it (acute and space would give an apostrophe).
std::u16string spacingOf(uint32_t dead) {
    std::u16string twice = Xkb::combine(dead, dead);
    return twice.size() == 1 ? twice : Xkb::combine(dead, XKB_KEY_space);
}

std::u16string utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

struct Translation {
    enum Kind { None, Text, Dead } kind = None;
    std::u16string text; // the characters, or a dead key's spacing form
    uint32_t sym = XKB_KEY_NoSymbol;
};

// A character under Control as Windows types it: the control characters of @, A to Z, [ \ ] ^ _
// (either case), DEL for Backspace, LF for Return; space and Escape stay; nothing else types.
char32_t withControl(char32_t c, uint32_t sym) {
    if (sym == XKB_KEY_BackSpace) return 0x7F;
    if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) return 0x0A;
    if (c == U' ' || c == 0x1B) return c;
    if ((c >= U'@' && c <= U'_') || (c >= U'a' && c <= U'z')) return c & 0x1F;
    return 0xFFFFFFFF;
}

// What a key types under the key state. The keysym is the layout's, or the one the presenter's own
// XKB state gave (`given`), which knows the display's modifiers; the rest of the rule is the same.
Translation translate(const Layout& layout, UINT vk, const BYTE* keyState, std::optional<uint32_t> given = {}) {
    Translation t;
    if (vk > 0xFF) return t;
    const int index = layout.keyOfVk[vk];
    if (index < 0 && !given) return t;
    Modifiers m = modifiersOf(keyState);
    // The keypad's digits type digits whatever the Shift and Num Lock state: the virtual key says.
    const bool numpad = numpadScan(static_cast<int>(vk)) != 0;
    if (numpad) m.shift = false;
    const bool altGr = m.control && m.alt;
    if (altGr && !layout.hasLevelThree) return t;
    const size_t key = static_cast<size_t>(index);
    const uint32_t sym = given ? *given : layout.symbol(key, m.shift, m.caps, numpad, altGr);
    // AltGr with a key that has nothing on that level types nothing.
    if (altGr && index >= 0 && sym == layout.symbol(key, m.shift, m.caps, numpad, false)) return t;
    if (sym == XKB_KEY_NoSymbol) return t;
    t.sym = sym;
    if (Xkb::isDeadKey(sym)) {
        t.text = spacingOf(sym);
        if (!t.text.empty()) t.kind = Translation::Dead;
        return t;
    }
    char32_t c = sym == XKB_KEY_ISO_Left_Tab ? U'\t' : Xkb::characterOf(sym);
    // Delete types nothing on Windows.
    if (c == 0 || c == 0x7F) return t;
    if (m.control && !altGr) {
        c = withControl(c, sym);
        if (c == 0xFFFFFFFF) return t;
    }
    t.kind = Translation::Text;
    t.text = utf16Of(c);
    return t;
}

// The dead key waiting for its next key, per thread.
struct PendingDeadKey {
    HKL layout = nullptr;
    uint32_t sym = XKB_KEY_NoSymbol;
    std::u16string spacing;
};
thread_local PendingDeadKey t_deadKey;

int toUnicode(const Layout& layout, UINT vk, UINT scan, const BYTE* keyState, LPWSTR buffer, int size, UINT flags,
              std::optional<uint32_t> given = {}) {
    if (scan & 0x8000) return 0;
    const bool keepState = (flags & 0x4) != 0;
    PendingDeadKey& pending = t_deadKey;
    if (pending.layout != layout.hkl) pending = PendingDeadKey{};
    const Translation t = translate(layout, vk, keyState, given);
    if (t.kind == Translation::None) return 0;

    std::u16string out;
    int result;
    if (pending.sym != XKB_KEY_NoSymbol) {
        const std::u16string combined = t.kind != Translation::Text ? u""
                                         : t.sym == XKB_KEY_space    ? pending.spacing
                                                                     : Xkb::combine(pending.sym, t.sym);
        out = combined.empty() ? pending.spacing + t.text : combined;
        result = static_cast<int>(out.size());
        if (!keepState) pending = PendingDeadKey{};
    } else if (t.kind == Translation::Dead) {
        out = t.text;
        result = -1;
        if (!keepState) pending = PendingDeadKey{layout.hkl, t.sym, t.text};
    } else {
        out = t.text;
        result = static_cast<int>(out.size());
    }
    if (!buffer || size <= 0) return result;
    const int written = std::min(size, static_cast<int>(out.size()));
    std::copy_n(out.data(), written, buffer);
    if (written < size) buffer[written] = 0;
    return result < 0 ? result : written;
}

} // namespace

int WINAPI ToUnicodeEx(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff,
                       UINT wFlags, HKL dwhkl) {
    const auto layout = layoutOf(dwhkl);
    if (!layout) {
        Kernel::setLastError(ERROR_INVALID_KEYBOARD_HANDLE);
        return 0;
    }
    return toUnicode(*layout, wVirtKey, wScanCode, lpKeyState, pwszBuff, cchBuff, wFlags);
}

int WINAPI ToUnicode(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff,
                     UINT wFlags) {
    return toUnicode(*activeLayout(), wVirtKey, wScanCode, lpKeyState, pwszBuff, cchBuff, wFlags);
}

UINT WINAPI MapVirtualKeyExW(UINT uCode, UINT uMapType, HKL dwhkl) {
    const auto layout = layoutOf(dwhkl);
    if (!layout) return 0;
    const auto& keys = physicalKeys();
    switch (uMapType) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VK_TO_VSC_EX: {
        if (uCode > 0xFF || layout->keyOfVk[uCode] < 0) return 0;
        const PhysicalKey& key = keys[static_cast<size_t>(layout->keyOfVk[uCode])];
        return uMapType == MAPVK_VK_TO_VSC ? key.scan : key.mapScan;
    }
    case MAPVK_VSC_TO_VK:
    case MAPVK_VSC_TO_VK_EX: {
        const PhysicalKey* key = keyOfMapScan(uCode);
        if (!key) return 0;
        const int vk = layout->vks[static_cast<size_t>(key - keys.data())];
        return static_cast<UINT>(uMapType == MAPVK_VSC_TO_VK ? sideless(vk) : vk);
    }
    case MAPVK_VK_TO_CHAR: {
        const Translation t = translate(*layout, uCode, nullptr);
        if (t.kind == Translation::None || t.text.size() != 1) return 0;
        UINT c = t.text[0];
        if (c >= u'a' && c <= u'z') c -= 0x20;
        return t.kind == Translation::Dead ? c | 0x80000000u : c;
    }
    default:
        return 0;
    }
}

UINT WINAPI MapVirtualKeyW(UINT uCode, UINT uMapType) {
    return MapVirtualKeyExW(uCode, uMapType, nullptr);
}

HKL WINAPI GetKeyboardLayout(DWORD) {
    return activeLayout()->hkl;
}

HKL WINAPI LoadKeyboardLayoutW(LPCWSTR pwszKLID, UINT Flags) {
    if (!pwszKLID) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto layout = layoutNamed(pwszKLID);
    if (!layout) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Flags & KLF_ACTIVATE) activate(layout);
    return layout->hkl;
}

HKL WINAPI ActivateKeyboardLayout(HKL hkl, UINT) {
    const auto layout = layoutToActivate(hkl);
    if (!layout) {
        Kernel::setLastError(ERROR_INVALID_KEYBOARD_HANDLE);
        return nullptr;
    }
    return activate(layout);
}

BOOL WINAPI GetKeyboardLayoutNameW(LPWSTR pwszKLID) {
    if (!pwszKLID) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string name = layoutName(GetKeyboardLayout(0));
    std::copy(name.begin(), name.end(), pwszKLID);
    pwszKLID[name.size()] = 0;
    return TRUE;
}

BOOL WINAPI TranslateMessage(const MSG* lpMsg) {
    if (!lpMsg) return FALSE;
    const UINT message = lpMsg->message;
    if (message == WM_KEYUP || message == WM_SYSKEYUP) return TRUE;
    if (message != WM_KEYDOWN && message != WM_SYSKEYDOWN) return FALSE;
    const bool system = message == WM_SYSKEYDOWN;
    BYTE state[256] = {};
    GetKeyboardState(state);
    WCHAR buffer[16];
    const UINT scan = (static_cast<UINT>(lpMsg->lParam) >> 16) & 0xFF;
    // The presenter's own keysym, when it looked the key up, goes through the same rule.
    const int n = toUnicode(*activeLayout(), static_cast<UINT>(lpMsg->wParam), scan, state, buffer, 16, 0,
                            User::keyLookupOf(*lpMsg));
    if (n < 0) {
        PostMessageW(lpMsg->hwnd, system ? WM_SYSDEADCHAR : WM_DEADCHAR, buffer[0], lpMsg->lParam);
    } else {
        for (int i = 0; i < n; ++i)
            PostMessageW(lpMsg->hwnd, system ? WM_SYSCHAR : WM_CHAR, buffer[i], lpMsg->lParam);
    }
    return TRUE;
}

namespace Bk::Platform::Keyboard {

void resetLayouts() {
    resetRegistry();
    t_deadKey = PendingDeadKey{};
}

} // namespace Bk::Platform::Keyboard
