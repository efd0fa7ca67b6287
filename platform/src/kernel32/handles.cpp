/*
 * Implements the Win32 handle closing, duplication and last-error calls as thin wrappers over the
 * shared kernel handle table.
 */
#include "bkplatform/diagnostics.h"
#include "core/kernel.h"

using namespace Bk::Platform;

BOOL WINAPI CloseHandle(HANDLE hObject) {
    // Closing a pseudo handle is allowed and does nothing.
    if (hObject == GetCurrentProcess() || hObject == GetCurrentThread()) return TRUE;
    if (!Kernel::closeHandle(hObject)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DuplicateHandle(HANDLE hSourceProcess, HANDLE hSource, HANDLE hTargetProcess, LPHANDLE lpTarget,
                            DWORD, BOOL, DWORD dwOptions) {
    if (hSourceProcess != GetCurrentProcess() || hTargetProcess != GetCurrentProcess()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The duplicate refers to the same object, so the object stays alive until both handles are
    // closed.
    auto object = Kernel::lookupHandle(hSource);
    if (!object) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpTarget) *lpTarget = Kernel::insertHandle(object);
    // The source is closed only after the copy has been inserted, so the object survives even when
    // lpTarget is null.
    if (dwOptions & DUPLICATE_CLOSE_SOURCE) CloseHandle(hSource);
    return TRUE;
}

DWORD WINAPI GetLastError() {
    return Kernel::lastError();
}

void WINAPI SetLastError(DWORD dwErrCode) {
    Kernel::setLastError(dwErrCode);
}

size_t Bk::Platform::openHandleCount() {
    return Kernel::openHandles();
}
