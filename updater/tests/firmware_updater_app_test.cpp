/*
 * Tests the updater's application module inside the test process: ModuleTest's start builds the
 * app, its main window and the wizard, and each test then feeds it commands, quit queries, window
 * closes or pointer clicks and checks the outcome. Shell launches and message boxes go to
 * recorders set through Platform, so each case chooses the answer a box returns and sees what was
 * opened. The update check and stop are swapped through the app's description callbacks. The last
 * test creates the windows of a running instance itself, inside inOwnProcess, and checks that a
 * second start only raises them.
 */
#include "updater/firmware_updater_app.h"

#include <gtest/gtest.h>

#include "app_test_support.h"
#include "bkplatform/clock.h"
#include "bkplatform/dfu_controller.h"

namespace {

using namespace AppTesting;
using namespace Bk;

TEST_F(ModuleTest, AStartShowsTheWizardInItsWindow) {
    ASSERT_TRUE(start());
    ASSERT_NE(app(), nullptr);
    EXPECT_EQ(app()->getName(), "DRAVON MK3 UPDATER");
    ASSERT_NE(window(), nullptr);
    const HWND hwnd = window()->getHandle();
    ASSERT_TRUE(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The client area, without frame, must be exactly 627 by 335, the size the About overlay
    // margins are computed for in the panels test.
    EXPECT_EQ(client.right - client.left, 627);
    EXPECT_EQ(client.bottom - client.top, 335);
    EXPECT_EQ(windowText(hwnd), u"Dravon MK3 Updater");
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(window()->getDeleteWithWindow());
    ASSERT_NE(wizard(), nullptr);
    EXPECT_EQ(wizard()->getId(), "FirmwareUpdaterMainWidget");
    // No unit: the first scan ran before the window existed and found nothing.
    EXPECT_EQ(wizard()->state, kStateConnect);
    // Work queued during start is run first, so any load error of the stylesheet or what it names
    // has reached toolkitErrors.
    drainQueue();
    EXPECT_EQ(toolkitErrors, std::vector<std::string>{}) << "the stylesheet and everything it names load";
}

TEST_F(ModuleTest, Commands) {
    ASSERT_TRUE(start());
    std::vector<std::string> opened;
    // The recorder replaces the shell: it keeps the file each launch names and returns 42, a value
    // above 32, which ShellExecute reports as success.
    Platform::setShellExecuteRecorder([&](const Platform::ShellExecuteRecord& record) -> INT_PTR {
        opened.push_back(record.file);
        return 42;
    });
    // Sends the ID as a command event and returns whether the app took it.
    auto command = [this](int32_t id) {
        UIA::CommandEventData data{id};
        return app()->handleEvent(UIA::kEventCommand, &data);
    };
    EXPECT_FALSE(wizard()->aboutOverlay->hasFlags(Lum::kWidgetVisible));
    // 30003 shows the About overlay; 40000 opens the help page and 40001 the home page, and the
    // recorder sees them in that order.
    EXPECT_TRUE(command(30003));
    EXPECT_TRUE(wizard()->aboutOverlay->hasFlags(Lum::kWidgetVisible));
    EXPECT_TRUE(command(40000));
    EXPECT_TRUE(command(40001));
    EXPECT_EQ(opened, (std::vector<std::string>{kHelpPage, kHomePage}));
    EXPECT_FALSE(command(12345)) << "other commands go to the base, which does not take them";
}

TEST_F(ModuleTest, TheQuitQuestionProtectsARunningUpdate) {
    ASSERT_TRUE(start());
    // Each case sets whether an update runs and how the box answers, then expects whether a
    // question came, stop ran and the quit went ahead.
    struct Case {
        const char* name;
        bool running;
        int answer;
        bool asked;
        bool stopped;
        bool quit;
    } cases[] = {
        {"no update", false, IDYES, false, false, true},
        {"running, No", true, IDNO, true, false, false},
        {"running, Yes", true, IDYES, true, true, true},
    };
    // Responder and callbacks are set again per case and capture that case's counters, so each
    // case counts only its own calls.
    for (const Case& c : cases) {
        std::vector<Platform::MessageBoxRecord> boxes;
        Platform::setMessageBoxResponder([&](const Platform::MessageBoxRecord& record) {
            boxes.push_back(record);
            return c.answer;
        });
        int runningAsked = 0, stops = 0;
        app()->description->isUpdateRunning = [&] {
            ++runningAsked;
            return c.running;
        };
        app()->description->stop = [&] { ++stops; };
        // quit starts true and the query clears it to refuse.
        bool quit = true;
        app()->handleEvent(UIA::kEventQuitQuery, &quit);
        EXPECT_EQ(runningAsked, 1) << c.name;
        EXPECT_EQ(quit, c.quit) << c.name;
        EXPECT_EQ(stops, c.stopped ? 1 : 0) << c.name;
        ASSERT_EQ(boxes.size(), c.asked ? 1u : 0u) << c.name;
        if (c.asked) {
            EXPECT_EQ(boxes[0].text, u"An update is currently in progress. Interrupting the update process may "
                                     u"damage the device.\nDo you really want to quit ?");
            EXPECT_EQ(boxes[0].caption, u"DRAVON MK3 UPDATER");
            // The type is checked field by field: the low nibble holds the buttons, the next the
            // icon, the next the default button, so MB_DEFBUTTON2 makes No the default.
            EXPECT_EQ(boxes[0].type & 0xF, UINT(MB_YESNO));
            EXPECT_EQ(boxes[0].type & 0xF0, UINT(MB_ICONQUESTION));
            EXPECT_EQ(boxes[0].type & 0xF00, UINT(MB_DEFBUTTON2)) << "No is the default";
        }
    }
}

TEST_F(ModuleTest, ClosingTheWindowOutsideAnUpdateQuitsWithoutAQuestion) {
    ASSERT_TRUE(start());
    int boxes = 0;
    Platform::setMessageBoxResponder([&](const Platform::MessageBoxRecord&) {
        ++boxes;
        return IDNO;
    });
    const HWND hwnd = window()->getHandle();
    // With no update running, the close destroys the window and the app quits without any box.
    Platform::Windowing::requestClose(hwnd);
    Platform::Windowing::pumpUntilIdle();
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(app()->isQuitting());
    EXPECT_EQ(boxes, 0);
}

TEST_F(ModuleTest, QuitAndFinishQuitExceptWhileUpdating) {
    ASSERT_TRUE(start());
    const HWND hwnd = window()->getHandle();
    // Forcing the Updating state makes onQuit refuse: the app does not quit and the window stays.
    wizard()->state = kStateUpdating;
    wizard()->onQuit();
    Platform::Windowing::pumpUntilIdle();
    EXPECT_FALSE(app()->isQuitting());
    EXPECT_TRUE(IsWindow(hwnd));
    // In Connect and Success onQuit quits; the window itself goes only once pumping runs the
    // queued command.
    for (int32_t state : {kStateConnect, kStateSuccess}) {
        wizard()->state = state;
        wizard()->onQuit();
        EXPECT_TRUE(app()->isQuitting()) << state;
    }
    Platform::Windowing::pumpUntilIdle();
    EXPECT_FALSE(IsWindow(hwnd)) << "command 30002 closed the window";
}

// Clicks of a user reach the wizard's buttons.
TEST_F(ModuleTest, ButtonsTakeClicks) {
    ASSERT_TRUE(start());
    drainQueue();
    const HWND hwnd = window()->getHandle();
    // The manual clock moves only when advanced, so each click lands just past the double-click
    // time after the last and no two count as a double click.
    Platform::ScopedClock manual(Platform::ClockMode::Manual);
    auto click = [this, hwnd](const Lum::Widget& widget) {
        // A user looks at what the last click changed before the next one.
        Platform::advanceClock(std::chrono::milliseconds(GetDoubleClickTime() + 1));
        // The update pass that a timer tick would run lays out what the last click changed.
        window()->repaint();
        const GP::Rect rect = widget.getRect();
        // The rect is in client coordinates; its centre is turned into screen coordinates for the
        // pointer.
        POINT point{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        ClientToScreen(hwnd, &point);
        Platform::Windowing::movePointer(point);
        Platform::Windowing::pressButton(Platform::Windowing::MouseButton::Left, point);
        Platform::Windowing::releaseButton(Platform::Windowing::MouseButton::Left, point);
        Platform::Windowing::pumpUntilIdle();
    };
    ASSERT_EQ(wizard()->state, kStateConnect);
    // A unit with the default config is plugged in so RESCAN can find it.
    Platform::Usb::plug(std::make_shared<Platform::Usb::DfuController>(Platform::Usb::DfuControllerConfig{}));
    click(*wizard()->actionButton);
    EXPECT_EQ(wizard()->state, kStateUpdateAvailable) << "RESCAN found the unit";

    click(*wizard()->aboutButton);
    EXPECT_TRUE(wizard()->aboutOverlay->hasFlags(Lum::kWidgetVisible));
    // The panel lies inside the overlay, so a click on it hides the overlay too.
    click(*wizard()->aboutPanel);
    EXPECT_FALSE(wizard()->aboutOverlay->hasFlags(Lum::kWidgetVisible)) << "a click anywhere on it hides it";

    click(*wizard()->quitButton);
    EXPECT_FALSE(IsWindow(hwnd));
}

// A second start finds the first instance's window by the window's own title and brings it to
// the front; it builds nothing itself.
TEST_F(ModuleTest, ASecondStartBringsTheRunningWindowToTheFront) {
    inOwnProcess([this] {
        // A message-only window titled with the instance marker stands for a running instance; the
        // visible window with the main title is the one start must raise.
        const HWND instance = CreateWindowExW(0, u"STATIC", u"DV3Updater-5198B408-46DD-4F5F-87E9-3CFBBE3C70F2", 0, 0,
                                              0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const HWND running = CreateWindowExW(0, u"STATIC", u"Dravon MK3 Updater", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                             10, 10, 627, 335, nullptr, nullptr, nullptr, nullptr);
        const HWND other = CreateWindowExW(0, u"STATIC", u"Another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50,
                                           50, 300, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(instance && running && other);
        SetForegroundWindow(other);
        Platform::Windowing::pumpUntilIdle();
        ASSERT_EQ(GetForegroundWindow(), other);

        // start returns false when an instance is running, yet the app object exists with its name
        // and no window of its own.
        EXPECT_FALSE(start());
        EXPECT_EQ(GetForegroundWindow(), running);
        ASSERT_NE(app(), nullptr);
        EXPECT_EQ(app()->getMainWindow(), nullptr) << "no window of its own";
        EXPECT_EQ(app()->getName(), "DRAVON MK3 UPDATER");
        stop();
        EXPECT_FALSE(Lum::isInitialised());
        DestroyWindow(other);
        DestroyWindow(running);
        DestroyWindow(instance);
    });
}

} // namespace
