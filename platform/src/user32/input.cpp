// Input: what the presenter (or a test) injects, routed to the queue of the thread that owns the
// window concerned, and turned into mouse and keyboard messages when that thread retrieves it;
// the key state, leave tracking, the cursor and raw mouse input.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "user32/keyboard_layout.h"
#include "user32/nonclient.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Half-open test: the right and bottom edges lie outside, so for {0,0,10,10} the point (10,5)
// misses while (9,5) hits.
bool contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// The deepest visible, enabled window under a screen point, starting from `start` (a top-level
// window) or from every top-level window in z-order. `inClient` tells whether the point is over its
// client area.
Window* hitTestLocked(POINT screen, Window* start, bool& inClient) {
    inClient = false;
    Window* found = nullptr;
    // Top-level candidates need only be visible and contain the point; the WS_DISABLED check
    // applies only to the children during the descent below.
    auto fits = [&](Window& w) { return (w.style & WS_VISIBLE) && contains(w.windowRect, screen); };
    if (start) {
        if (fits(*start)) found = start;
    } else {
        // The first visible top-level window whose window rectangle holds the point wins, so the
        // order of the desktop's children decides between overlapping windows.
        for (Window* w : desktopLocked().children)
            if (fits(*w)) {
                found = w;
                break;
            }
    }
    if (!found) return nullptr;
    // `local` stays in the coordinates of the current window's parent, the same ones its
    // windowRect and clientRect are compared in; for a top-level window that means screen
    // coordinates.
    POINT local = screen;
    for (;;) {
        inClient = contains(found->clientRect, local);
        if (!inClient) return found;
        // Children's rectangles are relative to the parent's client origin. For example, with a
        // clientRect of {108,130,392,292} and a screen point of (150,160), `inside` is (42,30),
        // which a child at {0,0,100,50} contains.
        POINT inside{local.x - found->clientRect.left, local.y - found->clientRect.top};
        Window* next = nullptr;
        for (Window* c : found->children)
            if ((c->style & WS_VISIBLE) && !(c->style & WS_DISABLED) && contains(c->windowRect, inside)) {
                next = c;
                break;
            }
        // No child holds the point, so `found` is returned with inClient still true.
        if (!next) return found;
        found = next;
        local = inside;
    }
}

bool enabledLocked(Window* window) {
    // The loop checks the window and each ancestor that has a parent; the parentless window at the
    // top of the chain is never checked.
    for (Window* w = window; w && w->parent; w = w->parent)
        if (w->style & WS_DISABLED) return false;
    return true;
}

// Builds the MK_ flags of mouse-message wParams from the down bits of a key table; Alt has no MK_
// flag and is ignored.
WPARAM mouseKeyStateLocked(const std::array<BYTE, 256>& keys) {
    WPARAM mk = 0;
    if (keys[VK_LBUTTON] & 0x80) mk |= MK_LBUTTON;
    if (keys[VK_RBUTTON] & 0x80) mk |= MK_RBUTTON;
    if (keys[VK_MBUTTON] & 0x80) mk |= MK_MBUTTON;
    if (keys[VK_XBUTTON1] & 0x80) mk |= MK_XBUTTON1;
    if (keys[VK_XBUTTON2] & 0x80) mk |= MK_XBUTTON2;
    if (keys[VK_SHIFT] & 0x80) mk |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80) mk |= MK_CONTROL;
    return mk;
}

// Sets a key down or up in a key-state table; a press toggles its low bit, as Win32 does. The
// left/right keys also set their generic key.
void applyKey(std::array<BYTE, 256>& keys, int vk, bool down) {
    // The low toggle bit flips only on an up-to-down transition, so repeated downs leave it alone.
    // Example: 0x00 press → 0x81, repeat → 0x81, release → 0x01, press → 0x80.
    auto set = [&](int k) {
        if (down) {
            if (!(keys[k] & 0x80)) keys[k] ^= 0x01;
            keys[k] |= 0x80;
        } else {
            keys[k] &= static_cast<BYTE>(~0x80);
        }
    };
    set(vk);
    int generic = 0, left = 0, right = 0;
    switch (vk) {
    case VK_LSHIFT:
    case VK_RSHIFT:
        generic = VK_SHIFT, left = VK_LSHIFT, right = VK_RSHIFT;
        break;
    case VK_LCONTROL:
    case VK_RCONTROL:
        generic = VK_CONTROL, left = VK_LCONTROL, right = VK_RCONTROL;
        break;
    case VK_LMENU:
    case VK_RMENU:
        generic = VK_MENU, left = VK_LMENU, right = VK_RMENU;
        break;
    default:
        return;
    }
    // The generic key is down while either side is down, and it toggles only when it goes down.
    // Example: LShift down (generic 0x81), RShift down (still 0x81), LShift up (still down),
    // RShift up → 0x01.
    bool anyDown = (keys[left] | keys[right]) & 0x80;
    if (anyDown && !(keys[generic] & 0x80)) keys[generic] ^= 0x01;
    keys[generic] = static_cast<BYTE>((keys[generic] & 0x01) | (anyDown ? 0x80 : 0));
}

// The left/right key a generic one stands for, by its scan code and extended flag.
int specificKey(const KeyEvent& e) {
    // Shift is told apart by scan code (0x36 picks the right key, any other the left), Control and
    // Alt by the extended flag. Any other vk is masked to a byte so it can index the 256-entry
    // tables.
    switch (e.vk) {
    case VK_SHIFT:
        return e.scanCode == 0x36 ? VK_RSHIFT : VK_LSHIFT;
    case VK_CONTROL:
        return e.extended ? VK_RCONTROL : VK_LCONTROL;
    case VK_MENU:
        return e.extended ? VK_RMENU : VK_LMENU;
    default:
        return static_cast<int>(e.vk & 0xFF);
    }
}


