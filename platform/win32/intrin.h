// The compiler intrinsics the system uses: CPUID (four registers in the order eax, ebx, ecx, edx).
#pragma once

extern "C" {
void __cpuid(int cpuInfo[4], int function);
void __cpuidex(int cpuInfo[4], int function, int subfunction);
}
