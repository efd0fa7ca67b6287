// The C runtime's calls that are not in the POSIX C library.
#pragma once

#include "types.h"

// On Windows this closes the streams the program opened. The stand-in flushes every stream and
// closes none (see crt.cpp), returning 0 streams closed.
int _fcloseall();

// ---- path splitting -----------------------------------------------------------------------
constexpr size_t _MAX_PATH = 260;
constexpr size_t _MAX_DRIVE = 3;
constexpr size_t _MAX_DIR = 256;
constexpr size_t _MAX_FNAME = 256;
constexpr size_t _MAX_EXT = 256;
// Drive "X:", directory with its separators, name, and extension from the last dot of the last
// component; '/' and '\' both separate. Any output may be null. The caller's buffers must hold
// the parts (at most the path's length plus one).
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext);

// ---- C streams over the system's paths ----------------------------------------------------
#include <cstdio>

// Wide path and mode ("rb", "wb", "r+b", ...); a directory is never opened.
FILE* _wfopen(const WCHAR* filename, const WCHAR* mode);
int64_t _ftelli64(FILE* stream);
int _fseeki64(FILE* stream, int64_t offset, int origin);
int _fileno(FILE* stream);
// The kernel handle behind a descriptor, for the file-lock calls; -1 (INVALID_HANDLE_VALUE) for
// a descriptor that is not open. The runtime owns it: never close it.
intptr_t _get_osfhandle(int fd);
