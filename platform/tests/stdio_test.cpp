/*
 * Checks the CRT file layer of the win32 shim against real files in a new temporary directory. It
 * covers opening wide paths with mode strings, 64-bit seek and tell, close-on-exec descriptors,
 * the mapping from descriptor to HANDLE, byte-range locks, CreateFileW with CREATE_NEW and
 * resource lookup in a program without resources. The CrtFiles fixture makes the directory in
 * SetUp and removes it with its contents in TearDown, so each test starts with an empty directory.
 * Tests reach a file by two spellings, the widened POSIX path and the same path with a drive
 * letter, and both must name one file.
 */
#include <fcntl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <windows.h>

#include "win32/crt.h"

namespace {

class CrtFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the array must be writable and the
        // created name is read back from it.
        char pattern[] = "/tmp/bk_stdio_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    // remove_all deletes the directory together with whatever files the test left in it.
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::u16string wide(const std::string& name) const {
        const std::string path = dir + "/" + name;
        // Each byte becomes one UTF-16 unit, so only ASCII paths come through unchanged.
        return std::u16string(path.begin(), path.end());
    }
    // The same file as the system writes it: "C:\tmp\...".
    std::u16string system(const std::string& name) const {
        // As an example, "/tmp/bk_stdio_ab12/a.bin" becomes u"C:\tmp\bk_stdio_ab12\a.bin" once the
        // prefix is added and the slashes are turned.
        std::u16string path = u"C:" + wide(name);
        for (char16_t& c : path)
            if (c == u'/') c = u'\\';
        return path;
    }
    void create(const std::string& name, const std::string& bytes) const {
        // The temporary stream flushes and closes at the end of the statement, so the bytes are on
        // disk before the caller opens the file.
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }

    // Goes from the stream to its CRT descriptor and then to the HANDLE kept for that descriptor.
    static HANDLE osHandle(FILE* file) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))); }

    std::string dir;
};

} // namespace

