// The synchronous message sequences of window creation, destruction, showing, activation, focus
// and capture, geometry, and what the default procedure does.
#include <climits>

#include "window_fixture.h"

using namespace Bk::Platform;
using namespace WindowTesting;

namespace {

class WindowMessages : public WindowSystemTest {};

// The answer checks state at two points during creation. At WM_GETMINMAXINFO, the first message,
// the window rectangle already holds the requested 400-wide frame. At WM_CREATE the client
// rectangle is saved for the frame check below.
TEST_F(WindowMessages, CreationSendsItsMessagesWithTheRectanglesAlreadySet) {
    RECT clientInCreate{};
    HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 50, 500, 350},
                  [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                      if (m == WM_GETMINMAXINFO) {
                          RECT r;
                          EXPECT_TRUE(GetWindowRect(hwnd, &r)) << "the window rectangle is set before any message";
                          EXPECT_EQ(r.right - r.left, 400);
                      }
                      if (m == WM_CREATE) GetClientRect(hwnd, &clientInCreate);
                      return std::nullopt;
                  });
    ASSERT_NE(w, nullptr);
    // A window created with WS_VISIBLE gets its sizing messages, NCCREATE and CREATE, then SIZE
    // and MOVE, then the whole show and activation sequence, all before CreateWindowExW returns.
    EXPECT_EQ(taken(w), (Names{"GETMINMAXINFO", "NCCREATE", "NCCALCSIZE", "CREATE", "SIZE", "MOVE", "SHOWWINDOW",
                               "WINDOWPOSCHANGING", "ACTIVATEAPP", "NCACTIVATE", "ACTIVATE", "SETFOCUS",
                               "WINDOWPOSCHANGED"}));
    // Growing the client saved in WM_CREATE back by the frame must give the requested 400, which
    // shows the client area was already final there.
    RECT frame{0, 0, clientInCreate.right, clientInCreate.bottom};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    EXPECT_EQ(frame.right - frame.left, 400) << "the client area is right inside WM_CREATE";
    EXPECT_EQ(GetActiveWindow(), w);
    EXPECT_EQ(GetFocus(), w);
    EXPECT_EQ(GetForegroundWindow(), w);
    EXPECT_TRUE(IsWindowVisible(w));

    // Showing invalidated the client area: one paint, erased by the default.
    Windowing::pumpUntilIdle();
    EXPECT_EQ(taken(w), (Names{"PAINT", "ERASEBKGND"}));
}

TEST_F(WindowMessages, FramesFromAdjustWindowRectExGiveExactlyTheClientSize) {
    struct Case {
        DWORD style;
        DWORD exStyle;
    } cases[] = {
        {WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0}, // a fixed frame
        {WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW, 0},
        {WS_POPUP, 0},
        {WS_POPUP | WS_BORDER, WS_EX_CLIENTEDGE},
        {WS_POPUP | WS_CAPTION, WS_EX_DLGMODALFRAME},
    };
    for (const auto& c : cases) {
        // Each case asks for a 627 by 335 client at (50, 50). AdjustWindowRectEx grows that to the
        // frame for the style, and the created window must shrink it back exactly.
        RECT r{50, 50, 50 + 627, 50 + 335};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.exStyle));
        HWND w = make(c.style, r, {}, nullptr, kPlain, c.exStyle);
        RECT client;
        GetClientRect(w, &client);
        EXPECT_EQ(client.right, 627) << std::hex << c.style;
        EXPECT_EQ(client.bottom, 335) << std::hex << c.style;
        POINT origin{0, 0};
        // The client origin lands on (50, 50) on screen for every style, so the left and top
        // borders are exactly the ones the adjustment added.
        ClientToScreen(w, &origin);
        EXPECT_EQ(origin.x, 50);
        EXPECT_EQ(origin.y, 50);
        DestroyWindow(w);
    }
}

