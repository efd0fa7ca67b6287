// Message retrieval: the order of the kinds of messages, WM_QUIT under filters, timers on the
// platform clock, waits, and posts and sends between threads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "window_fixture.h"

using namespace Bk::Platform;
using namespace WindowTesting;

namespace {

class MessageQueueTest : public WindowSystemTest {
protected:
    // Puts the platform clock back to real time even if a test leaves it manual, so later tests do
    // not run on a stopped clock.
    ~MessageQueueTest() override { setClockMode(ClockMode::Real); }
};

// Removes matching messages until PeekMessageW finds none, and records their kinds in order. Every
// message except WM_QUIT is dispatched, since WM_QUIT has no window. The default null window and
// 0..0 range match everything.
std::vector<UINT> drain(HWND filter = nullptr, UINT min = 0, UINT max = 0) {
    std::vector<UINT> got;
    MSG msg;
    while (PeekMessageW(&msg, filter, min, max, PM_REMOVE)) {
        got.push_back(msg.message);
        if (msg.message != WM_QUIT) DispatchMessageW(&msg);
    }
    return got;
}

TEST_F(MessageQueueTest, KindsComeInWin32Order) {
    // On the manual clock, time moves only through advanceClock, so when the timer falls due is
    // fixed.
    ScopedClock clock(ClockMode::Manual);
    HWND w = make(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    // Clears the messages that came from creating the window, so only the ones queued below are
    // counted.
    drain();
    SetTimer(w, 1, 10, nullptr);
    // 20 ms passes the 10 ms period, so the timer is due.
    advanceClock(std::chrono::milliseconds(20));
    InvalidateRect(w, nullptr, FALSE);
    Windowing::movePointer(pt(10, 10));
    PostMessageW(w, WM_USER, 0, 0);
    PostQuitMessage(4);
    PostMessageW(w, WM_USER + 1, 0, 0);
    // Posted messages come first, in the order posted. WM_QUIT comes after both of them even
    // though it was posted between them, and then pointer input, paint and timer follow.
    EXPECT_EQ(drain(), (std::vector<UINT>{WM_USER, WM_USER + 1, WM_QUIT, WM_MOUSEMOVE, WM_PAINT, WM_TIMER}));
    KillTimer(w, 1);
}

TEST_F(MessageQueueTest, QuitComesWhateverTheFilter) {
    HWND w = make(WS_POPUP, {0, 0, 10, 10});
    HWND other = make(WS_POPUP, {0, 0, 10, 10});
    // A window handle of -1 limits retrieval to messages posted to the thread, which have no
    // window.
    auto threadOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    struct Case {
        const char* name;
        HWND window;
        UINT min, max;
    } cases[] = {
        {"range", nullptr, WM_USER, WM_USER + 10},
        {"window", w, 0, 0},
        {"window and range", w, WM_USER, WM_USER + 10},
        {"thread messages", threadOnly, WM_USER, WM_USER + 10},
    };
    for (bool get : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (get ? " GetMessageW" : " PeekMessageW"));
            // Posted messages the filter leaves alone do not hold WM_QUIT back.
            PostMessageW(other, WM_USER + 20, 0, 0);
            PostQuitMessage(9);
            MSG msg{};
            // GetMessageW answers 0 when the message it retrieves is WM_QUIT.
            if (get)
                EXPECT_EQ(GetMessageW(&msg, c.window, c.min, c.max), 0);
            else
                EXPECT_TRUE(PeekMessageW(&msg, c.window, c.min, c.max, PM_REMOVE));
            EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
            EXPECT_EQ(msg.wParam, 9u);
            EXPECT_EQ(drain(), std::vector<UINT>{WM_USER + 20}) << "it stays, and WM_QUIT came once";
        }
    }
    // A posted message the filter takes still comes before WM_QUIT.
    PostQuitMessage(1);
    PostMessageW(w, WM_USER + 2, 0, 0);
    EXPECT_EQ(drain(w, WM_USER, WM_USER + 10), (std::vector<UINT>{WM_USER + 2, WM_QUIT}));
}

