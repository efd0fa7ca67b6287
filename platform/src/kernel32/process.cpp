#include "kernel32/process.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "win32/kernel32.h"

namespace Bk::Platform::Kernel {

namespace {

std::atomic<bool> g_decided{false};
UINT g_exitCode = 0; // written before g_decided

void endWithDecidedCode() {
    if (g_decided) ExitProcess(g_exitCode);
}

} // namespace

void endProcessWith(UINT exitCode, std::chrono::milliseconds grace) {
    static std::once_flag once;
    std::call_once(once, [&] {
        g_exitCode = exitCode;
        g_decided = true;
        std::atexit(endWithDecidedCode);
        // Real time: the program's own clock may run faster or stand still in tests.
        std::thread([grace] {
            std::this_thread::sleep_for(grace);
            endWithDecidedCode();
        }).detach();
    });
}

} // namespace Bk::Platform::Kernel

// Ends at once with _exit: static destructors must not run while other threads still use the
// objects they destroy. Buffered stdio output is flushed first so that nothing written is lost.
void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    _exit(static_cast<int>(uExitCode));
}
