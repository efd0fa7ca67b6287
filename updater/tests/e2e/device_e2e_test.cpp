// The controller's own troubles through the updater program itself (e2e_support.h): a unit to
// recover, one that does not switch into update mode, one pulled out or failing mid-update, and
// the simulated unit's files when they are not what they should be.
#include "e2e_support.h"

namespace {

using namespace E2E;

class DeviceE2E : public UpdaterE2E {
protected:
    std::string log(size_t process) {
        std::ifstream in(home / ("updater-" + std::to_string(process) + ".log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

// A unit whose firmware is corrupt stays in its bootloader, in dfuERROR, and shows the
// bootloader's revision: UPDATE installs 1.3.9, and the unit then starts its firmware.
TEST_F(DeviceE2E, AUnitWithCorruptFirmwareIsRecoveredByUpdate) {
    std::vector<char> image = carriedImage();
    image.back() ^= 1; // the CRC no longer holds
    writeState(stateFile, kOld, image);
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Success);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);
    Process* again;
    ASSERT_EQ(startAndLook(again), Screen::UpToDate);
    quitAndExpectEnd(*again);
}

// A unit that ignores DETACH stays in its normal mode: the boot-failed screen, not an update that
// cannot start. Power-cycled, it comes back in its normal mode, and RETRY switches it into update
// mode and updates it.
TEST_F(DeviceE2E, DetachIgnoredThenPowerCycledAndRetried) {
    control("no-reset-after-detach");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(
        driver->waitFor({Screen::BootFailed, Screen::Updating, Screen::Success, Screen::Error}, kUpdate),
        Screen::BootFailed);
    control("power-cycle");
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Success, Screen::Error}, kUpdate), Screen::Success);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);
}

// RETRY while the unit stays away changes nothing.
TEST_F(DeviceE2E, RetryWithoutTheUnitLeavesTheScreen) {
    control("detach-stalls");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::BootFailed);
    control("unplugged");
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_TRUE(driver->waitUntilAnswering(kUpdate)) << "the program is held";
    EXPECT_EQ(driver->current(), Screen::BootFailed);
    expectButtons(2);
    quitAndExpectEnd(*p);
    expectUnit(kOld);
}

// Pulled out in the middle of the download, which the control file says while it runs: the
// error screen. Plugged in again, power-cycled and the program restarted, the unit updates.
TEST_F(DeviceE2E, UnpluggedMidDownloadThenPluggedInAndRestarted) {
    control("block-time 100"); // 72 s of programming in platform time
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_TRUE(driver->press(Driver::Which::Action));
    ASSERT_EQ(driver->waitFor({Screen::Updating, Screen::Success, Screen::Error}, kUpdate), Screen::Updating);
    control("block-time 100 unplugged");
    ASSERT_EQ(driver->waitFor({Screen::Error, Screen::Success}, kUpdate), Screen::Error);
    EXPECT_EQ(driver->looks().status, 'r');
    expectButtons(1);
    quitAndExpectEnd(*p);
    expectUnit(kOld); // the blocks received are held until manifestation

    control("power-cycle");
    Process* again;
    ASSERT_EQ(startAndLook(again), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Success);
    quitAndExpectEnd(*again);
    expectUnit(kNewest);
}

// A unit that resets itself after manifestation and does not come back: the error screen. The
// image was written first, so once power-cycled the unit runs it.
TEST_F(DeviceE2E, ManifestationFaultThenPowerCycled) {
    control("not-manifestation-tolerant never-back-after-manifest");
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Error);
    quitAndExpectEnd(*p);
    expectUnit(kNewest);

    control("power-cycle");
    Process* again;
    ASSERT_EQ(startAndLook(again), Screen::UpToDate);
    quitAndExpectEnd(*again);
}

// A folder where the state file should be: said on standard error, the unit runs its default
// firmware, an update of it fails since nothing can be kept, and the folder stays.
TEST_F(DeviceE2E, AFolderInPlaceOfTheStateFile) {
    fs::create_directory(stateFile);
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    ASSERT_EQ(pressActionAndWaitForTheEnd(), Screen::Error);
    quitAndExpectEnd(*p);
    EXPECT_TRUE(fs::is_directory(stateFile));
    const std::string said = log(1);
    EXPECT_NE(said.find(stateFile + ": the simulated unit's state cannot be used"), std::string::npos)
        << said;
    EXPECT_NE(said.find("its flash write fails"), std::string::npos) << said;
}

// A state file that is not one (here: empty) is kept aside and the unit starts afresh.
TEST_F(DeviceE2E, AnEmptyStateFileIsKeptAside) {
    std::ofstream(stateFile, std::ios::trunc).close();
    Process* p;
    ASSERT_EQ(startAndLook(p), Screen::UpdateAvailable);
    quitAndExpectEnd(*p);
    EXPECT_TRUE(fs::exists(stateFile + ".corrupt"));
    EXPECT_EQ(fs::file_size(stateFile + ".corrupt"), 0u);
    expectUnit(kOld);
    EXPECT_NE(log(1).find(stateFile + ".corrupt"), std::string::npos);
}

} // namespace
