// Keyboard layouts over XKB keymaps: virtual keys and scan codes, characters and dead keys,
// TranslateMessage.
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "core/kernel.h"
#include "core/utf.h"
#include "user32/keyboard_layout.h"
#include "user32/presenter.h"

using namespace Bk::Platform;
using namespace Bk::Platform::Keyboard;


namespace Bk::Platform::Keyboard {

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

} // namespace Bk::Platform::Keyboard

using Bk::Platform::Keyboard::sideless;

namespace {

// ---- the physical keys --------------------------------------------------------------------------

struct PhysicalKey {
    xkb_keycode_t keycode = 0;
    UINT scan = 0;       // as key messages carry it, with `extended`
    bool extended = false;
    int vk = 0;          // on a US layout; left and right keys apart
    UINT mapScan = 0;    // MapVirtualKey's form: 0xE0 in the high byte for extended keys
};

constexpr xkb_keycode_t kKeycodeOffset = 8;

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
        keys.push_back({scan + kKeycodeOffset, scan, extended, vk, extended ? 0xE000 | scan : scan});
    }
    // Keys whose evdev codes do not follow the set-1 codes.
    struct Other {
        xkb_keycode_t evdev;
        UINT scan;
        bool extended;
        int vk;
    };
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
        const UINT scan = f < 11 ? 0x64 + f : 0x76; // F13 to F23, then F24
        keys.push_back({183 + f + kKeycodeOffset, scan, false, VK_F13 + f, scan});
    }
    return keys;
}

const std::vector<PhysicalKey>& physicalKeys() {
    static const std::vector<PhysicalKey> keys = makeKeys();
    return keys;
}


// Keys that type characters: their virtual key follows the layout.
bool typingKey(int vk) {
    return (vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z') || (vk >= VK_OEM_1 && vk <= VK_OEM_3) ||
           (vk >= VK_OEM_4 && vk <= VK_OEM_8) || vk == VK_OEM_102;
}

// The navigation keys exist twice; the keypad's are the ones without the extended flag.
bool navigationKey(int vk) {
    return (vk >= VK_PRIOR && vk <= VK_DOWN) || vk == VK_INSERT || vk == VK_DELETE;
}

// The keypad key of a VK_NUMPAD0 to VK_NUMPAD9 or VK_DECIMAL: its scan code.
UINT numpadScan(int vk) {
    static const UINT kDigits[] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return kDigits[vk - VK_NUMPAD0];
    return vk == VK_DECIMAL ? 0x53 : 0;
}

int numpadVk(UINT scan) {
    for (int vk = VK_NUMPAD0; vk <= VK_NUMPAD9; ++vk)
        if (numpadScan(vk) == scan) return vk;
    return scan == 0x53 ? VK_DECIMAL : 0;
}

// ---- layouts ----------------------------------------------------------------------------------

struct Layout {
    HKL hkl = nullptr;
    xkb_keymap* keymap = nullptr; // null when the keymap could not be made: no characters then
    xkb_layout_index_t group = 0;
    std::vector<int> vks;          // the layout's virtual key of each physical key
    std::array<int, 256> keyOfVk;  // index into physicalKeys(), -1 for none
    xkb_mod_mask_t shiftMask = 0, levelThreeMask = 0, capsMask = 0, numMask = 0;
    bool hasLevelThree = false;

    Layout() { keyOfVk.fill(-1); }
    ~Layout() {
        if (keymap) xkb_keymap_unref(keymap);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
};

char32_t characterAt(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group, xkb_level_index_t level) {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap, keycode, group, level, &syms) != 1) return 0;
    return xkb_keysym_to_utf32(syms[0]);
}

// The virtual key a typing key claims on this layout: its letter, its digit, or the punctuation
// keys that keep their virtual key wherever they sit; 0 when it claims none.
int claimOf(xkb_keymap* keymap, xkb_keycode_t keycode, xkb_layout_index_t group) {
    const char32_t base = characterAt(keymap, keycode, group, 0);
    if (base >= U'a' && base <= U'z') return static_cast<int>(base - U'a' + 'A');
    if (base >= U'A' && base <= U'Z') return static_cast<int>(base);
    for (char32_t c : {base, characterAt(keymap, keycode, group, 1)})
        if (c >= U'0' && c <= U'9') return static_cast<int>(c);
    switch (base) {
    case U'+':
        return VK_OEM_PLUS;
    case U',':
        return VK_OEM_COMMA;
    case U'-':
        return VK_OEM_MINUS;
    case U'.':
        return VK_OEM_PERIOD;
    default:
        return 0;
    }
}

