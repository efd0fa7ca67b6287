// Stand-ins for window-core calls whose implementation is on its way; the real ones replace them.
#include "bkplatform/windowing.h"
#include "user32/presenter.h"
#include "user32/window_core.h"

using namespace Bk::Platform;

// Being weak, this definition gives way to any strong definition of the same symbol at link time.
// It visits the desktop's children in z-order and stops at the first callback that returns FALSE,
// yet it returns TRUE either way.
__attribute__((weak)) BOOL WINAPI EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    for (auto& w : User::childWindows(nullptr))
        if (!proc(w->handle, lParam)) break;
    return TRUE;
}

// Every one of the 256 entries is written as zero, so every key reads as up; the caller's buffer
// must hold at least 256 bytes.
__attribute__((weak)) BOOL WINAPI GetKeyboardState(BYTE* state) {
    for (int i = 0; i < 256; ++i)
        state[i] = 0;
    return TRUE;
}

// Only GWL_STYLE yields a value; any other index, and any handle that findWindow does not know,
// gives 0.
__attribute__((weak)) LONG WINAPI GetWindowLongW(HWND hwnd, int index) {
    auto window = User::findWindow(hwnd);
    return window && index == GWL_STYLE ? static_cast<LONG>(window->style) : 0;
}

namespace Bk::Platform::User {
__attribute__((weak)) std::optional<KeyLookup> keyLookupOf(const MSG&) {
    return std::nullopt;
}
} // namespace Bk::Platform::User

namespace Bk::Platform::Windowing {
__attribute__((weak)) void key(const KeyEvent&) {}
} // namespace Bk::Platform::Windowing

namespace {

// A single primary monitor whose work area is the whole screen, with the screen and the virtual
// screen the same rectangle.
Bk::Platform::Windowing::DesktopFacts defaultFacts() {
    Bk::Platform::Windowing::DesktopFacts facts;
    const RECT screen{0, 0, 1280, 800};
    facts.monitors.push_back({screen, screen, true});
    facts.screen = facts.virtualScreen = screen;
    return facts;
}

struct Store {
    std::mutex lock;
    Bk::Platform::Windowing::DesktopFacts facts = defaultFacts();
};

Store& store() {
    // A function-local static, so it is built on first use and that construction is thread-safe.
    static Store s;
    return s;
}

} // namespace

namespace Bk::Platform::User {
// The facts are copied out while the lock is held, so a reader never sees a set half written by
// setDesktopFacts.
__attribute__((weak)) DesktopFacts desktopFacts() {
    std::lock_guard g(store().lock);
    return store().facts;
}
__attribute__((weak)) void setDesktopFacts(const DesktopFacts& facts) {
    std::lock_guard g(store().lock);
    store().facts = facts;
}
} // namespace Bk::Platform::User

namespace Bk::Platform::Windowing {
__attribute__((weak)) DesktopFacts desktopFacts() {
    return User::desktopFacts();
}
__attribute__((weak)) void setDesktopFacts(const DesktopFacts& facts) {
    User::setDesktopFacts(facts);
}
// Puts back the one-monitor facts that the store starts with.
__attribute__((weak)) void resetDesktopFacts() {
    User::setDesktopFacts(defaultFacts());
}
} // namespace Bk::Platform::Windowing

__attribute__((weak)) BOOL WINAPI IsIconic(HWND) {
    return FALSE;
}
__attribute__((weak)) BOOL WINAPI GetWindowPlacement(HWND, WINDOWPLACEMENT*) {
    return FALSE;
}
__attribute__((weak)) BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rect) {
    // A known window reports an all-zero rectangle; an unknown handle gives FALSE and leaves
    // `rect` untouched.
    if (!User::findWindow(hwnd)) return FALSE;
    *rect = RECT{};
    return TRUE;
}
