/*
 * Checks how SystemInfo gathers operating system, language, processor and topology facts, with
 * every platform query replaced through systemSources so that no result depends on the host.
 * FakeCpu builds a map of CPUID leaves and installs it as the cpuid source. processorRecord and
 * twoPackagesOfFourCores build the processor list that the logicalProcessors source returns. Each
 * test starts from resetSources and SystemInfo::reset, sets the sources it cares about, then runs
 * collect or a single step such as detectOsVersion, cpuInfo or cpuName and reads the shared
 * SystemInfo::instance. Sources set in one loop iteration stay for the next unless the loop resets
 * them.
 */
#include "common/system_info.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <bkplatform/diagnostics.h>
#include <bkplatform/system.h>
#include <gtest/gtest.h>
#include <windows.h>

using Bk::GP::SystemInfo;
using Bk::Platform::CpuidRegs;
using Bk::Platform::systemSources;

namespace {

// A processor made of CPUID leaves; leaves not set read as zero.
class FakeCpu {
public:
    // Fills leaf 0 the way CPUID lays out the vendor: eax holds the highest standard leaf, and the
    // 12 name characters go four at a time into ebx, edx and ecx in that order. The array's 13th
    // byte, its terminating NUL, is not copied. With highestLeaf below 4 the tests expect leaf 4
    // to be ignored, as IntelHyperThreadingWithoutLeafFourCountsOneCore shows.
    FakeCpu& vendor(const char (&name)[13], uint32_t highestLeaf = 4) {
        CpuidRegs& r = leaves[0];
        r.eax = highestLeaf;
        std::memcpy(&r.ebx, name, 4);
        std::memcpy(&r.edx, name + 4, 4);
        std::memcpy(&r.ecx, name + 8, 4);
        return *this;
    }
    FakeCpu& signature(uint32_t family, uint32_t model, uint32_t edx = 0, uint32_t ecx = 0,
                       uint32_t ebx = 0) {
        // Packs the signature as eax = family << 8 | model << 4, so family 6 model 12 gives 0x6C0.
        // The braces list the registers as eax, ebx, ecx, edx, and every other signature field
        // stays zero.
        leaves[1] = {family << 8 | model << 4, ebx, ecx, edx};
        return *this;
    }
    FakeCpu& leaf(uint32_t number, CpuidRegs regs) {
        leaves[number] = regs;
        return *this;
    }
    // The 48 bytes of leaves 0x80000002 to 0x80000004, and the highest extended leaf.
    FakeCpu& brand(const std::string& bytes, uint32_t highestExtendedLeaf = 0x80000004) {
        // Pads to exactly 48 bytes with NULs so each of the three leaves gets a full 16 bytes. The
        // memcpy fills eax, ebx, ecx and edx of a leaf in turn, which relies on CpuidRegs holding
        // just those four 32-bit fields in that order.
        std::string padded = bytes;
        padded.resize(48, '\0');
        for (uint32_t i = 0; i < 3; ++i) {
            CpuidRegs& r = leaves[0x80000002 + i];
            std::memcpy(&r, padded.data() + 16 * i, 16);
        }
        // operator[] creates leaf 0x80000000 if needed, with its other registers zero. A highest
        // extended leaf below 0x80000004 still stores all three brand leaves, but the tests expect
        // the ones above it to go unread.
        leaves[0x80000000].eax = highestExtendedLeaf;
        return *this;
    }
    void install() const {
        // The lambda captures a copy of the map, so later changes to this FakeCpu, or its
        // destruction, do not affect the installed source. The second argument, the subleaf, is
        // ignored, and any leaf not in the map reads as all-zero registers.
        systemSources().cpuid = [leaves = leaves](uint32_t number, uint32_t) {
            auto it = leaves.find(number);
            return it == leaves.end() ? CpuidRegs{} : it->second;
        };
    }

private:
    std::map<uint32_t, CpuidRegs> leaves;
};

// Mask with only bit n set; n must be 0 to 31 or the shift is undefined.
constexpr uint32_t bit(int n) {
    return 1u << n;
}

SYSTEM_LOGICAL_PROCESSOR_INFORMATION processorRecord(LOGICAL_PROCESSOR_RELATIONSHIP relation,
                                                     ULONG_PTR mask) {
    // Value-initialized so every field other than the relationship and the processor mask is zero.
    SYSTEM_LOGICAL_PROCESSOR_INFORMATION r{};
    r.Relationship = relation;
    r.ProcessorMask = mask;
    return r;
}

// Two packages of four cores, each core with two logical processors.
std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> twoPackagesOfFourCores() {
    // Core k covers mask bits 2k and 2k+1, so the core masks run 0x3, 0xC and so on up to 0xC000,
    // sixteen logical processors in all. The package masks 0x00FF and 0xFF00 each hold four of
    // those cores.
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records;
    for (int core = 0; core < 8; ++core)
        records.push_back(processorRecord(RelationProcessorCore, ULONG_PTR{3} << (2 * core)));
    records.push_back(processorRecord(RelationProcessorPackage, 0x00FF));
    records.push_back(processorRecord(RelationProcessorPackage, 0xFF00));
    return records;
}

// Fresh sources that keep collect away from the host's own facts.
void resetSources() {
    // The fixed name, sixteen processors, 2000 MHz and a GenuineIntel CPU with leaves up to 4 are
    // the baseline that every test starts from; tests then override single sources.
    Bk::Platform::resetSystemSources();
    systemSources().computerName = [] { return std::u16string(u"TEST-PC"); };
    systemSources().processorCount = 16;
    systemSources().maxMhz = 2000;
    FakeCpu().vendor("GenuineIntel").install();
}

class SystemInfoTest : public ::testing::Test {
protected:
    // Both the fake sources and the SystemInfo singleton start fresh, since each test writes to
    // both.
    void SetUp() override {
        resetSources();
        SystemInfo::reset();
    }
    // Restores the real sources so fakes do not carry into later suites, and clears the singleton
    // that every test wrote to.
    void TearDown() override {
        Bk::Platform::resetSystemSources();
        SystemInfo::reset();
    }
    // Every test reads, and some preset, fields on this one shared instance.
    static SystemInfo& info() { return SystemInfo::instance(); }
};

// Each case reports one version through the reported fields and hides another behind the probe.
// collect must end with the probed major, minor and service pack in both the os fields and
// probedVersion; the first case, for example, reports 6.2 but probes 10.0.
TEST_F(SystemInfoTest, ProbedVersionWinsOverTheReportedOne) {
    struct Case {
        uint32_t reportedMajor, reportedMinor;
        uint32_t trueMajor, trueMinor;
        uint16_t trueServicePack;
    };
    const Case cases[] = {
        {6, 2, 10, 0, 0},
        {6, 1, 6, 1, 1},
        {5, 1, 5, 1, 3},
        {6, 3, 6, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trueMajor << "." << c.trueMinor << " SP" << c.trueServicePack);
        // Only the singleton is reset per case. The sources carry over, which does not matter here
        // because every case sets all five fields it varies.
        SystemInfo::reset();
        systemSources().reportedMajor = c.reportedMajor;
        systemSources().reportedMinor = c.reportedMinor;
        systemSources().trueMajor = c.trueMajor;
        systemSources().trueMinor = c.trueMinor;
        systemSources().trueServicePackMajor = c.trueServicePack;

        ASSERT_TRUE(SystemInfo::collect());
        EXPECT_EQ(info().osMajor, c.trueMajor);
        EXPECT_EQ(info().osMinor, c.trueMinor);
        EXPECT_EQ(info().osServicePackMajor, c.trueServicePack);
        EXPECT_EQ(info().probedVersion.major, c.trueMajor);
        EXPECT_EQ(info().probedVersion.servicePackMajor, c.trueServicePack);
    }
}

// A probe that rejects every version leaves probedVersion at zero, and collect then keeps the
// reported 6.2 SP1 in the os fields.
TEST_F(SystemInfoTest, ProbeThatNeverPassesLeavesTheReportedVersion) {
    systemSources().reportedMajor = 6;
    systemSources().reportedMinor = 2;
    systemSources().reportedServicePackMajor = 1;
    systemSources().verifyVersion = [](uint32_t, uint32_t, uint16_t) { return false; };

    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().probedVersion.major, 0u);
    EXPECT_EQ(info().probedVersion.minor, 0u);
    EXPECT_EQ(info().osMajor, 6u);
    EXPECT_EQ(info().osMinor, 2u);
    EXPECT_EQ(info().osServicePackMajor, 1u);
}

