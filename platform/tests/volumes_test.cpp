/*
 * Checks the drive and volume calls against the drive list held by Devices. It covers the drive
 * string list ending in a double NUL and its two-call size protocol, drive types looked up by root
 * path, and opening a volume device to ask whether media is present. Tests replace the list with
 * setDrives or changeDrivesAfterNextQuery. The fixture's destructor calls resetDrives, so the next
 * test sees the default list, which holds only fixed drive C.
 */
#include <gtest/gtest.h>

#include <string>

#include "bkplatform/devices.h"
#include "bkplatform/diagnostics.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

class VolumesTest : public ::testing::Test {
protected:
    ~VolumesTest() override { Devices::resetDrives(); }
};

std::u16string driveStrings() {
    // A size of zero returns the length needed, including the final NUL.
    DWORD size = GetLogicalDriveStringsW(0, nullptr);
    // Filling the buffer with '#' shows which characters the second call wrote.
    std::u16string buffer(size, u'#');
    DWORD got = GetLogicalDriveStringsW(size, buffer.data());
    // On success the call returns the characters written without the last NUL, which is one less
    // than the size.
    EXPECT_EQ(got, size - 1);
    return buffer;
}

HANDLE openVolume(const char16_t* path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

TEST_F(VolumesTest, ByDefaultOnlyTheFixedDriveC) {
    // Each root is "C:\" followed by its NUL, and the list ends with one more NUL: 4 + 1 = 5
    // units.
    EXPECT_EQ(driveStrings(), std::u16string(u"C:\\\0\0", 5));
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"c:"), DRIVE_FIXED);
    // A null root is answered as drive C.
    EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_NO_ROOT_DIR);
    // Only a root names a drive, so a path below it does not.
    EXPECT_EQ(GetDriveTypeW(u"C:\\dir"), DRIVE_NO_ROOT_DIR);
}

TEST_F(VolumesTest, TheSizeQueryProtocol) {
    Devices::setDrives({{u'd', DRIVE_CDROM, false, true}, {u'A', DRIVE_REMOVABLE, false, true}});
    // Two drives need 4 units each plus the final NUL, which makes 9.
    EXPECT_EQ(GetLogicalDriveStringsW(0, nullptr), 9u);
    char16_t small[8];
    std::fill(std::begin(small), std::end(small), u'#');
    EXPECT_EQ(GetLogicalDriveStringsW(8, small), 9u) << "8 characters leave no room for the final NUL";
    EXPECT_EQ(small[0], u'#') << "nothing written";
    EXPECT_EQ(driveStrings(), std::u16string(u"A:\\\0D:\\\0\0", 9)) << "sorted, letters upper-cased";
    EXPECT_EQ(GetDriveTypeW(u"d:\\"), DRIVE_CDROM);
}

TEST_F(VolumesTest, ADriveArrivingBetweenTheQueries) {
    // The list changes only after the next query returns. The size call therefore sees only C and
    // returns 5, and the second call sees C and E and asks for 9.
    Devices::changeDrivesAfterNextQuery({{u'C', DRIVE_FIXED}, {u'E', DRIVE_REMOVABLE}});
    DWORD size = GetLogicalDriveStringsW(0, nullptr);
    EXPECT_EQ(size, 5u);
    std::u16string buffer(size, u'#');
    EXPECT_EQ(GetLogicalDriveStringsW(size, buffer.data()), 9u) << "the second call asks for more";
}

TEST_F(VolumesTest, VolumeDevicesAnswerTheMediaCheck) {
    Devices::setDrives({{u'C', DRIVE_FIXED},
                        {u'E', DRIVE_CDROM, false, true},
                        {u'F', DRIVE_REMOVABLE, true, true},
                        {u'G', DRIVE_REMOVABLE, true, false}});
    // Resetting the probe count means volumeProbes counts only this test's opens, 4 at the end,
    // which is one per open attempt, the failed ones included.
    Devices::resetVolumeProbes();
    size_t handles = openHandleCount();

    struct Case {
        const char16_t* path;
        bool opens;
        bool mediaPresent;
    } cases[] = {
        {u"\\\\.\\E:", true, false},
        {u"\\\\.\\f:", true, true},
        {u"\\\\.\\G:", false, false},
        {u"\\\\.\\H:", false, false},
    };
    // E opens without media and f, given in lowercase, opens with media. G is in the list but does
    // not open, and H is not in the list at all.
    for (const auto& c : cases) {
        HANDLE h = openVolume(c.path);
        ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        if (!c.opens) continue;
        DWORD bytes = 7;
        // IOCTL_STORAGE_CHECK_VERIFY succeeds only when media is present and sets ERROR_NOT_READY
        // otherwise. bytes starts at 7 so that the check proves it is set to 0 either way.
        BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &bytes, nullptr);
        EXPECT_EQ(ok != FALSE, c.mediaPresent);
        if (!c.mediaPresent) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
        }
        EXPECT_EQ(bytes, 0u);
        // This other control code is refused with ERROR_INVALID_FUNCTION.
        EXPECT_FALSE(DeviceIoControl(h, 0x2D4801, nullptr, 0, nullptr, 0, &bytes, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
        EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(Devices::volumeProbes(), 4u);
    // Every volume handle that opened was closed, so the count is back where it started.
    EXPECT_EQ(openHandleCount(), handles);
}
