// Activation, the foreground window, keyboard focus, mouse capture and enabling.
#include <algorithm>
#include <utility>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Focus, activation and capture calls use this to refuse another thread's window with
// ERROR_ACCESS_DENIED.
bool ownedByCaller(const Window& window) {
    return window.threadId == GetCurrentThreadId();
}

// The calling thread's top-level windows (not message-only), in z-order.
std::vector<HWND> threadTopLevels() {
    DWORD self = GetCurrentThreadId();
    std::vector<HWND> result;
    for (auto& w : childWindows(nullptr))
        if (w->threadId == self) result.push_back(w->handle);
    return result;
}

// Each of the thread's top-level windows gets WM_ACTIVATEAPP, with lParam naming the thread on the
// other side of the change, or 0.
void sendActivateApp(BOOL active, DWORD otherThread) {
    for (HWND top : threadTopLevels()) callWindowProc(top, WM_ACTIVATEAPP, static_cast<WPARAM>(active), otherThread);
}

WORD iconicWord(HWND hwnd) {
    return IsIconic(hwnd) ? 1 : 0;
}

// Moves the focus of the calling thread, with WM_KILLFOCUS and WM_SETFOCUS.
HWND changeFocus(MessageQueue& q, HWND hwnd) {
    HWND old = q.focus;
    // Refocusing the same window sends nothing. A handle that is no longer a window leaves the
    // focus null, and WM_SETFOCUS then carries the old focus.
    if (old == hwnd) return old;
    if (old && IsWindow(old)) callWindowProc(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    q.focus = hwnd && IsWindow(hwnd) ? hwnd : nullptr;
    if (q.focus) callWindowProc(q.focus, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

bool isSameOrDescendant(HWND ancestor, HWND hwnd) {
    return hwnd && (hwnd == ancestor || IsChild(ancestor, hwnd));
}

} // namespace

namespace Bk::Platform::User {

// Desktop-wide foreground, capture, key and pointer state. Every use in this file holds userLock.
DesktopState& desktopStateLocked() {
    static DesktopState state;
    return state;
}

// The foreground is updated under the lock before any message is sent. A null hwnd clears the
// foreground only if this thread held it. Then the old window hears it is inactive, the thread's
// new active window is recorded, the previous foreground thread is told on its own queue, and the
// new window is activated.
void activateWindow(HWND hwnd, WORD how, bool tellPresenter) {
    auto q = currentQueue();
    HWND old = q->active;
    HWND oldForeground;
    DWORD oldForegroundThread = 0;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        oldForeground = d.foreground;
        if (auto w = findWindowLocked(oldForeground)) oldForegroundThread = w->threadId;
        if (hwnd) d.foreground = hwnd;
        else if (oldForegroundThread == q->threadId) d.foreground = nullptr;
    }
    bool threadHadForeground = oldForegroundThread == q->threadId;
    // Re-activating the active window sends no messages and only raises it with the presenter.
    if (old == hwnd) {
        if (hwnd && tellPresenter) presenter()->raised(hwnd, true);
        return;
    }
    // Activation puts the window on top of the other top-level windows.
    if (hwnd && GetWindow(hwnd, GW_HWNDPREV))
        setWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE, true);
    if (old && IsWindow(old)) {
        callWindowProc(old, WM_NCACTIVATE, FALSE, 0);
        callWindowProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, iconicWord(old)), reinterpret_cast<LPARAM>(hwnd));
    }
    // Set before the new window's WM_ACTIVATE. Its default handling calls SetFocus, which would
    // call activateWindow again if q->active were not already the root.
    q->active = hwnd;
    if (!hwnd) {
        if (threadHadForeground) sendActivateApp(FALSE, 0);
        changeFocus(*q, nullptr);
        return;
    }
    if (oldForeground && oldForegroundThread != q->threadId) {
        // The foreground leaves another thread: it hears about it on its own thread.
        if (auto other = queueOfThread(oldForegroundThread)) {
            postTask(*other, [other, hwnd] { deactivateThread(*other, hwnd); });
        }
    }
    // Only when the foreground arrives from another thread, or from none, does the thread hear
    // WM_ACTIVATEAPP TRUE.
    if (!threadHadForeground) {
        // Keys pressed or released while another thread had the keyboard: the thread's key state
        // starts again from the keyboard's.
        {
            UserLock g(userLock());
            q->keys = desktopStateLocked().keys;
        }
        sendActivateApp(TRUE, oldForegroundThread);
    }
    callWindowProc(hwnd, WM_NCACTIVATE, TRUE, 0);
    // The default WM_ACTIVATE gives the window the focus.
    callWindowProc(hwnd, WM_ACTIVATE, MAKEWPARAM(how, iconicWord(hwnd)), reinterpret_cast<LPARAM>(old));
    if (tellPresenter) presenter()->raised(hwnd, true);
}

