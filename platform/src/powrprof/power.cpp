// Processor power information: one record per logical processor, read from cpufreq.
#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "bkplatform/system.h"
#include "win32/powrprof.h"

using namespace Bk::Platform;

namespace {

std::optional<ULONG> readKiloHertzAsMhz(const std::string& path) {
    std::ifstream in(path);
    unsigned long kiloHertz = 0;
    if (!(in >> kiloHertz)) return std::nullopt;
    // Integer division truncates: 2400000 kHz gives 2400 MHz, and 2399999 kHz gives 2399.
    return static_cast<ULONG>(kiloHertz / 1000);
}

// Without cpufreq (virtual machines), the clock the kernel measured at boot.
std::optional<ULONG> cpuinfoMhz() {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        // rfind at position 0 matches "cpu MHz" only at the start of a line. The first such line
        // decides the value.
        if (line.rfind("cpu MHz", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) return std::nullopt;
        try {
            // The text after the colon is rounded to the nearest MHz, so "2903.998" gives 2904. A
            // non-numeric value makes stod throw, which yields no value.
            return static_cast<ULONG>(std::lround(std::stod(line.substr(colon + 1))));
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string cpufreqPath(ULONG cpu, const char* file) {
    return "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/" + file;
}

} // namespace

NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID, ULONG,
                                       PVOID OutputBuffer, ULONG OutputBufferLength) {
    const SystemSources& s = systemSources();
    // Only ProcessorInformation is served, and the input buffer arguments are ignored.
    if (InformationLevel != ProcessorInformation || s.powerInformationFails) return STATUS_NOT_IMPLEMENTED;
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    const ULONG count = info.dwNumberOfProcessors;
    // The buffer must hold one record for each logical processor that GetSystemInfo counts.
    if (!OutputBuffer || OutputBufferLength < count * sizeof(PROCESSOR_POWER_INFORMATION))
        return STATUS_BUFFER_TOO_SMALL;

    auto* records = static_cast<PROCESSOR_POWER_INFORMATION*>(OutputBuffer);
    std::optional<ULONG> bootMhz;
    for (ULONG cpu = 0; cpu < count; ++cpu) {
        // A configured maxMhz from systemSources overrides cpufreq for every processor. It also
        // stops the current frequency from being read.
        std::optional<ULONG> maxMhz = s.maxMhz;
        if (!maxMhz) maxMhz = readKiloHertzAsMhz(cpufreqPath(cpu, "cpuinfo_max_freq"));
        if (!maxMhz) {
            // /proc/cpuinfo is read at most once per call, and its value is shared by all
            // processors that lack cpufreq. If it has no usable line, 0 is used.
            if (!bootMhz) bootMhz = cpuinfoMhz().value_or(0);
            maxMhz = bootMhz;
        }
        std::optional<ULONG> currentMhz;
        if (!s.maxMhz) currentMhz = readKiloHertzAsMhz(cpufreqPath(cpu, "scaling_cur_freq"));
        PROCESSOR_POWER_INFORMATION& r = records[cpu];
        r = {};
        r.Number = cpu;
        r.MaxMhz = maxMhz.value_or(0);
        // Without a current reading, the current frequency is reported as the maximum. The limit
        // always equals the maximum.
        r.CurrentMhz = currentMhz.value_or(r.MaxMhz);
        r.MhzLimit = r.MaxMhz;
    }
    return STATUS_SUCCESS;
}
