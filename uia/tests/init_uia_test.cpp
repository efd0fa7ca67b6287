// Start-up and shut-down of the windowing layer.
#include <cstdio>

#include "common/text.h"
#include "layer_fixture.h"

using namespace LayerTesting;
using namespace Bk::Platform;
namespace UIA = Bk::UIA;

namespace {

// Builds an expected window class name by printing the process's module handle into a printf
// pattern such as "BkNormalWindow%p" and widening the result. The handle is the one SetUp installs
// as the current instance.
std::u16string formatted(const char* format) {
    char narrow[256];
    std::snprintf(narrow, sizeof narrow, format, static_cast<void*>(GetModuleHandleW(nullptr)));
    return Bk::GP::toWideString(narrow);
}

// Searches the message-only windows for one titled "AsyncEventTargetWindow", with any class. A
// null result is how the tests tell that no asynchronous window exists.
HWND asyncWindow() {
    return FindWindowExW(HWND_MESSAGE, nullptr, nullptr, u"AsyncEventTargetWindow");
}

// Each row pairs a version and a flag word with the error text that initialize must print before
// the process exits with code 1.
TEST(InitUiaDeathTest, WrongVersionsAndFlagsAreAssertions) {
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint32_t version;
        uint32_t flags;
        const char* message;
    } cases[] = {
        {0x04010001, kLayerFlags, "Error init_uia:150"},
        {UIA::kInterfaceVersion, 0x000F0002, "Error init_uia:153"},
        {UIA::kInterfaceVersion, 0x00100001, "Error init_uia:156"},
    };
    // EXPECT_EXIT runs every case in its own child and carries on after a failing one, so all
    // three rows are checked.
    for (const auto& c : cases)
        EXPECT_EXIT(UIA::initialize(c.version, c.flags), ::testing::ExitedWithCode(1), c.message);
}

// Starts only the base library and the instance handle, so each test calls initialize and shutdown
// itself. classesBefore is the baseline that class counts are compared with.
class InitUiaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Bk::GP::init(0x42524C57, "TEST APP", Bk::GP::kLibraryVersion, kLayerFlags));
        UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
        // Taken after the base library starts, so the differences count only classes the layer
        // registers.
        classesBefore = Windowing::registeredClasses();
    }
    void TearDown() override {
        // Runs even when a test has already shut the layer down, or never started it, so shutdown
        // must cope with nothing to undo.
        UIA::shutdown();
        Bk::GP::exit();
    }
    TestModule module;
    size_t classesBefore = 0;
};

TEST_F(InitUiaTest, StartAndShutDownLeaveNothingBehind) {
    ASSERT_TRUE(UIA::initialize(UIA::kInterfaceVersion, kLayerFlags));
    const char* formats[] = {"BkNormalWindow%p", "BkFramelessWindow%p", "BkChildWindow%p",
                             "BkVSTChildWindow%p", "BkOverlayWindow%p"};
    // Kinds index formats in order, so kind 0 must carry the normal name and kind 3 the VST child
    // name. Streaming kind names the failing index.
    for (int32_t kind = 0; kind < UIA::kWindowClassCount; ++kind)
        EXPECT_EQ(std::u16string(UIA::getWindowClassName(kind)), formatted(formats[kind])) << kind;
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore + 6)
        << "five kinds and the asynchronous window's";
    EXPECT_NE(asyncWindow(), nullptr);
    // Index 0 gives the arrow and 2 the hand. Index 12 lies outside the cursor table and yields
    // null.
    EXPECT_EQ(UIA::getStandardCursor(0), LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_EQ(UIA::getStandardCursor(12), nullptr);
    EXPECT_EQ(UIA::getStandardCursor(2), LoadCursorW(nullptr, IDC_HAND));

    // The second start registers nothing new, so the count stays at six above the baseline.
    EXPECT_TRUE(UIA::initialize(UIA::kInterfaceVersion, kLayerFlags)) << "no guard against a second start-up";
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore + 6);

    // One shutdown unregisters all six classes and destroys the asynchronous window. The second
    // call after it finds nothing left to do.
    UIA::shutdown();
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore);
    EXPECT_EQ(asyncWindow(), nullptr);
    UIA::shutdown();
}

