/*
 * Wraps Win32 menus so that items can be found and enabled by command id, keeps an accelerator map
 * from key codes to commands, and builds the key tables that turn key messages into the layer's
 * key codes. HMenu reads items by position, and findItem walks submenus recursively; enableItem
 * falls back on findItem when the by-command call answers 0. The three key tables are
 * process-wide. buildKeyboardTable fills the template and the scan-code table once, then
 * fillKeyboardTables copies the template and asks the active layout for every key the template
 * leaves empty. translateKey reads those tables and may write into the virtual-key table, so the
 * tables must be built before it runs.
 */
#include "uia/monolith/src/menu.h"

#include <array>
#include <mutex>

#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {

int32_t HMenu::getItemCount() const {
    return GetMenuItemCount(handle);
}

uint32_t HMenu::getItemId(int32_t position) const {
    return GetMenuItemID(handle, position);
}

// The popup bit is tested before the separator bit, so an item reporting both counts as a submenu;
// anything else counts as a command.
int32_t HMenu::getItemKind(int32_t position) const {
    const UINT state = GetMenuState(handle, static_cast<UINT>(position), MF_BYPOSITION);
    if (state & MF_POPUP) return kMenuItemSubmenu;
    if (state & MF_SEPARATOR) return kMenuItemSeparator;
    return kMenuItemCommand;
}

HMENU HMenu::getSubMenu(int32_t position) const {
    return GetSubMenu(handle, position);
}

// The search is depth first, and menu and position are written only when it succeeds. They then
// name the innermost menu that holds the command. The id is compared as unsigned, so a negative id
// matches its unsigned bit pattern.
bool HMenu::findItem(int32_t commandId, HMENU& menu, int32_t& position) const {
    const int32_t count = getItemCount();
    for (int32_t i = 0; i < count; ++i) {
        switch (getItemKind(i)) {
        case kMenuItemCommand:
            if (getItemId(i) == static_cast<uint32_t>(commandId)) {
                menu = handle;
                position = i;
                return true;
            }
            break;
        case kMenuItemSubmenu:
            // The temporary HMenu only wraps the submenu handle and does not own it.
            if (HMenu(getSubMenu(i)).findItem(commandId, menu, position)) return true;
            break;
        default:
            break;
        }
    }
    return false;
}

void HMenu::enableItem(const MenuItemRef& item, bool enable) const {
    const UINT state = enable ? MF_ENABLED : MF_GRAYED;
    // EnableMenuItem answers the previous state, so 0 also means "was enabled": the by-position
    // pass then sets the same item again, which is harmless.
    if (EnableMenuItem(handle, static_cast<UINT>(item.commandId), MF_BYCOMMAND | state) != 0) return;
    HMENU menu = nullptr;
    int32_t position = 0;
    if (findItem(item.commandId, menu, position))
        EnableMenuItem(menu, static_cast<UINT>(position), MF_BYPOSITION | state);
}

// The object comes from plain new, so whoever calls create owns it and must delete it.
AcceleratorManagerImpl* AcceleratorManagerImpl::create() {
    return new AcceleratorManagerImplMap;
}

// Example: 0x00800037 (the keypad bit with '7') and no exact entry; the second lookup masks it to
// 0x37 and finds the command of the main '7' key. The function bit 0x10000 lies outside the mask
// and survives. An answer of 0 cannot be told apart from a command whose id is 0.
int32_t AcceleratorManagerImplMap::findCommand(uint32_t keyCode) const {
    if (auto found = commands.find(keyCode); found != commands.end()) return found->second;
    if (auto found = commands.find(keyCode & ~0x00FE0000u); found != commands.end()) return found->second;
    return 0;
}

// ---- key tables -------------------------------------------------------------------------------------

