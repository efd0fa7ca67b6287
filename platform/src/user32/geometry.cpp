// Where windows are and how they are shown: the non-client frame, rectangles and coordinate
// mapping, SetWindowPos, ShowWindow and the placement.
#include <algorithm>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/nonclient.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Where minimised windows are parked, as on Windows.
constexpr LONG kMinimizedAt = -32000;
constexpr LONG kMinimizedWidth = 160;
constexpr LONG kMinimizedHeight = 28;

// The work area of the monitor flagged primary; with none flagged, the first monitor's work area
// is used, and with no monitors at all, the whole screen.
RECT primaryWorkArea() {
    auto facts = desktopFacts();
    for (const auto& m : facts.monitors)
        if (m.primary) return m.work;
    return facts.monitors.empty() ? facts.screen : facts.monitors.front().work;
}

LONG width(const RECT& r) {
    return r.right - r.left;
}

LONG height(const RECT& r) {
    return r.bottom - r.top;
}

// Sets ERROR_INVALID_WINDOW_HANDLE when the handle is unknown, so callers only need to return
// FALSE.
std::shared_ptr<Window> windowOrFail(HWND hwnd) {
    auto window = findWindow(hwnd);
    if (!window) Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// Runs `work` on the window's own thread: directly, or as a send that waits for that thread.
template <class Work> auto onOwnerThread(const Window& window, Work work) -> decltype(work()) {
    // The task captures result and work by reference, which holds only because sendAndWait blocks
    // until the owner thread has run it. The work's result type must be default-constructible.
    if (window.threadId == GetCurrentThreadId() || !window.queue) return work();
    decltype(work()) result{};
    auto sent = std::make_shared<SentMessage>();
    sent->task = [&] { result = work(); };
    sendAndWait(*window.queue, sent);
    return result;
}

} // namespace

