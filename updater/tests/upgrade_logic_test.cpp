#include "updater/upgrade_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bkplatform/dfu_controller.h"
#include "tov2/tests/test_support.h"
#include "updater/firmware_image.h"

namespace {

using namespace Bk;
using namespace std::chrono_literals;
namespace Usb = Platform::Usb;
using TestSupport::ClockDriver;

std::vector<uint8_t> linkedImage() {
    return {firmwareImage, firmwareImage + firmwareImageSize};
}

// Waits (in real time, bounded) until the worker has written its result.
int resultOf(std::atomic<int>& result) {
    for (auto until = std::chrono::steady_clock::now() + 60s; result == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    return result;
}

class UpgradeLogicTest : public TestSupport::BusTest {
protected:
    std::shared_ptr<Usb::DfuController> plugController(Usb::DfuControllerConfig config = {}) {
        return plug(std::make_shared<Usb::DfuController>(std::move(config)));
    }
    DV3UpdaterUpgradeLogic logic;
    std::atomic<int> result{0};
    Tov2::USBDeviceInfo info;
    std::string installed = "unset", newest;
    bool updateAvailable = true;
};

TEST(FirmwareImage, IsRevision139InTheControllersFormat) {
    EXPECT_EQ(bk_firmware_image_end - bk_firmware_image, ptrdiff_t(firmwareImageSize));
    auto image = Usb::inspectFirmwareImage(firmwareImage, firmwareImageSize);
    EXPECT_TRUE(image.valid);
    EXPECT_EQ(image.revision, 0x0139);
    EXPECT_EQ(formatString("%d.%d.%d", 1, 3, 9), "1.3.9");
}

TEST_F(UpgradeLogicTest, InstalledRevisionAndWhetherAnUpdateIsAvailable) {
    struct Case {
        uint16_t bcd;
        const char* installed;
        bool available;
    } cases[] = {{0x0139, "1.3.9", false}, {0x0138, "1.3.8", true}, {0x0210, "2.1.0", false},
                 {0x1A05, "26.0.5", false}, {0x0124, "1.2.4", true}};
    ClockDriver clock;
    for (auto& c : cases) {
        Usb::DfuControllerConfig config;
        config.firmwareRevision = c.bcd;
        auto controller = plugController(config);
        DV3UpdaterUpgradeLogic fresh;
        ASSERT_TRUE(fresh.scan()) << c.installed;
        fresh.getDeviceInfo(info, installed, newest, updateAvailable);
        EXPECT_EQ(installed, c.installed);
        EXPECT_EQ(newest, "1.3.9");
        EXPECT_EQ(updateAvailable, c.available) << c.installed;
        EXPECT_EQ(fresh.updateNeeded, c.available);
        EXPECT_EQ(info.bcdDevice, c.bcd);
        EXPECT_EQ(info.serialNumber, "DV3A000123");
        Usb::unplug(controller);
    }
}

TEST_F(UpgradeLogicTest, NothingFoundLeavesTheInstalledTextAlone) {
    EXPECT_FALSE(logic.scan());
    info.bcdDevice = 0x0124;
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    EXPECT_EQ(installed, "unset");
    EXPECT_EQ(newest, "1.3.9");
    EXPECT_EQ(info.bcdDevice, 0);
    EXPECT_FALSE(updateAvailable);
}

TEST_F(UpgradeLogicTest, WholeUpdateInstallsTheLinkedImage) {
    ClockDriver clock;
    auto controller = plugController();
    ASSERT_TRUE(logic.scan());
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    EXPECT_EQ(installed, "1.2.4");
    EXPECT_TRUE(updateAvailable);

    int64_t before = Platform::clockNowMicros();
    ASSERT_TRUE(logic.enterUpdateMode());
    EXPECT_EQ(logic.device.dfuMode, 2);
    EXPECT_GE(Platform::clockNowMicros() - before, 5'000'000); // waited for the re-enumeration

    ASSERT_TRUE(logic.startUpdate(result));
    before = Platform::clockNowMicros();
    EXPECT_EQ(resultOf(result), 1);
    EXPECT_GE(Platform::clockNowMicros() - before, 5'000'000); // the worker's closing sleep
    EXPECT_FALSE(logic.isUpdateRunning());
    EXPECT_FALSE(logic.device.isOpen());
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDnload).size(), 721u);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::LeaveUpdateMode).size(), 1u);

    ASSERT_TRUE(logic.scan());
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    EXPECT_EQ(installed, "1.3.9");
    EXPECT_FALSE(updateAvailable);
    EXPECT_EQ(controller->flash(), linkedImage());
}

