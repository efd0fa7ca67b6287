/*
 * Gathers facts about the machine into one static record: the Windows version and WOW64 status,
 * language codes, the CPU vendor, family, features and counts, the clock speed and the computer
 * name. collect drives the process. It reads the version, probes the real version through
 * VerifyVersionInfoW while no probe is stored, then runs cpuInfo and logicalProcessorCount, and
 * the latter also fills in the processor name and speed. Counts from
 * GetLogicalProcessorInformation replace the CPUID ratios when they are consistent. Every member
 * works on the same instance, and reset replaces it with a freshly constructed record.
 */
#include "common/system_info.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <locale>
#include <string_view>
#include <vector>

#include <windows.h>

#include "common/text.h"

namespace Bk::GP {

namespace {

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

// __cpuidex fills eax, ebx, ecx and edx in that order. The subleaf goes in ecx, which leaf 4
// needs.
CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf = 0) {
    int regs[4];
    __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<uint32_t>(regs[0]), static_cast<uint32_t>(regs[1]), static_cast<uint32_t>(regs[2]),
            static_cast<uint32_t>(regs[3])};
}

// The low ten bits of a language id are its primary language. No listed case returns 5, so 5
// stands for every other language.
int32_t languageCodeOf(uint32_t languageId) {
    switch (languageId & 0x3FF) {
    case 9:
        return 0;
    case 12:
        return 1;
    case 7:
        return 2;
    case 17:
        return 3;
    case 10:
        return 4;
    case 16:
        return 6;
    default:
        return 5;
    }
}

// Uses the same masking; every unlisted language falls back to ENG.
const char* languageNameOf(uint32_t languageId) {
    switch (languageId & 0x3FF) {
    case 7:
        return "DEU";
    case 10:
        return "SPA";
    case 12:
        return "FRA";
    case 16:
        return "ITA";
    case 17:
        return "JPN";
    default:
        return "ENG";
    }
}

// Copies at most 15 characters and then terminates them, so the target must hold at least 16
// bytes.
void storeLanguageCode(const char* code) {
    char* target = SystemInfo::instance().languageCode;
    const size_t length = strnlen(code, 15);
    std::memcpy(target, code, length);
    target[length] = '\0';
}

// The highest value, within 16 bits, that `passes` accepts, for a `passes` that accepts a prefix
// of the numbers. Doubling finds a failing bound, bisection the last passing value.
template <class Passes> uint16_t highestPassing(Passes passes) {
    // Example with passes meaning v <= 10: 2, 4 and 8 pass and 16 fails, and bisection over 0 to
    // 16 then settles on 10. If 1 fails, 0 is returned without asking about 0.
    if (!passes(1)) return 0;
    uint32_t upper = 2;
    // When even 0x8000 passes, 0x10000 (which cannot be asked) stands as the failing bound.
    while (upper <= 0xFFFF && passes(static_cast<uint16_t>(upper)))
        upper *= 2;
    uint32_t lower = 0;
    while (upper - lower > 1) {
        const uint32_t middle = lower + (upper - lower) / 2;
        if (passes(static_cast<uint16_t>(middle)))
            lower = middle;
        else
            upper = middle;
    }
    return static_cast<uint16_t>(lower);
}

bool isWow64() {
    BOOL wow64 = FALSE;
    // False when the call itself fails, as well as for a native process.
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// Leaves 0x80000002 onwards, up to `lastLeaf`, as 16 bytes each.
std::string brandBytes(uint32_t lastLeaf) {
    std::string bytes;
    // Reads at most three leaves, 48 bytes. A highest extended leaf below 0x80000002 gives an
    // empty string.
    for (uint32_t leaf = 0x80000002; leaf <= std::min<uint32_t>(lastLeaf, 0x80000004); ++leaf) {
        const CpuidRegs regs = cpuid(leaf);
        for (uint32_t word : {regs.eax, regs.ebx, regs.ecx, regs.edx}) {
            char chunk[4];
            // Each register is copied as it lies in memory, so its characters come least
            // significant byte first.
            std::memcpy(chunk, &word, 4);
            bytes.append(chunk, 4);
        }
    }
    return bytes;
}

std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

uint32_t bits(uint32_t value, int first, int last) {
    // The bit range is inclusive. Example: bits(0x0F00, 8, 11) is 0xF. Every caller here asks for
    // at most 8 bits.
    return (value >> first) & ((1u << (last - first + 1)) - 1);
}

bool bit(uint32_t value, int index) {
    return (value >> index) & 1;
}

} // namespace