// A probe that accepts everything drives each of major, minor and service pack to 0xFFFF. The cap
// of 120 calls is far below the 3 * 65536 calls that counting one by one would need, so the search
// must narrow faster than that.
TEST_F(SystemInfoTest, ProbeThatAlwaysPassesEndsAtTheTopOfSixteenBits) {
    int probes = 0;
    systemSources().verifyVersion = [&probes](uint32_t, uint32_t, uint16_t) {
        ++probes;
        return true;
    };
    SystemInfo::detectOsVersion();
    EXPECT_EQ(info().probedVersion.major, 0xFFFFu);
    EXPECT_EQ(info().probedVersion.minor, 0xFFFFu);
    EXPECT_EQ(info().probedVersion.servicePackMajor, 0xFFFFu);
    EXPECT_LT(probes, 3 * 40);
}

TEST_F(SystemInfoTest, ProbeRecordsWow64) {
    // There is no reset between the two values, so each detectOsVersion call must overwrite
    // wow64Code rather than keep the earlier result.
    for (bool wow64 : {false, true}) {
        systemSources().wow64 = wow64;
        SystemInfo::detectOsVersion();
        EXPECT_EQ(info().wow64Code, wow64 ? SystemInfo::Wow64 : SystemInfo::NotWow64);
    }
}

