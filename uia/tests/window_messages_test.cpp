// The message table: what each message becomes for the window's owner and what the procedure
// answers, with input injected as the presenter injects it.
#include <cmath>
#include <variant>

#include "bkplatform/display.h"
#include "layer_fixture.h"
#include "uia/monolith/src/menu.h"
#include "uia/monolith/src/monitors.h"

using namespace LayerTesting;
using namespace Bk::Platform;
using Bk::UIA::WindowCreationRecord;
namespace UIA = Bk::UIA;

namespace {

// What the owner received: the number and a copy of the record it understands.
struct Received {
    uint32_t type;
    // monostate stands for events whose data is not copied. float holds the DPI scale of
    // kEventDpiChanged.
    std::variant<std::monostate, UIA::MouseEventData, UIA::MouseMoveEventData, UIA::KeyEventData,
                 UIA::KeyUpEventData, UIA::CharacterEventData, UIA::ModifiersEventData, UIA::CommandEventData,
                 UIA::SizeChangedEventData, UIA::MenuItemRef, UIA::RawMouseEventData, float>
        record;
};

class MessageTableTest : public LayerTest {
protected:
    // A frameless window whose client area lies at (100, 100), 200 x 100, recording its events.
    TestWindow& recordingWindow(uint32_t options = 0x80) {
        // The position flags make rect the client area's place on screen. Client coordinates are
        // therefore screen coordinates minus (100, 100).
        WindowCreationRecord record = clientRecord(200, 100, options);
        record.contentFlags |= WindowCreationRecord::kPositionGiven | WindowCreationRecord::kClientPosition;
        record.rect = {100, 100, 300, 200};
        TestWindow& window = makeWindow(record);
        // Every event is recorded, and its data is copied according to its type. It is then
        // answered by the handler in answers for that type, or with false when there is none.
        window.answer = [this, &window](uint32_t type, void* data) {
            Received r{type, {}};
            switch (type) {
            case UIA::kEventMouseButton:
                r.record = *static_cast<UIA::MouseEventData*>(data);
                // Records whether the window was first in Z order when the button event arrived.
                // The right-press test checks this.
                if (GetWindow(window.getHandle(), GW_HWNDFIRST) == window.getHandle()) onTopAtButton = true;
                break;
            case UIA::kEventMouseMove:
            case UIA::kEventMouseCapturedMove:
            case UIA::kEventMouseEnter:
            case UIA::kEventMouseLeave:
                r.record = *static_cast<UIA::MouseMoveEventData*>(data);
                break;
            case UIA::kEventMouseRaw:
                r.record = *static_cast<UIA::RawMouseEventData*>(data);
                break;
            case UIA::kEventKeyDown:
                r.record = *static_cast<UIA::KeyEventData*>(data);
                break;
            case UIA::kEventKeyUp:
                r.record = *static_cast<UIA::KeyUpEventData*>(data);
                break;
            case UIA::kEventCharacter:
                r.record = *static_cast<UIA::CharacterEventData*>(data);
                break;
            case UIA::kEventModifiers:
                r.record = *static_cast<UIA::ModifiersEventData*>(data);
                break;
            case UIA::kEventCommand:
                r.record = *static_cast<UIA::CommandEventData*>(data);
                break;
            case UIA::kEventSizeChanged:
                r.record = *static_cast<UIA::SizeChangedEventData*>(data);
                break;
            case UIA::kEventMenuItem:
            case UIA::kEventMenuPopup:
                r.record = *static_cast<UIA::MenuItemRef*>(data);
                break;
            case UIA::kEventDpiChanged:
                r.record = *static_cast<float*>(data);
                break;
            default:
                break;
            }
            received.push_back(r);
            // count is checked first, so operator[] never inserts an empty handler for a type that
            // has none.
            return answers.count(type) ? answers[type](data) : false;
        };
        return window;
    }

