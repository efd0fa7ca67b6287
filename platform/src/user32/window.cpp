// Window classes and windows: registration, creation, destruction, DefWindowProcW and the
// synchronous send.
#include <algorithm>
#include <map>

#include "core/kernel.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

struct Tables {
    std::vector<std::shared_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;
    // Ordered by handle, which grows with every window: iteration is creation order.
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    // Handles are never reused, so a message posted to a destroyed window can never reach a
    // newer one.
    uintptr_t nextHandle = 0x10000;
};

Tables& tables() {
    static Tables t;
    return t;
}

bool isIntAtom(LPCWSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

char16_t foldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool sameClassName(const std::u16string& a, LPCWSTR b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || foldAscii(a[i]) != foldAscii(b[i])) return false;
    return b[i] == 0;
}

// Under the user lock.
std::shared_ptr<WindowClass> findClassLocked(LPCWSTR name) {
    if (!name) return nullptr;
    auto& classes = tables().classes;
    auto found = std::find_if(classes.begin(), classes.end(), [&](const auto& c) {
        return isIntAtom(name) ? c->atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name))
                               : sameClassName(c->name, name);
    });
    return found == classes.end() ? nullptr : *found;
}

std::u16string copyText(LPCWSTR text) {
    return text ? std::u16string(text) : std::u16string();
}

// Takes the window out of the tables: IsWindow is false from here on.
void removeWindow(const std::shared_ptr<Window>& window) {
    std::lock_guard g(userLock());
    if (tables().windows.erase(reinterpret_cast<uintptr_t>(window->handle)) && window->windowClass)
        --window->windowClass->windows;
}

bool ownedByCaller(const Window& window) {
    return window.threadId == GetCurrentThreadId();
}

} // namespace