// When versionFails is true the version query itself fails. When it is false the query works but
// reports platform 1 instead of VER_PLATFORM_WIN32_NT. Either way collect must return false
// without filling anything.
TEST_F(SystemInfoTest, CollectRefusesAFailedVersionQueryOrANonNtPlatform) {
    for (bool versionFails : {true, false}) {
        SCOPED_TRACE(versionFails ? "GetVersionExW fails" : "not NT");
        // resetSources runs each time because the previous iteration set getVersionExFails.
        resetSources();
        SystemInfo::reset();
        systemSources().getVersionExFails = versionFails;
        systemSources().reportedPlatform = versionFails ? VER_PLATFORM_WIN32_NT : 1;
        // Preset value: collect must leave osMajor at 42 and leave computerName unfilled when it
        // refuses.
        info().osMajor = 42;

        EXPECT_FALSE(SystemInfo::collect());
        EXPECT_EQ(info().osMajor, 42u);
        EXPECT_TRUE(info().computerName.empty());
    }
}

// collect derives osClass from the reported major and wow64. A major of 5 stays OsBeforeVista even
// under WOW64, 6 without WOW64 is OsNative, and 10 with WOW64 is OsWow64.
TEST_F(SystemInfoTest, OsClassFollowsTheReportedMajorAndWow64) {
    struct Case {
        uint32_t major;
        bool wow64;
        int32_t osClass;
    };
    for (const Case& c : {Case{5, true, SystemInfo::OsBeforeVista}, Case{6, false, SystemInfo::OsNative},
                          Case{10, true, SystemInfo::OsWow64}}) {
        SystemInfo::reset();
        systemSources().reportedMajor = c.major;
        systemSources().wow64 = c.wow64;
        ASSERT_TRUE(SystemInfo::collect());
        EXPECT_EQ(info().osClass, c.osClass) << c.major << (c.wow64 ? " wow64" : "");
    }
}

TEST_F(SystemInfoTest, LanguageCodesComeFromThePrimaryLanguage) {
    // 0x0409 and 0x0809 differ only above the low ten bits, the primary language, and both give 0.
    // The UI and user language are set alike so that both codes can be checked against one
    // expectation.
    const std::pair<LANGID, int32_t> cases[] = {
        {0x0409, 0}, {0x0809, 0}, {0x040C, 1}, {0x0407, 2}, {0x0411, 3},
        {0x0C0A, 4}, {0x0416, 5}, {0x0419, 5}, {0x0410, 6},
    };
    for (const auto& [language, code] : cases) {
        SystemInfo::reset();
        systemSources().uiLanguage = language;
        systemSources().userLanguage = language;
        ASSERT_TRUE(SystemInfo::collect());
        EXPECT_EQ(info().uiLanguageCode, code) << std::hex << language;
        EXPECT_EQ(info().localeLanguageCode, code) << std::hex << language;
    }

    // Different UI and user languages show that uiLanguageCode and localeLanguageCode come from
    // separate sources: 0x0407 gives 2 and 0x040C gives 1.
    SystemInfo::reset();
    systemSources().uiLanguage = 0x0407;
    systemSources().userLanguage = 0x040C;
    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().uiLanguageCode, 2);
    EXPECT_EQ(info().localeLanguageCode, 1);
}

