// advapi32: the process token.
#pragma once

#include "types.h"

// Declares the calls for reading the process token: OpenProcessToken with TOKEN_QUERY yields a
// token handle, and GetTokenInformation then fills a caller buffer for one class, such as
// TOKEN_ELEVATION.
constexpr DWORD TOKEN_QUERY = 0x0008;
enum TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenElevationType = 18,
    TokenElevation = 20,
};
struct TOKEN_ELEVATION {
    DWORD TokenIsElevated;
};

BOOL WINAPI OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
BOOL WINAPI GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                LPVOID TokenInformation, DWORD TokenInformationLength, PDWORD ReturnLength);