TEST_F(MessageQueueTest, ThreadTimersHaveFreshIdsAndCallTheirProcedure) {
    ScopedClock clock(ClockMode::Manual);
    // Static because a TIMERPROC is a plain function pointer, so the capture-less lambda can reach
    // only static state.
    static std::vector<UINT_PTR> fired;
    fired.clear();
    TIMERPROC proc = [](HWND hwnd, UINT m, UINT_PTR id, DWORD) {
        EXPECT_EQ(hwnd, nullptr);
        EXPECT_EQ(m, static_cast<UINT>(WM_TIMER));
        fired.push_back(id);
    };
    // With a null window and id 0, a new id is returned.
    UINT_PTR a = SetTimer(nullptr, 0, 40, proc);
    UINT_PTR b = SetTimer(nullptr, 0x7FFFFFF0, 100, proc);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0x7FFFFFF0u) << "the id asked for is ignored for a new thread timer";
    EXPECT_NE(a, b);
    EXPECT_EQ(SetTimer(nullptr, a, 40, proc), a) << "naming a live one replaces it";

    // At 39 ms a is not yet due; the 40th ms fires it.
    advanceClock(std::chrono::milliseconds(39));
    Windowing::pumpUntilIdle();
    EXPECT_TRUE(fired.empty());
    advanceClock(std::chrono::milliseconds(1));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(fired, std::vector<UINT_PTR>{a});

    // A stall of many periods gives one WM_TIMER, and the next comes a whole period later.
    fired.clear();
    // 1000 ms spans 25 periods of a and 10 of b, yet each fires once.
    advanceClock(std::chrono::milliseconds(1000));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(fired, (std::vector<UINT_PTR>{a, b}));
    // a's next deadline is 40 ms after this firing, so 39 ms gives nothing and 1 more ms gives the
    // third call.
    advanceClock(std::chrono::milliseconds(39));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(fired.size(), 2u);
    advanceClock(std::chrono::milliseconds(1));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(fired.size(), 3u);

    EXPECT_TRUE(KillTimer(nullptr, a));
    EXPECT_TRUE(KillTimer(nullptr, b));
    // b is already gone, so killing it again fails.
    EXPECT_FALSE(KillTimer(nullptr, b));
}

TEST_F(MessageQueueTest, WindowTimersKeepTheirIdAndAMinimumPeriod) {
    ScopedClock clock(ClockMode::Manual);
    HWND w = make(WS_POPUP, {0, 0, 10, 10});
    // The 1 ms period is raised to 10 ms, so nothing is due after 9 ms.
    EXPECT_EQ(SetTimer(w, 5, 1, nullptr), 5u);
    advanceClock(std::chrono::milliseconds(9));
    MSG msg;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "no faster than every 10 ms";
    advanceClock(std::chrono::milliseconds(1));
    // PM_NOREMOVE leaves the due WM_TIMER queued, which lets the kill below be tested against a
    // pending message.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 5u);
    EXPECT_EQ(msg.hwnd, w);
    // Killed while due: nothing is left waiting.
    KillTimer(w, 5);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, ATimerProcedureMayKillItsOwnTimer) {
    ScopedClock clock(ClockMode::Manual);
    // Static for the same reason as fired: the timer procedure cannot capture.
    static int calls;
    calls = 0;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        ++calls;
        KillTimer(nullptr, id);
    });
    // 50 ms covers five periods, but the procedure kills its own timer on the first call. The
    // second advance shows that no further call comes.
    advanceClock(std::chrono::milliseconds(50));
    Windowing::pumpUntilIdle();
    advanceClock(std::chrono::milliseconds(50));
    Windowing::pumpUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Windowing::activeTimers(), 0u);
}

TEST_F(MessageQueueTest, AWaitingThreadWakesForItsTimerOnAManualClock) {
    ScopedClock clock(ClockMode::Manual);
    std::atomic<UINT> got{0};
    std::thread gui([&] {
        SetTimer(nullptr, 0, 40, nullptr);
        MSG msg;
        GetMessageW(&msg, nullptr, 0, 0);
        got = msg.message;
        // A WM_TIMER's wParam is the timer id.
        KillTimer(nullptr, msg.wParam);
    });
    // Platform time moves only once the thread sleeps on its timer's deadline.
    while (timedWaiters() == 0) std::this_thread::yield();
    advanceClock(std::chrono::milliseconds(40));
    gui.join();
    EXPECT_EQ(got.load(), static_cast<UINT>(WM_TIMER));
}

