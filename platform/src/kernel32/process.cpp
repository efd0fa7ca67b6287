#include <unistd.h>

#include <cstdio>

#include "win32/kernel32.h"

// Ends at once with _exit: static destructors must not run while other threads still use the
// objects they destroy. Buffered stdio output is flushed first so that nothing written is lost.
void WINAPI ExitProcess(UINT uExitCode) {
    std::fflush(nullptr);
    _exit(static_cast<int>(uExitCode));
}
