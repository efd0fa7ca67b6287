// Version, language and machine facts, answered from systemSources() so that tests can pose as
// any Windows machine; by default they come from the Linux host.
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bkplatform/system.h"
#include "core/errors.h"
#include "core/kernel.h"
#include "core/utf.h"

using namespace Bk::Platform;

namespace {

// Answers kernel32's version, language, processor, system and computer-name queries from the
// systemSources() record, where each field can replace what would otherwise come from the Linux
// host: environment variables, sysconf, sysfs topology files, gethostname and cpuid. Version
// queries use two views. GetVersionExW returns the reported fields, while VerifyVersionInfoW
// compares against the true fields, which fall back to the reported ones when unset. Processor
// topology comes, in order, from a replacement callback, then the host's sysfs tree when the
// processor count is not replaced, then a flat one-package layout. Failures go through fail(),
// which sets the thread's last error and returns FALSE.
BOOL fail(DWORD error) {
    Kernel::setLastError(error);
    return FALSE;
}

// ---- version ------------------------------------------------------------------------------

struct TrueVersion {
    uint32_t major, minor, build, platform;
    uint16_t servicePackMajor, servicePackMinor;
};

// Only major, minor and the major service pack can differ from what GetVersionExW reports; build,
// platform and the minor service pack are always the reported values.
TrueVersion trueVersion(const SystemSources& s) {
    return {s.trueMajor.value_or(s.reportedMajor),
            s.trueMinor.value_or(s.reportedMinor),
            s.reportedBuild,
            s.reportedPlatform,
            s.trueServicePackMajor.value_or(s.reportedServicePackMajor),
            s.reportedServicePackMinor};
}

// The condition stored for one type bit: three bits per type, in the order of the bits.
BYTE conditionOf(DWORDLONG conditionMask, DWORD typeBit) {
    // Example: a type bit of 0x4 has two trailing zeros, so its condition is read from mask bits 6
    // to 8.
    return static_cast<BYTE>((conditionMask >> (std::countr_zero(typeBit) * 3)) & 7);
}

// Turns a three-way comparison of actual against wanted into the verdict of one condition code;
// any other code, including 0, fails the check.
bool holds(int comparison, BYTE condition) {
    switch (condition) {
    case VER_EQUAL:
        return comparison == 0;
    case VER_GREATER:
        return comparison > 0;
    case VER_GREATER_EQUAL:
        return comparison >= 0;
    case VER_LESS:
        return comparison < 0;
    case VER_LESS_EQUAL:
        return comparison <= 0;
    default:
        return false;
    }
}

int compare(uint64_t actual, uint64_t wanted) {
    return actual < wanted ? -1 : actual > wanted ? 1 : 0;
}

bool versionMatches(const OSVERSIONINFOEXW& wanted, DWORD typeMask, DWORDLONG conditionMask) {
    const TrueVersion actual = trueVersion(systemSources());

    // Major, minor and the service pack form one number compared field by field, under the
    // condition of its most significant field in the mask.
    struct Field {
        DWORD bit;
        uint64_t actual, wanted;
    };
    const Field lexical[] = {
        {VER_MAJORVERSION, actual.major, wanted.dwMajorVersion},
        {VER_MINORVERSION, actual.minor, wanted.dwMinorVersion},
        {VER_SERVICEPACKMAJOR, actual.servicePackMajor, wanted.wServicePackMajor},
        {VER_SERVICEPACKMINOR, actual.servicePackMinor, wanted.wServicePackMinor},
    };
    // Taken from the first selected field in the order major, minor, service pack major, service
    // pack minor; conditions given for later selected fields are not used.
    std::optional<BYTE> lexicalCondition;
    int comparison = 0;
    for (const Field& field : lexical) {
        if (!(typeMask & field.bit)) continue;
        if (!lexicalCondition) lexicalCondition = conditionOf(conditionMask, field.bit);
        // Only the first differing selected field decides. Example: actual 6.1 SP0 against wanted
        // 6.0 SP2, with greater-or-equal on major: major ties, minor gives 1, the service pack is
        // skipped, and 1 >= 0 passes.
        if (comparison == 0) comparison = compare(field.actual, field.wanted);
    }
    if (lexicalCondition && !holds(comparison, *lexicalCondition)) return false;
    // Build and platform are each compared on their own, under their own condition.
    if ((typeMask & VER_BUILDNUMBER) &&
        !holds(compare(actual.build, wanted.dwBuildNumber), conditionOf(conditionMask, VER_BUILDNUMBER)))
        return false;
    if ((typeMask & VER_PLATFORMID) &&
        !holds(compare(actual.platform, wanted.dwPlatformId), conditionOf(conditionMask, VER_PLATFORMID)))
        return false;
    return true;
}

// ---- language -----------------------------------------------------------------------------

LANGID languageFromLocaleName(const std::string& locale) {
    static const std::map<std::string, LANGID> languages = {
        {"de", 0x0407}, {"en", 0x0409}, {"es", 0x0C0A}, {"fr", 0x040C}, {"it", 0x0410},
        {"ja", 0x0411}, {"ko", 0x0412}, {"nl", 0x0413}, {"pl", 0x0415}, {"pt", 0x0416},
        {"ru", 0x0419}, {"sv", 0x041D}, {"zh", 0x0804},
    };
    // Keeps the part before any territory, codeset or modifier, so "de_DE.UTF-8" gives "de". It is
    // lowercased so that "DE" matches too. "C", "POSIX", an empty name or an unlisted language
    // falls back to the "en" value.
    std::string language = locale.substr(0, locale.find_first_of("_.@"));
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = languages.find(language);
    return it == languages.end() ? 0x0409 : it->second;
}

// The messages locale as POSIX resolves it.
LANGID languageFromEnvironment() {
    // Precedence is LC_ALL, then LC_MESSAGES, then LANG. A variable that is set but empty is
    // skipped, and with none set the result is the "en" value.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return languageFromLocaleName(value);
    }
    return 0x0409;
}