namespace Bk::Platform::User {

// Frame thickness takes one kind by precedence (thick frame, then dialog frame, then border), and
// the client and static edges add to it. The caption test needs both bits of WS_CAPTION, so a lone
// WS_BORDER or WS_DLGFRAME adds no caption height. The top gets the caption in addition to the
// frame.
RECT NonClient::insets(DWORD style, DWORD exStyle) {
    int frame = 0;
    if (style & WS_THICKFRAME)
        frame = kSizingFrame;
    else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        frame = kFixedFrame;
    else if (style & WS_BORDER)
        frame = kBorder;
    if (exStyle & WS_EX_CLIENTEDGE) frame += kClientEdge;
    if (exStyle & WS_EX_STATICEDGE) frame += kStaticEdge;
    int top = frame;
    if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
    return RECT{frame, top, frame, frame};
}

// Each clientRect is kept in its parent's client coordinates, so summing them up the chain,
// without the root, gives screen coordinates. For example, a child client at (5,5) inside a
// top-level client at (100,130) maps to (105,135).
POINT clientOriginOnScreenLocked(const Window& window) {
    POINT p{window.clientRect.left, window.clientRect.top};
    // The roots (the desktop and the parent of message-only windows) have no parent.
    for (const Window* w = window.parent; w && w->parent; w = w->parent) {
        p.x += w->clientRect.left;
        p.y += w->clientRect.top;
    }
    return p;
}

// Sums the client offsets of the window and its ancestors up to, but not including, its top-level
// window. This gives the client origin relative to the top-level's client area; a top-level window
// itself gives (0,0).
POINT offsetInTopLevelLocked(const Window& window) {
    POINT p{0, 0};
    for (const Window* w = &window; w && !isTopLevelLocked(*w); w = w->parent) {
        p.x += w->clientRect.left;
        p.y += w->clientRect.top;
    }
    return p;
}

WPARAM sizeTypeLocked(const Window& window) {
    switch (window.show) {
    case ShowState::Minimized:
        return SIZE_MINIMIZED;
    case ShowState::Maximized:
        return SIZE_MAXIMIZED;
    default:
        return SIZE_RESTORED;
    }
}

// Takes 64-bit inputs so that callers' differences such as right minus left cannot overflow before
// the clamp. A negative width or height becomes an empty rectangle at the clamped origin.
RECT boundedRect(int64_t x, int64_t y, int64_t cx, int64_t cy) {
    const LONG left = static_cast<LONG>(std::clamp<int64_t>(x, -kMaxPosition, kMaxPosition));
    const LONG top = static_cast<LONG>(std::clamp<int64_t>(y, -kMaxPosition, kMaxPosition));
    return RECT{left, top, left + static_cast<LONG>(std::clamp<int64_t>(cx, 0, kMaxExtent)),
                top + static_cast<LONG>(std::clamp<int64_t>(cy, 0, kMaxExtent))};
}

// Fails only when the new size exceeds kMaxSurfacePixels or the buffer cannot be made. A window
// without a surface, or a minimised one, succeeds with nothing changed.
bool resizeSurfaceLocked(Window& window, LONG w, LONG h) {
    if (!window.surface || window.show == ShowState::Minimized) return true;
    w = std::max<LONG>(w, 0), h = std::max<LONG>(h, 0);
    auto& s = *window.surface->pixels;
    bool keepsShown;
    {
        std::lock_guard g(s.lock);
        // An unchanged size needs no new buffers.
        if (s.width() == w && s.height() == h) return true;
        keepsShown = s.keepsShownFrame();
    }
    // Only the user lock's holder resizes, so the size stays as read while the new pixels are made
    // without keeping the presenter out of the surface.
    const size_t count = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (count > kMaxSurfacePixels) return false;
    auto pixels = Surface::plainBuffer(w, h);
    if (!pixels) return false;
    // The frame shown stays apart until the next present (none: exposures show the one drawn).
    auto shown = keepsShown ? Surface::plainBuffer(w, h) : nullptr;
    std::lock_guard g(s.lock);
    s.resize(std::move(pixels), std::move(shown), w, h);
    // Damage outside the new bounds is dropped.
    window.surface->damage.intersect(RECT{0, 0, w, h});
    return true;
}

// The defaults are filled from the primary work area and the virtual screen under the user lock.
// WM_GETMINMAXINFO is then sent without the lock so the window procedure can change them. An
// unknown window gets an all-zero structure and no message.
MINMAXINFO queryMinMax(HWND hwnd) {
    MINMAXINFO mm{};
    RECT work = primaryWorkArea();
    auto facts = desktopFacts();
    {
        UserLock g(userLock());
        auto window = findWindowLocked(hwnd);
        if (!window) return mm;
        RECT in = NonClient::insets(window->style, window->exStyle);
        mm.ptMaxSize = {width(work) + in.left + in.right, height(work) + in.left + in.right};
        mm.ptMaxPosition = {-in.left, -in.left};
        mm.ptMinTrackSize = {136, 39};
        mm.ptMaxTrackSize = {width(facts.virtualScreen) + in.left + in.right,
                             height(facts.virtualScreen) + in.top + in.bottom};
    }
    sendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
    return mm;
}

// This runs on the owner thread in two locked phases. WM_WINDOWPOSCHANGING and WM_NCCALCSIZE are
// called between them, with the lock released. The error is carried out of the work and set only
// after onOwnerThread returns, on the calling thread. fromPresenter keeps the changes from being
// reported back to the presenter.
BOOL setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags, bool fromPresenter) {
    auto window = windowOrFail(hwnd);
    if (!window || !window->queue) return FALSE;
    DWORD error = ERROR_SUCCESS;
    const BOOL done = onOwnerThread(*window, [&]() -> BOOL {
        WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
        RECT oldWindow, oldClient;
        bool wasVisible;
        {
            UserLock g(userLock());
            oldWindow = window->windowRect;
            oldClient = window->clientRect;
            wasVisible = (window->style & WS_VISIBLE) != 0;
            // NOMOVE and NOSIZE are filled in from the current rectangle, so WM_WINDOWPOSCHANGING
            // sees real values and not the caller's ignored ones.
            if (flags & SWP_NOMOVE) wp.x = oldWindow.left, wp.y = oldWindow.top;
            if (flags & SWP_NOSIZE) wp.cx = width(oldWindow), wp.cy = height(oldWindow);
            // Show or hide flags that would not change visibility are dropped, so no repaint,
            // activation change or presenter notice follows from them.
            if ((flags & SWP_SHOWWINDOW) && wasVisible) wp.flags &= ~SWP_SHOWWINDOW;
            if ((flags & SWP_HIDEWINDOW) && !wasVisible) wp.flags &= ~SWP_HIDEWINDOW;
        }
        if (!(flags & SWP_NOSENDCHANGING)) callWindowProc(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
        // The window procedure may have destroyed the window while handling WM_WINDOWPOSCHANGING.
        if (!IsWindow(hwnd)) return FALSE;
        // These read wp.flags after the window procedure had the chance to change them, not the
        // caller's flags.
        const bool keepPlace = wp.flags & SWP_NOMOVE, keepSize = wp.flags & SWP_NOSIZE;
        const RECT newWindow =
            boundedRect(keepPlace ? oldWindow.left : wp.x, keepPlace ? oldWindow.top : wp.y,
                        keepSize ? width(oldWindow) : wp.cx, keepSize ? height(oldWindow) : wp.cy);
        bool resized = width(newWindow) != width(oldWindow) || height(newWindow) != height(oldWindow);
        // Without a recalculation the client area moves along with the window by the same offset.
        RECT newClient = offsetRect(oldClient, newWindow.left - oldWindow.left, newWindow.top - oldWindow.top);
        // WM_NCCALCSIZE is sent only on a resize or frame change. rgrc[0] goes in as the new
        // window rectangle and comes back as the new client rectangle, which is bounded again
        // because the procedure may return anything.
        if (resized || (wp.flags & SWP_FRAMECHANGED)) {
            NCCALCSIZE_PARAMS params{{newWindow, oldWindow, oldClient}, &wp};
            callWindowProc(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
            const RECT& c = params.rgrc[0];
            newClient = boundedRect(c.left, c.top, int64_t{c.right} - c.left, int64_t{c.bottom} - c.top);
        }
        bool clientResized = width(newClient) != width(oldClient) || height(newClient) != height(oldClient);
        bool clientMoved = newClient.left != oldClient.left || newClient.top != oldClient.top;
        bool moved = newWindow.left != oldWindow.left || newWindow.top != oldWindow.top;
        bool showing = (wp.flags & SWP_SHOWWINDOW) != 0, hiding = (wp.flags & SWP_HIDEWINDOW) != 0;
        bool topLevel, presented, child;
        ShowState show;
        bool raise = !(wp.flags & SWP_NOZORDER) && (wp.hwndInsertAfter == HWND_TOP ||
                                                                             wp.hwndInsertAfter == HWND_TOPMOST);
        RECT presentedWindow, presentedClient;
        {
            UserLock g(userLock());
            // The window may have gone while the lock was released.
            if (!findWindowLocked(hwnd)) return FALSE;
            // The surface is resized before any rectangle is stored, so a failed allocation leaves
            // the window exactly as it was.
            if (clientResized && !resizeSurfaceLocked(*window, width(newClient), height(newClient))) {
                error = ERROR_NOT_ENOUGH_MEMORY;
                return FALSE;
            }
            window->windowRect = newWindow;
            window->clientRect = newClient;
            topLevel = isTopLevelLocked(*window);
            // normalRect, the restore target, follows only top-level windows in the normal state.
            if (topLevel && window->show == ShowState::Normal) window->normalRect = newWindow;
            if (window->show == ShowState::Maximized) window->maxPosition = {newWindow.left, newWindow.top};
            // The window is taken out of its parent's list and put back. HWND_TOP and HWND_TOPMOST
            // put it at the front, HWND_BOTTOM at the end, and any other handle right after that
            // sibling, or at the front when the sibling is not found. For example, moving C after
            // A in [A,B,C] gives [A,C,B].
            if (!(wp.flags & SWP_NOZORDER) && window->parent) {
                Window* parent = window->parent;
                auto& list = parent->children;
                std::erase(list, window.get());
                auto it = list.begin();
                if (wp.hwndInsertAfter == HWND_BOTTOM) {
                    it = list.end();
                } else if (!raise) {
                    auto found = std::find_if(list.begin(), list.end(), [&](Window* w) { return w->handle == wp.hwndInsertAfter; });
                    it = found == list.end() ? list.begin() : found + 1;
                }
                list.insert(it, window.get());
            }
            if (showing) window->style |= WS_VISIBLE;
            if (hiding) window->style &= ~WS_VISIBLE;
            presented = window->presented;
            child = (window->style & WS_CHILD) != 0;
            show = window->show;
            // Copies are taken so the presenter can be told after the lock is released.
            presentedWindow = newWindow;
            presentedClient = newClient;
        }
        if (showing || hiding) refreshPaintable(window);
        if (showing || clientResized) invalidateWindow(window, nullptr, true);
        // Only a visible top-level, non-child window that is not being hidden is activated.
        if (!(wp.flags & SWP_NOACTIVATE) && topLevel && !child && !hiding && IsWindowVisible(hwnd))
            activateWindow(hwnd, WA_ACTIVE, false);
        // Flags are added for whatever did not change, even if the caller did not ask for them, so
        // WM_WINDOWPOSCHANGED reports the actual result.
        if (!clientResized) wp.flags |= kNoClientSize;
        if (!clientMoved) wp.flags |= kNoClientMove;
        if (!moved) wp.flags |= SWP_NOMOVE;
        if (!resized) wp.flags |= SWP_NOSIZE;
        callWindowProc(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
        if (hiding) windowLeaving(window);
        // Nothing is reported for a change the presenter itself asked for, and a minimised
        // window's move to its parking spot is not reported either.
        if (presented && !fromPresenter) {
            auto p = presenter();
            if ((moved || resized) && show != ShowState::Minimized) p->moved(hwnd, presentedWindow, presentedClient);
            if (showing) p->showStateChanged(hwnd, show, !(wp.flags & SWP_NOACTIVATE));
            if (hiding) p->showStateChanged(hwnd, ShowState::Hidden, false);
            if (raise && !showing && !hiding) p->raised(hwnd, !(wp.flags & SWP_NOACTIVATE));
        }
        return TRUE;
    });
    if (error != ERROR_SUCCESS) Kernel::setLastError(error);
    // The desktop is told about any requested show or hide, after the owner-thread work has
    // finished.
    if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) Desktop::windowsChanged();
    return done;
}

// Returns whether the window was visible before the call. setWindowPos is called with
// fromPresenter set, so the presenter hears the final state once, from here, and only for
// top-level windows.
BOOL showWindow(HWND hwnd, int command, bool fromPresenter) {
    auto window = windowOrFail(hwnd);
    if (!window || !window->queue) return FALSE;
    const BOOL done = onOwnerThread(*window, [&]() -> BOOL {
        bool wasVisible, topLevel, messageOnly, restoreToMaximized;
        ShowState state;
        RECT normal;
        {
            UserLock g(userLock());
            wasVisible = (window->style & WS_VISIBLE) != 0;
            state = window->show;
            normal = window->normalRect;
            topLevel = isTopLevelLocked(*window);
            messageOnly = window->messageOnly;
            restoreToMaximized = window->restoreToMaximized;
        }
        // Hiding a hidden window sends nothing and returns FALSE.
        if (command == SW_HIDE) {
            if (!wasVisible) return FALSE;
            callWindowProc(hwnd, WM_SHOWWINDOW, FALSE, 0);
            setWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                         SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, true);
            if (!fromPresenter && topLevel) {
                bool presented;
                {
                    UserLock g(userLock());
                    presented = window->presented;
                }
                if (presented) presenter()->showStateChanged(hwnd, ShowState::Hidden, false);
            }
            return TRUE;
        }
        // target starts as the current state, so SW_SHOW and SW_SHOWNA change only visibility.
        // SW_RESTORE from minimised returns to maximised when restoreToMaximized is set; from
        // anything else it goes to normal. An unlisted command fails with ERROR_INVALID_PARAMETER.
        ShowState target = state;
        bool activate = true;
        switch (command) {
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            target = ShowState::Minimized;
            activate = false;
            break;
        case SW_SHOWMINIMIZED:
            target = ShowState::Minimized;
            break;
        case SW_SHOWMAXIMIZED:
            target = ShowState::Maximized;
            break;
        case SW_SHOWNOACTIVATE:
            target = state == ShowState::Minimized ? ShowState::Normal : state;
            activate = false;
            break;
        case SW_SHOWNA:
            activate = false;
            break;
        case SW_SHOW:
            break;
        case SW_RESTORE:
            target = state == ShowState::Minimized && restoreToMaximized ? ShowState::Maximized : ShowState::Normal;
            break;
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            target = ShowState::Normal;
            break;
        default:
            Kernel::setLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A message-only window is nowhere to be seen: it never takes the keyboard.
        if (!topLevel || messageOnly) activate = false;
        if (!wasVisible) callWindowProc(hwnd, WM_SHOWWINDOW, TRUE, 0);
        // WM_SHOWWINDOW may destroy the window; the result is still the earlier visibility.
        if (!IsWindow(hwnd)) return wasVisible;
        // Without activation the z-order is left alone too.
        UINT flags = SWP_SHOWWINDOW | (activate ? 0 : SWP_NOACTIVATE) | (activate ? 0 : SWP_NOZORDER);
        RECT r{};
        if (target != state) {
            // The maximised rectangle comes from the work-area origin plus ptMaxPosition, with
            // ptMaxSize as its size, after the window procedure has had its say in
            // WM_GETMINMAXINFO.
            if (target == ShowState::Maximized) {
                MINMAXINFO mm = queryMinMax(hwnd);
                RECT work = primaryWorkArea();
                r = boundedRect(int64_t{work.left} + mm.ptMaxPosition.x,
                                int64_t{work.top} + mm.ptMaxPosition.y, mm.ptMaxSize.x, mm.ptMaxSize.y);
            } else if (target == ShowState::Minimized) {
                // A minimised window is parked off-screen at (-32000,-32000) with a 160 by 28
                // size.
                r = {kMinimizedAt, kMinimizedAt, kMinimizedAt + kMinimizedWidth, kMinimizedAt + kMinimizedHeight};
            } else {
                r = normal;
            }
            UserLock g(userLock());
            // The current rectangle is saved as the restore target before the window leaves the
            // normal state. show is set before setWindowPos runs, so that call does not overwrite
            // normalRect with the maximised or minimised rectangle.
            if (state == ShowState::Normal) window->normalRect = window->windowRect;
            if (target == ShowState::Minimized) {
                window->restoreToMaximized = state == ShowState::Maximized;
                window->minPosition = {r.left, r.top};
            }
            if (target == ShowState::Maximized) window->maxPosition = {r.left, r.top};
            window->show = target;
            // SWP_FRAMECHANGED forces WM_NCCALCSIZE even when the size stays the same.
            flags |= SWP_FRAMECHANGED;
        } else {
            // Same state: only visibility changes, so position and size are kept.
            flags |= SWP_NOMOVE | SWP_NOSIZE;
        }
        if (target == ShowState::Minimized && !activate) windowLeaving(window);
        setWindowPos(hwnd, HWND_TOP, r.left, r.top, width(r), height(r), flags, true);
        // The window's paintability is refreshed on entering or leaving the minimised state.
        if (state == ShowState::Minimized && target != ShowState::Minimized) refreshPaintable(window);
        if (target == ShowState::Minimized) refreshPaintable(window);
        // The presenter hears only about a state change or a window that just became visible.
        if (!fromPresenter && topLevel && (target != state || !wasVisible)) {
            bool presented;
            {
                UserLock g(userLock());
                presented = window->presented;
            }
            if (presented) presenter()->showStateChanged(hwnd, target, activate);
        }
        return wasVisible;
    });
    // Called after every attempt, including failed ones.
    Desktop::windowsChanged();
    return done;
}

} // namespace Bk::Platform::User

// Grows a client rectangle outward by the frame insets; saturated keeps each edge within LONG
// range. For example, with insets of {8,31,8,8}, the client {0,0,100,100} becomes
// {-8,-31,108,108}.
BOOL WINAPI AdjustWindowRectEx(LPRECT lpRect, DWORD dwStyle, BOOL, DWORD dwExStyle) {
    if (!lpRect) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An overlapped window always has a caption.
    if (!(dwStyle & (WS_POPUP | WS_CHILD))) dwStyle |= WS_CAPTION;
    // A menu bar takes no room (see nonclient.h), so the default WM_NCCALCSIZE gives this back.
    RECT in = NonClient::insets(dwStyle, dwExStyle);
    *lpRect =
        RECT{saturated(int64_t{lpRect->left} - in.left), saturated(int64_t{lpRect->top} - in.top),
             saturated(int64_t{lpRect->right} + in.right), saturated(int64_t{lpRect->bottom} + in.bottom)};
    return TRUE;
}

BOOL WINAPI AdjustWindowRect(LPRECT lpRect, DWORD dwStyle, BOOL bMenu) {
    return AdjustWindowRectEx(lpRect, dwStyle, bMenu, 0);
}

// The desktop reports the screen rectangle, with the user lock released before desktopFacts is
// called. A child's windowRect is in its parent's client coordinates, so it is shifted by the
// parent's client origin on screen; a top-level rectangle is used as stored.
BOOL WINAPI GetWindowRect(HWND hWnd, LPRECT lpRect) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window || !lpRect) {
        Kernel::setLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window.get() == &desktopLocked()) {
        g.unlock();
        *lpRect = desktopFacts().screen;
        return TRUE;
    }
    RECT r = window->windowRect;
    if (!isTopLevelLocked(*window) && window->parent) {
        POINT o = clientOriginOnScreenLocked(*window->parent);
        r = offsetRect(r, o.x, o.y);
    }
    *lpRect = r;
    return TRUE;
}

