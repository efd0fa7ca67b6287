#include "updater/upgrade_logic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
int resultOf(const DV3UpdaterUpgradeLogic& logic) {
    for (auto until = std::chrono::steady_clock::now() + 60s;
         logic.getUpdateResult() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    return logic.getUpdateResult();
}

class UpgradeLogicTest : public TestSupport::BusTest {
protected:
    std::shared_ptr<Usb::DfuController> plugController(Usb::DfuControllerConfig config = {}) {
        return plug(std::make_shared<Usb::DfuController>(std::move(config)));
    }
    DV3UpdaterUpgradeLogic logic;
    int result = 7;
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
    EXPECT_EQ(resultOf(logic), 1);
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

// The program's simulated unit programs each block for a while, so the host polls it through
// dfuDNBUSY after every block. The clock moves while the request waits for the next poll.
TEST_F(UpgradeLogicTest, WholeUpdateOfTheProgramsSimulatedUnit) {
    auto controller = plugController(Usb::simulatorConfig());
    ASSERT_GT(controller->config().programTimePerBlock.count(), 0);
    // Both the caller and the stand-in waiting in time: nothing else is on its way.
    ClockDriver clock([] { return Platform::timedWaiters() >= 2; });
    ASSERT_TRUE(logic.scan());
    logic.getDeviceInfo(info, installed, newest, updateAvailable);
    ASSERT_TRUE(logic.enterUpdateMode());
    ASSERT_TRUE(logic.startUpdate(result));
    EXPECT_EQ(resultOf(logic), 1);
    EXPECT_EQ(controller->installedRevision(), 0x0139);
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
    EXPECT_EQ(resultOf(logic), 1);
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
    EXPECT_EQ(resultOf(logic), -2);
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
    EXPECT_EQ(resultOf(logic), 1);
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
        // Only the serial is compared, so the unit still in run-time mode is opened again: not
        // in update mode, and no update can start on it.
        {"nobody resets it", [](Usb::DfuControllerConfig& c) { c.noResetAfterDetach = true; }, false, true},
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

// A unit power-cycled after a failed switch comes back in its normal mode: found again by its
// serial number, it is not in update mode, and the wizard switches it there as on UPDATE.
TEST_F(UpgradeLogicTest, RetryWithTheUnitBackInItsNormalMode) {
    ClockDriver clock;
    Usb::DfuControllerConfig config;
    config.detachStalls = true;
    auto controller = plugController(config);
    ASSERT_TRUE(logic.scan());
    EXPECT_FALSE(logic.enterUpdateMode());
    Usb::unplug(controller);
    plugController(); // power-cycled, with sound firmware

    EXPECT_FALSE(logic.isInUpdateMode());
    EXPECT_TRUE(logic.device.isOpen());
    EXPECT_EQ(logic.device.dfuMode, 1);
    EXPECT_FALSE(logic.startUpdate(result));
    ASSERT_TRUE(logic.scan());
    ASSERT_TRUE(logic.enterUpdateMode());
    EXPECT_EQ(logic.device.dfuMode, 2);
}

// Runs `call` on a thread of its own and moves the manual clock 500 ms once it waits there beside
// the worker.
void whileWaiting500ms(const std::function<void()>& call) {
    std::thread caller(call);
    while (Platform::timedWaiters() < 2)
        std::this_thread::yield();
    Platform::advanceClock(500ms);
    caller.join();
}

// Brings a unit into update mode and starts a download that hangs at block 300, on a manual clock
// that moves only when the test says so; returns once the worker waits on that block's request.
void startHangingDownload(DV3UpdaterUpgradeLogic& logic, Usb::DfuController& controller, int& result) {
    {
        ClockDriver clock;
        ASSERT_TRUE(logic.scan());
        Tov2::USBDeviceInfo info;
        std::string installed, newest;
        bool available = false;
        logic.getDeviceInfo(info, installed, newest, available);
        ASSERT_TRUE(logic.enterUpdateMode());
    }
    controller.config().hangAtBlock = 300;
    ASSERT_TRUE(logic.startUpdate(result));
    // The last request sent is that block's DNLOAD (an earlier block's may still be in flight when
    // the unit has counted it), and the worker waits on it.
    auto waitsOnTheHangingBlock = [&] {
        if (Usb::pendingRequests() != 1 || Platform::timedWaiters() < 1) return false;
        auto log = Usb::requestLog();
        return !log.empty() && log.back().code == Usb::Ioctl::DfuDnload && log.back().in.size() >= 2 &&
               (log.back().in[0] | log.back().in[1] << 8) == 300;
    };
    while (!waitsOnTheHangingBlock())
        std::this_thread::yield();
}

TEST_F(UpgradeLogicTest, ASecondStartWhileTheWorkerRunsChangesNothing) {
    auto controller = plugController();
    Platform::ScopedClock manual(Platform::ClockMode::Manual);
    startHangingDownload(logic, *controller, result);
    auto running = logic.worker.get_id();
    size_t blocksSent = requestsWithCode(Usb::Ioctl::DfuDnload).size();
    int second = 7;
    EXPECT_FALSE(logic.startUpdate(second));
    EXPECT_EQ(second, 7);
    EXPECT_EQ(logic.getUpdateResult(), 0);
    EXPECT_EQ(logic.worker.get_id(), running);
    // The hanging request times out, the worker gives up, leaves update mode and sleeps.
    ClockDriver clock([] { return true; });
    EXPECT_EQ(resultOf(logic), -2);
    EXPECT_EQ(blocksSent, 301u);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDnload).size(), blocksSent) << "no second worker sent blocks";
}

TEST_F(UpgradeLogicTest, QuittingMidDownloadIsSafe) {
    Usb::DfuControllerConfig config;
    config.detachDelay = 0ms;
    auto controller = plugController(config);
    auto logicOnHeap = std::make_unique<DV3UpdaterUpgradeLogic>();
    Platform::ScopedClock manual(Platform::ClockMode::Manual);
    startHangingDownload(*logicOnHeap, *controller, result);
    // Quitting waits 500 ms for the worker, then stops it; the hanging request times out as well.
    whileWaiting500ms([&] { logicOnHeap->stop(); });
    logicOnHeap->worker.join();
    EXPECT_EQ(logicOnHeap->getUpdateResult(), 0); // an interrupted worker never writes its result
    logicOnHeap.reset(); // as the application does at exit
    EXPECT_EQ(Usb::pendingRequests(), 0u);
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::LeaveUpdateMode).size(), 1u) << "the unit is not left half-written";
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
    // The worker sleeps for 5 s; asking about it and stopping it each wait 500 ms of it.
    bool running = false;
    whileWaiting500ms([&] { running = logic.isUpdateRunning(); });
    EXPECT_TRUE(running);
    whileWaiting500ms([&] { logic.stop(); });
    logic.worker.join();
    EXPECT_EQ(logic.getUpdateResult(), 0);
}

} // namespace
