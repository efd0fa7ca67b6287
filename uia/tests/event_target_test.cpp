// Event targets, the modifier word and the asynchronous event window.
#include "layer_fixture.h"

using namespace LayerTesting;
using namespace Bk::Platform;
namespace UIA = Bk::UIA;

namespace {

// A base EventTarget returns false from sendEvent for each listed type, small or very large; the
// scratch byte only gives the call a non-null payload.
TEST(EventTargetTest, APlainTargetHandlesNothing) {
    UIA::EventTarget target;
    uint8_t scratch = 0;
    for (uint32_t type : {0u, 2u, 1000u, 1200u, 10002u, 1000012u})
        EXPECT_FALSE(target.sendEvent(type, &scratch)) << type;
}

// Stores each type it receives in arrival order and returns true for every event, so a test can
// check the whole sequence with one vector comparison.
struct Recorder : UIA::EventTarget {
    std::vector<uint32_t> events;
    bool handleEvent(uint32_t type, void*) override {
        events.push_back(type);
        return true;
    }
};

class AsyncEventsTest : public LayerTest {
protected:
    // Searches the message-only windows by class name alone, so the tests can see whether the
    // window exists without going through getAsyncEventWindow.
    static HWND find() { return FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"AsyncEventTargetWindow"); }
};

TEST_F(AsyncEventsTest, CommandsReachTheTargetOfTheirKey) {
    const HWND hwnd = find();
    ASSERT_TRUE(hwnd);
    EXPECT_EQ(hwnd, UIA::getAsyncEventWindow());
    Recorder target;
    // Key 7 now maps to the recorder; registering the same key again must fail rather than replace
    // the target.
    ASSERT_TRUE(UIA::registerAsyncTarget(7, &target));
    EXPECT_FALSE(UIA::registerAsyncTarget(7, &target)) << "the key is taken";
    // The event type travels in wParam and the target key in lParam, so 1234 goes to key 7 and the
    // recorder sees exactly one event.
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, 1234, 7), 1);
    // Key 8 has no target, yet the window still returns 1, so the result does not tell a delivered
    // command from a dropped one.
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, 1235, 8), 1) << "answered also without a target";
    EXPECT_EQ(target.events, (std::vector<uint32_t>{1234}));
    // Once key 7 is unregistered, a command for it reaches nothing and the recorded list stays at
    // 1234 alone.
    UIA::unregisterAsyncTarget(7);
    EXPECT_EQ(SendMessageW(hwnd, WM_COMMAND, 1236, 7), 1);
    EXPECT_EQ(target.events, (std::vector<uint32_t>{1234}));
}

TEST_F(AsyncEventsTest, DestroyingTheWindowTakesItsClass) {
    // Counting classes first lets the drop of exactly one show that the class is unregistered
    // together with the window.
    const size_t classes = Windowing::registeredClasses();
    UIA::destroyAsyncEventWindow();
    EXPECT_EQ(find(), nullptr);
    EXPECT_EQ(Windowing::registeredClasses(), classes - 1);
    EXPECT_EQ(UIA::getAsyncEventWindow(), nullptr);
    Recorder target;
    // With no window, registration fails, and a second destroy must do no harm; initAsyncEvents
    // then rebuilds the window for the tests that follow.
    EXPECT_FALSE(UIA::registerAsyncTarget(1, &target));
    UIA::destroyAsyncEventWindow();
    ASSERT_TRUE(UIA::initAsyncEvents());
    EXPECT_NE(find(), nullptr);
}

TEST_F(AsyncEventsTest, AWindowThatCannotBeMadeIsReported) {
    UIA::destroyAsyncEventWindow();
    const size_t classes = Windowing::registeredClasses();
    // Each injected failure hits a single step, first the class registration and then the window
    // creation after the class succeeded; neither may leave a class behind, so the count is
    // unchanged.
    Windowing::failNextRegisterClass();
    EXPECT_FALSE(UIA::createAsyncEventWindow());
    Windowing::failNextCreateWindow();
    EXPECT_FALSE(UIA::createAsyncEventWindow());
    EXPECT_EQ(Windowing::registeredClasses(), classes) << "the class went with the window that failed";
    Windowing::failNextCreateWindow();
    // initAsyncEvents reports the same window failure and leaves no window, and the next call
    // without an injected failure succeeds and restores the state.
    EXPECT_FALSE(UIA::initAsyncEvents());
    EXPECT_EQ(find(), nullptr);
    ASSERT_TRUE(UIA::initAsyncEvents());
}

