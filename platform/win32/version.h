// version.dll: the version block of the program's own file.
#pragma once

#include "kernel32.h"
#include "types.h"

// The resource type of a version block; the block is the program's resource 1 of this type.
inline const LPWSTR RT_VERSION = MAKEINTRESOURCEW(16);

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
constexpr DWORD VFT_APP = 0x00000001;

// Only the program's own file has a version block (its RT_VERSION resource 1); any other file,
// or the program without one, gives 0 with ERROR_RESOURCE_TYPE_NOT_FOUND (ERROR_FILE_NOT_FOUND
// when the file does not exist). The size leaves room after the block for the narrow copies
// that VerQueryValueA makes, as on Windows. *lpdwHandle is set to 0.
DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// dwLen below the size GetFileVersionInfoSizeW reports fails with ERROR_INSUFFICIENT_BUFFER.
BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Paths: "\" (the VS_FIXEDFILEINFO, length in bytes), "\StringFileInfo\<table>\<name>" (the
// text, length in characters with the terminator), "\VarFileInfo\Translation" (bytes). Keys
// compare without case. The A form answers texts as UTF-8 copies kept in the block's spare room.
BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