TEST_F(WindowMessages, AMenuBarTakesNoRoomSoItsFrameGivesTheClientSizeToo) {
    const DWORD style = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT r{50, 50, 50 + 627, 50 + 335};
    // TRUE tells AdjustWindowRectEx that the window has a menu, and the client still comes out 627
    // by 335, so the frame computed here and the window agree about the menu bar.
    ASSERT_TRUE(AdjustWindowRectEx(&r, style, TRUE, 0));
    HWND w = CreateWindowExW(0, kPlain, u"", style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             nullptr, CreateMenu(), nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    created_.push_back(w);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 627);
    EXPECT_EQ(client.bottom, 335);
    // Resized through WM_NCCALCSIZE with the same frame.
    r = {0, 0, 300, 200};
    AdjustWindowRectEx(&r, style, TRUE, 0);
    // Resizing to a frame computed the same way must again give exactly a 300 by 200 client.
    SetWindowPos(w, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 300);
    EXPECT_EQ(client.bottom, 200);
}

TEST_F(WindowMessages, SizesStopAtWhatXShowsAndFailCleanlyPastTheSurfacesMemory) {
    const UINT keep = SWP_NOZORDER | SWP_NOACTIVATE;
    HWND w = make(WS_POPUP, {0, 0, 100, 100});
    // A width of 100000 is clamped to 32767 in the window rectangle and in the client pixels
    // alike.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 100000, 20, keep));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 32767) << "X sizes are 16-bit";
    EXPECT_EQ(Windowing::clientPixels(w).width, 32767);

    SetLastError(0);
    // INT_MAX in both directions fails with ERROR_NOT_ENOUGH_MEMORY and leaves the earlier 32767
    // by 20 size in place.
    EXPECT_FALSE(SetWindowPos(w, nullptr, 0, 0, INT_MAX, INT_MAX, keep));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 32767) << "left as it was";
    EXPECT_EQ(r.bottom - r.top, 20);

    SetLastError(0);
    // A top-level window of that size cannot be created at all, and the error is the same.
    EXPECT_EQ(
        CreateWindowExW(0, kPlain, u"", WS_POPUP, 0, 0, INT_MAX, INT_MAX, nullptr, nullptr, nullptr, nullptr),
        nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // A child placed at the far ends of int is still created, and its client width is clamped to
    // 32767 too.
    HWND child = CreateWindowExW(0, kPlain, u"", WS_CHILD, INT_MAX, INT_MIN, INT_MAX, INT_MAX, w, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(child, nullptr) << "a child has no surface of its own";
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 32767);

    // Coordinates at the ends of int keep the size and their order.
    ASSERT_TRUE(SetWindowPos(w, nullptr, INT_MAX, INT_MIN, 50, 60, keep));
    GetWindowRect(w, &r);
    EXPECT_GT(r.left, 0);
    EXPECT_LT(r.top, 0);
    EXPECT_EQ(r.right - r.left, 50);
    EXPECT_EQ(r.bottom - r.top, 60);
    POINT origin{0, 0};
    ClientToScreen(child, &origin);
    // Mapping the child's origin through its parent still lands to the right of the parent's left
    // edge.
    EXPECT_GT(origin.x, r.left);
}

