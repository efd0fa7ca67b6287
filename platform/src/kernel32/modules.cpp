// The layer's own DLLs as modules. A module handle is the address of the module's entry in the
// table below; GetProcAddress knows only the functions that callers look up at run time. Modules
// that exist only on Windows (Shcore) are absent unless a test installs a stand-in.
#include <algorithm>
#include <iterator>
#include <list>
#include <mutex>
#include <string>
#include <string_view>

#include "bkplatform/process.h"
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
    module("gdi32"),    module("dbghelp"),
};

// A test's stand-in for a module that has no counterpart here. Its handle is its address, valid
// while it is installed.
struct FakeModule {
    std::string name;
    std::vector<FakeExport> exports;
    int references = 0;
};

struct FakeModules {
    std::mutex lock;
    std::list<FakeModule> modules;
};

FakeModules& fakeModules() {
    static FakeModules f;
    return f;
}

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
std::string moduleKey(std::string name) {
    const size_t slash = name.find_last_of("\\/");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (name.size() > 4 && name.ends_with(".dll")) name.resize(name.size() - 4);
    return name;
}

const Module* findModule(const std::string& name) {
    const std::string key = moduleKey(name);
    if (key.empty()) return nullptr;
    for (const Module& m : modules) {
        if (key == m.name) return &m;
    }
    return nullptr;
}

// Under the fake modules' lock.
FakeModule* findFakeLocked(const std::string& name) {
    const std::string key = moduleKey(name);
    for (FakeModule& m : fakeModules().modules)
        if (!key.empty() && m.name == key) return &m;
    return nullptr;
}

FakeModule* fakeOfLocked(HMODULE handle) {
    for (FakeModule& m : fakeModules().modules)
        if (reinterpret_cast<HMODULE>(&m) == handle) return &m;
    return nullptr;
}

// A fake module found by name, with one more reference when `load` is set.
HMODULE lookUpFake(const std::string& name, bool load) {
    std::lock_guard g(fakeModules().lock);
    FakeModule* fake = findFakeLocked(name);
    if (!fake) return nullptr;
    if (load) ++fake->references;
    return reinterpret_cast<HMODULE>(fake);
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

HMODULE moduleNamed(const std::string& name, bool load) {
    if (const Module* m = findModule(name)) return handleOf(*m);
    if (HMODULE fake = lookUpFake(name, load)) return fake;
    return lookUp(nullptr);
}

// Look-ups by ordinal pass a number below 0x10000 in place of the name.
bool byName(LPCSTR procName) {
    return reinterpret_cast<uintptr_t>(procName) >= 0x10000;
}

} // namespace

HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
    return lpModuleName ? moduleNamed(narrowName(lpModuleName), false) : handleOf(modules[0]);
}

HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    return lpModuleName ? moduleNamed(lpModuleName, false) : handleOf(modules[0]);
}

HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
    if (!lpLibFileName) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return moduleNamed(narrowName(lpLibFileName), true);
}

// The layer's modules are never unloaded; a fake one counts its references.
BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    if (moduleOf(hLibModule)) return TRUE;
    std::lock_guard g(fakeModules().lock);
    FakeModule* fake = fakeOfLocked(hLibModule);
    if (!fake || fake->references == 0) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    --fake->references;
    return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    const Module* m = hModule ? moduleOf(hModule) : &modules[0];
    if (!m) {
        std::lock_guard g(fakeModules().lock);
        FakeModule* fake = fakeOfLocked(hModule);
        if (!fake) {
            Kernel::setLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        for (const FakeExport& e : fake->exports)
            if (byName(lpProcName) && e.name == lpProcName) return e.function;
        Kernel::setLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (byName(lpProcName)) {
        const std::string_view name(lpProcName);
        for (size_t i = 0; i < m->exportCount; ++i) {
            const Export& e = m->exports[i];
            if (name == e.name && (!e.present || e.present())) return e.function;
        }
    }
    Kernel::setLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

void Bk::Platform::installFakeModule(const std::string& name, std::vector<FakeExport> exports) {
    std::lock_guard g(fakeModules().lock);
    if (FakeModule* existing = findFakeLocked(name)) {
        existing->exports = std::move(exports);
        return;
    }
    fakeModules().modules.push_back(FakeModule{moduleKey(name), std::move(exports), 0});
}

void Bk::Platform::removeFakeModules() {
    std::lock_guard g(fakeModules().lock);
    fakeModules().modules.clear();
}

int Bk::Platform::fakeModuleReferences(const std::string& name) {
    std::lock_guard g(fakeModules().lock);
    const FakeModule* fake = findFakeLocked(name);
    return fake ? fake->references : 0;
}