// There is no reset between cases, so each setLanguage call must overwrite languageCode and
// languageAutoDetect. With autoDetect 1, an empty or null code is replaced by one derived from the
// user language, while a given code such as CHS is kept. With autoDetect 0, a code longer than
// fifteen characters is cut to its first fifteen and a null code becomes ENG.
TEST_F(SystemInfoTest, SetLanguage) {
    struct Case {
        uint32_t autoDetect;
        const char* code;
        LANGID userLanguage;
        const char* expected;
    };
    const Case cases[] = {
        {1, "", 0x0407, "DEU"},      {1, nullptr, 0x0C0A, "SPA"},
        {1, nullptr, 0x040C, "FRA"}, {1, nullptr, 0x0410, "ITA"},
        {1, nullptr, 0x0411, "JPN"}, {1, nullptr, 0x0416, "ENG"},
        {1, "CHS", 0x0407, "CHS"},   {0, "ABCDEFGHIJKLMNOPQRST", 0x0407, "ABCDEFGHIJKLMNO"},
        {0, nullptr, 0x0407, "ENG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.autoDetect << " " << (c.code ? c.code : "(null)"));
        systemSources().userLanguage = c.userLanguage;
        SystemInfo::setLanguage(c.autoDetect, c.code);
        EXPECT_STREQ(info().languageCode, c.expected);
        EXPECT_EQ(info().languageAutoDetect, c.autoDetect);
    }
}

// Each case is the full 48 brand bytes. Leading whitespace is dropped and the name ends at the
// first NUL. Trailing whitespace at the very end of the 48 bytes is dropped, as the second and
// fifth cases show, but spaces followed by NULs stay, as in the first. Forty-eight non-space bytes
// with no NUL give a 48-character name.
TEST_F(SystemInfoTest, ProcessorNameIsTrimmedAndCutAtTheFirstNul) {
    const std::pair<std::string, std::string> cases[] = {
        {std::string("   Vendor CPU 3.0GHz  ") + std::string(26, '\0'), "Vendor CPU 3.0GHz  "},
        {"\t Example CPU @ 2.40GHz \n" + std::string(23, ' '), "Example CPU @ 2.40GHz"},
        {std::string("Name") + '\0' + "after the nul    ", "Name"},
        {std::string(48, 'x'), std::string(48, 'x')},
        {std::string(48, ' '), ""},
    };
    for (const auto& [bytes, expected] : cases) {
        // The vendor is set again because a fresh FakeCpu has no leaf 0.
        FakeCpu().vendor("GenuineIntel").brand(bytes).install();
        SystemInfo::cpuName();
        EXPECT_EQ(info().processorName, expected);
    }
}

// The highest extended leaf 0x80000003 puts the last 16 bytes, Zeta Eta Theta, out of reach. The
// name must then be empty, while brand holds only the first 32 bytes from the two readable leaves,
// with leading spaces trimmed; the processor list still gives two packages.
TEST_F(SystemInfoTest, WithoutTheLastBrandLeafTheNameIsEmptyAndTheBrandStays) {
    systemSources().logicalProcessors = twoPackagesOfFourCores;
    FakeCpu()
        .vendor("GenuineIntel")
        .brand("  Alpha Beta Gamma Delta Epsilon"
               "Zeta Eta Theta  ",
               0x80000003)
        .install();

    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().processorName, "");
    EXPECT_EQ(info().brand, "Alpha Beta Gamma Delta Epsilon");
    EXPECT_EQ(info().packages, 2u);
}

TEST_F(SystemInfoTest, ProcessorWithoutBrandIsUnknown) {
    // Highest extended leaves 0 and 0x80000001 leave no brand leaves to read, and 0x80000004 gives
    // brand bytes that are all NUL. Each of these cases must report the <Unkown> text.
    for (uint32_t highestExtendedLeaf : {0u, 0x80000001u, 0x80000004u}) {
        SystemInfo::reset();
        FakeCpu().vendor("GenuineIntel").brand("", highestExtendedLeaf).install();
        SystemInfo::cpuInfo();
        EXPECT_EQ(info().brand, "<Unkown>") << std::hex << highestExtendedLeaf;
    }
}