// X1 and X2 share WM_XBUTTON messages; pointerButton puts the button in the high word of wParam.
UINT buttonMessage(MouseButton button, bool down) {
    switch (button) {
    case MouseButton::Left:
        return down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
    case MouseButton::Right:
        return down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
    case MouseButton::Middle:
        return down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
    default:
        return down ? WM_XBUTTONDOWN : WM_XBUTTONUP;
    }
}

// Any button not listed, that is X2, maps to VK_XBUTTON2.
int buttonKey(MouseButton button) {
    switch (button) {
    case MouseButton::Left:
        return VK_LBUTTON;
    case MouseButton::Right:
        return VK_RBUTTON;
    case MouseButton::Middle:
        return VK_MBUTTON;
    case MouseButton::X1:
        return VK_XBUTTON1;
    default:
        return VK_XBUTTON2;
    }
}

bool isButtonDown(UINT m) {
    // Only plain presses count here, not double clicks.
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN || m == WM_XBUTTONDOWN;
}

// Gives the QS_ bit that wakes a waiting thread. A leave wakes like a move, and everything not
// named here, wheel turns included, wakes as a button.
UINT queueBitsOf(UINT message) {
    if (message == WM_MOUSEMOVE || message == WM_MOUSELEAVE) return QS_MOUSEMOVE;
    if (message == WM_INPUT) return QS_RAWINPUT;
    if (message == WM_KEYDOWN || message == WM_KEYUP) return QS_KEY;
    return QS_MOUSEBUTTON;
}

void enqueue(const std::shared_ptr<MessageQueue>& q, InputEvent event) {
    // The event is dropped when there is no queue, or when the queue is no longer alive (checked
    // under its lock).
    if (!q) return;
    UINT bits = queueBitsOf(event.message);
    {
        std::lock_guard g(q->lock);
        if (!q->alive) return;
        // A move still waiting for the same window is replaced by the newer one, as in Win32.
        if (event.message == WM_MOUSEMOVE && !q->input.empty() && q->input.back().message == WM_MOUSEMOVE &&
            q->input.back().hwnd == event.hwnd)
            q->input.back() = std::move(event);
        else
            q->input.push_back(std::move(event));
    }
    wakeQueue(*q, bits);
}

// A null queue means nobody gets the input. `captured` marks input for the capture window, which
// processInput then delivers without a hit test.
struct Routed {
    std::shared_ptr<MessageQueue> queue;
    HWND hwnd = nullptr;
    bool captured = false;
};

// Under the user lock: where pointer input at `screen` goes (the capture, else the window under it),
// and the leave that moving there causes.
Routed routePointerLocked(POINT screen, HWND topLevel, HWND* leaveFor, std::shared_ptr<MessageQueue>* leaveQueue) {
    // Records the pointer position first. A topLevel that is given but no longer exists counts as
    // outside every window, so no window is hit and pointerWindow is cleared.
    auto& d = desktopStateLocked();
    d.pointer = screen;
    Window* start = nullptr;
    bool outside = false;
    if (topLevel) {
        auto top = findWindowLocked(topLevel);
        start = top.get();
        outside = !start;
    }
    bool inClient = false;
    Window* hit = outside ? nullptr : hitTestLocked(screen, start, inClient);
    d.pointerWindow = hit ? hit->handle : nullptr;
    d.pointerInClient = hit && inClient;
    // The tracked window keeps tracking only while it holds the capture or the pointer is over its
    // client area. Otherwise tracking ends, and the leave is handed back so the caller can queue
    // it after dropping the user lock.
    if (d.tracked && d.capture != d.tracked && !(d.pointerWindow == d.tracked && d.pointerInClient)) {
        if (auto t = findWindowLocked(d.tracked)) {
            *leaveFor = d.tracked;
            *leaveQueue = t->queue;
        }
        d.tracked = nullptr;
    }
    Routed r;
    // The capture wins even when the pointer is nowhere near it.
    if (auto capture = findWindowLocked(d.capture)) {
        r.queue = capture->queue;
        r.hwnd = capture->handle;
        r.captured = true;
        return r;
    }
    // A hit window that is disabled, or has a disabled ancestor, receives nothing.
    if (hit && enabledLocked(hit)) {
        r.queue = hit->queue;
        r.hwnd = hit->handle;
    }
    return r;
}

void sendLeave(HWND hwnd, const std::shared_ptr<MessageQueue>& q) {
    // The leave is queued like other input, not sent directly, so it reaches the window's own
    // thread in order.
    if (!hwnd || !q) return;
    InputEvent leave;
    leave.message = WM_MOUSELEAVE;
    leave.hwnd = hwnd;
    leave.time = GetTickCount();
    enqueue(q, std::move(leave));
}

std::shared_ptr<MessageQueue> foregroundQueueLocked(HWND* foreground) {
    // The result is null when there is no foreground window or its handle no longer resolves.
    auto w = findWindowLocked(desktopStateLocked().foreground);
    *foreground = w ? w->handle : nullptr;
    return w ? w->queue : nullptr;
}

LPARAM pointParam(POINT p) {
    // Each coordinate is cut to 16 bits. A negative value keeps its low word: -5 becomes 0xFFFB,
    // which GET_X_LPARAM reads back as -5.
    return MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y));
}

