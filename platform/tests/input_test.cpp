// Injected pointer and keyboard input: routing, the messages it becomes, double clicks, capture,
// leave tracking, the key state and raw input.
#include "user32/presenter.h"
#include "window_fixture.h"

using namespace Bk::Platform;
using namespace WindowTesting;

namespace {

// Fixture for injected input: at makes the windows, press clicks, and the destructor undoes
// whatever input state a test left, so the next test starts with keys and buttons up and the real
// clock.
class InputTest : public WindowSystemTest {
protected:
    // Releasing and moving to (5000, 5000), far from the test windows, keeps the cleanup from
    // clicking or hovering one; the pump drains the resulting messages before the clock goes back
    // to real time.
    ~InputTest() override {
        // Let go of whatever a test left pressed.
        for (auto b : {Windowing::MouseButton::Left, Windowing::MouseButton::Right})
            if (GetAsyncKeyState(b == Windowing::MouseButton::Left ? VK_LBUTTON : VK_RBUTTON))
                Windowing::releaseButton(b, pt(5000, 5000));
        for (int vk : {VK_SHIFT, VK_MENU, VK_CONTROL, static_cast<int>('A')})
            if (GetAsyncKeyState(vk)) Windowing::key({static_cast<UINT>(vk), 0, false, false});
        Windowing::movePointer(pt(5000, 5000));
        Windowing::pumpUntilIdle();
        setClockMode(ClockMode::Real);
    }
    // A visible, active popup with its client area at (x, y).
    HWND at(LONG x, LONG y, Answer answer = {}, const char16_t* cls = kPlain) {
        // WS_POPUP has no frame, so the window rectangle is the client area, 200 by 100 at (x, y);
        // pumping and then take clears creation and activation messages from the log.
        HWND w = make(WS_POPUP | WS_VISIBLE, {x, y, x + 200, y + 100}, std::move(answer), nullptr, cls);
        Windowing::pumpUntilIdle();
        take(w);
        return w;
    }
    static void press(POINT p) {
        // A full click at one point; tests that need the button held call pressButton alone.
        Windowing::pressButton(Windowing::MouseButton::Left, p);
        Windowing::releaseButton(Windowing::MouseButton::Left, p);
    }
};

TEST_F(InputTest, PointerInputBecomesMouseMessagesInClientCoordinates) {
    HWND w = at(100, 100);
    Windowing::movePointer(pt(150, 120));
    Windowing::movePointer(pt(151, 121)); // replaces the move still waiting
    Windowing::pressButton(Windowing::MouseButton::Left, pt(151, 121));
    Windowing::releaseButton(Windowing::MouseButton::Left, pt(151, 121));
    Windowing::pumpUntilIdle();
    // Each of the three inputs is hit-tested and asked for a cursor before its mouse message.
    auto log = take(w);
    EXPECT_EQ(names(log), (Names{"NCHITTEST", "SETCURSOR", "MOUSEMOVE", "NCHITTEST", "SETCURSOR", "LBUTTONDOWN",
                                 "NCHITTEST", "SETCURSOR", "LBUTTONUP"}));
    // SETCURSOR carries the hit-test code in the low word and the triggering message in the high
    // word.
    EXPECT_EQ(log[1].lParam, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    // Screen (151, 121) minus the client origin (100, 100) gives the client point (51, 21).
    EXPECT_EQ(log[2].lParam, MAKELPARAM(51, 21));
    // The down message reports the button held.
    EXPECT_EQ(log[5].wParam, MK_LBUTTON);
    EXPECT_EQ(log[8].wParam, 0u) << "the state after the release";
    // GetMessagePos keeps screen coordinates.
    EXPECT_EQ(GET_X_LPARAM(static_cast<LPARAM>(GetMessagePos())), 151);
}

TEST_F(InputTest, AClickActivatesAnInactiveWindowAsItsProcedureAnswers) {
    struct Case {
        LRESULT answer;
        bool activated;
        bool delivered;
    } cases[] = {
        {MA_ACTIVATE, true, true},
        {MA_NOACTIVATE, false, true},
        {MA_ACTIVATEANDEAT, true, false},
        {MA_NOACTIVATEANDEAT, false, false},
    };
    // Each case makes its own pair of windows; other is activated so that w is inactive when
    // clicked.
    for (const auto& c : cases) {
        HWND other = at(0, 0);
        HWND w = at(300, 0, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_MOUSEACTIVATE) return c.answer;
            return std::nullopt;
        });
        SetActiveWindow(other);
        take(w);
        Windowing::pressButton(Windowing::MouseButton::Left, pt(310, 10));
        Windowing::pumpUntilIdle();
        auto log = take(w);
        Names got = names(log);
        // Index 1 follows the hit test; its wParam is the top-level window being activated, here w
        // itself, and lParam pairs HTCLIENT with the button message.
        EXPECT_EQ(got[1], "MOUSEACTIVATE");
        EXPECT_EQ(reinterpret_cast<HWND>(log[1].wParam), w);
        EXPECT_EQ(log[1].lParam, MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
        EXPECT_EQ(GetActiveWindow() == w, c.activated) << c.answer;
        // The EAT answers drop the button-down, so the log ends on something else.
        EXPECT_EQ(got.back() == "LBUTTONDOWN", c.delivered) << c.answer;
        if (c.activated) {
            auto activate = std::find_if(log.begin(), log.end(), [](const Record& r) { return r.message == WM_ACTIVATE; });
            ASSERT_NE(activate, log.end());
            // Activation by a click is reported as WA_CLICKACTIVE.
            EXPECT_EQ(LOWORD(activate->wParam), WA_CLICKACTIVE);
        }
        // The button is released and both windows destroyed so the next case starts with nothing
        // held.
        Windowing::releaseButton(Windowing::MouseButton::Left, pt(310, 10));
        Windowing::pumpUntilIdle();
        DestroyWindow(w);
        DestroyWindow(other);
    }
}

TEST_F(InputTest, DoubleClicksNeedTheClassStyleTimeAndPlace) {
    // Manual clock: time moves only through advanceClock, so the pauses are exact.
    ScopedClock clock(ClockMode::Manual);
    struct Case {
        const char16_t* cls;
        int pauseMs;
        LONG dx;
        UINT second;
    } cases[] = {
        {kDoubleClicks, 100, 0, WM_LBUTTONDBLCLK},
        {kDoubleClicks, 500, 2, WM_LBUTTONDBLCLK},
        {kDoubleClicks, 501, 0, WM_LBUTTONDOWN},
        {kDoubleClicks, 100, 3, WM_LBUTTONDOWN},
        {kPlain, 100, 0, WM_LBUTTONDOWN},
    };
    // The cases mark the limits: 500 ms still pairs and 501 does not, a 2-pixel move still pairs
    // and 3 does not, and a kPlain window never gets a double click.
    for (const auto& c : cases) {
        HWND w = at(0, 0, {}, c.cls);
        press(pt(10, 10));
        advanceClock(std::chrono::milliseconds(c.pauseMs));
        press(pt(10 + c.dx, 10));
        // A third click starts again.
        press(pt(10 + c.dx, 10));
        Windowing::pumpUntilIdle();
        std::vector<UINT> downs;
        for (const auto& r : take(w))
            if (r.message == WM_LBUTTONDOWN || r.message == WM_LBUTTONDBLCLK) downs.push_back(r.message);
        // A third click right after a double click starts a new sequence and is a plain down;
        // after an unpaired second click, the third comes 0 ms later at the same place and pairs
        // with it, except on kPlain.
        UINT third = c.second == WM_LBUTTONDBLCLK ? WM_LBUTTONDOWN : (c.cls == kPlain ? WM_LBUTTONDOWN : WM_LBUTTONDBLCLK);
        EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, c.second, third})) << c.pauseMs << " ms, " << c.dx << " px";
        DestroyWindow(w);
        // A second's pause keeps the next case's first click from pairing with this one.
        advanceClock(std::chrono::seconds(1));
    }
}

