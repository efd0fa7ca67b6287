/*
 * Tests how FilePath parses paths and the disk checks built on it, with the file type table built
 * in SetUp and cleared in TearDown. The table must be built first because FilePath takes its
 * directory and volume types from it, and updateFileType looks extensions up in it. The parsing
 * tests are table-driven and check each case field by field, with the input text as the failure
 * message. The disk tests make a temporary POSIX folder and map it to drive C: through win32().
 * useDrives swaps the drive and volume lists, so each existence check depends on both the real
 * files and the listed volumes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <windows.h>

#include "bkplatform/devices.h"
#include "bkplatform/system.h"
#include "common/file_path.h"
#include "common/file_types.h"
#include "common/volume_info.h"

using namespace Bk::GP;
namespace fs = std::filesystem;
namespace Devices = Bk::Platform::Devices;

namespace {

// "C:\tmp\..." for a POSIX path.
std::string win32(const fs::path& posix) {
    // The drive is added before the separators are converted, so /tmp/bk_path_ab12/a.txt becomes
    // C:\tmp\bk_path_ab12\a.txt; such paths pass volume checks only while C is in the list set by
    // useDrives.
    std::string out = "C:" + posix.string();
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

class FilePathTest : public ::testing::Test {
protected:
    // The ASSERT stops the test if the table cannot be built, since every expected fileType
    // pointer below comes from it.
    void SetUp() override { ASSERT_TRUE(FileTypeTable::init()); }
    // Clearing the global table after each test means additions made in one test, such as extra
    // extensions, never reach the next.
    void TearDown() override { FileTypeTable::clear(); }
};

TEST_F(FilePathTest, ParsesPaths) {
    // None means fileType stays null after parsing; in these cases only bare volumes and paths
    // ending in a separator get a type without updateFileType.
    enum TypeSlot { None, Unknown, Directory, Volume };
    struct Case {
        const char* text;
        const char* whole;
        const char* drive;
        const char* directory;
        const char* name;
        const char* extension;
        const char* subpath;
        // Raw kind number: 0 for the empty text, 1 for a path with a name, 2 for one ending in a
        // separator, 3 for a bare drive, server or share.
        int32_t kind;
        bool relative;
        TypeSlot type;
    } cases[] = {
        {"D:", "D:", "D:", "", "", "", "", 3, false, Volume},
        {"D:/a/b.txt", "D:\\a\\b.txt", "D:", "\\a\\", "b", ".txt", "", 1, false, None},
        {"//srv/share/x/y.png", "\\\\srv\\share\\x\\y.png", "\\\\srv\\share", "\\x\\", "y", ".png", "", 1,
         false, None},
        {"\\\\srv\\share", "\\\\srv\\share", "\\\\srv\\share", "", "", "", "", 3, false, Volume},
        {"\\\\srv", "\\\\srv", "\\\\srv", "", "", "", "", 3, false, Volume},
        {"data.bin<item", "data.bin", "", "", "data", ".bin", "<item", 1, true, None},
        {"C:\\d<x\\f.dat<a<<12>", "C:\\d<x\\f.dat", "C:", "\\d<x\\", "f", ".dat", "<a<<12>", 1, false, None},
        // The subpath is looked for before slashes become backslashes.
        {"C:/d/f<a/b", "C:\\d\\f", "C:", "\\d\\", "f", "", "<a/b", 1, false, None},
        {".profile", ".profile", "", "", ".profile", "", "", 1, true, None},
        {"C:\\home\\.profile", "C:\\home\\.profile", "C:", "\\home\\", ".profile", "", "", 1, false, None},
        {"a.b.c", "a.b.c", "", "", "a.b", ".c", "", 1, true, None},
        {"C:\\dir\\", "C:\\dir\\", "C:", "\\dir\\", "", "", "", 2, false, Directory},
        {"C:\\", "C:\\", "C:", "\\", "", "", "", 2, false, Directory},
        {"C:a.txt", "C:a.txt", "C:", "", "a", ".txt", "", 1, true, None},
        {"\\a.txt", "\\a.txt", "", "\\", "a", ".txt", "", 1, true, None},
        {"/home/u/a.txt", "\\home\\u\\a.txt", "", "\\home\\u\\", "a", ".txt", "", 1, true, None},
        {"C:\\\xC3\xA9t\xC3\xA9\\\xE6\xBC\xA2.t\xC3\xA9", "C:\\\xC3\xA9t\xC3\xA9\\\xE6\xBC\xA2.t\xC3\xA9",
         "C:", "\\\xC3\xA9t\xC3\xA9\\", "\xE6\xBC\xA2", ".t\xC3\xA9", "", 1, false, None},
        {"", "", "", "", "", "", "", 0, false, None},
    };
    // The subpath starts at the first '<' after the last separator, so in C:\d<x\f.dat<a<<12> the
    // '<' inside the directory stays there and the subpath is <a<<12>; names split at the last
    // dot, so a.b.c gives a.b and .c, while a leading dot as in .profile gives no extension.
    for (const auto& c : cases) {
        FilePath p(c.text);
        EXPECT_EQ(p.wholePath(), c.whole) << c.text;
        EXPECT_EQ(p.drive(), c.drive) << c.text;
        EXPECT_EQ(p.directory(), c.directory) << c.text;
        EXPECT_EQ(p.name(), c.name) << c.text;
        EXPECT_EQ(p.extension(), c.extension) << c.text;
        EXPECT_EQ(p.subpath(), c.subpath) << c.text;
        EXPECT_EQ(p.kind(), c.kind) << c.text;
        EXPECT_EQ(p.isRelative(), c.relative) << c.text;
        // fileType is compared by address, so the path must hold the very object owned by the
        // table.
        const FileType* expected = c.type == Volume      ? FileTypeTable::volumeType()
                                   : c.type == Directory ? FileTypeTable::directoryType()
                                   : c.type == Unknown   ? FileTypeTable::unknownType()
                                                         : nullptr;
        EXPECT_EQ(p.fileType(), expected) << c.text;
    }
}

TEST_F(FilePathTest, LongPathsAreCutAtTheParsingBuffer) {
    // The 20000-character text overflows the parse buffer: C: and the backslash take 3 of the 9999
    // kept characters and the name the other 9996, so the cut falls inside the name and .txt is
    // lost.
    FilePath p("C:\\" + std::string(20000, 'a') + ".txt");
    EXPECT_EQ(p.drive().size() + p.directory().size() + p.name().size() + p.extension().size(), 9999u);
    EXPECT_EQ(p.extension(), "");
}

TEST_F(FilePathTest, SetStartsAFreshPathAndClearEmptiesIt) {
    // The starting subpath <item shows that set discards all earlier parts instead of merging
    // them.
    FilePath p("c.dat<item");
    p.set("D:\\x.png");
    // A stored type here lets the next set be seen to reset fileType to null.
    EXPECT_TRUE(p.updateFileType());
    p.set("D:\\y.txt");
    EXPECT_EQ(p.subpath(), "");
    EXPECT_EQ(p.fileType(), nullptr);
    EXPECT_EQ(p.name(), "y");

    // The copy is taken before clear, so it keeps the whole path after the original is emptied.
    FilePath copy = p;
    EXPECT_EQ(copy.wholePath(), "D:\\y.txt");
    p.clear();
    EXPECT_EQ(p.wholePath(), "");
    EXPECT_EQ(p.kind(), FilePath::kUnset);
    EXPECT_EQ(p.name(), "");
    // A cleared path reports not relative, like the empty-text case in ParsesPaths.
    EXPECT_FALSE(p.isRelative());
}

TEST_F(FilePathTest, SetDirectoryAndAppendFolders) {
    FilePath p;
    // With the flag set, the result is a directory path with no name, slashes turned into
    // backslashes and a trailing separator added.
    p.setDirectory("C:/data", true);
    EXPECT_EQ(p.kind(), FilePath::kDirectory);
    EXPECT_EQ(p.wholePath(), "C:\\data\\");
    EXPECT_EQ(p.fileType(), FileTypeTable::directoryType());

    FilePath file("D:\\a\\b.txt");
    // With the flag clear, the name and extension are kept, and so is the old drive, because the
    // new text has none: D:\a\b.txt becomes D:\x\y\b.txt.
    file.setDirectory("/x/y", false);
    EXPECT_EQ(file.wholePath(), "D:\\x\\y\\b.txt");
    EXPECT_EQ(file.kind(), FilePath::kFile);
    // true gives the drive plus directory, false the directory part alone.
    EXPECT_EQ(file.getDirectory(true), "D:\\x\\y\\");
    EXPECT_EQ(file.getDirectory(false), "\\x\\y\\");

    FilePath volume("E:");
    // A volume has no name to keep, so E: turns into the directory path E:\top\.
    volume.setDirectory("\\top", false);
    EXPECT_EQ(volume.wholePath(), "E:\\top\\");
    EXPECT_EQ(volume.kind(), FilePath::kDirectory);

    struct Case {
        const char* path;
        bool withMakerFolder;
        const char* name;
        const char* expected;
    } cases[] = {
        {"D:\\Data\\", true, "Tools", "D:\\Data\\Brellwick\\Tools\\"},
        {"D:\\Data\\f.txt", true, "Tools", "D:\\Data\\Brellwick\\Tools\\f.txt"},
        {"D:\\Data\\f.txt", false, "Tools", "D:\\Data\\Tools\\f.txt"},
        {"D:\\Data\\", true, nullptr, "D:\\Data\\Brellwick\\"},
        {"D:\\Data\\", true, "", "D:\\Data\\Brellwick\\"},
        {"D:\\Data\\f.txt", false, nullptr, "D:\\Data\\f.txt"},
    };
    // The maker folder goes in first when asked, then the named folder, after the existing
    // directory and before any file name; a null or empty name adds no folder, so false with null
    // leaves the path as it was.
    for (const auto& c : cases) {
        FilePath path(c.path);
        FilePath::appendFolders(path, c.withMakerFolder, c.name);
        EXPECT_EQ(path.wholePath(), c.expected) << c.path;
    }
}

TEST_F(FilePathTest, UpdateFileTypeStoresKnownTypesOnly) {
    FilePath png("D:\\x.png");
    EXPECT_TRUE(png.updateFileType());
    // Fixed type slot 13 is the entry that png maps to.
    EXPECT_EQ(png.fileType(), FileTypeTable::fixedType(13));
    // Once the type is stored, a second call returns false.
    EXPECT_FALSE(png.updateFileType());

    FilePath jpg("x.JPG");
    // Lookup ignores case, so JPG finds the JPEG entry.
    EXPECT_TRUE(jpg.updateFileType());
    EXPECT_EQ(jpg.fileType()->singularName, "JPEG File");

    // Unknown extension, no extension, wildcard extension, directory and volume: none stores a
    // type, and the type set at parse time stays as it was.
    for (const char* text : {"D:\\x.zzz", "D:\\noext", "D:\\x.*", "D:\\dir\\", "D:"}) {
        FilePath p(text);
        const FileType* before = p.fileType();
        EXPECT_FALSE(p.updateFileType()) << text;
        EXPECT_EQ(p.fileType(), before) << text;
    }
}

// A temporary folder, the drive table and the volume list for the existence tests.
class FilePathOnDisk : public FilePathTest {
protected:
    // Two small files and one subfolder, with only drive C listed, so the paths win32 builds
    // resolve to a listed volume.
    void SetUp() override {
        FilePathTest::SetUp();
        char pattern[] = "/tmp/bk_path_XXXXXX";
        // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        std::ofstream(root / "a.txt") << "x";
        std::ofstream(root / "b.txt") << "y";
        fs::create_directory(root / "sub");
        useDrives({{u'C', 3, true, true}});
    }
    // Shared platform state is undone in this order: volume list, drive list, fake current
    // directory, then the folder, before the table is cleared.
    void TearDown() override {
        VolumeInfo::shutdown();
        Devices::resetDrives();
        Bk::Platform::setFakeCurrentDirectory(std::nullopt);
        fs::remove_all(root);
        FilePathTest::TearDown();
    }
    // The volume list is shut down before the drives change and rebuilt after, so it matches the
    // new drive list; a failed init stops the test.
    void useDrives(std::vector<Devices::Drive> drives) {
        VolumeInfo::shutdown();
        Devices::setDrives(std::move(drives));
        ASSERT_TRUE(VolumeInfo::init());
    }

    fs::path root;
};

TEST_F(FilePathOnDisk, FileExistsNeedsAListedVolumeAndOneExistingFile) {
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {win32(root / "a.txt"), true},
        {"c" + win32(root / "a.txt").substr(1), true}, // the drive is upper-cased for the volume test
        {root.string() + "/a.txt", true},
        {win32(root / "missing.txt"), false},
        {win32(root / "sub"), true},
        {win32(root / "sub") + "\\", false},
        {win32(root / "*.txt"), false}, // wildcards never match
        {win32(root / "?.txt"), false},
        {win32(root / "a.tx?"), false},
        {"D:\\a.txt", false},
        {win32(root / "missing.dat") + "<item", false},
        {"", false},
    };
    // A driveless POSIX path needs no listed volume, while a path with a trailing separator, a
    // wildcard or an unlisted drive fails even when a matching entry exists.
    for (const auto& c : cases)
        EXPECT_EQ(FilePath::fileExists(FilePath(c.path)), c.exists) << c.path;

    // With "C:" missing from the volume list a drive path fails, even for an existing file.
    useDrives({{u'D', 3, true, true}});
    // With only D listed, the C: form of an existing file fails, while the driveless form still
    // passes.
    EXPECT_FALSE(FilePath::fileExists(FilePath(win32(root / "a.txt"))));
    EXPECT_TRUE(FilePath::fileExists(FilePath(root.string() + "/a.txt")));
}

TEST_F(FilePathOnDisk, FileExistsLooksTheSubpathUpInTheContainer) {
    // A plain file is no container: the item cannot be found.
    EXPECT_FALSE(FilePath::fileExists(FilePath(win32(root / "a.txt") + "<item")));
    // Both the named subpath and the <<12> form fail when the container is a plain text file.
    EXPECT_FALSE(FilePath::fileExists(FilePath(win32(root / "a.txt") + "<<12>")));
}

TEST_F(FilePathOnDisk, DirectoryExistsKeepsTheSeparatorOfRoots) {
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {"C:\\", true},
        {"c:\\", true},
        {"\\", true},
        {win32(root) + "\\", true},
        {win32(root / "sub") + "\\", true},
        {win32(root / "a.txt"), true}, // the directory of a file path
        {win32(root / "missing") + "\\", false},
        {win32(root / "a.txt") + "\\", false},
        {"D:\\", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FilePath::directoryExists(FilePath(c.path)), c.exists) << c.path;

    useDrives({{u'D', 3, true, true}});
    EXPECT_FALSE(FilePath::directoryExists(FilePath("C:\\")));
    EXPECT_TRUE(FilePath::directoryExists(FilePath("\\")));
}

TEST_F(FilePathOnDisk, CreateIfMissingNeedsATypedFilePath) {
    FilePath untyped(win32(root / "new.txt"));
    untyped.updateFileType();
    // updateFileType stores no type for .txt, so createIfMissing refuses and no file appears.
    EXPECT_FALSE(FilePath::createIfMissing(untyped));
    EXPECT_FALSE(fs::exists(root / "new.txt"));

    FilePath created(win32(root / "new.xml"));
    ASSERT_TRUE(created.updateFileType());
    EXPECT_TRUE(FilePath::createIfMissing(created));
    EXPECT_TRUE(fs::exists(root / "new.xml"));
    EXPECT_EQ(fs::file_size(root / "new.xml"), 0u);

    std::ofstream(root / "old.xml") << "keep";
    FilePath existing(win32(root / "old.xml"));
    existing.updateFileType();
    // An existing file counts as success and is left alone: its 4 bytes remain.
    EXPECT_TRUE(FilePath::createIfMissing(existing));
    EXPECT_EQ(fs::file_size(root / "old.xml"), 4u);

    FilePath nowhere(win32(root / "missing" / "x.xml"));
    nowhere.updateFileType();
    // A missing parent folder is not created, and a directory path has no file to make, so both
    // calls fail.
    EXPECT_FALSE(FilePath::createIfMissing(nowhere));
    EXPECT_FALSE(FilePath::createIfMissing(FilePath(win32(root / "sub") + "\\")));
}

TEST_F(FilePathOnDisk, GetCurrentDirectoryRefusesLongDirectories) {
    FilePath cwd("stale.txt");
    ASSERT_TRUE(FilePath::getCurrentDirectory(cwd));
    EXPECT_EQ(cwd.kind(), FilePath::kDirectory);
    EXPECT_EQ(cwd.wholePath(), win32(fs::current_path()) + (fs::current_path() == "/" ? "" : "\\"));
    EXPECT_EQ(cwd.name(), "");

    struct Case {
        size_t length;
        bool accepted;
    } cases[] = {{1023, true}, {1024, false}, {5000, false}};
    for (const auto& c : cases) {
        Bk::Platform::setFakeCurrentDirectory(u"C:\\" + std::u16string(c.length - 3, u'd'));
        FilePath path("x.txt");
        EXPECT_EQ(FilePath::getCurrentDirectory(path), c.accepted) << c.length;
        if (c.accepted) {
            EXPECT_EQ(path.wholePath().size(), c.length + 1) << c.length;
        } else {
            EXPECT_EQ(path.wholePath(), "") << c.length;
        }
    }
}

TEST_F(FilePathOnDisk, SpecialFoldersBecomeDirectoryPaths) {
    // HOME is restored before any ASSERT, so a failing check cannot leave the changed value for
    // later tests.
    const char* oldHome = getenv("HOME");
    std::optional<std::string> saved = oldHome ? std::optional<std::string>(oldHome) : std::nullopt;
    setenv("HOME", root.c_str(), 1);
    FilePath profile("x.txt");
    bool got = FilePath::getSpecialFolder(CSIDL_PROFILE, profile);
    FilePath unknown("x.txt");
    // An unhandled id makes the call fail and leaves the path text as it was.
    bool gotUnknown = FilePath::getSpecialFolder(0x99, unknown);
    if (saved)
        setenv("HOME", saved->c_str(), 1);
    else
        unsetenv("HOME");

    ASSERT_TRUE(got);
    EXPECT_EQ(profile.wholePath(), win32(root) + "\\");
    EXPECT_EQ(profile.kind(), FilePath::kDirectory);
    EXPECT_TRUE(FilePath::directoryExists(profile));
    EXPECT_FALSE(gotUnknown);
    EXPECT_EQ(unknown.wholePath(), "x.txt");
}

} // namespace
