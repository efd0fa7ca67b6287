/*
 * Checks the Win32 file lookup calls against a real scratch directory: FindFirstFileW and its
 * companions, GetFileAttributesW and GetFileAttributesExW, GetCurrentDirectoryW, _wsplitpath and
 * SHGetFolderPathW. Each fixture test builds a fresh tree under /tmp in SetUp and deletes it in
 * TearDown. win32 turns the tree's POSIX paths into the C:-rooted backslash form the calls are
 * given. Found names come back as UTF-16 and are narrowed into std::string sets, so comparisons
 * ignore order. The special-folder test steers the answers through HOME and XDG variables, which
 * an Environment object puts back when the test ends.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <windows.h>

#include "bkplatform/system.h"

namespace fs = std::filesystem;

namespace {

std::u16string widen(const std::string& text) {
    return std::u16string(text.begin(), text.end()); // ASCII test paths
}

// Truncates each UTF-16 unit to one byte up to the terminator, which is enough for failure
// messages and for comparing the ASCII names the tests create.
std::string narrow(const char16_t* text) {
    std::string out;
    for (; *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

// "C:\tmp\..." for a POSIX path.
std::u16string win32(const fs::path& posix) {
    // Example: /tmp/x becomes C:/tmp/x here and C:\tmp\x after the loop.
    std::u16string out = u"C:" + widen(posix.string());
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

class TempTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/bk_find_XXXXXX";
        // A failed ASSERT in SetUp stops the test before anything uses root.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        // Every file holds the five bytes of "12345", the size RecordsCarrySizeAndAttributes
        // expects; the names mix case, an extensionless name and a dot name for the wildcard and
        // attribute cases.
        for (const char* name : {"a.txt", "B.TXT", "abc.dat", "noext", ".hidden"})
            std::ofstream(root / name) << "12345";
        // The one subdirectory gives the directory attribute and the s?b and s* matches.
        fs::create_directory(root / "sub");
    }
    // Removes the whole tree, including files a test added or made read-only.
    void TearDown() override { fs::remove_all(root); }

    fs::path root;
};

using FindFiles = TempTree;

// Runs a full FindFirstFileW/FindNextFileW enumeration and returns the names found; on failure it
// returns an empty set and, when asked, the error code, which is how callers tell a failed search
// from an empty result.
std::set<std::string> findAll(const std::u16string& pattern, DWORD* error = nullptr) {
    std::set<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) {
        if (error) *error = GetLastError();
        return names;
    }
    do
        names.insert(narrow(data.cFileName));
    while (FindNextFileW(search, &data));
    // A normal end of the enumeration leaves ERROR_NO_MORE_FILES; any other code means
    // FindNextFileW stopped for another reason.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // A second close of the same handle must fail, showing the first really released it.
    EXPECT_FALSE(FindClose(search));
    return names;
}

TEST_F(FindFiles, WildcardsMatchTheLastComponentAsWindowsDoes) {
    using Names = std::set<std::string>;
    struct Case {
        const char* pattern;
        Names expected;
    } cases[] = {
        {"*.txt", {"a.txt", "B.TXT"}},
        {"?.TxT", {"a.txt", "B.TXT"}},
        {"a*", {"a.txt", "abc.dat"}},
        {"*.*", {".", "..", "a.txt", "B.TXT", "abc.dat", "noext", ".hidden", "sub"}},
        {"*", {".", "..", "a.txt", "B.TXT", "abc.dat", "noext", ".hidden", "sub"}},
        {"s?b", {"sub"}},
        {"a*c*", {"abc.dat"}},
        {"a.txt", {"a.txt"}},
        {"??", {".."}},
        {"zz*", {}},
        {"A.TXT", {}}, // a name without wildcards is looked up as it is
    };
    for (const auto& c : cases) {
        DWORD error = 0;
        EXPECT_EQ(findAll(win32(root) + u"\\" + widen(c.pattern), &error), c.expected) << c.pattern;
        if (c.expected.empty()) {
            EXPECT_EQ(error, ERROR_FILE_NOT_FOUND) << c.pattern;
        }
    }
    // POSIX paths and forward slashes find the same.
    EXPECT_EQ(findAll(widen((root / "*.txt").string())), (Names{"a.txt", "B.TXT"}));
}

TEST_F(FindFiles, RecordsCarrySizeAndAttributes) {
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW((win32(root) + u"\\abc.dat").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // 5 is the length of "12345" written in SetUp; nFileSizeHigh holds the upper 32 bits.
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A plain file reports exactly FILE_ATTRIBUTE_NORMAL, with no other bits.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u); // after 2014
    FindClose(search);

    // Only sub starts with s in the tree, so the first record is the directory.
    search = FindFirstFileW((win32(root) + u"\\s*").c_str(), &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(search);
}

TEST_F(FindFiles, PathsThatNameNoFileFail) {
    struct Case {
        std::u16string path;
        DWORD error;
    } cases[] = {
        {win32(root) + u"\\", ERROR_FILE_NOT_FOUND}, // a trailing separator
        {win32(root) + u"\\sub\\", ERROR_FILE_NOT_FOUND},
        {win32(root) + u"\\su*\\a.txt", ERROR_INVALID_NAME},
        {u"D:\\a.txt", ERROR_PATH_NOT_FOUND},
        {u"\\\\server\\share\\a.txt", ERROR_PATH_NOT_FOUND},
        {win32(root / "missing") + u"\\*", ERROR_PATH_NOT_FOUND},
        {u"", ERROR_FILE_NOT_FOUND},
    };
    // A trailing separator fails even on an existing directory. A wildcard before the last
    // component gives ERROR_INVALID_NAME. Another drive letter, a UNC path or a missing parent
    // directory gives ERROR_PATH_NOT_FOUND, while the empty path gives ERROR_FILE_NOT_FOUND.
    for (const auto& c : cases) {
        WIN32_FIND_DATAW data;
        EXPECT_EQ(FindFirstFileW(c.path.c_str(), &data), INVALID_HANDLE_VALUE) << narrow(c.path.c_str());
        EXPECT_EQ(GetLastError(), c.error) << narrow(c.path.c_str());
    }
}

using FileAttributes = TempTree;

TEST_F(FileAttributes, ReportDirectoriesFilesAndFailures) {
    struct Case {
        std::u16string path;
        DWORD attributes;
    } cases[] = {
        {win32(root / "a.txt"), FILE_ATTRIBUTE_NORMAL},
        {win32(root / "sub"), FILE_ATTRIBUTE_DIRECTORY},
        {win32(root / "sub") + u"\\", FILE_ATTRIBUTE_DIRECTORY},
        {win32(root / ".hidden"), FILE_ATTRIBUTE_HIDDEN},
        {u"C:\\", FILE_ATTRIBUTE_DIRECTORY},
        {u"\\", FILE_ATTRIBUTE_DIRECTORY},
        {u"c:\\", FILE_ATTRIBUTE_DIRECTORY},
        {widen((root / "sub").string()), FILE_ATTRIBUTE_DIRECTORY},
        {win32(root / "a.txt") + u"\\", INVALID_FILE_ATTRIBUTES},
        {win32(root / "missing"), INVALID_FILE_ATTRIBUTES},
        {win32(root / "*.txt"), INVALID_FILE_ATTRIBUTES},
        {u"D:\\", INVALID_FILE_ATTRIBUTES},
        {u"", INVALID_FILE_ATTRIBUTES},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes) << narrow(c.path.c_str());

    ::chmod((root / "a.txt").c_str(), 0444);
    // Removing every write bit with chmod 0444 makes the file report FILE_ATTRIBUTE_READONLY
    // alone.
    EXPECT_EQ(GetFileAttributesW(win32(root / "a.txt").c_str()), FILE_ATTRIBUTE_READONLY);
}

TEST_F(FileAttributes, ExtendedFormGivesTheSize) {
    // 70000 bytes is past 65535, so the size needs more than 16 bits of nFileSizeLow while
    // nFileSizeHigh stays 0.
    std::ofstream(root / "big.bin") << std::string(70000, 'x');
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(win32(root / "big.bin").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 70000u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    // A missing file fails with ERROR_FILE_NOT_FOUND, and the enum's end marker
    // GetFileExMaxInfoLevel is refused as an information level.
    EXPECT_FALSE(GetFileAttributesExW(win32(root / "none").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetFileAttributesExW(win32(root / "big.bin").c_str(), GetFileExMaxInfoLevel, &data));
}

TEST(CurrentDirectory, AnswersTheWorkingDirectoryOnDriveC) {
    std::u16string expected = win32(fs::current_path());
    WCHAR buffer[4096];
    // On success the count excludes the terminator: a working directory of /tmp gives C:\tmp and a
    // return of 6.
    ASSERT_EQ(GetCurrentDirectoryW(4096, buffer), expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);

    // Too small: the size needed, terminator included, and the buffer untouched.
    WCHAR small[2] = {u'x', u'y'};
    // When the buffer is too small the return is size()+1, so a caller can allocate exactly. A
    // buffer of exactly size() still lacks room for the terminator, and a zero length with a null
    // buffer is the plain size query.
    EXPECT_EQ(GetCurrentDirectoryW(2, small), expected.size() + 1);
    EXPECT_EQ(small[0], u'x');
    EXPECT_EQ(GetCurrentDirectoryW(static_cast<DWORD>(expected.size()), buffer), expected.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), expected.size() + 1);
}

TEST(CurrentDirectory, CanBeFakedForTests) {
    std::u16string fake = u"C:\\" + std::u16string(1021, u'd');
    Bk::Platform::setFakeCurrentDirectory(fake);
    WCHAR buffer[1025];
    EXPECT_EQ(GetCurrentDirectoryW(1024, buffer), 1025u);
    EXPECT_EQ(GetCurrentDirectoryW(1025, buffer), 1024u);
    EXPECT_EQ(std::u16string(buffer), fake);
    // Clearing the fake with std::nullopt brings back the real working directory for later tests.
    Bk::Platform::setFakeCurrentDirectory(std::nullopt);
    EXPECT_EQ(GetCurrentDirectoryW(1024, buffer), win32(fs::current_path()).size());
}

TEST(SplitPath, SplitsDriveDirectoryNameAndExtension) {
    struct Case {
        const char16_t* path;
        const char16_t* drive;
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
    } cases[] = {
        {u"C:\\dir\\sub\\file.txt", u"C:", u"\\dir\\sub\\", u"file", u".txt"},
        {u"d:/a/b.c.d", u"d:", u"/a/", u"b.c", u".d"},
        {u"C:file", u"C:", u"", u"file", u""},
        {u"\\dir\\", u"", u"\\dir\\", u"", u""},
        {u"dir/x.y\\name", u"", u"dir/x.y\\", u"name", u""},
        {u".profile", u"", u"", u"", u".profile"},
        {u"C:", u"C:", u"", u"", u""},
        {u"", u"", u"", u"", u""},
        {u"a.", u"", u"", u"a", u"."},
        {u"\u00e9\\\u00fc.t\u00e9", u"", u"\u00e9\\", u"\u00fc", u".t\u00e9"},
    };
    // A leading letter and colon becomes the drive. dir runs to the last separator of either kind,
    // so the dot in x.y does not start an extension. ext starts at the last dot of the final
    // component, so .profile is all extension and a trailing dot gives an extension of just ".".
    // Non-ASCII units split like any other.
    for (const auto& c : cases) {
        WCHAR drive[64], dir[64], name[64], ext[64];
        _wsplitpath(c.path, drive, dir, name, ext);
        EXPECT_EQ(std::u16string(drive), c.drive) << narrow(c.path);
        EXPECT_EQ(std::u16string(dir), c.dir) << narrow(c.path);
        EXPECT_EQ(std::u16string(name), c.name) << narrow(c.path);
        EXPECT_EQ(std::u16string(ext), c.ext) << narrow(c.path);
    }
    WCHAR name[8];
    // Null output pointers are skipped, so a caller can ask for just the name.
    _wsplitpath(u"C:\\x\\n.e", nullptr, nullptr, name, nullptr);
    EXPECT_EQ(std::u16string(name), u"n");
}

// Sets environment variables for one test and restores them.
class Environment {
public:
    // Only the first set of a name records its earlier value (nullopt when it was unset), so
    // repeated sets still restore what the process had before the test; a nullopt value unsets the
    // variable.
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved.count(name)) {
            const char* old = getenv(name);
            saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Puts every touched variable back, unsetting those that did not exist before.
    ~Environment() {
        for (const auto& [name, value] : saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

using SpecialFolders = TempTree;

TEST_F(SpecialFolders, ComeFromHomeAndTheXdgDirectories) {
    Environment env;
    fs::path home = root / "home", config = root / "config";
    // Only config is created; home and its Documents never exist, so the answers below come from
    // the variables and the file alone.
    fs::create_directories(config);
    // The file mixes a comment line, a $HOME-relative entry and an absolute one.
    std::ofstream(config / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n"
                                                "XDG_PUBLICSHARE_DIR=\"/srv/public\"\n";
    env.set("HOME", home.string());
    env.set("XDG_CONFIG_HOME", config.string());
    // With XDG_DATA_HOME and XDG_DOCUMENTS_DIR unset, and the file naming neither folder, those
    // folders fall back to .local/share and Documents under HOME.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("XDG_DOCUMENTS_DIR", std::nullopt);
    // A directory variable set in the environment, here the pictures one, is used as it stands.
    env.set("XDG_PICTURES_DIR", (root / "pics").string());

    struct Case {
        int csidl;
        std::u16string expected;
    } cases[] = {
        {CSIDL_PROFILE, win32(home)},
        {CSIDL_PERSONAL, win32(home / "Documents")},
        {CSIDL_MYMUSIC, win32(home / "Tunes")},
        {CSIDL_MYPICTURES, win32(root / "pics")},
        {CSIDL_COMMON_DOCUMENTS, u"C:\\srv\\public"},
        {CSIDL_APPDATA, win32(config)},
        {CSIDL_LOCAL_APPDATA, win32(home / ".local" / "share")},
        {CSIDL_PROGRAM_FILES, u"C:\\usr"},
        {CSIDL_PROGRAM_FILES_COMMON, u"C:\\usr\\share"},
        {CSIDL_SYSTEM, u"C:\\usr\\lib"},
        {CSIDL_PERSONAL | CSIDL_FLAG_CREATE, win32(home / "Documents")},
    };
    // Each answer is the Windows form of a POSIX directory. Music comes from the file with $HOME
    // expanded, public documents from its absolute entry and roaming app data from
    // XDG_CONFIG_HOME. The program, common and system folders are fixed places under /usr.
    for (const auto& c : cases) {
        WCHAR path[MAX_PATH];
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK) << c.csidl;
        EXPECT_EQ(std::u16string(path), c.expected) << c.csidl;
    }
    EXPECT_FALSE(fs::exists(home / "Documents")); // nothing is created

    WCHAR path[MAX_PATH];
    // An id the function does not map is answered with E_INVALIDARG.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x99, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
    // A HOME of 301 characters gives C: plus 301 units, more than the 260 of MAX_PATH, so the call
    // fails with E_INVALIDARG.
    env.set("HOME", "/" + std::string(300, 'h'));
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

} // namespace