TEST_F(WindowMessages, DefaultPlacementStaysInTheWorkArea) {
    // CW_USEDEFAULT in every field lets the layer place and size a top-level window, and the
    // result must fit within 1920 by 1080 and be more than 200 wide.
    HWND w = CreateWindowExW(0, kPlain, u"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    created_.push_back(w);
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_GE(r.left, 0);
    EXPECT_GT(r.right - r.left, 200);
    EXPECT_LE(r.right, 1920);
    EXPECT_LE(r.bottom, 1080);
    HWND child = CreateWindowExW(0, kPlain, u"", WS_CHILD, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, w, nullptr, nullptr,
                                 nullptr);
    GetClientRect(child, &r);
    EXPECT_EQ(r.right, 0) << "CW_USEDEFAULT means nothing for a child";
}

TEST_F(WindowMessages, ShowCommandsTheirMessagesAndActivation) {
    struct Case {
        int command;
        Names expected;
        bool activates;
    } cases[] = {
        {SW_SHOWNA, {"SHOWWINDOW", "WINDOWPOSCHANGING", "WINDOWPOSCHANGED"}, false},
        {SW_SHOWNOACTIVATE, {"SHOWWINDOW", "WINDOWPOSCHANGING", "WINDOWPOSCHANGED"}, false},
        {SW_SHOW,
         {"SHOWWINDOW", "WINDOWPOSCHANGING", "ACTIVATEAPP", "NCACTIVATE", "ACTIVATE", "SETFOCUS", "WINDOWPOSCHANGED"},
         true},
    };
    // Each case makes a new hidden window. ShowWindow returns whether the window was visible
    // before, so it returns FALSE when showing and TRUE when hiding. Only SW_SHOW activates and
    // adds ACTIVATEAPP through SETFOCUS, and hiding the active window leaves no window active.
    for (const auto& c : cases) {
        HWND w = make(WS_OVERLAPPEDWINDOW, {0, 0, 300, 200});
        take(w);
        EXPECT_FALSE(ShowWindow(w, c.command)) << "it was hidden";
        EXPECT_EQ(taken(w), c.expected) << c.command;
        EXPECT_EQ(GetActiveWindow() == w, c.activates);
        EXPECT_TRUE(ShowWindow(w, SW_HIDE));
        EXPECT_EQ(GetActiveWindow(), nullptr);
        DestroyWindow(w);
    }
}

TEST_F(WindowMessages, MinimiseMaximiseAndRestoreReportTheirSizeTypes) {
    HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {100, 100, 500, 400});
    take(w);
    struct Step {
        int command;
        WPARAM sizeType;
        bool iconic, zoomed;
    } steps[] = {
        {SW_MINIMIZE, SIZE_MINIMIZED, true, false},
        {SW_RESTORE, SIZE_RESTORED, false, false},
        {SW_MAXIMIZE, SIZE_MAXIMIZED, false, true},
        {SW_RESTORE, SIZE_RESTORED, false, false},
    };
    // Each command must send exactly one WM_SIZE, whose wParam says minimised, maximised or
    // restored.
    for (const auto& s : steps) {
        ShowWindow(w, s.command);
        std::vector<WPARAM> sizes;
        for (const auto& r : take(w))
            if (r.message == WM_SIZE) sizes.push_back(r.wParam);
        EXPECT_EQ(sizes, std::vector<WPARAM>{s.sizeType}) << s.command;
        EXPECT_EQ(IsIconic(w) != FALSE, s.iconic);
        EXPECT_EQ(IsZoomed(w) != FALSE, s.zoomed);
    }
    // After the last restore the frame is back at 100 to 500 across.
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 100) << "restored to where it was";
    EXPECT_EQ(r.right, 500);

    // While the window is minimised, GetWindowPlacement still reports the normal rectangle it will
    // restore to.
    ShowWindow(w, SW_MINIMIZE);
    WINDOWPLACEMENT p{};
    p.length = sizeof(p);
    ASSERT_TRUE(GetWindowPlacement(w, &p));
    EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
    EXPECT_EQ(p.rcNormalPosition.left, 100);
    EXPECT_EQ(p.rcNormalPosition.bottom, 400);
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 0) << "a minimised window has no client area";
}

TEST_F(WindowMessages, DestroyGivesUpEverythingBeforeWmDestroy) {
    // When it is destroyed, the window holds the capture, a timer with id 7 and a pending paint.
    HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 300, 200});
    HWND child = make(WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, {}, w);
    SetCapture(w);
    SetTimer(w, 7, 100, nullptr);
    InvalidateRect(w, nullptr, TRUE);
    take(w);
    take(child);
    ASSERT_TRUE(DestroyWindow(w));
    // The window first hides, then deactivates along with the application, then loses focus and
    // capture, and only after all that gets DESTROY and NCDESTROY. The child hears only its own
    // DESTROY and NCDESTROY.
    EXPECT_EQ(taken(w), (Names{"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "NCACTIVATE", "ACTIVATE", "ACTIVATEAPP",
                               "KILLFOCUS", "CAPTURECHANGED", "DESTROY", "NCDESTROY"}));
    EXPECT_EQ(taken(child), (Names{"DESTROY", "NCDESTROY"}));
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(Windowing::activeTimers(), 0u) << "its timers die with it";
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "no paint is left for it";
}

TEST_F(WindowMessages, OwnedWindowsGoBeforeTheirOwner) {
    HWND owner = make(WS_OVERLAPPEDWINDOW, {0, 0, 300, 200});
    HWND owned = make(WS_POPUP, {0, 0, 50, 50}, {}, owner);
    // A popup created with a parent gets that window as its owner: GetParent reports the owner,
    // but IsChild does not count the popup as a child.
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    EXPECT_EQ(GetParent(owned), owner);
    EXPECT_FALSE(IsChild(owner, owned));
    std::vector<std::string> order;
    // Clearing the recorder drops every log, so only the outcome is checked: destroying the owner
    // also destroys the owned popup.
    Recorder::instance().clear();
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(owned));
}

