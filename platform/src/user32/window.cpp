// Window classes and windows: registration, creation, destruction, the window tree, text and the
// window's long values.
#include <algorithm>
#include <utility>
#include <cstring>
#include <map>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/menus_internal.h"
#include "user32/nonclient.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// All window and class state, guarded by the user lock; a function whose name ends in Locked
// expects its caller to hold that lock.
struct Tables {
    std::vector<std::shared_ptr<WindowClass>> classes;
    // Atoms of classes count up from here, and the built-in STATIC class takes the first one.
    ATOM nextAtom = 0xC000;
    // Ordered by handle, which grows with every window: iteration is creation order.
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    // Handles are never reused, so a message posted to a destroyed window can never reach a
    // newer one.
    uintptr_t nextHandle = 0x10010;
    // The desktop is in `windows` too, so handle lookups find it; allWindows, threadEnded and
    // accessLong leave it out explicitly.
    std::shared_ptr<Window> desktop;
    // The parent of message-only windows. It is not in `windows`, so no handle lookup ever returns
    // it.
    Window messageRoot;

    Tables() {
        desktop = std::make_shared<Window>();
        desktop->handle = reinterpret_cast<HWND>(nextHandle);
        desktop->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
        windows.emplace(nextHandle, desktop);
        messageRoot.style = WS_VISIBLE;
        // The predefined class of static controls: the default procedure does all it needs here.
        auto c = std::make_shared<WindowClass>();
        c->name = u"STATIC";
        c->atom = nextAtom++;
        c->proc = DefWindowProcW;
        c->builtIn = true;
        classes.push_back(c);
    }
};

Tables& tables() {
    static Tables t;
    return t;
}

// Integer atoms arrive as pointer values below 0x10000, and any string pointer lies above them.
bool isIntAtom(LPCWSTR name) {
    return reinterpret_cast<uintptr_t>(name) < 0x10000;
}

// Only a to z fold, so class names compare without case for ASCII letters alone; any other
// character must match exactly.
char16_t foldAscii(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool sameClassName(const std::u16string& a, LPCWSTR b) {
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] == 0 || foldAscii(a[i]) != foldAscii(b[i])) return false;
    // `b` must end just where `a` ends; for example, "STATIC" against "STATICX" fails because b[6]
    // is not the terminator.
    return b[i] == 0;
}

bool classMatches(const WindowClass& c, LPCWSTR name) {
    // A name given as an atom matches by atom alone, and a name given as a string matches by name
    // alone.
    return isIntAtom(name) ? c.atom == static_cast<ATOM>(reinterpret_cast<uintptr_t>(name)) : sameClassName(c.name, name);
}

std::shared_ptr<WindowClass> findClassLocked(LPCWSTR name) {
    // A null name matches no class.
    if (!name) return nullptr;
    auto& classes = tables().classes;
    auto found = std::find_if(classes.begin(), classes.end(), [&](const auto& c) { return classMatches(*c, name); });
    return found == classes.end() ? nullptr : *found;
}

bool ownedByCaller(const Window& window) {
    return window.threadId == GetCurrentThreadId();
}

void unlinkLocked(Window& window) {
    // With no parent, only the field is cleared, so unlinking twice is harmless.
    if (window.parent) std::erase(window.parent->children, &window);
    window.parent = nullptr;
}

// Inserts into the parent's z-order: HWND_TOP (null) first, HWND_BOTTOM last, else after `after`.
void linkLocked(Window& parent, Window& window, HWND after) {
    window.parent = &parent;
    auto& list = parent.children;
    if (after == HWND_BOTTOM) {
        list.push_back(&window);
        return;
    }
    auto it = list.begin();
    // HWND_TOP, HWND_TOPMOST and HWND_NOTOPMOST all insert at the front, and so does an `after`
    // that is not among the siblings.
    if (after != HWND_TOP && after != HWND_TOPMOST && after != HWND_NOTOPMOST) {
        auto found = std::find_if(list.begin(), list.end(), [&](Window* w) { return w->handle == after; });
        if (found != list.end()) it = found + 1;
    }
    list.insert(it, &window);
}

// Takes the window out of the tables: IsWindow is false from here on. Children still linked (of
// other threads) become top-level windows.
void removeWindow(const std::shared_ptr<Window>& window) {
    {
        UserLock g(userLock());
        auto& t = tables();
        // A window already erased returns at once, so a second removal does nothing.
        if (!t.windows.erase(reinterpret_cast<uintptr_t>(window->handle))) return;
        if (window->windowClass) --window->windowClass->windows;
        // The loop runs over a copy of the children, because unlinkLocked erases from the vector
        // being walked.
        for (Window* child : std::vector<Window*>(window->children)) {
            unlinkLocked(*child);
            linkLocked(*t.desktop, *child, HWND_BOTTOM);
        }
        unlinkLocked(*window);
    }
    {
        // What was posted to it goes with it, as on Windows; nothing more can be posted (see gone).
        std::lock_guard q(window->queue->lock);
        // Setting `gone` under the queue lock, together with purging, leaves nothing for this
        // handle in the queue.
        window->gone = true;
        window->update.clear();
        std::erase(window->queue->painting, window);
        std::erase_if(window->queue->posted, [&](const MSG& m) { return m.hwnd == window->handle; });
    }
    // This is called only after both locks are released.
    Desktop::windowsChanged();
}