// Gives each typing key a virtual key, keeping them one to one: claims first, then each other
// key its US key, or, when another key claimed that, the US key of the one that took it.
void assignVirtualKeys(Layout& layout) {
    const auto& keys = physicalKeys();
    layout.vks.assign(keys.size(), 0);
    std::map<int, size_t> owner; // virtual key -> key index
    std::vector<size_t> typing;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!typingKey(keys[i].vk)) {
            layout.vks[i] = keys[i].vk;
            continue;
        }
        typing.push_back(i);
        const int claim = layout.keymap ? claimOf(layout.keymap, keys[i].keycode, layout.group) : 0;
        if (claim && !owner.count(claim)) {
            layout.vks[i] = claim;
            owner[claim] = i;
        }
    }
    std::vector<size_t> waiting;
    for (size_t i : typing) {
        if (layout.vks[i]) continue;
        if (!owner.count(keys[i].vk)) {
            layout.vks[i] = keys[i].vk;
            owner[keys[i].vk] = i;
        } else {
            waiting.push_back(i);
        }
    }
    for (size_t i : waiting) {
        int vk = keys[i].vk;
        for (size_t steps = 0; owner.count(vk) && steps < typing.size(); ++steps)
            vk = keys[owner[vk]].vk;
        if (owner.count(vk)) { // a cycle: any US key still free
            for (size_t j : typing)
                if (!owner.count(keys[j].vk)) {
                    vk = keys[j].vk;
                    break;
                }
        }
        layout.vks[i] = vk;
        owner[vk] = i;
    }
    // The key of each virtual key: the extended one of a navigation key, the keypad's for the
    // keypad's own keys, the left one for a key without side.
    for (size_t i = 0; i < keys.size(); ++i) {
        const int vk = layout.vks[i];
        int& slot = layout.keyOfVk[static_cast<size_t>(vk)];
        if (slot < 0 || (navigationKey(vk) && keys[i].extended && !keys[slot].extended)) slot = static_cast<int>(i);
        const int general = sideless(vk);
        if (general != vk && layout.keyOfVk[static_cast<size_t>(general)] < 0)
            layout.keyOfVk[static_cast<size_t>(general)] = static_cast<int>(i);
    }
    for (int vk = VK_NUMPAD0; vk <= VK_DECIMAL; ++vk) {
        const UINT scan = numpadScan(vk);
        for (size_t i = 0; scan && i < keys.size(); ++i)
            if (keys[i].scan == scan && !keys[i].extended) layout.keyOfVk[static_cast<size_t>(vk)] = static_cast<int>(i);
    }
}

// The modifier masks of this group: what Shift and the level-three key (AltGr) set, and the
// Caps Lock and Num Lock locks.
void findModifiers(Layout& layout) {
    xkb_keymap* keymap = layout.keymap;
    const xkb_mod_index_t caps = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CAPS);
    const xkb_mod_index_t num = xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_NUM);
    layout.capsMask = caps == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << caps;
    layout.numMask = num == XKB_MOD_INVALID ? 0 : xkb_mod_mask_t{1} << num;
    auto maskOfKey = [&](xkb_keysym_t wanted) -> std::optional<xkb_mod_mask_t> {
        for (xkb_keycode_t kc = xkb_keymap_min_keycode(keymap); kc <= xkb_keymap_max_keycode(keymap); ++kc) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap, kc, layout.group, 0, &syms) != 1 || syms[0] != wanted)
                continue;
            xkb_state* state = xkb_state_new(keymap);
            xkb_state_update_mask(state, 0, 0, 0, 0, 0, layout.group);
            xkb_state_update_key(state, kc, XKB_KEY_DOWN);
            const xkb_mod_mask_t mask = xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED);
            xkb_state_unref(state);
            return mask;
        }
        return std::nullopt;
    };
    layout.shiftMask = maskOfKey(XKB_KEY_Shift_L).value_or(0);
    const auto levelThree = maskOfKey(XKB_KEY_ISO_Level3_Shift);
    layout.hasLevelThree = levelThree && *levelThree != 0;
    layout.levelThreeMask = levelThree.value_or(0);
}