    // Returns the wanted events in arrival order and clears all recorded events, including the
    // unwanted ones, so each call starts from nothing.
    std::vector<Received> take(std::initializer_list<uint32_t> wanted) {
        std::vector<Received> out;
        for (auto& r : received)
            if (std::find(wanted.begin(), wanted.end(), r.type) != wanted.end()) out.push_back(r);
        received.clear();
        return out;
    }
    static std::vector<uint32_t> numbers(const std::vector<Received>& list) {
        std::vector<uint32_t> out;
        for (auto& r : list)
            out.push_back(r.type);
        return out;
    }

    // Pumps once focus is set and discards the events it caused, so a key test sees only what its
    // own keys produce.
    void focus(HWND hwnd) {
        SetForegroundWindow(hwnd);
        SetFocus(hwnd);
        Windowing::pumpUntilIdle();
        received.clear();
    }

    std::vector<Received> received;
    std::map<uint32_t, std::function<bool(void*)>> answers;
    bool onTopAtButton = false;
};

// The mouse event kinds the tests compare. kEventMouseRaw is left out and taken on its own where
// it is needed.
constexpr std::initializer_list<uint32_t> kMouse = {UIA::kEventMouseButton, UIA::kEventMouseCapturedMove,
                                                    UIA::kEventMouseMove, UIA::kEventMouseEnter,
                                                    UIA::kEventMouseLeave};

TEST_F(MessageTableTest, MouseInputBecomesMouseEvents) {
    TestWindow& window = recordingWindow();
    const HWND hwnd = window.getHandle();
    window.show(true);
    Windowing::pumpUntilIdle();
    received.clear();

    // Screen (150, 120) is client (50, 20). Entering the window yields Enter first, then Move.
    Windowing::movePointer({150, 120});
    Windowing::pumpUntilIdle();
    auto got = take(kMouse);
    ASSERT_EQ(numbers(got), (std::vector<uint32_t>{UIA::kEventMouseEnter, UIA::kEventMouseMove}));
    EXPECT_EQ(std::get<UIA::MouseMoveEventData>(got[1].record).x, 50);
    EXPECT_EQ(std::get<UIA::MouseMoveEventData>(got[1].record).y, 20);

    Windowing::pressButton(Windowing::MouseButton::Left, {150, 120});
    Windowing::pumpUntilIdle();
    got = take(kMouse);
    ASSERT_EQ(numbers(got), (std::vector<uint32_t>{UIA::kEventMouseButton}));
    auto press = std::get<UIA::MouseEventData>(got[0].record);
    EXPECT_EQ((std::vector<int32_t>{press.x, press.y, press.button, press.action}),
              (std::vector<int32_t>{50, 20, UIA::kButtonLeft, UIA::kActionPress}));
    // A left press captures the mouse to the window.
    EXPECT_EQ(GetCapture(), hwnd);

    Windowing::movePointer({400, 130}); // outside, but captured
    Windowing::pumpUntilIdle();
    got = take(kMouse);
    ASSERT_EQ(numbers(got), (std::vector<uint32_t>{UIA::kEventMouseCapturedMove}));
    // A captured move keeps client coordinates past the client area: 400 - 100 = 300.
    EXPECT_EQ(std::get<UIA::MouseMoveEventData>(got[0].record).x, 300);

    Windowing::releaseButton(Windowing::MouseButton::Left, {400, 130});
    Windowing::pumpUntilIdle();
    got = take(kMouse);
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].type, UIA::kEventMouseButton);
    EXPECT_EQ(std::get<UIA::MouseEventData>(got[0].record).action, UIA::kActionRelease);
    EXPECT_EQ(GetCapture(), nullptr);
    ASSERT_EQ(got.size(), 2u) << "the pointer is outside once the capture ends";
    EXPECT_EQ(got[1].type, UIA::kEventMouseLeave);
    EXPECT_EQ(std::get<UIA::MouseMoveEventData>(got[1].record).x, 0) << "WM_MOUSELEAVE carries (0, 0)";

    // Two press and release pairs at the same spot yield four button events. The third of them,
    // the second press, becomes a double-click.
    Windowing::movePointer({160, 130});
    for (int i = 0; i < 2; ++i) {
        Windowing::pressButton(Windowing::MouseButton::Left, {160, 130});
        Windowing::releaseButton(Windowing::MouseButton::Left, {160, 130});
    }
    Windowing::pumpUntilIdle();
    got = take({UIA::kEventMouseButton});
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(std::get<UIA::MouseEventData>(got[2].record).action, UIA::kActionDoubleClick);
}

