#include <cstring>

#include "core/kernel.h"
#include "win32/dbghelp.h"

using namespace Bk::Platform;

namespace {

void put32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

} // namespace

// The file: "MDMP", then little-endian 32-bit words: dump type, process id, thread id, exception
// code (0 without exception information) and a mask of the callback types the callback included.
BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam, PVOID,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam) {
    if (!Kernel::lookupHandle(hFile)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD threadId = ExceptionParam ? ExceptionParam->ThreadId : GetCurrentThreadId();
    DWORD code = 0;
    if (ExceptionParam && ExceptionParam->ExceptionPointers &&
        ExceptionParam->ExceptionPointers->ExceptionRecord)
        code = ExceptionParam->ExceptionPointers->ExceptionRecord->ExceptionCode;

    // A real dump asks about every module and thread; one question per type stands for them.
    uint32_t included = 0;
    for (ULONG type = ModuleCallback; type <= IncludeModuleCallback; ++type) {
        bool include = true;
        if (CallbackParam && CallbackParam->CallbackRoutine) {
            MINIDUMP_CALLBACK_INPUT input{ProcessId, hProcess, type};
            MINIDUMP_CALLBACK_OUTPUT output{};
            include = CallbackParam->CallbackRoutine(CallbackParam->CallbackParam, &input, &output) != FALSE;
        }
        if (include) included |= 1u << type;
    }

    unsigned char header[24];
    std::memcpy(header, "MDMP", 4);
    put32(header + 4, DumpType);
    put32(header + 8, ProcessId);
    put32(header + 12, threadId);
    put32(header + 16, code);
    put32(header + 20, included);
    DWORD written = 0;
    if (!WriteFile(hFile, header, sizeof(header), &written, nullptr)) return FALSE;
    if (written != sizeof(header)) {
        Kernel::setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}
