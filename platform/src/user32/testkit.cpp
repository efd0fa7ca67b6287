// The window system's test hooks (bkplatform/windowing.h).
#include <atomic>
#include <map>

#include "bkplatform/windowing.h"
#include "gdi32/gdi.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// The number of upcoming calls that are to fail. failNext* sets each count, and each failing call
// takes one.
std::atomic<int> g_failRegisterClass{0};
std::atomic<int> g_failCreateWindow{0};

bool takeFailure(std::atomic<int>& counter) {
    // The compare-exchange loop takes a failure only while the count is positive, so two threads
    // can never both take the last failure or drive the count below zero; when the exchange fails,
    // `n` is reloaded.
    int n = counter.load();
    while (n > 0)
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    return false;
}

// Taken under the user lock (a leaf inside it).
struct Logs {
    std::mutex lock;
    // The log is keyed by handle, and a window's entries stay after it is destroyed until
    // clearMessageLog erases them.
    std::map<HWND, std::vector<Windowing::LoggedMessage>> byWindow;
};

Logs& logs() {
    static Logs l;
    return l;
}

} // namespace

namespace Bk::Platform::User {

bool takeRegisterClassFailure() {
    return takeFailure(g_failRegisterClass);
}

bool takeCreateWindowFailure() {
    return takeFailure(g_failCreateWindow);
}

void logMessage(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool dispatched) {
    auto& l = logs();
    // The log lock is the innermost lock: nothing else is locked while it is held.
    std::lock_guard g(l.lock);
    l.byWindow[window.handle].push_back({message, wParam, lParam, dispatched});
}

} // namespace Bk::Platform::User

namespace Bk::Platform::Windowing {

size_t pumpUntilIdle() {
    size_t dispatched = 0;
    MSG msg;
    // Drains the calling thread's queue without blocking and returns once nothing is left.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // WM_QUIT is posted again with the same exit code, so the caller's own loop still sees it;
        // it stops the pumping and is not counted.
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        ++dispatched;
    }
    return dispatched;
}

// Each hook here passes its arguments to the matching Input call unchanged; positions are screen
// coordinates.
void movePointer(POINT screen) {
    Input::pointerMoved(screen);
}

void pressButton(MouseButton button, POINT screen) {
    Input::pointerButton(button, true, screen);
}

void releaseButton(MouseButton button, POINT screen) {
    Input::pointerButton(button, false, screen);
}

void turnWheel(int delta, POINT screen, bool horizontal) {
    Input::wheel(delta, horizontal, screen);
}

void pointerLeaves(HWND topLevel) {
    Input::pointerLeft(topLevel);
}

void key(const KeyEvent& event) {
    Input::key(event);
}

void focusWindow(HWND topLevel, bool in) {
    Input::focusChanged(topLevel, in);
}

void requestClose(HWND topLevel) {
    Input::closeRequested(topLevel);
}

void configureWindow(HWND topLevel, RECT client, ShowState state) {
    Input::configured(topLevel, client, state);
}

// Unlike setDesktopFacts, which only stores the facts, this goes through Input::desktopChanged.
void changeDesktop(const DesktopFacts& facts) {
    Input::desktopChanged(facts);
}

DesktopFacts desktopFacts() {
    return User::desktopFacts();
}

void setDesktopFacts(const DesktopFacts& facts) {
    User::setDesktopFacts(facts);
}

void resetDesktopFacts() {
    User::resetDesktopFacts();
}

// Returns empty Pixels for an unknown window or for one whose top-level window has no surface. The
// size is cut to what the surface holds; for example, a client 300 wide at offset 50 in a surface
// 320 wide gives 270, and a negative result becomes 0.
Pixels clientPixels(HWND hwnd) {
    Pixels out;
    // The shared pointer keeps the surface alive after the user lock is released, so the pixels
    // are read under the surface's lock alone.
    std::shared_ptr<WindowSurface> surface;
    POINT offset;
    {
        UserLock g(userLock());
        auto window = findWindowLocked(hwnd);
        Window* top = window ? topLevelOfLocked(window.get()) : nullptr;
        // Either way `out` is returned with zero sizes and no words.
        if (!top || !top->surface) return out;
        surface = top->surface;
        offset = offsetInTopLevelLocked(*window);
        out.width = window->clientRect.right - window->clientRect.left;
        out.height = window->clientRect.bottom - window->clientRect.top;
    }
    auto& s = *surface->pixels;
    std::lock_guard g(s.lock);
    out.width = std::max(0, std::min(out.width, s.width() - static_cast<int>(offset.x)));
    out.height = std::max(0, std::min(out.height, s.height() - static_cast<int>(offset.y)));
    out.words.resize(static_cast<size_t>(out.width) * static_cast<size_t>(out.height));
    if (out.width > 0 && out.height > 0)
        s.read(RECT{offset.x, offset.y, offset.x + out.width, offset.y + out.height}, out.words.data(),
               static_cast<size_t>(out.width));
    return out;
}

