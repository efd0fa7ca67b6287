/*
 * Tests the platform's Windows-style USB layer: opening interface paths with CreateFileW,
 * synchronous and overlapped DeviceIoControl, cancellation, DFU status polling and bus resets,
 * SetupDi enumeration, hid.dll identity calls and CLSIDFromString. Each test plugs a FakeDevice
 * with Usb::plug, scripts its replies with setAnswer, and checks both the Windows results and what
 * the device was asked. Replies can carry a delay measured on the platform clock. Tests that
 * switch to a manual or scaled clock must therefore wait with awaitTimedWaiters until the
 * platform's thread is in its timed wait before calling advanceClock. TearDown unplugs everything,
 * restores the real clock and waits for timed waiters to drain.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/dfu_controller.h"
#include "windows.h"

using namespace Bk::Platform;
using namespace std::chrono_literals;
using Usb::Ioctl::DfuDetach;
using Usb::Ioctl::DfuGetStatus;
using Usb::Ioctl::GetDescriptor;
using Usb::Ioctl::LeaveUpdateMode;

namespace {

// The interface path as the device presents it. The request log reports this upper-case form even
// when the handle was opened through kLowerPath.
const std::u16string kPath =
    u"\\\\?\\USB#VID_2F5A&PID_1600#DV3A000123#{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}";
// The same path in lower case. open() defaults to it, so nearly every test relies on paths
// matching without regard to case.
const std::u16string kLowerPath =
    u"\\\\?\\usb#vid_2f5a&pid_1600#dv3a000123#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}";
// An interface of the HID class. The SetupDi test shows it is not listed under the driver class,
// and the hid.dll test opens it for identity calls.
const std::u16string kHidPath =
    u"\\\\?\\hid#vid_2f5a&pid_1600#7&1a2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

// Owns one HANDLE and closes it on destruction unless it is INVALID_HANDLE_VALUE. Copying is
// deleted so a handle is never closed twice.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h(h) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // The implicit conversion lets a Handle be passed straight to Win32 calls and compared with
    // INVALID_HANDLE_VALUE.
    operator HANDLE() const { return h; }
};

// Builds a reply carrying the bytes, the Win32 error (0 for success) and the platform-clock delay
// after which the answer arrives.
Usb::Reply reply(std::vector<uint8_t> data, DWORD error = 0, std::chrono::microseconds delay = 0us) {
    Usb::Reply r;
    r.data = std::move(data);
    r.error = error;
    r.delay = delay;
    return r;
}

// A reply flagged never to arrive. Its request stays pending until it is cancelled, its handle is
// closed, the device is unplugged or a synchronous bound runs out.
Usb::Reply never() {
    Usb::Reply r;
    r.never = true;
    return r;
}

// A device whose answers the test decides; it counts what the stand-in asks of it.
class FakeDevice : public Usb::Device {
public:
    using Answer = std::function<Usb::Reply(DWORD code, const std::vector<uint8_t>& in)>;

    // Starts with the given interfaces. The answer is empty, so until setAnswer is called every
    // request gets a default Reply.
    explicit FakeDevice(std::vector<Usb::Interface> present) : present(std::move(present)) {}

    // Returns a copy under the lock, because the platform thread may read it while the test
    // replaces it.
    std::vector<Usb::Interface> interfaces() override {
        std::lock_guard g(lock);
        return present;
    }
    // Copies the answer and records the code under the lock, then runs the answer outside it. An
    // answer that blocks, such as one waiting on a promise, therefore does not stall setAnswer or
    // askedCodes on the test thread.
    Usb::Reply request(const std::u16string&, DWORD code, const std::vector<uint8_t>& in, DWORD) override {
        Answer a;
        {
            std::lock_guard g(lock);
            a = answer;
            codes.push_back(code);
        }
        // Records the thread that ran the request. Tests compare it with their own to show answers
        // are produced on the platform's thread.
        askingThread = GetCurrentThreadId();
        Usb::Reply r = a ? a(code, in) : Usb::Reply{};
        ++asks; // counted last, so that a test seeing it knows the answer is in the stand-in's hands
        return r;
    }
    Usb::HidIdentity hidIdentity(const std::u16string&) override {
        std::lock_guard g(lock);
        return hid;
    }
    // Counts bus resets so tests can check that a DETACH or LeaveUpdateMode reset happened before
    // the request completed.
    void busReset() override { ++resets; }
    bool resetsAfterDetach() override { return resetAfterDetach; }
    // A counter for how often the device has arrived. Raising it makes handles opened under the
    // earlier arrival stale, and they then report ERROR_DEVICE_NOT_CONNECTED.
    uint64_t arrivals() override { return arrival; }

    void setAnswer(Answer a) {
        std::lock_guard g(lock);
        answer = std::move(a);
    }
    void setInterfaces(std::vector<Usb::Interface> p) {
        std::lock_guard g(lock);
        present = std::move(p);
    }
    void setHid(Usb::HidIdentity h) {
        std::lock_guard g(lock);
        hid = std::move(h);
    }
    // Codes are pushed before the answer runs, so this list shows a request has started even while
    // its answer is still blocked; asks only rises after the answer returns.
    std::vector<DWORD> askedCodes() {
        std::lock_guard g(lock);
        return codes;
    }

    // Atomic because the platform thread writes these while the test thread reads or resets them.
    std::atomic<int> asks{0}, resets{0};
    std::atomic<bool> resetAfterDetach{true};
    std::atomic<uint64_t> arrival{1};
    std::atomic<DWORD> askingThread{0};

private:
    // Guards present, answer, hid and codes. The atomics above need no lock.
    std::mutex lock;
    std::vector<Usb::Interface> present;
    Answer answer;
    Usb::HidIdentity hid;
    std::vector<DWORD> codes;
};

// Spins with yield and no time-out, so a condition that never becomes true hangs the test.
template <class Pred> void awaitCondition(Pred pred) {
    while (!pred())
        std::this_thread::yield();
}

// Lets a test make sure a thread is already in a timed wait before it moves the manual clock.
// Otherwise the advance could come before the wait and be missed.
void awaitTimedWaiters(int n) {
    awaitCondition([n] { return timedWaiters() >= n; });
}

// One overlapped request: its own OVERLAPPED, manual-reset event and output buffer.
struct Overlapped {
    // A manual-reset event, created unsignalled, so signalled() can poll it repeatedly without
    // consuming the signal.
    Handle event{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED ov{};
    std::vector<uint8_t> out;
    DWORD lastError = 0;

    // Fills the output with 0xEE so a test can see exactly which bytes a completion wrote and that
    // failures write none.
    explicit Overlapped(size_t outLength = 8) : out(outLength, 0xEE) { ov.hEvent = event; }
    Overlapped(const Overlapped&) = delete;

    // Issues the request; true when it went pending, as every overlapped request does.
    bool issue(HANDLE device, DWORD code, std::vector<uint8_t> in = {}) {
        // No byte count is passed, as the call is overlapped. When the request completes or fails
        // at once, issue returns false and lastError keeps the reason, e.g.
        // ERROR_DEVICE_NOT_CONNECTED on a stale handle.
        BOOL ok =
            DeviceIoControl(device, code, in.empty() ? nullptr : in.data(), static_cast<DWORD>(in.size()),
                            out.data(), static_cast<DWORD>(out.size()), nullptr, &ov);
        lastError = GetLastError();
        return !ok && lastError == ERROR_IO_PENDING;
    }
    // A zero time-out makes this a poll that never blocks.
    bool signalled() { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    // ASSERT_EQ in a void helper only returns from await. The calling test goes on after the
    // recorded failure.
    void await() { ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0); }
};

// The third field is false here. The held interface in the first test sets it true, and opening it
// fails with ERROR_SHARING_VIOLATION.
Usb::Interface driverInterface(std::u16string path = kPath) {
    return {std::move(path), Usb::kDriverInterfaceClass, false};
}

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { plugFreshDevice(); }
    // Also called between cases to get a new device, so an unplug or stale arrival in one case
    // does not carry into the next. Clearing the log keeps log checks counting only this device's
    // requests.
    void plugFreshDevice() {
        Usb::unplugAll();
        Usb::clearRequestLog();
        device = std::make_shared<FakeDevice>(std::vector{driverInterface()});
        Usb::plug(device);
    }
    // Unplugs first so pending requests end before the clock is put back to real time.
    void TearDown() override {
        Usb::unplugAll();
        setClockMode(ClockMode::Real);
        // The stand-in leaves its timed wait once nothing is pending; later tests count waiters.
        awaitCondition([] { return timedWaiters() == 0; });
    }

    // The defaults open the lower-case path, shared for reading and writing, overlapped, with read
    // and write access. Tests override one argument at a time.
    HANDLE open(const std::u16string& path = kLowerPath, DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE,
                DWORD flags = FILE_FLAG_OVERLAPPED, DWORD access = GENERIC_READ | GENERIC_WRITE) {
        return CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    }

    std::shared_ptr<FakeDevice> device;
};

} // namespace

// ---- opening interface paths ----------------------------------------------------------------

TEST_F(DriverTest, CreateFileFindsInterfacesWhateverTheCaseAndPrefix) {
    // Adds a second interface whose held flag is set, used by the case that expects a sharing
    // violation.
    device->setInterfaces({driverInterface(), {u"\\\\?\\usb#held#{x}", Usb::kDriverInterfaceClass, true}});
    struct Case {
        std::u16string path;
        DWORD error; // 0: opens
    } cases[] = {
        {kPath, 0},
        {kLowerPath, 0},
        {u"\\\\.\\usb#vid_2f5a&pid_1600#dv3a000123#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}", 0},
        {u"\\\\?\\usb#vid_2f5a&pid_1600#dv3a000999#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}",
         ERROR_FILE_NOT_FOUND},
        {kLowerPath.substr(0, kLowerPath.size() - 1), ERROR_FILE_NOT_FOUND},
        {u"\\\\?\\USB#HELD#{X}", ERROR_SHARING_VIOLATION},
    };
    for (const auto& c : cases) {
        // Narrows each char16_t to char for the trace. This is readable only because every path
        // here is ASCII.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        // The Handle closes at the end of each iteration, so every case opens against an interface
        // nobody else holds.
        Handle h(open(c.path));
        if (c.error == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
}

// Each case opens a first handle, then a second one to the same interface with other access and
// share flags. The second handle succeeds only when both handles' share modes allow the other's
// access.
TEST_F(DriverTest, ShareModesHoldBetweenHandles) {
    constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE, ShareRW = FILE_SHARE_READ | FILE_SHARE_WRITE;
    struct Case {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool secondOpens;
    } cases[] = {
        {RW, ShareRW, RW, ShareRW, true},
        {RW, 0, RW, ShareRW, false}, // the first wants the interface alone
        {RW, ShareRW, RW, 0, false}, // the second cannot have it alone
        {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, ShareRW, true},
        {GENERIC_READ, FILE_SHARE_READ, RW, ShareRW, false}, // nobody may write beside the first
        {RW, 0, 0, ShareRW, true},                           // an attribute-only open needs no sharing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                        << "/" << c.secondShare);
        // The first handle uses the lower-case path and the second the upper-case one, so the
        // sharing check also has to treat both spellings as one interface.
        Handle first(open(kLowerPath, c.firstShare, FILE_FLAG_OVERLAPPED, c.firstAccess));
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        Handle second(open(kPath, c.secondShare, FILE_FLAG_OVERLAPPED, c.secondAccess));
        // Both handles close at the end of the iteration, so the next case starts with the
        // interface free.
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
        if (!c.secondOpens) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
    // Closing the exclusive handle frees the interface.
    HANDLE alone = open(kLowerPath, 0);
    ASSERT_NE(alone, INVALID_HANDLE_VALUE);
    // While the exclusive handle is open, a default shared open fails. The invalid handle it
    // returns needs no closing.
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    CloseHandle(alone);
    Handle again(open());
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
}

// ---- requests -------------------------------------------------------------------------------

TEST_F(DriverTest, SynchronousRequestsWaitForTheAnswerAndAreLogged) {
    // Each case scripts one reply and gives the caller's output length, then the expected return
    // value, last error and byte count.
    struct Case {
        Usb::Reply answer;
        DWORD outLength;
        BOOL ok;
        DWORD error, bytes;
    } cases[] = {
        {reply({1, 2, 3, 4}), 8, TRUE, 0, 4},
        {reply({1, 2, 3, 4, 5, 6}), 3, TRUE, 0, 3}, // cut to the caller's buffer
        {reply({}, ERROR_GEN_FAILURE), 8, FALSE, ERROR_GEN_FAILURE, 0},
        {reply({9, 9}, 1234), 8, FALSE, 1234, 0},
    };
    Handle h(open());
    for (const auto& c : cases) {
        // Captures the case by reference. The answer is used only inside this iteration's
        // synchronous call.
        device->setAnswer([&](DWORD, const std::vector<uint8_t>&) { return c.answer; });
        Usb::clearRequestLog();
        std::vector<uint8_t> in{0, 0, 0, 0, 1, 0, 0, 0}, out(8, 0xEE);
        // Starts at 99 so the check proves the call writes the count itself, including 0 on
        // failure.
        DWORD bytes = 99;
        // Cleared so the success cases can check that the call leaves the last error at 0.
        SetLastError(0);
        EXPECT_EQ(DeviceIoControl(h, GetDescriptor, in.data(), 8, out.data(), c.outLength, &bytes, nullptr),
                  c.ok);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(bytes, c.bytes);
        // Bytes below the count must match the reply and the rest keep 0xEE. For the cut case,
        // outLength 3 gives out = {1, 2, 3} followed by five 0xEE.
        for (DWORD i = 0; i < 8; ++i)
            EXPECT_EQ(out[i], i < c.bytes ? c.answer.data[i] : 0xEE) << "byte " << i;
        auto log = Usb::requestLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].path, kPath) << "the log names the path as the device presents it";
        EXPECT_EQ(log[0].code, GetDescriptor);
        EXPECT_EQ(log[0].in, in);
        // The log holds the calling thread, while askingThread, checked below, is the platform
        // thread that ran the answer.
        EXPECT_EQ(log[0].threadId, GetCurrentThreadId());
    }
    EXPECT_NE(device->askingThread.load(), GetCurrentThreadId())
        << "requests complete on the stand-in's thread";
    // A completed synchronous request leaves nothing pending.
    EXPECT_EQ(Usb::pendingRequests(), 0u);
}

TEST_F(DriverTest, OverlappedRequestGoesPendingAndCompletesOnTheStandInThread) {
    // Echoes the first input byte, so the output shows the request's own input reached the device.
    device->setAnswer([](DWORD, const std::vector<uint8_t>& in) { return reply({in[0], 7, 7}); });
    Handle h(open());
    Overlapped r;
    ASSERT_TRUE(r.issue(h, DfuGetStatus, {42})) << "error " << r.lastError;
    r.await();
    // For a completed request, Internal holds its status and InternalHigh the number of bytes
    // written.
    EXPECT_EQ(r.ov.Internal, ERROR_SUCCESS);
    EXPECT_EQ(r.ov.InternalHigh, 3u);
    EXPECT_EQ(r.out, (std::vector<uint8_t>{42, 7, 7, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 3u);
    EXPECT_NE(device->askingThread.load(), GetCurrentThreadId());

    // A failed request reports its error through GetOverlappedResult.
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return reply({1}, ERROR_GEN_FAILURE); });
    Overlapped stalled;
    ASSERT_TRUE(stalled.issue(h, DfuGetStatus));
    // bWait is TRUE, so this also waits for the failure to arrive.
    EXPECT_FALSE(GetOverlappedResult(h, &stalled.ov, &bytes, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(stalled.out[0], 0xEE) << "a failed request writes no output";
}

TEST_F(DriverTest, DelayedAnswerCompletesWhenThePlatformClockReachesIt) {
    // A manual clock moves only through advanceClock, which makes the 100 ms delay exact.
    ScopedClock manual(ClockMode::Manual);
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return reply({5}, 0, 100ms); });
    Handle h(open());
    Overlapped r;
    ASSERT_TRUE(r.issue(h, DfuGetStatus));
    awaitTimedWaiters(1); // the stand-in waits for the answer's time
    DWORD bytes = 0;
    // Passing FALSE for a request still in flight gives ERROR_IO_INCOMPLETE rather than waiting.
    EXPECT_FALSE(GetOverlappedResult(h, &r.ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    // 99 ms is 1 ms short of the reply's 100 ms delay, so the request stays pending. The next 1 ms
    // makes it due.
    advanceClock(99ms);
    EXPECT_FALSE(r.signalled());
    EXPECT_EQ(Usb::pendingRequests(), 1u);
    advanceClock(1ms);
    r.await();
    EXPECT_TRUE(GetOverlappedResult(h, &r.ov, &bytes, FALSE));
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(r.out[0], 5);
}

TEST_F(DriverTest, CancelIoEndsOnlyTheCallingThreadsRequests) {
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return never(); });
    Handle h(open());
    Overlapped mine;
    ASSERT_TRUE(mine.issue(h, DfuGetStatus));
    // Waits until the device has been asked, so the cancel below meets a request that really is in
    // flight.
    awaitCondition([&] { return device->asks == 1; });

    BOOL otherCancelled = FALSE;
    // The other thread issued nothing, yet the test expects CancelIo to return TRUE for it.
    std::thread other([&] { otherCancelled = CancelIo(h); });
    other.join();
    EXPECT_TRUE(otherCancelled);
    EXPECT_FALSE(mine.signalled()) << "another thread's CancelIo leaves my request alone";
    EXPECT_EQ(Usb::pendingRequests(), 1u);

    EXPECT_TRUE(CancelIo(h));
    EXPECT_TRUE(mine.signalled()) << "the cancelled request completes before CancelIo returns";
    DWORD bytes = 1;
    // A cancelled request reports ERROR_OPERATION_ABORTED with zero bytes and leaves the output
    // untouched.
    EXPECT_FALSE(GetOverlappedResult(h, &mine.ov, &bytes, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(mine.out[0], 0xEE);
    EXPECT_EQ(Usb::pendingRequests(), 0u);
}

TEST_F(DriverTest, CloseHandleCancelsWhatIsPendingAndALateAnswerWritesNothing) {
    ScopedClock manual(ClockMode::Manual);
    // GetDescriptor gets a 50 ms delayed answer and every other code an answer that never comes,
    // giving one request of each kind at the close.
    device->setAnswer([](DWORD code, const std::vector<uint8_t>&) {
        return code == DfuGetStatus ? never() : reply({1, 2, 3}, 0, 50ms);
    });
    HANDLE h = open();
    Overlapped unanswered, late;
    ASSERT_TRUE(unanswered.issue(h, DfuGetStatus));
    ASSERT_TRUE(late.issue(h, GetDescriptor));
    // Only the delayed answer puts a thread into a timed wait. Waiting for it ensures that answer
    // is already scheduled when the handle closes.
    awaitTimedWaiters(1);
    ASSERT_TRUE(CloseHandle(h));
    // Both requests must already be completed as aborted when CloseHandle returns, without waiting
    // for the clock.
    for (auto* r : {&unanswered, &late}) {
        EXPECT_TRUE(r->signalled());
        EXPECT_EQ(r->ov.Internal, ERROR_OPERATION_ABORTED);
    }
    // One second is well past the 50 ms delay, so the late answer comes due after its handle is
    // gone.
    advanceClock(1s);
    awaitCondition([] { return timedWaiters() == 0; }); // the stand-in dropped the late answer
    EXPECT_EQ(late.out[0], 0xEE);
    EXPECT_EQ(Usb::pendingRequests(), 0u);
}

TEST_F(DriverTest, TwoThreadsOnOneHandleEachGetTheirOwnCompletion) {
    ScopedClock manual(ClockMode::Manual);
    // Each answer echoes the input and arrives after as many milliseconds as its first byte says.
    device->setAnswer([](DWORD, const std::vector<uint8_t>& in) {
        // An input of 20 completes at 20 ms and an input of 10 at 10 ms, so the request issued as
        // "fast" finishes first whichever thread ran first.
        return reply({in[0], in[0]}, 0, std::chrono::milliseconds(in[0]));
    });
    Handle h(open());
    Overlapped slow, fast;
    std::atomic<int> issued{0};
    // issue returns bool, which adds 1 to the count when the request went pending.
    std::thread a([&] { issued += slow.issue(h, DfuGetStatus, {20}); });
    std::thread b([&] { issued += fast.issue(h, DfuGetStatus, {10}); });
    a.join();
    b.join();
    ASSERT_EQ(issued, 2);
    // Both requests must have reached the device and the earlier one be in its timed wait before
    // the clock moves.
    awaitCondition([&] { return device->asks == 2; });
    awaitTimedWaiters(1);

    // At 10 ms only the fast request is due, and its completion must signal only its own event.
    advanceClock(10ms);
    fast.await();
    EXPECT_FALSE(slow.signalled()) << "one request's completion must not signal the other's event";
    EXPECT_EQ(fast.ov.InternalHigh, 2u);
    EXPECT_EQ(fast.out[0], 10);
    EXPECT_EQ(slow.out[0], 0xEE);

    // Another 10 ms brings the clock to 20 ms, when the slow request is due.
    advanceClock(10ms);
    slow.await();
    EXPECT_EQ(slow.out[0], 20);
    auto log = Usb::requestLog();
    ASSERT_EQ(log.size(), 2u);
    // Each log entry records the thread that issued it, and these were two different threads.
    EXPECT_NE(log[0].threadId, log[1].threadId);
}

TEST_F(DriverTest, GetStatusWaitsOutBusyAndAnswersTheFirstStatusThatIsNot) {
    ScopedClock manual(ClockMode::Manual);
    std::atomic<int> statusAsks{0};
    // Busy twice with bwPollTimeout 0x000032 = 50 ms, then dfuDNLOAD-IDLE.
    device->setAnswer([&](DWORD, const std::vector<uint8_t>&) {
        // The first two asks answer busy with a poll time, the third answers idle. The request is
        // answered only when the state is no longer busy.
        return ++statusAsks <= 2 ? reply({0, 0x32, 0, 0, Usb::dfuDNBUSY, 0})
                                 : reply({0, 0, 0, 0, Usb::dfuDNLOAD_IDLE, 0});
    });
    Handle h(open());
    Overlapped r;
    ASSERT_TRUE(r.issue(h, DfuGetStatus));
    // The stand-in counts the poll time from the device's answer: move the clock only once it
    // waits for the next poll.
    awaitCondition([&] { return device->asks == 1; });
    awaitTimedWaiters(1);
    // The first busy answer asked for a 50 ms poll. Moving the clock by that much makes the layer
    // ask the device a second time.
    advanceClock(50ms);
    awaitCondition([&] { return device->asks == 2; });
    awaitTimedWaiters(1);
    EXPECT_FALSE(r.signalled()) << "busy is not an answer";
    // The second busy answer asks for another 50 ms, counted from the second ask. At 49 ms the
    // request is still pending, and the last 1 ms brings the third ask and the idle answer.
    advanceClock(49ms);
    EXPECT_FALSE(r.signalled());
    advanceClock(1ms);
    r.await();
    EXPECT_EQ(device->asks, 3);
    EXPECT_EQ(r.ov.Internal, ERROR_SUCCESS);
    // Byte 4 of the status reply holds the state, as in the DFU GETSTATUS layout the replies here
    // follow.
    EXPECT_EQ(r.out[4], Usb::dfuDNLOAD_IDLE);
    EXPECT_EQ(Usb::requestLog().size(), 1u) << "the caller sent one request";

    // The test moves the clock while the stand-in is still asking the device: the devices' time
    // stays at the time of the question until the answer is in, so the caller's 500 ms time-out
    // cannot pass before an answer that was due at once (nor before the poll 50 ms after it).
    // The program's own time goes on.
    device->asks = 0;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    device->setAnswer([&, released](DWORD, const std::vector<uint8_t>&) {
        // request() raises asks only after the answer returns, so this is 0 during the first ask
        // alone. That ask blocks until released, then answers busy; the poll after it answers
        // idle.
        if (device->asks == 0) {
            released.wait();
            return reply({0, 0x32, 0, 0, Usb::dfuDNBUSY, 0});
        }
        return reply({0, 0, 0, 0, Usb::dfuDNLOAD_IDLE, 0});
    });
    // Taken before the clock moves, to show the program's tick count goes on while the device's
    // answer is held up.
    const DWORD issued = GetTickCount();
    Overlapped late;
    ASSERT_TRUE(late.issue(h, DfuGetStatus));
    DWORD waitResult = WAIT_FAILED;
    // Waits on another thread with a 500 ms time-out, so that wait can run while the test moves
    // the clock by 600 ms.
    std::thread caller([&] { waitResult = WaitForSingleObject(late.event, 500); });
    awaitTimedWaiters(1);
    // 600 ms is past the caller's 500 ms time-out in program time. The request must still
    // complete, because the devices' time waits for the held answer.
    advanceClock(600ms);
    EXPECT_EQ(GetTickCount(), issued + 600);
    release.set_value();
    caller.join();
    EXPECT_EQ(waitResult, WAIT_OBJECT_0);
    // Two asks: the released busy answer and the single poll that found the device idle.
    EXPECT_EQ(device->asks, 2);
    EXPECT_EQ(late.out[4], Usb::dfuDNLOAD_IDLE);

    // A device busy for ever keeps the request pending until it is cancelled.
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) {
        // Every answer is busy, so the layer keeps polling and the request never completes by
        // itself.
        return reply({0, 0x10, 0, 0, Usb::dfuDNBUSY, 0});
    });
    Overlapped forever;
    ASSERT_TRUE(forever.issue(h, DfuGetStatus));
    awaitTimedWaiters(1);
    // A full second of polling does not complete the request; only CancelIo below ends it.
    advanceClock(1s);
    EXPECT_FALSE(forever.signalled());
    EXPECT_TRUE(CancelIo(h));
    EXPECT_EQ(forever.ov.Internal, ERROR_OPERATION_ABORTED);
}

TEST_F(DriverTest, AStandInThreadLateInRealTimeIsNeverLateInPlatformTime) {
    // The clock runs a thousand times faster: a 500 ms time-out is half a millisecond of real
    // time, far less than the stall of the device's thread below (a loaded machine's).
    ScopedClock fast(ClockMode::Scaled, 1000);
    struct Case {
        const char* name;
        // 1 stalls the device's first answer, and 2 the poll that follows a busy answer.
        int stalledAsk; // which ask of the device's is held up
    } cases[] = {{"the request itself", 1}, {"the poll after a busy answer", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> asks{0};
        device->setAnswer([&](DWORD, const std::vector<uint8_t>&) {
            const int n = ++asks;
            // At a thousand to one, 30 ms of real time is 30,000 ms of platform time, sixty times
            // the 500 ms wait below.
            if (n == c.stalledAsk) std::this_thread::sleep_for(30ms);
            return n == 1 ? reply({0, 1, 0, 0, Usb::dfuDNBUSY, 0}) : reply({0, 0, 0, 0, Usb::dfuDNLOAD_IDLE, 0});
        });
        // A new handle per case; the previous one closed at the end of its iteration.
        Handle h(open());
        Overlapped r;
        ASSERT_TRUE(r.issue(h, DfuGetStatus));
        // The 500 ms time-out is in platform time. It must not pass while the device's thread is
        // stalled, whichever ask is held up.
        EXPECT_EQ(WaitForSingleObject(r.event, 500), WAIT_OBJECT_0) << "timed out before a due answer";
        r.await();
        EXPECT_EQ(r.out[4], Usb::dfuDNLOAD_IDLE);
    }
}

// The stand-in waiting on a device holds only the devices' time: the program's other time-outs,
// sleeps, timers and tick count go on (a real clock: the device answers only when released, and
// a minute is the bound of a test that would otherwise hang).
TEST_F(DriverTest, AStandInThatDoesNotReturnStopsOnlyTheDeviceRequestsTimeOuts) {
    // The device's answer waits on this promise, so the request stays in the device's hands until
    // the test releases it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    device->setAnswer([released](DWORD, const std::vector<uint8_t>&) {
        released.wait();
        return reply({0, 0, 0, 0, Usb::dfuDNLOAD_IDLE, 0});
    });
    Handle h(open());
    Overlapped r;
    ASSERT_TRUE(r.issue(h, DfuGetStatus));
    // askedCodes is used rather than asks, because asks stays at 0 until the blocked answer
    // returns.
    awaitCondition([&] { return device->askedCodes().size() == 1; });
    // A 100 ms wait on the request's event. It must not time out while the device is still
    // answering.
    auto requestWait = std::async(std::launch::async, [&] { return WaitForSingleObject(r.event, 100); });

    // Sleeps 100 ms, waits 100 ms on an unrelated event and takes a 50 ms timer message, so at
    // least 250 ms of tick count must pass. Each step must finish although the device request is
    // blocked.
    auto others = std::async(std::launch::async, [] {
        const ULONGLONG start = GetTickCount64();
        Sleep(100);
        Handle unrelated(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        const bool timedOut = WaitForSingleObject(unrelated, 100) == WAIT_TIMEOUT;
        const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
        MSG msg{};
        // The timer has no window, so its WM_TIMER arrives in this thread's queue and GetMessageW
        // waits for it.
        const bool ticked = GetMessageW(&msg, nullptr, 0, 0) > 0 && msg.message == WM_TIMER;
        KillTimer(nullptr, timer);
        return timedOut && ticked && GetTickCount64() - start >= 250;
    });
    // The 60 s bound only keeps a broken build from hanging. On success these steps end in well
    // under a second.
    const bool othersEnded = others.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(othersEnded) << "the stand-in stopped the program's clock";
    if (othersEnded) {
        EXPECT_TRUE(others.get());
    }
    // The request's wait is still running, since its time-out cannot pass until the device has
    // answered.
    EXPECT_EQ(requestWait.wait_for(0s), std::future_status::timeout)
        << "the request's time-out passed while the device had not yet answered";
    release.set_value();
    EXPECT_EQ(requestWait.get(), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(r.out[4], Usb::dfuDNLOAD_IDLE);
    // Waits for the other steps before the test ends, so they do not outlive the locals they use.
    if (!othersEnded) others.wait();
}

// A thread in a timed wait of its own sleeps through a stream of device requests.
TEST_F(DriverTest, RequestsDoNotWakeUnrelatedTimedWaits) {
    // Reads the thread's voluntary context-switch count from Linux /proc. The label is 24
    // characters long and stol skips the whitespace after it. Returns -1 when the file or line is
    // missing.
    auto wakeUps = [](pid_t thread) {
        std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        return -1L;
    };
    Handle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
        // The kernel thread id, which names the thread under /proc/self/task.
        waiterId = gettid();
        // A ten-minute time-out puts the waiter into a timed wait that only the stop event ends
        // within the test.
        WaitForSingleObject(stop, 600000);
    });
    // Waits until the waiter is in its timed wait, so the first reading comes after it has
    // settled.
    awaitTimedWaiters(1);
    const long before = wakeUps(waiterId);
    ASSERT_GE(before, 0);

    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return reply({1, 2}); });
    // Flags 0 opens without FILE_FLAG_OVERLAPPED, so each call below is synchronous.
    Handle h(open(kLowerPath, FILE_SHARE_READ | FILE_SHARE_WRITE, 0));
    for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> out(2);
        DWORD bytes = 0;
        ASSERT_TRUE(DeviceIoControl(h, GetDescriptor, nullptr, 0, out.data(), 2, &bytes, nullptr));
    }
    const long after = wakeUps(waiterId);
    SetEvent(stop);
    waiter.join();
    // Fewer than 20 wake-ups over 200 requests shows the requests do not wake an unrelated timed
    // waiter each time.
    EXPECT_LT(after - before, 20) << "woken " << after - before << " times by 200 requests";
}

TEST_F(DriverTest, DetachAndLeaveResetTheBus) {
    struct Case {
        DWORD code;
        DWORD deviceError;
        bool resetsAfterDetach;
        // The expected number of bus resets and of calls that reach the device.
        int resets;
        int deviceAsks;
    } cases[] = {
        {DfuDetach, 0, true, 1, 1},
        {DfuDetach, ERROR_GEN_FAILURE, true, 0, 1},       // a stalled DETACH resets nothing
        {DfuDetach, 0, false, 0, 1},                      // the device detaches by itself
        {LeaveUpdateMode, ERROR_GEN_FAILURE, true, 1, 0}, // answered by the stand-in itself
        {Usb::Ioctl::DfuClrStatus, 0, true, 0, 1},        // the device's to answer; no reset
    };
    Handle h(open());
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code << " " << c.deviceError);
        // Counters and the reset flag are set afresh each case, because the handle and device are
        // shared across cases.
        device->resets = 0;
        device->asks = 0;
        device->resetAfterDetach = c.resetsAfterDetach;
        device->setAnswer(
            [error = c.deviceError](DWORD, const std::vector<uint8_t>&) { return reply({}, error); });
        Overlapped r;
        ASSERT_TRUE(r.issue(h, c.code));
        r.await();
        EXPECT_EQ(device->resets, c.resets) << "the reset comes before the completion";
        EXPECT_EQ(device->asks, c.deviceAsks);
        // LeaveUpdateMode never reaches the device, so the device's scripted error is ignored and
        // the request succeeds.
        EXPECT_EQ(r.ov.Internal, c.code == LeaveUpdateMode ? ERROR_SUCCESS : c.deviceError);
    }
}

TEST_F(DriverTest, GoneDevicesAndStaleHandlesReportNotConnected) {
    struct Case {
        const char* what;
        std::function<void(FakeDevice&)> leave;
    } cases[] = {
        {"unplugged", [this](FakeDevice&) { Usb::unplug(device); }},
        {"path gone", [](FakeDevice& d) { d.setInterfaces({}); }},
        {"arrived again", [](FakeDevice& d) { ++d.arrival; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh device per case, so each starts with a plugged device and an open handle.
        plugFreshDevice();
        device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return never(); });
        Handle h(open());
        Overlapped pending;
        ASSERT_TRUE(pending.issue(h, DfuGetStatus));
        c.leave(*device);
        // Only the unplug completes the pending request by itself. Otherwise it is cancelled here,
        // so the pendingRequests check below counts only what the stale handle does.
        if (Usb::devices().empty()) {
            EXPECT_TRUE(pending.signalled()) << "unplugging completes what is pending";
            EXPECT_EQ(pending.ov.Internal, ERROR_DEVICE_NOT_CONNECTED);
        } else {
            CancelIo(h);
        }
        Overlapped next;
        // issue returns false because the request fails at once, with lastError set to
        // ERROR_DEVICE_NOT_CONNECTED.
        EXPECT_FALSE(next.issue(h, DfuGetStatus));
        EXPECT_EQ(next.lastError, ERROR_DEVICE_NOT_CONNECTED);
        DWORD bytes = 0;
        // A synchronous request on the stale handle fails the same way.
        EXPECT_FALSE(DeviceIoControl(h, GetDescriptor, nullptr, 0, nullptr, 0, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(Usb::pendingRequests(), 0u);
    }
    // The same path in a later arrival opens afresh.
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return reply({1}); });
    Handle fresh(open());
    Overlapped r;
    ASSERT_TRUE(r.issue(fresh, DfuGetStatus));
    r.await();
    EXPECT_EQ(r.ov.Internal, ERROR_SUCCESS);
}

TEST_F(DriverTest, SynchronousRequestGivesUpAfterItsBound) {
    ScopedClock manual(ClockMode::Manual);
    device->setAnswer([](DWORD, const std::vector<uint8_t>&) { return never(); });
    Handle h(open());
    std::vector<uint8_t> out(18, 0xEE);
    BOOL ok = TRUE;
    DWORD error = 0;
    // The synchronous call blocks, so it runs on its own thread while the test moves the clock.
    std::thread caller([&] {
        DWORD bytes = 0;
        ok = DeviceIoControl(h, GetDescriptor, nullptr, 0, out.data(), 18, &bytes, nullptr);
        error = GetLastError();
    });
    awaitTimedWaiters(1);
    // 1 ms short of the bound, the request is still pending.
    advanceClock(Usb::kSynchronousRequestBound - 1ms);
    EXPECT_EQ(Usb::pendingRequests(), 1u);
    advanceClock(1ms);
    caller.join();
    EXPECT_FALSE(ok);
    // Running out of the bound fails the call with ERROR_GEN_FAILURE and leaves nothing pending.
    EXPECT_EQ(error, ERROR_GEN_FAILURE);
    EXPECT_EQ(Usb::pendingRequests(), 0u);
}

TEST_F(DriverTest, OnlyDeviceHandlesTakeRequests) {
    Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    struct Case {
        HANDLE h;
        DWORD error;
    } cases[] = {{event, ERROR_INVALID_FUNCTION}, {reinterpret_cast<HANDLE>(0x7FFC), ERROR_INVALID_HANDLE}};
    for (const auto& c : cases) {
        EXPECT_FALSE(DeviceIoControl(c.h, GetDescriptor, nullptr, 0, nullptr, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(GetOverlappedResult(c.h, &ov, nullptr, FALSE));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(CancelIo(c.h));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// ---- SetupAPI -------------------------------------------------------------------------------

TEST_F(DriverTest, SetupDiListsThePresentInterfacesOfOneClass) {
    const std::u16string second =
        u"\\\\?\\usb#vid_2f5a&pid_1602#dv3a000456#{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}";
    // The first device also has a HID interface, which must not appear in the driver-class list.
    device->setInterfaces({driverInterface(), {kHidPath, Usb::kHidInterfaceClass, false}});
    // A second device with the driver interface, plugged after the first, so the list is expected
    // in plugging order.
    auto other = std::make_shared<FakeDevice>(std::vector{driverInterface(second)});
    Usb::plug(other);

    HDEVINFO set = SetupDiGetClassDevsW(&Usb::kDriverInterfaceClass, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    Usb::unplug(other); // a snapshot keeps what it saw

    std::vector<std::u16string> paths;
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof(data);
    // Enumeration stops at the first index for which the call returns FALSE.
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &Usb::kDriverInterfaceClass, i, &data); ++i) {
        EXPECT_EQ(std::memcmp(&data.InterfaceClassGuid, &Usb::kDriverInterfaceClass, sizeof(GUID)), 0);
        DWORD required = 0;
        // A size query with no buffer must fail with ERROR_INSUFFICIENT_BUFFER and report the full
        // size in required.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        ASSERT_GT(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));
        // uint64_t storage keeps the structure aligned. required / 8 + 1 elements always cover at
        // least required bytes.
        std::vector<uint64_t> storage(required / 8 + 1); // aligned for the structure
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        // One byte short of required must still fail.
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required - 1, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        detail->cbSize = 6; // the 32-bit size is not ours
        EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, nullptr));
        std::u16string path(detail->DevicePath);
        // required counts the fixed part up to DevicePath and the path's UTF-16 characters with a
        // terminator, two bytes each. A 60-character path adds 122 bytes.
        EXPECT_EQ(required, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * 2);
        paths.push_back(path);
    }
    // The loop ended because the index ran past the last interface.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(paths, (std::vector{kPath, second}));

    data.cbSize = 28; // the 32-bit size is not ours
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &Usb::kDriverInterfaceClass, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // A second destroy of the same set fails, so the first one released the handle.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(DriverTest, SetupDiClassEnumerationCanFail) {
    // A null class GUID is rejected with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // Arms a failure for the next class enumeration only, as the check after it shows.
    Usb::failNextClassEnumeration();
    EXPECT_EQ(SetupDiGetClassDevsW(&Usb::kDriverInterfaceClass, nullptr, nullptr, DIGCF_PRESENT),
              INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
    // This call passes only DIGCF_PRESENT, without DIGCF_DEVICEINTERFACE, and still returns a set.
    HDEVINFO set = SetupDiGetClassDevsW(&Usb::kDriverInterfaceClass, nullptr, nullptr, DIGCF_PRESENT);
    EXPECT_NE(set, INVALID_HANDLE_VALUE) << "the failure is armed for one call only";
    SetupDiDestroyDeviceInfoList(set);
}

// ---- hid.dll --------------------------------------------------------------------------------

TEST_F(DriverTest, HidCallsReadTheIdentityOfTheHandlesDevice) {
    device->setInterfaces({driverInterface(), {kHidPath, Usb::kHidInterfaceClass, false}});
    device->setHid(
        {0x2F5A, 0x1600, 0x0124, u"Brellwick", u"Dravon MK3", u"DV3\u00C5", false, false, false, true});

    // The query count must rise by exactly one for the single HidD_GetHidGuid call.
    size_t queries = Usb::hidGuidQueries();
    GUID guid{};
    HidD_GetHidGuid(&guid);
    EXPECT_EQ(std::memcmp(&guid, &Usb::kHidInterfaceClass, sizeof(GUID)), 0);
    EXPECT_EQ(Usb::hidGuidQueries(), queries + 1);

    Handle hid(open(kHidPath));
    HIDD_ATTRIBUTES attributes{};
    ASSERT_TRUE(HidD_GetAttributes(hid, &attributes));
    // Size is expected to be 12 bytes, sizeof(HIDD_ATTRIBUTES) with its padding.
    EXPECT_EQ(attributes.Size, 12u);
    EXPECT_EQ(attributes.VendorID, 0x2F5A);
    EXPECT_EQ(attributes.ProductID, 0x1600);
    EXPECT_EQ(attributes.VersionNumber, 0x0124);

    struct Case {
        ULONG length;
        BOOLEAN ok;
        std::u16string expect; // what the buffer holds, up to the first untouched character
    } cases[] = {
        {1024, TRUE, std::u16string(u"Dravon MK3") + u'\0'},
        {20, TRUE, u"Dravon MK3"}, // the text fits, its terminator does not
        {19, FALSE, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        // Filled with '#' so the check can find where the call stopped writing.
        std::u16string buffer(512, u'#');
        EXPECT_EQ(HidD_GetProductString(hid, buffer.data(), c.length), c.ok);
        if (!c.ok) {
            EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        }
        EXPECT_EQ(buffer.substr(0, buffer.find(u'#')), c.expect);
    }
    char16_t text[64];
    // sizeof(text) is 128 bytes, room for 64 UTF-16 characters.
    ASSERT_TRUE(HidD_GetManufacturerString(hid, text, sizeof(text)));
    EXPECT_EQ(std::u16string(text), u"Brellwick");
    // The serial number read is expected to fail with ERROR_GEN_FAILURE.
    EXPECT_FALSE(HidD_GetSerialNumberString(hid, text, sizeof(text)));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

    Handle driver(open());
    // The driver interface's handle is not HID, so HID calls on it fail with
    // ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(HidD_GetAttributes(driver, &attributes)) << "not a HID interface";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    // After the unplug, the still-open HID handle reports ERROR_DEVICE_NOT_CONNECTED.
    Usb::unplug(device);
    EXPECT_FALSE(HidD_GetProductString(hid, text, sizeof(text)));
    EXPECT_EQ(GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
}

// ---- ole32 ----------------------------------------------------------------------------------

TEST(Clsid, FromStringTakesBracedGuidsInEitherCase) {
    const GUID driver = Usb::kDriverInterfaceClass;
    struct Case {
        // Every accepted text names the driver class. The others break the braced form in one way
        // each, down to a null pointer.
        const char16_t* text;
        HRESULT result;
    } cases[] = {
        {u"{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}", S_OK},
        {u"{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}", S_OK},
        {u"{64352aA7-9DFD-4fa8-B6f0-474AF23A78e9}", S_OK},
        {u"64352AA7-9DFD-4FA8-B6F0-474AF23A78E9", CO_E_CLASSSTRING},
        {u"{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9", CO_E_CLASSSTRING},
        {u"{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}x", CO_E_CLASSSTRING},
        {u"{64352AA7-9DFD-4FA8-B6F0474AF23A78E9-}", CO_E_CLASSSTRING},
        {u"{64352AG7-9DFD-4FA8-B6F0-474AF23A78E9}", CO_E_CLASSSTRING},
        {u"{64352AA7-9DFD-4FA8-B6F0-474AF23A78E}", CO_E_CLASSSTRING},
        {u"{", CO_E_CLASSSTRING},
        {u"", CO_E_CLASSSTRING},
        {u"hid-guid-magic", CO_E_CLASSSTRING},
        {nullptr, CO_E_CLASSSTRING},
    };
    for (const auto& c : cases) {
        GUID guid;
        // Filled with 0xAB so the check shows the call writes the GUID: the driver class on
        // success, all zero on every failure.
        std::memset(&guid, 0xAB, sizeof(guid));
        // The streamed length tells the cases apart in a failure message, since the text itself is
        // UTF-16.
        EXPECT_EQ(CLSIDFromString(c.text, &guid), c.result) << (c.text ? std::u16string(c.text).size() : 0);
        GUID expect{};
        if (c.result == S_OK) expect = driver;
        EXPECT_EQ(std::memcmp(&guid, &expect, sizeof(GUID)), 0);
    }
}