// The client rectangle always starts at (0,0); only its size comes from the stored rectangle.
BOOL WINAPI GetClientRect(HWND hWnd, LPRECT lpRect) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window || !lpRect) {
        Kernel::setLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window.get() == &desktopLocked()) {
        g.unlock();
        RECT s = desktopFacts().screen;
        *lpRect = {0, 0, width(s), height(s)};
        return TRUE;
    }
    *lpRect = {0, 0, width(window->clientRect), height(window->clientRect)};
    return TRUE;
}

namespace {

// A null handle stands for the screen, with origin (0,0), which lets MapWindowPoints map to or
// from screen coordinates. The desktop also has origin (0,0).
bool clientOrigin(HWND hwnd, POINT& origin) {
    if (!hwnd) {
        origin = {0, 0};
        return true;
    }
    UserLock g(userLock());
    auto window = findWindowLocked(hwnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    origin = window.get() == &desktopLocked() ? POINT{0, 0} : clientOriginOnScreenLocked(*window);
    return true;
}

} // namespace

BOOL WINAPI ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    POINT o;
    // Unlike MapWindowPoints, a null handle fails here even though clientOrigin accepts it.
    if (!lpPoint || !clientOrigin(hWnd, o) || !hWnd) return FALSE;
    lpPoint->x += o.x;
    lpPoint->y += o.y;
    return TRUE;
}

