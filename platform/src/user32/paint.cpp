// The paint cycle: update regions, WM_PAINT made at retrieval, BeginPaint/EndPaint and the damage
// handed to the presenter.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/kernel.h"
#include "gdi32/gdi.h"
#include "user32/paint_log.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Surfaces the calling thread drew into since it last handed damage to the presenter.
thread_local std::vector<std::weak_ptr<WindowSurface>> t_dirty;

// A line goes out in one write on a descriptor opened for appending, so that writers of other
// threads and processes never split it and no buffer is flushed on each line.
struct PaintLogFile {
    // Stays -1 when BK_PAINT_LOG is unset or empty, or when the open fails; PaintLog::enabled
    // reads that as the log being off.
    int fd = -1;
    PaintLogFile() {
        if (const char* path = std::getenv("BK_PAINT_LOG"); path && *path)
            fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
};

PaintLogFile& paintLog() {
    // The object is never deleted, so no destructor runs at exit and the descriptor stays usable
    // for threads that are still painting while static objects are torn down.
    static auto* log = new PaintLogFile; // written until the last thread ends
    return *log;
}

// The paints under way on this thread (a paint may run inside another's).
thread_local std::vector<std::pair<HDC, int64_t>> t_paintStarts;

// BeginPaint refuses a window whose recorded threadId is not the calling thread's, failing with
// ERROR_INVALID_PARAMETER.
bool ownedByCaller(const Window& window) {
    return window.threadId == GetCurrentThreadId();
}

// The client rectangle moved to the origin, the frame in which update regions are clipped: a
// client rect of {10,20,110,70} gives {0,0,100,50}.
RECT clientArea(const Window& window) {
    return RECT{0, 0, window.clientRect.right - window.clientRect.left, window.clientRect.bottom - window.clientRect.top};
}

// Takes the surface's damage and clears it under the pixel lock, checks under the user lock that
// the top-level window still exists and is presented, and calls the presenter with neither lock
// held. Damage of a window that is gone or not presented is dropped, not kept for later.
void presentDamage(const std::shared_ptr<WindowSurface>& surface) {
    std::vector<RECT> rects;
    {
        std::lock_guard g(surface->pixels->lock);
        if (surface->damage.empty()) return;
        rects = surface->damage.rects();
        surface->damage.clear();
    }
    bool presented;
    {
        UserLock g(userLock());
        auto w = findWindowLocked(surface->topLevel);
        presented = w && w->presented;
    }
    if (presented) presenter()->present(surface->topLevel, rects);
}

} // namespace

