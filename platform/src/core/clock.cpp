#include "bkplatform/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/kernel.h"

namespace Bk::Platform {

namespace {

int64_t steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Platform time = anchorPlatform + (steady - anchorSteady) * rate, or anchorPlatform when manual.
// Starting from the steady clock makes the tick count look like uptime, as on Windows.
struct ClockState {
    std::mutex lock;
    ClockMode mode = ClockMode::Real;
    double rate = 1.0;
    int64_t anchorSteady = steadyMicros();
    int64_t anchorPlatform = anchorSteady;
    int64_t last = anchorSteady; // keeps the clock monotonic across rate changes and rounding
    // The simulated devices' clock is platform time held no later than their next due work not
    // yet done (INT64_MAX: none); `lastDevice` keeps it monotonic.
    int64_t hold = INT64_MAX;
    int64_t lastDevice = anchorSteady;

    // A program started by an end-to-end test or a benchmark runs its long waits faster when
    // BK_CLOCK_RATE gives a positive rate; anything else leaves the clock real.
    ClockState() {
        const char* text = std::getenv("BK_CLOCK_RATE");
        if (!text || !*text) return;
        char* end = nullptr;
        const double wanted = std::strtod(text, &end);
        if (*end == '\0' && wanted > 0 && wanted != 1.0) {
            mode = ClockMode::Scaled;
            rate = wanted;
        }
    }

    int64_t nowLocked() {
        int64_t now = anchorPlatform;
        if (mode != ClockMode::Manual)
            now += static_cast<int64_t>(static_cast<double>(steadyMicros() - anchorSteady) * rate);
        if (now < last) now = last;
        last = now;
        return now;
    }