BOOL WINAPI ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    POINT o;
    if (!lpPoint || !clientOrigin(hWnd, o) || !hWnd) return FALSE;
    lpPoint->x -= o.x;
    lpPoint->y -= o.y;
    return TRUE;
}

// One offset is applied to every point; null lpPoints maps nothing but still returns the offset.
// The result packs dx into the low word and dy into the high word, each cut to 16 bits; for
// example, from (105,135) to the screen gives MAKELPARAM(105,135). The last error is cleared so
// that a zero offset can be told apart from failure.
int WINAPI MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    POINT from, to;
    if (!clientOrigin(hWndFrom, from) || !clientOrigin(hWndTo, to)) return 0;
    LONG dx = from.x - to.x, dy = from.y - to.y;
    for (UINT i = 0; lpPoints && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    Kernel::setLastError(ERROR_SUCCESS);
    return static_cast<int>(MAKELPARAM(static_cast<WORD>(dx), static_cast<WORD>(dy)));
}

BOOL WINAPI SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    return setWindowPos(hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags, false);
}

// Never changes z-order or activation; bRepaint FALSE adds SWP_NOREDRAW.
BOOL WINAPI MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return setWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW), false);
}

// For a foreign window, the command is range-checked and forwarded as a Show request. A missing
// reply counts as FALSE.
BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
    if (Desktop::isForeign(hWnd)) {
        if (nCmdShow < 0 || nCmdShow > SW_FORCEMINIMIZE) {
            Kernel::setLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        Desktop::Request request;
        request.kind = Desktop::RequestKind::Show;
        request.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hWnd));
        request.argument = static_cast<uint32_t>(nCmdShow);
        return Desktop::sendRequest(hWnd, request).value_or(0) ? TRUE : FALSE;
    }
    return showWindow(hWnd, nCmdShow, false);
}

