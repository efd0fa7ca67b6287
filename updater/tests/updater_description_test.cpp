/*
 * Tests that an UpdaterDescription takes its version from the program's version block when one is
 * installed and otherwise keeps the version it was given, that its window title is always the
 * product name, and what texts makeUpdaterDescription fills in. Its callbacks are then driven
 * against a DV3UpdaterUpgradeLogic and a simulated USB controller, in the order the wizard needs:
 * scan, device info, enter update mode, start, stop.
 */
#include "updater/updater_description.h"

#include <gtest/gtest.h>

#include <memory>

#include "bkplatform/dfu_controller.h"
#include "bkplatform/process.h"
#include "tov2/tests/test_support.h"
#include "updater/dv3_updater_app_module.h"
#include "updater/upgrade_logic.h"

// Start and end of a linked-in version block, passed as a byte range when a test installs it as a
// resource.
extern "C" const unsigned char bk_test_version_block[], bk_test_version_block_end[];

namespace {

using namespace Bk;
namespace Usb = Platform::Usb;

// A module of the test program, for the file-version lookup; the tests install a version block
// as one of its resources where they need one.
struct TestModule : UIA::AppModule {
    bool initialize() override { return true; }
    void terminate(bool) override {}
};

// Only version and title vary; every other text is fixed. The caller owns the returned object, and
// the tests wrap it in a unique_ptr at once.
UpdaterDescription* makeDescription(std::string version, std::string title = "DRAVON MK3 UPDATER") {
    return new UpdaterDescription("Dravon MK3", "DV3", "DV3", "Dravon MK3 Updater", std::move(title), "\xC2\xA9 2017",
                                  std::move(version), "a", "b", "c", "d", "", "instance", {}, {}, {}, {}, {}, {}, {},
                                  {}, {});
}

class UpdaterDescriptionTest : public ::testing::Test {
protected:
    // Points resource lookups at the test executable itself, where addTestResource places its
    // blocks.
    UpdaterDescriptionTest() { UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr)); }
    // Removes installed resources so one test's version block cannot change the next test's
    // version.
    ~UpdaterDescriptionTest() override { Platform::removeTestResources(); }
    TestModule module;
};

TEST_F(UpdaterDescriptionTest, WithoutAVersionBlockTheCompiledInVersionStays) {
    std::string probe = "unchanged";
    // Checks the precondition the test relies on: with no block, the lookup fails.
    ASSERT_FALSE(module.getFileVersion(probe)) << "the test program has no version block of its own";
    ASSERT_EQ(probe, "?.??.???") << "the lookup writes its placeholder on failure";
    std::unique_ptr<UpdaterDescription> description(makeDescription("1.0.0 (R108)"));
    EXPECT_EQ(description->version, "1.0.0 (R108)");
}

TEST_F(UpdaterDescriptionTest, TheProgramsVersionBlockGivesTheVersion) {
    // With this block present, the constructor replaces the "1.0.0 (R108)" argument with the
    // block's version.
    Platform::addTestResource(16, 1, {bk_test_version_block, bk_test_version_block_end});
    std::unique_ptr<UpdaterDescription> description(makeDescription("1.0.0 (R108)"));
    EXPECT_EQ(description->version, "2.4.0 (R77)");
}

TEST_F(UpdaterDescriptionTest, TheWindowTitleIsTheProductName) {
    // The empty title is included: windowTitle still comes from the product name, and title is
    // kept as given.
    for (const char* title : {"DRAVON MK3 UPDATER", "", "Something else entirely"}) {
        std::unique_ptr<UpdaterDescription> description(makeDescription("1.0.0 (R108)", title));
        EXPECT_EQ(description->windowTitle, "Dravon MK3 Updater");
        EXPECT_EQ(description->title, title);
    }
}

TEST_F(UpdaterDescriptionTest, TheProgramsTexts) {
    DV3UpdaterUpgradeLogic logic;
    std::unique_ptr<UpdaterDescription> d(makeUpdaterDescription(logic));
    const std::vector<std::string> texts = {d->deviceName, d->shortCode,    d->shortCode2, d->productName,
                                            d->title,      d->yearNotice,   d->version,    d->emptyText,
                                            d->windowTitle, d->instanceName};
    EXPECT_EQ(texts, (std::vector<std::string>{"Dravon MK3", "DV3", "DV3", "Dravon MK3 Updater", "DRAVON MK3 UPDATER",
                                               "\xC2\xA9 2017", "1.0.0 (R108)", "", "Dravon MK3 Updater",
                                               "DV3Updater-5198B408-46DD-4F5F-87E9-3CFBBE3C70F2"}));
    EXPECT_EQ(d->yearNotice.size(), 7u);
    // Each about line must be 49 to 71 bytes long and contain ", ".
    for (const std::string* line : {&d->aboutLine1, &d->aboutLine2, &d->aboutLine3, &d->aboutLine4}) {
        EXPECT_GE(line->size(), 49u) << *line;
        EXPECT_LE(line->size(), 71u) << *line;
        EXPECT_NE(line->find(", "), std::string::npos) << *line;
    }
}

// Each callback reaches its own operation of the one controller: the unit's answers tell them
// apart.
class DescriptionCallbacksTest : public TestSupport::BusTest {
protected:
    DV3UpdaterUpgradeLogic logic;
    std::unique_ptr<UpdaterDescription> d{makeUpdaterDescription(logic)};
};

TEST_F(DescriptionCallbacksTest, EachReachesItsOperation) {
    // Plugs a controller with the default config, which reports installed 1.2.4, so scan has a
    // unit to open.
    auto controller = plug(std::make_shared<Usb::DfuController>(Usb::DfuControllerConfig{}));
    TestSupport::ClockDriver clock;
    EXPECT_FALSE(d->isUpdateRunning());
    ASSERT_TRUE(d->scan());
    EXPECT_TRUE(logic.device.isOpen());

    Tov2::USBDeviceInfo info;
    std::string installed, newest;
    bool available = false;
    // Besides filling its outputs, getDeviceInfo sets logic.updateNeeded, which the worker later
    // reads.
    d->getDeviceInfo(info, installed, newest, available);
    EXPECT_EQ(installed, "1.2.4");
    EXPECT_EQ(newest, "1.3.9");
    EXPECT_TRUE(available);
    EXPECT_TRUE(logic.updateNeeded);

    int result = 7;
    // Before update mode, startUpdate fails, writes -1 into result and stores -1 as the update
    // result.
    EXPECT_FALSE(d->startUpdate(result)) << "not in update mode yet";
    EXPECT_EQ(result, -1);
    EXPECT_EQ(d->getUpdateResult(), -1);

    EXPECT_TRUE(requestsWithCode(Usb::Ioctl::DfuDetach).empty());
    ASSERT_TRUE(d->enterUpdateMode());
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDetach).size(), 1u);
    EXPECT_EQ(logic.device.dfuMode, 2);
    // After a successful switch, isInUpdateMode answers without a second detach.
    EXPECT_TRUE(d->isInUpdateMode());
    EXPECT_EQ(requestsWithCode(Usb::Ioctl::DfuDetach).size(), 1u) << "no second detach";

    // While the worker runs, result and the stored result are 0.
    ASSERT_TRUE(d->startUpdate(result));
    EXPECT_EQ(result, 0);
    EXPECT_EQ(d->getUpdateResult(), 0);
    EXPECT_TRUE(logic.worker.joinable());
    // stop ends the worker; the empty loop spins until isUpdateRunning reports false.
    d->stop();
    while (d->isUpdateRunning()) {
    }
    d->mainWindowHook(nullptr); // does nothing
}

} // namespace