TEST_F(MessageTableTest, ARightPressRaisesTheWindowFirst) {
    TestWindow& window = recordingWindow();
    window.show(true);
    TestWindow& other = makeWindow(clientRecord(50, 50, 0x80));
    other.show(true);
    // other is placed on top and away from the press point, so the recording window is not first
    // in Z order before the right press.
    SetWindowPos(other.getHandle(), HWND_TOP, 600, 600, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    Windowing::pumpUntilIdle();
    ASSERT_NE(GetWindow(window.getHandle(), GW_HWNDFIRST), window.getHandle());
    received.clear();
    Windowing::pressButton(Windowing::MouseButton::Right, {150, 150});
    Windowing::releaseButton(Windowing::MouseButton::Right, {150, 150});
    Windowing::pumpUntilIdle();
    auto got = take({UIA::kEventMouseButton, UIA::kEventRaised});
    auto button =
        std::find_if(got.begin(), got.end(), [](auto& r) { return r.type == UIA::kEventMouseButton; });
    ASSERT_NE(button, got.end());
    // kEventRaised comes before the button event, and onTopAtButton shows the window was already
    // first in Z order when the button event was handled.
    EXPECT_NE(button, got.begin()) << "raised before the button event";
    EXPECT_EQ(got.front().type, UIA::kEventRaised);
    EXPECT_TRUE(onTopAtButton);
    EXPECT_EQ(std::get<UIA::MouseEventData>(button->record).button, UIA::kButtonRight);
}

TEST_F(MessageTableTest, SizeTypesBecomeStates) {
    TestWindow& window = recordingWindow();
    const WPARAM types[] = {SIZE_RESTORED, SIZE_MINIMIZED, SIZE_MAXIMIZED, SIZE_MAXSHOW, SIZE_MAXHIDE};
    // SIZE_RESTORED maps to 0, SIZE_MINIMIZED to 2 and SIZE_MAXIMIZED to 1. SIZE_MAXSHOW and
    // SIZE_MAXHIDE, which report on other windows, map to 0.
    const int32_t states[] = {0, 2, 1, 0, 0};
    for (size_t i = 0; i < std::size(types); ++i) {
        received.clear();
        SendMessageW(window.getHandle(), WM_SIZE, types[i], MAKELPARAM(200, 100));
        auto got = take({UIA::kEventSizeChanged});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(std::get<UIA::SizeChangedEventData>(got[0].record).state, states[i]) << types[i];
    }
}

TEST_F(MessageTableTest, ARefusedCloseQueryKeepsTheWindow) {
    TestWindow& window = recordingWindow();
    // The close query passes a bool that the owner sets. Setting it to false makes WM_CLOSE return
    // 0 and leaves the window alive.
    answers[UIA::kEventCloseQuery] = [](void* data) {
        *static_cast<bool*>(data) = false;
        return true;
    };
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_CLOSE, 0, 0), 0);
    EXPECT_TRUE(IsWindow(window.getHandle()));
}