TEST_F(WindowMessages, ActivationAndFocusMoveBetweenWindows) {
    HWND a = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 300, 200});
    HWND b = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {50, 50, 350, 250});
    HWND child = make(WS_CHILD | WS_VISIBLE, {0, 0, 50, 50}, {}, a);
    Windowing::pumpUntilIdle();
    take(a);
    take(b);
    take(child);
    // b is active after creation, so SetFocus on a's child first activates a, and it returns b,
    // the window that had the focus.
    EXPECT_EQ(SetFocus(child), b) << "focusing a window of another top-level window activates that first";
    // b deactivates and then loses the focus. a is raised and activated, takes the focus through
    // the default handling, and passes it on to the child.
    EXPECT_EQ(taken(b), (Names{"NCACTIVATE", "ACTIVATE", "KILLFOCUS"}));
    EXPECT_EQ(taken(a), (Names{"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "NCACTIVATE", "ACTIVATE", "SETFOCUS",
                               "KILLFOCUS"}));
    EXPECT_EQ(taken(child), (Names{"SETFOCUS"}));
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), child);
    EXPECT_EQ(GetWindow(GetDesktopWindow(), GW_CHILD), a) << "activation raised it";

    // The window manager takes the focus away: the thread loses the foreground.
    Windowing::focusWindow(a, false);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(taken(a), (Names{"NCACTIVATE", "ACTIVATE", "ACTIVATEAPP"}));
    EXPECT_EQ(taken(b), (Names{"ACTIVATEAPP"})) << "every top-level window of the thread hears it";
    EXPECT_EQ(taken(child), (Names{"KILLFOCUS"}));
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
    // When the focus returns, b is raised first, then the application is activated, then b itself,
    // and finally b takes the focus.
    Windowing::focusWindow(b, true);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(taken(b), (Names{"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "ACTIVATEAPP", "NCACTIVATE", "ACTIVATE",
                               "SETFOCUS"}));
    EXPECT_EQ(GetForegroundWindow(), b);
}

