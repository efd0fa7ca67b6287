/*
 * Tests library start-up and shutdown: the version and flag checks, undoing a start-up that fails
 * partway, exit without init, OLE reference handling, repeated start and stop, and how the
 * application name is taken. The fixture makes assertions throw, so failures can be caught. Its
 * destructor calls exit and restores the OLE hook, the injected device-notification failures, the
 * assertion mode and the application name and code, so each test starts from the same stopped
 * state. expectStopped checks that each subsystem init brings up is back at its stopped value,
 * including the OLE and COM counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bkplatform/devices.h"
#include "bkplatform/diagnostics.h"
#include "common/allocators.h"
#include "common/device_notification.h"
#include "common/diagnostics.h"
#include "common/file_types.h"
#include "common/init_gp.h"
#include "common/threads.h"
#include "common/volume_info.h"

using namespace Bk::GP;
namespace Platform = Bk::Platform;

namespace {

constexpr uint32_t kCode = 0x4B445633; // "KDV3"
// The flags checkVersion accepts; the tests vary them to reach each failing condition.
constexpr uint32_t kFlags = 0x000F0001;

class InitTest : public ::testing::Test {
protected:
    InitTest() {
        // Assertions throw Assertion::exception instead of stopping the process, which
        // failedCheckLine and the EXPECT_THROW checks rely on.
        setThrowOnAssertion(true);
        setApplicationName("Brellwick");
    }
    ~InitTest() override {
        // Runs even when the test already stopped the library or never started it;
        // ExitWithoutInitUninitialisesNothing shows exit then leaves the state alone.
        Bk::GP::exit();
        // Puts back the real OleInitialize after a test that replaced it.
        Testing::setOleInitialize(nullptr);
        Platform::Devices::failDeviceNotificationRegistrations(0);
        setThrowOnAssertion(false);
        setApplicationName("Brellwick");
        setApplicationCode(0x3F3F3F3F);
    }

    static void expectStopped() {
        EXPECT_FALSE(isInitialised());
        EXPECT_EQ(MainThread::current(), nullptr);
        EXPECT_FALSE(allocatorA::isAcquired());
        EXPECT_EQ(Thread::tlsSlot(), 0u);
        EXPECT_FALSE(DeviceNotification::isStarted());
        EXPECT_FALSE(VolumeInfo::isInitialised());
        EXPECT_FALSE(FileTypeTable::isBuilt());
        EXPECT_EQ(Platform::oleInitCount(), 0);
        EXPECT_EQ(Platform::comInitCount(), 0);
    }
};

// The line of the failed condition, or 0 when the check passed.
int failedCheckLine(uint32_t version, uint32_t flags) {
    try {
        checkVersion(version, flags);
    } catch (const Assertion::exception& e) {
        // Every failure must come from the init source file, so the line numbers compared by the
        // caller all come from one file.
        EXPECT_STREQ(e.file(), "gp/src/common/init_gp");
        return e.line();
    }
    return 0;
}

} // namespace

// The failing lines are compared only by order. The test keeps passing if the source moves,
// provided the version check comes before the two flag checks.
TEST_F(InitTest, VersionAndFlagsChecks) {
    int versionLine = failedCheckLine(0x02030001, kFlags);
    int lowLine = failedCheckLine(0x02030000, 0x000F0002);
    int highLine = failedCheckLine(0x02030000, 0x00100001);
    EXPECT_EQ(failedCheckLine(0x02030000, kFlags), 0);
    EXPECT_NE(versionLine, 0);
    EXPECT_GT(lowLine, versionLine) << "three conditions, in this order";
    EXPECT_GT(highLine, lowLine);
    // Both the version and the flags are wrong here, yet the version's line is reported, so the
    // checks stop at the first failure.
    EXPECT_EQ(failedCheckLine(0x02030001, 0x00100002), versionLine) << "the version is tested first";
}

TEST_F(InitTest, AFailedStepUndoesEverythingAndStartUpWorksAfterwards) {
    // Makes the first device-notification registration fail, so init fails after its earlier steps
    // have already run.
    Platform::Devices::failDeviceNotificationRegistrations(1);
    EXPECT_FALSE(Bk::GP::init(kCode, "APP", kLibraryVersion, kFlags));
    // Each earlier step must have been undone by the failed init.
    expectStopped();
    // With the single injected failure used, the same call now succeeds.
    ASSERT_TRUE(Bk::GP::init(kCode, "APP", kLibraryVersion, kFlags));
    EXPECT_TRUE(isInitialised());
    EXPECT_TRUE(DeviceNotification::isStarted());
}

TEST_F(InitTest, ExitWithoutInitUninitialisesNothing) {
    // This OLE reference belongs to the test, not to init, so exit must leave both counts at 1.
    OleInitialize(nullptr);
    Bk::GP::exit();
    EXPECT_EQ(Platform::oleInitCount(), 1);
    EXPECT_EQ(Platform::comInitCount(), 1);
    OleUninitialize();
    expectStopped();
}

TEST_F(InitTest, OleIsUninitialisedOnlyWhenItsStartUpSucceeded) {
    OleInitialize(nullptr); // someone else's, which must survive
    // Init's own OleInitialize now reports failure. Exit must then skip OleUninitialize, or it
    // would drop the reference taken just above.
    Testing::setOleInitialize([](void*) -> int32_t { return E_FAIL; });
    // A null name keeps the current application name.
    ASSERT_TRUE(Bk::GP::init(kCode, nullptr, kLibraryVersion, kFlags));
    Bk::GP::exit();
    EXPECT_EQ(Platform::oleInitCount(), 1);
    OleUninitialize();
    expectStopped();
}

TEST_F(InitTest, StartAndStopTwice) {
    // Two rounds show that exit resets everything init set, so a second init behaves like the
    // first.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Bk::GP::init(kCode, "APP", kLibraryVersion, kFlags)) << "round " << round;
        EXPECT_TRUE(isInitialised());
        EXPECT_NE(MainThread::current(), nullptr);
        EXPECT_EQ(MainThread::current()->getThreadId(), GetCurrentThreadId());
        EXPECT_NE(Thread::tlsSlot(), 0u);
        EXPECT_EQ(FileTypeTable::typeCount(), 16u);
        EXPECT_EQ(FileTypeTable::groupCount(), 20u);
        EXPECT_TRUE(DeviceNotification::isStarted());
        EXPECT_TRUE(VolumeInfo::isInitialised());
        VolumeInfo::tVolume c;
        EXPECT_TRUE(VolumeInfo::find("C:", c));
        EXPECT_EQ(Platform::oleInitCount(), 1);
        // OLE and COM are counted separately, so the COM count is 2 while the OLE count is 1.
        EXPECT_EQ(Platform::comInitCount(), 2) << "OLE's own and the COM thread's";
        EXPECT_EQ(comThreadId(), GetCurrentThreadId());
        Bk::GP::exit();
        expectStopped();
        EXPECT_EQ(applicationCode(), kCode) << "the identity survives exit";
        EXPECT_STREQ(applicationName(), "APP");
    }
}

TEST_F(InitTest, NamesAndTheSecondStartUp) {
    // A version mismatch is reported before the name is taken: its box has the old caption.
    EXPECT_THROW(Bk::GP::init(kCode, "NEW", 0x02030001, kFlags), Assertion::exception);
    EXPECT_STREQ(applicationName(), "Brellwick");
    Bk::GP::exit();

    ASSERT_TRUE(Bk::GP::init(kCode, nullptr, kLibraryVersion, kFlags));
    EXPECT_STREQ(applicationName(), "Brellwick");
    // A second init while running asserts and leaves the library started.
    EXPECT_THROW(Bk::GP::init(kCode, "X", kLibraryVersion, kFlags), Assertion::exception);
    EXPECT_TRUE(isInitialised()) << "the second start-up changed nothing";
    Bk::GP::exit();

    std::string longName(300, 'n');
    ASSERT_TRUE(Bk::GP::init(kCode, longName.c_str(), kLibraryVersion, kFlags));
    // A 300-character name is cut to 255 characters.
    EXPECT_EQ(std::strlen(applicationName()), 255u);
}