std::shared_ptr<Layout> makeLayout(HKL hkl, xkb_keymap* keymap, xkb_layout_index_t group) {
    auto layout = std::make_shared<Layout>();
    layout->hkl = hkl;
    layout->keymap = keymap;
    layout->group = group;
    if (keymap) findModifiers(*layout);
    assignVirtualKeys(*layout);
    return layout;
}

HKL hklOf(WORD language, WORD device) {
    return reinterpret_cast<HKL>(static_cast<uintptr_t>(static_cast<DWORD>(device) << 16 | language));
}

// Windows' layout ids of the XKB layouts it has a counterpart of.
struct KnownLayout {
    const char* xkb;
    WORD language;
};
constexpr KnownLayout kKnownLayouts[] = {{"us", 0x0409}, {"de", 0x0407}};

std::optional<WORD> languageOf(const std::string& xkbName) {
    for (const KnownLayout& k : kKnownLayouts)
        if (xkbName == k.xkb) return k.language;
    return std::nullopt;
}

struct Registry {
    std::mutex lock;
    xkb_context* context = nullptr;
    std::map<std::string, std::shared_ptr<Layout>> xkbData; // "us", "de(nodeadkeys)"
    std::vector<std::shared_ptr<Layout>> user;              // the X keymap's groups
    std::shared_ptr<Layout> active;