TEST_F(MessageQueueTest, MsgWaitEndsForObjectsOrNewQueueInput) {
    // An auto-reset event that starts unsignaled.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
    SetEvent(event);
    // The satisfied wait resets the event, so the next wait can end only for the queue.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
    PostMessageW(nullptr, WM_USER, 0, 0);
    // WAIT_OBJECT_0 plus the handle count, here 1, means queue input.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_KEY), WAIT_TIMEOUT) << "not what it waits for";
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT)
        << "a message seen already is not new";
    // MWMO_INPUTAVAILABLE also counts input that has already been seen.
    EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0 + 1);
    drain();

    // From another thread, while this one sleeps.
    DWORD self = GetCurrentThreadId();
    std::thread poster([self] { PostThreadMessageW(self, WM_USER + 1, 0, 0); });
    // The INFINITE wait ends when the other thread posts.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_POSTMESSAGE), WAIT_OBJECT_0 + 1);
    poster.join();
    EXPECT_EQ(drain(), std::vector<UINT>{WM_USER + 1});
    CloseHandle(event);
}

TEST_F(MessageQueueTest, PostsToAnEndedThreadFail) {
    DWORD id = 0;
    HWND w = nullptr;
    std::thread([&] {
        id = GetCurrentThreadId();
        w = make(WS_POPUP, {0, 0, 1, 1});
        EXPECT_TRUE(PostThreadMessageW(id, WM_USER, 0, 0));
    }).join();
    // Once the thread has ended, its queue is gone.
    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
    // The window ended with its thread.
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A thread id that was never issued also fails.
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
}

TEST_F(MessageQueueTest, ASenderIsReleasedWhenTheOwnerThreadEndsWithoutAnswering) {
    std::atomic<HWND> w{nullptr};
    std::thread owner([&] {
        w = make(WS_POPUP, {0, 0, 1, 1});
        // Waits for the send to arrive, then ends without serving it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_SENDMESSAGE);
    });
    while (!w) std::this_thread::yield();
    SetLastError(0);
    // The send blocks until the owner thread ends, then returns 0.
    EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
    owner.join();
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(MessageQueueTest, WorkFromOtherThreadsWakesTheGuiThread) {
    std::atomic<HWND> w{nullptr};
    std::atomic<int> paints{0}, moves{0}, sizes{0};
    std::thread gui([&] {
        HWND own = make(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100}, [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (m == WM_PAINT) {
                PAINTSTRUCT ps;
                BeginPaint(h, &ps);
                EndPaint(h, &ps);
                ++paints;
                return 0;
            }
            if (m == WM_MOUSEMOVE) ++moves;
            if (m == WM_SIZE) ++sizes;
            if (m == WM_USER) PostQuitMessage(0);
            return std::nullopt;
        });
        // The counters are reset after the first pump, and only then is w published, so the main
        // thread counts only the work it causes.
        Windowing::pumpUntilIdle();
        paints = 0;
        sizes = 0;
        w = own;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        DestroyWindow(own);
    });
    while (!w) std::this_thread::yield();
    // Each of these is carried out by the window's own thread, which sleeps in GetMessageW.
    InvalidateRect(w, nullptr, FALSE);
    Windowing::movePointer(pt(50, 50));
    // The resize is carried out on the gui thread, but SetWindowPos waits for it to finish.
    EXPECT_TRUE(SetWindowPos(w, nullptr, 0, 0, 200, 150, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE));
    EXPECT_EQ(sizes.load(), 1) << "done before SetWindowPos returned";
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 200);
    while (paints == 0 || moves == 0) std::this_thread::yield();
    // The procedure answers WM_USER by posting quit, which ends the loop before the window is
    // destroyed.
    PostMessageW(w, WM_USER, 0, 0);
    gui.join();
}

TEST_F(MessageQueueTest, AFilterTakesInputFromAnywhereInALongQueue) {
    HWND w = make(WS_POPUP | WS_VISIBLE, {0, 0, 100, 100});
    // Foreground, so the keys go to w.
    SetForegroundWindow(w);
    drain();
    // Enough keys that the button sits far behind the first of them.
    for (int i = 0; i < 40; ++i)
        Windowing::key({'A', 0x1E, false, i % 2 == 0});
    Windowing::pressButton(Windowing::MouseButton::Left, pt(10, 10));
    Windowing::releaseButton(Windowing::MouseButton::Left, pt(10, 10));
    MSG msg;
    // The range filter picks out WM_LBUTTONUP from behind all the keys and the button-down.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_LBUTTONUP));
    std::vector<UINT> rest = drain();
    EXPECT_EQ(std::count(rest.begin(), rest.end(), static_cast<UINT>(WM_KEYDOWN)), 20);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), static_cast<UINT>(WM_LBUTTONDOWN)), 1);
    // The one WM_LBUTTONUP was already taken by the filtered peek.
    EXPECT_EQ(std::count(rest.begin(), rest.end(), static_cast<UINT>(WM_LBUTTONUP)), 0);
}

} // namespace