// The window keyboard input of the queue goes to: the focus, else the active window.
HWND keyTarget(const MessageQueue& q) {
    return q.focus ? q.focus : q.active;
}

struct KeyMessage {
    UINT message;
    LPARAM lParam;
};

// The key message an event becomes, with the thread's key state after it.
KeyMessage keyMessage(const MessageQueue& q, const InputEvent& e, const std::array<BYTE, 256>& keys) {
    // `keys` is the state after this event, so Alt's own press already carries the Alt context
    // bit. Alt with Ctrl (as AltGr sends) is not a system key. With no focus, every key becomes
    // WM_SYSKEY*, as the active window gets it.
    bool down = e.message == WM_KEYDOWN;
    bool alt = keys[VK_MENU] & 0x80, ctrl = keys[VK_CONTROL] & 0x80;
    bool sys = e.key.vk == VK_F10 || (alt && !ctrl) || (e.key.vk == VK_MENU && !ctrl) || !q.focus;
    // The lParam holds a repeat count of 1, the scan code in bits 16-23, extended in bit 24, Alt
    // in bit 29, the previous state in bit 30 and the transition in bit 31. Example: a first press
    // of scan 0x1E gives 0x001E0001, and its release gives 0xC01E0001.
    DWORD lParam = 1 | ((e.key.scanCode & 0xFF) << 16);
    if (e.key.extended) lParam |= 1u << 24;
    if (alt) lParam |= 1u << 29;
    if (!down || e.wasDown) lParam |= 1u << 30;
    if (!down) lParam |= 1u << 31;
    UINT message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    // Going through LONG sign-extends bit 31 when LPARAM is wider than 32 bits, so a key-up lParam
    // is negative.
    return {message, static_cast<LPARAM>(static_cast<LONG>(lParam))};
}

// Where a wheel turn goes: the focus, else the active window, else the window under the pointer.
HWND wheelTarget(const MessageQueue& q, const InputEvent& e) {
    HWND target = keyTarget(q);
    // `e.hwnd` is the window under the pointer that wheel() found, which may be null.
    return target ? target : e.hwnd;
}

HRAWINPUT rawHandle(uintptr_t id) {
    // Each record id maps to its own non-null handle; GetRawInputData finds a record by
    // recomputing this handle for each stored id.
    return reinterpret_cast<HRAWINPUT>(0x52490000u + id * 4);
}

bool dblclkClass(HWND hwnd) {
    // Takes the window table's own lookup, not the locked one, since processInput runs without the
    // user lock.
    auto w = findWindow(hwnd);
    return w && (w->windowClass->style & CS_DBLCLKS);
}

} // namespace

