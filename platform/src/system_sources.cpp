/*
 * Routes cpuid through a process-wide SystemSources, so a test can answer it with its own
 * function; resetSystemSources restores the default, which executes the real instruction through
 * the kernel and returns its four registers.
 */
#include "bkplatform/system.h"

namespace Bk::Platform {

namespace Kernel {
void rawCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
}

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
    uint32_t raw[4];
    Kernel::rawCpuid(leaf, subleaf, raw);
    return {raw[0], raw[1], raw[2], raw[3]};
}

} // namespace Bk::Platform