TEST_F(InitUiaTest, AFailedRegistrationUndoesTheEarlierOnes) {
    // Kind 3's name is taken already, so its registration fails.
    const std::u16string taken = formatted("BkVSTChildWindow%p");
    // Registered with a null instance, which is why UnregisterClassW below also passes null.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = taken.c_str();
    ASSERT_TRUE(RegisterClassW(&wc));
    // initialize must back out kinds 0 to 2 and never create the asynchronous window, leaving only
    // this test's class above the baseline.
    EXPECT_FALSE(UIA::initialize(UIA::kInterfaceVersion, kLayerFlags));
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore + 1) << "kinds 0 to 2 are gone again";
    EXPECT_EQ(asyncWindow(), nullptr);
    ASSERT_TRUE(UnregisterClassW(taken.c_str(), nullptr));

    // The injected failure hits the very first registration, so registerWindowClasses has nothing
    // to undo and the count must stay at the baseline.
    Windowing::failNextRegisterClass();
    EXPECT_FALSE(UIA::registerWindowClasses());
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore);
}

TEST_F(InitUiaTest, AnAsynchronousWindowThatCannotBeMadeFailsTheStart) {
    // Every class registers, then creating the asynchronous window fails. initialize must
    // unregister all six classes, the window's own included.
    Windowing::failNextCreateWindow();
    EXPECT_FALSE(UIA::initialize(UIA::kInterfaceVersion, kLayerFlags));
    EXPECT_EQ(Windowing::registeredClasses(), classesBefore);
    EXPECT_EQ(asyncWindow(), nullptr);
}

using WindowClassTest = LayerTest;

// A class with its own device context returns the same HDC from every GetDC. Two cached contexts
// held at once differ, so comparing two held handles reveals the class style.
TEST_F(WindowClassTest, OnlyTheVstChildClassOwnsItsDeviceContext) {
    struct Case {
        int32_t kind;
        bool ownDC;
    } cases[] = {{UIA::kChildWindowClass, false}, {UIA::kVSTChildWindowClass, true}};
    for (const auto& c : cases) {
        // WS_POPUP with no parent lets even the child classes be created on their own.
        HWND hwnd = CreateWindowExW(0, UIA::getWindowClassName(c.kind), u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                    nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_TRUE(hwnd) << c.kind;
        HDC first = GetDC(hwnd);
        HDC second = GetDC(hwnd);
        EXPECT_EQ(first == second, c.ownDC) << c.kind;
        ReleaseDC(hwnd, second);
        ReleaseDC(hwnd, first);
        DestroyWindow(hwnd);
    }
}

// Windows only turns a second quick press into WM_LBUTTONDBLCLK for classes that ask for double
// clicks. Finding it in the log therefore shows the normal class does.
TEST_F(WindowClassTest, TheNormalClassGetsDoubleClicks) {
    auto record = clientRecord(100, 100, 0x1);
    // The position flags make the rect's corner count, which puts (250, 250) inside the window.
    record.contentFlags |=
        UIA::WindowCreationRecord::kPositionGiven | UIA::WindowCreationRecord::kClientPosition;
    record.rect = {200, 200, 300, 300};
    TestWindow& window = makeWindow(record);
    window.show(true);
    // Pumping before logging starts keeps the messages from showing the window out of the log.
    Windowing::pumpUntilIdle();
    Windowing::logMessages(window.getHandle());
    // Two press-and-release pairs at one point with no pumping between them; the second press is
    // the one that becomes the double click.
    for (int i = 0; i < 2; ++i) {
        Windowing::pressButton(Windowing::MouseButton::Left, {250, 250});
        Windowing::releaseButton(Windowing::MouseButton::Left, {250, 250});
    }
    Windowing::pumpUntilIdle();
    const auto log = Windowing::loggedMessages(window.getHandle());
    EXPECT_NE(std::find(log.begin(), log.end(), WM_LBUTTONDBLCLK), log.end());
    // Logging is switched off and the log cleared so nothing of this window carries past the test.
    Windowing::logMessages(window.getHandle(), false);
    Windowing::clearMessageLog(window.getHandle());
}

} // namespace
