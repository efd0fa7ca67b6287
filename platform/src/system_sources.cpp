#include "bkplatform/system.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Bk::Platform {

SystemSources& systemSources() {
    static SystemSources sources;
    return sources;
}

void resetSystemSources() {
    systemSources() = SystemSources{};
}

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) {
    const SystemSources& sources = systemSources();
    if (sources.cpuid) return sources.cpuid(leaf, subleaf);
    CpuidRegs regs;
#if defined(__i386__) || defined(__x86_64__)
    __cpuid_count(leaf, subleaf, regs.eax, regs.ebx, regs.ecx, regs.edx);
#else
    (void)leaf;
    (void)subleaf;
#endif
    return regs;
}

} // namespace Bk::Platform
