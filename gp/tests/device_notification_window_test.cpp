/*
 * Tests the hidden DeviceNotification window by sending it WM_DEVICECHANGE messages and real
 * broadcasts. The tests cover how volume masks, interface records and other records reach the
 * listeners, self-removal during window dispatch, the title built from the application code, and
 * recovery after a failed registration. The fixture sets a known application code and records the
 * platform's registration count. On teardown it checks that stop brings the count back, then
 * restores the code. Recorders write "name:event" strings to g_calls, which take reads and clears.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bkplatform/devices.h"
#include "common/allocators.h"
#include "common/device_notification.h"
#include "common/init_gp.h"
#include "recording_listener.h"

using namespace Bk::GP;
namespace Devices = Bk::Platform::Devices;

namespace {

using TestSupport::g_calls;
using TestSupport::Recorder;

using Calls = std::vector<std::string>;

// Builds a volume broadcast record whose unit mask has bit n set for drive letter 'A' plus n; for
// example, bit 3 is D and bit 25 is Z.
DEV_BROADCAST_VOLUME volumeRecord(DWORD mask) {
    DEV_BROADCAST_VOLUME v{};
    v.dbcv_size = sizeof(v);
    v.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    v.dbcv_unitmask = mask;
    return v;
}

DEV_BROADCAST_DEVICEINTERFACE_W interfaceRecord() {
    DEV_BROADCAST_DEVICEINTERFACE_W d{};
    d.dbcc_size = sizeof(d);
    d.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    return d;
}

class DeviceNotificationWindowTest : public ::testing::Test {
protected:
    DeviceNotificationWindowTest() : savedCode(applicationCode()) {
        allocatorA::acquire();
        setApplicationCode(0x4B445633); // "KDV3"
        // This baseline is compared on teardown, after stop has dropped every registration that
        // start made.
        registrations = Devices::deviceNotificationRegistrations();
        g_calls.clear();
    }
    ~DeviceNotificationWindowTest() override {
        // Up to three entries per recorder are removed, enough for the duplicates these tests add.
        for (Recorder* r : {&a, &b, &c})
            for (int i = 0; i < 3; ++i) DeviceNotification::removeListener(r);
        DeviceNotification::stop();
        EXPECT_EQ(Devices::deviceNotificationRegistrations(), registrations) << "stop unregisters";
        allocatorA::release();
        setApplicationCode(savedCode);
    }

    void startWith(std::initializer_list<Recorder*> listeners) {
        ASSERT_TRUE(DeviceNotification::start());
        ASSERT_TRUE(IsWindow(DeviceNotification::windowHandle()));
        for (Recorder* r : listeners) DeviceNotification::addListener(r);
    }

    // SendMessageW runs the window procedure before it returns, so the dispatch has finished when
    // take is called.
    static LRESULT send(WPARAM event, const void* record) {
        return SendMessageW(DeviceNotification::windowHandle(), WM_DEVICECHANGE, event,
                            reinterpret_cast<LPARAM>(record));
    }

    static Calls take() { return std::exchange(g_calls, {}); }

    uint32_t savedCode;
    size_t registrations = 0;
    Recorder a{"a"}, b{"b"}, c{"c"};
};

} // namespace

TEST_F(DeviceNotificationWindowTest, EventsReachTheListenersByKind) {
    startWith({&a, &b});
    auto volume = volumeRecord((1u << 3) | (1u << 4) | (1u << 26) | (1u << 31));
    auto iface = interfaceRecord();
    // A port record is neither a volume nor an interface, so it produces only the plain
    // device-change call.
    DEV_BROADCAST_HDR port{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_PORT, 0};
    struct Case {
        WPARAM event;
        const void* record;
        Calls expected;
    } cases[] = {
        // Letters ascending; bits 26 to 31 are no drive letters.
        {DBT_DEVICEARRIVAL, &volume, {"a:vol0D", "b:vol0D", "a:vol0E", "b:vol0E"}},
        {DBT_DEVICEREMOVECOMPLETE, &iface, {"a:dev1", "a:if1", "b:dev1", "b:if1"}},
        {DBT_DEVICEARRIVAL, &port, {"a:dev0", "b:dev0"}},
        {0x8001, &volume, {}},
        {0x8003, &iface, {}},
        {DBT_DEVICEARRIVAL, nullptr, {}},
    };
    for (const auto& c : cases) {
        // The window procedure returns 0 for every case, including the ignored event codes and the
        // null record.
        EXPECT_EQ(send(c.event, c.record), 0);
        EXPECT_EQ(take(), c.expected) << "event " << std::hex << c.event;
    }
}

TEST_F(DeviceNotificationWindowTest, BroadcastsReachTheHiddenWindow) {
    startWith({&a});
    auto volume = volumeRecord(1u << 25);
    auto iface = interfaceRecord();
    EXPECT_GE(Devices::broadcastDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&volume)), 1u);
    EXPECT_EQ(Devices::broadcastDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DEV_BROADCAST_HDR*>(&iface)), 1u)
        << "registered for every interface class";
    // The volume arrival gives only the volume call for Z, and the interface arrival gives both of
    // its calls.
    EXPECT_EQ(take(), (Calls{"a:vol0Z", "a:dev0", "a:if0"}));
}

TEST_F(DeviceNotificationWindowTest, SelfRemovalDuringAnInterfaceEvent) {
    startWith({&a, &b, &c});
    a.onDevice = [&] { DeviceNotification::removeListener(&a); };
    auto iface = interfaceRecord();
    // The outcome matches the direct interface dispatch, so the window uses the same walk over the
    // list.
    send(DBT_DEVICEARRIVAL, &iface);
    EXPECT_EQ(take(), (Calls{"a:dev0", "b:dev0", "b:if0", "c:dev0", "c:if0"}))
        << "the one that moved up still gets both calls";
}

TEST_F(DeviceNotificationWindowTest, SelfRemovalDuringAVolumeEvent) {
    startWith({&a, &b, &c});
    a.onVolume = [&] { DeviceNotification::removeListener(&a); };
    auto volume = volumeRecord(1u << 3);
    send(DBT_DEVICEARRIVAL, &volume);
    EXPECT_EQ(take(), (Calls{"a:vol0D", "c:vol0D"})) << "the one that moved up misses the letter";
}

TEST_F(DeviceNotificationWindowTest, TitleShowsTheApplicationCode) {
    startWith({});
    char16_t title[64] = {};
    GetWindowTextW(DeviceNotification::windowHandle(), title, 64);
    EXPECT_EQ(std::u16string(title), u"Bk-KDV3-DeviceNotificationWindow");
    // A byte that is not a printable character, 0x07 here, shows as a question mark. The escaped
    // question marks keep the expected literal from forming trigraphs.
    EXPECT_EQ(DeviceNotification::windowTitle(0x4B073F33), u"Bk-K??3-DeviceNotificationWindow");
    EXPECT_EQ(DeviceNotification::windowTitle(0x3F3F3F3F), u"Bk-\?\?\?\?-DeviceNotificationWindow");
}

TEST_F(DeviceNotificationWindowTest, AFailedRegistrationLeavesNothingBehindAndStartWorksAgain) {
    // Only the next registration is made to fail, so the second start succeeds.
    Devices::failDeviceNotificationRegistrations(1);
    EXPECT_FALSE(DeviceNotification::start());
    EXPECT_FALSE(DeviceNotification::isStarted());
    EXPECT_EQ(DeviceNotification::windowHandle(), nullptr);
    // a is added while stopped, so it never joins the list, and only b is called after the
    // restart.
    DeviceNotification::addListener(&a);
    startWith({&b});
    auto volume = volumeRecord(1u);
    send(DBT_DEVICEARRIVAL, &volume);
    EXPECT_EQ(take(), (Calls{"b:vol0A"})) << "the class registers again; a was added while stopped";

    HWND window = DeviceNotification::windowHandle();
    DeviceNotification::removeListener(&b); // stopping keeps the list
    DeviceNotification::stop();
    // stop destroys the hidden window, so the old handle is no longer a window.
    EXPECT_FALSE(IsWindow(window));
}
