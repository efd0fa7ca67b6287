/*
 * Tests how USBDeviceFactory lists device interfaces on the simulated bus and then follows arrival
 * and removal notifications. Each test presents interface paths under given classes on
 * ScriptedDevice instances, plugs them, and calls enumerate with a filter. The fixture's callbacks
 * append each reported path and filter to arrived or removed, and the tests compare those records.
 * getResult reads true after a successful enumerate and false after stop or a failed enumerate.
 * The last test calls resolveInterfaceGuid directly over two rounds.
 */
#include <gtest/gtest.h>

#include <set>

#include "bkplatform/dfu_controller.h"
#include "test_support.h"
#include "tov2/device_enumeration.h"

using namespace Bk::Tov2;
using namespace TestSupport;

namespace {

constexpr GUID kUsbDeviceClass = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Each callback appends to both vectors, so index i of paths and of filters comes from the same
// call; set drops order and duplicates where enumeration order does not matter.
struct Seen {
    std::vector<std::u16string> paths;
    std::vector<USBDeviceFilter> filters;
    std::set<std::u16string> set() const { return {paths.begin(), paths.end()}; }
};

class EnumerationTest : public BusTest {
protected:
    EnumerationTest() {
        // The first callback receives arrivals and the second receives removals; both capture
        // this, so they write into this fixture's records.
        factory.setCallbacks(
            [this](const USBDeviceOSHandle& h, const USBDeviceFilter& f) {
                arrived.paths.push_back(h.path);
                arrived.filters.push_back(f);
            },
            [this](const USBDeviceOSHandle& h, const USBDeviceFilter& f) {
                removed.paths.push_back(h.path);
                removed.filters.push_back(f);
            });
    }

    // Descriptors by interface path: (vid, pid) per path, or a stall for paths not listed.
    static ScriptedDevice::Handler
    descriptorsByPath(std::map<std::u16string, std::pair<uint16_t, uint16_t>> ids) {
        // The map is captured by value, so the handler keeps working after the argument is gone. A
        // reply needs a GetDescriptor request with at least 8 input bytes, byte 4 equal to 1, and
        // a listed path. For example, k1100 is answered with vid 0x2F5A, pid 0x1100 and bcd
        // 0x0100.
        return [ids](const std::u16string& path, DWORD code, const std::vector<uint8_t>& in) {
            auto found = ids.find(path);
            if (code != Usb::Ioctl::GetDescriptor || in.size() < 8 || in[4] != 1 || found == ids.end())
                return failure();
            return answer(deviceDescriptor(found->second.first, found->second.second, 0x0100));
        };
    }

    // No ClockDriver runs in this fixture, so the manual clock does not advance during any test.
    Bk::Platform::ScopedClock frozen{Bk::Platform::ClockMode::Manual}; // no request here may time out
    USBDeviceFactory factory;
    Seen arrived, removed;
};

} // namespace

// Of the five presented interfaces, the held one and the one under another class are left out,
// while the 0x1234 vendor is still reported. So this filter selects by class and openability
// rather than by ids, and every report carries the filter's own productId 0x1600 whatever pid the
// path shows.
TEST_F(EnumerationTest, ProductFilterReportsEveryOpenableInterfaceOfItsClass) {
    auto device = std::make_shared<ScriptedDevice>();
    const GUID driverClass = Usb::kDriverInterfaceClass;
    device->present(driverPath(0x2F5A, 0x1600, u"a1"), driverClass);
    device->present(driverPath(0x2F5A, 0x1602, u"a1"), driverClass);
    device->present(driverPath(0x1234, 0x3F00, u"x9"), driverClass);
    device->present(driverPath(0x2F5A, 0x1600, u"held"), driverClass, true);
    device->present(driverPath(0x2F5A, 0x1600, u"other-class"), kUsbDeviceClass);
    plug(device);

    EXPECT_TRUE(factory.enumerate(productDeviceFilter(), false));
    EXPECT_TRUE(factory.getResult());
    EXPECT_EQ(arrived.paths, (std::vector<std::u16string>{driverPath(0x2F5A, 0x1600, u"a1"),
                                                          driverPath(0x2F5A, 0x1602, u"a1"),
                                                          driverPath(0x1234, 0x3F00, u"x9")}));
    for (const USBDeviceFilter& f : arrived.filters) {
        EXPECT_EQ(f.interfaceGuid, productDeviceFilter().interfaceGuid);
        EXPECT_EQ(f.productId, 0x1600);
    }
    EXPECT_TRUE(Usb::requestLog().empty()) << "no ids are read for the product's filter";
    factory.stop();
    // stop turns getResult false again after the true read that followed enumerate.
    EXPECT_FALSE(factory.getResult());
}