namespace Bk::Platform::User {

std::recursive_mutex& userLock() {
    static std::recursive_mutex m;
    return m;
}

std::shared_ptr<Window> findWindow(HWND hwnd) {
    std::lock_guard g(userLock());
    auto& windows = tables().windows;
    auto found = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return found == windows.end() ? nullptr : found->second;
}

std::vector<std::shared_ptr<Window>> childWindows(HWND parent) {
    std::lock_guard g(userLock());
    std::vector<std::shared_ptr<Window>> result;
    for (auto& [handle, window] : tables().windows)
        if (window->parent == parent && !window->messageOnly) result.push_back(window);
    return result;
}

LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc;
    {
        std::lock_guard g(userLock());
        auto window = findWindow(hwnd);
        if (!window) return 0;
        proc = window->proc;
    }
    // Never under the user lock: the procedure may create, destroy or send to other windows.
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

void threadEnded(MessageQueue& queue) {
    {
        std::lock_guard g(userLock());
        auto& windows = tables().windows;
        for (auto it = windows.begin(); it != windows.end();) {
            if (it->second->threadId == queue.threadId) {
                if (it->second->windowClass) --it->second->windowClass->windows;
                it = windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    std::deque<std::shared_ptr<SentMessage>> abandoned;
    {
        std::lock_guard g(queue.lock);
        queue.alive = false;
        abandoned.swap(queue.inbox);
        queue.posted.clear();
    }
    for (auto& sent : abandoned) {
        sent->result = 0;
        sent->done.store(true, std::memory_order_release);
    }
    Kernel::wakeWaiters();
}

} // namespace Bk::Platform::User

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
    if (!wc || !wc->lpszClassName || isIntAtom(wc->lpszClassName) || !wc->lpfnWndProc) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard g(userLock());
    if (findClassLocked(wc->lpszClassName)) {
        Kernel::setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto& t = tables();
    if (t.nextAtom == 0xFFFF) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto c = std::make_shared<WindowClass>();
    c->name = wc->lpszClassName;
    c->atom = t.nextAtom++;
    c->proc = wc->lpfnWndProc;
    c->style = wc->style;
    c->instance = wc->hInstance;
    t.classes.push_back(c);
    return c->atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    std::lock_guard g(userLock());
    auto c = findClassLocked(lpClassName);
    if (!c) {
        Kernel::setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    if (c->windows != 0) {
        Kernel::setLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    std::erase(tables().classes, c);
    return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                            int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance,
                            LPVOID lpParam) {
    auto window = std::make_shared<Window>();
    {
        std::lock_guard g(userLock());
        auto c = findClassLocked(lpClassName);
        if (!c) {
            Kernel::setLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        if (hWndParent == HWND_MESSAGE) {
            window->messageOnly = true;
        } else if (hWndParent) {
            auto parent = findWindow(hWndParent);
            if (!parent || parent->destroying) {
                Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            window->parent = hWndParent;
        }
        auto& t = tables();
        t.nextHandle += 4;
        window->handle = reinterpret_cast<HWND>(t.nextHandle);
        window->windowClass = c;
        window->proc = c->proc;
        window->threadId = GetCurrentThreadId();
        window->queue = currentQueue();
        window->style = dwStyle;
        window->exStyle = dwExStyle;
        window->title = copyText(lpWindowName);
        ++c->windows;
        t.windows.emplace(t.nextHandle, window);
    }
    HWND hwnd = window->handle;
    CREATESTRUCTW cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    cs.hwndParent = window->messageOnly ? HWND_MESSAGE : hWndParent;
    cs.cy = nHeight;
    cs.cx = nWidth;
    cs.y = Y;
    cs.x = X;
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;
    // The windowing layer adds here: the rectangles, set before WM_NCCREATE, and WM_GETMINMAXINFO.
    if (!callWindowProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        callWindowProc(hwnd, WM_NCDESTROY, 0, 0);
        removeWindow(window);
        return nullptr;
    }
    // ... and WM_NCCALCSIZE here.
    if (callWindowProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // ... and WM_SIZE, WM_MOVE and the initial show here.
    // The procedure may have destroyed the window already.
    return findWindow(hwnd) ? hwnd : nullptr;
}

BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!ownedByCaller(*window)) {
        Kernel::setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    {
        std::lock_guard g(userLock());
        // A procedure that destroys its window again from inside the destruction.
        if (window->destroying) return TRUE;
        window->destroying = true;
    }
    // The windowing layer adds here: hiding a visible window, WM_ACTIVATE(WA_INACTIVE) and
    // WM_KILLFOCUS for an active or focused one, WM_CAPTURECHANGED for the capture.
    callWindowProc(hWnd, WM_DESTROY, 0, 0);
    for (auto& child : childWindows(hWnd)) {
        if (ownedByCaller(*child)) {
            DestroyWindow(child->handle);
        } else {
            std::lock_guard g(userLock());
            child->parent = nullptr;
        }
    }
    callWindowProc(hWnd, WM_NCDESTROY, 0, 0);
    removeWindow(window);
    return TRUE;
}

BOOL WINAPI IsWindow(HWND hWnd) {
    return findWindow(hWnd) ? TRUE : FALSE;
}

DWORD WINAPI GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId) *lpdwProcessId = GetCurrentProcessId();
    return window->threadId;
}

int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    std::lock_guard g(userLock());
    size_t n = std::min(window->title.size(), static_cast<size_t>(nMaxCount - 1));
    std::copy_n(window->title.data(), n, lpString);
    lpString[n] = 0;
    return static_cast<int>(n);
}

LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
    switch (Msg) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    default:
        return 0;
    }
}

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (ownedByCaller(*window)) return callWindowProc(hWnd, Msg, wParam, lParam);

    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hWnd;
    sent->message = Msg;
    sent->wParam = wParam;
    sent->lParam = lParam;
    {
        std::lock_guard g(window->queue->lock);
        if (!window->queue->alive) return 0;
        window->queue->inbox.push_back(sent);
    }
    Kernel::wakeWaiters();

    // While the owner has not answered, serve what others send to us: two threads sending to
    // each other must not deadlock.
    auto own = currentQueue();
    for (;;) {
        {
            std::unique_lock lock(Kernel::kernelLock());
            Kernel::waitUntil(lock, -1, [&] {
                if (sent->done.load(std::memory_order_acquire)) return true;
                std::lock_guard g(own->lock);
                return own->hasIncomingLocked();
            });
        }
        if (sent->done.load(std::memory_order_acquire)) return sent->result;
        serveIncomingSends(*own);
    }
}
