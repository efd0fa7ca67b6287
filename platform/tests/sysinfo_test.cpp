/*
 * Checks the system-information calls of the platform layer: version queries, the computer name,
 * processor topology, module and procedure lookup, the user language, token elevation and
 * processor power records. Most answers come from systemSources(), a settable record that the
 * tests fill before they call. The SysInfo fixture calls resetSystemSources() before and after
 * each test, so the values one test sets never reach the next. The language tests change
 * environment variables through ScopedLocaleEnvironment, which restores them when it goes out of
 * scope.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bkplatform/diagnostics.h"
#include "bkplatform/system.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

class SysInfo : public ::testing::Test {
protected:
    void SetUp() override { resetSystemSources(); }
    void TearDown() override { resetSystemSources(); }
};

// Sets locale variables for the scope and puts the previous values back.
class ScopedLocaleEnvironment {
public:
    ScopedLocaleEnvironment() {
        for (size_t i = 0; i < std::size(names); ++i) {
            // Each of the three variables is saved and then cleared, so a case starts with none of
            // them set. A variable that was unset stays an empty optional.
            if (const char* value = std::getenv(names[i])) saved[i] = value;
            unsetenv(names[i]);
        }
    }
    ~ScopedLocaleEnvironment() {
        for (size_t i = 0; i < std::size(names); ++i) {
            // Variables that existed are put back and the others are removed again, which undoes
            // any set() made in between.
            if (saved[i])
                setenv(names[i], saved[i]->c_str(), 1);
            else
                unsetenv(names[i]);
        }
    }
    void set(const char* name, const char* value) { setenv(name, value, 1); }

private:
    static constexpr const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // There is one slot for each entry of names, matched by index.
    std::optional<std::string> saved[3];
};

// Asks VerifyVersionInfoW whether the system is at least major.minor with the given service pack,
// comparing all three fields with VER_GREATER_EQUAL.
BOOL verify(DWORD major, DWORD minor, WORD servicePack) {
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.wServicePackMajor = servicePack;
    ULONGLONG mask = 0;
    for (DWORD type : {VER_MAJORVERSION, VER_MINORVERSION, VER_SERVICEPACKMAJOR})
        mask = VerSetConditionMask(mask, type, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&v, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

} // namespace

TEST_F(SysInfo, VerifyVersionComparesMajorMinorAndServicePackInOrder) {
    // The reported version is set to 6.2 and the true version to 10.0 SP0. Every case below passes
    // or fails against 10.0 SP0, so verification uses the true version.
    systemSources().reportedMajor = 6;
    systemSources().reportedMinor = 2;
    systemSources().trueMajor = 10;
    systemSources().trueMinor = 0;
    systemSources().trueServicePackMajor = 0;
    struct Case {
        DWORD major, minor;
        WORD servicePack;
        bool passes;
    };
    // The fields compare in order, so a lower major passes whatever follows it: 9.99 SP99 and 6.3
    // SP5 pass. With an equal major the minor decides, so 10.1 fails, and with both equal the
    // service pack decides, so 10.0 SP1 fails.
    const Case cases[] = {
        {10, 0, 0, true},  {6, 3, 5, true},   {9, 99, 99, true},
        {10, 1, 0, false}, {10, 0, 1, false}, {11, 0, 0, false},
    };
    for (const Case& c : cases) {
        // The error is cleared first to show that success leaves it at 0 and failure sets
        // ERROR_OLD_WIN_VERSION.
        SetLastError(0);
        EXPECT_EQ(verify(c.major, c.minor, c.servicePack) != FALSE, c.passes)
            << c.major << "." << c.minor << " SP" << c.servicePack;
        EXPECT_EQ(GetLastError(), c.passes ? 0u : ERROR_OLD_WIN_VERSION);
    }
}

TEST_F(SysInfo, GetVersionFillsOnlyTheRecordItWasGiven) {
    systemSources().reportedServicePackMajor = 2;
    struct {
        OSVERSIONINFOW plain;
        unsigned char after[16];
    } buffer;
    // Filling the buffer with 0xAB lets the check on after[0] catch any write past the plain
    // record.
    std::memset(&buffer, 0xAB, sizeof(buffer));
    buffer.plain.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    ASSERT_TRUE(GetVersionExW(&buffer.plain));
    EXPECT_EQ(buffer.plain.dwMajorVersion, 10u);
    // Service pack number 2 is turned into the text "Service Pack 2".
    EXPECT_EQ(std::u16string(buffer.plain.szCSDVersion), u"Service Pack 2");
    EXPECT_EQ(buffer.after[0], 0xAB);

    OSVERSIONINFOEXW extended{};
    extended.dwOSVersionInfoSize = sizeof(extended);
    // The size field selects the extended layout, which also carries wServicePackMajor.
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&extended)));
    EXPECT_EQ(extended.wServicePackMajor, 2);

    OSVERSIONINFOW wrongSize{};
    // A size that matches neither record is refused.
    wrongSize.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(&wrongSize));
}

TEST_F(SysInfo, ComputerNameReportsTheSizeItNeeds) {
    systemSources().computerName = [] { return std::u16string(u"WORKSHOP"); };
    WCHAR name[16];
    // A size of 8 leaves no room for the terminator of the 8-letter name, so the call fails and
    // sets size to 9, the need including the terminator. On success size becomes 8, the length
    // without it.
    DWORD size = 8;
    EXPECT_FALSE(GetComputerNameW(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(size, 9u);
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::u16string(name), u"WORKSHOP");

    // An empty function sends the call to the real host name, whose length is not known here, so
    // only a nonzero length is checked.
    systemSources().computerName = {};
    WCHAR host[256];
    size = 256;
    ASSERT_TRUE(GetComputerNameW(host, &size));
    EXPECT_GT(size, 0u);
}

TEST_F(SysInfo, LogicalProcessorInformationCoversEveryProcessorOnce) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    // One mask holds 64 processors, so larger machines cannot be checked this way.
    if (system.dwNumberOfProcessors > 64) GTEST_SKIP() << "more processors than one mask holds";

    DWORD length = 0;
    // A null buffer with length 0 is the size query: it fails with ERROR_INSUFFICIENT_BUFFER and
    // sets length in bytes.
    EXPECT_FALSE(GetLogicalProcessorInformation(nullptr, &length));
    ASSERT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> records(length / sizeof(records[0]));
    ASSERT_TRUE(GetLogicalProcessorInformation(records.data(), &length));

    ULONG_PTR cores = 0, packages = 0;
    for (const auto& r : records) {
        // Every record that is not a core is added to packages. Within each group the masks must
        // be disjoint, and together they must equal the active mask.
        ULONG_PTR& seen = r.Relationship == RelationProcessorCore ? cores : packages;
        EXPECT_EQ(seen & r.ProcessorMask, 0u);
        seen |= r.ProcessorMask;
    }
    EXPECT_EQ(cores, system.dwActiveProcessorMask);
    EXPECT_EQ(packages, system.dwActiveProcessorMask);
    // The popcount of the union counts processors, so each processor must appear in exactly one
    // core record.
    EXPECT_EQ(std::popcount(cores), static_cast<int>(system.dwNumberOfProcessors));
}

TEST_F(SysInfo, ModulesAreFoundByAnyFormOfTheirName) {
    const HMODULE kernel32 = GetModuleHandleW(u"kernel32");
    ASSERT_NE(kernel32, nullptr);
    EXPECT_EQ(GetModuleHandleA("KERNEL32.DLL"), kernel32);
    EXPECT_EQ(GetModuleHandleW(u"C:\\Windows\\System32\\Kernel32.dll"), kernel32);
    // Whatever shcore resolves to, it must not be the kernel32 handle.
    EXPECT_NE(GetModuleHandleA("shcore"), kernel32);
    EXPECT_EQ(GetModuleHandleA("nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    // The address returned must be the same function this program links against.
    EXPECT_EQ(GetProcAddress(kernel32, "GetLogicalProcessorInformation"),
              reinterpret_cast<FARPROC>(&GetLogicalProcessorInformation));
    EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // With this flag set, the lookup answers as if the system had no
    // GetLogicalProcessorInformation.
    systemSources().logicalProcessorInfoMissing = true;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(kernel32, "GetLogicalProcessorInformation"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
}

TEST_F(SysInfo, UserLanguageFollowsTheMessagesLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        LANGID language;
    };
    // LC_ALL wins over LC_MESSAGES, which wins over LANG. Empty values count as unset, and codeset
    // and @ suffixes are ignored. "C.UTF-8" and no variable at all both give 0x0409.
    const Case cases[] = {
        {"de_DE.UTF-8", "fr_FR", "ja_JP", 0x0407}, {nullptr, "fr_FR.UTF-8", "ja_JP", 0x040C},
        {nullptr, nullptr, "pt_BR", 0x0416},       {"", "", "es_ES@euro", 0x0C0A},
        {nullptr, nullptr, "C.UTF-8", 0x0409},     {nullptr, nullptr, nullptr, 0x0409},
    };
    for (const Case& c : cases) {
        // The object is declared inside the loop, so each case starts from a cleared environment
        // and the original values return after every case.
        ScopedLocaleEnvironment environment;
        if (c.lcAll) environment.set("LC_ALL", c.lcAll);
        if (c.lcMessages) environment.set("LC_MESSAGES", c.lcMessages);
        if (c.lang) environment.set("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.language) << std::hex << c.language;
        // For every case the locale ID equals the language ID.
        EXPECT_EQ(GetUserDefaultLCID(), c.language);
    }
}

TEST_F(SysInfo, TokenElevationNeedsFourBytes) {
    systemSources().elevated = true;
    // The open-handle count shows that OpenProcessToken adds one handle and CloseHandle removes it
    // again.
    const size_t handles = openHandleCount();
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    EXPECT_EQ(openHandleCount(), handles + 1);

    BYTE small[2];
    DWORD returned = 0;
    // Two bytes are too few, and returned reports the 4 bytes needed, the size of the DWORD in
    // TOKEN_ELEVATION.
    EXPECT_FALSE(GetTokenInformation(token, TokenElevation, small, sizeof(small), &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(returned, 4u);

    TOKEN_ELEVATION elevation{};
    ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &returned));
    EXPECT_EQ(elevation.TokenIsElevated, 1u);
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_EQ(openHandleCount(), handles);
}

TEST_F(SysInfo, PowerInformationHasOneRecordPerProcessor) {
    systemSources().processorCount = 3;
    systemSources().maxMhz = 2400;
    PROCESSOR_POWER_INFORMATION records[3] = {};
    // Room for two records is too small, because the buffer must hold one record for each of the 3
    // processors.
    EXPECT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records, 2 * sizeof(records[0])),
              STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(CallNtPowerInformation(ProcessorInformation, nullptr, 0, records, sizeof(records)),
              STATUS_SUCCESS);
    for (ULONG i = 0; i < 3; ++i) {
        // The records are numbered from 0 in order, and each carries the configured MaxMhz.
        EXPECT_EQ(records[i].Number, i);
        EXPECT_EQ(records[i].MaxMhz, 2400u);
    }
}