// Runs on the thread losing the foreground, by the task activateWindow posts. The new foreground's
// thread id goes to WM_ACTIVATEAPP, and a thread with no active window is left alone.
void deactivateThread(MessageQueue& q, HWND newForeground) {
    HWND old = q.active;
    if (!old) return;
    DWORD otherThread = 0;
    if (auto w = findWindow(newForeground)) otherThread = w->threadId;
    if (IsWindow(old)) {
        callWindowProc(old, WM_NCACTIVATE, FALSE, 0);
        callWindowProc(old, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, iconicWord(old)), reinterpret_cast<LPARAM>(newForeground));
    }
    q.active = nullptr;
    sendActivateApp(FALSE, otherThread);
    changeFocus(q, nullptr);
}

// Clears tracking and pointer references to the window in every case. `quietly` also drops
// foreground and capture without any message. Otherwise activation passes to a visible, enabled
// owner or to nothing, and focus and capture held by the window or a descendant are released.
void windowLeaving(const std::shared_ptr<Window>& window, bool quietly) {
    HWND hwnd = window->handle;
    HWND capture;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        if (quietly) {
            if (d.foreground == hwnd) d.foreground = nullptr;
            if (d.capture == hwnd) d.capture = nullptr;
        }
        capture = d.capture;
        if (d.tracked == hwnd) d.tracked = nullptr;
        if (d.pointerWindow == hwnd) d.pointerWindow = nullptr;
    }
    if (quietly) return;
    auto q = currentQueue();
    if (q->active == hwnd) {
        HWND owner = GetWindow(hwnd, GW_OWNER);
        activateWindow(owner && IsWindowVisible(owner) && IsWindowEnabled(owner) ? owner : nullptr, WA_ACTIVE, false);
    }
    if (isSameOrDescendant(hwnd, q->focus)) changeFocus(*q, nullptr);
    if (isSameOrDescendant(hwnd, capture)) releaseCaptureOf(capture);
}

// Does nothing unless hwnd still holds the capture. The presenter is told only if this capture had
// grabbed the pointer.
void releaseCaptureOf(HWND hwnd) {
    bool grabbed;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        if (d.capture != hwnd || !hwnd) return;
        d.capture = nullptr;
        grabbed = std::exchange(d.captureGrabbed, false);
    }
    if (grabbed) presenter()->captureChanged(nullptr);
    callWindowProc(hwnd, WM_CAPTURECHANGED, 0, 0);
    checkLeaveTracking();
}

} // namespace Bk::Platform::User