// A foreign window answers from its recorded minimised flag; an unknown handle gives FALSE.
BOOL WINAPI IsIconic(HWND hWnd) {
    if (Desktop::isForeign(hWnd)) {
        auto foreign = Desktop::foreignWindow(hWnd);
        return foreign && foreign->record.minimised ? TRUE : FALSE;
    }
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    return window && window->show == ShowState::Minimized ? TRUE : FALSE;
}

BOOL WINAPI IsZoomed(HWND hWnd) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    return window && window->show == ShowState::Maximized ? TRUE : FALSE;
}

// The desktop is always visible; other windows answer through reallyVisibleLocked.
BOOL WINAPI IsWindowVisible(HWND hWnd) {
    if (Desktop::isForeign(hWnd)) {
        auto foreign = Desktop::foreignWindow(hWnd);
        return foreign && foreign->record.visible ? TRUE : FALSE;
    }
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (window.get() == &desktopLocked()) return TRUE;
    return window && reallyVisibleLocked(*window) ? TRUE : FALSE;
}

// The work area is read before the user lock is taken. While the window is in the normal state,
// its current rectangle is the normal position; otherwise the saved normalRect is used. For
// example, with the work area at (0,40), a top-level window at (100,140) reports (100,100).
BOOL WINAPI GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl) {
    if (!lpwndpl) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT work = primaryWorkArea();
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    lpwndpl->length = sizeof(WINDOWPLACEMENT);
    lpwndpl->flags = window->restoreToMaximized ? WPF_RESTORETOMAXIMIZED : 0;
    lpwndpl->showCmd = window->show == ShowState::Minimized   ? SW_SHOWMINIMIZED
                       : window->show == ShowState::Maximized ? SW_SHOWMAXIMIZED
                                                              : SW_SHOWNORMAL;
    lpwndpl->ptMinPosition = window->minPosition;
    lpwndpl->ptMaxPosition = window->maxPosition;
    RECT normal = window->show == ShowState::Normal ? window->windowRect : window->normalRect;
    // Workspace coordinates: relative to the work area of a top-level window.
    if (isTopLevelLocked(*window)) normal = offsetRect(normal, -work.left, -work.top);
    lpwndpl->rcNormalPosition = normal;
    return TRUE;
}