TEST_F(UpgradeLogicTest, OfTwoControllersTheOneDetachedIsUpdated) {
    ClockDriver clock;
    Usb::DfuControllerConfig other;
    other.serialNumber = u"DV3A000999";
    auto first = plugController(other);
    auto second = plugController();
    ASSERT_TRUE(logic.scan());
    std::string serial = logic.device.info.serialNumber;
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    ASSERT_TRUE(logic.enterUpdateMode());
    EXPECT_EQ(logic.device.info.serialNumber, serial);
    ASSERT_TRUE(logic.startUpdate(result));
    EXPECT_EQ(resultOf(result), 1);
    auto& updated = serial == "DV3A000999" ? first : second;
    auto& untouched = serial == "DV3A000999" ? second : first;
    EXPECT_EQ(updated->installedRevision(), 0x0139);
    EXPECT_EQ(untouched->installedRevision(), 0x0124);
}

TEST_F(UpgradeLogicTest, FailedDownloadAbortsLeavesAndReportsMinusTwo) {
    ClockDriver clock;
    Usb::DfuControllerConfig config;
    config.stallDnloadAtBlock = 100;
    auto controller = plugController(config);
    ASSERT_TRUE(logic.scan());
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    ASSERT_TRUE(logic.enterUpdateMode());
    ASSERT_TRUE(logic.startUpdate(result));
    EXPECT_EQ(resultOf(result), -2);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuAbort).size(), 1u);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::LeaveUpdateMode).size(), 1u);
    EXPECT_FALSE(logic.device.isOpen());
    EXPECT_EQ(controller->installedRevision(), 0x0124);
}

TEST_F(UpgradeLogicTest, UpToDateControllerIsOnlyTakenOutOfUpdateMode) {
    ClockDriver clock;
    Usb::DfuControllerConfig config;
    config.firmwareRevision = 0x0139;
    plugController(config);
    ASSERT_TRUE(logic.scan());
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    EXPECT_FALSE(logic.updateNeeded);
    ASSERT_TRUE(logic.enterUpdateMode());
    ASSERT_TRUE(logic.startUpdate(result));
    EXPECT_EQ(resultOf(result), 1);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDnload).size(), 0u);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::LeaveUpdateMode).size(), 1u);
    EXPECT_FALSE(logic.device.isOpen());
}

TEST_F(UpgradeLogicTest, StartUpdateNeedsUpdateMode) {
    ClockDriver clock;
    plugController();
    result = 5;
    EXPECT_FALSE(logic.startUpdate(result)); // closed
    EXPECT_EQ(result, -1);
    ASSERT_TRUE(logic.scan());
    result = 5;
    EXPECT_FALSE(logic.startUpdate(result)); // run-time mode
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(logic.worker.joinable());
    EXPECT_FALSE(logic.isUpdateRunning());
}

TEST_F(UpgradeLogicTest, EnterUpdateModeRoads) {
    struct Case {
        const char* name;
        void (*configure)(Usb::DfuControllerConfig&);
        bool entered;
        bool stillOpen;
    } cases[] = {
        {"detach stalls", [](Usb::DfuControllerConfig& c) { c.detachStalls = true; }, false, true},
        // Only the serial is compared, so the unit still in run-time mode is taken again; the
        // update then refuses to start (dfuMode 1).
        {"nobody resets it", [](Usb::DfuControllerConfig& c) { c.noResetAfterDetach = true; }, true, true},
        {"no transfer size", [](Usb::DfuControllerConfig& c) { c.transferSize = 0; }, false, true},
        {"comes back", [](Usb::DfuControllerConfig&) {}, true, true},
    };
    ClockDriver clock;
    for (auto& c : cases) {
        Usb::unplugAll();
        Usb::DfuControllerConfig config;
        c.configure(config);
        plugController(config);
        DV3UpdaterUpgradeLogic fresh;
        ASSERT_TRUE(fresh.scan()) << c.name;
        EXPECT_EQ(fresh.enterUpdateMode(), c.entered) << c.name;
        EXPECT_EQ(fresh.device.isOpen(), c.stillOpen) << c.name;
        EXPECT_EQ(fresh.startUpdate(result), fresh.device.isOpen() && fresh.device.dfuMode == 2) << c.name;
        fresh.stop();
    }
}