// ---- processors ---------------------------------------------------------------------------

uint32_t processorCount() {
    const SystemSources& s = systemSources();
    if (s.processorCount) return *s.processorCount;
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure; the machine then reports one processor rather than zero.
    return online > 0 ? static_cast<uint32_t>(online) : 1;
}

ULONG_PTR processorBit(uint32_t cpu) {
    // Processors past the width of a mask get no bit. On a 64-bit build, cpu 64 and above add
    // nothing to any mask.
    return cpu < sizeof(ULONG_PTR) * 8 ? static_cast<ULONG_PTR>(1) << cpu : 0;
}

SYSTEM_LOGICAL_PROCESSOR_INFORMATION record(LOGICAL_PROCESSOR_RELATIONSHIP relation, ULONG_PTR mask) {
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r{};
    r.ProcessorMask = mask;
    r.Relationship = relation;
    // Flags is 1 when more than one logical processor shares the core; package records keep 0.
    if (relation == RelationProcessorCore) r.ProcessorCore.Flags = std::popcount(mask) > 1 ? 1 : 0;
    return r;
}

// Each logical processor is its own core, and all of them are in one package. For 3 processors:
// core masks 0x1, 0x2 and 0x4, then a package record with 0x7.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> onePackage(uint32_t cores) {
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    ULONG_PTR all = 0;
    for (uint32_t cpu = 0; cpu < cores; ++cpu) {
        records.push_back(record(RelationProcessorCore, processorBit(cpu)));
        all |= processorBit(cpu);
    }
    records.push_back(record(RelationProcessorPackage, all));
    return records;
}

std::optional<long> readNumber(const std::string& path) {
    std::ifstream in(path);
    long value = 0;
    // A missing file or non-numeric content gives nullopt, and that makes the whole sysfs topology
    // unusable.
    if (!(in >> value)) return std::nullopt;
    return value;
}

// "0-3,6,8-11"
std::optional<std::vector<uint32_t>> onlineProcessors() {
    std::ifstream in("/sys/devices/system/cpu/online");
    std::string list;
    if (!std::getline(in, list) || list.empty()) return std::nullopt;
    std::vector<uint32_t> cpus;
    size_t pos = 0;
    // Each comma-separated piece is one CPU or an inclusive range; getline has already dropped the
    // newline. "0-3,6" gives 0, 1, 2, 3, 6, and the 4096 cap bounds a garbled range.
    while (pos < list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string::npos) end = list.size();
        const std::string range = list.substr(pos, end - pos);
        char* rest = nullptr;
        unsigned long first = std::strtoul(range.c_str(), &rest, 10);
        unsigned long last = *rest == '-' ? std::strtoul(rest + 1, nullptr, 10) : first;
        for (unsigned long cpu = first; cpu <= last && cpu < 4096; ++cpu)
            cpus.push_back(static_cast<uint32_t>(cpu));
        pos = end + 1;
    }
    if (cpus.empty()) return std::nullopt;
    return cpus;
}

