/*
 * Counter and tick values, all derived from clockNowMicros().
 */
#include "bkplatform/clock.h"
#include "core/kernel.h"

using namespace Bk::Platform;

namespace {
// The frequency modern Windows reports: 10 MHz, one count per 100 ns.
constexpr LONGLONG kCounterFrequency = 10'000'000;
} // namespace

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    // Microseconds times 10 gives 100 ns counts: 1,500 µs reads as 15,000.
    lpPerformanceCount->QuadPart = clockNowMicros() * (kCounterFrequency / 1'000'000);
    return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    lpFrequency->QuadPart = kCounterFrequency;
    return TRUE;
}

ULONGLONG WINAPI GetTickCount64() {
    return static_cast<ULONGLONG>(clockNowMicros() / 1000);
}

DWORD WINAPI GetTickCount() {
    // Truncation wraps modulo 2^32 ms, about every 49.7 days.
    return static_cast<DWORD>(GetTickCount64());
}
