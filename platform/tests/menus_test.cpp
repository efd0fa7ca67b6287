/*
 * Tests the platform's Win32-style menus: finding items by position and by command, reading and
 * inserting item records, freeing whole menu trees, and the menus a window owns. SampleMenu builds
 * a fixed two-level menu, and textOf and idsOf read item texts and ids back out of it. The fixture
 * registers a window class with default handling, and MenuWindow creates a window of that class
 * and destroys it if it is still alive. Tests compare liveMenus before and after to show that
 * destroying a menu or a window frees every menu it holds. The window tests destroy their windows
 * before TearDown unregisters the class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bkplatform/objects.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

// Reads an item's text in two calls. The first call passes no buffer, and cch comes back as the
// length. The second call passes a buffer one unit longer so the terminator fits, and cch then
// comes back as the copied length, which the resize keeps. byPosition chooses whether item is an
// index or a command id.
std::u16string textOf(HMENU menu, UINT item, BOOL byPosition) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    EXPECT_TRUE(GetMenuItemInfoW(menu, item, byPosition, &info));
    // For "&Zoom", cch is 5, the buffer is 6 units, and the result is resized back to 5.
    std::u16string text(info.cch + 1, u'\0');
    info.dwTypeData = text.data();
    info.cch = static_cast<UINT>(text.size());
    EXPECT_TRUE(GetMenuItemInfoW(menu, item, byPosition, &info));
    text.resize(info.cch);
    return text;
}

// Ids come in position order: a separator reads as 0 and a submenu item as 0xFFFFFFFF, as the
// first test expects.
std::vector<UINT> idsOf(HMENU menu) {
    std::vector<UINT> ids;
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        ids.push_back(GetMenuItemID(menu, i));
    return ids;
}

// [1 "&One", separator, submenu [5, 30301], 30301 "&Zoom"]
struct SampleMenu {
    HMENU top = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    SampleMenu() {
        // The submenu also holds command 30301, grayed, so a lookup by command can be told apart
        // from the top-level item with the same id.
        EXPECT_TRUE(AppendMenuW(sub, MF_STRING, 5, u"Five"));
        EXPECT_TRUE(AppendMenuW(sub, MF_STRING | MF_GRAYED, 30301, u"Inner zoom"));
        EXPECT_TRUE(AppendMenuW(top, MF_STRING, 1, u"&One"));
        EXPECT_TRUE(AppendMenuW(top, MF_SEPARATOR, 0, nullptr));
        // With MF_POPUP, the id argument carries the submenu handle.
        EXPECT_TRUE(AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"&More"));
        EXPECT_TRUE(AppendMenuW(top, MF_STRING, 30301, u"&Zoom"));
    }
    // Only top is destroyed; sub goes with it as one of its items.
    ~SampleMenu() { DestroyMenu(top); }
};

// Windows of a class registered for the test's scope.
class MenuWindowTest : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        // Windows of this class get only default message handling.
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"BkMenuTestWindow";
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    // A null instance matches the null instance the windows are created with.
    void TearDown() override { EXPECT_TRUE(UnregisterClassW(u"BkMenuTestWindow", nullptr)); }
};

class MenuWindow {
public:
    explicit MenuWindow(DWORD style, HWND parent = nullptr) {
        hwnd = CreateWindowExW(0, u"BkMenuTestWindow", u"m", style, 0, 0, 100, 100, parent, nullptr, nullptr,
                               nullptr);
        EXPECT_NE(hwnd, nullptr);
    }
    ~MenuWindow() {
        // The window may already be gone, for example destroyed along with its parent.
        if (IsWindow(hwnd)) DestroyWindow(hwnd);
    }
    HWND hwnd;
};

} // namespace

TEST(Menus, ItemsByPositionAndByCommand) {
    SampleMenu m;
    EXPECT_EQ(GetMenuItemCount(m.top), 4);
    EXPECT_EQ(idsOf(m.top), (std::vector<UINT>{1, 0, 0xFFFFFFFF, 30301}));
    // Position 4 is one past the end, and it also answers 0xFFFFFFFF.
    EXPECT_EQ(GetMenuItemID(m.top, 4), 0xFFFFFFFFu);
    EXPECT_EQ(GetSubMenu(m.top, 2), m.sub);
    EXPECT_EQ(GetSubMenu(m.top, 0), nullptr);

    EXPECT_EQ(GetMenuState(m.top, 0, MF_BYPOSITION), MF_STRING);
    EXPECT_EQ(GetMenuState(m.top, 1, MF_BYPOSITION), MF_SEPARATOR);
    // For a popup item, the bits above the low byte hold the submenu's item count, here 2 << 8.
    EXPECT_EQ(GetMenuState(m.top, 2, MF_BYPOSITION), MF_POPUP | (2u << 8));
    EXPECT_EQ(GetMenuState(m.top, 9, MF_BYPOSITION), 0xFFFFFFFFu);
    // By command the submenu comes first, depth first, before the later top-level item.
    EXPECT_EQ(GetMenuState(m.top, 30301, MF_BYCOMMAND), MF_GRAYED);
    EXPECT_EQ(textOf(m.top, 30301, FALSE), u"Inner zoom");
    EXPECT_EQ(textOf(m.top, 3, TRUE), u"&Zoom");
    EXPECT_EQ(textOf(m.top, 2, TRUE), u"&More");

    // EnableMenuItem answers the previous state, -1 for a missing item.
    EXPECT_EQ(EnableMenuItem(m.top, 1, MF_BYCOMMAND | MF_GRAYED), MF_ENABLED);
    // The previous state comes back, so this call reports the MF_GRAYED set just before.
    EXPECT_EQ(EnableMenuItem(m.top, 1, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    EXPECT_EQ(EnableMenuItem(m.top, 30301, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED));
    // Enabling 30301 by command changed the submenu's item, so the top-level one at position 3 was
    // untouched.
    EXPECT_EQ(GetMenuState(m.sub, 1, MF_BYPOSITION), MF_STRING);
    EXPECT_EQ(GetMenuState(m.top, 3, MF_BYPOSITION), MF_STRING);
    // By position, the call reaches the top-level 30301 item directly.
    EXPECT_EQ(EnableMenuItem(m.top, 3, MF_BYPOSITION | MF_DISABLED), MF_ENABLED);
    EXPECT_EQ(GetMenuState(m.top, 3, MF_BYPOSITION), MF_DISABLED);
    EXPECT_EQ(EnableMenuItem(m.top, 4242, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_EQ(EnableMenuItem(m.top, 9, MF_BYPOSITION | MF_GRAYED), -1);
}

TEST(Menus, InsertAndReadItemRecords) {
    SampleMenu m;
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_ID | MIIM_STRING | MIIM_STATE | MIIM_DATA;
    info.wID = 7;
    info.fState = MFS_CHECKED;
    info.dwItemData = 0x1234;
    std::u16string text = u"Seven";
    info.dwTypeData = text.data();
    ASSERT_TRUE(InsertMenuItemW(m.top, 0, TRUE, &info));
    // By command it goes before that item, in the submenu that holds it.
    info.wID = 6;
    // Only wID changes, so this item gets the same text, state and data as the first.
    ASSERT_TRUE(InsertMenuItemW(m.top, 30301, FALSE, &info));
    // The insert at position 0 shifted every top-level item, so "&More" is now at position 3.
    EXPECT_EQ(idsOf(m.top), (std::vector<UINT>{7, 1, 0, 0xFFFFFFFF, 30301}));
    EXPECT_EQ(idsOf(m.sub), (std::vector<UINT>{5, 6, 30301}));

    MENUITEMINFOW read{};
    read.cbSize = sizeof read;
    read.fMask = MIIM_ID | MIIM_STATE | MIIM_DATA | MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
    ASSERT_TRUE(GetMenuItemInfoW(m.top, 0, TRUE, &read));
    EXPECT_EQ(read.wID, 7u);
    EXPECT_EQ(read.fState, MFS_CHECKED);
    EXPECT_EQ(read.dwItemData, 0x1234u);
    EXPECT_EQ(read.fType, MFT_STRING);
    EXPECT_EQ(read.hSubMenu, nullptr);
    EXPECT_EQ(read.cch, 5u); // no buffer: the length
    // A short buffer: cut and terminated.
    WCHAR small[3];
    read.dwTypeData = small;
    // cch counts the whole buffer: 3 units hold "Se" plus the terminator, and cch comes back as 2.
    read.cch = 3;
    ASSERT_TRUE(GetMenuItemInfoW(m.top, 0, TRUE, &read));
    EXPECT_EQ(std::u16string(small), u"Se");
    EXPECT_EQ(read.cch, 2u);
    ASSERT_TRUE(GetMenuItemInfoW(m.top, 3, TRUE, &read));
    EXPECT_EQ(read.hSubMenu, m.sub);

    EXPECT_FALSE(GetMenuItemInfoW(m.top, 4242, FALSE, &read));
    EXPECT_EQ(GetLastError(), ERROR_MENU_ITEM_NOT_FOUND);
    // A cbSize smaller than the structure is refused.
    read.cbSize = 8;
    EXPECT_FALSE(GetMenuItemInfoW(m.top, 0, TRUE, &read));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Menus, DestroyingAMenuDestroysItsSubmenus) {
    // liveMenus counts every live menu on the platform, so the test compares against a baseline.
    const size_t before = liveMenus();
    HMENU top = CreateMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Sub"));
    // A menu put into itself does not trap the walks.
    ASSERT_TRUE(AppendMenuW(sub, MF_POPUP, reinterpret_cast<UINT_PTR>(top), u"Loop"));
    // top holds sub and sub holds top; a missing command still answers 0xFFFFFFFF instead of
    // looping.
    EXPECT_EQ(GetMenuState(top, 99, MF_BYCOMMAND), 0xFFFFFFFFu);
    EXPECT_EQ(liveMenus(), before + 2);
    EXPECT_TRUE(DestroyMenu(top));
    EXPECT_FALSE(IsMenu(sub));
    // The count falls by exactly the two menus, even though top is reachable again through sub.
    EXPECT_EQ(liveMenus(), before);
    EXPECT_EQ(GetMenuItemCount(top), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    // A second destroy of the same handle fails.
    EXPECT_FALSE(DestroyMenu(top));
    HMENU other = CreatePopupMenu();
    // A dead handle is refused as a submenu, and nothing is appended.
    EXPECT_FALSE(AppendMenuW(other, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"Gone"));
    EXPECT_EQ(GetMenuItemCount(other), 0);
    DestroyMenu(other);
}

TEST_F(MenuWindowTest, SystemMenuIsTheWindowsOwnCopy) {
    const size_t before = liveMenus();
    {
        MenuWindow window(WS_OVERLAPPEDWINDOW);
        // FALSE asks for the window's own copy, made on the first call; later calls return the
        // same handle.
        HMENU system = GetSystemMenu(window.hwnd, FALSE);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(GetSystemMenu(window.hwnd, FALSE), system);
        EXPECT_EQ(idsOf(system), (std::vector<UINT>{SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0,
                                                    SC_CLOSE}));
        EXPECT_EQ(GetMenuState(system, 5, MF_BYPOSITION), MF_SEPARATOR);

        // The windowing layer's additions come after the defaults, in the order appended.
        ASSERT_TRUE(AppendMenuW(system, MF_SEPARATOR, 0, nullptr));
        ASSERT_TRUE(AppendMenuW(system, MF_STRING, 30311, u"Show &Toolbar"));
        ASSERT_TRUE(AppendMenuW(system, MF_STRING, 30301, u"&Zoom Window"));
        // 7 defaults plus 3 additions gives 10. The handle fetched again is the same copy, so it
        // shows the additions.
        EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window.hwnd, FALSE)), 10);
        EXPECT_EQ(textOf(system, 9, TRUE), u"&Zoom Window");

        // Reverting drops the copy; the next call makes a fresh one.
        EXPECT_EQ(GetSystemMenu(window.hwnd, TRUE), nullptr);
        EXPECT_FALSE(IsMenu(system));
        EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window.hwnd, FALSE)), 7);

        MenuWindow popup(WS_POPUP);
        // A WS_POPUP window answers no system menu.
        EXPECT_EQ(GetSystemMenu(popup.hwnd, FALSE), nullptr);
    }
    // The window's menus died with it.
    EXPECT_EQ(liveMenus(), before);
    // An unknown handle fails, with ERROR_INVALID_WINDOW_HANDLE as the last error.
    EXPECT_EQ(GetSystemMenu(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345)), FALSE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MenuWindowTest, MenuBarOfATopLevelWindow) {
    const size_t before = liveMenus();
    {
        MenuWindow window(WS_OVERLAPPEDWINDOW);
        EXPECT_EQ(GetMenu(window.hwnd), nullptr);
        HMENU bar = CreateMenu();
        ASSERT_TRUE(SetMenu(window.hwnd, bar));
        EXPECT_EQ(GetMenu(window.hwnd), bar);
        EXPECT_TRUE(DrawMenuBar(window.hwnd));
        ASSERT_TRUE(SetMenu(window.hwnd, nullptr));
        EXPECT_TRUE(IsMenu(bar)); // the replaced menu is the caller's
        // The bar is attached again so that the window owns it when the scope ends, and the
        // liveMenus check below shows it freed.
        ASSERT_TRUE(SetMenu(window.hwnd, bar));

        MenuWindow child(WS_CHILD, window.hwnd);
        // A child window cannot have a menu bar.
        EXPECT_FALSE(SetMenu(child.hwnd, bar));
        EXPECT_EQ(GetLastError(), ERROR_CHILD_WINDOW_MENU);
        EXPECT_FALSE(SetMenu(window.hwnd, reinterpret_cast<HMENU>(static_cast<uintptr_t>(0x99))));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
    }
    EXPECT_EQ(liveMenus(), before);
    // DrawMenuBar fails for a window that does not exist.
    EXPECT_FALSE(DrawMenuBar(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x12345))));
}

TEST_F(MenuWindowTest, DestroyingAWindowReleasesItsMenusAtOnce) {
    HWND hwnd = CreateWindowExW(0, u"BkMenuTestWindow", u"m", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    HMENU bar = CreateMenu();
    ASSERT_TRUE(SetMenu(hwnd, bar));
    // Asking for the system menu creates the copy, so the window owns both kinds of menu when it
    // is destroyed.
    HMENU system = GetSystemMenu(hwnd, FALSE);
    ASSERT_TRUE(DestroyWindow(hwnd));
    // Without waiting for another menu call to notice the window has gone.
    EXPECT_FALSE(IsMenu(bar));
    EXPECT_FALSE(IsMenu(system));
}

TEST_F(MenuWindowTest, TheMenuGivenAtCreationIsTheMenuBar) {
    HMENU bar = CreateMenu();
    // For a top-level window, the menu argument becomes its menu bar.
    HWND hwnd = CreateWindowExW(0, u"BkMenuTestWindow", u"m", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, bar,
                                nullptr, nullptr);
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(GetMenu(hwnd), bar);

    // A child's menu parameter is its id, not a menu.
    HWND child = CreateWindowExW(0, u"BkMenuTestWindow", u"c", WS_CHILD, 0, 0, 10, 10, hwnd,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(7)), nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 7);
    EXPECT_EQ(GetMenu(child), nullptr);
    // Destroying the parent also takes the child with it.
    DestroyWindow(hwnd);
    EXPECT_FALSE(IsMenu(bar)) << "the menu bar goes with its window";

    // A menu that does not exist fails the creation.
    EXPECT_EQ(CreateWindowExW(0, u"BkMenuTestWindow", u"m", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(0x99)), nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MENU_HANDLE);
}