TEST_F(SystemInfoTest, ProcessorClass) {
    struct Case {
        const char* vendor;
        uint32_t family, model;
        int32_t vendorCode, processorClass;
    };
    const Case cases[] = {
        {"GenuineIntel", 6, 12, SystemInfo::VendorIntel, 1},
        {"GenuineIntel", 6, 13, SystemInfo::VendorIntel, 3},
        {"GenuineIntel", 15, 2, SystemInfo::VendorIntel, 2},
        {"GenuineIntel", 5, 4, SystemInfo::VendorIntel, 0},
        {"AuthenticAMD", 6, 8, SystemInfo::VendorAmd, 4},
        {"AuthenticAMD", 15, 1, SystemInfo::VendorAmd, 5},
        {"CyrixInstead", 6, 2, SystemInfo::VendorCyrix, 0},
        {"GenuineTMx86", 6, 2, SystemInfo::VendorTransmeta, 0},
        {"SomeOtherCpu", 6, 2, SystemInfo::VendorOther, 0},
    };
    // The expected vendor code follows the 12-character vendor string, and processorClass depends
    // on vendor, family and model together. Intel family 6, for example, gives 1 at model 12 but 3
    // at model 13, and vendors other than Intel and AMD get 0.
    for (const Case& c : cases) {
        SystemInfo::reset();
        // Copied into a 13-byte array because FakeCpu::vendor takes a reference to char[13], which
        // a const char* field cannot bind to.
        char vendor[13];
        std::memcpy(vendor, c.vendor, 13);
        FakeCpu().vendor(vendor).signature(c.family, c.model).install();
        SystemInfo::cpuInfo();
        SCOPED_TRACE(testing::Message() << c.vendor << " " << c.family << "/" << c.model);
        EXPECT_EQ(info().vendor, c.vendorCode);
        EXPECT_EQ(info().family, c.family);
        EXPECT_EQ(info().model, c.model);
        EXPECT_EQ(info().processorClass, c.processorClass);
    }
}

TEST_F(SystemInfoTest, SimdLevelTakesTheBestFeatureOrKeepsThePreviousLevel) {
    struct Case {
        uint32_t edx, ecx;
        int32_t level;
    };
    const Case cases[] = {
        {bit(25) | bit(26), bit(0), SystemInfo::SimdSse3},
        {bit(25) | bit(26), 0, SystemInfo::SimdSse2},
        {bit(25), 0, SystemInfo::SimdSse},
        {bit(23), 0, 7},
    };
    for (const Case& c : cases) {
        SystemInfo::reset();
        // Preset to 7 so that the last case, with only edx bit 23 set, shows that selectSimdLevel
        // keeps an existing level instead of clearing it.
        info().simdLevel = 7;
        FakeCpu().vendor("GenuineIntel").signature(6, 15, c.edx, c.ecx).install();
        SystemInfo::cpuInfo();
        // cpuInfo must run first because it fills the features that selectSimdLevel chooses from.
        SystemInfo::selectSimdLevel();
        EXPECT_EQ(info().simdLevel, c.level) << std::hex << c.edx << " " << c.ecx;
    }
}

TEST_F(SystemInfoTest, IntelFeaturesAndHyperThreading) {
    // 16u << 16 in leaf 1 ebx gives 16 logical processors per package. 7u << 26 in leaf 4 eax is
    // expected as 8 cores per package, the field plus one, so 16 / 8 gives 2 logical processors
    // per core. The two extended leaves supply the bits behind the features2 flags.
    FakeCpu()
        .vendor("GenuineIntel", 4)
        .signature(6, 10, bit(23) | bit(25) | bit(26) | bit(28),
                   bit(0) | bit(9) | bit(13) | bit(19) | bit(20) | bit(28), 16u << 16)
        .leaf(4, {7u << 26, 0, 0, 0})
        .leaf(0x80000000, {0x80000001, 0, 0, 0})
        .leaf(0x80000001, {0, 0, bit(6), bit(20) | bit(29) | bit(30)})
        .install();
    SystemInfo::cpuInfo();

    using S = SystemInfo;
    EXPECT_EQ(info().features, S::FeatureMmx | S::FeatureSse | S::FeatureSse2 | S::FeatureSse3 |
                                   S::FeatureSsse3 | S::FeatureSse41 | S::FeatureSse42 | S::FeatureAvx);
    EXPECT_EQ(info().features2, S::Cmpxchg16b | S::LongMode | S::NoExecute | S::SeveralCoresPerPackage |
                                    S::SeveralLogicalPerCore);
    EXPECT_EQ(info().logicalPerPackage, 16u);
    EXPECT_EQ(info().coresPerPackage, 8u);
    EXPECT_EQ(info().logicalPerCore, 2u);
}