TEST_F(InputTest, TheCaptureGetsThePointerWherEverItIs) {
    HWND a = at(0, 0);
    HWND b = at(300, 0);
    take(a);
    // Capture skips hit testing, so a gets the move even at (350, 10), over b.
    SetCapture(a);
    Windowing::movePointer(pt(350, 10));
    Windowing::pumpUntilIdle();
    auto log = take(a);
    ASSERT_EQ(names(log), Names{"MOUSEMOVE"}) << "no hit test or cursor query while captured";
    EXPECT_EQ(GET_X_LPARAM(log[0].lParam), 350);
    // (-20, -5) is off every window; a, at (0, 0), receives it as a negative client point.
    Windowing::movePointer(pt(-20, -5));
    Windowing::pumpUntilIdle();
    log = take(a);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(log[0].lParam), -20) << "client coordinates may be negative";
    EXPECT_EQ(GET_Y_LPARAM(log[0].lParam), -5);
    EXPECT_TRUE(take(b).empty());
    ReleaseCapture();
    // Once the capture is released, the move is routed by position again and b gets the full
    // sequence.
    Windowing::movePointer(pt(350, 11));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(taken(b), (Names{"NCHITTEST", "SETCURSOR", "MOUSEMOVE"}));
}

TEST_F(InputTest, LeaveTrackingGivesOneLeavePerArming) {
    HWND w = at(100, 100);
    TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, w, 0};
    EXPECT_TRUE(TrackMouseEvent(&tme));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(taken(w), Names{"MOUSELEAVE"}) << "armed while the pointer is elsewhere: at once";

    // The pointer moves inside before arming, so the leave waits until it goes out.
    Windowing::movePointer(pt(150, 150));
    Windowing::pumpUntilIdle();
    EXPECT_TRUE(TrackMouseEvent(&tme));
    TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
    EXPECT_TRUE(TrackMouseEvent(&query));
    EXPECT_EQ(query.hwndTrack, w);
    take(w);
    // Only the first move out gives a leave; the move to (700, 600) finds this arming already used
    // up.
    Windowing::movePointer(pt(160, 150));
    Windowing::movePointer(pt(600, 600));
    Windowing::movePointer(pt(700, 600));
    Windowing::pumpUntilIdle();
    auto log = take(w);
    // Hit tests and cursor queries are left out, leaving the move inside and the one leave.
    EXPECT_EQ(names(log, {WM_NCHITTEST, WM_SETCURSOR}), (Names{"MOUSEMOVE", "MOUSELEAVE"}));
    // WM_MOUSELEAVE carries no point.
    EXPECT_EQ(log.back().lParam, 0);

    // While the window holds the capture the pointer has not left it; the leave comes at release.
    Windowing::movePointer(pt(150, 150));
    Windowing::pumpUntilIdle();
    TrackMouseEvent(&tme);
    SetCapture(w);
    Windowing::movePointer(pt(600, 600));
    Windowing::pumpUntilIdle();
    // The two moves are the return to (150, 150) and the captured move to (600, 600); no leave
    // comes yet.
    EXPECT_EQ(taken(w, {WM_NCHITTEST, WM_SETCURSOR}), (Names{"MOUSEMOVE", "MOUSEMOVE"}));
    ReleaseCapture();
    Windowing::pumpUntilIdle();
    // Releasing the capture with the pointer outside sends the pending leave right after
    // CAPTURECHANGED.
    EXPECT_EQ(taken(w), (Names{"CAPTURECHANGED", "MOUSELEAVE"}));

    // The pointer leaving for another program's window.
    Windowing::movePointer(pt(150, 150));
    TrackMouseEvent(&tme);
    // pointerLeft reports that the display saw the pointer leave w, which ends the tracking with a
    // leave just as a move out would.
    User::Input::pointerLeft(w);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(names(take(w), {WM_NCHITTEST, WM_SETCURSOR}), (Names{"MOUSEMOVE", "MOUSELEAVE"}));
}

