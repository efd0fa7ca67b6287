// CPUID through the platform's source of system facts, which tests may replace.
#include "bkplatform/system.h"

extern "C" void __cpuidex(int cpuInfo[4], int function, int subfunction) {
    const Bk::Platform::CpuidRegs regs =
        Bk::Platform::cpuid(static_cast<uint32_t>(function), static_cast<uint32_t>(subfunction));
    cpuInfo[0] = static_cast<int>(regs.eax);
    cpuInfo[1] = static_cast<int>(regs.ebx);
    cpuInfo[2] = static_cast<int>(regs.ecx);
    cpuInfo[3] = static_cast<int>(regs.edx);
}

extern "C" void __cpuid(int cpuInfo[4], int function) {
    __cpuidex(cpuInfo, function, 0);
}