TEST_F(SystemInfoTest, IntelHyperThreadingWithoutLeafFourCountsOneCore) {
    // With highest leaf 2, leaf 4 is out of range. The test expects one core per package holding
    // both logical processors from 2u << 16, and only SeveralLogicalPerCore in features2.
    FakeCpu().vendor("GenuineIntel", 2).signature(15, 2, bit(28), 0, 2u << 16).install();
    SystemInfo::cpuInfo();
    EXPECT_EQ(info().coresPerPackage, 1u);
    EXPECT_EQ(info().logicalPerCore, 2u);
    EXPECT_EQ(info().features2, SystemInfo::SeveralLogicalPerCore);
}

TEST_F(SystemInfoTest, AmdFeaturesAndCores) {
    struct Case {
        uint32_t leaf8Ecx;
        uint32_t coresPerPackage;
    };
    // The expected cores per package from leaf 0x80000008 ecx are 16 for 4u << 12 | 5, 6 for 5 and
    // 1 for 0, so a value in bits 12 to 15 takes precedence over the low value.
    // SeveralCoresPerPackage must be set exactly when there is more than one core.
    for (const Case& c : {Case{4u << 12 | 5, 16}, Case{5, 6}, Case{0, 1}}) {
        SystemInfo::reset();
        FakeCpu()
            .vendor("AuthenticAMD")
            .signature(15, 1)
            .leaf(0x80000000, {0x80000008, 0, 0, 0})
            .leaf(0x80000001, {0, 0, bit(6), bit(30)})
            .leaf(0x80000008, {0, 0, c.leaf8Ecx, 0})
            .install();
        SystemInfo::cpuInfo();
        EXPECT_EQ(info().features, SystemInfo::FeatureSse4a | SystemInfo::Feature3DNowExt);
        EXPECT_EQ(info().coresPerPackage, c.coresPerPackage) << std::hex << c.leaf8Ecx;
        EXPECT_EQ((info().features2 & SystemInfo::SeveralCoresPerPackage) != 0, c.coresPerPackage > 1);
    }
}