SystemInfo& SystemInfo::instance() {
    // A function-local static, created on first use and shared by every member.
    static SystemInfo record;
    return record;
}

void SystemInfo::reset() {
    instance() = SystemInfo{};
}

bool SystemInfo::collect() {
    SystemInfo& info = instance();

    uint32_t major = 0, minor = 0, servicePack = 0, platform = 0;
    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof(extended);
    // The extended structure supplies the service pack. If it is refused, the plain structure is
    // tried and the service pack stays 0.
    if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended))) {
        major = extended.dwMajorVersion;
        minor = extended.dwMinorVersion;
        servicePack = extended.wServicePackMajor;
        platform = extended.dwPlatformId;
    } else {
        OSVERSIONINFOW plain{};
        plain.dwOSVersionInfoSize = sizeof(plain);
        if (!GetVersionExW(&plain)) return false;
        major = plain.dwMajorVersion;
        minor = plain.dwMinorVersion;
        platform = plain.dwPlatformId;
    }
    // Only NT-family systems are collected. Others return false before anything in the record is
    // written.
    if (platform != VER_PLATFORM_WIN32_NT) return false;

    info.osClass = major < 6 ? OsBeforeVista : isWow64() ? OsWow64 : OsNative;

    const ProbedVersion& probed = info.probedVersion;
    // The probe runs only while every probed field is zero, so a later collect reuses it.
    // detectOsVersion writes through the same record that this reference views.
    if (probed.major + probed.minor + probed.servicePackMajor + probed.reserved == 0) detectOsVersion();
    // An all-zero probe falls back to the numbers from GetVersionExW.
    if (probed.major || probed.minor || probed.servicePackMajor) {
        info.osMajor = probed.major;
        info.osMinor = probed.minor;
        info.osServicePackMajor = probed.servicePackMajor;
    } else {
        info.osMajor = major;
        info.osMinor = minor;
        info.osServicePackMajor = servicePack;
    }

    info.uiLanguageCode = languageCodeOf(GetUserDefaultUILanguage());
    info.localeLanguageCode = languageCodeOf(GetUserDefaultLCID());

    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // A first count from the system, replaced below when the processor list is consistent.
    info.logicalProcessors = system.dwNumberOfProcessors;

    cpuInfo();

    logicalProcessorCount();
    const ProcessorCounts& list = info.processorList;
    // Accepted only with at least one package, and with packages at most cores and cores at most
    // logical processors. Example: 1 package, 4 cores and 8 logical processors give 4 cores per
    // package and 2 logical processors per core.
    if (list.packages > 0 && list.cores >= list.packages && list.logical >= list.cores) {
        info.packages = list.packages;
        info.cores = list.cores;
        info.logicalProcessors = list.logical;
        info.coresPerPackage = list.cores / list.packages;
        info.logicalPerCore = list.logical / list.cores;
        // On this path only, the trimmed name from cpuName replaces the brand that cpuInfo stored.
        if (!info.processorName.empty()) info.brand = info.processorName;
    } else {
        const uint32_t logical = info.logicalProcessors;
        // Otherwise the CPUID ratios divide the system count, never going below 1. Example: 8
        // logical processors, 2 per core and 4 cores per package give 4 cores and 1 package.
        info.cores = std::max(1u, info.logicalPerCore > 1 ? logical / info.logicalPerCore : logical);
        info.packages =
            std::max(1u, info.coresPerPackage > 1 ? info.cores / info.coresPerPackage : info.cores);
    }

    WCHAR name[256] = {};
    DWORD size = 256;
    // On input, size gives the buffer length in characters. A failure leaves the stored name
    // unchanged.
    if (GetComputerNameW(name, &size)) info.computerName = toNarrowString(name);
    return true;
}