    ~Registry() {
        xkbData.clear();
        user.clear();
        active.reset();
        if (context) xkb_context_unref(context);
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

// Under the registry's lock.
xkb_context* contextLocked() {
    auto& r = registry();
    // The environment must not choose layouts behind the program's back.
    if (!r.context) {
        r.context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        // A layout that xkb-data lacks is an answer (null), not something to print.
        if (r.context) xkb_context_set_log_level(r.context, XKB_LOG_LEVEL_CRITICAL);
    }
    return r.context;
}

std::shared_ptr<Layout> xkbDataLayoutLocked(const std::string& name, const std::string& variant) {
    auto& r = registry();
    const std::string key = variant.empty() ? name : name + "(" + variant + ")";
    if (auto found = r.xkbData.find(key); found != r.xkbData.end()) return found->second;
    const auto language = languageOf(name);
    xkb_context* context = contextLocked();
    xkb_rule_names names{"evdev", "pc105", name.c_str(), variant.c_str(), nullptr};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    // Only US works without xkb-data: its keys keep their virtual keys, without characters.
    if (!keymap && name != "us") return nullptr;
    // A variant, or a layout Windows has no id for, is a layout of its own ("de(nodeadkeys)" is
    // not "de").
    const WORD languageId = language.value_or(0x0409);
    const WORD device =
        language && variant.empty() ? languageId : static_cast<WORD>(0xF000 + r.xkbData.size() + 1);
    auto layout = makeLayout(hklOf(languageId, device), keymap, 0);
    r.xkbData[key] = layout;
    return layout;
}

std::shared_ptr<Layout> activeLayout() {
    auto& r = registry();
    std::lock_guard g(r.lock);
    if (!r.active) r.active = xkbDataLayoutLocked("us", "");
    return r.active;
}

// Under the registry's lock: a layout the program may use, by handle.
std::shared_ptr<Layout> layoutOfLocked(HKL hkl) {
    auto& r = registry();
    for (const auto& l : r.user)
        if (l->hkl == hkl) return l;
    for (const auto& [name, l] : r.xkbData)
        if (l->hkl == hkl) return l;
    return nullptr;
}

std::shared_ptr<Layout> layoutOf(HKL hkl) {
    // The first use makes the US layout, whose handle may be the one asked for.
    const auto active = activeLayout();
    if (!hkl) return active;
    std::lock_guard g(registry().lock);
    return layoutOfLocked(hkl);
}

BOOL CALLBACK postLanguageChange(HWND hwnd, LPARAM hkl) {
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    if (process == GetCurrentProcessId()) PostMessageW(hwnd, WM_INPUTLANGCHANGE, 0, hkl);
    return TRUE;
}

// Makes a layout active; tells the program's windows when that changes the layout.
HKL activate(const std::shared_ptr<Layout>& layout) {
    HKL previous;
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        previous = r.active ? r.active->hkl : nullptr;
        r.active = layout;
    }
    if (previous != layout->hkl) EnumWindows(postLanguageChange, reinterpret_cast<LPARAM>(layout->hkl));
    return previous;
}

// ---- characters -------------------------------------------------------------------------------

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

xkb_keysym_t symbolOf(const Layout& layout, xkb_keycode_t keycode, bool shift, bool caps, bool numLock,
                      bool levelThree) {
    xkb_state* state = xkb_state_new(layout.keymap);
    if (!state) return XKB_KEY_NoSymbol;
    const xkb_mod_mask_t depressed = (shift ? layout.shiftMask : 0) | (levelThree ? layout.levelThreeMask : 0);
    const xkb_mod_mask_t locked = (caps ? layout.capsMask : 0) | (numLock ? layout.numMask : 0);
    xkb_state_update_mask(state, depressed, 0, locked, 0, 0, layout.group);
    const xkb_keysym_t sym = xkb_state_key_get_one_sym(state, keycode);
    xkb_state_unref(state);
    return sym;
}

bool isDeadKey(xkb_keysym_t sym) {
    return sym >= XKB_KEY_dead_grave && sym <= 0xFE93; // the dead-key block of the keysyms
}

xkb_compose_table* composeTable() {
    // Windows' dead keys combine the same way everywhere, so the locale of the table is fixed
    // rather than the user's (whose ~/.XCompose could make a dead key do anything).
    static xkb_compose_table* table = [] {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        xkb_compose_table* t = nullptr;
        if (FILE* file = std::fopen("/usr/share/X11/locale/en_US.UTF-8/Compose", "r")) {
            t = xkb_compose_table_new_from_file(context, file, "en_US.UTF-8", XKB_COMPOSE_FORMAT_TEXT_V1,
                                                XKB_COMPOSE_COMPILE_NO_FLAGS);
            std::fclose(file);
        }
        xkb_context_unref(context);
        return t;
    }();
    return table;
}

// What a dead key followed by `next` makes; empty when they do not combine.
std::u16string combine(xkb_keysym_t dead, xkb_keysym_t next) {
    xkb_compose_table* table = composeTable();
    if (!table) return {};
    xkb_compose_state* state = xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS);
    xkb_compose_state_feed(state, dead);
    xkb_compose_state_feed(state, next);
    std::u16string result;
    if (xkb_compose_state_get_status(state) == XKB_COMPOSE_COMPOSED) {
        char text[64];
        const int n = xkb_compose_state_get_utf8(state, text, sizeof text);
        if (n > 0 && static_cast<size_t>(n) < sizeof text) result = utf8ToUtf16(std::string_view(text, n));
    }
    xkb_compose_state_unref(state);
    return result;
}

// A dead key's own character, as Windows types it for the dead key followed by space: the
// accent twice combines to it (acute and space would give an apostrophe).
std::u16string spacingOf(xkb_keysym_t dead) {
    std::u16string twice = combine(dead, dead);
    return twice.size() == 1 ? twice : combine(dead, XKB_KEY_space);
}

std::u16string utf16Of(char32_t c) {
    if (c < 0x10000) return std::u16string(1, static_cast<char16_t>(c));
    c -= 0x10000;
    return {static_cast<char16_t>(0xD800 + (c >> 10)), static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
}

struct Translation {
    enum Kind { None, Text, Dead } kind = None;
    std::u16string text; // the characters, or a dead key's spacing form
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
};

// A character under Control as Windows types it: the control characters of @, A to Z, [ \ ] ^ _
// (either case), DEL for Backspace, LF for Return; space and Escape stay; nothing else types.
char32_t withControl(char32_t c, xkb_keysym_t sym) {
    if (sym == XKB_KEY_BackSpace) return 0x7F;
    if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) return 0x0A;
    if (c == U' ' || c == 0x1B) return c;
    if ((c >= U'@' && c <= U'_') || (c >= U'a' && c <= U'z')) return c & 0x1F;
    return 0xFFFFFFFF;
}