namespace Bk::Platform::User {

// Decides whether a GetMessage/PeekMessage filter wants a queued event. The final message is only
// known when the event is processed, so it matches on the window it will go to and on every
// message it could become. For example, a filter for WM_NCLBUTTONDOWN alone takes a queued
// WM_LBUTTONDOWN, since the press may land on the frame.
bool inputMatchesLocked(const MessageQueue& q, const InputEvent& e, const RetrievalFilter& filter) {
    HWND target = e.hwnd;
    // Unused slots repeat the event's own message, which does no harm in the any_of test.
    UINT candidates[4] = {e.message, e.message, e.message, e.message};
    switch (e.message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
        target = keyTarget(q);
        // A key may become its WM_SYSKEY* twin, at the same offset from WM_SYSKEYDOWN.
        candidates[1] = e.message + (WM_SYSKEYDOWN - WM_KEYDOWN);
        break;
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        target = wheelTarget(q, e);
        break;
    case WM_INPUT:
        if (!target) target = keyTarget(q);
        break;
    case WM_MOUSELEAVE:
        break;
    default:
        if (isButtonDown(e.message)) candidates[1] = e.message + 2; // the double click
        // The non-client messages keep the client ones' order, so the same offset maps each one,
        // e.g. WM_RBUTTONUP onto WM_NCRBUTTONUP.
        if (e.message >= WM_MOUSEMOVE && e.message <= WM_MBUTTONDBLCLK) candidates[2] = e.message - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        if (e.message >= WM_XBUTTONDOWN && e.message <= WM_XBUTTONDBLCLK) candidates[2] = e.message - WM_XBUTTONDOWN + WM_NCXBUTTONDOWN;
        break;
    }
    // The window filter is tested against the delivery target: keys carry no hwnd, and wheel turns
    // go to the focus first.
    if (!filter.windowHas(target)) return false;
    return std::any_of(std::begin(candidates), std::end(candidates), [&](UINT m) { return filter.rangeHas(m); });
}

// Builds the MSG a peek shows without committing anything: key state is changed only in a copy,
// and no hit test, activation or double-click check runs, so mouse input always appears in its
// client form.
MSG previewInput(const MessageQueue& q, const InputEvent& e) {
    MSG msg{};
    msg.message = e.message;
    msg.hwnd = e.hwnd;
    msg.time = e.time;
    msg.pt = e.pt;
    msg.wParam = e.wParam;
    switch (e.message) {
    case WM_KEYDOWN:
    case WM_KEYUP: {
        auto keys = q.keys;
        applyKey(keys, specificKey(e.key), e.message == WM_KEYDOWN);
        auto km = keyMessage(q, e, keys);
        msg.hwnd = keyTarget(q);
        msg.message = km.message;
        // Like processInput, wParam is Keyboard::sideless of the left/right key, so both paths
        // report the same vk.
        msg.wParam = static_cast<WPARAM>(Keyboard::sideless(specificKey(e.key)));
        msg.lParam = km.lParam;
        break;
    }
    case WM_MOUSEWHEEL:
    case WM_MOUSEHWHEEL:
        msg.hwnd = wheelTarget(q, e);
        msg.lParam = pointParam(e.pt);
        break;
    case WM_MOUSELEAVE:
    case WM_INPUT:
        break;
    default: {
        POINT p = e.pt;
        ScreenToClient(e.hwnd, &p);
        msg.lParam = pointParam(p);
        break;
    }
    }
    return msg;
}

// Turns an event taken off q into its final MSG on the thread that owns q, commits its effects
// (key state, raw records, click history) and calls window procedures synchronously for hit
// testing, activation and the cursor. A false return means the event is dropped and msg must not
// be delivered.
bool processInput(MessageQueue& q, InputEvent e, MSG& msg) {
    msg = MSG{};
    msg.time = e.time;
    msg.pt = e.pt;
    switch (e.message) {
    case WM_MOUSELEAVE:
        msg.hwnd = e.hwnd;
        msg.message = WM_MOUSELEAVE;
        // A leave for a window destroyed since it was queued is dropped.
        return IsWindow(e.hwnd) != FALSE;
    case WM_INPUT: {
        // Raw input goes to the registered hwndTarget, else to the focus or active window.
        HWND target = e.hwnd ? e.hwnd : keyTarget(q);
        if (!target || !IsWindow(target)) return false;
        RAWINPUT raw{};
        raw.header.dwType = RIM_TYPEMOUSE;
        raw.header.dwSize = sizeof(RAWINPUT);
        // A single fixed device handle is used, as RegisterRawInputDevices accepts only the
        // generic mouse.
        raw.header.hDevice = reinterpret_cast<HANDLE>(1);
        raw.header.wParam = RIM_INPUT;
        raw.data.mouse.usFlags = MOUSE_MOVE_RELATIVE;
        raw.data.mouse.lLastX = e.dx;
        raw.data.mouse.lLastY = e.dy;
        // Pre-incrementing gives each record a fresh id, hence a fresh handle.
        uintptr_t id = ++q.nextRawInput;
        q.rawInputs.emplace_back(id, raw);
        // A record stays readable for a while after its message, as the caller may read it late.
        while (q.rawInputs.size() > 64) q.rawInputs.pop_front();
        msg.hwnd = target;
        msg.message = WM_INPUT;
        msg.wParam = RIM_INPUT;
        msg.lParam = reinterpret_cast<LPARAM>(rawHandle(id));
        return true;
    }
    case WM_KEYDOWN:
    case WM_KEYUP: {
        HWND target = keyTarget(q);
        int vk = specificKey(e.key);
        // Keys are dropped when no window has the focus or activation, or when the target's
        // top-level window is disabled, for instance while a modal dialog owns it.
        const bool deliverable = target && IsWindow(target) && IsWindowEnabled(GetAncestor(target, GA_ROOT));
        // A key let go counts whoever gets it, or GetKeyState would keep it down for good.
        if (!deliverable && e.message == WM_KEYUP) applyKey(q.keys, vk, false);
        if (!deliverable) return false;
        // Delivered keys update the thread's state before keyMessage reads it, so GetKeyState
        // inside the handler already sees the new state.
        applyKey(q.keys, vk, e.message == WM_KEYDOWN);
        auto km = keyMessage(q, e, q.keys);
        msg.hwnd = target;
        msg.message = km.message;
        msg.wParam = static_cast<WPARAM>(Keyboard::sideless(vk));
        msg.lParam = km.lParam;
        // The message and its keysym are stored together so keyLookupOf can answer for exactly
        // this message.
        q.lastKey = msg;
        q.lastKeyLookup = e.key.keysym;
        return true;
    }
    default:
        break;
    }

    // Mouse input. The thread's key state follows the buttons.
    auto buttonVk = [&](UINT m) -> int {
        switch (m) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            return VK_LBUTTON;
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
            return VK_RBUTTON;
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
            return VK_MBUTTON;
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
            return HIWORD(e.wParam) == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2;
        default:
            return 0;
        }
    };
    // Buttons update the thread's key state before any target check, so a press or release counts
    // even when its message is dropped.
    if (int vk = buttonVk(e.message)) applyKey(q.keys, vk, isButtonDown(e.message));
    // A wheel message's lParam holds the screen point, not client coordinates.
    if (e.message == WM_MOUSEWHEEL || e.message == WM_MOUSEHWHEEL) {
        HWND target = wheelTarget(q, e);
        if (!target || !IsWindow(target)) return false;
        msg.hwnd = target;
        msg.message = e.message;
        msg.wParam = e.wParam;
        msg.lParam = pointParam(e.pt);
        return true;
    }
    HWND hwnd = e.hwnd;
    if (!IsWindow(hwnd)) return false;
    // Captured input skips WM_NCHITTEST and stays HTCLIENT, so it always arrives in client form.
    LRESULT hit = HTCLIENT;
    if (!e.captured) hit = callWindowProc(hwnd, WM_NCHITTEST, 0, pointParam(e.pt));
    // Click-activation applies only to an uncaptured press on a window whose top-level window is
    // not the queue's active one. MA_ACTIVATE activates and delivers, MA_ACTIVATEANDEAT activates
    // and drops, MA_NOACTIVATEANDEAT only drops, and any other answer delivers without activating.
    if (isButtonDown(e.message) && !e.captured) {
        HWND top = GetAncestor(hwnd, GA_ROOT);
        if (top && q.active != top) {
            LRESULT answer = callWindowProc(hwnd, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                                            MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(e.message)));
            if (answer == MA_ACTIVATE || answer == MA_ACTIVATEANDEAT) activateWindow(top, WA_CLICKACTIVE, true);
            if (answer == MA_ACTIVATEANDEAT || answer == MA_NOACTIVATEANDEAT) return false;
            // Activation runs window procedures that may destroy the window, so the handle is
            // checked again before use.
            if (!IsWindow(hwnd)) return false;
        }
    }
    // WM_SETCURSOR goes out before the mouse message, with the hit code in the low word and the
    // mouse message in the high word, so the window can pick its cursor first.
    if (!e.captured)
        callWindowProc(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                       MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(e.message)));
    if (!IsWindow(hwnd)) return false;
    msg.hwnd = hwnd;
    msg.wParam = e.wParam;
    // Frame input uses the same offsets as inputMatchesLocked. It is never turned into a double
    // click here, since that check only runs for client input below.
    if (hit != HTCLIENT && !e.captured) {
        // Over the frame: the non-client form with the hit-test code and the screen point.
        UINT m = e.message;
        if (m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK)
            m = m - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        else if (m >= WM_XBUTTONDOWN && m <= WM_XBUTTONDBLCLK)
            m = m - WM_XBUTTONDOWN + WM_NCXBUTTONDOWN;
        msg.message = m;
        msg.wParam = static_cast<WPARAM>(hit);
        msg.lParam = pointParam(e.pt);
        return true;
    }
    POINT p = e.pt;
    ScreenToClient(hwnd, &p);
    msg.lParam = pointParam(p);
    msg.message = e.message;
    // The history holds only presses that reached the client area; captured presses count too.
    if (isButtonDown(e.message)) {
        // A second press of the same button on the same window, soon and near enough, is a double
        // click for classes that ask for them; a third starts again.
        const auto& last = q.lastClick;
        // A repeat needs the same message and window, within kDoubleClickTime, and at most half
        // the double-click width and height away on each axis. `last` is empty after a double
        // click, so its zero message matches no press.
        bool repeat = last.message == e.message && last.hwnd == hwnd &&
                      e.time - last.time <= NonClient::kDoubleClickTime &&
                      std::abs(e.pt.x - last.pt.x) <= NonClient::kDoubleClickWidth / 2 &&
                      std::abs(e.pt.y - last.pt.y) <= NonClient::kDoubleClickHeight / 2;
        // Clearing the history makes a third press a plain down. A window without CS_DBLCLKS keeps
        // getting plain downs while the history moves to each press.
        if (repeat && dblclkClass(hwnd)) {
            msg.message = e.message + 2;
            q.lastClick = {};
        } else {
            q.lastClick = {e.message, hwnd, e.time, e.pt};
        }
    }
    return true;
}