TEST_F(MessageTableTest, FixedAnswers) {
    TestWindow& window = recordingWindow();
    const HWND hwnd = window.getHandle();
    // The window asks for all keys from dialog handling. WM_ERASEBKGND answers 1, which tells the
    // system the background counts as erased.
    EXPECT_EQ(SendMessageW(hwnd, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);
    HDC dc = GetDC(hwnd);
    EXPECT_EQ(SendMessageW(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0), 1);
    ReleaseDC(hwnd, dc);

    // WM_CANCELMODE yields capture lost and then focus lost, in that order.
    SendMessageW(hwnd, WM_CANCELMODE, 0, 0);
    EXPECT_EQ(numbers(take({UIA::kEventCaptureLost, UIA::kEventFocusLost})),
              (std::vector<uint32_t>{UIA::kEventCaptureLost, UIA::kEventFocusLost}));
    // lParam names the window that gains the capture. Null or the window itself yields no event;
    // any other window yields one.
    SendMessageW(hwnd, WM_CAPTURECHANGED, 0, 0);
    SendMessageW(hwnd, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
    EXPECT_TRUE(take({UIA::kEventCaptureLost}).empty()) << "lost to nobody, or to itself";
    SendMessageW(hwnd, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(GetDesktopWindow()));
    EXPECT_EQ(take({UIA::kEventCaptureLost}).size(), 1u);

    // kCommandToolbar sent as WM_SYSCOMMAND returns 0 and becomes command 30311 for the window
    // only; the application's events do not include it.
    EXPECT_EQ(SendMessageW(hwnd, WM_SYSCOMMAND, UIA::kCommandToolbar, 0), 0);
    auto command = take({UIA::kEventCommand});
    ASSERT_EQ(command.size(), 1u);
    EXPECT_EQ(std::get<UIA::CommandEventData>(command[0].record).commandId, 30311);
    EXPECT_TRUE(application->events.empty() ||
                std::find(application->events.begin(), application->events.end(), UIA::kEventCommand) ==
                    application->events.end())
        << "the toolbar command goes to the window alone";

    // WM_ACTIVATEAPP goes to the application, and wParam chooses between activated and
    // deactivated.
    SendMessageW(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    SendMessageW(hwnd, WM_ACTIVATEAPP, FALSE, 0);
    EXPECT_EQ(application->events,
              (std::vector<uint32_t>{UIA::kEventAppActivated, UIA::kEventAppDeactivated}));
}

TEST_F(MessageTableTest, PowerEventsReachTheApplication) {
    struct PowerApplication : TestApplication {
        std::vector<std::string> calls;
        void onSystemSuspend() override { calls.push_back("suspend"); }
        void onSystemResume() override { calls.push_back("resume"); }
    };
    // The application is swapped before the window is made, so the window's messages reach the new
    // one.
    module.detachApplication();
    auto* power = new PowerApplication;
    application = power;
    ASSERT_TRUE(module.attachApplication(power));
    TestWindow& window = recordingWindow();
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0), 0);
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0), 0);
    // A power status change calls neither suspend nor resume.
    SendMessageW(window.getHandle(), WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
    EXPECT_EQ(power->calls, (std::vector<std::string>{"suspend", "resume"}));
}

TEST_F(MessageTableTest, SizeLimitsCombineWithTheSystemsOnes) {
    TestWindow& window = recordingWindow(0x0);
    const HWND hwnd = window.getHandle();
    answers[UIA::kEventSizeLimits] = [](void* data) {
        auto* limits = static_cast<UIA::SizeLimitsEventData*>(data);
        // The flags arrive as 0. The owner sets the ones it fills in: here a client minimum of 200
        // x 100 and a maximum of 800 x 600.
        EXPECT_EQ(limits->flags, 0u);
        *limits = {UIA::kSizeLimitMinimum | UIA::kSizeLimitMaximum, 200, 100, 800, 600};
        return true;
    };
    // Turns a client size into a frame size with the window's own styles. The expected values are
    // frame sizes, so the owner's client limits are compared only after this conversion.
    auto frame = [hwnd](int w, int h) {
        RECT r{50, 50, 50 + w, 50 + h};
        AdjustWindowRectEx(&r, static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)));
        return POINT{r.right - r.left, r.bottom - r.top};
    };
    const POINT least = frame(200, 100), most = frame(800, 600);
    MINMAXINFO info{};
    // Seeds the system's limits so that each axis tests one way. The minimum x is above the
    // owner's frame minimum and y below it; the maximum x is below the owner's and y above. The
    // result keeps the larger minimum and the smaller maximum, for example least.x + 50 against
    // least.x.
    info.ptMinTrackSize = {least.x + 50, 10};
    info.ptMaxTrackSize = {most.x - 5, 5000};
    EXPECT_EQ(SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.ptMinTrackSize.x, least.x + 50) << "the larger minimum wins";
    EXPECT_EQ(info.ptMinTrackSize.y, least.y);
    EXPECT_EQ(info.ptMaxTrackSize.x, most.x - 5) << "the smaller maximum wins";
    EXPECT_EQ(info.ptMaxTrackSize.y, most.y);

    // A fixed size is the least and the most, without asking the owner.
    window.getWin32Impl()->setFixedSize(320, 240);
    received.clear();
    info = MINMAXINFO{};
    EXPECT_EQ(SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_TRUE(take({UIA::kEventSizeLimits}).empty());
    for (POINT p : {info.ptMaxSize, info.ptMinTrackSize, info.ptMaxTrackSize})
        EXPECT_EQ((std::pair<LONG, LONG>{p.x, p.y}), (std::pair<LONG, LONG>{320, 240}));
}