void logMessages(HWND hwnd, bool on) {
    UserLock g(userLock());
    // An unknown handle is ignored without an error.
    if (auto window = findWindowLocked(hwnd)) window->logging = on;
}

std::vector<LoggedMessage> messageLog(HWND hwnd) {
    auto& l = logs();
    std::lock_guard g(l.lock);
    auto found = l.byWindow.find(hwnd);
    // Returns a copy, so the caller can read it while logging goes on.
    return found == l.byWindow.end() ? std::vector<LoggedMessage>{} : found->second;
}

std::vector<UINT> loggedMessages(HWND hwnd) {
    std::vector<UINT> numbers;
    for (const auto& m : messageLog(hwnd)) numbers.push_back(m.message);
    return numbers;
}

void clearMessageLog(HWND hwnd) {
    auto& l = logs();
    std::lock_guard g(l.lock);
    l.byWindow.erase(hwnd);
}

// Known messages map to their names. Other messages at or above WM_APP become WM_APP+n, then those
// at or above WM_USER become WM_USER+n, and the rest are shown in hex with at least four digits.
std::string messageName(UINT message) {
    static const std::map<UINT, const char*> names = {
        {WM_NULL, "WM_NULL"},
        {WM_CREATE, "WM_CREATE"},
        {WM_DESTROY, "WM_DESTROY"},
        {WM_MOVE, "WM_MOVE"},
        {WM_SIZE, "WM_SIZE"},
        {WM_ACTIVATE, "WM_ACTIVATE"},
        {WM_SETFOCUS, "WM_SETFOCUS"},
        {WM_KILLFOCUS, "WM_KILLFOCUS"},
        {WM_ENABLE, "WM_ENABLE"},
        {WM_SETTEXT, "WM_SETTEXT"},
        {WM_GETTEXT, "WM_GETTEXT"},
        {WM_GETTEXTLENGTH, "WM_GETTEXTLENGTH"},
        {WM_PAINT, "WM_PAINT"},
        {WM_CLOSE, "WM_CLOSE"},
        {WM_QUIT, "WM_QUIT"},
        {WM_ERASEBKGND, "WM_ERASEBKGND"},
        {WM_SHOWWINDOW, "WM_SHOWWINDOW"},
        {WM_ACTIVATEAPP, "WM_ACTIVATEAPP"},
        {WM_CANCELMODE, "WM_CANCELMODE"},
        {WM_SETCURSOR, "WM_SETCURSOR"},
        {WM_MOUSEACTIVATE, "WM_MOUSEACTIVATE"},
        {WM_CHILDACTIVATE, "WM_CHILDACTIVATE"},
        {WM_GETMINMAXINFO, "WM_GETMINMAXINFO"},
        {WM_WINDOWPOSCHANGING, "WM_WINDOWPOSCHANGING"},
        {WM_WINDOWPOSCHANGED, "WM_WINDOWPOSCHANGED"},
        {WM_COPYDATA, "WM_COPYDATA"},
        {WM_STYLECHANGING, "WM_STYLECHANGING"},
        {WM_STYLECHANGED, "WM_STYLECHANGED"},
        {WM_DISPLAYCHANGE, "WM_DISPLAYCHANGE"},
        {WM_GETICON, "WM_GETICON"},
        {WM_SETICON, "WM_SETICON"},
        {WM_NCCREATE, "WM_NCCREATE"},
        {WM_NCDESTROY, "WM_NCDESTROY"},
        {WM_NCCALCSIZE, "WM_NCCALCSIZE"},
        {WM_NCHITTEST, "WM_NCHITTEST"},
        {WM_NCPAINT, "WM_NCPAINT"},
        {WM_NCACTIVATE, "WM_NCACTIVATE"},
        {WM_NCMOUSEMOVE, "WM_NCMOUSEMOVE"},
        {WM_NCLBUTTONDOWN, "WM_NCLBUTTONDOWN"},
        {WM_NCLBUTTONUP, "WM_NCLBUTTONUP"},
        {WM_INPUT, "WM_INPUT"},
        {WM_KEYDOWN, "WM_KEYDOWN"},
        {WM_KEYUP, "WM_KEYUP"},
        {WM_CHAR, "WM_CHAR"},
        {WM_DEADCHAR, "WM_DEADCHAR"},
        {WM_SYSKEYDOWN, "WM_SYSKEYDOWN"},
        {WM_SYSKEYUP, "WM_SYSKEYUP"},
        {WM_SYSCHAR, "WM_SYSCHAR"},
        {WM_SYSDEADCHAR, "WM_SYSDEADCHAR"},
        {WM_COMMAND, "WM_COMMAND"},
        {WM_SYSCOMMAND, "WM_SYSCOMMAND"},
        {WM_TIMER, "WM_TIMER"},
        {WM_INITMENUPOPUP, "WM_INITMENUPOPUP"},
        {WM_MOUSEMOVE, "WM_MOUSEMOVE"},
        {WM_LBUTTONDOWN, "WM_LBUTTONDOWN"},
        {WM_LBUTTONUP, "WM_LBUTTONUP"},
        {WM_LBUTTONDBLCLK, "WM_LBUTTONDBLCLK"},
        {WM_RBUTTONDOWN, "WM_RBUTTONDOWN"},
        {WM_RBUTTONUP, "WM_RBUTTONUP"},
        {WM_RBUTTONDBLCLK, "WM_RBUTTONDBLCLK"},
        {WM_MBUTTONDOWN, "WM_MBUTTONDOWN"},
        {WM_MBUTTONUP, "WM_MBUTTONUP"},
        {WM_MBUTTONDBLCLK, "WM_MBUTTONDBLCLK"},
        {WM_MOUSEWHEEL, "WM_MOUSEWHEEL"},
        {WM_XBUTTONDOWN, "WM_XBUTTONDOWN"},
        {WM_XBUTTONUP, "WM_XBUTTONUP"},
        {WM_MOUSEHWHEEL, "WM_MOUSEHWHEEL"},
        {WM_PARENTNOTIFY, "WM_PARENTNOTIFY"},
        {WM_CAPTURECHANGED, "WM_CAPTURECHANGED"},
        {WM_POWERBROADCAST, "WM_POWERBROADCAST"},
        {WM_DEVICECHANGE, "WM_DEVICECHANGE"},
        {WM_MOUSELEAVE, "WM_MOUSELEAVE"},
        {WM_DPICHANGED, "WM_DPICHANGED"},
    };
    auto found = names.find(message);
    if (found != names.end()) return found->second;
    // WM_APP is tested first because it lies above WM_USER.
    if (message >= WM_APP) return "WM_APP+" + std::to_string(message - WM_APP);
    if (message >= WM_USER) return "WM_USER+" + std::to_string(message - WM_USER);
    return "0x" + [&] {
        char text[8];
        // Only values below WM_USER reach this point, so the hex text fits the eight-character
        // buffer.
        std::snprintf(text, sizeof(text), "%04X", message);
        return std::string(text);
    }();
}

void failNextRegisterClass(int count) {
    // The count is replaced, not added to; a negative or zero count cancels any failures still
    // pending.
    g_failRegisterClass = std::max(count, 0);
}

void failNextCreateWindow(int count) {
    g_failCreateWindow = std::max(count, 0);
}

size_t liveWindows() {
    // allWindows leaves out the desktop, so only created windows are counted.
    return allWindows().size();
}

size_t registeredClasses() {
    // The built-in STATIC class is not counted.
    return userClassCount();
}

size_t activeTimers() {
    return liveTimers();
}

size_t gdiObjects() {
    return Gdi::liveObjects();
}

} // namespace Bk::Platform::Windowing
