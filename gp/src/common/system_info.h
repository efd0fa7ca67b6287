// The machine the process runs on: Windows version, languages, computer name and processor,
// gathered once at start-up into one process-wide record.
#pragma once

#include <cstdint>
#include <string>

namespace Bk::GP {

class SystemInfo {
public:
    // OS class
    static constexpr int32_t OsBeforeVista = 1, OsNative = 2, OsWow64 = 3;
    // WOW64 code
    static constexpr int32_t NotWow64 = 1, Wow64 = 2;
    // Vendor code
    static constexpr int32_t VendorOther = 0, VendorIntel = 1, VendorAmd = 2, VendorCyrix = 5,
                             VendorTransmeta = 6;
    // First feature word
    static constexpr uint32_t FeatureMmx = 1, FeatureSse = 2, Feature3DNowExt = 4, FeatureSse2 = 8,
                              FeatureSse3 = 16, FeatureSsse3 = 32, FeatureSse4a = 64, FeatureSse41 = 128,
                              FeatureSse42 = 0x100, FeatureAvx = 0x200;
    // Second feature word
    static constexpr uint32_t SeveralLogicalPerCore = 1, LongMode = 2, NoExecute = 4,
                              SeveralCoresPerPackage = 8, Cmpxchg16b = 16;
    // SIMD level
    static constexpr int32_t SimdSse = 1, SimdSse2 = 2, SimdSse3 = 3;

    struct ProbedVersion {
        uint32_t major = 0, minor = 0, servicePackMajor = 0, reserved = 0;
        uint8_t flag = 0;
    };

    int32_t osClass = 0;
    uint32_t osMajor = 0, osMinor = 0, osServicePackMajor = 0;
    ProbedVersion probedVersion;
    int32_t wow64Code = 0;
    int32_t uiLanguageCode = 0;
    int32_t localeLanguageCode = 0;
    std::string computerName;

    // Processor, as CPUID describes it
    int32_t vendor = VendorOther;
    int32_t processorClass = 0;
    uint32_t family = 0, model = 0, stepping = 0;
    uint32_t features = 0;
    uint32_t features2 = 0;
    uint32_t highestExtendedLeaf = 0;
    std::string brand;
    uint32_t logicalPerPackage = 0, coresPerPackage = 0, logicalPerCore = 0;

    // Processor topology
    uint32_t packages = 0, cores = 0, logicalProcessors = 0;
    uint32_t speedMhz = 0;
    std::string processorName; // at most 48 characters

    int32_t simdLevel = 0;
    bool elevated = false;
    uint32_t languageAutoDetect = 0;
    char languageCode[16] = {};

    // What the processor list counted; gathered together with the name and the speed, once.
    struct ProcessorCounts {
        uint32_t packages = 0, cores = 0, logical = 0;
    };
    ProcessorCounts processorList;
    bool processorListGathered = false;

    // The record.
    static SystemInfo& instance();
    // Back to the empty record, so that collect gathers everything again (tests).
    static void reset();

    // False when GetVersionExW fails or the platform is not NT; the record then keeps what it had.
    static bool collect();
    static bool isOsVersionAtLeast(uint16_t major, uint16_t minor, uint16_t servicePackMajor);
    static void detectOsVersion();
    static void selectSimdLevel();
    static bool isElevated();
    static void setElevated(bool elevated);
    // `code` may be null or empty; at most 15 characters are kept.
    static void setLanguage(uint32_t autoDetect, const char* code);

    // The processor steps of collect.
    static void cpuInfo();
    // Gathers the processor list, the name and the speed the first time; the list's logical count.
    static uint32_t logicalProcessorCount();
    static void cpuName();
    static void cpuSpeed();
};

} // namespace Bk::GP