TEST_F(UpgradeLogicTest, AlreadyInUpdateModeSendsNoDetach) {
    ClockDriver clock;
    plugController();
    ASSERT_TRUE(logic.scan());
    ASSERT_TRUE(logic.enterUpdateMode());
    Usb::clearRequestLog();
    EXPECT_TRUE(logic.enterUpdateMode());
    EXPECT_TRUE(logic.isInUpdateMode());
    EXPECT_TRUE(Usb::requestLog().empty());

    // A fresh scan finds the unit in update mode (e.g. after a failed update) and shows the
    // bootloader's revision as installed.
    DV3UpdaterUpgradeLogic again;
    logic.device.close();
    ASSERT_TRUE(again.scan());
    again.getDeviceInfo(info, installed, newest, updateAvailable);
    EXPECT_EQ(installed, "1.0.1");
    EXPECT_TRUE(again.enterUpdateMode());
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDetach).size(), 0u);
}

TEST_F(UpgradeLogicTest, RetryFindsTheUnitInUpdateModeByItsLastIdentity) {
    ClockDriver clock;
    Usb::DfuControllerConfig config;
    config.detachDelay = 0ms; // back at once: nobody sleeps here to move the clock
    auto controller = plugController(config);
    ASSERT_TRUE(logic.scan());
    ASSERT_TRUE(logic.device.detach());
    logic.device.close();
    while (!controller->present() || !controller->inUpdateMode()) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(logic.isInUpdateMode());
    EXPECT_EQ(logic.device.dfuMode, 2);
}

// Real clock: the worker must really be inside the download when the user quits.
TEST_F(UpgradeLogicTest, QuittingMidDownloadIsSafe) {
    Usb::DfuControllerConfig config;
    config.detachDelay = 0ms;
    auto controller = plugController(config);
    auto logicOnHeap = std::make_unique<DV3UpdaterUpgradeLogic>();
    {
        ClockDriver clock;
        ASSERT_TRUE(logicOnHeap->scan());
        logicOnHeap->getDeviceInfo(info, installed, newest, updateAvailable);
        ASSERT_TRUE(logicOnHeap->enterUpdateMode());
    }
    controller->config().hangAtBlock = 300;
    ASSERT_TRUE(logicOnHeap->startUpdate(result));
    while (controller->blocksReceived() < 300) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(logicOnHeap->isUpdateRunning());
    logicOnHeap->stop();
    logicOnHeap.reset(); // as the application does at exit
    EXPECT_EQ(result, 0); // an interrupted worker never writes its result
    EXPECT_EQ(Usb::pendingRequests(), 0u);
}

TEST_F(UpgradeLogicTest, StopDuringTheClosingSleepEndsTheWorkerWithoutAResult) {
    plugController();
    {
        ClockDriver clock;
        ASSERT_TRUE(logic.scan());
        logic.getDeviceInfo(info, installed, newest, updateAvailable);
        ASSERT_TRUE(logic.enterUpdateMode());
    }
    // Time moves (manifestation sleeps) only until the worker leaves update mode: its closing
    // sleep then never ends by itself.
    Platform::ScopedClock manual(Platform::ClockMode::Manual);
    auto left = [&] { return !requestsWithCode(Usb::Ioctl::LeaveUpdateMode).empty(); };
    ASSERT_TRUE(logic.startUpdate(result));
    while (!left()) {
        if (Platform::timedWaiters() > 0 && Usb::pendingRequests() == 0) Platform::advanceClock(1ms);
        std::this_thread::sleep_for(20us);
    }
    EXPECT_TRUE(logic.isUpdateRunning());
    logic.stop();
    logic.worker.join();
    EXPECT_EQ(result, 0);
}

} // namespace