// This is the inverse of GetWindowPlacement's shift, bounded afterwards. maxPosition is always
// replaced, minPosition only with WPF_SETMINPOSITION. A window in the normal state moves at once;
// otherwise normalRect waits for a restore. The result is TRUE whatever showWindow returns.
BOOL WINAPI SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl) {
    if (!lpwndpl || lpwndpl->length != sizeof(WINDOWPLACEMENT)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT work = primaryWorkArea();
    ShowState state;
    RECT normal = lpwndpl->rcNormalPosition;
    {
        UserLock g(userLock());
        auto window = findWindowLocked(hWnd);
        if (!window) {
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (isTopLevelLocked(*window)) normal = offsetRect(normal, work.left, work.top);
        normal = boundedRect(normal.left, normal.top, int64_t{normal.right} - normal.left,
                             int64_t{normal.bottom} - normal.top);
        window->normalRect = normal;
        window->restoreToMaximized = (lpwndpl->flags & WPF_RESTORETOMAXIMIZED) != 0;
        if (lpwndpl->flags & WPF_SETMINPOSITION) window->minPosition = lpwndpl->ptMinPosition;
        window->maxPosition = lpwndpl->ptMaxPosition;
        state = window->show;
    }
    if (state == ShowState::Normal)
        setWindowPos(hWnd, nullptr, normal.left, normal.top, width(normal), height(normal),
                     SWP_NOZORDER | SWP_NOACTIVATE, false);
    return showWindow(hWnd, static_cast<int>(lpwndpl->showCmd), false), TRUE;
}