// The window's top-level ancestor is activated first when it is not already active. Activation
// messages may destroy hWnd, hence the second IsWindow check. A null hWnd simply clears the focus.
HWND WINAPI SetFocus(HWND hWnd) {
    auto q = currentQueue();
    HWND before = q->focus;
    if (hWnd) {
        auto window = findWindow(hWnd);
        if (!window || !ownedByCaller(*window)) {
            Kernel::setLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        HWND top = GetAncestor(hWnd, GA_ROOT);
        if (q->active != top) activateWindow(top, WA_ACTIVE, true);
        if (!IsWindow(hWnd)) return nullptr;
    }
    changeFocus(*q, hWnd);
    return before;
}

HWND WINAPI GetFocus() {
    return currentQueue()->focus;
}

HWND WINAPI SetActiveWindow(HWND hWnd) {
    auto q = currentQueue();
    HWND old = q->active;
    if (hWnd) {
        auto window = findWindow(hWnd);
        if (!window || !ownedByCaller(*window)) {
            Kernel::setLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // Activation always works on the top-level window, whichever child was passed.
        hWnd = GetAncestor(hWnd, GA_ROOT);
    }
    activateWindow(hWnd, WA_ACTIVE, true);
    return old;
}

HWND WINAPI GetActiveWindow() {
    return currentQueue()->active;
}

// Message-only windows and windows without a queue cannot take the foreground. A foreign process's
// answer, or its absence, counts as 0 and gives FALSE.
BOOL WINAPI SetForegroundWindow(HWND hWnd) {
    if (Desktop::isForeign(hWnd)) {
        // Another process's window: that process activates it itself.
        Desktop::Request request;
        request.kind = Desktop::RequestKind::Foreground;
        request.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hWnd));
        return Desktop::sendRequest(hWnd, request).value_or(0) ? TRUE : FALSE;
    }
    auto window = findWindow(hWnd);
    if (!window || !window->queue || window->messageOnly) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    HWND top = GetAncestor(hWnd, GA_ROOT);
    if (ownedByCaller(*window)) {
        activateWindow(top, WA_ACTIVE, true);
        return TRUE;
    }
    // Another thread's window is activated on its own thread.
    return postTask(*window->queue, [top] { activateWindow(top, WA_ACTIVE, true); }) ? TRUE : FALSE;
}

HWND WINAPI GetForegroundWindow() {
    UserLock g(userLock());
    return desktopStateLocked().foreground;
}

BOOL WINAPI BringWindowToTop(HWND hWnd) {
    return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// The previous capture window hears WM_CAPTURECHANGED on its own thread, posted there if another
// thread owns it.
HWND WINAPI SetCapture(HWND hWnd) {
    auto window = findWindow(hWnd);
    if (!window || !ownedByCaller(*window)) {
        Kernel::setLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND old;
    bool grab;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        old = d.capture;
        d.capture = hWnd;
        // A held button already keeps the pointer with the window (the display's implicit grab).
        bool buttonHeld = (d.keys[VK_LBUTTON] | d.keys[VK_RBUTTON] | d.keys[VK_MBUTTON]) & 0x80;
        grab = !buttonHeld && !d.captureGrabbed && window->surface != nullptr;
        if (grab) d.captureGrabbed = true;
    }
    if (grab) presenter()->captureChanged(hWnd);
    if (old && old != hWnd) {
        auto previous = findWindow(old);
        if (previous && ownedByCaller(*previous))
            callWindowProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
        else if (previous)
            postTask(*previous->queue, [old, hWnd] { callWindowProc(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd)); });
    }
    return old;
}

// Returns TRUE even when the capture belongs to another thread and is left in place.
BOOL WINAPI ReleaseCapture() {
    HWND capture;
    {
        UserLock g(userLock());
        capture = desktopStateLocked().capture;
    }
    auto window = findWindow(capture);
    if (window && ownedByCaller(*window)) releaseCaptureOf(capture);
    return TRUE;
}

// A capture held by another thread's window reads as none.
HWND WINAPI GetCapture() {
    UserLock g(userLock());
    auto window = findWindowLocked(desktopStateLocked().capture);
    return window && ownedByCaller(*window) ? window->handle : nullptr;
}

// Returns the previous disabled state. A call that changes nothing (disabling a disabled window,
// say) returns early with no messages. Disabling cancels modes such as capture and takes the focus
// from the window and its descendants.
BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool wasDisabled;
    {
        UserLock g(userLock());
        wasDisabled = (window->style & WS_DISABLED) != 0;
        if (wasDisabled == !bEnable) return wasDisabled ? TRUE : FALSE;
        if (bEnable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
    }
    if (!bEnable) {
        sendMessage(hWnd, WM_CANCELMODE, 0, 0);
        if (ownedByCaller(*window) && isSameOrDescendant(hWnd, GetFocus())) SetFocus(nullptr);
    }
    sendMessage(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL WINAPI IsWindowEnabled(HWND hWnd) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    return window && !(window->style & WS_DISABLED) ? TRUE : FALSE;
}