TEST_F(MessageTableTest, MenuItemsAreOfferedAndZoomFollowsTheState) {
    TestWindow& window = recordingWindow(0x0);
    const HWND hwnd = window.getHandle();
    HMENU popup = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 7, u"inner");
    AppendMenuW(popup, MF_STRING, 1, u"one");
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"sub");
    AppendMenuW(popup, MF_STRING, UIA::kCommandZoom, u"&Zoom Window");

    // The popup is offered first, as kEventMenuPopup with id -1, then as one kEventMenuItem per
    // command item. The separator and the submenu entry yield nothing, and so does item 7 inside
    // the unopened submenu.
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
    auto got = take({UIA::kEventMenuItem, UIA::kEventMenuPopup});
    ASSERT_EQ(numbers(got),
              (std::vector<uint32_t>{UIA::kEventMenuPopup, UIA::kEventMenuItem, UIA::kEventMenuItem}));
    EXPECT_EQ(std::get<UIA::MenuItemRef>(got[0].record).commandId, -1);
    EXPECT_EQ(std::get<UIA::MenuItemRef>(got[1].record).commandId, 1);
    EXPECT_EQ(std::get<UIA::MenuItemRef>(got[2].record).commandId, static_cast<int32_t>(UIA::kCommandZoom));
    // Zoom stays enabled while the window is not maximised. Once it is maximised, the next
    // WM_INITMENUPOPUP greys it.
    EXPECT_FALSE(GetMenuState(popup, UIA::kCommandZoom, MF_BYCOMMAND) & MF_GRAYED);

    ShowWindow(hwnd, SW_MAXIMIZE);
    SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
    EXPECT_TRUE(GetMenuState(popup, UIA::kCommandZoom, MF_BYCOMMAND) & MF_GRAYED)
        << "no zoom while maximised";

    // When the owner answers the popup event with true, no item events follow and WM_INITMENUPOPUP
    // returns 0.
    answers[UIA::kEventMenuPopup] = [](void*) { return true; };
    received.clear();
    EXPECT_EQ(SendMessageW(hwnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0), 0);
    EXPECT_TRUE(take({UIA::kEventMenuItem}).empty());
    DestroyMenu(popup);
}

TEST_F(MessageTableTest, DisplayChangesRebuildTheMonitorsOnlyOnceBuilt) {
    TestWindow& window = recordingWindow();
    std::vector<UIA::DisplayChangeEventData> changes;
    application->answer = [&](uint32_t type, void* data) {
        if (type == UIA::kEventDisplayChanged)
            changes.push_back(*static_cast<UIA::DisplayChangeEventData*>(data));
        return false;
    };
    // While the monitor list is cleared, WM_DISPLAYCHANGE returns 0 and tells the application
    // nothing. Once the list is built, it returns 1 and passes wParam and lParam through
    // unchanged.
    UIA::MonitorList::clear();
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)), 0);
    EXPECT_TRUE(changes.empty());
    UIA::MonitorList::build();
    EXPECT_EQ(SendMessageW(window.getHandle(), WM_DISPLAYCHANGE, 32, MAKELPARAM(1280, 800)), 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].wParam, 32u);
    EXPECT_EQ(changes[0].lParam, MAKELPARAM(1280, 800));
    application->answer = nullptr;
}