bool SystemInfo::isOsVersionAtLeast(uint16_t major, uint16_t minor, uint16_t servicePackMajor) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = major;
    version.dwMinorVersion = minor;
    version.wServicePackMajor = servicePackMajor;
    ULONGLONG conditions = 0;
    // All three fields are tested, each with greater-or-equal.
    conditions = VerSetConditionMask(conditions, VER_MAJORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_MINORVERSION, VER_GREATER_EQUAL);
    conditions = VerSetConditionMask(conditions, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                              conditions) != FALSE;
}

// GetVersionExW may report a lower version than the system has; VerifyVersionInfoW does not.
void SystemInfo::detectOsVersion() {
    // Major comes first, then the minor under that major, then the service pack under both,
    // because each probe holds the parts above it fixed.
    const uint16_t major = highestPassing([](uint16_t v) { return isOsVersionAtLeast(v, 0, 0); });
    const uint16_t minor = highestPassing([&](uint16_t v) { return isOsVersionAtLeast(major, v, 0); });
    const uint16_t servicePack =
        highestPassing([&](uint16_t v) { return isOsVersionAtLeast(major, minor, v); });

    SystemInfo& info = instance();
    info.probedVersion = {major, minor, servicePack, 0, 0};
    // Only this member sets wow64Code; collect sets osClass on its own.
    info.wow64Code = isWow64() ? Wow64 : NotWow64;
}

void SystemInfo::selectSimdLevel() {
    SystemInfo& info = instance();
    // The highest of SSE3, SSE2 and SSE wins. With none of them, simdLevel keeps its earlier
    // value. collect does not call this.
    if (info.features & FeatureSse3)
        info.simdLevel = SimdSse3;
    else if (info.features & FeatureSse2)
        info.simdLevel = SimdSse2;
    else if (info.features & FeatureSse)
        info.simdLevel = SimdSse;
}

bool SystemInfo::isElevated() {
    // Before Vista every administrator runs with the full token.
    if (instance().osMajor < 6) return true;
    HANDLE token = nullptr;
    // A token that cannot be opened counts as not elevated.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    TOKEN_ELEVATION elevation{};
    DWORD returned = 0;
    const bool elevated =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned) &&
        returned == sizeof(elevation) && elevation.TokenIsElevated != 0;
    CloseHandle(token);
    return elevated;
}

void SystemInfo::setElevated(bool elevated) {
    // Only stores the flag; isElevated never reads it.
    instance().elevated = elevated;
}

void SystemInfo::setLanguage(uint32_t autoDetect, const char* code) {
    instance().languageAutoDetect = autoDetect;
    // A non-empty code passed in wins. Otherwise the user's default language is used when
    // autodetect is set, and ENG when it is not.
    if (code && *code)
        storeLanguageCode(code);
    else if (autoDetect)
        storeLanguageCode(languageNameOf(GetUserDefaultLangID()));
    else
        storeLanguageCode("ENG");
}