// Applies routePointerLocked's leave rule without moving the pointer, for changes such as
// pointerLeft. The leave is queued after the lock is released.
void checkLeaveTracking() {
    HWND leaveFor = nullptr;
    std::shared_ptr<MessageQueue> leaveQueue;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        if (!d.tracked || d.capture == d.tracked || (d.pointerWindow == d.tracked && d.pointerInClient)) return;
        if (auto t = findWindowLocked(d.tracked)) {
            leaveFor = d.tracked;
            leaveQueue = t->queue;
        }
        d.tracked = nullptr;
    }
    sendLeave(leaveFor, leaveQueue);
}

// Returns the keysym only for the last key message this thread delivered, compared field by field
// (time included); any other message, or an older key, gives nullopt.
std::optional<uint32_t> keyLookupOf(const MSG& msg) {
    auto q = currentQueue();
    const MSG& last = q->lastKey;
    if (last.message != msg.message || last.hwnd != msg.hwnd || last.wParam != msg.wParam ||
        last.lParam != msg.lParam || last.time != msg.time)
        return std::nullopt;
    return q->lastKeyLookup;
}

namespace Input {

// The previous position has to be read before routePointerLocked overwrites it. A raw event is
// queued only when a mouse registration exists and the position changed, and it goes ahead of the
// move. Example: from (100,100) to (103,98) gives dx 3, dy -2.
void pointerMoved(POINT screen, HWND topLevel) {
    HWND leaveFor = nullptr;
    std::shared_ptr<MessageQueue> leaveQueue, rawQueue;
    Routed r;
    WPARAM mk;
    POINT before;
    HWND rawTarget;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        before = d.pointer;
        r = routePointerLocked(screen, topLevel, &leaveFor, &leaveQueue);
        mk = mouseKeyStateLocked(d.keys);
        // The registration holds the queue weakly, so a queue that is gone yields null and no raw
        // event.
        rawQueue = d.rawQueue.lock();
        rawTarget = d.rawTarget;
    }
    sendLeave(leaveFor, leaveQueue);
    DWORD time = GetTickCount();
    if (rawQueue && (screen.x != before.x || screen.y != before.y)) {
        InputEvent raw;
        raw.message = WM_INPUT;
        raw.hwnd = rawTarget;
        raw.pt = screen;
        raw.time = time;
        raw.dx = screen.x - before.x;
        raw.dy = screen.y - before.y;
        enqueue(rawQueue, std::move(raw));
    }
    // With no window under the pointer and no capture, only the leave and raw events go out.
    if (!r.queue) return;
    InputEvent e;
    e.message = WM_MOUSEMOVE;
    e.hwnd = r.hwnd;
    e.pt = screen;
    e.time = time;
    e.wParam = mk;
    e.captured = r.captured;
    enqueue(r.queue, std::move(e));
}