TEST_F(InputTest, KeyMessagesCarryScanCodeRepeatAndTransition) {
    HWND w = at(0, 0);
    struct Step {
        Windowing::KeyEvent key;
        UINT message;
        WPARAM vk;
        DWORD lParam;
    } steps[] = {
        {{'A', 0x1E, false, true}, WM_KEYDOWN, 'A', 0x001E0001},
        {{'A', 0x1E, false, true}, WM_KEYDOWN, 'A', 0x401E0001},
        {{'A', 0x1E, false, false}, WM_KEYUP, 'A', 0xC01E0001},
        {{VK_RIGHT, 0x4D, true, true}, WM_KEYDOWN, VK_RIGHT, 0x014D0001},
        {{VK_RIGHT, 0x4D, true, false}, WM_KEYUP, VK_RIGHT, 0xC14D0001},
        {{VK_RSHIFT, 0x36, false, true}, WM_KEYDOWN, VK_SHIFT, 0x00360001},
        {{VK_RSHIFT, 0x36, false, false}, WM_KEYUP, VK_SHIFT, 0xC0360001},
        {{VK_MENU, 0x38, false, true}, WM_SYSKEYDOWN, VK_MENU, 0x20380001},
        {{'A', 0x1E, false, true}, WM_SYSKEYDOWN, 'A', 0x201E0001},
        {{'A', 0x1E, false, false}, WM_SYSKEYUP, 'A', 0xE01E0001},
        {{VK_CONTROL, 0x1D, false, true}, WM_KEYDOWN, VK_CONTROL, 0x201D0001},
        {{'A', 0x1E, false, true}, WM_KEYDOWN, 'A', 0x201E0001}, // Ctrl+Alt: not a system key
        {{'A', 0x1E, false, false}, WM_KEYUP, 'A', 0xE01E0001},
        {{VK_CONTROL, 0x1D, false, false}, WM_SYSKEYUP, VK_CONTROL, 0xE01D0001},
        {{VK_MENU, 0x38, false, false}, WM_SYSKEYUP, VK_MENU, 0xC0380001},
        {{VK_F10, 0x44, false, true}, WM_SYSKEYDOWN, VK_F10, 0x00440001},
        {{VK_F10, 0x44, false, false}, WM_SYSKEYUP, VK_F10, 0xC0440001},
    };
    // lParam traced: repeat count 1 in the low word, the scan code in bits 16 to 23, 0x01000000
    // for an extended key, 0x20000000 while Alt is down, 0x40000000 when the key was already down
    // and 0x80000000 on release. A second 'A' down is therefore a repeat, 0x401E0001, and right
    // Shift arrives as VK_SHIFT. With Alt held, keys become SYS messages, but once Control is down
    // too, 'A' is a plain key message that still has the Alt bit. F10 alone is a system key
    // without it.
    for (const auto& s : steps) {
        Windowing::key(s.key);
        Windowing::pumpUntilIdle();
        // The characters TranslateMessage makes of them are the keyboard tests' business.
        auto log = take(w);
        std::erase_if(log, [](const auto& r) { return r.message == WM_CHAR || r.message == WM_SYSCHAR; });
        // Exactly one key message per injected key.
        ASSERT_EQ(log.size(), 1u) << std::hex << s.lParam;
        EXPECT_EQ(log[0].message, s.message) << std::hex << s.lParam;
        EXPECT_EQ(log[0].wParam, s.vk) << std::hex << s.lParam;
        EXPECT_EQ(static_cast<DWORD>(log[0].lParam), s.lParam);
    }
}