void SystemInfo::cpuInfo() {
    SystemInfo& info = instance();

    const CpuidRegs leaf0 = cpuid(0);
    const uint32_t highestLeaf = leaf0.eax;
    char vendorText[12];
    // The vendor text is assembled from ebx, edx and ecx, in that order.
    std::memcpy(vendorText, &leaf0.ebx, 4);
    std::memcpy(vendorText + 4, &leaf0.edx, 4);
    std::memcpy(vendorText + 8, &leaf0.ecx, 4);
    const std::string_view vendor(vendorText, 12);
    if (vendor == "GenuineIntel")
        info.vendor = VendorIntel;
    else if (vendor == "AuthenticAMD")
        info.vendor = VendorAmd;
    else if (vendor == "CyrixInstead")
        info.vendor = VendorCyrix;
    else if (vendor == "GenuineTMx86")
        info.vendor = VendorTransmeta;
    else
        info.vendor = VendorOther;

    CpuidRegs leaf1;
    // When leaf 0 reports no further leaves, leaf1 stays all zeros. Then no features are set and
    // the Intel count path below is skipped.
    if (highestLeaf != 0) {
        leaf1 = cpuid(1);
        // Only the base family, model and stepping fields are taken; the extended fields are not
        // added.
        info.family = bits(leaf1.eax, 8, 11);
        info.model = bits(leaf1.eax, 4, 7);
        info.stepping = bits(leaf1.eax, 0, 3);
        const struct {
            uint32_t reg;
            int bit;
            uint32_t feature;
        } leaf1Features[] = {
            {leaf1.edx, 23, FeatureMmx},   {leaf1.edx, 25, FeatureSse},  {leaf1.edx, 26, FeatureSse2},
            {leaf1.ecx, 0, FeatureSse3},   {leaf1.ecx, 9, FeatureSsse3}, {leaf1.ecx, 19, FeatureSse41},
            {leaf1.ecx, 20, FeatureSse42}, {leaf1.ecx, 28, FeatureAvx},
        };
        for (const auto& f : leaf1Features) {
            if (bit(f.reg, f.bit)) info.features |= f.feature;
        }
        if (bit(leaf1.ecx, 13)) info.features2 |= Cmpxchg16b;
    }

    info.highestExtendedLeaf = cpuid(0x80000000).eax;
    std::string brand;
    if (info.highestExtendedLeaf != 0) {
        const CpuidRegs extended = cpuid(0x80000001);
        // The extended SSE4a and 3DNow bits are read for AMD only. The long-mode and no-execute
        // bits are read for every vendor.
        if (info.vendor == VendorAmd) {
            if (bit(extended.ecx, 6)) info.features |= FeatureSse4a;
            if (bit(extended.edx, 30)) info.features |= Feature3DNowExt;
        }
        if (bit(extended.edx, 29)) info.features2 |= LongMode;
        if (bit(extended.edx, 20)) info.features2 |= NoExecute;
        brand = brandBytes(info.highestExtendedLeaf);
    }

    // Example: Intel family 6 with model 9 gives class 1 and with model 13 or above gives class 3,
    // while family 15 gives 2.
    if (info.vendor == VendorIntel)
        info.processorClass = info.family == 6 ? (info.model < 13 ? 1 : 3) : info.family == 15 ? 2 : 0;
    else if (info.vendor == VendorAmd)
        info.processorClass = info.family == 6 ? 4 : info.family == 15 ? 5 : 0;
    else
        info.processorClass = 0;

    // Bit 28 of leaf 1 edx gates the Intel counts. Example: 8 logical processors per package, with
    // leaf 4 reporting 3 in bits 26 to 31, give 4 cores and 2 logical processors per core.
    if (info.vendor == VendorIntel && bit(leaf1.edx, 28)) {
        info.logicalPerPackage = bits(leaf1.ebx, 16, 23);
        // Without leaf 4 the processor tells nothing of its cores: one per package.
        info.coresPerPackage = highestLeaf >= 4 ? bits(cpuid(4, 0).eax, 26, 31) + 1 : 1;
        if (info.coresPerPackage > 1) info.features2 |= SeveralCoresPerPackage;
        info.logicalPerCore = info.logicalPerPackage / info.coresPerPackage;
        if (info.logicalPerCore > 1) info.features2 |= SeveralLogicalPerCore;
    }
    if (info.vendor == VendorAmd && info.highestExtendedLeaf >= 0x80000008) {
        const uint32_t ecx = cpuid(0x80000008).ecx;
        const uint32_t coreIdBits = bits(ecx, 12, 15);
        // Example: 2 core-id bits give 4 cores. A value of 0 falls back to ecx bits 0 to 7 plus
        // one. This path leaves logicalPerCore as it was.
        info.coresPerPackage = coreIdBits ? 1u << coreIdBits : bits(ecx, 0, 7) + 1;
        if (info.coresPerPackage > 1) info.features2 |= SeveralCoresPerPackage;
    }

    std::string_view trimmed = untilNul(brand);
    // The text is cut at the first NUL and only leading spaces are removed. An empty result stores
    // the placeholder.
    trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
    info.brand = trimmed.empty() ? "<Unkown>" : std::string(trimmed);
}