void pointerButton(MouseButton button, bool down, POINT screen, HWND topLevel) {
    HWND leaveFor = nullptr;
    std::shared_ptr<MessageQueue> leaveQueue;
    Routed r;
    WPARAM mk;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        // The button's state changes under the same lock before the MK_ flags are read, so a left
        // press alone carries MK_LBUTTON and its release carries none.
        applyKey(d.keys, buttonKey(button), down);
        r = routePointerLocked(screen, topLevel, &leaveFor, &leaveQueue);
        mk = mouseKeyStateLocked(d.keys);
    }
    sendLeave(leaveFor, leaveQueue);
    if (!r.queue) return;
    InputEvent e;
    e.message = buttonMessage(button, down);
    e.hwnd = r.hwnd;
    e.pt = screen;
    e.time = GetTickCount();
    e.wParam = mk;
    if (button == MouseButton::X1 || button == MouseButton::X2)
        e.wParam = MAKEWPARAM(static_cast<WORD>(mk), button == MouseButton::X1 ? XBUTTON1 : XBUTTON2);
    e.captured = r.captured;
    enqueue(r.queue, std::move(e));
}

// Wheel turns go to the foreground thread's queue. The window under the pointer is passed along
// only if it belongs to that queue; with no foreground window, an enabled window under the pointer
// and its queue take the turn. Unlike moves, no leave tracking runs here.
void wheel(int delta, bool horizontal, POINT screen, HWND topLevel) {
    std::shared_ptr<MessageQueue> queue;
    HWND under = nullptr;
    WPARAM mk;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        d.pointer = screen;
        mk = mouseKeyStateLocked(d.keys);
        HWND foreground;
        queue = foregroundQueueLocked(&foreground);
        bool inClient;
        Window* start = topLevel ? findWindowLocked(topLevel).get() : nullptr;
        // A topLevel that no longer exists yields no hit.
        Window* hit = (!topLevel || start) ? hitTestLocked(screen, start, inClient) : nullptr;
        if (!queue && hit && enabledLocked(hit)) {
            queue = hit->queue;
            under = hit->handle;
        } else if (queue && hit && hit->queue == queue) {
            under = hit->handle;
        }
    }
    if (!queue) return;
    InputEvent e;
    e.message = horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
    e.hwnd = under;
    e.pt = screen;
    e.time = GetTickCount();
    // The delta goes through SHORT, so -120 lands in the high word as 0xFF88.
    e.wParam = MAKEWPARAM(static_cast<WORD>(mk), static_cast<WORD>(static_cast<SHORT>(delta)));
    enqueue(queue, std::move(e));
}

// Clears the pointer window only if it is gone or lies inside the top-level window that was left.
// A late report for a window the pointer has already moved past leaves the newer window in place.
void pointerLeft(HWND topLevel) {
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        auto pointed = findWindowLocked(d.pointerWindow);
        Window* top = pointed ? topLevelOfLocked(pointed.get()) : nullptr;
        if (!pointed || (top && top->handle == topLevel)) {
            d.pointerWindow = nullptr;
            d.pointerInClient = false;
        }
    }
    checkLeaveTracking();
}

void key(const KeyEvent& event) {
    std::shared_ptr<MessageQueue> queue;
    bool wasDown;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        // The down bit before the change becomes the message's previous-state bit, which marks
        // auto-repeats.
        int vk = specificKey(event);
        wasDown = d.keys[vk] & 0x80;
        applyKey(d.keys, vk, event.down);
        HWND foreground;
        queue = foregroundQueueLocked(&foreground);
    }
    if (!queue) return;
    InputEvent e;
    e.message = event.down ? WM_KEYDOWN : WM_KEYUP;
    e.key = event;
    e.wasDown = wasDown;
    e.time = GetTickCount();
    {
        UserLock g(userLock());
        e.pt = desktopStateLocked().pointer;
    }
    enqueue(queue, std::move(e));
}

// Only the toggle bits of the desktop-wide table change, and the down bits are kept; the threads'
// own tables are left alone.
void keyLocks(bool capsLock, bool numLock, bool scrollLock) {
    UserLock g(userLock());
    auto& keys = desktopStateLocked().keys;
    for (auto [vk, on] : {std::pair{VK_CAPITAL, capsLock}, std::pair{VK_NUMLOCK, numLock}, std::pair{VK_SCROLL, scrollLock}})
        keys[static_cast<size_t>(vk)] = static_cast<BYTE>((keys[static_cast<size_t>(vk)] & 0x80) | (on ? 0x01 : 0));
}

// Brings the desktop-wide state back in line with the keys and buttons actually held: each key
// that is down but not listed is released. Listed generic keys map to their left or right key via
// specificKey.
void keysHeld(const std::vector<KeyEvent>& keys, const std::vector<MouseButton>& buttons) {
    std::array<bool, 256> held{};
    for (const KeyEvent& k : keys)
        held[static_cast<size_t>(specificKey(k))] = true;
    for (MouseButton b : buttons)
        held[static_cast<size_t>(buttonKey(b))] = true;
    std::vector<int> released;
    std::shared_ptr<MessageQueue> queue;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        for (int vk = 1; vk < 256; ++vk) {
            // Shift, Control and Alt follow their left and right keys.
            if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU) continue;
            if (!(d.keys[static_cast<size_t>(vk)] & 0x80) || held[static_cast<size_t>(vk)]) continue;
            // Releasing a left or right key also re-derives its generic key inside applyKey.
            applyKey(d.keys, vk, false);
            released.push_back(vk);
        }
        HWND foreground;
        queue = foregroundQueueLocked(&foreground);
    }
    // A thread that kept the foreground keeps its key state: it is told too. (One that gains it
    // takes the async state then.)
    if (queue && !released.empty())
        postTask(*queue, [queue, released] {
            for (int vk : released)
                applyKey(queue->keys, vk, false);
        });
}

