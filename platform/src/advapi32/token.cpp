// The process token: only what the elevation test asks of it.
#include <unistd.h>

#include "bkplatform/system.h"
#include "core/kernel.h"
#include "win32/advapi32.h"

using namespace Bk::Platform;

namespace {

// The token is a snapshot: its elevation is fixed when it is opened, as on Windows.
class TokenObject : public Kernel::Object {
public:
    // Stores the access requested at open time; GetTokenInformation refuses queries unless
    // TOKEN_QUERY was among it.
    TokenObject(DWORD access, bool elevated) : access(access), elevated(elevated) {}
    const DWORD access;
    const bool elevated;
};

// Sets the thread's last error and returns FALSE, the failure shape every call here uses.
BOOL fail(DWORD error) {
    Kernel::setLastError(error);
    return FALSE;
}

} // namespace

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (!TokenHandle) return fail(ERROR_INVALID_PARAMETER);
    // Only the current process's pseudo-handle is accepted.
    if (ProcessHandle != GetCurrentProcess()) return fail(ERROR_INVALID_HANDLE);
    const SystemSources& s = systemSources();
    if (s.openProcessTokenFails) return fail(ERROR_ACCESS_DENIED);
    // An elevation set in systemSources wins; otherwise the process counts as elevated only when
    // its effective user is root.
    const bool elevated = s.elevated ? *s.elevated : geteuid() == 0;
    *TokenHandle = Kernel::insertHandle(std::make_shared<TokenObject>(DesiredAccess, elevated));
    return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength) {
    auto token = Kernel::lookupHandleAs<TokenObject>(TokenHandle);
    if (!token) return fail(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_QUERY)) return fail(ERROR_ACCESS_DENIED);
    if (TokenInformationClass != TokenElevation) return fail(ERROR_NOT_SUPPORTED);
    const DWORD needed = sizeof(TOKEN_ELEVATION);
    // The needed size is written before the buffer is checked, so a caller can pass no buffer,
    // learn the size and call again.
    if (ReturnLength) *ReturnLength = needed;
    if (!TokenInformation || TokenInformationLength < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    static_cast<TOKEN_ELEVATION*>(TokenInformation)->TokenIsElevated = token->elevated ? 1 : 0;
    return TRUE;
}