    int64_t deviceNowLocked(int64_t platformNow) {
        lastDevice = std::max(lastDevice, std::min(platformNow, hold));
        return lastDevice;
    }
};

ClockState& state() {
    static ClockState s;
    return s;
}

// The threads in a timed wait, under the clock's lock. A few at most, and a wait allocates
// nothing once the vector has grown to them.
// Never destroyed: threads joined at exit (the driver stand-in's) still wait while statics go.
struct TimedWait {
    int64_t deadline;
    Kernel::TimeBase base;
    Kernel::WaitBlock* block;
};
std::vector<TimedWait>& timedWaits() {
    static auto* waits = new std::vector<TimedWait>;
    return *waits;
}

} // namespace

namespace Kernel {
void wakeTimedWaiters();
void wakeDeviceWaitersUntil(int64_t deviceNow);
} // namespace Kernel

int64_t clockNowMicros() {
    auto& s = state();
    std::lock_guard g(s.lock);
    return s.nowLocked();
}

void setClockMode(ClockMode mode, double rate) {
    auto& s = state();
    {
        std::lock_guard g(s.lock);
        int64_t now = s.nowLocked();
        s.mode = mode;
        s.rate = mode == ClockMode::Scaled && rate > 0 ? rate : 1.0;
        s.anchorSteady = steadyMicros();
        s.anchorPlatform = now;
    }
    // Waiters converted their deadlines with the old rate.
    Kernel::wakeTimedWaiters();
}

ClockMode clockMode() {
    auto& s = state();
    std::lock_guard g(s.lock);
    return s.mode;
}

void advanceClock(std::chrono::microseconds by) {
    auto& s = state();
    {
        std::lock_guard g(s.lock);
        if (s.mode != ClockMode::Manual || by.count() <= 0) return;
        s.anchorPlatform += by.count();
    }
    Kernel::wakeTimedWaiters();
}

namespace Kernel {

void holdClockAt(int64_t micros) {
    auto& s = state();
    int64_t deviceNow;
    {
        std::lock_guard g(s.lock);
        const bool movedOn = micros > s.hold;
        s.hold = micros;
        if (!movedOn) return;
        deviceNow = s.deviceNowLocked(s.nowLocked());
    }
    // Only the waits that the held time kept from their deadline look again: the hold moves at
    // every request, and a thread woken for nothing costs a wake-up each time.
    wakeDeviceWaitersUntil(deviceNow);
}

int64_t deviceNowMicros() {
    auto& s = state();
    std::lock_guard g(s.lock);
    return s.deviceNowLocked(s.nowLocked());
}

} // namespace Kernel

int timedWaiters() {
    auto& s = state();
    std::lock_guard g(s.lock);
    // A waiter whose deadline has passed is on its way out even before it runs again.
    const int64_t now = s.nowLocked();
    const int64_t deviceNow = s.deviceNowLocked(now);
    const auto& waits = timedWaits();
    return static_cast<int>(std::count_if(waits.begin(), waits.end(), [&](const TimedWait& w) {
        return w.deadline > (w.base == Kernel::TimeBase::Devices ? deviceNow : now);
    }));
}

namespace Kernel {

int64_t nowMicros() {
    return clockNowMicros();
}

int64_t deadlineAfter(DWORD milliseconds, TimeBase base) {
    if (milliseconds == INFINITE) return -1;
    const int64_t now = base == TimeBase::Devices ? deviceNowMicros() : nowMicros();
    return now + static_cast<int64_t>(milliseconds) * 1000;
}

std::mutex& kernelLock() {
    static std::mutex m;
    return m;
}

namespace {

std::atomic<uint64_t> g_wakeGeneration{0};

// The waiters, under the kernel lock.
WaitBlock* g_waiters = nullptr;

} // namespace

WaitBlock::WaitBlock(WaitKeys keys, bool timed, TimeBase base) : keys(keys), timed(timed), base(base) {
    next = g_waiters;
    if (next) next->previous = this;
    g_waiters = this;
}

WaitBlock::~WaitBlock() {
    if (previous)
        previous->next = next;
    else
        g_waiters = next;
    if (next) next->previous = previous;
}

void wakeWaitersLocked(const void* key) {
    g_wakeGeneration.fetch_add(1, std::memory_order_release);
    for (WaitBlock* b = g_waiters; b; b = b->next)
        for (const void* k : b->keys)
            if (k == key) {
                b->wake.notify_one();
                break;
            }
}

void wakeWaiters(const void* key) {
    std::lock_guard g(kernelLock());
    wakeWaitersLocked(key);
}

// The clock moved or changed its pace: every deadline is to be looked at again.
void wakeTimedWaiters() {
    std::lock_guard g(kernelLock());
    g_wakeGeneration.fetch_add(1, std::memory_order_release);
    for (WaitBlock* b = g_waiters; b; b = b->next)
        if (b->timed) b->wake.notify_one();
}

void wakeDeviceWaitersUntil(int64_t deviceNow) {
    std::lock_guard g(kernelLock());
    g_wakeGeneration.fetch_add(1, std::memory_order_release);
    for (WaitBlock* b = g_waiters; b; b = b->next)
        if (b->base == TimeBase::Devices && b->sleepingUntil >= 0 && b->sleepingUntil <= deviceNow)
            b->wake.notify_one();
}

uint64_t wakeGeneration() {
    return g_wakeGeneration.load(std::memory_order_acquire);
}

bool waitStep(std::unique_lock<std::mutex>& lock, int64_t deadlineMicros, WaitBlock& block) {
    if (deadlineMicros < 0) {
        block.wake.wait(lock);
        return true;
    }
    auto& s = state();
    int64_t platformNow;
    ClockMode mode;
    double rate;
    {
        std::lock_guard g(s.lock);
        platformNow = s.nowLocked();
        const int64_t now = block.base == TimeBase::Devices ? s.deviceNowLocked(platformNow) : platformNow;
        mode = s.mode;
        rate = s.rate;
        if (now >= deadlineMicros) return false;
        timedWaits().push_back({deadlineMicros, block.base, &block});
    }
    // Under the kernel lock, which holdClockAt's wake-up takes.
    block.sleepingUntil = deadlineMicros;
    if (mode == ClockMode::Manual || platformNow >= deadlineMicros) {
        // Only a wake-up ends it: the test's move of the clock, or, for a deadline that the
        // devices' held time has not reached, the hold moving on.
        block.wake.wait(lock);
    } else {
        // Round up so that a wait never ends before its platform deadline.
        auto real = static_cast<int64_t>(static_cast<double>(deadlineMicros - platformNow) / rate) + 1;
        block.wake.wait_for(lock, std::chrono::microseconds(real));
    }
    block.sleepingUntil = -1;
    {
        std::lock_guard g(s.lock);
        auto& waits = timedWaits();
        const auto mine =
            std::find_if(waits.begin(), waits.end(), [&](const TimedWait& w) { return w.block == &block; });
        *mine = waits.back();
        waits.pop_back();
    }
    return true;
}

} // namespace Kernel
} // namespace Bk::Platform