namespace {

using Table = std::array<uint32_t, 256>;

// Each table has 256 entries. virtualKeyTemplate holds only the layout-independent keys,
// virtualKeys is that template plus the characters of the active layout, and scanCodes maps a scan
// code (plus 0x80 on the keypad) to a physical key.
struct KeyTables {
    Table virtualKeyTemplate;
    Table virtualKeys;
    Table scanCodes;
};

// g_tablesBuilt makes the first build in buildKeyboardTable happen exactly once per process.
KeyTables g_tables;
std::once_flag g_tablesBuilt;

// Every other entry stays kNoKey so that fillKeyboardTables asks the layout for it. Example: VK_F5
// is VK_F1 + 4, which gives kKeyF1 + 4 = 0x10005.
void buildTemplate(Table& t) {
    t.fill(kNoKey);
    t[VK_BACK] = kKeyBackspace;
    t[VK_TAB] = kKeyTab;
    t[VK_RETURN] = kKeyReturn;
    t[VK_ESCAPE] = kKeyEscape;
    t[VK_PRIOR] = kKeyPageUp;
    t[VK_NEXT] = kKeyPageDown;
    t[VK_END] = kKeyEnd;
    t[VK_HOME] = kKeyHome;
    t[VK_LEFT] = kKeyLeft;
    t[VK_UP] = kKeyUp;
    t[VK_RIGHT] = kKeyRight;
    t[VK_DOWN] = kKeyDown;
    t[VK_INSERT] = kKeyInsert;
    t[VK_DELETE] = kKeyDelete;
    for (int i = 0; i <= 9; ++i)
        t[VK_NUMPAD0 + i] = kKeypadBit | ('0' + i);
    t[VK_MULTIPLY] = kKeypadBit | '*';
    t[VK_ADD] = kKeypadBit | '+';
    t[VK_SUBTRACT] = kKeypadBit | '-';
    t[VK_DECIMAL] = kKeypadBit | ',';
    t[VK_DIVIDE] = kKeypadBit | '/';
    for (int i = 0; i < 12; ++i)
        t[VK_F1 + i] = kKeyF1 + i;
    t[VK_NUMLOCK] = kKeyNumLock;
}

// The key at each scan code on the US layout.
void buildScanCodes(Table& t) {
    t.fill(kNoKey);
    // The lambda writes each character of the string to consecutive scan codes. Example:
    // letters(0x10, "QWERTYUIOP[]") puts 'Q' at 0x10 and ']' at 0x1B.
    auto letters = [&t](uint32_t scan, const char* keys) {
        for (; *keys; ++keys)
            t[scan++] = static_cast<uint8_t>(*keys);
    };
    t[0x01] = kKeyEscape;
    letters(0x02, "1234567890-=");
    t[0x0E] = kKeyBackspace;
    t[0x0F] = kKeyTab;
    letters(0x10, "QWERTYUIOP[]");
    t[0x1C] = kKeyReturn;
    letters(0x1E, "ASDFGHJKL;\"~");
    t[0x2B] = '\\';
    letters(0x2C, "ZXCVBNM,./");
    t[0x39] = ' ';
    // This covers F1 to F10 at 0x3B to 0x44; F11 and F12 sit apart, at 0x57 and 0x58.
    for (int i = 0; i < 10; ++i)
        t[0x3B + i] = kKeyF1 + i;
    t[0x47] = kKeyHome;
    t[0x48] = kKeyUp;
    t[0x49] = kKeyPageUp;
    t[0x4B] = kKeyLeft;
    t[0x4D] = kKeyRight;
    t[0x4F] = kKeyEnd;
    t[0x50] = kKeyDown;
    t[0x51] = kKeyPageDown;
    t[0x52] = kKeyInsert;
    t[0x53] = kKeyDelete;
    t[0x57] = kKeyF1 + 10;
    t[0x58] = kKeyF1 + 11;
    // The keypad: its keys' scan codes plus 0x80. Num Lock (0x45 + 0x80) is never looked up, as
    // Num Lock is not a keypad key; the entry is kept all the same.
    t[0xB5] = kKeypadBit | '/';
    t[0xB7] = kKeypadBit | '*';
    t[0xC5] = kKeyNumLock;
    t[0xC7] = kKeypadBit | '7';
    t[0xC8] = kKeypadBit | '8';
    t[0xC9] = kKeypadBit | '9';
    t[0xCA] = kKeypadBit | '-';
    t[0xCB] = kKeypadBit | '4';
    t[0xCC] = kKeypadBit | '5';
    t[0xCD] = kKeypadBit | '6';
    t[0xCE] = kKeypadBit | '+';
    t[0xCF] = kKeypadBit | '1';
    t[0xD0] = kKeypadBit | '2';
    t[0xD1] = kKeypadBit | '3';
    t[0xD2] = kKeypadBit | '0';
    t[0xD3] = kKeypadBit | ',';
}

// CharUpperW returns the converted character in the low word of its result; the mask keeps only
// that word.
uint32_t upperCased(WCHAR unit) {
    // A pointer with zero high bits is one character for CharUpperW.
    auto single = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(unit));
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(CharUpperW(single)) & 0xFFFF);
}

