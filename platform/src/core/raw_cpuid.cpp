// The processor's own CPUID, in a file of its own: the compiler's <cpuid.h> defines __cpuidex,
// which <windows.h> declares as the Win32 intrinsic.
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Bk::Platform::Kernel {

void rawCpuid(uint32_t leaf, uint32_t subleaf, uint32_t regs[4]) {
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
#if defined(__i386__) || defined(__x86_64__)
    __cpuid_count(leaf, subleaf, regs[0], regs[1], regs[2], regs[3]);
#else
    (void)leaf;
    (void)subleaf;
#endif
}

} // namespace Bk::Platform::Kernel