namespace Bk::Platform::User {

// Holds the user lock only to look up the window and its client size, then works under the queue
// lock. With `validate` set it removes `rect` (null: everything) from the update region; otherwise
// it adds `rect` clipped to the client area. A window stays in the queue's painting list while its
// update region is non-empty.
void invalidateWindow(const std::shared_ptr<Window>& window, const RECT* rect, bool erase, bool validate) {
    RECT client;
    {
        UserLock g(userLock());
        if (!findWindowLocked(window->handle) || !window->queue) return;
        client = clientArea(*window);
    }
    auto& q = *window->queue;
    bool wake = false;
    {
        std::lock_guard g(q.lock);
        // Checked again under the queue lock, because `gone` may have been set after the user lock
        // was released.
        if (window->gone) return;
        if (validate) {
            if (rect)
                window->update.subtract(*rect);
            else
                window->update.clear();
            // Once nothing is left to paint, the pending erase is dropped as well and the window
            // leaves the painting list.
            if (window->update.empty()) {
                window->erasePending = false;
                std::erase(q.painting, window);
            }
        } else {
            // Only the part inside the client area counts: {-10,-10,20,20} on a 100x50 client adds
            // {0,0,20,20}, and a rect wholly outside adds nothing and wakes no one.
            RECT r = rect ? intersectRects(*rect, client) : client;
            if (isEmptyRect(r)) return;
            window->update.add(r);
            if (erase) window->erasePending = true;
            // A window is listed once, however often it is invalidated.
            if (std::find(q.painting.begin(), q.painting.end(), window) == q.painting.end()) q.painting.push_back(window);
            // A window that is not paintable collects damage without waking its thread;
            // refreshPaintable wakes it later.
            wake = window->paintable;
        }
    }
    if (wake) wakeQueue(q, QS_PAINT);
}

// Walks the window and all its descendants with an explicit stack under the user lock, and only
// records each new `paintable` value there. Each window's queue lock is taken afterwards, with the
// user lock released.
void refreshPaintable(const std::shared_ptr<Window>& window) {
    std::vector<std::pair<std::shared_ptr<Window>, bool>> changes;
    {
        UserLock g(userLock());
        std::vector<Window*> pending{window.get()};
        while (!pending.empty()) {
            Window* w = pending.back();
            pending.pop_back();
            Window* top = topLevelOfLocked(w);
            // A window is paintable when it is really visible and its top-level window is not
            // minimised; a window with no top-level window gets false.
            bool paintable = reallyVisibleLocked(*w) && top && top->show != ShowState::Minimized;
            // The raw pointer is turned back into a shared pointer through the handle, and windows
            // no longer registered are skipped.
            if (auto shared = findWindowLocked(w->handle)) changes.emplace_back(shared, paintable);
            pending.insert(pending.end(), w->children.begin(), w->children.end());
        }
    }
    for (auto& [w, paintable] : changes) {
        if (!w->queue) continue;
        bool wake;
        {
            std::lock_guard g(w->queue->lock);
            // Wakes only on the change to paintable while damage is waiting, which covers damage
            // collected while the window was hidden or minimised.
            wake = paintable && !w->paintable && !w->update.empty();
            w->paintable = paintable;
        }
        if (wake) wakeQueue(*w->queue, QS_PAINT);
    }
}

void dropUpdateRegion(const std::shared_ptr<Window>& window) {
    invalidateWindow(window, nullptr, false, true);
}

// A surface is listed at most once between flushes. Weak pointers let a surface destroyed before
// the flush be skipped rather than kept alive.
void noteDamage(const std::shared_ptr<WindowSurface>& surface) {
    for (auto& weak : t_dirty)
        if (weak.lock() == surface) return;
    t_dirty.push_back(surface);
}

void flushDamage() {
    // The thread's list is emptied before any present, so the next flush starts empty.
    auto dirty = std::exchange(t_dirty, {});
    for (auto& weak : dirty)
        if (auto surface = weak.lock()) presentDamage(surface);
}

} // namespace Bk::Platform::User

BOOL WINAPI InvalidateRect(HWND hWnd, const RECT* lpRect, BOOL bErase) {
    if (!hWnd) {
        // Every top-level window of the program.
        for (auto& w : childWindows(nullptr)) invalidateWindow(w, nullptr, bErase != FALSE);
        return TRUE;
    }
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    invalidateWindow(window, lpRect, bErase != FALSE);
    return TRUE;
}

BOOL WINAPI ValidateRect(HWND hWnd, const RECT* lpRect) {
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    invalidateWindow(window, lpRect, false, true);
    return TRUE;
}

// The erase flag is ignored. The region's bounds are written even when the region is empty, and
// the result says whether anything is left to paint.
BOOL WINAPI GetUpdateRect(HWND hWnd, LPRECT lpRect, BOOL) {
    auto window = findWindow(hWnd);
    if (!window || !window->queue) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::lock_guard g(window->queue->lock);
    RECT bounds = window->update.bounds();
    if (lpRect) *lpRect = bounds;
    return window->update.empty() ? FALSE : TRUE;
}

BOOL WINAPI UpdateWindow(HWND hWnd) {
    auto window = findWindow(hWnd);
    if (!window || !window->queue) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    bool due;
    {
        std::lock_guard g(window->queue->lock);
        due = window->paintable && !window->update.empty();
    }
    // Sent only when the window is paintable and has damage; otherwise the call succeeds without
    // painting.
    if (due) sendMessage(hWnd, WM_PAINT, 0, 0);
    return TRUE;
}

