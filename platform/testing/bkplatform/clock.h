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

// Number of threads blocked in a timed platform wait whose deadline is still ahead (for tests
// driving a manual clock: a thread woken by advanceClock no longer counts, even before it runs).
int timedWaiters();

// Number of threads that called Sleep(INFINITE).
int sleepingForEver();

// Puts the clock back to real time for the scope (tests).
class ScopedClock {
public:
    ScopedClock(ClockMode mode, double rate = 1.0) { setClockMode(mode, rate); }
    ~ScopedClock() { setClockMode(ClockMode::Real); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace Bk::Platform
