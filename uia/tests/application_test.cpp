// The module's run, the application's message loop and its quit roads, the late timer check, the
// file version and opening documents.
#include <string>
#include <vector>

#include "bkplatform/process.h"
#include "layer_fixture.h"
#include "uia/monolith/src/monitors.h"

using namespace LayerTesting;
using namespace Bk::Platform;
using Bk::UIA::AppModule;

namespace {

// Peeks at WM_QUIT alone and leaves it in the queue, so a quit posted earlier can be seen still
// waiting when no loop took it.
bool quitWaiting() {
    MSG msg;
    return PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != 0;
}

// A refused initialize gets terminate(false) and no loop; the WM_QUIT it posted is still queued
// afterwards, which is how the test knows nothing pumped messages.
TEST(ModuleRunTest, AFailedInitializeSkipsTheLoopButStillTerminates) {
    TestModule module;
    module.onInitialize = [] {
        // The loop, were it run, would take this and end.
        PostQuitMessage(0);
        return false;
    };
    AppModule::runCurrent();
    EXPECT_EQ(module.calls, (std::vector<std::string>{"initialize", "terminate(false)"}));
    EXPECT_EQ(module.getModuleList(), nullptr) << "unlinked after terminate";
    EXPECT_TRUE(quitWaiting()) << "the loop never ran";
    // The leftover WM_QUIT is removed here; left on the thread's queue, it would end the next loop
    // run by a later test.
    drainQueue();
}

// The application is created with new and never deleted in this test; the detach in onTerminate
// disposes of it, as another test's journal records "deleted" after a detach.
TEST(ModuleRunTest, AStartedModuleRunsTheLoopUntilTheApplicationQuits) {
    TestModule module;
    module.onInitialize = [&module] {
        EXPECT_EQ(module.getModuleList(), &module) << "the module is its own list";
        auto* application = new TestApplication;
        if (!module.attachApplication(application)) return false;
        // A request to quit ends the loop after the next message, here a thread message.
        application->requestQuit();
        PostMessageW(nullptr, WM_USER + 1, 0, 0);
        return true;
    };
    // Detaching on terminate is what leaves getApplication() null once runCurrent returns.
    module.onTerminate = [&module](bool) { module.detachApplication(); };
    AppModule::runCurrent();
    EXPECT_EQ(module.calls, (std::vector<std::string>{"initialize", "terminate(true)"}));
    // The loop ended through the quit request rather than WM_QUIT, so no WM_QUIT remains queued.
    EXPECT_FALSE(quitWaiting());
    EXPECT_EQ(AppModule::getApplication(), nullptr);
}

// With the process's own handle the module resolves a file path; setting a null handle clears both
// the handle and that path.
TEST(ModuleRunTest, NullInstanceHandleClearsTheCurrentModulesHandle) {
    TestModule module;
    AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
    EXPECT_TRUE(module.isInstanceHandleSet());
    EXPECT_EQ(module.getInstanceHandle(), GetModuleHandleW(nullptr));
    EXPECT_FALSE(module.getFilePath().wholePath().empty());
    AppModule::setCurrentInstanceHandle(nullptr);
    EXPECT_FALSE(module.isInstanceHandleSet());
    EXPECT_EQ(module.getInstanceHandle(), nullptr);
    EXPECT_TRUE(module.getFilePath().wholePath().empty());
}

using ApplicationTest = LayerTest;

// The fixture has already attached `application`; a second attach is refused before the other
// application is started, so its journal stays empty and the test must delete it itself.
TEST_F(ApplicationTest, AttachingTwiceChangesNothing) {
    std::vector<std::string> otherJournal;
    auto* other = new TestApplication(&otherJournal);
    EXPECT_FALSE(module.attachApplication(other));
    EXPECT_EQ(module.getAttachedApplication(), application);
    EXPECT_EQ(AppModule::getApplication(), application);
    EXPECT_TRUE(otherJournal.empty()) << "not started";
    delete other;
}

// A start that fails stops the application once but keeps it attached and leaves the monitor list
// unbuilt; the later detach stops it a second time and deletes it. The monitor list is built only
// after a start that succeeds.
TEST_F(ApplicationTest, AFailedStartStopsTwiceSafelyAndKeepsTheLinks) {
    module.detachApplication();
    journal.clear();
    auto* refusing = new TestApplication(&journal);
    refusing->startResult = false;
    EXPECT_FALSE(module.attachApplication(refusing));
    EXPECT_EQ(journal, (std::vector<std::string>{"onStart", "onStop(false)"}));
    EXPECT_EQ(module.getAttachedApplication(), refusing) << "the links stay";
    EXPECT_FALSE(Bk::UIA::MonitorList::isBuilt());
    // The road of a second instance: detaching stops it a second time.
    module.detachApplication();
    EXPECT_EQ(journal, (std::vector<std::string>{"onStart", "onStop(false)", "onStop(false)", "deleted"}));
    EXPECT_EQ(module.getAttachedApplication(), nullptr);
    EXPECT_FALSE(Bk::UIA::MonitorList::isBuilt());

    // Attaching a fresh application gives the fixture's `application` an attached, started
    // application again.
    application = new TestApplication;
    ASSERT_TRUE(module.attachApplication(application));
    EXPECT_TRUE(Bk::UIA::MonitorList::isBuilt());
}

// A refused quit keeps the main window alive, yet the quitting flag is still set and run() returns
// 0.
TEST_F(ApplicationTest, ARefusedQuitRequestStillEndsTheLoop) {
    TestWindow& window = makeWindow();
    application->refuseQuit = true;
    application->requestQuit();
    EXPECT_EQ(application->run(), 0);
    EXPECT_TRUE(IsWindow(window.getHandle()));
    EXPECT_EQ(application->getMainWindow(), &window);
    EXPECT_TRUE(application->isQuitting());
}

// How many commands 30002 wait in the queue; the queue is emptied.
int quitCommandsWaiting() {
    // Every message is removed, not only the counted ones, so each call also leaves the queue
    // empty for the next check.
    int count = 0;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        if (msg.message == WM_COMMAND && msg.wParam == Bk::UIA::kCommandQuit) ++count;
    return count;
}

// A sent WM_CLOSE is answered through the application's quit decision. Refused, nothing changes;
// accepted, the window is destroyed, the application and the facade drop their links to it, and
// the facade falls back to default answers.
TEST_F(ApplicationTest, ClosingTheWindowAsksTheApplication) {
    TestWindow& window = makeWindow();
    const HWND hwnd = window.getHandle();

    application->refuseQuit = true;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(application->isQuitting());
    // Checking here also empties the queue, so the second close starts from nothing queued.
    EXPECT_EQ(quitCommandsWaiting(), 0);

    application->refuseQuit = false;
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_TRUE(application->isQuitting());
    // Posted to the window being destroyed, the command went with it; the quit flag ends the loop.
    EXPECT_EQ(quitCommandsWaiting(), 0);
    EXPECT_EQ(application->getMainWindow(), nullptr) << "no pointer to a window that is gone";
    EXPECT_EQ(window.getHandle(), nullptr);
    EXPECT_EQ(window.getSize(true), Bk::UIA::Size{}) << "a facade without its window answers defaults";
}

// requestQuit posts exactly one quit command; once that is drained, a close while already quitting
// destroys the window but posts no further command.
TEST_F(ApplicationTest, ClosingWhileQuittingPostsNoSecondQuitCommand) {
    TestWindow& window = makeWindow();
    application->requestQuit();
    EXPECT_EQ(quitCommandsWaiting(), 1);
    SendMessageW(window.getHandle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window.getHandle()));
    EXPECT_EQ(quitCommandsWaiting(), 0);
}