TEST_F(MessageTableTest, TheNewDpiScaleIsDividedAsAFloatAndRoundedUp) {
    TestWindow& window = recordingWindow();
    RECT suggested{100, 100, 400, 250};
    SendMessageW(window.getHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_TRUE(take({UIA::kEventDpiChanged}).empty()) << "only with high DPI";
    application->setHighDpi(true);
    SendMessageW(window.getHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                 reinterpret_cast<LPARAM>(&suggested));
    auto got = take({UIA::kEventDpiChanged});
    ASSERT_EQ(got.size(), 1u);
    // Dividing as a float matters here. Integer division gives 144 / 96 = 1, and rounding that up
    // stays 1. The float path gives 1.5, which rounds up to 2.
    EXPECT_EQ(std::get<float>(got[0].record), 2.0f) << "ceil(144 / 96)";
    RECT frame;
    GetWindowRect(window.getHandle(), &frame);
    // The window takes the suggested rectangle: 400 - 100 = 300 wide.
    EXPECT_EQ(frame.right - frame.left, 300);
    application->setHighDpi(false);
}

TEST_F(MessageTableTest, RawMotionWhileCapturedIsScaledByTheMouseSpeed) {
    TestWindow& window = recordingWindow();
    window.show(true);
    Windowing::movePointer({150, 150});
    Windowing::pumpUntilIdle();
    // Raw motion is reported only while the mouse is captured. The move of (+10, -5) comes back
    // with both axes multiplied by the same factor, which depends on the mouse speed.
    window.captureMouse();
    received.clear();
    Windowing::movePointer({160, 145});
    Windowing::pumpUntilIdle();
    auto got = take({UIA::kEventMouseRaw});
    ASSERT_EQ(got.size(), 1u) << "the raw input is read with the header's real size";
    const auto raw = std::get<UIA::RawMouseEventData>(got[0].record);
    const double factor = std::pow(10.0, 1.747) * 0.019;
    EXPECT_NEAR(raw.dx, 10 * factor, 1e-9);
    EXPECT_NEAR(raw.dy, -5 * factor, 1e-9);
    window.releaseMouse();
}

// ---- keys ----------------------------------------------------------------------------------------

class KeyTableTest : public MessageTableTest {
protected:
    // Makes a recording window, shows it and focuses it, with the events caused by focusing
    // already discarded.
    HWND focused() {
        TestWindow& window = recordingWindow();
        window.show(true);
        focus(window.getHandle());
        return window.getHandle();
    }
    // tap sends a full press and release. press sends a single transition, so holding and
    // repeating can be built from it.
    void tap(UINT scan, bool extended = false) {
        Keyboard::tapKey(scan, extended);
        Windowing::pumpUntilIdle();
    }
    void press(UINT scan, bool down, bool extended = false) {
        Keyboard::typeKey(scan, extended, down);
        Windowing::pumpUntilIdle();
    }
};

// Two downs and one up: the second down is an autorepeat, so firstPress is 0 there. keyCode and
// physicalCode are both 'A'.
TEST_F(KeyTableTest, HeldKeysRepeatWithoutTheFirstPressFlag) {
    focused();
    press(0x1E, true);
    press(0x1E, true);
    press(0x1E, false);
    auto got = take({UIA::kEventKeyDown, UIA::kEventKeyUp});
    ASSERT_EQ(numbers(got),
              (std::vector<uint32_t>{UIA::kEventKeyDown, UIA::kEventKeyDown, UIA::kEventKeyUp}));
    EXPECT_EQ(std::get<UIA::KeyEventData>(got[0].record).firstPress, 1);
    EXPECT_EQ(std::get<UIA::KeyEventData>(got[1].record).firstPress, 0);
    EXPECT_EQ(std::get<UIA::KeyEventData>(got[0].record).keyCode, static_cast<uint32_t>('A'));
    EXPECT_EQ(std::get<UIA::KeyUpEventData>(got[2].record).physicalCode, static_cast<uint32_t>('A'));
}

TEST_F(KeyTableTest, AModifierChangeComesBeforeTheKey) {
    focused();
    press(0x2A, true); // left Shift
    auto got = take({UIA::kEventKeyDown, UIA::kEventModifiers});
    // Pressing Shift yields kEventModifiers before Shift's own key down. Keys pressed while it is
    // held carry the modifier in their key code, kModifierShift | 'A'. Releasing it reports
    // modifiers 0.
    ASSERT_EQ(numbers(got), (std::vector<uint32_t>{UIA::kEventModifiers, UIA::kEventKeyDown}));
    EXPECT_EQ(std::get<UIA::ModifiersEventData>(got[0].record).modifiers, UIA::kModifierShift);
    tap(0x1E);
    got = take({UIA::kEventKeyDown});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<UIA::KeyEventData>(got[0].record).keyCode, UIA::kModifierShift | 'A');
    press(0x2A, false);
    got = take({UIA::kEventModifiers});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<UIA::ModifiersEventData>(got[0].record).modifiers, 0u);
}

