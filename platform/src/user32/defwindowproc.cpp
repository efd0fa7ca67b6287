// DefWindowProcW: what a window does with the messages its procedure leaves alone.
#include <algorithm>
#include <utility>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/nonclient.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Only WS_CHILD windows pass messages to their parent. Popups return null even when they are
// owned.
HWND parentOfChild(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD) ? GetAncestor(hwnd, GA_PARENT) : nullptr;
}

// With wParam set, rgrc[0] holds the proposed window rectangle and is turned into the client
// rectangle in place. Left 0, right 10 and insets of 8 each give left 8 and right max(8, 2) = 8,
// an empty area rather than a negative one.
LRESULT calcSize(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    RECT* r = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
    if (!r) return 0;
    if (IsIconic(hwnd)) {
        // A minimised window has no client area.
        r->right = r->left;
        r->bottom = r->top;
        return 0;
    }
    RECT in = NonClient::insets(static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)),
                                static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    r->left = saturated(int64_t{r->left} + in.left);
    r->top = saturated(int64_t{r->top} + in.top);
    r->right = std::max(r->left, saturated(int64_t{r->right} - in.right));
    r->bottom = std::max(r->top, saturated(int64_t{r->bottom} - in.bottom));
    return 0;
}

// The point is in screen coordinates. Outside the window gives HTNOWHERE and inside the client
// area gives HTCLIENT. A window with the full WS_CAPTION gives HTCAPTION when y lies at least the
// left inset below its top and above the end of the top inset. Anything else is HTBORDER.
LRESULT hitTest(HWND hwnd, LPARAM lParam) {
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    RECT window;
    GetWindowRect(hwnd, &window);
    if (p.x < window.left || p.x >= window.right || p.y < window.top || p.y >= window.bottom) return HTNOWHERE;
    POINT c = p;
    ScreenToClient(hwnd, &c);
    RECT client;
    GetClientRect(hwnd, &client);
    // After ScreenToClient both the point and GetClientRect are relative to the client's top-left
    // at 0,0.
    if (c.x >= 0 && c.y >= 0 && c.x < client.right && c.y < client.bottom) return HTCLIENT;
    DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    RECT in = NonClient::insets(style, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
    if ((style & WS_CAPTION) == WS_CAPTION && p.y >= window.top + in.left && p.y < window.top + in.top) return HTCAPTION;
    return HTBORDER;
}

std::shared_ptr<Window> windowOf(HWND hwnd) {
    return findWindow(hwnd);
}

} // namespace

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    switch (Msg) {
    case WM_NCCREATE:
    case WM_NCACTIVATE:
    case WM_QUERYENDSESSION:
    case WM_QUERYOPEN:
        // TRUE lets creation, the non-client activation change, ending the session and restoring
        // go ahead.
        return TRUE;
    case WM_NCCALCSIZE:
        return calcSize(hWnd, wParam, lParam);
    case WM_NCHITTEST:
        return hitTest(hWnd, lParam);
    case WM_PAINT: {
        // Validates, so that a window that does not paint is not asked again.
        PAINTSTRUCT ps;
        if (BeginPaint(hWnd, &ps)) EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        auto window = windowOf(hWnd);
        // Without a class brush, 0 tells the caller the background was not erased.
        HBRUSH brush = window ? window->windowClass->background : nullptr;
        RECT box;
        if (!brush || GetClipBox(reinterpret_cast<HDC>(wParam), &box) == RGN_ERROR) return 0;
        return FillRect(reinterpret_cast<HDC>(wParam), &box, brush) ? 1 : 0;
    }
    case WM_WINDOWPOSCHANGED: {
        const auto* wp = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (!wp) return 0;
        auto window = windowOf(hWnd);
        if (!window) return 0;
        RECT client;
        WPARAM type;
        {
            UserLock g(userLock());
            client = window->clientRect;
            type = sizeTypeLocked(*window);
        }
        // The client rectangle and size type are read under the lock, but WM_MOVE and WM_SIZE are
        // sent after it is released. Each coordinate is truncated to a WORD.
        if (!(wp->flags & kNoClientMove))
            callWindowProc(hWnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(client.left), static_cast<WORD>(client.top)));
        if (!(wp->flags & kNoClientSize))
            callWindowProc(hWnd, WM_SIZE, type,
                           MAKELPARAM(static_cast<WORD>(client.right - client.left),
                                      static_cast<WORD>(client.bottom - client.top)));
        return 0;
    }
    case WM_SETCURSOR: {
        // A child lets its parent decide first.
        if (HWND parent = parentOfChild(hWnd))
            if (sendMessage(parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
        // The low word of lParam is the hit-test code, sign-extended so that negative codes
        // compare correctly.
        if (static_cast<LRESULT>(static_cast<SHORT>(LOWORD(static_cast<DWORD>(lParam)))) != HTCLIENT) return FALSE;
        auto window = windowOf(hWnd);
        if (window && window->windowClass->cursor) SetCursor(window->windowClass->cursor);
        return TRUE;
    }
    case WM_MOUSEACTIVATE:
        if (HWND parent = parentOfChild(hWnd))
            if (LRESULT answer = sendMessage(parent, WM_MOUSEACTIVATE, wParam, lParam)) return answer;
        return MA_ACTIVATE;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        // A top-level window lets the wheel message go with 0.
        if (HWND parent = parentOfChild(hWnd)) return sendMessage(parent, Msg, wParam, lParam);
        return 0;
    case WM_ACTIVATE:
        // A minimised window's WM_ACTIVATE carries 1 in the high word (see iconicWord), so it is
        // activated without taking the focus.
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) SetFocus(hWnd);
        return 0;
    case WM_CANCELMODE:
        if (GetCapture() == hWnd) ReleaseCapture();
        return 0;
    case WM_SETICON: {
        auto window = windowOf(hWnd);
        if (!window) return 0;
        HICON old, big, small;
        bool presented;
        {
            UserLock g(userLock());
            // ICON_BIG sets the big icon and any other wParam sets the small one. The old icon is
            // returned, and the presenter hears of the change outside the lock.
            HICON& slot = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
            old = std::exchange(slot, reinterpret_cast<HICON>(lParam));
            big = window->bigIcon;
            small = window->smallIcon;
            presented = window->presented;
        }
        if (presented) presenter()->iconChanged(hWnd, big, small);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
        auto window = windowOf(hWnd);
        if (!window) return 0;
        UserLock g(userLock());
        HICON icon = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
        // ICON_SMALL2 reads the small slot first and falls back to the big icon.
        if (!icon && wParam == ICON_SMALL2) icon = window->bigIcon;
        return reinterpret_cast<LRESULT>(icon);
    }
    case WM_SETTEXT: {
        auto window = windowOf(hWnd);
        if (!window) return FALSE;
        // A null lParam sets an empty title.
        std::u16string text = lParam ? std::u16string(reinterpret_cast<LPCWSTR>(lParam)) : std::u16string();
        bool presented;
        {
            UserLock g(userLock());
            window->title = text;
            presented = window->presented;
        }
        if (presented) presenter()->titleChanged(hWnd, text);
        Desktop::windowsChanged();
        return TRUE;
    }
    case WM_GETTEXT: {
        auto window = windowOf(hWnd);
        auto* buffer = reinterpret_cast<LPWSTR>(lParam);
        if (!window || !buffer || wParam == 0) return 0;
        UserLock g(userLock());
        // wParam counts characters including the terminator: wParam 5 with a 12-character title
        // copies 4, writes 0 at index 4 and returns 4.
        size_t n = std::min(window->title.size(), static_cast<size_t>(wParam - 1));
        std::copy_n(window->title.data(), n, buffer);
        buffer[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
        auto window = windowOf(hWnd);
        if (!window) return 0;
        UserLock g(userLock());
        return static_cast<LRESULT>(window->title.size());
    }
    case WM_SYSCOMMAND:
        // The low four bits of the command are ignored.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            sendMessage(hWnd, WM_CLOSE, 0, 0);
            break;
        case SC_MINIMIZE:
            ShowWindow(hWnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hWnd, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hWnd, SW_RESTORE);
            break;
        default:
            break;
        }
        return 0;
    case WM_SYSKEYDOWN:
        // Alt+F4 closes the top-level window.
        if (wParam == VK_F4 && (lParam & (1 << 29))) PostMessageW(GetAncestor(hWnd, GA_ROOT), WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_CLOSE:
        // An unhandled close destroys the window.
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}