// The WM_CLOSE is posted, so it reaches the window only inside run(); only() filters the window's
// recorded events to the two listed types, in the order they arrived.
TEST_F(ApplicationTest, ThePostedCloseRoadEndsTheLoop) {
    TestWindow& window = makeWindow();
    const HWND hwnd = window.getHandle();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(application->run(), 0);
    EXPECT_FALSE(IsWindow(hwnd));
    EXPECT_EQ(window.only({Bk::UIA::kEventCloseQuery, Bk::UIA::kEventWindowDestroyed}),
              (std::vector<uint32_t>{Bk::UIA::kEventCloseQuery, Bk::UIA::kEventWindowDestroyed}));
}

// A timer target and a window procedure writing into one journal, to see which comes first.
std::vector<std::string>* g_order = nullptr;

// Records every message from just below WM_USER upward, so each case's posted message is written
// to the journal whatever range it falls in.
LRESULT CALLBACK orderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= 0x3FF && g_order) g_order->push_back("message");
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Only timer events are written to the journal; every event type is answered true.
struct TickRecorder : Bk::UIA::EventTarget {
    bool handleEvent(uint32_t type, void*) override {
        if (type == Bk::UIA::kEventTimer && g_order) g_order->push_back("tick");
        return true;
    }
};

// A 40 ms timer on a manual clock; the cases show which posted messages trigger the late timer
// check. The boundary falls between 80 and 81 ms: at 81 ms the messages 0x0400 and 0x7FFF get a
// tick first, while 0x03FF and 0x8000 do not, and at 80 ms none does.
TEST_F(ApplicationTest, LateMessagesOfTheUserRangeTickFirst) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = orderProc;
    wc.lpszClassName = u"BkOrderTestWindow";
    ASSERT_TRUE(RegisterClassW(&wc));
    // A message-only window is never shown but still receives the messages posted to it.
    HWND hwnd =
        CreateWindowExW(0, wc.lpszClassName, u"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_TRUE(hwnd);
    // Time moves only through advanceClock, so each case's elapsed time is exact.
    ScopedClock clock(ClockMode::Manual);
    TickRecorder target;
    Bk::UIA::TimerHandle handle = nullptr;
    Bk::UIA::EventTimerManager::addTimer(target, handle, 40, 0);

    struct Case {
        UINT message;
        int elapsedMs;
        bool ticksFirst;
        bool sinceRestart = false; // since the timer was stopped a second and started again
    } cases[] = {{0x03FF, 81, false},
                 {0x0400, 81, true},
                 {0x7FFF, 81, true},
                 {0x8000, 81, false},
                 {0x0400, 80, false},
                 {0x0400, 10, false, true},
                 {0x0400, 81, true, true}};
    for (const auto& c : cases) {
        std::vector<std::string> order;
        g_order = &order;
        // Ticking first settles whatever the previous case left due, so only this case's advance
        // counts.
        application->getTimerManager().tick();
        // After removal, a second's wait and a fresh add, the 10 ms case gets no tick although
        // more than a second has passed since the last tick: the timer counts from its restart.
        if (c.sinceRestart) {
            Bk::UIA::EventTimerManager::removeTimerOf(target, handle);
            advanceClock(std::chrono::seconds(1));
            Bk::UIA::EventTimerManager::addTimer(target, handle, 40, 0);
        }
        // Drops anything the tick or the restart wrote before the case proper begins.
        order.clear();
        advanceClock(std::chrono::milliseconds(c.elapsedMs));
        PostMessageW(hwnd, c.message, 0, 0);
        PostQuitMessage(0);
        // WM_QUIT comes before the due WM_TIMER: only the late check can tick here.
        application->run();
        const auto expected =
            c.ticksFirst ? std::vector<std::string>{"tick", "message"} : std::vector<std::string>{"message"};
        EXPECT_EQ(order, expected) << std::hex << c.message << " after " << std::dec << c.elapsedMs << " ms"
                                   << (c.sinceRestart ? " since a restart" : "");
    }
    // Reset before cleanup, so a message or tick arriving later cannot write into the case's
    // vector, which no longer exists.
    g_order = nullptr;
    Bk::UIA::EventTimerManager::removeTimerOf(target, handle);
    DestroyWindow(hwnd);
    UnregisterClassW(wc.lpszClassName, nullptr);
}

