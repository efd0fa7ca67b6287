/*
 * Tests the Windows API emulation against what Windows does: global and local memory blocks with
 * their lock counts and heap accounting, command-line splitting and quoting, fake modules loaded
 * by name, the program's own file name, and registered clipboard format ids. The helper split runs
 * a line through CommandLineToArgvW and checks that the returned array is null-terminated and
 * freed, so every command-line test also checks that contract. ownPath gives the running
 * executable as a Win32 path, which is the expected value wherever the emulation reports the
 * program itself. Tests that change process-wide state, such as the command line or the installed
 * fake modules, restore it before they end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bkplatform/process.h"
#include "core/paths.h"
#include "core/utf.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

// On a null array this records a failure and returns an empty list, so the caller's comparison
// fails instead of crashing. argv[count] must be null, and LocalFree returning null means the
// array was freed.
std::vector<std::u16string> split(const std::u16string& line) {
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    EXPECT_NE(argv, nullptr);
    if (!argv) return {};
    std::vector<std::u16string> arguments(argv, argv + count);
    EXPECT_EQ(argv[count], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);
    return arguments;
}

// readlink does not terminate the buffer, so the count n bounds the view. The POSIX path is then
// turned into the Win32 form that the emulated calls report.
std::u16string ownPath() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
    return toWin32Path(std::string_view(buffer, static_cast<size_t>(n)));
}

using Args = std::vector<std::u16string>;

} // namespace

// heapBlocks counts live blocks. Its rise by two, and its return to before after the frees, shows
// that each allocation is one block and each free releases it.
TEST(GlobalMemory, FixedAndMovableBlocks) {
    const size_t before = heapBlocks();

    HGLOBAL fixed = GlobalAlloc(GMEM_FIXED, 8);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(GlobalLock(fixed), fixed); // the handle is the address
    EXPECT_EQ(GlobalSize(fixed), 8u);
    // Setting 77 first shows that unlocking a fixed block returns FALSE and also resets the last
    // error to success.
    SetLastError(77);
    EXPECT_FALSE(GlobalUnlock(fixed));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // GHND is movable and zero-filled: its lock gives an address that differs from the handle, and
    // all 16 bytes read zero.
    HGLOBAL movable = GlobalAlloc(GHND, 16);
    ASSERT_NE(movable, nullptr);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(movable));
    ASSERT_NE(bytes, nullptr);
    EXPECT_NE(static_cast<void*>(bytes), movable);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(16, 0));
    // The second lock returns the same address and raises the lock count to two. The first unlock
    // then returns TRUE, the second returns FALSE with success, and a third returns FALSE with
    // ERROR_NOT_LOCKED.
    EXPECT_EQ(GlobalLock(movable), bytes);
    EXPECT_TRUE(GlobalUnlock(movable)); // still locked once
    EXPECT_FALSE(GlobalUnlock(movable));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_FALSE(GlobalUnlock(movable));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_EQ(GlobalSize(movable), 16u);
    EXPECT_EQ(heapBlocks(), before + 2);

    // A zero-byte LPTR block still gets a non-null handle. GlobalSize accepts this local handle
    // and reports 0.
    HLOCAL empty = LocalAlloc(LPTR, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(GlobalSize(empty), 0u);

    EXPECT_EQ(GlobalFree(fixed), nullptr);
    EXPECT_EQ(GlobalFree(movable), nullptr);
    EXPECT_EQ(LocalFree(empty), nullptr);
    EXPECT_EQ(heapBlocks(), before);
    // A block freed already is no block: it comes back, with the error.
    EXPECT_EQ(GlobalFree(fixed), fixed);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Once freed, the handle locks to null and sizes to 0. Freeing null returns null.
    EXPECT_EQ(GlobalLock(movable), nullptr);
    EXPECT_EQ(GlobalSize(movable), 0u);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// The first token ends at whitespace or its closing quote, with backslashes kept as they are.
// Later tokens follow the backslash rules: three backslashes before a quote give one backslash and
// a literal quote, and four give two backslashes and open a quoted span.
TEST(CommandLine, SplitsAsWindowsDoes) {
    struct Case {
        std::u16string line;
        Args arguments;
    } cases[] = {
        {u"prog a b", {u"prog", u"a", u"b"}},
        {u"\"C:\\Program Files\\x.exe\" arg", {u"C:\\Program Files\\x.exe", u"arg"}},
        {u"C:\\a\\\\b.exe x", {u"C:\\a\\\\b.exe", u"x"}}, // no escapes in the program name
        {u"prog \"a b\" c", {u"prog", u"a b", u"c"}},
        {u"prog a\\\\\\\"b", {u"prog", u"a\\\"b"}},       // 2n+1 backslashes: n and a quote
        {u"prog a\\\\\\\\\"b c\"", {u"prog", u"a\\\\b c"}}, // 2n: n, and the quote opens
        {u"prog a\\\\b \\x", {u"prog", u"a\\\\b", u"\\x"}}, // backslashes elsewhere stay
        {u"prog \"c:\\dir\\\" next", {u"prog", u"c:\\dir\" next"}},
        {u"prog \"a\"\"b\"", {u"prog", u"a\"b"}},
        {u"prog \"a\"\"b c\"", {u"prog", u"a\"b", u"c"}}, // the doubled quote closes
        {u"prog a\"b c\"d", {u"prog", u"ab cd"}},
        {u"prog \"\" x", {u"prog", u"", u"x"}},
        {u"prog \"open", {u"prog", u"open"}},
        {u"prog\ta\t\tb  ", {u"prog", u"a", u"b"}},
        {u" prog a", {u"", u"prog", u"a"}},
        {u"\"prog\"", {u"prog"}},
    };
    // A leading space gives an empty program name, and an unclosed quote runs to the end of the
    // line. On failure the message shows the line in UTF-8.
    for (const Case& c : cases)
        EXPECT_EQ(split(c.line), c.arguments) << utf16ToUtf8(c.line);

    // An empty line yields only the executable's path. A null count pointer makes the call return
    // null with ERROR_INVALID_PARAMETER.
    EXPECT_EQ(split(u""), Args{ownPath()});
    EXPECT_EQ(CommandLineToArgvW(u"x", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// quoteCommandLine must give a line that splits back into exactly this list. The list includes an
// empty argument, embedded quotes, trailing backslashes that a closing quote could otherwise
// escape, a tab, non-ASCII text and a UNC-style path.
TEST(CommandLine, QuotingGivesTheArgumentsBack) {
    const Args tricky = {u"C:\\My Programs\\up.exe", u"plain", u"two words", u"", u"a\"b", u"end\\",
                         u"both \\", u"\\\\\"", u"tab\there", u"\u00FCber", u"\\\\server\\share"};
    EXPECT_EQ(split(quoteCommandLine(tricky)), tricky);

    // Without a test's line, the program's own arguments.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Each argument in /proc/self/cmdline ends with a NUL. After the last one, at becomes
    // raw.size() and the loop stops.
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Args own;
    for (size_t at = 0; at < raw.size(); at = raw.find('\0', at) + 1)
        own.push_back(utf8ToUtf16(raw.c_str() + at));
    EXPECT_EQ(split(GetCommandLineW()), own);

    // setCommandLine overrides what GetCommandLineW returns, and nullopt brings back the real
    // arguments. The pointer taken before the reset must still read the override text.
    setCommandLine(u"updater.exe \"C:\\file one.bin\"");
    LPWSTR line = GetCommandLineW();
    EXPECT_EQ(split(line), (Args{u"updater.exe", u"C:\\file one.bin"}));
    setCommandLine(std::nullopt);
    EXPECT_EQ(split(GetCommandLineW()), own);
    // Texts handed out before stay readable for the life of the process.
    EXPECT_EQ(std::u16string(line), u"updater.exe \"C:\\file one.bin\"");
}

// Shcore fails to load with ERROR_MOD_NOT_FOUND until it is installed. After that, names match
// regardless of case, extension or directory, and each load adds one reference.
TEST(Modules, ShcoreIsAbsentUntilATestInstallsIt) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(u"Shcore.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

    using GetDpi = HRESULT(WINAPI*)(HANDLE, int, UINT*, UINT*);
    // The lambda captures nothing, so it converts to the function-pointer type. It reports 144 for
    // both axes.
    static const GetDpi fake = [](HANDLE, int, UINT* x, UINT* y) -> HRESULT {
        *x = *y = 144;
        return S_OK;
    };
    installFakeModule("Shcore.dll", {fakeExport("GetDpiForMonitor", fake)});
    HMODULE shcore = LoadLibraryW(u"SHCORE");
    ASSERT_NE(shcore, nullptr);
    EXPECT_EQ(LoadLibraryW(u"C:\\Windows\\System32\\shcore.DLL"), shcore);
    EXPECT_EQ(fakeModuleReferences("shcore"), 2);
    auto getDpi = reinterpret_cast<GetDpi>(GetProcAddress(shcore, "GetDpiForMonitor"));
    ASSERT_NE(getDpi, nullptr);
    UINT x = 0, y = 0;
    EXPECT_EQ(getDpi(nullptr, 0, &x, &y), S_OK);
    EXPECT_EQ(x, 144u);
    // An export that was never installed gives null with ERROR_PROC_NOT_FOUND.
    EXPECT_EQ(GetProcAddress(shcore, "SetProcessDpiAwareness"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Two loads allow two frees. The third free returns FALSE, and the reference count stays at 0.
    EXPECT_TRUE(FreeLibrary(shcore));
    EXPECT_TRUE(FreeLibrary(shcore));
    EXPECT_FALSE(FreeLibrary(shcore)); // more frees than loads
    EXPECT_EQ(fakeModuleReferences("shcore"), 0);

    // After removal the old handle no longer resolves exports, failing with ERROR_MOD_NOT_FOUND,
    // while kernel32 still loads.
    removeFakeModules();
    EXPECT_EQ(GetProcAddress(shcore, "GetDpiForMonitor"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryW(u"Shcore.dll"), nullptr);
    EXPECT_NE(LoadLibraryW(u"kernel32.dll"), nullptr);
}

// A null module and the handle from GetModuleHandleW(nullptr) both give ownPath. The return value
// is its length without the terminator.
TEST(Modules, TheProgramsFileName) {
    const std::u16string path = ownPath();
    WCHAR buffer[MAX_PATH + 1];
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1), path.size());
    EXPECT_EQ(std::u16string(buffer), path);
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buffer, MAX_PATH + 1), path.size());

    // Cut to the buffer, terminated, as on Windows.
    EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 4), 4u);
    // A buffer of 4 returns 4 and holds 3 characters plus the terminator.
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buffer), path.substr(0, 3));

    // A module other than the program, here user32, reports no file name and returns 0.
    EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(u"user32"), buffer, MAX_PATH + 1), 0u);
}

// Registered ids start at 0xC000, one id per name compared without case. The A and W forms share
// that id.
TEST(ClipboardFormats, OneIdPerNameWhateverItsCase) {
    const UINT first = RegisterClipboardFormatA("brellwick.test.first");
    const UINT second = RegisterClipboardFormatW(u"brellwick.test.second");
    EXPECT_GE(first, 0xC000u);
    EXPECT_GE(second, 0xC000u);
    EXPECT_NE(first, second);
    EXPECT_EQ(RegisterClipboardFormatA("brellwick.test.first"), first);
    EXPECT_EQ(RegisterClipboardFormatW(u"BRELLWICK.Test.First"), first);
    EXPECT_EQ(RegisterClipboardFormatA("\xC3\xBC-format"), RegisterClipboardFormatW(u"\u00DC-FORMAT"));

    // An empty or null name fails with ERROR_INVALID_PARAMETER. Names are limited to 255
    // characters: 256 fails and 255 succeeds.
    EXPECT_EQ(RegisterClipboardFormatA(""), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegisterClipboardFormatW(nullptr), 0u);
    EXPECT_EQ(RegisterClipboardFormatA(std::string(256, 'x').c_str()), 0u);
    EXPECT_NE(RegisterClipboardFormatA(std::string(255, 'x').c_str()), 0u);
}
