// powrprof: processor power information.
#pragma once

#include "types.h"

// The only information level declared here.
enum POWER_INFORMATION_LEVEL {
    ProcessorInformation = 11,
};
// Six 32-bit ULONG fields with no padding, so the structure is 24 bytes.
struct PROCESSOR_POWER_INFORMATION {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};
constexpr NTSTATUS STATUS_SUCCESS = 0;
// Both errors have the high bit set, so they are negative as a signed NTSTATUS.
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = static_cast<NTSTATUS>(0xC0000002);

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength);
