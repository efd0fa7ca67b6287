// The platform clock. Every wait, Sleep, tick count, performance counter and timer of the layer
// reads it. It runs on the real steady clock; tests may make it run faster, or stop it and move
// it by hand, so that long sleeps and time-outs cost little real time and never race.
#pragma once

#include <chrono>
#include <cstdint>

namespace Bk::Platform {

enum class ClockMode {
    Real,   // platform time follows the steady clock
    Scaled, // platform time runs `rate` times faster than the steady clock
    Manual, // platform time stands still until advanceClock moves it
};

// Platform time in microseconds since the layer started; never goes backwards.
int64_t clockNowMicros();

// Switches the clock; platform time continues from where it stands.
void setClockMode(ClockMode mode, double rate = 1.0);
ClockMode clockMode();

// Manual mode: moves platform time forward and wakes every wait whose deadline has passed.
void advanceClock(std::chrono::microseconds by);

// Number of threads blocked in a timed platform wait right now (for tests driving a manual clock).
int timedWaiters();

// For waits that cannot use the platform's own (a Boost.Thread interruptible sleep, say): how long
// to sleep in steady time before platform time may have reached the deadline. In manual mode only
// advanceClock moves platform time, so the answer is a short slice to look again after.
std::chrono::microseconds steadyTimeUntil(int64_t deadlineMicros);

// Counts the calling thread among the timed waiters for its scope (see timedWaiters).
class TimedWaitScope {
public:
    TimedWaitScope();
    ~TimedWaitScope();
    TimedWaitScope(const TimedWaitScope&) = delete;
    TimedWaitScope& operator=(const TimedWaitScope&) = delete;
};

// Puts the clock back to real time for the scope (tests).
class ScopedClock {
public:
    ScopedClock(ClockMode mode, double rate = 1.0) { setClockMode(mode, rate); }
    ~ScopedClock() { setClockMode(ClockMode::Real); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace Bk::Platform
