/*
 * Exercises the Win32 window and message calls through one registered window class whose
 * procedure, testProc, logs each message it gets as "name:MESSAGE" and lets a per-window Handler
 * answer it. makeWindow passes the Handler as the create parameter, and testProc binds it to the
 * new handle in g_handlers on WM_NCCREATE, so later messages for that window find it. Tests drain
 * the log with takeLog and compare exact message sequences for class registration, creation, send
 * and post ordering, cross-thread sends, tree destruction and device-change broadcasts. Each
 * fixture registers the class first and afterwards checks that no window is left, empties the
 * thread's queue and clears the handler map.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/devices.h"
#include "bkplatform/windowing.h"
#include "windows.h"
#include "win32/dbt.h"

using namespace Bk::Platform;

namespace {

// What one test window does: its name in the log, and an optional answer to a message.
struct Handler {
    // Prefix of every log line this window produces, before the colon.
    std::string name;
    // A returned value ends handling with that result; std::nullopt lets testProc fall through to
    // DefWindowProcW.
    std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)> action;
};

// Guards g_log and g_handlers, because windows owned by other threads run testProc concurrently in
// the cross-thread tests.
std::mutex g_lock;
std::vector<std::string> g_log;
// Entries are never erased when a window dies, only cleared by the fixture destructor; the Handler
// pointers refer to locals of the running test.
std::map<HWND, Handler*> g_handlers;

// User messages print as an offset, so WM_USER + 2 becomes "U2"; others drop the first three
// characters of the platform's name.
std::string messageName(UINT m) {
    if (m >= WM_USER) return "U" + std::to_string(m - WM_USER);
    return Windowing::messageName(m).substr(3); // without "WM_"
}

void logLine(const std::string& line) {
    std::lock_guard g(g_lock);
    g_log.push_back(line);
}

// Swaps the log out under the lock, returning everything logged so far and leaving it empty; tests
// call it to discard creation noise.
std::vector<std::string> takeLog() {
    std::lock_guard g(g_lock);
    return std::exchange(g_log, {});
}

// The lock is released before logging and before running the action, since an action may send a
// message that re-enters testProc on this thread or waits on another thread.
LRESULT CALLBACK testProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    Handler* handler = nullptr;
    {
        std::lock_guard g(g_lock);
        // WM_NCCREATE is the first message the creation logs show, and its lParam is the
        // CREATESTRUCTW carrying the Handler pointer given to makeWindow.
        if (m == WM_NCCREATE) g_handlers[hwnd] = static_cast<Handler*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        auto found = g_handlers.find(hwnd);
        if (found != g_handlers.end()) handler = found->second;
    }
    if (handler) {
        logLine(handler->name + ":" + messageName(m));
        if (handler->action)
            if (auto answer = handler->action(hwnd, m, w, l)) return *answer;
    }
    // Messages for windows with no bound Handler, and unanswered ones, get default processing
    // without a log line.
    return DefWindowProcW(hwnd, m, w, l);
}

const char16_t* kClass = u"BkWindowTestClass";

// Makes a 1x1 window at the origin titled "test"; the Handler must outlive the window, and a
// parent of HWND_MESSAGE gives a message-only window.
HWND makeWindow(Handler& handler, HWND parent = nullptr, DWORD style = 0) {
    return CreateWindowExW(0, kClass, u"test", style, 0, 0, 1, 1, parent, nullptr, nullptr, &handler);
}

using Log = std::vector<std::string>;

class WindowTest : public ::testing::Test {
protected:
    WindowTest() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = testProc;
        wc.lpszClassName = kClass;
        // takeLog afterwards drops anything left over from a previous test.
        EXPECT_NE(RegisterClassW(&wc), 0);
        takeLog();
    }
    ~WindowTest() override {
        // Unregistering fails while windows of the class exist, as the first test shows, so this
        // doubles as a check that each test destroyed its windows.
        EXPECT_TRUE(UnregisterClassW(kClass, nullptr)) << "a test left a window of the class";
        // Leave no posted message or quit request behind for the next test on this thread.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
        std::lock_guard g(g_lock);
        // Stale entries would point at Handlers that were locals of the finished test.
        g_handlers.clear();
    }
};

} // namespace

TEST_F(WindowTest, ClassesAreUniqueByNameWhateverTheCaseAndLiveWhileTheyHaveWindows) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = testProc;
    wc.lpszClassName = u"bkwindowtestCLASS";
    // "bkwindowtestCLASS" differs from kClass only in case, so registration fails as a duplicate.
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    wc.lpszClassName = nullptr;
    EXPECT_EQ(RegisterClassW(&wc), 0);

    EXPECT_EQ(CreateWindowExW(0, u"NoSuchClass", u"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);

    Handler h{"w", {}};
    HWND w = makeWindow(h);
    ASSERT_NE(w, nullptr);
    // A class cannot be unregistered while a window uses it; after DestroyWindow it can, which the
    // fixture destructor relies on.
    EXPECT_FALSE(UnregisterClassW(kClass, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    EXPECT_TRUE(DestroyWindow(w));
    EXPECT_FALSE(UnregisterClassW(u"NoSuchClass", nullptr));
}

TEST_F(WindowTest, CreationSendsNcCreateAndCreateWithTheCreateStruct) {
    Handler h{"w", [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                  if (m == WM_NCCREATE || m == WM_CREATE) {
                      auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
                      // Both creation messages must carry the same create parameter, title and
                      // size that were passed to CreateWindowExW.
                      EXPECT_EQ(cs->lpCreateParams, &h);
                      EXPECT_EQ(std::u16string(cs->lpszName), u"title");
                      EXPECT_EQ(cs->cx, 30);
                      EXPECT_EQ(cs->cy, 40);
                  }
                  return std::nullopt;
              }};
    HWND w = CreateWindowExW(0, kClass, u"title", WS_POPUP, 10, 20, 30, 40, nullptr, nullptr, nullptr, &h);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(IsWindow(w));
    EXPECT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
    char16_t title[8] = {};
    // The count of 4 includes the terminator, so only three characters, "tit", are copied and 3 is
    // returned.
    EXPECT_EQ(GetWindowTextW(w, title, 4), 3);
    EXPECT_EQ(std::u16string(title), u"tit");
    // NCCALCSIZE, SIZE and MOVE come from creation itself; GETTEXT is logged by the GetWindowTextW
    // call above.
    EXPECT_EQ(takeLog(), (Log{"w:NCCREATE", "w:NCCALCSIZE", "w:CREATE", "w:SIZE", "w:MOVE", "w:GETTEXT"}));
    DestroyWindow(w);
}

TEST_F(WindowTest, CreationFailsWhenTheProcedureRefuses) {
    struct Case {
        UINT refuse;
        LRESULT answer;
        Log expected;
    } cases[] = {
        {WM_NCCREATE, FALSE, {"w:NCCREATE", "w:NCDESTROY"}},
        {WM_CREATE, -1, {"w:NCCREATE", "w:NCCALCSIZE", "w:CREATE", "w:DESTROY", "w:NCDESTROY"}},
    };
    // Refusing WM_NCCREATE with FALSE skips straight to WM_NCDESTROY, while refusing WM_CREATE
    // with -1 also sends WM_DESTROY first; either way creation returns null.
    for (const auto& c : cases) {
        Handler h{"w", [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                      if (m == c.refuse) return c.answer;
                      return std::nullopt;
                  }};
        EXPECT_EQ(makeWindow(h), nullptr);
        EXPECT_EQ(takeLog(), c.expected);
    }
}

TEST_F(WindowTest, SameThreadSendIsANestedDirectCall) {
    Handler h{"w", [](HWND hwnd, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                  if (m == WM_USER) {
                      // Trace: the outer send passes w = 4, the inner send passes 5 and gets 5
                      // back, and the outer one returns 5 * 10 = 50.
                      LRESULT inner = SendMessageW(hwnd, WM_USER + 1, w + 1, 0);
                      logLine("back in U0 with " + std::to_string(inner));
                      return inner * 10;
                  }
                  if (m == WM_USER + 1) return static_cast<LRESULT>(w);
                  return std::nullopt;
              }};
    HWND w = makeWindow(h);
    takeLog();
    EXPECT_EQ(SendMessageW(w, WM_USER, 4, 0), 50);
    EXPECT_EQ(takeLog(), (Log{"w:U0", "w:U1", "back in U0 with 5"}));
    DestroyWindow(w);
}

TEST_F(WindowTest, RetrievalOrderIsSendsThenPostedThenQuit) {
    Handler h{"w", {}};
    HWND w = makeWindow(h);
    takeLog();
    // Posting order is U1, quit, U2, then U3 with no window; retrieval must still deliver all
    // three posts before WM_QUIT.
    PostMessageW(w, WM_USER + 1, 0, 0);
    PostQuitMessage(3);
    PostMessageW(w, WM_USER + 2, 0, 0);
    PostMessageW(nullptr, WM_USER + 3, 0, 0);

    // A send from another thread is served by any retrieval, even one that leaves the posted
    // messages where they are.
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        SendMessageW(w, WM_USER + 9, 0, 0);
        sent = true;
    });
    MSG msg;
    // Each peek serves the pending cross-thread send, logging U9, while the head of the posted
    // queue stays U1 because nothing is removed.
    while (!sent) {
        bool peeked = PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        EXPECT_TRUE(peeked);
        EXPECT_EQ(msg.message, WM_USER + 1u);
        if (!peeked) break;
        std::this_thread::yield();
    }
    sender.join();

    std::vector<UINT> got;
    BOOL r;
    // GetMessageW returns 0 on WM_QUIT, ending the loop; dispatching U3 logs nothing because it
    // has no window.
    while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        got.push_back(msg.message);
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(r, 0);
    EXPECT_EQ(msg.message, WM_QUIT);
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_USER + 3}));
    EXPECT_EQ(takeLog(), (Log{"w:U9", "w:U1", "w:U2"})) << "thread messages have no window to run";
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "WM_QUIT comes once";
    DestroyWindow(w);
}

TEST_F(WindowTest, PeekFiltersByWindowAndRange) {
    Handler ha{"a", {}}, hb{"b", {}};
    HWND a = makeWindow(ha), b = makeWindow(hb);
    PostMessageW(a, WM_USER + 1, 0, 0);
    PostMessageW(b, WM_USER + 2, 0, 0);
    PostMessageW(nullptr, WM_USER + 3, 0, 0);
    MSG msg;
    // Filtering by window b skips a's earlier post and takes only b's.
    ASSERT_TRUE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 2u);
    // A range of exactly WM_USER + 3 selects the thread message even though a's post is ahead of
    // it.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 3, WM_USER + 3, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_FALSE(PeekMessageW(&msg, b, 0, 0, PM_REMOVE));
    // With window null and range 0 to 0, nothing is filtered, so a's post remains.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, a);
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(WindowTest, PostsFromOtherThreadsArriveInOrder) {
    // Queue waits follow posts, not platform time: a stopped clock changes nothing.
    ScopedClock stopped(ClockMode::Manual);
    Handler h{"w", {}};
    HWND w = makeWindow(h);
    constexpr int kPerThread = 200;
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([=] {
            for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(PostMessageW(w, WM_USER + t, i, 0));
        });
    std::vector<int> next(3, 0);
    MSG msg;
    for (int received = 0; received < 3 * kPerThread; ++received) {
        ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);
        int t = static_cast<int>(msg.message - WM_USER);
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 3);
        // Posts from different threads may interleave, but each poster's wParam values must arrive
        // as 0, 1, 2 and so on.
        EXPECT_EQ(static_cast<int>(msg.wParam), next[t]++) << "FIFO per poster";
    }
    for (auto& p : posters) p.join();
    DestroyWindow(w);
}

TEST_F(WindowTest, CrossThreadSendsDoNotDeadlock) {
    ScopedClock stopped(ClockMode::Manual);
    Handler mine{"main", [](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                     if (m == WM_USER) return static_cast<LRESULT>(w * 2);
                     return std::nullopt;
                 }};
    HWND mainWindow = makeWindow(mine);
    std::atomic<HWND> theirs{nullptr};
    Handler other{"other", [&](HWND, UINT m, WPARAM w, LPARAM) -> std::optional<LRESULT> {
                      // Sends back to the main thread, which is blocked in its own send to us.
                      if (m == WM_USER) return SendMessageW(mainWindow, WM_USER, w + 1, 0) + 1;
                      if (m == WM_DESTROY) PostQuitMessage(0);
                      return std::nullopt;
                  }};
    std::atomic<bool> ready{false};
    std::atomic<LRESULT> theirResult{0};
    std::thread owner([&] {
        theirs = makeWindow(other);
        ready = true;
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    while (!ready) std::this_thread::yield();

    // Trace: the other window gets w = 20 and sends 21 to the main window, which is blocked in
    // this send yet answers 42; the other adds 1, giving 43.
    EXPECT_EQ(SendMessageW(theirs, WM_USER, 20, 0), 43);
    // Both at once: each serves the other's send while it waits for its own.
    std::thread crossing([&] { theirResult = SendMessageW(mainWindow, WM_USER, 5, 0); });
    // Here the other window sends 2 to main, gets 4 and returns 5, while the crossing thread's
    // send of 5 to main awaits 10.
    EXPECT_EQ(SendMessageW(theirs, WM_USER, 1, 0), 5);
    // theirResult starts at 0 and the expected answer is 10, so 0 means not yet served; each peek
    // lets the main thread serve the crossing send.
    while (theirResult == 0) {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::yield();
    }
    crossing.join();
    EXPECT_EQ(theirResult, 10);

    EXPECT_FALSE(DestroyWindow(theirs)) << "only the owner destroys";
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The posted WM_CLOSE makes DefWindowProcW destroy the window on its owner thread, and
    // WM_DESTROY posts the quit that ends the owner's loop.
    PostMessageW(theirs, WM_CLOSE, 0, 0);
    owner.join();
    EXPECT_FALSE(IsWindow(theirs));
    DestroyWindow(mainWindow);
}

TEST_F(WindowTest, WindowsOfAnEndedThreadAreGoneAndSendsToThemReturn) {
    Handler h{"gone", {}};
    HWND w = nullptr;
    // The thread ends without destroying its window; the fixture's unregister check then shows the
    // window went with it.
    std::thread([&] { w = makeWindow(h); }).join();
    EXPECT_FALSE(IsWindow(w));
    // A send to a dead window returns 0 instead of blocking.
    EXPECT_EQ(SendMessageW(w, WM_USER, 0, 0), 0);
    EXPECT_FALSE(PostMessageW(w, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowTest, DestroyTellsTheWholeTreeBeforeAnyWindowGoesAndDropsTheirPosts) {
    std::vector<bool> aliveDuring;
    HWND second = nullptr;
    bool siblingThere = false;
    // From inside WM_DESTROY the parent destroys itself again and posts U7; the log and queue
    // checks below show both come to nothing.
    Handler hp{"parent", [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                   if (m == WM_NCDESTROY) aliveDuring.push_back(IsWindow(hwnd) != FALSE);
                   if (m == WM_DESTROY) {
                       DestroyWindow(hwnd); // again, from inside: ignored
                       PostMessageW(hwnd, WM_USER + 7, 0, 0);
                   }
                   return std::nullopt;
               }};
    Handler h1{"first", [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
                   if (m == WM_DESTROY) {
                       // Records whether the sibling still exists while this window hears
                       // WM_DESTROY.
                       siblingThere = IsWindow(second) != FALSE;
                       DestroyWindow(second); // a sibling of the tree: ignored as well
                   }
                   return std::nullopt;
               }};
    Handler h2{"second", {}};
    Handler hg{"grandchild", {}};
    HWND parent = makeWindow(hp);
    HWND first = makeWindow(h1, parent, WS_CHILD);
    ASSERT_NE(makeWindow(hg, first, WS_CHILD), nullptr);
    // The newest child is the first one told in the expected order.
    second = makeWindow(h2, parent, WS_CHILD); // on top of first
    ASSERT_NE(second, nullptr);
    PostMessageW(parent, WM_USER + 5, 0, 0);
    PostMessageW(first, WM_USER + 6, 0, 0);
    PostMessageW(nullptr, WM_USER + 8, 0, 0);
    takeLog();

    EXPECT_TRUE(DestroyWindow(parent));
    // WM_DESTROY goes top-down with the newest child first, then WM_NCDESTROY goes children before
    // parents; repeated DestroyWindow calls add no lines.
    EXPECT_EQ(takeLog(),
              (Log{"parent:DESTROY", "second:DESTROY", "first:DESTROY", "grandchild:DESTROY",
                   "second:NCDESTROY", "grandchild:NCDESTROY", "first:NCDESTROY", "parent:NCDESTROY"}));
    EXPECT_TRUE(siblingThere) << "no window of the tree is gone before all heard WM_DESTROY";
    // One entry only, for the parent: it is still a window while it receives WM_NCDESTROY.
    EXPECT_EQ(aliveDuring, std::vector<bool>{true});
    EXPECT_FALSE(IsWindow(parent));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_FALSE(PostMessageW(parent, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    // What was posted to the tree went with it; the thread's own message stays.
    MSG msg;
    // Posts U5, U6 and U7 went with the tree; only the thread message U8 is left.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 8));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, DefWindowProcDestroysOnClose) {
    Handler h{"w", {}};
    HWND w = makeWindow(h);
    takeLog();
    SendMessageW(w, WM_CLOSE, 0, 0);
    // An unanswered WM_CLOSE makes DefWindowProcW destroy the window, sending DESTROY and
    // NCDESTROY within the send.
    EXPECT_EQ(takeLog(), (Log{"w:CLOSE", "w:DESTROY", "w:NCDESTROY"}));
    EXPECT_FALSE(IsWindow(w));
}

TEST_F(WindowTest, DeviceNotificationRegistrationAndBroadcasts) {
    std::vector<std::string> seen;
    auto recordChange = [&](const char* name) {
        // Records the window name, then the event passed as wParam and the header's device type,
        // both as decimal numbers.
        return [&seen, name](HWND, UINT m, WPARAM w, LPARAM l) -> std::optional<LRESULT> {
            if (m == WM_DEVICECHANGE)
                seen.push_back(std::string(name) + ":" + std::to_string(w) + ":" +
                               std::to_string(reinterpret_cast<const DEV_BROADCAST_HDR*>(l)->dbch_devicetype));
            return std::nullopt;
        };
    };
    Handler ht{"top", recordChange("top")}, hm{"msgonly", recordChange("msgonly")};
    HWND top = makeWindow(ht);
    HWND messageOnly = makeWindow(hm, HWND_MESSAGE);
    ASSERT_NE(messageOnly, nullptr);

    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    size_t before = Devices::deviceNotificationRegistrations();
    // Each registration raises the platform's registration count by one until it is unregistered.
    HDEVNOTIFY n = RegisterDeviceNotificationW(messageOnly, &filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Devices::deviceNotificationRegistrations(), before + 1);

    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 1u << 3;
    DEV_BROADCAST_DEVICEINTERFACE_W iface{};
    iface.dbcc_size = sizeof(iface);
    iface.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    takeLog();
    // broadcastDeviceChange returns how many windows it reached: the volume arrival reaches only
    // the top-level window.
    EXPECT_EQ(Devices::broadcastDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&volume)), 1u);
    // The interface removal reaches only the message-only window, which registered for interfaces.
    EXPECT_EQ(Devices::broadcastDeviceChange(DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<DEV_BROADCAST_HDR*>(&iface)),
              1u);
    EXPECT_EQ(seen, (std::vector<std::string>{"top:32768:2", "msgonly:32772:5"}))
        << "volumes reach top-level windows, interfaces the registered ones";

    EXPECT_TRUE(UnregisterDeviceNotification(n));
    // A second unregister of the same handle fails.
    EXPECT_FALSE(UnregisterDeviceNotification(n));
    // After unregistering, no window receives interface broadcasts.
    EXPECT_EQ(Devices::broadcastDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&iface)), 0u);

    // Makes exactly the next registration fail, so the retry below succeeds.
    Devices::failDeviceNotificationRegistrations(1);
    EXPECT_EQ(RegisterDeviceNotificationW(top, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES), nullptr);
    HDEVNOTIFY again = RegisterDeviceNotificationW(top, &filter, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    EXPECT_NE(again, nullptr) << "the failure is injected once";
    UnregisterDeviceNotification(again);
    filter.dbcc_devicetype = DBT_DEVTYP_VOLUME;
    // A filter of volume type is refused, and the registration count ends where it started.
    EXPECT_EQ(RegisterDeviceNotificationW(top, &filter, 0), nullptr);
    EXPECT_EQ(Devices::deviceNotificationRegistrations(), before);
    DestroyWindow(top);
    DestroyWindow(messageOnly);
}

TEST_F(WindowTest, BroadcastsReachAnotherThreadsWindowThroughItsPump) {
    std::atomic<int> received{0};
    Handler h{"pumped", [&](HWND, UINT m, WPARAM, LPARAM l) -> std::optional<LRESULT> {
                  if (m == WM_DEVICECHANGE)
                      received += reinterpret_cast<const DEV_BROADCAST_VOLUME*>(l)->dbcv_unitmask == 4 ? 1 : 100;
                  if (m == WM_DESTROY) PostQuitMessage(0);
                  return std::nullopt;
              }};
    std::atomic<HWND> w{nullptr};
    std::thread owner([&] {
        w = makeWindow(h);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    while (!w) std::this_thread::yield();
    DEV_BROADCAST_VOLUME volume{};
    volume.dbcv_size = sizeof(volume);
    volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    volume.dbcv_unitmask = 4;
    // The count of 1 and the check below show the broadcast waits until the owner thread's pump
    // has run the window procedure.
    EXPECT_EQ(Devices::broadcastDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&volume)), 1u);
    EXPECT_EQ(received, 1) << "delivered before the broadcast returns";
    PostMessageW(w, WM_CLOSE, 0, 0);
    owner.join();
}