TEST_F(InputTest, AKeyLetGoWithNoWindowToReceiveItIsUpInTheKeyState) {
    HWND w = at(0, 0);
    Windowing::key({VK_SHIFT, 0x2A, false, true});
    Windowing::pumpUntilIdle();
    ASSERT_LT(GetKeyState(VK_SHIFT), 0);
    // The window goes (say, closed by the press) while the release is on its way.
    Windowing::key({VK_SHIFT, 0x2A, false, false});
    DestroyWindow(w);
    Windowing::pumpUntilIdle();
    // The release still reaches the key state, for Shift and left Shift alike, though no window
    // got it.
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_LSHIFT), 0);
}

TEST_F(InputTest, KeyStateFollowsRetrievalAsyncStateFollowsInjection) {
    HWND w = at(0, 0);
    Windowing::key({VK_SHIFT, 0x2A, false, true});
    // The async state changes as soon as the key is injected; GetKeyState waits until the thread
    // retrieves the message.
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_EQ(GetKeyState(VK_SHIFT) & 0x8000, 0) << "not retrieved yet";
    Windowing::pumpUntilIdle();
    EXPECT_LT(GetKeyState(VK_SHIFT), 0);
    // Scan code 0x2A gives the left-hand key, so VK_LSHIFT is down and VK_RSHIFT is not.
    EXPECT_LT(GetKeyState(VK_LSHIFT), 0);
    EXPECT_EQ(GetKeyState(VK_RSHIFT) & 0x8000, 0);
    BYTE keys[256];
    ASSERT_TRUE(GetKeyboardState(keys));
    // GetKeyboardState shows the same state, with down in bit 0x80 of each byte.
    EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80);
    Windowing::key({VK_SHIFT, 0x2A, false, false});
    Windowing::pumpUntilIdle();
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);

    // Caps Lock toggles with each press.
    bool toggled = GetKeyState(VK_CAPITAL) & 1;
    Windowing::key({VK_CAPITAL, 0x3A, false, true});
    Windowing::key({VK_CAPITAL, 0x3A, false, false});
    Windowing::pumpUntilIdle();
    // Each full press flips the low toggle bit, so two presses restore the starting value.
    EXPECT_NE(GetKeyState(VK_CAPITAL) & 1, toggled ? 1 : 0);
    Windowing::key({VK_CAPITAL, 0x3A, false, true});
    Windowing::key({VK_CAPITAL, 0x3A, false, false});
    Windowing::pumpUntilIdle();
    EXPECT_EQ((GetKeyState(VK_CAPITAL) & 1) != 0, toggled);

    // The display's lock state reaches a thread when it gains the foreground.
    User::Input::keyLocks(false, true, false);
    // Losing and then regaining focus makes the thread take the foreground, which is when it
    // receives the lock state set by keyLocks; here the second flag sets the NumLock toggle. The
    // locks are cleared afterwards for later tests.
    Windowing::focusWindow(w, false);
    Windowing::focusWindow(w, true);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(GetKeyState(VK_NUMLOCK) & 1, 1);
    User::Input::keyLocks(false, false, false);

    // The mouse buttons too.
    Windowing::pressButton(Windowing::MouseButton::Left, pt(10, 10));
    EXPECT_EQ(GetKeyState(VK_LBUTTON) & 0x8000, 0); // the low bit toggles with every press
    Windowing::pumpUntilIdle();
    EXPECT_LT(GetKeyState(VK_LBUTTON), 0);
    // Released so the destructor has nothing left to undo.
    Windowing::releaseButton(Windowing::MouseButton::Left, pt(10, 10));
    Windowing::pumpUntilIdle();
}