uint32_t SystemInfo::logicalProcessorCount() {
    SystemInfo& info = instance();
    // Gathered once. Later calls return the cached logical count and skip cpuName and cpuSpeed.
    if (info.processorListGathered) return info.processorList.logical;
    info.processorListGathered = true;
    info.processorList = {};

    using GetLogicalProcessorInformationFn = BOOL(WINAPI*)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
    // Looked up by name. Without the function the list stays empty and every count stays 0, which
    // fails collect's consistency check.
    const HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    const auto getInformation = kernel32 ? reinterpret_cast<GetLogicalProcessorInformationFn>(
                                               GetProcAddress(kernel32, "GetLogicalProcessorInformation"))
                                         : nullptr;
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    if (getInformation) {
        constexpr DWORD recordSize = sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION);
        DWORD length = 0;
        // The first call only asks for the length.
        bool ok = getInformation(nullptr, &length);
        // The list may grow between the calls; a function that keeps asking for more is given up on.
        for (int attempt = 0; !ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && attempt < 8; ++attempt) {
            // Rounded up to whole records. Example: 100 bytes over 48-byte records give 3.
            records.resize((length + recordSize - 1) / recordSize);
            length = static_cast<DWORD>(records.size() * recordSize);
            ok = getInformation(records.data(), &length);
        }
        // After a success, length holds the bytes written; after a failure the list is emptied.
        records.resize(ok ? length / recordSize : 0);
    }
    for (const SYSTEM_LOGICAL_PROCESSOR_INFORMATION& record : records) {
        if (record.Relationship == RelationProcessorCore) {
            ++info.processorList.cores;
            // Each core record counts once and adds the set bits of its mask, taken as 32 bits, as
            // logical processors.
            info.processorList.logical += std::popcount(static_cast<uint32_t>(record.ProcessorMask));
        } else if (record.Relationship == RelationProcessorPackage) {
            ++info.processorList.packages;
        }
    }

    cpuName();
    cpuSpeed();
    return info.processorList.logical;
}

void SystemInfo::cpuName() {
    std::string& name = instance().processorName;
    name.clear();
    // Returns with the name empty when the brand leaves are missing.
    if (cpuid(0x80000000).eax < 0x80000004) return;
    const std::string bytes = brandBytes(0x80000004);
    std::string_view text = bytes;
    const std::locale& classic = std::locale::classic();
    while (!text.empty() && std::isspace(text.front(), classic))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(text.back(), classic))
        text.remove_suffix(1);
    // The whitespace trim runs on all 48 raw bytes, and the cut at the first NUL comes last.
    name = untilNul(text);
}

void SystemInfo::cpuSpeed() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // Holds at least one record, one for each processor.
    std::vector<PROCESSOR_POWER_INFORMATION> records(std::max<DWORD>(1, system.dwNumberOfProcessors));
    const NTSTATUS status =
        CallNtPowerInformation(ProcessorInformation, nullptr, 0, records.data(),
                               static_cast<ULONG>(records.size() * sizeof(PROCESSOR_POWER_INFORMATION)));
    // The first processor's maximum clock is taken; any failure status gives 0.
    instance().speedMhz = status == STATUS_SUCCESS ? records[0].MaxMhz : 0;
}

} // namespace Bk::GP