std::optional<std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION>> topologyFromSys() {
    auto cpus = onlineProcessors();
    if (!cpus) return std::nullopt;
    // Keyed by package and core together, because core ids repeat across packages. The map order
    // emits cores sorted by package, then core id, followed by the packages.
    std::map<std::pair<long, long>, ULONG_PTR> cores;
    std::map<long, ULONG_PTR> packages;
    for (uint32_t cpu : *cpus) {
        const std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        auto package = readNumber(dir + "physical_package_id");
        auto core = readNumber(dir + "core_id");
        // One processor without topology files discards the whole sysfs reading, and the caller
        // falls back to the flat layout.
        if (!package || !core) return std::nullopt;
        cores[{*package, *core}] |= processorBit(cpu);
        packages[*package] |= processorBit(cpu);
    }
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    for (const auto& [key, mask] : cores)
        records.push_back(record(RelationProcessorCore, mask));
    for (const auto& [key, mask] : packages)
        records.push_back(record(RelationProcessorPackage, mask));
    return records;
}

std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> logicalProcessors() {
    const SystemSources& s = systemSources();
    if (s.logicalProcessors) return s.logicalProcessors();
    // A replaced processor count must not be contradicted by the host's real topology.
    if (!s.processorCount) {
        if (auto records = topologyFromSys()) return *records;
    }
    return onePackage(processorCount());
}

// ---- computer name ------------------------------------------------------------------------

std::optional<std::u16string> hostName() {
    char name[256] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the name fills it.
    if (gethostname(name, sizeof(name) - 1) != 0) {
        // The last error is set here; GetComputerNameW then returns FALSE without touching it.
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return std::nullopt;
    }
    // The computer name is the host's own name, without its domain.
    std::string host(name);
    return utf8ToUtf16(host.substr(0, host.find('.')));
}

} // namespace

BOOL WINAPI IsWow64Process(HANDLE hProcess, PBOOL Wow64Process) {
    if (!Wow64Process) return fail(ERROR_INVALID_PARAMETER);
    // Only the current-process pseudo-handle is accepted; any real handle fails, even one for this
    // process.
    if (hProcess != GetCurrentProcess()) return fail(ERROR_INVALID_HANDLE);
    *Wow64Process = systemSources().wow64 ? TRUE : FALSE;
    return TRUE;
}

BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    if (!lpVersionInformation) return fail(ERROR_INVALID_PARAMETER);
    const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    // The size must match one of the two layouts exactly; anything else fails before the sources
    // are read.
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
        return fail(ERROR_INSUFFICIENT_BUFFER);
    const SystemSources& s = systemSources();
    if (s.getVersionExFails) return fail(ERROR_NOT_SUPPORTED);

    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = size;
    info.dwMajorVersion = s.reportedMajor;
    info.dwMinorVersion = s.reportedMinor;
    info.dwBuildNumber = s.reportedBuild;
    info.dwPlatformId = s.reportedPlatform;
    // Service pack 0 leaves szCSDVersion empty from the zeroed record; service pack 3 gives
    // "Service Pack 3".
    if (s.reportedServicePackMajor) {
        const std::u16string csd = u"Service Pack " + utf8ToUtf16(std::to_string(s.reportedServicePackMajor));
        std::copy(csd.begin(), csd.end(), info.szCSDVersion);
    }
    info.wServicePackMajor = s.reportedServicePackMajor;
    info.wServicePackMinor = s.reportedServicePackMinor;
    info.wProductType = 1; // workstation
    // The caller's record is the plain or the extended layout; fill only what it has room for.
    std::memcpy(static_cast<void*>(lpVersionInformation), &info, size);
    return TRUE;
}

ULONGLONG WINAPI VerSetConditionMask(ULONGLONG ConditionMask, DWORD TypeMask, BYTE Condition) {
    // Visits the eight type bits from 0x1 to 0x80, three mask bits each. The condition is ORed in,
    // so an earlier condition for the same bit is not cleared.
    for (DWORD bit = 1; bit <= 0x80; bit <<= 1) {
        if (TypeMask & bit)
            ConditionMask |= static_cast<ULONGLONG>(Condition & 7) << (std::countr_zero(bit) * 3);
    }
    return ConditionMask;
}

BOOL WINAPI VerifyVersionInfoW(LPOSVERSIONINFOEXW lpVersionInformation, DWORD dwTypeMask,
                               DWORDLONG dwlConditionMask) {
    if (!lpVersionInformation || dwTypeMask == 0) return fail(ERROR_INVALID_PARAMETER);
    // Every selected type needs a non-zero condition, or the call fails before any comparison.
    for (DWORD bit = 1; bit <= 0x80; bit <<= 1) {
        if ((dwTypeMask & bit) && conditionOf(dwlConditionMask, bit) == 0)
            return fail(ERROR_INVALID_PARAMETER);
    }
    const SystemSources& s = systemSources();
    // A replacement verifyVersion sees only major, minor and the major service pack; the masks are
    // not passed to it.
    const bool matches =
        s.verifyVersion
            ? s.verifyVersion(lpVersionInformation->dwMajorVersion, lpVersionInformation->dwMinorVersion,
                              lpVersionInformation->wServicePackMajor)
            : versionMatches(*lpVersionInformation, dwTypeMask, dwlConditionMask);
    return matches ? TRUE : fail(ERROR_OLD_WIN_VERSION);
}