Translation translate(const Layout& layout, UINT vk, const BYTE* keyState) {
    Translation t;
    if (!layout.keymap || vk > 0xFF) return t;
    const int index = layout.keyOfVk[vk];
    if (index < 0) return t;
    const xkb_keycode_t keycode = physicalKeys()[static_cast<size_t>(index)].keycode;
    Modifiers m = modifiersOf(keyState);
    // The keypad's digits type digits whatever the Shift and Num Lock state: the virtual key says.
    const bool numpad = numpadScan(static_cast<int>(vk)) != 0;
    if (numpad) m.shift = false;
    const bool altGr = m.control && m.alt;
    if (altGr && !layout.hasLevelThree) return t;
    xkb_keysym_t sym = symbolOf(layout, keycode, m.shift, m.caps, numpad, altGr);
    // AltGr with a key that has nothing on that level types nothing.
    if (altGr && sym == symbolOf(layout, keycode, m.shift, m.caps, numpad, false)) return t;
    if (sym == XKB_KEY_NoSymbol) return t;
    t.sym = sym;
    if (isDeadKey(sym)) {
        t.text = spacingOf(sym);
        if (!t.text.empty()) t.kind = Translation::Dead;
        return t;
    }
    char32_t c = sym == XKB_KEY_ISO_Left_Tab ? U'\t' : xkb_keysym_to_utf32(sym);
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
    xkb_keysym_t sym = XKB_KEY_NoSymbol;
    std::u16string spacing;
};
thread_local PendingDeadKey t_deadKey;