TEST_F(CrtFiles, WideOpenModesAndSixtyFourBitPositions) {
    // The file is written through the drive-letter spelling and reopened below through the POSIX
    // one, so both spellings must resolve to the same file.
    FILE* out = _wfopen(system("a.bin").c_str(), u"wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::fwrite("0123456789", 1, 10, out), 10u);
    EXPECT_EQ(_ftelli64(out), 10);
    std::fclose(out);

    FILE* update = _wfopen(wide("a.bin").c_str(), u"r+b");
    ASSERT_NE(update, nullptr);
    // Seeking -3 from the end of the 10-byte file lands at 7, where "X" overwrites the '7'.
    EXPECT_EQ(_fseeki64(update, -3, SEEK_END), 0);
    EXPECT_EQ(_ftelli64(update), 7);
    EXPECT_EQ(std::fwrite("X", 1, 1, update), 1u);
    // On an update stream a write followed by a read needs a repositioning between them, so this
    // seek also flushes the "X" before the read.
    EXPECT_EQ(_fseeki64(update, 0, SEEK_SET), 0);
    char buffer[10] = {};
    EXPECT_EQ(std::fread(buffer, 1, 10, update), 10u);
    EXPECT_EQ(std::string(buffer, 10), "0123456X89");
    // A negative absolute position is refused with -1.
    EXPECT_EQ(_fseeki64(update, -1, SEEK_SET), -1);
    std::fclose(update);

    EXPECT_EQ(_wfopen(wide("missing.bin").c_str(), u"rb"), nullptr);
    // A path on drive D fails to open because the default drive list holds only C.
    EXPECT_EQ(_wfopen(u"D:\\a.bin", u"rb"), nullptr);
}

TEST_F(CrtFiles, StreamsAreNotInheritedByProgramsStarted) {
    create("c.bin", "abc");
    struct Case {
        const char* name;
        const char16_t* mode;
    } cases[] = {{"c.bin", u"rb"}, {"c.bin", u"r+b"}, {"w.bin", u"wb"}, {"a.bin", u"a+"}, {"x.bin", u"w+bx"}};
    // The cases cover read, update, write, append-update and exclusive-create modes. "c.bin"
    // exists beforehand for the two modes that need an existing file, and the other modes create
    // their own files.
    for (const auto& c : cases) {
        FILE* file = _wfopen(wide(c.name).c_str(), c.mode);
        ASSERT_NE(file, nullptr);
        // FD_CLOEXEC on the descriptor means that a program started through exec does not inherit
        // the stream.
        EXPECT_NE(fcntl(_fileno(file), F_GETFD) & FD_CLOEXEC, 0);
        std::fclose(file);
    }
}

TEST_F(CrtFiles, DirectoriesAreNeverOpened) {
    // errno is cleared first so that the EISDIR can only come from this call.
    errno = 0;
    // wide("") names the temporary directory itself, with a trailing slash.
    EXPECT_EQ(_wfopen(wide("").c_str(), u"rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(_wfopen(system("").c_str(), u"rb"), nullptr);
    EXPECT_EQ(_wfopen(wide("").c_str(), u"wb"), nullptr);
}

TEST_F(CrtFiles, OsHandleIsStablePerDescriptor) {
    create("h.bin", "abc");
    FILE* file = _wfopen(wide("h.bin").c_str(), u"rb");
    ASSERT_NE(file, nullptr);
    const HANDLE handle = osHandle(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A second query must return the same HANDLE rather than a new one.
    EXPECT_EQ(osHandle(file), handle);
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(handle, &size));
    EXPECT_EQ(size.QuadPart, 3);
    std::fclose(file);
    // The error inputs, descriptor -1 and a null stream, give INVALID_HANDLE_VALUE and -1.
    EXPECT_EQ(_get_osfhandle(-1), reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(_fileno(nullptr), -1);
}

// Two handles of one process exclude each other; the lock goes with its handle.
TEST_F(CrtFiles, LocksArePerHandle) {
    create("l.bin", "data");
    FILE* first = _wfopen(wide("l.bin").c_str(), u"rb");
    FILE* second = _wfopen(wide("l.bin").c_str(), u"rb");
    ASSERT_TRUE(first && second);
    OVERLAPPED whole{};
    // LOCKFILE_FAIL_IMMEDIATELY makes a conflicting request return FALSE at once instead of
    // waiting.
    const DWORD now = LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK;
    // The offset is 0 from the zeroed OVERLAPPED, and 0xFFFFFFFF in both the low and high length
    // covers the whole 64-bit range of the file.
    ASSERT_TRUE(LockFileEx(osHandle(first), now, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));
    EXPECT_FALSE(LockFileEx(osHandle(second), now, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);

    // A waiting lock is granted once the holder unlocks.
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        OVERLAPPED range{};
        // Without LOCKFILE_FAIL_IMMEDIATELY this call blocks until the first handle unlocks.
        EXPECT_TRUE(LockFileEx(osHandle(second), LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFF, 0xFFFFFFFF, &range));
        granted = true;
    });
    // While the first handle still holds the lock the waiter cannot have succeeded, so this check
    // does not depend on timing.
    EXPECT_FALSE(granted.load());
    EXPECT_TRUE(UnlockFileEx(osHandle(first), 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));
    waiter.join();
    EXPECT_TRUE(granted.load());
    // The second handle now holds the lock, so the first handle is refused.
    EXPECT_FALSE(LockFileEx(osHandle(first), now, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));

    // Closing the stream releases its lock.
    std::fclose(second);
    EXPECT_TRUE(LockFileEx(osHandle(first), now, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole));
    std::fclose(first);
    // An invalid handle fails instead of locking anything.
    EXPECT_FALSE(LockFileEx(INVALID_HANDLE_VALUE, now, 0, 1, 0, &whole));
}

TEST_F(CrtFiles, CreateNewFailsWhenTheFileExists) {
    const DWORD access = 0xC01F0000;
    HANDLE created = CreateFileW(system("n.bin").c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(created, nullptr), 0u);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(created, "12345", 5, &written, nullptr));
    // high starts at 7 so that the check proves GetFileSize writes the upper half, which is 0 for
    // a 5-byte file.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(created, &high), 5u);
    EXPECT_EQ(high, 0u);
    CloseHandle(created);
    // CREATE_NEW on a name that now exists returns INVALID_HANDLE_VALUE and sets
    // ERROR_FILE_EXISTS.
    EXPECT_EQ(CreateFileW(system("n.bin").c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST(Resources, ProgramWithoutATableFindsNone) {
    // The test program has no resource table, so the lookup fails at the type, and the null
    // handles give null and zero.
    EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(1), "RCDATA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(LoadResource(nullptr, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(nullptr, nullptr), 0u);
}