// Runs on the window's own thread. The window is checked again, as it may be destroyed before the
// task runs; gaining focus activates only if the window is not already active, and losing it
// deactivates only the active window.
void focusChanged(HWND topLevel, bool in) {
    auto window = findWindow(topLevel);
    if (!window || !window->queue) return;
    auto q = window->queue;
    postTask(*q, [q, topLevel, in] {
        if (!IsWindow(topLevel)) return;
        if (in) {
            if (q->active != topLevel) activateWindow(topLevel, WA_ACTIVE, false);
        } else if (q->active == topLevel) {
            activateWindow(nullptr, WA_INACTIVE, false);
        }
    });
}

void closeRequested(HWND topLevel) {
    auto window = findWindow(topLevel);
    // A disabled window, such as the owner of a modal dialog, ignores the request. Otherwise
    // WM_SYSCOMMAND/SC_CLOSE is posted so the window's normal close handling runs.
    if (!window || !window->queue || !IsWindowEnabled(topLevel)) return;
    postToQueue(*window->queue, topLevel, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void configured(HWND topLevel, const RECT& client, ShowState state) {
    auto window = findWindow(topLevel);
    if (!window || !window->queue) return;
    postTask(*window->queue, [topLevel, client, state] {
        if (!IsWindow(topLevel)) return;
        bool iconic = IsIconic(topLevel), zoomed = IsZoomed(topLevel), visible = IsWindowVisible(topLevel);
        // Hidden and Minimized return right after the state change. Maximized and Normal go on to
        // match the window rectangle.
        switch (state) {
        case ShowState::Hidden:
            if (visible) showWindow(topLevel, SW_HIDE, true);
            return;
        case ShowState::Minimized:
            if (!iconic) showWindow(topLevel, SW_SHOWMINNOACTIVE, true);
            return;
        case ShowState::Maximized:
            if (!zoomed) showWindow(topLevel, SW_SHOWMAXIMIZED, true);
            break;
        case ShowState::Normal:
            if (iconic || zoomed || !visible) showWindow(topLevel, SW_SHOWNOACTIVATE, true);
            break;
        }
        // The client rectangle the window manager reports, with this window's frame around it.
        RECT frame = client;
        AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongW(topLevel, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(topLevel, GWL_EXSTYLE)));
        RECT now;
        GetWindowRect(topLevel, &now);
        // The window is moved only when its rectangle differs, so a report matching the current
        // frame causes no further move.
        if (now.left != frame.left || now.top != frame.top || now.right != frame.right || now.bottom != frame.bottom)
            setWindowPos(topLevel, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOZORDER | SWP_NOACTIVATE, true);
    });
}

// After storing the facts, each window childWindows(nullptr) returns gets WM_DISPLAYCHANGE on its
// own thread, with the bits per pixel in wParam and the width and height in lParam (1920 and 1080
// for a {0,0,1920,1080} screen).
void desktopChanged(const DesktopFacts& facts) {
    User::setDesktopFacts(facts);
    WPARAM bpp = static_cast<WPARAM>(facts.bitsPerPixel);
    LPARAM size = MAKELPARAM(static_cast<WORD>(facts.screen.right - facts.screen.left),
                             static_cast<WORD>(facts.screen.bottom - facts.screen.top));
    for (auto& w : childWindows(nullptr)) {
        HWND hwnd = w->handle;
        if (w->queue) postTask(*w->queue, [hwnd, bpp, size] { callWindowProc(hwnd, WM_DISPLAYCHANGE, bpp, size); });
    }
}

} // namespace Input

} // namespace Bk::Platform::User