TEST_F(KeyTableTest, CharactersBecomeUtf8AndControlCharactersNothing) {
    const HWND hwnd = focused();
    tap(0x0E); // Backspace: WM_CHAR 0x08
    EXPECT_TRUE(take({UIA::kEventCharacter}).empty());
    Windowing::key({'E', 0x12, false, true, 0xE9}); // the presenter's keysym: eacute
    Windowing::key({'E', 0x12, false, false});
    Windowing::pumpUntilIdle();
    auto got = take({UIA::kEventCharacter});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<UIA::CharacterEventData>(got[0].record).text, "\xC3\xA9");

    // A character outside the BMP arrives as two units: one event with both.
    SendMessageW(hwnd, WM_CHAR, 0xD83D, 1);
    SendMessageW(hwnd, WM_CHAR, 0xDE00, 1);
    got = take({UIA::kEventCharacter});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<UIA::CharacterEventData>(got[0].record).text, "\xF0\x9F\x98\x80");
    // A lone unit is no character.
    SendMessageW(hwnd, WM_CHAR, 0xDE00, 1);
    SendMessageW(hwnd, WM_CHAR, 0xD83D, 1);
    SendMessageW(hwnd, WM_CHAR, 'x', 1);
    got = take({UIA::kEventCharacter});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<UIA::CharacterEventData>(got[0].record).text, "x");
}

TEST_F(KeyTableTest, AcceleratorsOnlyForApplicationKindOne) {
    focused();
    // Ctrl+Z is mapped to command 5000. Only kind 1 turns that key into kEventCommand; kind 0
    // yields none.
    application->getAcceleratorManager()->setAccelerator(UIA::kModifierControl | 'Z', 5000);
    struct Case {
        int32_t kind;
        bool becomesCommand;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        application->setKind(c.kind);
        received.clear();
        press(0x1D, true); // left Control
        tap(0x2C);         // Z
        press(0x1D, false);
        auto got = take({UIA::kEventCommand});
        ASSERT_EQ(got.size(), c.becomesCommand ? 1u : 0u) << c.kind;
        if (c.becomesCommand) {
            EXPECT_EQ(std::get<UIA::CommandEventData>(got[0].record).commandId, 5000);
        }
    }
    // The kind is reset so that later tests run with kind 0.
    application->setKind(0);
}

