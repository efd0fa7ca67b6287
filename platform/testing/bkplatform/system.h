// Windows facts that Linux cannot probe. Each comes from a real Linux source where one exists
// and otherwise from a fixed value; tests replace any of them and reset them afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

namespace Bk::Platform {

struct CpuidRegs {
    uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

struct SystemSources {
    // What GetVersionExW reports (the real system reports 10.0 build 19045 with no service pack).
    uint32_t reportedMajor = 10, reportedMinor = 0, reportedBuild = 19045,
             reportedPlatform = VER_PLATFORM_WIN32_NT;
    uint16_t reportedServicePackMajor = 0, reportedServicePackMinor = 0;
    bool getVersionExFails = false;
    // What VerifyVersionInfoW compares against; by default the reported version.
    std::optional<uint32_t> trueMajor, trueMinor;
    std::optional<uint16_t> trueServicePackMajor;
    // Replaces VerifyVersionInfoW's answer entirely when set (major, minor, service-pack major).
    std::function<bool(uint32_t, uint32_t, uint16_t)> verifyVersion;
    bool wow64 = false;

    // Language ids; by default from LANG/LC_ALL/LC_MESSAGES (English when unknown).
    std::optional<uint16_t> uiLanguage, userLanguage;

    // By default gethostname(); an empty optional means the call fails.
    std::function<std::optional<std::u16string>()> computerName;

    // By default the number of online processors.
    std::optional<uint32_t> processorCount;

    // CPUID; by default the real instruction.
    std::function<CpuidRegs(uint32_t leaf, uint32_t subleaf)> cpuid;

    // GetLogicalProcessorInformation: the records, or an error code the call fails with.
    // By default built from /sys (cores, packages); `logicalProcessorInfoMissing` hides the function.
    std::function<std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION>()> logicalProcessors;
    std::optional<DWORD> logicalProcessorError;
    bool logicalProcessorInfoMissing = false;

    // Processor power information: maximum MHz; by default from /sys cpufreq or /proc/cpuinfo.
    std::optional<uint32_t> maxMhz;
    bool powerInformationFails = false;

    // Elevation; by default the effective uid is 0.
    std::optional<bool> elevated;
    bool openProcessTokenFails = false;

    // Whether a debugger is attached; by default TracerPid in /proc/self/status.
    std::optional<bool> debuggerPresent;
};

// The sources in force; tests change them through this reference.
SystemSources& systemSources();
// Back to the defaults.
void resetSystemSources();

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf = 0);

} // namespace Bk::Platform

// ---- current directory --------------------------------------------------------------------
namespace Bk::Platform {

// When set, GetCurrentDirectoryW answers this text instead of the working directory (tests of
// very long directories); nullopt goes back to the working directory.
void setFakeCurrentDirectory(std::optional<std::u16string> directory);

} // namespace Bk::Platform