TEST_F(InputTest, KeysAndButtonsTheDisplayNoLongerHoldsAreLetGoSilently) {
    HWND w = at(0, 0);
    Windowing::key({VK_SHIFT, 0x2A, false, true});
    Windowing::key({VK_MENU, 0x38, true, true}); // right Alt
    Windowing::pressButton(Windowing::MouseButton::Left, pt(10, 10));
    Windowing::pumpUntilIdle();
    take(w);
    ASSERT_LT(GetKeyState(VK_LSHIFT), 0);

    // The focus comes back with right Alt still held: Shift and the button were let go elsewhere.
    User::Input::keysHeld({{VK_MENU, 0x38, true}}, {});
    // keysHeld lists what the display still holds, right Alt here. Shift and the left button are
    // cleared from the async state at once, and VK_MENU stays down along with VK_RMENU.
    EXPECT_EQ(GetAsyncKeyState(VK_SHIFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_LSHIFT), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);
    EXPECT_LT(GetAsyncKeyState(VK_RMENU), 0);
    EXPECT_LT(GetAsyncKeyState(VK_MENU), 0);
    // The thread kept the foreground: its own key state follows, without messages.
    Windowing::pumpUntilIdle();
    // No key or button messages are made for the keys let go.
    EXPECT_TRUE(take(w).empty());
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
    EXPECT_GE(GetKeyState(VK_LBUTTON), 0);
    EXPECT_LT(GetKeyState(VK_MENU), 0);
    // Right Alt is released so no key stays down after the test.
    Windowing::key({VK_MENU, 0x38, true, false});
    Windowing::pumpUntilIdle();
}

TEST_F(InputTest, TheLayoutLookupOfThePresenterStaysWithItsKeyMessage) {
    HWND w = at(0, 0);
    // The fifth field is the lookup value recorded with the key.
    Windowing::key({'E', 0x12, false, true, 0xE9});
    MSG msg;
    // The message is removed without dispatch, and keyLookupOf finds the value attached to that
    // particular message.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(User::keyLookupOf(msg), 0xE9u);
    Windowing::key({'E', 0x12, false, false});
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(User::keyLookupOf(msg).has_value()) << "the presenter did not look";
    take(w);
}

TEST_F(InputTest, AltF4TakesTheCloseRoad) {
    HWND w = at(0, 0);
    Windowing::key({VK_MENU, 0x38, false, true});
    Windowing::key({VK_F4, 0x3E, false, true});
    // Alt held with F4 pressed ends with w destroyed; the keys are then released so nothing stays
    // down.
    Windowing::pumpUntilIdle();
    EXPECT_FALSE(IsWindow(w));
    Windowing::key({VK_F4, 0x3E, false, false});
    Windowing::key({VK_MENU, 0x38, false, false});
    Windowing::pumpUntilIdle();
}