TEST_F(KeyTableTest, KeysTranslateIntoKeyCodesAndPhysicalCodes) {
    focused();
    // The extended flag tells Return from keypad Enter and Home from keypad 7. Keypad keys carry
    // kKeypadBit. With Num Lock off, keypad 7 gives Home as key code but keypad '7' as physical
    // code. Function keys run on in sequence from kKeyF1. Keypad Enter and the key left of Z have
    // kNoKey as physical code.
    struct Case {
        const char* key;
        UINT scan;
        bool extended;
        bool numLock;
        bool shift;
        uint32_t keyCode;
        uint32_t physicalCode;
    } cases[] = {
        {"Return", 0x1C, false, false, false, UIA::kKeyReturn, UIA::kKeyReturn},
        {"keypad Enter", 0x1C, true, false, false, UIA::kKeypadBit | UIA::kKeyReturn, UIA::kNoKey},
        {"Home", 0x47, true, false, false, UIA::kKeyHome, UIA::kKeyHome},
        {"keypad 7 as Home", 0x47, false, false, false, UIA::kKeypadBit | UIA::kKeyHome,
         UIA::kKeypadBit | '7'},
        {"keypad 5", 0x4C, false, true, false, UIA::kKeypadBit | '5', UIA::kKeypadBit | '5'},
        {"keypad /", 0x35, true, false, false, UIA::kKeypadBit | '/', UIA::kKeypadBit | '/'},
        {"F1", 0x3B, false, false, false, UIA::kKeyF1, UIA::kKeyF1},
        {"F12", 0x58, false, false, false, UIA::kKeyF1 + 11, UIA::kKeyF1 + 11},
        {"Shift+A", 0x1E, false, false, true, UIA::kModifierShift | 'A', 'A'},
        {"Escape", 0x01, false, false, false, UIA::kKeyEscape, UIA::kKeyEscape},
        {"the key left of Z", 0x56, false, false, false, '<', UIA::kNoKey},
    };
    for (const auto& c : cases) {
        Keyboard::setNumLock(c.numLock);
        Windowing::pumpUntilIdle();
        // Shift is held across the key and released after it, so only the key code carries
        // kModifierShift; the physical code stays plain 'A'.
        if (c.shift) press(0x2A, true);
        received.clear();
        press(c.scan, true, c.extended);
        auto got = take({UIA::kEventKeyDown});
        // The up is sent only after take, so it never shows in the results; it just clears the key
        // for the next case.
        press(c.scan, false, c.extended);
        if (c.shift) press(0x2A, false);
        ASSERT_EQ(got.size(), 1u) << c.key;
        const auto key = std::get<UIA::KeyEventData>(got[0].record);
        EXPECT_EQ(key.keyCode, c.keyCode) << c.key;
        EXPECT_EQ(key.physicalCode, c.physicalCode) << c.key;
    }
    Keyboard::setNumLock(false);
}

TEST_F(KeyTableTest, TheLayoutDecidesTheKeyAndTheUsLayoutThePhysicalCode) {
    focused();
    struct Case {
        const char* layout;
        uint32_t keyCode;
    } cases[] = {{"de", 'Y'}, {"us", 'Z'}};
    for (const auto& c : cases) {
        // The switch reaches the window as WM_INPUTLANGCHANGE, which refills the tables.
        ASSERT_NE(Keyboard::selectLayout(c.layout), nullptr);
        Windowing::pumpUntilIdle();
        received.clear();
        // Under "de" this key gives 'Y', as on a QWERTZ layout, and under "us" it gives 'Z'. The
        // physical code stays 'Z' in both, because it comes from the US layout.
        tap(0x2C);
        auto got = take({UIA::kEventKeyDown});
        ASSERT_EQ(got.size(), 1u) << c.layout;
        EXPECT_EQ(std::get<UIA::KeyEventData>(got[0].record).keyCode, c.keyCode) << c.layout;
        EXPECT_EQ(std::get<UIA::KeyEventData>(got[0].record).physicalCode, static_cast<uint32_t>('Z'))
            << c.layout;
    }
}

TEST_F(KeyTableTest, FillingTheTablesLeavesNoDeadKeyWaiting) {
    ASSERT_NE(Keyboard::selectLayout("de"), nullptr);
    const BYTE state[256] = {};
    WCHAR buffer[10];
    // The German '^' waits for the next key ...
    const UINT circumflex = MapVirtualKeyW(0x29, MAPVK_VSC_TO_VK);
    // -1 from ToUnicode marks a dead key, whose state would otherwise combine with the next key.
    // Filling the tables must leave no such state behind, so afterwards 'E' yields a plain 'e'.
    ASSERT_EQ(ToUnicode(circumflex, 0x29, state, buffer, 10, 0), -1);
    UIA::fillKeyboardTables();
    // ... but after the tables were filled the next letter stands alone.
    EXPECT_EQ(ToUnicode('E', 0x12, state, buffer, 10, 0), 1);
    EXPECT_EQ(buffer[0], u'e');
    // The walk met the dead keys itself: the flush covers those too.
    UIA::fillKeyboardTables();
    EXPECT_EQ(ToUnicode('E', 0x12, state, buffer, 10, 0), 1);
    EXPECT_EQ(buffer[0], u'e');
}

} // namespace
