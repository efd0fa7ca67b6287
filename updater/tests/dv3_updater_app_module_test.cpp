#include "updater/dv3_updater_app_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "app_test_support.h"
#include "bkplatform/dfu_controller.h"
#include "tov2/tests/test_support.h"
#include "updater/upgrade_logic.h"

namespace {

using namespace AppTesting;
using namespace Bk;
using namespace std::chrono_literals;
namespace Usb = Platform::Usb;

TEST_F(ModuleTest, StartAndShutDown) {
    ASSERT_TRUE(start());
    EXPECT_TRUE(Lum::isInitialised());
    EXPECT_TRUE(Lum::isDevelopmentMode());
    ASSERT_NE(module.upgradeLogic, nullptr);
    ASSERT_NE(module.description, nullptr);
    EXPECT_EQ(app()->description, module.description);
    EXPECT_FALSE(module.upgradeLogic->device.isOpen());
    stop();
    EXPECT_EQ(module.upgradeLogic, nullptr);
    EXPECT_EQ(module.description, nullptr);
    EXPECT_EQ(UIA::AppModule::getApplication(), nullptr);
    EXPECT_FALSE(Lum::isInitialised());
    // And again, as a new process would.
    ASSERT_TRUE(start());
    EXPECT_TRUE(Lum::isInitialised());
}

// The road a user takes: the unit on 1.2.4 is offered the update, UPDATE installs 1.3.9 while the
// window's timer turns the wheel, and a new start finds it up to date.
TEST_F(ModuleTest, AWholeUpdateAndARestart) {
    auto controller = std::make_shared<Usb::DfuController>(Usb::simulatorConfig());
    Usb::plug(controller);
    // While a request is on its way the clock moves only when this thread, the worker and the
    // stand-in all wait in time, so that no request times out.
    TestSupport::ClockDriver clock([] { return Platform::timedWaiters() >= 3; });
    ASSERT_TRUE(start());
    ASSERT_EQ(wizard()->state, kStateUpdateAvailable);
    EXPECT_EQ(wizard()->installedValue->getText(), "1.2.4");
    wizard()->onAction();
    ASSERT_EQ(wizard()->state, kStateUpdating);
    uint32_t wheelTicks = 0;
    for (auto until = std::chrono::steady_clock::now() + 60s;
         wizard()->state == kStateUpdating && std::chrono::steady_clock::now() < until;) {
        // A timed wait on this thread lets the clock move on to the window's next timer tick.
        Sleep(40);
        Platform::Windowing::pumpUntilIdle();
        wheelTicks = std::max(wheelTicks, wizard()->spinner->tickCount);
    }
    EXPECT_EQ(wizard()->state, kStateSuccess);
    EXPECT_EQ(wizard()->installedValue->getText(), "1.3.9");
    EXPECT_EQ(wizard()->quitButton->getText(), "FINISH");
    EXPECT_GT(wheelTicks, 10u) << "the wheel turned while the worker ran";
    EXPECT_EQ(controller->installedRevision(), 0x0139);
    stop();

    ASSERT_TRUE(start());
    EXPECT_EQ(wizard()->state, kStateUpToDate);
    EXPECT_EQ(wizard()->installedValue->getText(), "1.3.9");
}

// Quitting with Yes while the image is being sent: the application goes, the controller waits for
// its worker, which finishes the download, and the unit keeps the new image in its state file.
TEST_F(ModuleTest, QuittingWithYesDuringTheDownloadLeavesTheUnitSound) {
    char pattern[] = "/tmp/dravon_state_XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(pattern);
    const std::string stateFile = pattern;

    auto controller = std::make_shared<Usb::DfuController>(Usb::simulatorConfig(), stateFile);
    Usb::plug(controller);
    // Both the caller and the stand-in waiting in time: nothing else is on its way. Each block
    // takes platform time to program, so the download holds at block 20 until the user quits.
    std::atomic<bool> quitting{false};
    TestSupport::ClockDriver clock([&] {
        return (quitting || controller->blocksReceived() < 20) && Platform::timedWaiters() >= 2;
    });
    ASSERT_TRUE(start());
    ASSERT_EQ(wizard()->state, kStateUpdateAvailable);
    wizard()->onAction();
    ASSERT_EQ(wizard()->state, kStateUpdating);
    for (auto until = std::chrono::steady_clock::now() + 60s;
         controller->blocksReceived() < 20 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GE(controller->blocksReceived(), 20u);
    ASSERT_LT(controller->blocksReceived(), 700u);
    quitting = true;

    int boxes = 0;
    Platform::setMessageBoxResponder([&](const Platform::MessageBoxRecord&) {
        ++boxes;
        return IDYES;
    });
    const HWND hwnd = window()->getHandle();
    Platform::Windowing::requestClose(hwnd);
    Platform::Windowing::pumpUntilIdle();
    EXPECT_EQ(boxes, 1);
    EXPECT_FALSE(IsWindow(hwnd));
    stop();
    Usb::unplugAll();

    auto reborn = std::make_shared<Usb::DfuController>(Usb::simulatorConfig(), stateFile);
    const std::vector<uint8_t> flash = reborn->flash();
    EXPECT_TRUE(Usb::inspectFirmwareImage(flash.data(), flash.size()).valid);
    EXPECT_FALSE(reborn->inUpdateMode());
    EXPECT_EQ(reborn->installedRevision(), 0x0139);
    std::remove(stateFile.c_str());
}

// The application, and the wizard with it, may go before the worker has ended (the module's
// shut-down deletes the application first): the worker's result must not live in the wizard.
TEST_F(ModuleTest, TheWorkerMayEndAfterTheWizardIsGone) {
    Usb::plug(std::make_shared<Usb::DfuController>(Usb::simulatorConfig()));
    // This thread, the worker and the stand-in all wait in time before the clock moves.
    TestSupport::ClockDriver clock([] { return Platform::timedWaiters() >= 3; });
    ASSERT_TRUE(start());
    ASSERT_EQ(wizard()->state, kStateUpdateAvailable);
    wizard()->onAction();
    ASSERT_EQ(wizard()->state, kStateUpdating);
    DestroyWindow(window()->getHandle());
    drainQueue();
    module.detachApplication();
    ASSERT_EQ(UIA::AppModule::getApplication(), nullptr);
    while (module.upgradeLogic->isUpdateRunning()) {
    }
    EXPECT_EQ(module.upgradeLogic->getUpdateResult(), 1);
    stop();
}

// A second instance: nothing starts, and the shut-down still runs every step.
TEST_F(ModuleTest, ASecondInstanceShutsDownWithoutAWindow) {
    inOwnProcess([this] {
        const HWND instance = CreateWindowExW(0, u"STATIC", u"DV3Updater-5198B408-46DD-4F5F-87E9-3CFBBE3C70F2", 0, 0,
                                              0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(instance);
        EXPECT_FALSE(start());
        ASSERT_NE(app(), nullptr);
        EXPECT_EQ(app()->getMainWindow(), nullptr);
        stop();
        EXPECT_EQ(module.upgradeLogic, nullptr);
        EXPECT_EQ(module.description, nullptr);
        EXPECT_EQ(UIA::AppModule::getApplication(), nullptr);
        EXPECT_FALSE(Lum::isInitialised());
        DestroyWindow(instance);
    });
}

} // namespace
