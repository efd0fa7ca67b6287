/*
 * Reads the modifier word and runs a hidden message-only window through which other threads reach
 * event targets on the creating thread. A poster sends WM_COMMAND with the event number in wParam
 * and a key in lParam. The window procedure looks the key up in a locked map and calls that
 * target's sendEvent. initAsyncEvents must come before registration, and destroyAsyncEventWindow
 * empties the map and destroys the lock.
 */
#include "uia/monolith/src/event_target.h"

#include <cstdio>
#include <map>

#include "common/text.h"
#include "common/threads.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"

namespace Bk::UIA {

namespace {

constexpr uint32_t kKindAsyncAlt = 8;

bool isDown(int vk) {
    // The high bit of GetKeyState means the key is down in the key state of this thread's
    // messages.
    return (GetKeyState(vk) & 0x8000) != 0;
}

struct AsyncEventWindow {
    Bk::GP::Mutex* lock = nullptr;
    ATOM atom = 0;
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::map<uint32_t, EventTarget*> targets;
};

AsyncEventWindow g_async;

} // namespace

uint32_t getKeyboardModifiers() {
    uint32_t word = 0;
    if (isDown(VK_SHIFT)) word |= kModifierShift;
    if (isDown(VK_CONTROL)) word |= kModifierControl;
    if (isDown(VK_MENU)) word |= kModifierAlt;
    // The low bit is the toggle, so Caps Lock counts while it is on, not while it is held.
    if (GetKeyState(VK_CAPITAL) & 1) word |= kModifierCapsLock;
    if (!word) return 0;
    if (isDown(VK_LWIN) || isDown(VK_RWIN)) word |= kModifierWindows;
    Application* application = AppModule::getApplication();
    // For an application of kind 8, Alt also counts when GetAsyncKeyState sees it down right now.
    if (application && application->getKind() == kKindAsyncAlt && (GetAsyncKeyState(VK_MENU) & 0x8000))
        word |= kModifierAlt;
    return word;
}

bool initAsyncEvents() {
    if (!Bk::GP::Mutex::create(g_async.lock)) return false;
    if (createAsyncEventWindow()) return true;
    // Destroying the lock made above means a failed start leaves nothing behind.
    Bk::GP::Mutex::destroy(g_async.lock);
    return false;
}

bool createAsyncEventWindow() {
    // A second start-up of the layer keeps the window it has.
    if (g_async.hwnd) return true;
    // The address of the handle's variable makes the name unique to the process.
    char narrow[256];
    std::snprintf(narrow, sizeof narrow, "BkAsyncEventTargetWndClass%p", static_cast<void*>(&g_async.hwnd));
    const std::u16string name = Bk::GP::toWideString(narrow);

    WNDCLASSW wc{};
    wc.lpfnWndProc = asyncEventWndProc;
    wc.lpszClassName = name.c_str();
    g_async.atom = RegisterClassW(&wc);
    if (!g_async.atom) return false;
    // HWND_MESSAGE makes a message-only window that is never shown and only receives messages.
    g_async.hwnd = CreateWindowExW(0, MAKEINTATOM(g_async.atom), u"AsyncEventTargetWindow", 0, 0, 0, 1, 1,
                                   HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!g_async.hwnd) {
        UnregisterClassW(MAKEINTATOM(g_async.atom), nullptr);
        g_async.atom = 0;
        return false;
    }
    g_async.threadId = GetCurrentThreadId();
    return true;
}

void destroyAsyncEventWindow() {
    if (g_async.hwnd) DestroyWindow(g_async.hwnd);
    if (g_async.atom) UnregisterClassW(MAKEINTATOM(g_async.atom), nullptr);
    g_async.hwnd = nullptr;
    g_async.atom = 0;
    g_async.threadId = 0;
    {
        Bk::GP::ScopedLock held(g_async.lock);
        g_async.targets.clear();
    }
    Bk::GP::Mutex::destroy(g_async.lock);
}

LRESULT CALLBACK asyncEventWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        dispatchAsyncEvent(static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam));
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool dispatchAsyncEvent(uint32_t eventNumber, uint32_t key) {
    Bk::GP::ScopedLock held(g_async.lock);
    auto found = g_async.targets.find(key);
    if (found == g_async.targets.end()) return false;
    uint8_t scratch = 0;
    // The target gets a pointer to a one-byte zero. The lock stays held during delivery, so
    // unregistering on another thread waits until delivery ends.
    return found->second->sendEvent(eventNumber, &scratch);
}

bool registerAsyncTarget(uint32_t key, EventTarget* target) {
    if (!g_async.hwnd || !target) return false;
    Bk::GP::ScopedLock held(g_async.lock);
    // emplace never replaces: a taken key keeps its first target and the call returns false.
    return g_async.targets.emplace(key, target).second;
}

void unregisterAsyncTarget(uint32_t key) {
    // Without a lock there is no map to change.
    if (!g_async.lock) return;
    Bk::GP::ScopedLock held(g_async.lock);
    g_async.targets.erase(key);
}

HWND getAsyncEventWindow() {
    return g_async.hwnd;
}

} // namespace Bk::UIA
