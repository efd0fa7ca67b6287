/*
 * Exercises the platform's emulation of Win32 kernel objects and its clock through the ordinary
 * Win32 entry points: events, single and multi-object waits, semaphores, critical sections,
 * thread-local slots and threads. Each test owns its handles through Handle, which closes them
 * when it goes out of scope. Tests that depend on time install a ScopedClock in manual or scaled
 * mode. In manual mode, time is moved with advanceClock only after awaitTimedWaiters shows the
 * waiting thread is already inside its timed wait, so the advance cannot land before the wait
 * starts. Reading the clock rate from the environment is tested in child processes, because the
 * rate is read once per process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/diagnostics.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

// Owns one HANDLE and closes it on destruction; the implicit conversion lets it be passed straight
// to Win32 calls.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE h) : h(h) {}
    ~Handle() { CloseHandle(h); }
    operator HANDLE() const { return h; }
};

// Blocks until `n` threads sit in a timed platform wait, so a manual clock can be moved safely.
void awaitTimedWaiters(int n) {
    // Polls instead of blocking: yielding gives the waiter thread time to reach its timed wait and
    // be counted.
    while (timedWaiters() < n)
        std::this_thread::yield();
}

} // namespace

// Zero-timeout waits are polls. The manual-reset event stays signalled through two waits, while
// the auto-reset one is consumed by the first, so its second poll times out.
TEST(KernelEvents, ManualResetStaysSignalledAutoResetWakesOne) {
    Handle manual(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    Handle automatic(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
}

// The waiter may or may not be blocked yet when SetEvent runs. If the set comes first, the
// auto-reset event holds the signal until the waiter takes it, so the join cannot hang, and
// afterwards nothing is left signalled.
TEST(KernelEvents, SetEventReleasesAWaitingThread) {
    Handle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<DWORD> result{WAIT_FAILED};
    std::thread waiter([&] { result = WaitForSingleObject(event, INFINITE); });
    SetEvent(event);
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT) << "an auto-reset event wakes one wait only";
}

// With wait-any, the lowest signalled index wins and only that event is consumed. a is
// unsignalled, so b (index 1) goes first, then c (index 2), and the third poll finds nothing.
TEST(KernelWaits, AnyOfReturnsTheLowestSignalledIndexAndConsumesOnlyIt) {
    Handle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle c(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    HANDLE all[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

// Only a is set, so the wait-all must time out without consuming a; the single wait below shows a
// is still signalled, and it consumes a. Once both are set, one wait-all consumes both, so the
// wait-any after it times out.
TEST(KernelWaits, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
    Handle a(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    Handle b(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    HANDLE both[] = {a, b};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0) << "a partial wait-all must not consume";
    SetEvent(a);
    SetEvent(b);
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);
}

TEST(KernelWaits, BadHandlesAndArgumentsFail) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Closed right away, so its value is a stale handle for the cases below.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    CloseHandle(closed);
    struct Case {
        std::vector<HANDLE> handles;
        DWORD count;
        DWORD error;
    } cases[] = {
        {{closed}, 1, ERROR_INVALID_HANDLE},
        {{nullptr}, 1, ERROR_INVALID_HANDLE},
        {{event, closed}, 2, ERROR_INVALID_HANDLE},
        {{event}, 0, ERROR_INVALID_PARAMETER},
        {std::vector<HANDLE>(65, event.h), 65, ERROR_INVALID_PARAMETER},
    };
    // Zero handles and 65 handles (above the Win32 limit of 64) are parameter errors; any closed
    // or null handle, even next to a good one, is a handle error.
    for (auto& c : cases) {
        // Clearing the last error first ensures the check sees only what this call set.
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles.data(), FALSE, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Closing the stale handle a second time fails with the same error that waiting on it gave.
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(KernelWaits, TimeoutFollowsThePlatformClock) {
    ScopedClock clock(ClockMode::Manual);
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // The starting value can only remain if the waiter has not yet stored a result.
    std::atomic<DWORD> result{0xDEAD};
    std::thread waiter([&] { result = WaitForSingleObject(event, 500); });
    // Without this, the waiter could start its 500 ms after the advance and count from the later
    // time.
    awaitTimedWaiters(1);
    advanceClock(std::chrono::milliseconds(499));
    // Lets the waiter react to the 499 ms step and be back in its timed wait before the result is
    // checked.
    awaitTimedWaiters(1);
    EXPECT_EQ(result, 0xDEADu) << "the wait ended before its time-out";
    // Elapsed platform time is now exactly 500 ms, which ends the wait with a timeout.
    advanceClock(std::chrono::milliseconds(1));
    waiter.join();
    EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST(KernelClock, ScaledClockShortensSleepsAndTickCountAdvances) {
    // At rate 1000, a 5000 ms sleep should take about 5 ms of real time, while the tick count
    // still advances by at least 5000. The 4 second bound leaves a wide margin.
    ScopedClock clock(ClockMode::Scaled, 1000.0);
    ULONGLONG before = GetTickCount64();
    auto start = std::chrono::steady_clock::now();
    Sleep(5000);
    auto real = std::chrono::steady_clock::now() - start;
    EXPECT_GE(GetTickCount64() - before, 5000u);
    EXPECT_LT(real, std::chrono::seconds(4)) << "a scaled sleep took real time";
}

// The rate is read once, when the process first looks at the clock: each case runs in a child
// process started with the variable set.
TEST(KernelClock, RateFromTheEnvironment) {
    // The threadsafe style re-runs the test binary for each EXPECT_EXIT, so each child reads
    // BK_CLOCK_RATE fresh from the value set just before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* text;
        bool scaled;
    };
    // Only 100 and 0.5 select scaled mode. A rate of 1, zero, a negative value, text, a number
    // with trailing text and the empty string all leave the clock unscaled.
    for (const Case& c : {Case{"100", true}, Case{"0.5", true}, Case{"1", false}, Case{"0", false},
                          Case{"-4", false}, Case{"fast", false}, Case{"10x", false}, Case{"", false}}) {
        SCOPED_TRACE(c.text);
        setenv("BK_CLOCK_RATE", c.text, 1);
        EXPECT_EXIT(
            {
                bool ok = (clockMode() == ClockMode::Scaled) == c.scaled;
                if (ok && c.scaled && std::string(c.text) == "100") {
                    // Only the 100× case checks timing: a 2000 ms sleep should take about 20 ms,
                    // well under the 1000 ms bound.
                    auto start = std::chrono::steady_clock::now();
                    Sleep(2000);
                    ok = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1000);
                }
                std::_Exit(ok ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
    // Later tests in this process must not inherit the variable.
    unsetenv("BK_CLOCK_RATE");
}

TEST(KernelClock, PerformanceCounterMatchesTickCount) {
    // In manual mode, both counters must move by exactly the advance. For 1500 ms the performance
    // counter moves by frequency × 3 / 2, for example 15,000,000 ticks at 10 MHz.
    ScopedClock clock(ClockMode::Manual);
    LARGE_INTEGER f, c0, c1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c0);
    ULONGLONG t0 = GetTickCount64();
    advanceClock(std::chrono::milliseconds(1500));
    QueryPerformanceCounter(&c1);
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, f.QuadPart * 3 / 2);
    EXPECT_EQ(GetTickCount64() - t0, 1500u);
}

TEST(KernelSemaphores, CountAndMaximum) {
    // Initial count 1, maximum 2. The first wait takes the count to 0 and the second times out.
    // Releasing 2 reports the previous count of 0 and raises it to 2. One more release would
    // exceed 2, so it fails with ERROR_TOO_MANY_POSTS and leaves the count at 2, which the two
    // successful waits then drain.
    Handle s(CreateSemaphoreW(nullptr, 1, 2, nullptr));
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
    // An initial count above the maximum makes creation fail.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
}

TEST(KernelSemaphores, ReleaseWakesThatManyWaiters) {
    // The threads may not have reached their waits when the release runs; the count holds the four
    // posts until they arrive. Afterwards the count must be back at 0.
    Handle s(CreateSemaphoreW(nullptr, 0, 100, nullptr));
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            if (WaitForSingleObject(s, INFINITE) == WAIT_OBJECT_0) ++woken;
        });
    ReleaseSemaphore(s, 4, nullptr);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(woken, 4);
    EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
}

// Each probe runs on a fresh thread because the owner may re-enter its own critical section, so
// TryEnter from the owner would succeed. Two entries need two leaves before another thread gets
// in.
TEST(KernelCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    std::atomic<BOOL> otherGot{TRUE};
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot);
    LeaveCriticalSection(&cs);
    std::thread([&] { otherGot = TryEnterCriticalSection(&cs); }).join();
    EXPECT_FALSE(otherGot) << "one leave of two entries must keep it owned";
    LeaveCriticalSection(&cs);
    std::thread([&] {
        otherGot = TryEnterCriticalSection(&cs);
        // Leaves again so the section is not owned when it is deleted.
        if (otherGot) LeaveCriticalSection(&cs);
    }).join();
    EXPECT_TRUE(otherGot);
    DeleteCriticalSection(&cs);
}

TEST(KernelTls, NeverIndexZeroValuesPerThreadAndClearedByFree) {
    DWORD index = TlsAlloc();
    ASSERT_NE(index, TLS_OUT_OF_INDEXES);
    // Index 0 is never handed out.
    EXPECT_NE(index, 0u);
    int here = 1, there = 2;
    ASSERT_TRUE(TlsSetValue(index, &here));
    // Starts non-null so the check proves the other thread read null.
    void* seenThere = &here;
    std::thread([&] {
        seenThere = TlsGetValue(index);
        // This write must stay with the other thread; the main thread still sees &here below.
        TlsSetValue(index, &there);
    }).join();
    EXPECT_EQ(seenThere, nullptr);
    EXPECT_EQ(TlsGetValue(index), &here);
    ASSERT_TRUE(TlsFree(index));
    EXPECT_FALSE(TlsFree(index));
    DWORD again = TlsAlloc();
    // The same index may or may not be reused. When it is, the freed slot must come back holding
    // null.
    if (again == index) {
        EXPECT_EQ(TlsGetValue(again), nullptr) << "a freed slot kept its value";
    }
    TlsFree(again);
    // Index 0 was never allocated, so reading it gives null and sets ERROR_INVALID_PARAMETER.
    EXPECT_EQ(TlsGetValue(0), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(KernelThreads, DuplicatedCurrentThreadHandleIsRealAndSignalledAtExit) {
    HANDLE real = nullptr;
    DWORD id = 0;
    std::thread t([&] {
        id = GetCurrentThreadId();
        // GetCurrentThread gives a pseudo-handle that only means "the caller". Duplicating it
        // yields a real handle that outlives the thread and, after the join, is signalled because
        // the thread has exited.
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    });
    t.join();
    ASSERT_NE(real, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(real), id);
    EXPECT_EQ(WaitForSingleObject(real, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(real));
}

TEST(KernelThreads, CreateThreadRunsAndReportsItsExitCode) {
    // Comparing open handle counts before and after shows that closing the thread handle releases
    // everything the thread took.
    size_t before = openHandleCount();
    static DWORD value = 42;
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return *static_cast<DWORD*>(p); }, &value, 0, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(h);
    EXPECT_EQ(openHandleCount(), before);
}
