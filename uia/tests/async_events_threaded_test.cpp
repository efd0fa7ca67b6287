// Events posted from another thread reach their target on the GUI thread.
#include <thread>

#include "layer_fixture.h"

using namespace LayerTesting;
namespace UIA = Bk::UIA;

namespace {

// Each entry pairs the delivered event number with the thread that ran the handler.
struct ThreadRecorder : UIA::EventTarget {
    std::vector<std::pair<uint32_t, DWORD>> events; // number, thread
    bool handleEvent(uint32_t type, void*) override {
        events.emplace_back(type, GetCurrentThreadId());
        return true;
    }
};

using AsyncEventsThreadTest = LayerTest;

// The worker posts two WM_COMMANDs whose wParam is the event number and lParam the registration
// key; only key 42 is registered, so the second message reaches no target. pumpUntilIdle delivers
// the first on the test thread.
TEST_F(AsyncEventsThreadTest, AnEventPostedFromAWorkerArrivesOnTheGuiThread) {
    ThreadRecorder target;
    ASSERT_TRUE(UIA::registerAsyncTarget(42, &target));
    const HWND window = UIA::getAsyncEventWindow();
    std::thread worker([window] {
        PostMessageW(window, WM_COMMAND, 1234, 42);
        PostMessageW(window, WM_COMMAND, 1235, 43);
    });
    worker.join();
    Bk::Platform::Windowing::pumpUntilIdle();
    ASSERT_EQ(target.events.size(), 1u);
    EXPECT_EQ(target.events[0].first, 1234u);
    EXPECT_EQ(target.events[0].second, GetCurrentThreadId());
    UIA::unregisterAsyncTarget(42);
}

} // namespace