TEST_F(ApplicationTest, TheFileVersionComesFromTheVersionBlock) {
    std::string version;
    EXPECT_TRUE(module.getFileVersion(version));
    EXPECT_EQ(version, "4.1.0.7");
    // A module that is not the program's has no file to read.
    TestModule other;
    // An arbitrary handle that is not the program's module, so no version block can be read; the
    // version text is still overwritten.
    other.setInstanceHandle(reinterpret_cast<HINSTANCE>(0x7000));
    EXPECT_FALSE(other.getFileVersion(version));
    EXPECT_EQ(version, "?.??.???");
}

// The recorder stands in for ShellExecute and returns `answer`; by ShellExecute's convention a
// value above 32, such as 42, means success and SE_ERR_NOASSOC is an error.
TEST_F(ApplicationTest, DocumentsOpenThroughTheShell) {
    std::vector<ShellExecuteRecord> asked;
    INT_PTR answer = 42;
    setShellExecuteRecorder([&](const ShellExecuteRecord& record) {
        asked.push_back(record);
        return answer;
    });
    EXPECT_TRUE(Bk::UIA::openDocument("https://example.com/help"));
    answer = SE_ERR_NOASSOC;
    EXPECT_FALSE(Bk::UIA::openDocument("https://example.com/home"));
    // Removed before the ASSERT, so a failing count cannot leave the recorder installed for later
    // tests.
    setShellExecuteRecorder(nullptr);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].operation, "open");
    EXPECT_EQ(asked[0].file, "https://example.com/help");
    EXPECT_EQ(asked[0].showCommand, SW_SHOWNORMAL);
    EXPECT_EQ(asked[0].window, nullptr);
}

} // namespace