LANGID WINAPI GetUserDefaultUILanguage() {
    const SystemSources& s = systemSources();
    // The UI and user languages can be replaced separately; both fall back to the same environment
    // lookup.
    return s.uiLanguage ? *s.uiLanguage : languageFromEnvironment();
}

LANGID WINAPI GetUserDefaultLangID() {
    const SystemSources& s = systemSources();
    return s.userLanguage ? *s.userLanguage : languageFromEnvironment();
}

// Default sort order: the locale id is the language id.
LCID WINAPI GetUserDefaultLCID() {
    return GetUserDefaultLangID();
}

void WINAPI GetSystemInfo(LPSYSTEM_INFO lpSystemInfo) {
    if (!lpSystemInfo) return;
    SYSTEM_INFO info{};
#if defined(__x86_64__)
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_AMD64;
    info.dwProcessorType = 8664;
    info.lpMaximumApplicationAddress =
        reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x00007FFFFFFEFFFFull));
#else
    info.wProcessorArchitecture = PROCESSOR_ARCHITECTURE_INTEL;
    info.dwProcessorType = 586;
    info.lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x7FFEFFFFu));
#endif
    // The page size follows the host, but the allocation granularity stays 0x10000.
    long page = sysconf(_SC_PAGESIZE);
    info.dwPageSize = page > 0 ? static_cast<DWORD>(page) : 4096;
    info.lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(static_cast<uintptr_t>(0x10000));
    info.dwNumberOfProcessors = processorCount();
    // One bit per reported processor: 4 processors give 0xF.
    for (uint32_t cpu = 0; cpu < info.dwNumberOfProcessors; ++cpu)
        info.dwActiveProcessorMask |= processorBit(cpu);
    info.dwAllocationGranularity = 0x10000;
    // Leaf 0's eax is the highest basic leaf. Leaf 1 is read only when that is at least 1;
    // otherwise level and revision stay 0.
    if (cpuid(0).eax >= 1) {
        const uint32_t signature = cpuid(1).eax;
        // Only the base family, model and stepping fields are used. Example: signature 0x000306A9
        // gives level 6 and revision 0x0A09, from model 0xA and stepping 9.
        info.wProcessorLevel = static_cast<WORD>((signature >> 8) & 0xF);
        info.wProcessorRevision = static_cast<WORD>(((signature >> 4) & 0xF) << 8 | (signature & 0xF));
    }
    *lpSystemInfo = info;
}

BOOL WINAPI GetComputerNameW(LPWSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) return fail(ERROR_INVALID_PARAMETER);
    const SystemSources& s = systemSources();
    std::optional<std::u16string> name;
    if (s.computerName) {
        name = s.computerName();
        // A replacement that yields no name fails with a fixed error. The host path keeps the
        // errno-derived error that hostName set.
        if (!name) return fail(ERROR_GEN_FAILURE);
    } else {
        name = hostName();
        if (!name) return FALSE;
    }
    // Example: "BOX" has length 3. *nSize 3 fails and asks for 4; *nSize 4 copies the name and
    // reports 3.
    const DWORD length = static_cast<DWORD>(name->size());
    // Too small: the size needed, terminator included.
    if (!lpBuffer || *nSize < length + 1) {
        *nSize = length + 1;
        return fail(ERROR_BUFFER_OVERFLOW);
    }
    std::copy(name->begin(), name->end(), lpBuffer);
    lpBuffer[length] = u'\0';
    *nSize = length;
    return TRUE;
}

BOOL WINAPI GetLogicalProcessorInformation(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION Buffer,
                                           PDWORD ReturnedLength) {
    if (!ReturnedLength) return fail(ERROR_INVALID_PARAMETER);
    // Records are built before the forced error is checked, so a forced ERROR_INSUFFICIENT_BUFFER
    // still reports the true size. Other forced errors leave *ReturnedLength as it was.
    const std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records = logicalProcessors();
    const DWORD needed = static_cast<DWORD>(records.size() * sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
    const SystemSources& s = systemSources();
    if (s.logicalProcessorError) {
        if (*s.logicalProcessorError == ERROR_INSUFFICIENT_BUFFER) *ReturnedLength = needed;
        return fail(*s.logicalProcessorError);
    }
    // A null buffer acts as a size query: it fails and leaves the byte count in *ReturnedLength.
    if (!Buffer || *ReturnedLength < needed) {
        *ReturnedLength = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(records.begin(), records.end(), Buffer);
    *ReturnedLength = needed;
    return TRUE;
}
