// Menus: a table of item lists, the system menus and menu bars of windows.
#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bkplatform/objects.h"
#include "core/kernel.h"
#include "user32/menus_internal.h"
#include "win32/menus.h"

using namespace Bk::Platform;

namespace {

// An item keeps the MFT_ type and MFS_ state flags apart. A popup item has a submenu and keeps id
// 0. Bitmap and owner-drawn items added by AppendMenuW keep the caller's pointer value in data.
struct Item {
    UINT type = MFT_STRING; // MFT_ flags
    UINT state = 0;         // MFS_ flags
    UINT id = 0;
    HMENU submenu = nullptr;
    std::u16string text;
    ULONG_PTR data = 0;
    HBITMAP checked = nullptr, unchecked = nullptr, bitmap = nullptr;
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// Created on first use by GetSystemMenu or SetMenu, and dropped by windowDestroyed.
struct WindowMenus {
    HMENU bar = nullptr;
    HMENU system = nullptr;
};

// One lock guards both maps. Handles come from a counter that only grows in steps of 4, so a
// destroyed menu's handle is never given out again.
struct Menus {
    std::mutex lock;
    std::map<HMENU, Menu> menus;
    uintptr_t next = 0x20000; // handles are never reused
    std::map<HWND, WindowMenus> windows;
};

Menus& state() {
    static Menus m;
    return m;
}

// Under the lock.
Menu* menuLocked(HMENU handle) {
    auto& menus = state().menus;
    auto found = menus.find(handle);
    if (found == menus.end()) {
        Kernel::setLastError(ERROR_INVALID_MENU_HANDLE);
        return nullptr;
    }
    return &found->second;
}

// The counter is raised before use, so the first menu gets 0x20004 and the second 0x20008.
HMENU createLocked(bool popup) {
    auto& s = state();
    s.next += 4;
    const HMENU handle = reinterpret_cast<HMENU>(s.next);
    s.menus[handle].popup = popup;
    return handle;
}

// The item by position, or by command depth first through the submenus; with the menu that holds
// it. A menu put into its own tree is walked once.
struct Found {
    Menu* menu = nullptr;
    size_t index = 0;
};

// A popup item is searched inside and is never matched by its own id. Separators never match. The
// first match in depth-first order wins. seen stops menus that are shared or that form cycles from
// being searched twice.
Found findByCommandLocked(HMENU handle, UINT id, std::set<HMENU>& seen) {
    if (!seen.insert(handle).second) return {};
    Menu* menu = menuLocked(handle);
    if (!menu) return {};
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const Item& item = menu->items[i];
        if (item.submenu) {
            Found inner = findByCommandLocked(item.submenu, id, seen);
            if (inner.menu) return inner;
        } else if (item.id == id && !(item.type & MFT_SEPARATOR)) {
            return {menu, i};
        }
    }
    return {};
}

// By position, only the given menu is looked at, with no descent into submenus. A position past
// the end gives an empty result and sets no error.
Found findLocked(HMENU handle, UINT item, bool byPosition) {
    if (!byPosition) {
        std::set<HMENU> seen;
        return findByCommandLocked(handle, item, seen);
    }
    Menu* menu = menuLocked(handle);
    if (!menu || item >= menu->items.size()) return {};
    return {menu, item};
}

// The items are moved out before the entry is erased, because erasing destroys the Menu that holds
// them. Each submenu is then destroyed as well, even one that another menu also holds.
void destroyLocked(HMENU handle, std::set<HMENU>& seen) {
    if (!seen.insert(handle).second) return;
    auto& menus = state().menus;
    auto found = menus.find(handle);
    if (found == menus.end()) return;
    const std::vector<Item> items = std::move(found->second.items);
    menus.erase(found);
    for (const Item& item : items)
        if (item.submenu) destroyLocked(item.submenu, seen);
}

void destroyLocked(HMENU handle) {
    std::set<HMENU> seen;
    destroyLocked(handle, seen);
}

// MF_POPUP is not stored; it is derived from whether the item has a submenu.
UINT flagsOf(const Item& item) {
    UINT flags = item.type | item.state;
    if (item.submenu) flags |= MF_POPUP;
    return flags;
}

bool validWindow(HWND hwnd) {
    if (IsWindow(hwnd)) return true;
    Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

} // namespace

// A window's current bar and system menu are destroyed with it, along with their submenus.
void Bk::Platform::User::Menus::windowDestroyed(HWND hwnd) {
    std::lock_guard g(state().lock);
    auto found = state().windows.find(hwnd);
    if (found == state().windows.end()) return;
    if (found->second.bar) destroyLocked(found->second.bar);
    if (found->second.system) destroyLocked(found->second.system);
    state().windows.erase(found);
}

size_t Bk::Platform::liveMenus() {
    std::lock_guard g(state().lock);
    return state().menus.size();
}

HMENU WINAPI CreateMenu() {
    std::lock_guard g(state().lock);
    return createLocked(false);
}

HMENU WINAPI CreatePopupMenu() {
    std::lock_guard g(state().lock);
    return createLocked(true);
}

// Windows that use this menu as a bar or system menu are cleared, so GetMenu and GetSystemMenu do
// not hand out a dead handle.
BOOL WINAPI DestroyMenu(HMENU hMenu) {
    std::lock_guard g(state().lock);
    if (!menuLocked(hMenu)) return FALSE;
    destroyLocked(hMenu);
    for (auto& [hwnd, menus] : state().windows) {
        if (menus.bar == hMenu) menus.bar = nullptr;
        if (menus.system == hMenu) menus.system = nullptr;
    }
    return TRUE;
}

BOOL WINAPI IsMenu(HMENU hMenu) {
    std::lock_guard g(state().lock);
    return state().menus.count(hMenu) ? TRUE : FALSE;
}

// The flags are split into type and state bits. With MF_POPUP, uIDNewItem is taken as a submenu
// handle, which must exist. Text is copied only for string items; a null string leaves the text
// empty.
BOOL WINAPI AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
    std::lock_guard g(state().lock);
    Menu* menu = menuLocked(hMenu);
    if (!menu) return FALSE;
    Item item;
    item.type = uFlags & (MF_BITMAP | MF_OWNERDRAW | MF_SEPARATOR | MF_MENUBARBREAK | MF_MENUBREAK | MFT_RADIOCHECK |
                          MF_RIGHTJUSTIFY);
    item.state = uFlags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (uFlags & MF_POPUP) {
        item.submenu = reinterpret_cast<HMENU>(uIDNewItem);
        if (!state().menus.count(item.submenu)) {
            Kernel::setLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
    } else {
        item.id = static_cast<UINT>(uIDNewItem);
    }
    if (item.type & (MF_BITMAP | MF_OWNERDRAW)) {
        item.data = reinterpret_cast<ULONG_PTR>(lpNewItem);
    } else if (!(item.type & MF_SEPARATOR) && lpNewItem) {
        item.text = lpNewItem;
    }
    menu->items.push_back(std::move(item));
    return TRUE;
}

BOOL WINAPI InsertMenuItemW(HMENU hmenu, UINT item, BOOL fByPosition, LPCMENUITEMINFOW lpmi) {
    // The record of older systems ends before hbmpItem.
    if (!lpmi || lpmi->cbSize < offsetof(MENUITEMINFOW, hbmpItem)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard g(state().lock);
    Menu* menu = menuLocked(hmenu);
    if (!menu) return FALSE;
    // By position, a position past the end appends: with 3 items and item 99, the new item goes in
    // at 3. By command, it goes before the matched item in whichever menu holds it, which may be a
    // submenu. If there is no match, it is appended to hmenu.
    size_t at = menu->items.size();
    if (fByPosition) {
        at = std::min<size_t>(item, menu->items.size());
    } else {
        const Found found = findLocked(hmenu, item, false);
        if (found.menu) {
            menu = found.menu;
            at = found.index;
        }
    }
    Item added;
    const UINT mask = lpmi->fMask;
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) added.type = lpmi->fType;
    if (mask & MIIM_STATE) added.state = lpmi->fState;
    if (mask & MIIM_ID) added.id = lpmi->wID;
    if (mask & MIIM_SUBMENU) {
        // A null submenu is accepted and leaves the item without one. Since the insert comes last,
        // a failure here leaves the menu unchanged.
        if (lpmi->hSubMenu && !state().menus.count(lpmi->hSubMenu)) {
            Kernel::setLastError(ERROR_INVALID_MENU_HANDLE);
            return FALSE;
        }
        added.submenu = lpmi->hSubMenu;
    }
    if (mask & MIIM_DATA) added.data = lpmi->dwItemData;
    if (mask & MIIM_CHECKMARKS) {
        added.checked = lpmi->hbmpChecked;
        added.unchecked = lpmi->hbmpUnchecked;
    }
    if (mask & MIIM_BITMAP) added.bitmap = lpmi->hbmpItem;
    const bool textItem = !(added.type & (MFT_BITMAP | MFT_OWNERDRAW | MFT_SEPARATOR));
    if (((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && textItem)) && lpmi->dwTypeData)
        added.text = lpmi->dwTypeData;
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(added));
    return TRUE;
}