BOOL WINAPI RedrawWindow(HWND hWnd, const RECT* lprcUpdate, HRGN hrgnUpdate, UINT flags) {
    // Any update region given as an HRGN fails with ERROR_INVALID_PARAMETER; only lprcUpdate is
    // honoured.
    if (hrgnUpdate) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::vector<std::shared_ptr<Window>> windows{window};
    // The index loop reads windows.size() on each pass, so the children it appends are expanded
    // too, and every descendant is collected.
    if (flags & RDW_ALLCHILDREN)
        for (size_t i = 0; i < windows.size(); ++i)
            for (auto& c : childWindows(windows[i]->handle)) windows.push_back(c);
    for (auto& w : windows) {
        // lprcUpdate is taken in hWnd's client coordinates, so descendants are given their whole
        // client area instead.
        const RECT* rect = w == window ? lprcUpdate : nullptr;
        if (flags & RDW_INVALIDATE) invalidateWindow(w, rect, (flags & RDW_ERASE) != 0);
        // When both RDW_INVALIDATE and RDW_VALIDATE are set, validation runs second and wins.
        if (flags & RDW_VALIDATE) invalidateWindow(w, rect, false, true);
    }
    if (flags & (RDW_UPDATENOW | RDW_ERASENOW))
        for (auto& w : windows) UpdateWindow(w->handle);
    return TRUE;
}

// The update region and erase flag are taken under the queue lock, so an invalidation arriving
// during the paint starts a new region for the next WM_PAINT. The region is then clipped to the
// current client area, and the DC draws on the top-level window's surface at this window's offset.
HDC WINAPI BeginPaint(HWND hWnd, LPPAINTSTRUCT lpPaint) {
    auto window = findWindow(hWnd);
    if (!window || !window->queue || !lpPaint || !ownedByCaller(*window)) {
        Kernel::setLastError(window ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Region update;
    bool erase;
    {
        std::lock_guard g(window->queue->lock);
        update = std::move(window->update);
        // The moved-from region is cleared, so the window is left with an empty update region
        // whatever the move left in it.
        window->update.clear();
        erase = std::exchange(window->erasePending, false);
        std::erase(window->queue->painting, window);
    }
    std::shared_ptr<WindowSurface> surface;
    POINT offset;
    {
        UserLock g(userLock());
        // Clipped again because the client area may have shrunk since the damage was recorded.
        update.intersect(clientArea(*window));
        Window* top = topLevelOfLocked(window.get());
        if (top) surface = top->surface;
        offset = offsetInTopLevelLocked(*window);
    }
    HDC hdc = Bk::Platform::Gdi::createWindowDC(hWnd, surface, offset, update);
    *lpPaint = PAINTSTRUCT{};
    lpPaint->hdc = hdc;
    lpPaint->rcPaint = update.bounds();
    // The start is keyed by the DC so that EndPaint finds the right one when paints nest.
    if (PaintLog::enabled()) t_paintStarts.emplace_back(hdc, PaintLog::now());
    // fErase is TRUE when WM_ERASEBKGND returned zero, which tells the program the background
    // still needs erasing.
    if (erase) lpPaint->fErase = callWindowProc(hWnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) ? FALSE : TRUE;
    return hdc;
}

BOOL WINAPI EndPaint(HWND, const PAINTSTRUCT* lpPaint) {
    if (!lpPaint) return FALSE;
    // The DC is released before the log line is written, so the logged duration includes the
    // release.
    Bk::Platform::Gdi::releaseWindowDC(lpPaint->hdc);
    auto started = std::find_if(t_paintStarts.begin(), t_paintStarts.end(),
                                [&](const auto& p) { return p.first == lpPaint->hdc; });
    if (started != t_paintStarts.end()) {
        const int64_t start = started->second;
        t_paintStarts.erase(started);
        PaintLog::write('P', start, lpPaint->rcPaint);
    }
    return TRUE;
}

namespace Bk::Platform::User::PaintLog {

bool enabled() {
    return paintLog().fd >= 0;
}

int64_t now() {
    // The steady clock is used so that changes to the wall clock do not distort durations.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void write(char kind, int64_t start, const RECT& r) {
    const int64_t end = now();
    // The longest possible line is 92 characters: kind, two 64-bit numbers of at most 20
    // characters, four ints of at most 11, six spaces and a newline.
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%c %lld %lld %d %d %d %d\n", kind,
                                     static_cast<long long>(start), static_cast<long long>(end - start),
                                     int(r.left), int(r.top), int(r.right), int(r.bottom));
    // A log that cannot be written is no reason to disturb the program.
    if (length > 0) (void)!::write(paintLog().fd, line, static_cast<size_t>(length));
}

} // namespace Bk::Platform::User::PaintLog
