/*
 * Tests VolumeInfo's drive list against a scripted drive table. init scans the table into entries
 * of name, flags and letter, find looks entries up without rescanning, and device-change
 * broadcasts delivered through DeviceNotification add or remove entries. Each test's fixture
 * acquires allocator A, starts notifications, and clears the probe counter and debug output first.
 * Afterwards it shuts VolumeInfo down before stopping notifications and releasing the pool, and it
 * resets the drive table last. listed() flattens the list into "name=flags" strings so whole lists
 * compare at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bkplatform/devices.h"
#include "bkplatform/diagnostics.h"
#include "common/allocators.h"
#include "common/device_notification.h"
#include "common/volume_info.h"

using namespace Bk::GP;
namespace Devices = Bk::Platform::Devices;
using Drive = Devices::Drive;

namespace {

std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& v : VolumeInfo::volumes()) out.push_back(v.name + "=" + std::to_string(v.flags));
    return out;
}

using Names = std::vector<std::string>;

class VolumeInfoTest : public ::testing::Test {
protected:
    VolumeInfoTest() {
        allocatorA::acquire();
        EXPECT_TRUE(DeviceNotification::start());
        Devices::resetVolumeProbes();
        Bk::Platform::clearDebugOutput();
    }
    ~VolumeInfoTest() override {
        VolumeInfo::shutdown();
        DeviceNotification::stop();
        allocatorA::release();
        Devices::resetDrives();
    }

    static void broadcastVolume(WPARAM event, DWORD mask) {
        // The unit mask has one bit per drive letter from bit 0 for A, so 1u << 3 is D and 1u << 4
        // is E.
        DEV_BROADCAST_VOLUME v{};
        v.dbcv_size = sizeof(v);
        v.dbcv_devicetype = DBT_DEVTYP_VOLUME;
        v.dbcv_unitmask = mask;
        Devices::broadcastDeviceChange(event, reinterpret_cast<DEV_BROADCAST_HDR*>(&v));
    }
};

bool debugLineContains(const std::u16string& text) {
    auto lines = Bk::Platform::debugOutputLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::u16string& line) { return line.find(text) != std::u16string::npos; });
}

} // namespace

TEST_F(VolumeInfoTest, TheDriveTableByKind) {
    Devices::setDrives({
        {u'A', DRIVE_REMOVABLE, false, true}, // floppy: listed, never probed
        {u'B', DRIVE_NO_ROOT_DIR, false, true},
        {u'C', DRIVE_FIXED, true, true},
        {u'D', DRIVE_CDROM, true, true},
        {u'E', DRIVE_CDROM, false, true}, // empty: not listed
        {u'F', DRIVE_REMOVABLE, true, true},
        {u'G', DRIVE_REMOVABLE, false, true},
        {u'H', DRIVE_REMOVABLE, false, false}, // cannot be probed: counts as present
        {u'N', DRIVE_REMOTE, false, false},
        {u'R', DRIVE_RAMDISK, false, false},
        {u'U', 7, true, true},
    });
    ASSERT_TRUE(VolumeInfo::init());
    // Flags as seen here are 1 for fixed, RAM disk and no-root drives, 2 for CD-ROM, 4 for A, 8
    // for other removable drives, 16 for remote drives and 0 for an unknown type. An empty CD-ROM
    // and the removable drive G are left out.
    EXPECT_EQ(listed(), (Names{"A:=4", "B:=1", "C:=1", "D:=2", "F:=8", "H:=8", "N:=16", "R:=1", "U:=0"}));
    EXPECT_EQ(Devices::volumeProbes(), 6u) << "D, E, F, G, H and U; never A";
    // The two odd drive types are still listed but are also reported in the debug output.
    EXPECT_TRUE(debugLineContains(u"GP.VolumeInfo.rescanInternal: DriveType DRIVE_NO_ROOT_DIR detected!?!"));
    EXPECT_TRUE(debugLineContains(u"GP.VolumeInfo.rescanInternal: unknown DriveType: 7"));
}

TEST_F(VolumeInfoTest, FindIsExactAndDoesNotRescan) {
    Devices::setDrives({{u'C', DRIVE_FIXED}, {u'D', DRIVE_REMOTE}});
    VolumeInfo::init();
    VolumeInfo::tVolume out;
    out.name = "untouched";
    // Names must match exactly, colon and case included; a failed find leaves out untouched.
    EXPECT_FALSE(VolumeInfo::find("d:", out));
    EXPECT_FALSE(VolumeInfo::find("D", out));
    EXPECT_EQ(out.name, "untouched");
    ASSERT_TRUE(VolumeInfo::find("D:", out));
    EXPECT_EQ(out.name, "D:");
    EXPECT_EQ(out.flags, VolumeInfo::kRemote);
    EXPECT_EQ(out.letter, u'D');

    Devices::setDrives({{u'C', DRIVE_FIXED}, {u'E', DRIVE_FIXED}});
    // find does not rescan, so a drive added to the table after init stays unknown.
    EXPECT_FALSE(VolumeInfo::find("E:", out));
}

TEST_F(VolumeInfoTest, VolumeEventsKeepTheListCurrent) {
    Devices::setDrives({{u'C', DRIVE_FIXED}, {u'D', DRIVE_CDROM, true, true}});
    VolumeInfo::init();
    Devices::setDrives({{u'C', DRIVE_FIXED}, {u'D', DRIVE_CDROM, true, true}, {u'E', DRIVE_REMOTE}});
    // An arrival for E brings E into the list, while a removal of D erases only D.
    broadcastVolume(DBT_DEVICEARRIVAL, 1u << 4);
    EXPECT_EQ(listed(), (Names{"C:=1", "D:=2", "E:=16"}));
    broadcastVolume(DBT_DEVICEREMOVECOMPLETE, 1u << 3);
    EXPECT_EQ(listed(), (Names{"C:=1", "E:=16"})) << "a removal erases without a rescan";

    VolumeInfo::tVolume entry{"E:", 0, u'E'};
    // update(true, entry) copies the listed flags into the entry and takes it off the list.
    VolumeInfo::update(true, entry);
    EXPECT_EQ(entry.flags, VolumeInfo::kRemote) << "the entry takes the listed flags";
    EXPECT_EQ(listed(), Names{"C:=1"});
}

TEST_F(VolumeInfoTest, ShutDownAndStartedAgain) {
    Devices::setDrives({{u'C', DRIVE_FIXED}, {u'D', DRIVE_REMOTE}});
    // Two rounds show that init works again after shutdown; once shut down, the list is empty and
    // broadcasts are ignored.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(VolumeInfo::init());
        EXPECT_EQ(listed(), (Names{"C:=1", "D:=16"}));
        broadcastVolume(DBT_DEVICEREMOVECOMPLETE, 1u << 3);
        EXPECT_EQ(listed(), Names{"C:=1"}) << "round " << round;
        VolumeInfo::shutdown();
        EXPECT_FALSE(VolumeInfo::isInitialised());
        EXPECT_EQ(listed(), Names{});
        broadcastVolume(DBT_DEVICEARRIVAL, 1u << 3);
        EXPECT_EQ(listed(), Names{}) << "no longer following events";
    }
}

TEST_F(VolumeInfoTest, ADriveArrivingDuringTheScanIsListed) {
    // The table changes after the first query, so init's scan must still pick up K, which appears
    // mid-scan.
    Devices::changeDrivesAfterNextQuery({{u'C', DRIVE_FIXED}, {u'K', DRIVE_REMOTE}});
    VolumeInfo::init();
    EXPECT_EQ(listed(), (Names{"C:=1", "K:=16"}));
}