int WINAPI GetMenuItemCount(HMENU hMenu) {
    std::lock_guard g(state().lock);
    Menu* menu = menuLocked(hMenu);
    return menu ? static_cast<int>(menu->items.size()) : -1;
}

UINT WINAPI GetMenuItemID(HMENU hMenu, int nPos) {
    std::lock_guard g(state().lock);
    Menu* menu = menuLocked(hMenu);
    if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size()) return 0xFFFFFFFF;
    const Item& item = menu->items[static_cast<size_t>(nPos)];
    return item.submenu ? 0xFFFFFFFF : item.id;
}

// Only the fields named in fMask are written. hbmpItem is written only when cbSize covers the
// whole record.
BOOL WINAPI GetMenuItemInfoW(HMENU hmenu, UINT item, BOOL fByPosition, LPMENUITEMINFOW lpmii) {
    if (!lpmii || lpmii->cbSize < offsetof(MENUITEMINFOW, hbmpItem)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard g(state().lock);
    const Found found = findLocked(hmenu, item, fByPosition);
    if (!found.menu) {
        // A bad handle already has ERROR_INVALID_MENU_HANDLE set by menuLocked; only a valid menu
        // without the item reports ERROR_MENU_ITEM_NOT_FOUND.
        if (menuLocked(hmenu)) Kernel::setLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    const Item& it = found.menu->items[found.index];
    const UINT mask = lpmii->fMask;
    if (mask & (MIIM_FTYPE | MIIM_TYPE)) lpmii->fType = it.type;
    if (mask & MIIM_STATE) lpmii->fState = it.state;
    if (mask & MIIM_ID) lpmii->wID = it.id;
    if (mask & MIIM_SUBMENU) lpmii->hSubMenu = it.submenu;
    if (mask & MIIM_DATA) lpmii->dwItemData = it.data;
    if (mask & MIIM_CHECKMARKS) {
        lpmii->hbmpChecked = it.checked;
        lpmii->hbmpUnchecked = it.unchecked;
    }
    if ((mask & MIIM_BITMAP) && lpmii->cbSize >= sizeof(MENUITEMINFOW)) lpmii->hbmpItem = it.bitmap;
    const bool textItem = !(it.type & (MFT_BITMAP | MFT_OWNERDRAW | MFT_SEPARATOR));
    if ((mask & MIIM_STRING) || ((mask & MIIM_TYPE) && textItem)) {
        // With no buffer, cch receives the text length without the terminator. Otherwise at most
        // cch-1 characters are copied and terminated, and cch becomes the count copied: "Open"
        // with cch 3 gives "Op" and cch 2. With a cch of 0, nothing is written.
        if (!lpmii->dwTypeData) {
            lpmii->cch = static_cast<UINT>(it.text.size());
        } else if (lpmii->cch > 0) {
            const size_t n = std::min<size_t>(it.text.size(), lpmii->cch - 1);
            std::copy_n(it.text.data(), n, lpmii->dwTypeData);
            lpmii->dwTypeData[n] = 0;
            lpmii->cch = static_cast<UINT>(n);
        }
    }
    return TRUE;
}

UINT WINAPI GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    std::lock_guard g(state().lock);
    const Found found = findLocked(hMenu, uId, (uFlags & MF_BYPOSITION) != 0);
    if (!found.menu) return 0xFFFFFFFF;
    const Item& item = found.menu->items[found.index];
    UINT flags = flagsOf(item);
    // For a popup, only the low byte of the flags is kept, and the submenu's item count goes in
    // bit 8 and up. A submenu of 3 items gives 0x300 together with MF_POPUP.
    if (item.submenu) {
        const Menu* sub = menuLocked(item.submenu);
        flags = (flags & 0xFF) | (sub ? static_cast<UINT>(sub->items.size()) << 8 : 0);
    }
    return flags;
}

HMENU WINAPI GetSubMenu(HMENU hMenu, int nPos) {
    std::lock_guard g(state().lock);
    Menu* menu = menuLocked(hMenu);
    if (!menu || nPos < 0 || static_cast<size_t>(nPos) >= menu->items.size()) return nullptr;
    return menu->items[static_cast<size_t>(nPos)].submenu;
}

// Only the grayed and disabled bits change. The old values of those bits are returned, or -1 when
// the item is not found.
BOOL WINAPI EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    std::lock_guard g(state().lock);
    const Found found = findLocked(hMenu, uIDEnableItem, (uEnable & MF_BYPOSITION) != 0);
    if (!found.menu) return -1;
    Item& item = found.menu->items[found.index];
    const UINT previous = item.state & (MF_GRAYED | MF_DISABLED);
    item.state = (item.state & ~(MF_GRAYED | MF_DISABLED)) | (uEnable & (MF_GRAYED | MF_DISABLED));
    return static_cast<BOOL>(previous);
}