class ModifierTest : public LayerTest {
protected:
    // Each case starts with a shown foreground window and an idle queue, because the key state
    // that is checked belongs to the thread's input queue and changes only as messages are pumped.
    void SetUp() override {
        LayerTest::SetUp();
        TestWindow& window = makeWindow(clientRecord(100, 100, 0x80));
        window.show(true);
        SetForegroundWindow(window.getHandle());
        Windowing::pumpUntilIdle();
    }
    // Pumping after every key puts it into the queue's key state before the next check; typeKey
    // alone leaves the message pending.
    static void press(UINT scan, bool extended, bool down) {
        Keyboard::typeKey(scan, extended, down);
        Windowing::pumpUntilIdle();
    }
};

TEST_F(ModifierTest, TheWordFollowsTheKeyStateOfTheQueue) {
    struct Key {
        UINT scan;
        bool extended;
    };
    struct Case {
        const char* keys;
        std::vector<Key> held;
        uint32_t word;
    } cases[] = {
        {"Shift", {{0x2A, false}}, UIA::kModifierShift},
        {"Ctrl+Alt", {{0x1D, false}, {0x38, false}}, UIA::kModifierControl | UIA::kModifierAlt},
        {"left Windows key alone", {{0x5B, true}}, 0},
        {"Shift+right Windows key",
         {{0x2A, false}, {0x5C, true}},
         UIA::kModifierShift | UIA::kModifierWindows},
    };
    // Keys are pressed and then released in the same order, and the word must return to 0
    // afterwards, so no case leaks a modifier into the next.
    for (const auto& c : cases) {
        for (const Key& k : c.held)
            press(k.scan, k.extended, true);
        EXPECT_EQ(UIA::getKeyboardModifiers(), c.word) << c.keys;
        for (const Key& k : c.held)
            press(k.scan, k.extended, false);
        EXPECT_EQ(UIA::getKeyboardModifiers(), 0u) << c.keys;
    }
    // Caps Lock counts while it is on, not while it is held.
    Keyboard::tapKey(0x3A);
    // The pump lets the toggle reach the queue; a second tap switches it off, so the word returns
    // to 0.
    Windowing::pumpUntilIdle();
    EXPECT_EQ(UIA::getKeyboardModifiers(), UIA::kModifierCapsLock);
    Keyboard::tapKey(0x3A);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(UIA::getKeyboardModifiers(), 0u);
}

TEST_F(ModifierTest, ApplicationKindEightAddsTheAsynchronousAlt) {
    // With kind 8 the asynchronous key state is consulted as well, but the checks expect it to add
    // Alt only while some other modifier already shows in the queue's state.
    application->setKind(8);
    // Alt is down now but not yet in the queue's key state.
    Keyboard::typeKey(0x38, false, true);
    EXPECT_EQ(UIA::getKeyboardModifiers(), 0u) << "nothing else held: the word stays 0";
    application->setKind(0);
    // Pumping Shift also brings the pending Alt into the queue, so from here both come from the
    // queue whatever the kind.
    press(0x2A, false, true);
    // Shift came later, so the queue's state now has Alt as well.
    EXPECT_EQ(UIA::getKeyboardModifiers(), UIA::kModifierShift | UIA::kModifierAlt);
    // Alt is released through the queue and then pressed again without a pump, so only the
    // asynchronous state sees it down.
    press(0x38, false, false);
    application->setKind(8);
    Keyboard::typeKey(0x38, false, true);
    EXPECT_EQ(UIA::getKeyboardModifiers(), UIA::kModifierShift | UIA::kModifierAlt)
        << "from the asynchronous state";
    // Back at kind 0 only the queue counts, and it shows Shift alone; the last two presses leave
    // both keys up.
    application->setKind(0);
    EXPECT_EQ(UIA::getKeyboardModifiers(), UIA::kModifierShift);
    press(0x38, false, false);
    press(0x2A, false, false);
}

} // namespace