// One bus serves every case; each case clears arrived first and stops the factory afterward, so no
// report from one filter is counted in the next.
TEST_F(EnumerationTest, FiltersThatCheckIdsReadThemByKind) {
    auto device = std::make_shared<ScriptedDevice>();
    const GUID kestrel = guidOf(kKestrelDriverGuid);
    const std::u16string kestrelGuid = u"{4d2d729c-871b-40eb-b484-4180a5c0bafe}";
    auto k1101 = driverPath(0x2F5A, 0x1101, u"k1", kestrelGuid);
    auto k1100 = driverPath(0x2F5A, 0x1100, u"k2", kestrelGuid);
    auto k1120 = driverPath(0x2F5A, 0x1120, u"k3", kestrelGuid);
    // silent names pid 0x1100 in its path but has no descriptor entry, so its read fails and no
    // kestrel case expects it; for these filters the ids come from the descriptor, not the path.
    auto silent = driverPath(0x2F5A, 0x1100, u"k4", kestrelGuid);
    for (auto& p : {k1101, k1100, k1120, silent})
        device->present(p, kestrel);

    const GUID hidClass = Usb::kHidInterfaceClass;
    std::u16string hidMaker = u"\\\\?\\hid#vid_2f5a&pid_1600#7&1&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    std::u16string hidOther = u"\\\\?\\hid#vid_1234&pid_0001#7&2&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    std::u16string hidBroken = u"\\\\?\\hid#vid_2f5a&pid_1700#7&3&0#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    device->present(hidMaker, hidClass);
    device->present(hidOther, hidClass);
    device->present(hidBroken, hidClass);
    device->setHid(hidMaker, {0x2F5A, 0x1600, 0x0124, u"", u"", u"", false, false, false, false});
    device->setHid(hidOther, {0x1234, 0x0001, 0x0100, u"", u"", u"", false, false, false, false});
    // hidBroken shares the maker's vendor id but differs in pid and in one flag set true; the
    // maker HID case expects only hidMaker.
    device->setHid(hidBroken, {0x2F5A, 0x1700, 0x0100, u"", u"", u"", true, false, false, false});

    // Plain USB devices: no descriptor answer, so the kind-0 reader takes the ids from the path.
    auto usbMaker = driverPath(0x2F5A, 0x1580, u"u1", u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    auto usbOther = driverPath(0x1234, 0x0002, u"u2", u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
    device->present(usbMaker, kUsbDeviceClass);
    device->present(usbOther, kUsbDeviceClass);

    device->setHandler(
        descriptorsByPath({{k1101, {0x2F5A, 0x1101}}, {k1100, {0x2F5A, 0x1100}}, {k1120, {0x2F5A, 0x1120}}}));
    plug(device);

    const USBDeviceFilter* kestrel25 = findModelByIds(kMakerVendorId, 0x1100, 3);
    const USBDeviceFilter* kestrel49 = findModelByIds(kMakerVendorId, 0x1120, 3);
    // ASSERT stops the test here, because the cases below dereference both pointers.
    ASSERT_TRUE(kestrel25 && kestrel49);
    // Rows 3, 2 and 0 are taken by index, so reordering DeviceModelTable changes what these cases
    // test.
    const USBDeviceFilter& makerHid = *DeviceModelTable[3].interfaces[0];
    const USBDeviceFilter& makerUsb = *DeviceModelTable[2].interfaces[0];
    const USBDeviceFilter& anyUsb = *DeviceModelTable[0].interfaces[0];
    struct Case {
        const char* what;
        const USBDeviceFilter& filter;
        std::set<std::u16string> expected;
    } cases[] = {
        {"shared GUID, 0x1100 also takes 0x1101", *kestrel25, {k1101, k1100}},
        {"shared GUID, another model's id", *kestrel49, {k1120}},
        {"the maker's HID devices", makerHid, {hidMaker}},
        {"the maker's USB devices, ids from the path", makerUsb, {usbMaker}},
        {"any USB device: opened, not read", anyUsb, {usbMaker, usbOther}},
    };
    for (const Case& c : cases) {
        arrived = {};
        EXPECT_TRUE(factory.enumerate(c.filter, false)) << c.what;
        EXPECT_EQ(arrived.set(), c.expected) << c.what;
        factory.stop();
    }
}

// A DfuController with mixedCasePaths presents its path in mixed case. The factory reports it in
// the form USBDeviceOSHandle produces, which here equals the all-lower-case driverPath(0x2F5A,
// 0x1600, u"dv3a000123"), and removal notifications then match that path whatever its letter case.
TEST_F(EnumerationTest, MixedCasePathsAndNotifications) {
    NotificationScope notifications;
    Usb::DfuControllerConfig config;
    config.mixedCasePaths = true;
    auto controller = plug(std::make_shared<Usb::DfuController>(config));
    auto held = std::make_shared<ScriptedDevice>();
    std::u16string heldPath = u"\\\\?\\USB#VID_2F5A&PID_1610#H1#{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}";
    // The held interface sits under the driver class too, yet only the controller's path arrives,
    // so held interfaces stay out of notification-mode enumeration as well.
    held->present(heldPath, Usb::kDriverInterfaceClass, true);
    plug(held);

    ASSERT_TRUE(factory.enumerate(productDeviceFilter(), true));
    ASSERT_EQ(arrived.paths.size(), 1u);
    const std::u16string presented = controller->interfaces().at(0).path;
    ASSERT_NE(presented, USBDeviceOSHandle(presented).path) << "the simulator presents mixed case";
    EXPECT_EQ(arrived.paths[0], USBDeviceOSHandle(presented).path);
    EXPECT_EQ(arrived.paths[0], driverPath(0x2F5A, 0x1600, u"dv3a000123"));

    const GUID driverClass = Usb::kDriverInterfaceClass;
    // broadcastFor builds a variable-length broadcast record in a local vector that stays alive
    // through the call; an isRemoval of 1 signals a removal and 0 an arrival.
    auto notify = [](int isRemoval, const GUID& g, const std::u16string& name) {
        auto broadcast = broadcastFor(g, name);
        Bk::GP::DeviceNotification::notifyDeviceInterfaceChange(
            isRemoval, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(broadcast.data()));
    };

    notify(1, Usb::kHidInterfaceClass, presented);
    EXPECT_TRUE(removed.paths.empty()) << "another class is ignored";
    notify(1, driverClass, heldPath);
    EXPECT_TRUE(removed.paths.empty()) << "a path that never matched goes without a call";

    std::u16string otherCase = USBDeviceOSHandle(presented).path;
    // Upper-casing each 'u' turns the leading usb# into USB# and gives a third spelling, yet the
    // removal reports the path exactly as it first arrived.
    for (char16_t& ch : otherCase)
        if (ch == u'u') ch = u'U';
    notify(1, driverClass, otherCase);
    EXPECT_EQ(removed.paths, std::vector<std::u16string>{arrived.paths[0]});
    EXPECT_EQ(removed.filters.at(0).interfaceGuid, productDeviceFilter().interfaceGuid);
    // The entry was dropped at the first removal, so a second removal of the same device makes no
    // call.
    notify(1, driverClass, presented);
    EXPECT_EQ(removed.paths.size(), 1u) << "the entry went with the first removal";

    notify(0, driverClass, presented);
    EXPECT_EQ(arrived.paths.size(), 2u) << "a later arrival is reported";
    factory.stop();
    // After stop, neither a removal nor an arrival reaches the callbacks.
    notify(1, driverClass, presented);
    notify(0, driverClass, presented);
    EXPECT_EQ(removed.paths.size(), 1u) << "stopped: no longer listening";
    EXPECT_EQ(arrived.paths.size(), 2u);
}

TEST_F(EnumerationTest, EmptyClassAndFailingClassEnumeration) {
    // The fixture emptied the bus, so the class has no interfaces; that counts as success with
    // nothing reported.
    EXPECT_TRUE(factory.enumerate(productDeviceFilter(), false));
    EXPECT_TRUE(arrived.paths.empty());
    // Only the next class listing fails: enumerate returns false and getResult reads false, and
    // the following call succeeds.
    Usb::failNextClassEnumeration();
    EXPECT_FALSE(factory.enumerate(productDeviceFilter(), false));
    EXPECT_FALSE(factory.getResult());
    EXPECT_TRUE(factory.enumerate(productDeviceFilter(), false)) << "the failure was for one call";
}

TEST_F(EnumerationTest, ClassThatCannotBeResolved) {
    auto device = std::make_shared<ScriptedDevice>();
    device->present(driverPath(0x2F5A, 0x1600, u"a1"), Usb::kDriverInterfaceClass);
    plug(device);
    ASSERT_TRUE(factory.enumerate(productDeviceFilter(), false));
    ASSERT_EQ(arrived.paths.size(), 1u);
    // No stop comes between the two calls; the unresolvable GUID text makes enumerate fail without
    // reporting anything, not even the class listed before.
    EXPECT_FALSE(factory.enumerate(USBDeviceFilter(3, "{not-a-guid}", "IOUSBDevice", 0, 0), false));
    EXPECT_EQ(arrived.paths.size(), 1u) << "the previous class is not listed in its place";
}

// Lower-case tokens and braced GUID text in either case resolve. Upper-case tokens, unbraced text
// and empty text fail. Running two rounds checks that the second round gets the same answers while
// hidGuidQueries stays at 1.
TEST(ResolveInterfaceGuid, TokensAndBracedText) {
    struct Case {
        const char* text;
        bool ok;
        const char* guid;
    } cases[] = {
        {"hid-guid-magic", true, "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
        {"usb-guid-magic", true, "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
        {"bkdfu-guid-magic", true, "{8DAC2119-BA5A-46FD-9484-F4E0C1713F9F}"},
        {"bkiap-guid-magic", true, "{9EB60CC9-94A9-4AE1-A494-77303704CC40}"},
        {"bkbd-guid-magic", true, "{41D35250-E733-4309-B0C1-F2F0A6E31A4A}"},
        {"{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}", true, "{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}"},
        {"{64352aa7-9dfd-4fa8-b6f0-474af23a78e9}", true, "{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}"},
        {"USB-GUID-MAGIC", false, nullptr},
        {"64352AA7-9DFD-4FA8-B6F0-474AF23A78E9", false, nullptr},
        {"", false, nullptr},
    };
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases) {
            // out starts zeroed and is compared only in cases that carry a GUID, so its contents
            // after a failure are never checked.
            GUID out{};
            EXPECT_EQ(resolveInterfaceGuid(USBDeviceFilter(3, c.text, "IOUSBDevice", 0, 0), out), c.ok)
                << c.text;
            if (c.guid) {
                GUID expected = guidOf(c.guid);
                EXPECT_EQ(std::memcmp(&out, &expected, sizeof(GUID)), 0) << c.text;
            }
        }
    EXPECT_EQ(Usb::hidGuidQueries(), 1u) << "the HID class is asked once per process";
}