TEST_F(SystemInfoTest, TopologyFromTheProcessorListOrDerived) {
    // An Intel package of 8 cores with 16 logical processors. The brand keeps the tab that the
    // name text trims, which shows whether the name replaced it.
    const FakeCpu cpu = FakeCpu()
                            .vendor("GenuineIntel", 4)
                            .signature(6, 14, bit(28), 0, 16u << 16)
                            .leaf(4, {7u << 26, 0, 0, 0})
                            .brand(" \tBrand Of The Processor");
    struct Case {
        const char* name;
        void (*arrange)();
        bool fromList;
    };
    // Captureless lambdas convert to the arrange function pointer. Only the first case yields a
    // usable processor list. The core-only list, the missing function and ERROR_ACCESS_DENIED all
    // fall back to the topology derived from CPUID.
    const Case cases[] = {
        {"list", [] { systemSources().logicalProcessors = twoPackagesOfFourCores; }, true},
        {"list without packages",
         [] {
             systemSources().logicalProcessors = [] {
                 return std::vector{processorRecord(RelationProcessorCore, 3)};
             };
         },
         false},
        {"function missing", [] { systemSources().logicalProcessorInfoMissing = true; }, false},
        {"call fails", [] { systemSources().logicalProcessorError = ERROR_ACCESS_DENIED; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetSources();
        SystemInfo::reset();
        cpu.install();
        c.arrange();

        // In every case there are 16 logical processors and 8 cores. The list splits them into 2
        // packages of 4 cores, while the derived path puts all 8 cores from leaf 4 into one
        // package. Only the list path replaces brand with the trimmed name, so only there is the
        // tab gone.
        ASSERT_TRUE(SystemInfo::collect());
        EXPECT_EQ(info().logicalProcessors, 16u);
        EXPECT_EQ(info().cores, 8u);
        EXPECT_EQ(info().packages, c.fromList ? 2u : 1u);
        EXPECT_EQ(info().coresPerPackage, c.fromList ? 4u : 8u);
        EXPECT_EQ(info().logicalPerCore, 2u);
        EXPECT_EQ(info().processorName, "Brand Of The Processor");
        EXPECT_EQ(info().brand, c.fromList ? "Brand Of The Processor" : "\tBrand Of The Processor");
    }
}

// A Cyrix CPU with no processor list and four processors: each logical processor is counted as its
// own core and its own package.
TEST_F(SystemInfoTest, DerivedTopologyWithoutProcessorDetails) {
    systemSources().logicalProcessorInfoMissing = true;
    systemSources().processorCount = 4;
    FakeCpu().vendor("CyrixInstead").signature(6, 2).install();
    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().logicalProcessors, 4u);
    EXPECT_EQ(info().cores, 4u);
    EXPECT_EQ(info().packages, 4u);
}

// ERROR_NOT_ENOUGH_MEMORY must end the query after a single call, returning 0 and leaving
// processorList.packages at 0, even though the source could return records.
TEST_F(SystemInfoTest, ProcessorListRetryEndsOnAnotherError) {
    int calls = 0;
    systemSources().logicalProcessors = [&calls] {
        ++calls;
        return twoPackagesOfFourCores();
    };
    systemSources().logicalProcessorError = ERROR_NOT_ENOUGH_MEMORY;
    EXPECT_EQ(SystemInfo::logicalProcessorCount(), 0u);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(info().processorList.packages, 0u);
}

// The second call lowers the speed, removes the list function and installs another brand, yet
// still gets 16 with the first speed and name. Once the list has been read, its count, name and
// speed are kept.
TEST_F(SystemInfoTest, ProcessorListNameAndSpeedAreGatheredOnce) {
    systemSources().logicalProcessors = twoPackagesOfFourCores;
    systemSources().maxMhz = 3400;
    FakeCpu().vendor("GenuineIntel").brand("First").install();
    EXPECT_EQ(SystemInfo::logicalProcessorCount(), 16u);
    EXPECT_EQ(info().speedMhz, 3400u);

    systemSources().maxMhz = 1000;
    systemSources().logicalProcessorInfoMissing = true;
    FakeCpu().vendor("GenuineIntel").brand("Second").install();
    EXPECT_EQ(SystemInfo::logicalProcessorCount(), 16u);
    EXPECT_EQ(info().speedMhz, 3400u);
    EXPECT_EQ(info().processorName, "First");
}

TEST_F(SystemInfoTest, FailedSpeedQueryGivesZero) {
    systemSources().powerInformationFails = true;
    // Preset to 1234 so the test shows that a failed power query writes 0 rather than leaving the
    // old value.
    info().speedMhz = 1234;
    SystemInfo::cpuSpeed();
    EXPECT_EQ(info().speedMhz, 0u);
}

TEST_F(SystemInfoTest, Elevation) {
    struct Case {
        uint32_t osMajor;
        bool elevated, tokenFails, expected;
    };
    // Major 10 follows the token's elevation, and major 6 with a failing token query reports not
    // elevated. Major 5 reports elevated even when the query fails.
    const Case cases[] = {
        {10, true, false, true},
        {10, false, false, false},
        {6, true, true, false},
        {5, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.osMajor << " elevated " << c.elevated << " fails " << c.tokenFails);
        info().osMajor = c.osMajor;
        systemSources().elevated = c.elevated;
        systemSources().openProcessTokenFails = c.tokenFails;
        // Comparing openHandleCount before and after each call checks that every path closes any
        // handle it opened.
        const size_t handles = Bk::Platform::openHandleCount();
        EXPECT_EQ(SystemInfo::isElevated(), c.expected);
        EXPECT_EQ(Bk::Platform::openHandleCount(), handles);
    }
    // setElevated writes the flag that info().elevated reads back.
    SystemInfo::setElevated(true);
    EXPECT_TRUE(info().elevated);
}

TEST_F(SystemInfoTest, ComputerNameIsUtf8OrStaysEmpty) {
    // The UTF-16 name must come out as the same characters in UTF-8. A source returning an empty
    // optional leaves computerName empty while collect still succeeds.
    systemSources().computerName = [] { return std::u16string(u"B\u00dcRO-\u6771\u4eac"); };
    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().computerName, "B\u00dcRO-\u6771\u4eac");

    SystemInfo::reset();
    systemSources().computerName = [] { return std::optional<std::u16string>(); };
    ASSERT_TRUE(SystemInfo::collect());
    EXPECT_EQ(info().computerName, "");
}

} // namespace