// The window checks run before the lock is taken. A window without WS_SYSMENU gets null. bRevert
// destroys the window's copy and returns null, so the next call builds a fresh default menu.
HMENU WINAPI GetSystemMenu(HWND hWnd, BOOL bRevert) {
    if (!validWindow(hWnd)) return nullptr;
    if (!(static_cast<DWORD>(GetWindowLongW(hWnd, GWL_STYLE)) & WS_SYSMENU)) return nullptr;
    std::lock_guard g(state().lock);
    WindowMenus& menus = state().windows[hWnd];
    if (bRevert) {
        if (menus.system) destroyLocked(menus.system);
        menus.system = nullptr;
        return nullptr;
    }
    if (!menus.system) {
        menus.system = createLocked(true);
        struct Default {
            UINT id;
            const char16_t* text;
        };
        // The entry with id 0 and no text becomes the separator between Maximize and Close.
        static const Default kItems[] = {
            {static_cast<UINT>(SC_RESTORE), u"&Restore"}, {static_cast<UINT>(SC_MOVE), u"&Move"},
            {static_cast<UINT>(SC_SIZE), u"&Size"},       {static_cast<UINT>(SC_MINIMIZE), u"Mi&nimize"},
            {static_cast<UINT>(SC_MAXIMIZE), u"Ma&ximize"}, {0, nullptr},
            {static_cast<UINT>(SC_CLOSE), u"&Close\tAlt+F4"},
        };
        // The entry exists already, made by createLocked just above.
        Menu& menu = state().menus[menus.system];
        for (const Default& d : kItems) {
            Item item;
            item.id = d.id;
            if (d.text) {
                item.text = d.text;
            } else {
                item.type = MFT_SEPARATOR;
            }
            // Close is the default item.
            if (d.id == SC_CLOSE) item.state = MFS_DEFAULT;
            menu.items.push_back(std::move(item));
        }
    }
    return menus.system;
}

// Child windows cannot have a menu bar. A null hMenu detaches the bar.
BOOL WINAPI SetMenu(HWND hWnd, HMENU hMenu) {
    if (!validWindow(hWnd)) return FALSE;
    if (static_cast<DWORD>(GetWindowLongW(hWnd, GWL_STYLE)) & WS_CHILD) {
        Kernel::setLastError(ERROR_CHILD_WINDOW_MENU);
        return FALSE;
    }
    std::lock_guard g(state().lock);
    if (hMenu && !menuLocked(hMenu)) return FALSE;
    // The menu it replaces stays; its owner destroys it.
    state().windows[hWnd].bar = hMenu;
    return TRUE;
}

// A window that was never given a bar gets null.
HMENU WINAPI GetMenu(HWND hWnd) {
    if (!validWindow(hWnd)) return nullptr;
    std::lock_guard g(state().lock);
    auto found = state().windows.find(hWnd);
    return found == state().windows.end() ? nullptr : found->second.bar;
}

BOOL WINAPI DrawMenuBar(HWND hWnd) {
    // Nothing draws a menu bar here.
    return validWindow(hWnd);
}
