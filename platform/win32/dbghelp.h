// dbghelp: minidumps. The stand-in writes a small dump file of its own format (a "MDMP"
// signature, the dump type, process and thread ids, the exception code and a mask of the
// callback types that the callback included).
#pragma once

#include "kernel32.h"

enum MINIDUMP_TYPE : DWORD {
    MiniDumpNormal = 0x0,
    MiniDumpWithDataSegs = 0x1,
    MiniDumpWithFullMemory = 0x2,
    MiniDumpWithHandleData = 0x4,
    MiniDumpScanMemory = 0x10,
    MiniDumpWithUnloadedModules = 0x20,
    MiniDumpWithIndirectlyReferencedMemory = 0x40,
    MiniDumpWithProcessThreadData = 0x100,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
    DWORD ThreadId;
    PEXCEPTION_POINTERS ExceptionPointers;
    BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;

enum MINIDUMP_CALLBACK_TYPE {
    ModuleCallback = 0,
    ThreadCallback = 1,
    ThreadExCallback = 2,
    IncludeThreadCallback = 3,
    IncludeModuleCallback = 4,
    MemoryCallback = 5,
};
struct MINIDUMP_CALLBACK_INPUT {
    ULONG ProcessId;
    HANDLE ProcessHandle;
    ULONG CallbackType;
};
struct MINIDUMP_CALLBACK_OUTPUT {
    ULONG ModuleWriteFlags;
};
using PMINIDUMP_CALLBACK_INPUT = MINIDUMP_CALLBACK_INPUT*;
using PMINIDUMP_CALLBACK_OUTPUT = MINIDUMP_CALLBACK_OUTPUT*;
using MINIDUMP_CALLBACK_ROUTINE = BOOL(CALLBACK*)(PVOID CallbackParam, PMINIDUMP_CALLBACK_INPUT CallbackInput,
                                                  PMINIDUMP_CALLBACK_OUTPUT CallbackOutput);
struct MINIDUMP_CALLBACK_INFORMATION {
    MINIDUMP_CALLBACK_ROUTINE CallbackRoutine;
    PVOID CallbackParam;
};
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

BOOL WINAPI MiniDumpWriteDump(HANDLE hProcess, DWORD ProcessId, HANDLE hFile, MINIDUMP_TYPE DumpType,
                              PMINIDUMP_EXCEPTION_INFORMATION ExceptionParam, PVOID UserStreamParam,
                              PMINIDUMP_CALLBACK_INFORMATION CallbackParam);
