// The layer's own DLLs as modules. A module handle is the address of the module's entry in the
// table below; GetProcAddress knows only the functions that callers look up at run time.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "bkplatform/system.h"
#include "core/kernel.h"

using namespace Bk::Platform;

namespace {

struct Export {
    const char* name;
    FARPROC function;
    // Null when the function is always there.
    bool (*present)();
};

struct Module {
    const char* name;
    const Export* exports;
    size_t exportCount;
};

const Export kernel32Exports[] = {
    {"GetLogicalProcessorInformation", reinterpret_cast<FARPROC>(&GetLogicalProcessorInformation),
     [] { return !systemSources().logicalProcessorInfoMissing; }},
};

template <size_t N> constexpr Module module(const char* name, const Export (&exports)[N]) {
    return {name, exports, N};
}
constexpr Module module(const char* name) {
    return {name, nullptr, 0};
}

// The first entry stands for the program itself.
const Module modules[] = {
    module(""),         module("kernel32", kernel32Exports),
    module("user32"),   module("advapi32"),
    module("ole32"),    module("shell32"),
    module("powrprof"), module("setupapi"),
    module("hid"),      module("version"),
    module("shcore"),   module("gdi32"),
    module("dbghelp"),
};

HMODULE handleOf(const Module& m) {
    return reinterpret_cast<HMODULE>(const_cast<Module*>(&m));
}

const Module* moduleOf(HMODULE handle) {
    for (const Module& m : modules) {
        if (handleOf(m) == handle) return &m;
    }
    return nullptr;
}

// "C:\Windows\System32\KERNEL32.DLL" and "kernel32" name the same module.
const Module* findModule(std::string name) {
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name.size() > 4 && name.ends_with(".dll")) name.resize(name.size() - 4);
    if (name.empty()) return nullptr;
    for (const Module& m : modules) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

// Module names are ASCII; anything else names no module of the layer.
std::string narrowName(LPCWSTR name) {
    std::string narrow;
    for (; *name; ++name) {
        if (*name >= 0x80) return {};
        narrow.push_back(static_cast<char>(*name));
    }
    return narrow;
}

HMODULE lookUp(const Module* m) {
    if (!m) {
        Kernel::setLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return handleOf(*m);
}

} // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    return lpModuleName ? lookUp(findModule(narrowName(lpModuleName))) : handleOf(modules[0]);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    return lpModuleName ? lookUp(findModule(lpModuleName)) : handleOf(modules[0]);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return lookUp(findModule(narrowName(lpLibFileName)));
}

// The layer's modules are never unloaded.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (!moduleOf(hLibModule)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const Module* m = hModule ? moduleOf(hModule) : &modules[0];
    if (!m) {
        Kernel::setLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Look-ups by ordinal pass a number below 0x10000 in place of the name.
    if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000) {
        const std::string_view name(lpProcName);
        for (size_t i = 0; i < m->exportCount; ++i) {
            const Export& e = m->exports[i];
            if (name == e.name && (!e.present || e.present())) return e.function;
        }
    }
    Kernel::setLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}