// Supports only leave tracking, query and cancel, with a single tracked window for the whole
// desktop, so tracking a new window drops the previous one without a leave.
BOOL WINAPI TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack) {
    if (!lpEventTrack || lpEventTrack->cbSize != sizeof(TRACKMOUSEEVENT)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD flags = lpEventTrack->dwFlags;
    HWND hwnd = lpEventTrack->hwndTrack;
    HWND leaveFor = nullptr;
    std::shared_ptr<MessageQueue> leaveQueue;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        // A query returns before the handle is checked.
        if (flags & TME_QUERY) {
            lpEventTrack->dwFlags = d.tracked ? TME_LEAVE : 0;
            lpEventTrack->hwndTrack = d.tracked;
            lpEventTrack->dwHoverTime = 0;
            return TRUE;
        }
        auto window = findWindowLocked(hwnd);
        if (!window) {
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if ((flags & (TME_HOVER | TME_NONCLIENT)) && !(flags & TME_CANCEL)) {
            // Hover and non-client tracking are not needed here.
            Kernel::setLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        // A cancel clears tracking only when TME_LEAVE is given and this window is the tracked
        // one.
        if (flags & TME_CANCEL) {
            if ((flags & TME_LEAVE) && d.tracked == hwnd) d.tracked = nullptr;
            return TRUE;
        }
        // Without TME_LEAVE, the call succeeds and changes nothing.
        if (!(flags & TME_LEAVE)) return TRUE;
        // Tracking starts only while the pointer is over this window's client area.
        if (d.pointerWindow == hwnd && d.pointerInClient) {
            d.tracked = hwnd;
        } else {
            // Already outside: the leave comes at once.
            leaveFor = hwnd;
            leaveQueue = window->queue;
            if (d.tracked == hwnd) d.tracked = nullptr;
        }
    }
    sendLeave(leaveFor, leaveQueue);
    return TRUE;
}

// Reads the calling thread's state. A down key gives 0xFF80 (negative), and the toggle bit lands
// in bit 0, so Caps Lock held and on gives 0xFF81.
SHORT WINAPI GetKeyState(int nVirtKey) {
    BYTE b = currentQueue()->keys[static_cast<size_t>(nVirtKey & 0xFF)];
    return static_cast<SHORT>(((b & 0x80) ? 0xFF80 : 0) | (b & 0x01));
}

// Reads the desktop-wide state and reports only whether the key is down, never the low bit.
SHORT WINAPI GetAsyncKeyState(int vKey) {
    UserLock g(userLock());
    BYTE b = desktopStateLocked().keys[static_cast<size_t>(vKey & 0xFF)];
    return static_cast<SHORT>((b & 0x80) ? 0x8000 : 0);
}

// Copies all 256 bytes of the thread's state, so the buffer must hold 256.
BOOL WINAPI GetKeyboardState(BYTE* lpKeyState) {
    if (!lpKeyState) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto& keys = currentQueue()->keys;
    std::copy(keys.begin(), keys.end(), lpKeyState);
    return TRUE;
}

// The cursor is kept per thread. The presenter hears of it only when this thread's presented
// top-level window holds the capture or lies under the pointer, and only when the window or cursor
// changes, so repeated WM_SETCURSOR replies with the same cursor stay local.
HCURSOR WINAPI SetCursor(HCURSOR hCursor) {
    auto q = currentQueue();
    HCURSOR old = q->cursor;
    q->cursor = hCursor;
    // The presenter shows it on this thread's window under the pointer (or holding the capture).
    HWND top = nullptr;
    {
        UserLock g(userLock());
        auto& d = desktopStateLocked();
        auto w = findWindowLocked(d.capture ? d.capture : d.pointerWindow);
        Window* t = w ? topLevelOfLocked(w.get()) : nullptr;
        if (t && t->threadId == q->threadId && t->presented) top = t->handle;
    }
    if (top && (top != q->cursorWindow || hCursor != q->cursorShown)) {
        q->cursorWindow = top;
        q->cursorShown = hCursor;
        presenter()->cursorChanged(top, hCursor);
    }
    return old;
}

HCURSOR WINAPI GetCursor() {
    return currentQueue()->cursor;
}

BOOL WINAPI SetCursorPos(int X, int Y) {
    // After the presenter moves the pointer, the move is routed with no topLevel, so every
    // top-level window is hit-tested. The result is always TRUE.
    presenter()->cursorPositionSet(POINT{X, Y});
    Input::pointerMoved(POINT{X, Y});
    return TRUE;
}

// Returns the last position seen by moves, buttons or wheel turns, shared by every thread.
BOOL WINAPI GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserLock g(userLock());
    *lpPoint = desktopStateLocked().pointer;
    return TRUE;
}

UINT WINAPI GetDoubleClickTime() {
    return NonClient::kDoubleClickTime;
}

// Searches every top-level window. Disabled children are skipped, so a point over one returns its
// parent, while a disabled top-level window is still returned.
HWND WINAPI WindowFromPoint(POINT Point) {
    UserLock g(userLock());
    bool inClient;
    Window* hit = hitTestLocked(Point, nullptr, inClient);
    return hit ? hit->handle : nullptr;
}

// Only HID usage page 1, usage 2 (generic mouse) is taken; other entries are skipped and the call
// still succeeds. A single registration serves the whole desktop: the latest caller replaces any
// earlier one, and RIDEV_REMOVE clears it whichever thread made it.
BOOL WINAPI RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize) {
    if (!pRawInputDevices || uiNumDevices == 0 || cbSize != sizeof(RAWINPUTDEVICE)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = currentQueue();
    UserLock g(userLock());
    auto& d = desktopStateLocked();
    for (UINT i = 0; i < uiNumDevices; ++i) {
        const auto& dev = pRawInputDevices[i];
        // Only the generic mouse is a device here.
        if (dev.usUsagePage != 1 || dev.usUsage != 2) continue;
        if (dev.dwFlags & RIDEV_REMOVE) {
            d.rawQueue.reset();
            d.rawTarget = nullptr;
        } else {
            d.rawQueue = q;
            d.rawTarget = dev.hwndTarget;
        }
    }
    return TRUE;
}

// Looks only in the calling thread's records. A null pData reports the size and returns 0.
// RID_HEADER copies just the leading header of the stored RAWINPUT, and the return value is the
// number of bytes copied.
UINT WINAPI GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize, UINT cbSizeHeader) {
    constexpr UINT kFailed = static_cast<UINT>(-1);
    if (!pcbSize || cbSizeHeader != sizeof(RAWINPUTHEADER) || (uiCommand != RID_INPUT && uiCommand != RID_HEADER)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return kFailed;
    }
    auto q = currentQueue();
    auto found = std::find_if(q->rawInputs.begin(), q->rawInputs.end(),
                              [&](const auto& entry) { return rawHandle(entry.first) == hRawInput; });
    if (found == q->rawInputs.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return kFailed;
    }
    UINT size = uiCommand == RID_INPUT ? sizeof(RAWINPUT) : sizeof(RAWINPUTHEADER);
    if (!pData) {
        *pcbSize = size;
        return 0;
    }
    if (*pcbSize < size) {
        Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return kFailed;
    }
    std::memcpy(pData, &found->second, size);
    return size;
}