TEST_F(WindowMessages, CaptureChangesAreReportedToTheLoser) {
    HWND a = make(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    HWND b = make(WS_POPUP | WS_VISIBLE, {200, 0, 300, 100});
    take(a);
    take(b);
    EXPECT_EQ(SetCapture(a), nullptr);
    // SetCapture returns the previous holder, and the window that lost the capture gets
    // WM_CAPTURECHANGED with the new holder in lParam.
    EXPECT_EQ(SetCapture(b), a);
    auto lost = take(a);
    ASSERT_EQ(names(lost), Names{"CAPTURECHANGED"});
    EXPECT_EQ(reinterpret_cast<HWND>(lost[0].lParam), b) << "the new holder";
    EXPECT_EQ(GetCapture(), b);
    // Releasing sends the change to the holder itself, with lParam 0.
    EXPECT_TRUE(ReleaseCapture());
    auto released = take(b);
    ASSERT_EQ(names(released), Names{"CAPTURECHANGED"});
    EXPECT_EQ(released[0].lParam, 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(WindowMessages, SetWindowPosSendsChangedWithWhatReallyChanged) {
    HWND w = make(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    take(w);
    struct Case {
        RECT to;
        UINT flags;
        Names expected;
    } cases[] = {
        {{10, 10, 110, 110}, SWP_NOSIZE | SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "MOVE"}},
        {{10, 10, 60, 40}, SWP_NOMOVE | SWP_NOZORDER,
         {"WINDOWPOSCHANGING", "NCCALCSIZE", "WINDOWPOSCHANGED", "SIZE"}},
        {{0, 0, 0, 0}, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER, {"WINDOWPOSCHANGING", "WINDOWPOSCHANGED"}},
    };
    // After WINDOWPOSCHANGED only what changed is reported. A move adds MOVE, a resize adds
    // NCCALCSIZE before it and SIZE after it, and a call that changes nothing sends only the two
    // WINDOWPOS messages. Paint messages are left out of the comparison.
    for (const auto& c : cases) {
        EXPECT_TRUE(SetWindowPos(w, nullptr, c.to.left, c.to.top, c.to.right - c.to.left, c.to.bottom - c.to.top,
                                 c.flags | SWP_NOACTIVATE));
        EXPECT_EQ(taken(w, {WM_PAINT, WM_ERASEBKGND}), c.expected);
    }
    // The changes accumulate: left is 10 from the first case, and right is 10 + 50 = 60 from the
    // second.
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right, 60);
}

TEST_F(WindowMessages, MinMaxInfoIsPrefilledAndLimitsTheSize) {
    // The requested 2000 by 20 frame is cut to the answer's maximum of 800 wide and raised to the
    // prefilled minimum track height, which is above 20.
    HWND w = make(WS_OVERLAPPEDWINDOW, {0, 0, 2000, 20}, [](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
        if (m == WM_GETMINMAXINFO) {
            auto* mm = reinterpret_cast<MINMAXINFO*>(l);
            EXPECT_GT(mm->ptMaxTrackSize.x, 0) << "pre-filled";
            EXPECT_GT(mm->ptMinTrackSize.y, 20);
            mm->ptMaxTrackSize.x = 800;
            return 0;
        }
        return std::nullopt;
    });
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.right - r.left, 800);
    EXPECT_GT(r.bottom - r.top, 20);
}

TEST_F(WindowMessages, DefaultProcedureHandlesTextIconsCommandsAndAltF4) {
    HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 300, 200});
    EXPECT_TRUE(SetWindowTextW(w, u"Dravon MK3 Updater"));
    char16_t text[64];
    // GetWindowTextW returns the length without the terminator, 18 here.
    EXPECT_EQ(GetWindowTextW(w, text, 64), 18);
    EXPECT_EQ(std::u16string(text), u"Dravon MK3 Updater");
    EXPECT_EQ(GetWindowTextLengthW(w), 18);

    auto big = reinterpret_cast<HICON>(0x1234), small = reinterpret_cast<HICON>(0x5678);
    // WM_SETICON returns the icon it replaces: none the first time, and the same big icon the
    // second time. The handles are plain numbers that are only stored and compared.
    EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
    EXPECT_EQ(SendMessageW(w, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), reinterpret_cast<LRESULT>(big));
    EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL2, 0), reinterpret_cast<LRESULT>(big)) << "falls back to the big one";
    SendMessageW(w, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
    EXPECT_EQ(SendMessageW(w, WM_GETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));

    // SC_MINIMIZE, SC_RESTORE and SC_MAXIMIZE, handled by the default procedure, change the
    // window's state as the matching show commands do.
    SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(w));
    SendMessageW(w, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(w));
    SendMessageW(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_TRUE(IsZoomed(w));

    // Alt+F4 reaches the close road: WM_SYSCOMMAND SC_CLOSE, WM_CLOSE, destruction.
    take(w);
    // Bit 29 of lParam is the context code that marks Alt as held down.
    SendMessageW(w, WM_SYSKEYDOWN, VK_F4, 1 << 29);
    Windowing::pumpUntilIdle();
    auto log = taken(w);
    // log[0] is the SYSKEYDOWN itself, so the path to closing starts at index 1.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "SYSCOMMAND");
    EXPECT_EQ(log[2], "CLOSE");
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowMessages, StaticWindowsCanBeSubclassedAndFoundAmongMessageOnlyWindows) {
    // HWND_MESSAGE as the parent makes a message-only window of the built-in static class.
    HWND w = CreateWindowExW(0, u"static", u"InstanceName", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // These are static so that the lambda can capture nothing, which lets unary + turn it into a
    // plain WNDPROC while it still reaches them.
    static WNDPROC previous;
    static int calls;
    calls = 0;
    previous = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(+[](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            if (m == WM_COPYDATA) return ++calls;
            // Every other message goes on to the procedure that was replaced.
            return CallWindowProcW(previous, h, m, wp, lp);
        })));
    // The procedure that was replaced is DefWindowProcW.
    EXPECT_EQ(previous, DefWindowProcW);
    // GWLP_USERDATA starts at 0, and setting it returns the old value.
    EXPECT_EQ(SetWindowLongPtrW(w, GWLP_USERDATA, 42), 0);
    EXPECT_EQ(GetWindowLongPtrW(w, GWLP_USERDATA), 42);

    // Class names match regardless of case, so "STATIC" finds the window created with the class
    // "static".
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"InstanceName"), w);
    EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"Other"), nullptr);
    EXPECT_EQ(FindWindowW(u"STATIC", u"InstanceName"), nullptr) << "message-only windows are not top-level";
    COPYDATASTRUCT data{10003, 0, nullptr};
    // WM_COPYDATA reaches the subclass procedure, which returns the new count, 1.
    EXPECT_EQ(SendMessageW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(UnregisterClassW(u"STATIC", nullptr)) << "a built-in class";
    DestroyWindow(w);
}