// The last of a window's destruction, however it goes: its own DC, the presenter's window, its
// menus, and its place in the tables.
void finishDestruction(const std::shared_ptr<Window>& window) {
    bool presented;
    HDC ownDC;
    {
        UserLock g(userLock());
        // The flags are read and cleared under the lock, and the work is done outside it; because
        // they are cleared, a second call neither deletes the DC nor tells the presenter again.
        presented = window->presented;
        window->presented = false;
        ownDC = std::exchange(window->ownDC, nullptr);
    }
    if (ownDC) DeleteDC(ownDC);
    if (presented) presenter()->destroyed(window->handle);
    Menus::windowDestroyed(window->handle);
    // The window leaves the tables last, so it is still found while its DC, presenter entry and
    // menus are dealt with.
    removeWindow(window);
}

// As much of a title as fits a buffer of `size` units (at least one), terminated.
int copyTitle(const std::u16string& title, LPWSTR buffer, int size) {
    // `size` must be at least 1. For example, "Hello" with size 3 copies "He", terminates it, and
    // returns 2.
    const size_t n = std::min(title.size(), static_cast<size_t>(size - 1));
    std::copy_n(title.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

std::u16string copyText(LPCWSTR text) {
    // A null text gives an empty string.
    return text ? std::u16string(text) : std::u16string();
}

// Where a top-level window goes when the program leaves it to the system: a cascade inside the
// primary monitor's work area, three quarters of its size.
RECT defaultPlacement() {
    // Uses the work area of the last primary monitor listed, or the screen if no monitor is
    // primary.
    auto facts = desktopFacts();
    RECT work = facts.screen;
    for (const auto& m : facts.monitors)
        if (m.primary) work = m.work;
    static std::atomic<int> cascade{0};
    // The cascade has eight steps of 26 pixels, shared by all threads. For a 1280 by 800 work area
    // at the origin, the first window is 960 by 600 at (0,0), the next at (26,26), and the ninth
    // back at (0,0).
    int step = cascade++ % 8;
    LONG left = work.left + 26 * step, top = work.top + 26 * step;
    return RECT{left, top, left + (work.right - work.left) * 3 / 4, top + (work.bottom - work.top) * 3 / 4};
}

} // namespace

namespace Bk::Platform::User {

std::mutex& userLock() {
    // A single process-wide mutex behind every *Locked function and the tables.
    static std::mutex m;
    return m;
}

std::shared_ptr<Window> findWindowLocked(HWND hwnd) {
    auto& windows = tables().windows;
    // The desktop's handle is found too; message-only windows are found like any other.
    auto found = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return found == windows.end() ? nullptr : found->second;
}

std::shared_ptr<Window> findWindow(HWND hwnd) {
    UserLock g(userLock());
    return findWindowLocked(hwnd);
}

Window& desktopLocked() {
    return *tables().desktop;
}

Window& messageRootLocked() {
    return tables().messageRoot;
}

bool isTopLevelLocked(const Window& window) {
    // A window is top-level when its parent is the desktop or the message-only root.
    return window.parent == tables().desktop.get() || window.parent == &tables().messageRoot;
}

Window* topLevelOfLocked(Window* window) {
    while (window && window->parent && !isTopLevelLocked(*window)) window = window->parent;
    return window && window->parent ? window : nullptr;
}

bool reallyVisibleLocked(const Window& window) {
    // A window is visible only when it and every ancestor up to its top-level window have
    // WS_VISIBLE; a chain that reaches no root is never visible.
    for (const Window* w = &window; w; w = w->parent) {
        if (!(w->style & WS_VISIBLE)) return false;
        if (isTopLevelLocked(*w)) return true;
    }
    return false;
}

std::vector<std::shared_ptr<Window>> childWindows(HWND parent) {
    UserLock g(userLock());
    // A null parent means the desktop; an unknown parent gives an empty list.
    Window* p = parent ? findWindowLocked(parent).get() : tables().desktop.get();
    std::vector<std::shared_ptr<Window>> result;
    if (!p) return result;
    // A snapshot in z-order; the shared pointers keep each window alive after the lock is
    // released.
    for (Window* w : p->children)
        if (auto shared = findWindowLocked(w->handle)) result.push_back(shared);
    return result;
}

size_t userClassCount() {
    UserLock g(userLock());
    auto& classes = tables().classes;
    return static_cast<size_t>(std::count_if(classes.begin(), classes.end(), [](const auto& c) { return !c->builtIn; }));
}

std::vector<std::shared_ptr<Window>> allWindows() {
    UserLock g(userLock());
    std::vector<std::shared_ptr<Window>> result;
    // The map is ordered by handle, so the result is in creation order.
    for (auto& [handle, window] : tables().windows)
        if (window != tables().desktop) result.push_back(window);
    return result;
}

void threadEnded(MessageQueue& queue) {
    // Every window of the ending thread except the desktop is torn down without any call to its
    // procedure; then the queue is closed.
    std::vector<std::shared_ptr<Window>> leaving;
    {
        UserLock g(userLock());
        for (auto& [handle, window] : tables().windows)
            if (window->threadId == queue.threadId && window != tables().desktop) leaving.push_back(window);
    }
    for (auto& window : leaving) {
        windowLeaving(window, true);
        finishDestruction(window);
    }
    std::deque<std::shared_ptr<SentMessage>> abandoned;
    {
        std::lock_guard g(queue.lock);
        // The queue is marked dead and emptied under the same lock.
        queue.alive = false;
        abandoned.swap(queue.inbox);
        queue.posted.clear();
        queue.input.clear();
        queue.timers.clear();
        queue.painting.clear();
    }
    // Each send still waiting on this thread completes with result 0, so its sender is woken
    // instead of waiting on a thread that is gone.
    for (auto& sent : abandoned) {
        sent->result = 0;
        // The result is written before the release store, so a waiter that sees `done` through an
        // acquire load also sees the result.
        sent->done.store(true, std::memory_order_release);
        Kernel::wakeWaiters(sent.get());
    }
}

} // namespace Bk::Platform::User

ATOM WINAPI RegisterClassW(const WNDCLASSW* wc) {
    // The class name must be a string, not an atom; a procedure is required, and a negative count
    // of extra bytes is refused.
    if (!wc || !wc->lpszClassName || isIntAtom(wc->lpszClassName) || !wc->lpfnWndProc || wc->cbWndExtra < 0) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // A failure asked for by failNextRegisterClass.
    if (takeRegisterClassFailure()) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    UserLock g(userLock());
    // The duplicate check folds case and includes the built-in STATIC class.
    if (findClassLocked(wc->lpszClassName)) {
        Kernel::setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    auto& t = tables();
    // Registration stops once the atoms reach 0xFFFF.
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
    c->icon = wc->hIcon;
    c->cursor = wc->hCursor;
    c->background = wc->hbrBackground;
    c->windowExtra = wc->cbWndExtra;
    t.classes.push_back(c);
    return c->atom;
}

BOOL WINAPI UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
    UserLock g(userLock());
    auto c = findClassLocked(lpClassName);
    // The built-in class cannot be unregistered, and the instance is not compared.
    if (!c || c->builtIn) {
        Kernel::setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    // A class cannot go while any of its windows remain; `windows` counts up in CreateWindowExW
    // and down in removeWindow.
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
    // A failure asked for by failNextCreateWindow, taken before anything is built.
    if (takeCreateWindowFailure()) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto window = std::make_shared<Window>();
    bool visible = (dwStyle & WS_VISIBLE) != 0;
    bool child = (dwStyle & WS_CHILD) != 0;
    {
        UserLock g(userLock());
        auto& t = tables();
        auto c = findClassLocked(lpClassName);
        if (!c) {
            Kernel::setLastError(ERROR_CLASS_DOES_NOT_EXIST);
            return nullptr;
        }
        Window* parent = t.desktop.get();
        // A message-only window ignores WS_CHILD and goes under the message-only root.
        if (hWndParent == HWND_MESSAGE) {
            window->messageOnly = true;
            parent = &t.messageRoot;
            child = false;
        } else if (hWndParent) {
            auto p = findWindowLocked(hWndParent);
            // A parent already claimed for destruction cannot take a new window.
            if (!p || p->destroying) {
                Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            if (child) {
                parent = p.get();
            } else {
                // A top-level window given a parent is owned by that window's top-level ancestor.
                Window* top = topLevelOfLocked(p.get());
                window->owner = top ? top->handle : nullptr;
            }
        } else if (child) {
            // A child window with no parent is refused.
            Kernel::setLastError(ERROR_TLW_WITH_WSCHILD);
            return nullptr;
        }
        // Handles go up by 4 from the desktop's, so the first window created gets 0x10014.
        t.nextHandle += 4;
        window->handle = reinterpret_cast<HWND>(t.nextHandle);
        window->windowClass = c;
        window->proc = c->proc;
        window->threadId = GetCurrentThreadId();
        window->queue = currentQueue();
        // WS_VISIBLE is held back and applied through showWindow after WM_CREATE.
        window->style = dwStyle & ~WS_VISIBLE;
        // An overlapped window always has a caption, as on Windows.
        if (!(dwStyle & (WS_POPUP | WS_CHILD))) window->style |= WS_CAPTION | WS_CLIPSIBLINGS;
        window->exStyle = dwExStyle;
        // Only a child takes hMenu as its id; a top-level window takes it as its menu bar below.
        window->id = child ? reinterpret_cast<LONG_PTR>(hMenu) : 0;
        window->instance = hInstance;
        // The class's extra bytes start as zero.
        window->extra.assign(static_cast<size_t>(c->windowExtra), 0);
        window->title = copyText(lpWindowName);
        bool overlapped = !child && !(dwStyle & WS_POPUP) && !window->messageOnly;
        bool defaultPosition = X == CW_USEDEFAULT, defaultSize = nWidth == CW_USEDEFAULT;
        // CW_USEDEFAULT in X stands for both X and Y, and in nWidth for both sizes. A window that
        // is not overlapped gets zeros for what is left to default.
        int x = defaultPosition ? 0 : X, y = defaultPosition ? 0 : Y;
        int width = defaultSize ? 0 : nWidth, height = defaultSize ? 0 : nHeight;
        if (overlapped && (defaultPosition || defaultSize)) {
            RECT placed = defaultPlacement();
            if (defaultPosition) x = placed.left, y = placed.top;
            if (defaultSize) width = placed.right - placed.left, height = placed.bottom - placed.top;
            // The position counts as chosen when only the size was left to the system.
            window->positionChosen = !defaultPosition;
        }
        RECT r = boundedRect(x, y, width, height);
        window->windowRect = r;
        // The client rectangle starts as the window rectangle until WM_NCCALCSIZE sets it.
        window->clientRect = r;
        window->normalRect = r;
        // Only top-level windows that are not message-only get a surface; clientPixels reads a
        // child's pixels from its top-level window's surface.
        if (!child && !window->messageOnly) {
            window->surface = std::make_shared<WindowSurface>();
            window->surface->topLevel = window->handle;
        }
        ++c->windows;
        t.windows.emplace(t.nextHandle, window);
        // A new window goes to the front of its parent's z-order.
        linkLocked(*parent, *window, HWND_TOP);
    }
    HWND hwnd = window->handle;
    // A top-level window's menu parameter is its menu bar.
    if (!child && hMenu && !SetMenu(hwnd, hMenu)) {
        // A menu that cannot be set removes the window before its procedure has heard anything.
        removeWindow(window);
        return nullptr;
    }
    CREATESTRUCTW cs{};
    cs.lpCreateParams = lpParam;
    cs.hInstance = hInstance;
    cs.hMenu = hMenu;
    // A message-only window reports HWND_MESSAGE as its parent.
    cs.hwndParent = window->messageOnly ? HWND_MESSAGE : hWndParent;
    cs.style = static_cast<LONG>(dwStyle);
    cs.lpszName = lpWindowName;
    cs.lpszClass = lpClassName;
    cs.dwExStyle = dwExStyle;

    if (!child) {
        // queryMinMax runs before the lock is taken.
        MINMAXINFO mm = queryMinMax(hwnd);
        UserLock g(userLock());
        // Windows with a sizing border, and overlapped ones, keep within the tracking limits.
        if ((dwStyle & WS_THICKFRAME) || !(dwStyle & (WS_POPUP | WS_CHILD))) {
            RECT& r = window->windowRect;
            // The upper limit is raised to at least the lower one, as std::clamp requires; for
            // example, a minimum of 136 and a maximum of 100 clamp to 136.
            r = boundedRect(r.left, r.top,
                            std::clamp(r.right - r.left, mm.ptMinTrackSize.x,
                                       std::max(mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x)),
                            std::clamp(r.bottom - r.top, mm.ptMinTrackSize.y,
                                       std::max(mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y)));
            window->clientRect = window->normalRect = r;
        }
    }
    {
        UserLock g(userLock());
        const RECT& r = window->windowRect;
        cs.x = r.left;
        cs.y = r.top;
        cs.cx = r.right - r.left;
        cs.cy = r.bottom - r.top;
    }
    // A FALSE from WM_NCCREATE sends WM_NCDESTROY and tears the window down; the call then returns
    // null without setting an error.
    if (!callWindowProc(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
        callWindowProc(hwnd, WM_NCDESTROY, 0, 0);
        finishDestruction(window);
        return nullptr;
    }
    // The procedure may have destroyed the window during WM_NCCREATE.
    if (!IsWindow(hwnd)) return nullptr;
    RECT client;
    {
        UserLock g(userLock());
        client = window->windowRect;
    }
    // The procedure receives the window rectangle and narrows it in place to the client area.
    callWindowProc(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
    PresentedWindow shown;
    bool fits;
    {
        UserLock g(userLock());
        // The differences are taken in 64 bits so that extreme edges cannot overflow.
        const RECT& c = window->clientRect =
            boundedRect(client.left, client.top, int64_t{client.right} - client.left,
                        int64_t{client.bottom} - client.top);
        fits = resizeSurfaceLocked(*window, c.right - c.left, c.bottom - c.top);
        // The presenter's record is filled in under the lock but passed on only after the lock is
        // released.
        if (fits && window->surface) {
            window->presented = true;
            shown.hwnd = hwnd;
            shown.threadId = window->threadId;
            shown.className = window->windowClass->name;
            shown.title = window->title;
            shown.style = window->style;
            shown.exStyle = window->exStyle;
            shown.window = window->windowRect;
            shown.client = window->clientRect;
            shown.positionChosen = window->positionChosen;
            shown.owner = window->owner;
            // The class icon until the window gets its own.
            shown.bigIcon = shown.smallIcon = window->windowClass->icon;
            shown.surface = window->surface->pixels;
        }
    }
    if (!fits) {
        // A surface that cannot be allocated destroys the window and reports out of memory.
        callWindowProc(hwnd, WM_NCDESTROY, 0, 0);
        finishDestruction(window);
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (shown.hwnd) presenter()->created(shown);
    // A -1 from WM_CREATE goes through the full DestroyWindow path, so the procedure also hears
    // WM_DESTROY.
    if (callWindowProc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (!IsWindow(hwnd)) return nullptr;
    {
        RECT c;
        POINT origin;
        {
            UserLock g(userLock());
            c = window->clientRect;
            origin = {c.left, c.top};
        }
        // The sizes and origin are cut to 16 bits each for the LPARAM.
        callWindowProc(hwnd, WM_SIZE, SIZE_RESTORED,
                       MAKELPARAM(static_cast<WORD>(c.right - c.left), static_cast<WORD>(c.bottom - c.top)));
        callWindowProc(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
    }
    // A child is shown without activation.
    if (visible && IsWindow(hwnd)) showWindow(hwnd, child ? SW_SHOWNA : SW_SHOW, false);
    // Only top-level windows change what the desktop lists.
    if (!child) Desktop::windowsChanged();
    // The procedure may have destroyed the window already.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

namespace {

// Claims the window and its descendants of the calling thread for destruction: `topDown` has a
// parent before its children, `bottomUp` children before their parent.
void claimTreeLocked(const std::shared_ptr<Window>& window, std::vector<std::shared_ptr<Window>>& topDown,
                     std::vector<std::shared_ptr<Window>>& bottomUp) {
    // The mark is set before any recursion, so no window is claimed twice. Children of other
    // threads are left; removeWindow later moves them under the desktop.
    window->destroying = true;
    topDown.push_back(window);
    for (Window* child : window->children)
        if (!child->destroying && ownedByCaller(*child))
            if (auto shared = findWindowLocked(child->handle)) claimTreeLocked(shared, topDown, bottomUp);
    // Pushing after the recursion puts every child before its parent here.
    bottomUp.push_back(window);
}

BOOL destroyWindow(const std::shared_ptr<Window>& window) {
    HWND hWnd = window->handle;
    std::vector<std::shared_ptr<Window>> topDown, bottomUp;
    std::vector<HWND> owned;
    bool wasVisible;
    {
        UserLock g(userLock());
        // A procedure that destroys its window (or one of the tree) again from inside the destruction.
        if (window->destroying) return TRUE;
        claimTreeLocked(window, topDown, bottomUp);
        // Any window owned by a window of the tree is collected to be destroyed first.
        for (auto& entry : tables().windows) {
            const Window& w = *entry.second;
            if (w.owner && !w.destroying &&
                std::any_of(topDown.begin(), topDown.end(), [&](const auto& t) { return t->handle == w.owner; }))
                owned.push_back(w.handle);
        }
        wasVisible = (window->style & WS_VISIBLE) != 0;
    }
    // Owned windows go first.
    for (HWND o : owned) {
        auto w = findWindow(o);
        // Each owned window has its own tree and owned windows; those of other threads are left
        // alone.
        if (w && ownedByCaller(*w)) destroyWindow(w);
    }
    // The window is hidden while the whole tree still exists.
    if (wasVisible)
        setWindowPos(hWnd, nullptr, 0, 0, 0, 0,
                     SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE, false);
    windowLeaving(window);
    {
        std::lock_guard q(window->queue->lock);
        // Timers of any window in the tree are dropped from this window's queue.
        std::erase_if(window->queue->timers, [&](const Timer& t) {
            return std::any_of(topDown.begin(), topDown.end(),
                               [&](const auto& w) { return w->handle == t.hwnd; });
        });
    }
    for (auto& w : topDown)
        dropUpdateRegion(w);
    // Every window of the tree hears WM_DESTROY while all of them are still there, as on Windows.
    for (auto& w : topDown)
        callWindowProc(w->handle, WM_DESTROY, 0, 0);
    // Children get WM_NCDESTROY and are finished before their parents.
    for (auto& w : bottomUp) {
        callWindowProc(w->handle, WM_NCDESTROY, 0, 0);
        finishDestruction(w);
    }
    return TRUE;
}

} // namespace

BOOL WINAPI DestroyWindow(HWND hWnd) {
    auto window = findWindow(hWnd);
    // A window with no queue is refused with access denied; an unknown handle is reported as
    // invalid.
    if (!window || !window->queue) {
        Kernel::setLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!ownedByCaller(*window)) {
        Kernel::setLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return destroyWindow(window);
}

BOOL WINAPI IsWindow(HWND hWnd) {
    // A handle of another process is answered from what that process published.
    if (Desktop::isForeign(hWnd)) return Desktop::foreignWindow(hWnd) ? TRUE : FALSE;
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
    if (Desktop::isForeign(hWnd)) {
        // Another process's window: its text as it published it.
        auto foreign = Desktop::foreignWindow(hWnd);
        if (!foreign) {
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // A null buffer or a count below 1 returns 0 without an error, but only after the handle
        // is checked.
        if (!lpString || nMaxCount <= 0) return 0;
        return copyTitle(foreign->record.title, lpString, nMaxCount);
    }
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!lpString || nMaxCount <= 0) return 0;
    // On the owning thread the procedure answers through WM_GETTEXT, so a procedure can supply its
    // own text.
    if (ownedByCaller(*window))
        return static_cast<int>(
            callWindowProc(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount), reinterpret_cast<LPARAM>(lpString)));
    // Another thread's window: its text as stored, without waiting for that thread.
    UserLock g(userLock());
    return copyTitle(window->title, lpString, nMaxCount);
}

int WINAPI GetWindowTextLengthW(HWND hWnd) {
    if (Desktop::isForeign(hWnd)) {
        auto foreign = Desktop::foreignWindow(hWnd);
        if (!foreign) Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        // An unknown foreign handle returns 0 with an invalid-handle error.
        return foreign ? static_cast<int>(foreign->record.title.size()) : 0;
    }
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // This follows GetWindowTextW: the procedure answers on its own thread, and the stored title
    // answers on any other.
    if (ownedByCaller(*window)) return static_cast<int>(callWindowProc(hWnd, WM_GETTEXTLENGTH, 0, 0));
    UserLock g(userLock());
    return static_cast<int>(window->title.size());
}

BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Goes through sendMessage, so the procedure decides what is stored; a zero result becomes
    // FALSE.
    return sendMessage(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) ? TRUE : FALSE;
}

LRESULT WINAPI CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A null procedure gives 0 without a call.
    if (!lpPrevWndFunc) return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

namespace {

// Reads or writes one long value; `write` null reads. Under the user lock.
bool accessLongLocked(Window& w, int index, LONG_PTR* value, const LONG_PTR* write) {
    switch (index) {
    // Each case reads the old value before writing, so Set* returns what was there before.
    case GWLP_WNDPROC:
        *value = reinterpret_cast<LONG_PTR>(w.proc);
        if (write) w.proc = reinterpret_cast<WNDPROC>(*write);
        return true;
    case GWLP_HINSTANCE:
        *value = reinterpret_cast<LONG_PTR>(w.instance);
        if (write) w.instance = reinterpret_cast<HINSTANCE>(*write);
        return true;
    case GWLP_HWNDPARENT:
        *value = reinterpret_cast<LONG_PTR>(isTopLevelLocked(w) ? w.owner : (w.parent ? w.parent->handle : nullptr));
        if (write && isTopLevelLocked(w)) w.owner = reinterpret_cast<HWND>(*write);
        return true;
    case GWLP_ID:
        *value = w.id;
        if (write) w.id = *write;
        return true;
    case GWLP_USERDATA:
        *value = w.userData;
        if (write) w.userData = *write;
        return true;
    case GWL_STYLE:
        *value = static_cast<LONG_PTR>(static_cast<LONG>(w.style));
        // The style is stored as given; accessLong does the repainting and notifying afterwards.
        if (write) w.style = static_cast<DWORD>(*write);
        return true;
    case GWL_EXSTYLE:
        *value = static_cast<LONG_PTR>(static_cast<LONG>(w.exStyle));
        if (write) w.exStyle = static_cast<DWORD>(*write);
        return true;
    default:
        // The offset must leave room for a whole LONG_PTR. For example, with 16 extra bytes and an
        // 8-byte LONG_PTR, offsets 0 to 8 work and 9 fails.
        if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w.extra.size()) return false;
        std::memcpy(value, w.extra.data() + index, sizeof(LONG_PTR));
        if (write) std::memcpy(w.extra.data() + index, write, sizeof(LONG_PTR));
        return true;
    }
}

LONG_PTR accessLong(HWND hWnd, int index, const LONG_PTR* write) {
    auto window = findWindow(hWnd);
    // The desktop's values cannot be read or written.
    if (!window || window.get() == tables().desktop.get()) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A style write first offers the change through WM_STYLECHANGING; whatever the procedure
    // leaves in styleNew is what gets stored.
    bool styleChange = write && (index == GWL_STYLE || index == GWL_EXSTYLE);
    STYLESTRUCT styles{};
    if (styleChange) {
        {
            UserLock g(userLock());
            styles.styleOld = index == GWL_STYLE ? window->style : window->exStyle;
        }
        styles.styleNew = static_cast<DWORD>(*write);
        // Sent without the user lock held, since the procedure runs inside it.
        sendMessage(hWnd, WM_STYLECHANGING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&styles));
    }
    LONG_PTR value = 0;
    LONG_PTR newValue = styleChange ? static_cast<LONG_PTR>(styles.styleNew) : (write ? *write : 0);
    {
        UserLock g(userLock());
        if (!accessLongLocked(*window, index, &value, write ? &newValue : nullptr)) {
            Kernel::setLastError(ERROR_INVALID_INDEX);
            return 0;
        }
    }
    if (styleChange) {
        if (index == GWL_STYLE) refreshPaintable(window);
        sendMessage(hWnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&styles));
        if (index == GWL_STYLE) Desktop::windowsChanged(); // WS_VISIBLE
    }
    // Success is set explicitly, so a caller can tell a stored 0 from a failure.
    Kernel::setLastError(ERROR_SUCCESS);
    return value;
}

} // namespace

LONG_PTR WINAPI GetWindowLongPtrW(HWND hWnd, int nIndex) {
    return accessLong(hWnd, nIndex, nullptr);
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return accessLong(hWnd, nIndex, &dwNewLong);
}

LONG WINAPI GetWindowLongW(HWND hWnd, int nIndex) {
    // The 32-bit call truncates the value to LONG.
    return static_cast<LONG>(accessLong(hWnd, nIndex, nullptr));
}

LONG WINAPI SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    LONG_PTR value = dwNewLong;
    return static_cast<LONG>(accessLong(hWnd, nIndex, &value));
}

// ---- the tree -----------------------------------------------------------------------------------

HWND WINAPI GetDesktopWindow() {
    UserLock g(userLock());
    return tables().desktop->handle;
}

HWND WINAPI GetWindow(HWND hWnd, UINT uCmd) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // GW_CHILD gives the front child of the z-order.
    if (uCmd == GW_OWNER) return window->owner;
    if (uCmd == GW_CHILD) return window->children.empty() ? nullptr : window->children.front()->handle;
    // GW_ENABLEDPOPUP is always null.
    if (uCmd == GW_ENABLEDPOPUP) return nullptr;
    // A window with no parent has no siblings; for it, even an unknown command gives null without
    // an error.
    if (!window->parent) return nullptr;
    const auto& siblings = window->parent->children;
    auto self = std::find(siblings.begin(), siblings.end(), window.get());
    switch (uCmd) {
    case GW_HWNDFIRST:
        // `siblings` holds at least this window, so front and back exist.
        return siblings.front()->handle;
    case GW_HWNDLAST:
        return siblings.back()->handle;
    case GW_HWNDNEXT:
        return self + 1 < siblings.end() ? (*(self + 1))->handle : nullptr;
    case GW_HWNDPREV:
        return self > siblings.begin() ? (*(self - 1))->handle : nullptr;
    default:
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HWND WINAPI GetParent(HWND hWnd) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // A child gives its parent; a top-level window gives its owner, or null when it has none.
    if (window->style & WS_CHILD) return window->parent ? window->parent->handle : nullptr;
    return window->owner;
}

HWND WINAPI GetAncestor(HWND hwnd, UINT gaFlags) {
    UserLock g(userLock());
    auto window = findWindowLocked(hwnd);
    // The desktop has no ancestors.
    if (!window || window == tables().desktop) return nullptr;
    switch (gaFlags) {
    case GA_PARENT:
        // A message-only window reports no parent.
        return window->parent && window->parent != &tables().messageRoot ? window->parent->handle : nullptr;
    case GA_ROOT:
        return topLevelOfLocked(window.get())->handle;
    case GA_ROOTOWNER: {
        Window* w = topLevelOfLocked(window.get());
        // Follows owners up until one is missing or has no owner.
        while (w && w->owner)
            if (auto o = findWindowLocked(w->owner))
                w = o.get();
            else
                break;
        return w ? w->handle : nullptr;
    }
    default:
        return nullptr;
    }
}

namespace {

HWND setParentLocked(HWND hWndChild, HWND hWndNewParent) {
    auto window = findWindowLocked(hWndChild);
    auto& t = tables();
    if (!window || window == t.desktop) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Window* parent = t.desktop.get();
    if (hWndNewParent == HWND_MESSAGE) {
        parent = &t.messageRoot;
    } else if (hWndNewParent) {
        auto p = findWindowLocked(hWndNewParent);
        if (!p) {
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        // A window cannot become its own descendant.
        for (Window* a = p.get(); a; a = a->parent)
            if (a == window.get()) {
                Kernel::setLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
        parent = p.get();
    }
    HWND old = window->parent ? window->parent->handle : nullptr;
    // Leaving the message-only root reports null as the old parent, just as leaving the desktop
    // does not.
    if (window->parent == &t.messageRoot) old = nullptr;
    // The rectangles keep their numbers, now in the new parent's coordinates, as on Windows.
    unlinkLocked(*window);
    linkLocked(*parent, *window, HWND_TOP);
    window->messageOnly = parent == &t.messageRoot;
    return old;
}

} // namespace

HWND WINAPI SetParent(HWND hWndChild, HWND hWndNewParent) {
    HWND old;
    {
        UserLock g(userLock());
        old = setParentLocked(hWndChild, hWndNewParent);
    }
    // It may have become, or stopped being, a window other processes see.
    Desktop::windowsChanged();
    return old;
}

BOOL WINAPI IsChild(HWND hWndParent, HWND hWnd) {
    UserLock g(userLock());
    auto window = findWindowLocked(hWnd);
    if (!window) return FALSE;
    // The walk runs only while windows carry WS_CHILD, so owners and parents above a top-level
    // window are never matched.
    for (Window* w = window.get(); w && (w->style & WS_CHILD); w = w->parent)
        if (w->parent && w->parent->handle == hWndParent) return TRUE;
    return FALSE;
}

namespace {

// The windows of other processes FindWindowExW may answer: published top-level windows under the
// desktop, published message-only windows under HWND_MESSAGE.
HWND findForeignWindow(bool messageOnly, HWND after, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
    // Class atoms belong to their own process.
    if (lpszClass && isIntAtom(lpszClass)) return nullptr;
    // Matches start after `after`; an `after` that is never met returns null.
    bool started = !after;
    for (const auto& w : Desktop::foreignWindows()) {
        if (!started) {
            started = w.hwnd == after;
            continue;
        }
        if (w.record.messageOnly != messageOnly) continue;
        if (lpszClass && !sameClassName(w.record.className, lpszClass)) continue;
        if (lpszWindow && w.record.title != lpszWindow) continue;
        return w.hwnd;
    }
    return nullptr;
}

} // namespace

HWND WINAPI FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow) {
    // Only searches among top-level or message-only windows go on to other processes.
    const bool amongTopLevel = !hWndParent || hWndParent == HWND_MESSAGE;
    {
        UserLock g(userLock());
        auto& t = tables();
        Window* parent = t.desktop.get();
        if (hWndParent == HWND_MESSAGE) {
            parent = &t.messageRoot;
        } else if (hWndParent) {
            auto p = findWindowLocked(hWndParent);
            if (!p) {
                Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
                return nullptr;
            }
            parent = p.get();
        }
        // This process's windows come first, then those of other processes.
        if (!Desktop::isForeign(hWndChildAfter)) {
            const auto& list = parent->children;
            auto it = list.begin();
            if (hWndChildAfter) {
                it = std::find_if(list.begin(), list.end(), [&](Window* w) { return w->handle == hWndChildAfter; });
                // An `after` that is neither foreign nor among the children ends the search, with
                // no error set and no foreign search.
                if (it == list.end()) return nullptr;
                ++it;
            }
            for (; it != list.end(); ++it) {
                Window& w = **it;
                if (lpszClass && !classMatches(*w.windowClass, lpszClass)) continue;
                if (lpszWindow && w.title != lpszWindow) continue;
                return w.handle;
            }
        }
    }
    HWND found = nullptr;
    if (amongTopLevel) {
        // A local `after` means every foreign window is still ahead.
        const HWND after = Desktop::isForeign(hWndChildAfter) ? hWndChildAfter : nullptr;
        found = findForeignWindow(hWndParent == HWND_MESSAGE, after, lpszClass, lpszWindow);
    }
    // Not finding is not an error: the last error is cleared.
    if (!found) Kernel::setLastError(ERROR_SUCCESS);
    return found;
}

HWND WINAPI FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName) {
    return FindWindowExW(nullptr, nullptr, lpClassName, lpWindowName);
}

BOOL WINAPI EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam) {
    if (!lpEnumFunc) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A snapshot: the callback may create or destroy windows.
    for (auto& w : childWindows(nullptr))
        if (IsWindow(w->handle) && !lpEnumFunc(w->handle, lParam)) return FALSE;
    // Then the top-level windows of other processes.
    for (auto& w : Desktop::foreignWindows())
        if (!w.record.messageOnly && !lpEnumFunc(w.hwnd, lParam)) return FALSE;
    return TRUE;
}

HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
    UserLock g(userLock());
    auto window = findWindowLocked(hDlg);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Only direct children with WS_CHILD match, in z-order, and the first match wins.
    for (Window* c : window->children)
        if ((c->style & WS_CHILD) && c->id == nIDDlgItem) return c->handle;
    Kernel::setLastError(ERROR_CONTROL_ID_NOT_FOUND);
    return nullptr;
}