TEST_F(InputTest, TheWheelGoesToTheFocusWithAScreenPoint) {
    HWND focused = at(0, 0);
    HWND under = at(300, 0);
    SetFocus(focused);
    take(focused);
    take(under);
    // -2 * WHEEL_DELTA is -240. The wheel goes to the focused window, not to under beneath the
    // pointer, and lParam keeps the screen point: x is 310, not under's client 10.
    Windowing::turnWheel(-2 * WHEEL_DELTA, pt(310, 20));
    Windowing::pumpUntilIdle();
    auto log = take(focused);
    ASSERT_EQ(names(log), Names{"MOUSEWHEEL"});
    EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(log[0].wParam), -240);
    EXPECT_EQ(GET_X_LPARAM(log[0].lParam), 310);
    EXPECT_TRUE(take(under).empty());
}

TEST_F(InputTest, DisabledWindowsGetNoInput) {
    HWND w = at(0, 0);
    // Once disabled, w gets no messages for a click, a key or a close request, and it is not
    // closed.
    EnableWindow(w, FALSE);
    take(w);
    press(pt(10, 10));
    Windowing::key({'A', 0x1E, false, true});
    Windowing::key({'A', 0x1E, false, false});
    Windowing::requestClose(w);
    Windowing::pumpUntilIdle();
    EXPECT_TRUE(take(w).empty());
    EXPECT_TRUE(IsWindow(w));
}

TEST_F(InputTest, RawMouseMotionComesAsRelativeWmInput) {
    HWND w = at(0, 0);
    // The pointer starts at (10, 10), so the move to (15, 7) gives relative motion of (5, -3).
    Windowing::movePointer(pt(10, 10));
    RAWINPUTDEVICE mouse{1, 2, 0, w};
    ASSERT_TRUE(RegisterRawInputDevices(&mouse, 1, sizeof(mouse)));
    take(w);
    Windowing::movePointer(pt(15, 7));
    MSG msg;
    // WM_INPUT is queued when the move is injected, before any pump.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_INPUT, WM_INPUT, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, w);
    auto handle = reinterpret_cast<HRAWINPUT>(msg.lParam);
    UINT size = 0;
    EXPECT_EQ(GetRawInputData(handle, RID_INPUT, nullptr, &size, 16), static_cast<UINT>(-1))
        << "the 32-bit header size is refused";
    // A null buffer asks only for the size, which is one whole RAWINPUT.
    EXPECT_EQ(GetRawInputData(handle, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)), 0u);
    EXPECT_EQ(size, sizeof(RAWINPUT));
    RAWINPUT raw{};
    // With a buffer, the return is the number of bytes copied.
    EXPECT_EQ(GetRawInputData(handle, RID_INPUT, &raw, &size, sizeof(RAWINPUTHEADER)), size);
    EXPECT_EQ(raw.header.dwType, RIM_TYPEMOUSE);
    EXPECT_EQ(raw.data.mouse.usFlags, MOUSE_MOVE_RELATIVE);
    EXPECT_EQ(raw.data.mouse.lLastX, 5);
    EXPECT_EQ(raw.data.mouse.lLastY, -3);
    // Removing a registration takes a null target window; afterwards moves make no WM_INPUT.
    mouse.dwFlags = RIDEV_REMOVE;
    mouse.hwndTarget = nullptr;
    RegisterRawInputDevices(&mouse, 1, sizeof(mouse));
    Windowing::movePointer(pt(20, 20));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_INPUT, WM_INPUT, PM_REMOVE));
    Windowing::pumpUntilIdle();
}

TEST_F(InputTest, TheClassCursorIsSetOverTheClientArea) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hCursor = reinterpret_cast<HCURSOR>(0x7F00);
    wc.lpszClassName = u"BkCursorWindow";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, u"BkCursorWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    // Clearing the cursor first shows that the move over the client area set the class cursor.
    SetCursor(nullptr);
    Windowing::movePointer(pt(5, 5));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(GetCursor(), wc.hCursor);
    POINT p;
    // GetCursorPos sees the new position from SetCursorPos at once.
    SetCursorPos(7, 8);
    GetCursorPos(&p);
    EXPECT_EQ(p.x, 7);
    Windowing::pumpUntilIdle();
    DestroyWindow(w);
    // The class is unregistered so its name is free again.
    UnregisterClassW(u"BkCursorWindow", nullptr);
}

} // namespace