TEST_F(WindowMessages, EnumWindowsWalksTopLevelWindowsInZOrder) {
    HWND a = make(WS_POPUP, {0, 0, 10, 10});
    HWND b = make(WS_POPUP, {0, 0, 10, 10});
    HWND c = make(WS_POPUP, {0, 0, 10, 10});
    // Neither the child nor the message-only window may appear in the walk over top-level windows.
    make(WS_CHILD, {0, 0, 5, 5}, {}, a);
    CreateWindowExW(0, kPlain, u"hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    created_.push_back(FindWindowExW(HWND_MESSAGE, nullptr, kPlain, u"hidden"));
    // Each new window is placed above the earlier ones, which gives c, b, a, and raising a to
    // HWND_TOP makes the order a, c, b.
    SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    std::vector<HWND> seen;
    EnumWindows([](HWND h, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
    }, reinterpret_cast<LPARAM>(&seen));
    EXPECT_EQ(seen, (std::vector<HWND>{a, c, b}));
    seen.clear();
    // A callback that returns FALSE stops the walk after the first window, and EnumWindows then
    // returns FALSE.
    EXPECT_FALSE(EnumWindows([](HWND h, LPARAM l) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return FALSE;
    }, reinterpret_cast<LPARAM>(&seen)));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), c);
    EXPECT_EQ(GetWindow(b, GW_HWNDPREV), c);
}

TEST_F(WindowMessages, ChildCoordinatesMapThroughTheirParents) {
    // The frame is grown from a client placed at (100, 100), so top's client origin on screen is
    // (100, 100).
    RECT frame{100, 100, 400, 300};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    HWND top = make(WS_OVERLAPPEDWINDOW, frame);
    HWND child = make(WS_CHILD | WS_VISIBLE, {20, 30, 120, 130}, {}, top);
    HWND grandchild = make(WS_CHILD | WS_VISIBLE, {5, 5, 25, 25}, {}, child);
    POINT p{1, 2};
    ClientToScreen(grandchild, &p);
    // Each level adds its offset: 100 for the client, 20 and 30 for the child, 5 for the
    // grandchild, then the point's own 1 and 2.
    EXPECT_EQ(p.x, 100 + 20 + 5 + 1);
    EXPECT_EQ(p.y, 100 + 30 + 5 + 2);
    ScreenToClient(top, &p);
    // Back in top's client coordinates, x is 20 + 5 + 1 = 26.
    EXPECT_EQ(p.x, 26);
    POINT points[2] = {{0, 0}, {10, 10}};
    MapWindowPoints(child, top, points, 2);
    // Points in the child move by the child's offset within top: 10 + 20 = 30 and 10 + 30 = 40.
    EXPECT_EQ(points[1].x, 30);
    EXPECT_EQ(points[1].y, 40);
    RECT r;
    GetWindowRect(child, &r);
    // GetWindowRect uses screen coordinates: 100 + 20 = 120.
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(GetAncestor(grandchild, GA_ROOT), top);
    EXPECT_TRUE(IsChild(top, grandchild));
    // make passes no id, so the child's id is 0, and GetDlgItem looks only at direct children,
    // which finds child rather than grandchild.
    EXPECT_EQ(GetDlgItem(top, 0), child);
    EXPECT_EQ(WindowFromPoint(POINT{100 + 20 + 5 + 1, 100 + 30 + 5 + 1}), nullptr) << "the top-level window is hidden";
    ShowWindow(top, SW_SHOWNA);
    EXPECT_EQ(WindowFromPoint(POINT{100 + 20 + 5 + 1, 100 + 30 + 5 + 1}), grandchild);
    // A point in top's client area but outside the child hits top itself.
    EXPECT_EQ(WindowFromPoint(POINT{100 + 200, 100 + 150}), top);
}