int toUnicode(const Layout& layout, UINT vk, UINT scan, const BYTE* keyState, LPWSTR buffer, int size,
              UINT flags) {
    if (scan & 0x8000) return 0;
    const bool keepState = (flags & 0x4) != 0;
    PendingDeadKey& pending = t_deadKey;
    if (pending.layout != layout.hkl) pending = PendingDeadKey{};
    const Translation t = translate(layout, vk, keyState);
    if (t.kind == Translation::None) return 0;

    std::u16string out;
    int result;
    if (pending.sym != XKB_KEY_NoSymbol) {
        const std::u16string combined = t.kind != Translation::Text ? u""
                                         : t.sym == XKB_KEY_space    ? pending.spacing
                                                                     : combine(pending.sym, t.sym);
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

int vkOfPhysical(const Layout& layout, const PhysicalKey& key) {
    return layout.vks[static_cast<size_t>(&key - physicalKeys().data())];
}

} // namespace

// ---- the Win32 calls ----------------------------------------------------------------------------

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
        const int vk = vkOfPhysical(*layout, *key);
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

namespace {

std::u16string layoutName(HKL hkl) {
    char name[KL_NAMELENGTH];
    std::snprintf(name, sizeof name, "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(hkl) & 0xFFFF));
    return utf8ToUtf16(name);
}

} // namespace

HKL WINAPI LoadKeyboardLayoutW(LPCWSTR pwszKLID, UINT Flags) {
    if (!pwszKLID) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::u16string id(pwszKLID);
    std::shared_ptr<Layout> layout;
    activeLayout();
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        // The user's own layouts first, then xkb-data's.
        for (const auto& l : r.user)
            if (layoutName(l->hkl) == id) layout = l;
        for (const KnownLayout& k : kKnownLayouts)
            if (!layout && layoutName(hklOf(k.language, k.language)) == id) layout = xkbDataLayoutLocked(k.xkb, "");
    }
    if (!layout) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (Flags & KLF_ACTIVATE) activate(layout);
    return layout->hkl;
}

HKL WINAPI ActivateKeyboardLayout(HKL hkl, UINT) {
    std::shared_ptr<Layout> layout;
    const auto current = activeLayout();
    {
        auto& r = registry();
        std::lock_guard g(r.lock);
        if (hkl == HKL_NEXT || hkl == HKL_PREV) {
            // The layouts in use: the user's, or else those xkb-data gave.
            std::vector<std::shared_ptr<Layout>> ring = r.user;
            if (ring.empty())
                for (const auto& [name, l] : r.xkbData)
                    ring.push_back(l);
            const auto at = std::find(ring.begin(), ring.end(), current);
            if (at != ring.end() && ring.size() > 1) {
                const size_t i = static_cast<size_t>(at - ring.begin());
                layout = ring[(hkl == HKL_NEXT ? i + 1 : i + ring.size() - 1) % ring.size()];
            } else {
                layout = current;
            }
        } else {
            layout = layoutOfLocked(hkl);
        }
    }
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
    std::u16string text;
    bool dead = false;
    if (auto looked = User::keyLookupOf(*lpMsg)) {
        // The presenter's own layout already decided.
        text = looked->text;
        dead = looked->dead;
    } else {
        BYTE state[256] = {};
        GetKeyboardState(state);
        WCHAR buffer[16];
        const UINT scan = (static_cast<UINT>(lpMsg->lParam) >> 16) & 0xFF;
        const int n = ToUnicode(static_cast<UINT>(lpMsg->wParam), scan, state, buffer, 16, 0);
        dead = n < 0;
        text.assign(buffer, n < 0 ? 1 : static_cast<size_t>(n));
    }
    if (dead && !text.empty()) {
        PostMessageW(lpMsg->hwnd, system ? WM_SYSDEADCHAR : WM_DEADCHAR, text[0], lpMsg->lParam);
    } else {
        for (char16_t unit : text)
            PostMessageW(lpMsg->hwnd, system ? WM_SYSCHAR : WM_CHAR, unit, lpMsg->lParam);
    }
    return TRUE;
}

// ---- for the presenter and the test kit --------------------------------------------------------

namespace Bk::Platform::Keyboard {

std::optional<KeyIdentity> keyOfKeycode(uint32_t keycode, bool numLock, bool shift) {
    const auto layout = activeLayout();
    for (const PhysicalKey& key : physicalKeys()) {
        if (key.keycode != keycode) continue;
        int vk = sideless(vkOfPhysical(*layout, key));
        if (numLock && !shift && !key.extended && numpadVk(key.scan)) vk = numpadVk(key.scan);
        return KeyIdentity{static_cast<UINT>(vk), key.scan, key.extended};
    }
    return std::nullopt;
}

uint32_t keycodeOfScanCode(UINT scanCode, bool extended) {
    for (const PhysicalKey& key : physicalKeys())
        if (key.scan == scanCode && key.extended == extended) return key.keycode;
    return 0;
}

std::optional<KeyIdentity> keyOfScanCode(UINT scanCode, bool extended, bool numLock, bool shift) {
    const uint32_t keycode = keycodeOfScanCode(scanCode, extended);
    if (!keycode) return std::nullopt;
    return keyOfKeycode(keycode, numLock, shift);
}

void useKeymap(xkb_keymap* keymap, const std::vector<std::string>& names, uint32_t group) {
    std::vector<std::shared_ptr<Layout>> layouts;
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap);
    for (xkb_layout_index_t g = 0; g < groups; ++g) {
        const auto language = g < names.size() ? languageOf(names[g]) : std::nullopt;
        // A layout Windows has no id for gets one of its own, like Windows' own variants.
        const HKL hkl = language ? hklOf(*language, *language) : hklOf(0x0409, static_cast<WORD>(0xF100 + g));
        layouts.push_back(makeLayout(hkl, xkb_keymap_ref(keymap), g));
    }
    if (layouts.empty()) return;
    {
        std::lock_guard lock(registry().lock);
        registry().user = layouts;
    }
    activate(layouts[group < layouts.size() ? group : 0]);
}

void selectGroup(uint32_t group) {
    std::shared_ptr<Layout> layout;
    {
        std::lock_guard lock(registry().lock);
        if (group < registry().user.size()) layout = registry().user[group];
    }
    if (layout) activate(layout);
}

HKL selectXkbLayout(const std::string& layout, const std::string& variant) {
    std::shared_ptr<Layout> chosen;
    {
        std::lock_guard lock(registry().lock);
        chosen = xkbDataLayoutLocked(layout, variant);
    }
    if (!chosen) return nullptr;
    activate(chosen);
    return chosen->hkl;
}

void resetLayouts() {
    {
        auto& r = registry();
        std::lock_guard lock(r.lock);
        r.user.clear();
        r.active = xkbDataLayoutLocked("us", "");
    }
    t_deadKey = PendingDeadKey{};
}

} // namespace Bk::Platform::Keyboard