// The last unit ToUnicode produces for the key with no modifier, upper-cased; false when it
// produces none. A dead key (-1) still writes its character, which counts.
bool lastCharacter(UINT virtualKey, UINT scanCode, uint32_t& key) {
    // The all-zero key state means no modifier is down, so the layout's unshifted character is the
    // one produced.
    const BYTE state[256] = {};
    WCHAR buffer[10] = {};
    const int produced = ToUnicode(virtualKey, scanCode, state, buffer, 10, 0);
    if (produced == 0) return false;
    // A negative count reads buffer[0]; otherwise the last unit is read. Example: 2 units produced
    // gives buffer[1].
    key = upperCased(buffer[(produced < 0 ? 1 : produced) - 1]);
    return true;
}

// These keys exist both on the keypad and in the separate block. translateKey tells them apart by
// the extended bit.
bool isNavigationKey(UINT vk) {
    switch (vk) {
    case VK_PRIOR:
    case VK_NEXT:
    case VK_END:
    case VK_HOME:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
        return true;
    default:
        return false;
    }
}

} // namespace

// After the first call, later calls return at once without rebuilding, from any thread. The result
// is always true.
bool buildKeyboardTable() {
    std::call_once(g_tablesBuilt, [] {
        buildTemplate(g_tables.virtualKeyTemplate);
        buildScanCodes(g_tables.scanCodes);
        fillKeyboardTables();
    });
    return true;
}

// Starting again from the template drops the characters that translateKey stored earlier. Calling
// this again therefore picks up the current layout.
void fillKeyboardTables() {
    g_tables.virtualKeys = g_tables.virtualKeyTemplate;
    for (UINT vk = 0; vk < 256; ++vk) {
        uint32_t key;
        // MapVirtualKeyW supplies the scan code for ToUnicode. A key that produces nothing keeps
        // kNoKey.
        if (g_tables.virtualKeys[vk] == kNoKey && lastCharacter(vk, MapVirtualKeyW(vk, MAPVK_VK_TO_VSC), key))
            g_tables.virtualKeys[vk] = key;
    }
    // A dead key left waiting by the walk must not combine with the user's next key.
    const BYTE state[256] = {};
    WCHAR buffer[10];
    ToUnicode(VK_SPACE, 57, state, buffer, 10, 0);
    ToUnicode(VK_SPACE, 57, state, buffer, 10, 0);
}

// The scan code sits in bits 16 to 23 of lParam and the extended flag in bit 24.
uint32_t translateKey(UINT virtualKey, LPARAM lParam, bool store, uint32_t& physicalCode) {
    const UINT scanCode = (static_cast<UINT>(lParam) >> 16) & 0xFF;
    const bool extended = (static_cast<UINT>(lParam) >> 24) & 1;
    uint32_t key;
    // Keys missing from the table are asked of the layout with the message's own scan code. With
    // store set, the answer is cached, and that includes 0: a 0 is not kNoKey, so later messages
    // for that key take the first branch and get 0 again.
    if (virtualKey < 256 && g_tables.virtualKeys[virtualKey] != kNoKey) {
        key = g_tables.virtualKeys[virtualKey];
    } else {
        if (!lastCharacter(virtualKey, scanCode, key)) key = 0;
        if (virtualKey < 256 && store) g_tables.virtualKeys[virtualKey] = key;
    }
    // Enter with the extended bit is the keypad Enter. A navigation key without the extended bit
    // comes from the keypad with Num Lock off. VK_NUMPAD0 to VK_DIVIDE are always on the keypad.
    // Example: VK_HOME, scan code 0x47, not extended, gets the keypad bit, and its physical code
    // is scanCodes[0xC7], keypad '7'.
    uint32_t keypad = 0;
    if ((virtualKey == VK_RETURN && extended) || (isNavigationKey(virtualKey) && !extended) ||
        (virtualKey >= VK_NUMPAD0 && virtualKey <= VK_DIVIDE))
        keypad = kKeypadBit;
    // The & 0xFF keeps the shifted index inside the 256 entries.
    physicalCode = g_tables.scanCodes[(scanCode + (keypad ? 0x80 : 0)) & 0xFF];
    return getKeyboardModifiers() | key | keypad;
}

} // namespace Bk::UIA