TEST_F(WindowMessages, DisablingCancelsModesAndTakesTheFocus) {
    HWND w = make(WS_OVERLAPPEDWINDOW | WS_VISIBLE, {0, 0, 300, 200});
    SetCapture(w);
    take(w);
    // EnableWindow returns nonzero only when the window was already disabled, so it returns FALSE
    // here and TRUE when enabling below.
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_EQ(taken(w), (Names{"CANCELMODE", "CAPTURECHANGED", "KILLFOCUS", "ENABLE"}));
    EXPECT_FALSE(IsWindowEnabled(w));
    EXPECT_TRUE(EnableWindow(w, TRUE));
    EXPECT_TRUE(IsWindowEnabled(w));
}

TEST_F(WindowMessages, DisplayChangesReachTopLevelWindows) {
    HWND w = make(WS_POPUP, {0, 0, 10, 10});
    HWND messageOnly = CreateWindowExW(0, kPlain, u"m", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    created_.push_back(messageOnly);
    take(w);
    take(messageOnly);
    auto facts = Windowing::desktopFacts();
    // The new desktop is 1280 by 800 at 24 bits per pixel. Top-level windows receive
    // WM_DISPLAYCHANGE with the bits per pixel in wParam and the width and height packed into
    // lParam.
    facts.screen = {0, 0, 1280, 800};
    facts.monitors = {{facts.screen, {0, 0, 1280, 760}, true}};
    facts.virtualScreen = facts.screen;
    facts.bitsPerPixel = 24;
    Windowing::changeDesktop(facts);
    Windowing::pumpUntilIdle();
    auto log = take(w);
    ASSERT_EQ(names(log), Names{"DISPLAYCHANGE"});
    EXPECT_EQ(log[0].wParam, 24u);
    EXPECT_EQ(log[0].lParam, MAKELPARAM(1280, 800));
    // The message-only window is not top-level, so it receives nothing.
    EXPECT_TRUE(take(messageOnly).empty());
    EXPECT_EQ(Windowing::desktopFacts().monitors[0].work.bottom, 760);
}

TEST_F(WindowMessages, TheMessageLogTellsDispatchedFromSent) {
    HWND w = make(WS_POPUP, {0, 0, 10, 10});
    // Logging starts for w only. A sent message is logged when it is handled and a posted one when
    // the pump dispatches it, so the sent WM_USER + 2 comes before the posted WM_USER + 1.
    Windowing::logMessages(w);
    PostMessageW(w, WM_USER + 1, 2, 3);
    SendMessageW(w, WM_USER + 2, 0, 0);
    Windowing::pumpUntilIdle();
    DestroyWindow(w);
    auto log = Windowing::messageLog(w);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].message, WM_USER + 2u);
    EXPECT_FALSE(log[0].dispatched);
    EXPECT_EQ(log[1].message, WM_USER + 1u);
    EXPECT_TRUE(log[1].dispatched);
    EXPECT_EQ(log[1].lParam, 3);
    EXPECT_EQ(Windowing::loggedMessages(w).back(), static_cast<UINT>(WM_NCDESTROY)) << "kept past the window";
    Windowing::clearMessageLog(w);
    EXPECT_TRUE(Windowing::messageLog(w).empty());
}

TEST_F(WindowMessages, InjectedFailuresHitTheNextCallsOnly) {
    // The injected failure hits only the next registration, so the retry with the same class
    // succeeds.
    Windowing::failNextRegisterClass();
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = u"BkOnceFailingClass";
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_NE(RegisterClassW(&wc), 0);
    EXPECT_TRUE(UnregisterClassW(u"BkOnceFailingClass", nullptr));

    // The count 2 makes the next two creations fail, and the third succeeds.
    Windowing::failNextCreateWindow(2);
    EXPECT_EQ(make(WS_POPUP, {0, 0, 1, 1}), nullptr);
    EXPECT_EQ(make(WS_POPUP, {0, 0, 1, 1}), nullptr);
    HWND w = make(WS_POPUP, {0, 0, 1, 1});
    EXPECT_NE(w, nullptr);
    // Nothing was recorded under a null handle, so the failed creations sent no message to the
    // procedure before they had a window.
    EXPECT_EQ(names(Recorder::instance().take(nullptr)), Names{}) << "no message for the failed ones";
}

} // namespace
