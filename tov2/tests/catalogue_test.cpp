/*
 * Pins the shape of the static device catalogue: the lookup functions, the two filters and single
 * row of product 0x1600, the totals per filter kind, the four generic rows at the head of
 * DeviceModelTable, the rules every later model row keeps, and the GUID or token each kind of
 * filter carries. Filters are compared by address, so a lookup must return the very object its row
 * holds.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tov2/device_catalogue.h"

using namespace Bk::Tov2;

namespace {

// The braced GUID expected on the 0x1600 driver filter; the end of GuidsAndTokens checks that no
// other product uses it.
const char* kProductGuid = "{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}";

// A set of addresses, so a filter listed by several rows counts once.
std::set<const USBDeviceFilter*> allFilters() {
    std::set<const USBDeviceFilter*> filters;
    for (const DeviceModel& row : DeviceModelTable)
        filters.insert(row.interfaces.begin(), row.interfaces.end());
    return filters;
}

} // namespace

// findModelByIds yields the row's filter of the given kind, the row's first filter for kind 0, and
// null when the row lacks that kind or no row matches. Update-mode id 0x1602 has no row at all.
TEST(DeviceCatalogue, Lookups) {
    const USBDeviceFilter* driver = &productDeviceFilter();
    const USBDeviceFilter* hid = &productHidFilter();
    struct Case {
        const char* what;
        const USBDeviceFilter* found;
        const USBDeviceFilter* expected;
    } cases[] = {
        {"ids, kind 3", findModelByIds(kMakerVendorId, 0x1600, 3), driver},
        {"ids, kind 2", findModelByIds(kMakerVendorId, 0x1600, 2), hid},
        {"ids, kind 1", findModelByIds(kMakerVendorId, 0x1600, 1), nullptr},
        {"ids, kind 0 is the row's first", findModelByIds(kMakerVendorId, 0x1600, 0), driver},
        {"another vendor", findModelByIds(0x1234, 0x1600, 3), nullptr},
        {"vendor 0", findModelByIds(0, 0x1600, 3), nullptr},
        {"product 0", findModelByIds(kMakerVendorId, 0, 0), nullptr},
        {"product only, kind 0", findModelByProductId(0x1600, 0), driver},
        {"product only, kind 2", findModelByProductId(0x1600, 2), hid},
        {"product 0 only", findModelByProductId(0, 0), nullptr},
        {"update mode has no row", findModelByProductId(0x1602, 3), nullptr},
        {"update mode by ids", findModelByIds(kMakerVendorId, 0x1602, 3), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
}

// Product 0x1600 has exactly one row, holding the driver filter first and the HID filter second,
// both with the maker vendor and that product id.
TEST(DeviceCatalogue, TheProductsFiltersAndRow) {
    const USBDeviceFilter& driver = productDeviceFilter();
    EXPECT_EQ(driver.kind, 3u);
    EXPECT_EQ(driver.interfaceGuid, kProductGuid);
    EXPECT_EQ(driver.className, "IOUSBDevice");
    EXPECT_EQ(driver.vendorId, kMakerVendorId);
    EXPECT_EQ(driver.productId, 0x1600);
    const USBDeviceFilter& hid = productHidFilter();
    EXPECT_EQ(hid.kind, 2u);
    EXPECT_EQ(hid.interfaceGuid, "usb-guid-magic");
    EXPECT_EQ(hid.className, "IOHIDDevice");
    EXPECT_EQ(hid.vendorId, kMakerVendorId);
    EXPECT_EQ(hid.productId, 0x1600);

    int rows = 0;
    for (const DeviceModel& row : DeviceModelTable) {
        if (row.productId != 0x1600) continue;
        ++rows;
        ASSERT_EQ(row.interfaces.size(), 2u);
        EXPECT_EQ(row.interfaces[0], &driver);
        EXPECT_EQ(row.interfaces[1], &hid);
    }
    EXPECT_EQ(rows, 1);
}

TEST(DeviceCatalogue, CountsAndGenericRows) {
    // 49 rows and 77 distinct filters; the kind totals checked below, 2 + 14 + 30 + 31, must add
    // up to the same 77.
    ASSERT_EQ(DeviceModelTable.size(), 49u);
    auto filters = allFilters();
    EXPECT_EQ(filters.size(), 77u) << "every filter belongs to a row";
    std::map<uint32_t, int> kinds;
    int anyVendor = 0;
    for (const USBDeviceFilter* f : filters) {
        ++kinds[f->kind];
        // A filter with vendor 0 must also have product 0; every other filter carries the maker
        // vendor.
        if (f->vendorId == 0) {
            ++anyVendor;
            EXPECT_EQ(f->productId, 0);
        } else {
            EXPECT_EQ(f->vendorId, kMakerVendorId);
        }
    }
    EXPECT_EQ(kinds, (std::map<uint32_t, int>{{0, 2}, {1, 14}, {2, 30}, {3, 31}}));
    EXPECT_EQ(anyVendor, 2);

    struct Generic {
        uint32_t kind;
        const char* guid;
        const char* className;
        uint16_t vendorId;
    } generic[] = {
        {0, "hid-guid-magic", "IOUSBDevice", 0},
        {2, "usb-guid-magic", "IOHIDDevice", 0},
        {0, "hid-guid-magic", "IOUSBDevice", kMakerVendorId},
        {2, "usb-guid-magic", "IOHIDDevice", kMakerVendorId},
    };
    // The first four rows are generic: product 0 and one filter each, with vendor 0 in rows 0 and
    // 1 and the maker vendor in rows 2 and 3.
    for (size_t i = 0; i < 4; ++i) {
        const DeviceModel& row = DeviceModelTable[i];
        EXPECT_EQ(row.productId, 0) << i;
        ASSERT_EQ(row.interfaces.size(), 1u) << i;
        const USBDeviceFilter& f = *row.interfaces[0];
        EXPECT_EQ(f.kind, generic[i].kind) << i;
        EXPECT_EQ(f.interfaceGuid, generic[i].guid) << i;
        EXPECT_EQ(f.className, generic[i].className) << i;
        EXPECT_EQ(f.vendorId, generic[i].vendorId) << i;
        EXPECT_EQ(f.productId, 0) << i;
    }
}

TEST(DeviceCatalogue, ModelRowsAreWellFormed) {
    std::set<uint16_t> productIds;
    // Rows from index 4 on are model rows, each with a unique non-zero product id, 2 to 6 names
    // and 1 or 2 filters.
    for (size_t i = 4; i < DeviceModelTable.size(); ++i) {
        const DeviceModel& row = DeviceModelTable[i];
        EXPECT_NE(row.productId, 0) << i;
        EXPECT_TRUE(productIds.insert(row.productId).second) << "one row per product id " << row.productId;
        EXPECT_GE(row.names.size(), 2u) << i;
        EXPECT_LE(row.names.size(), 6u) << i;
        ASSERT_GE(row.interfaces.size(), 1u) << i;
        ASSERT_LE(row.interfaces.size(), 2u) << i;
        const USBDeviceFilter& first = *row.interfaces[0];
        // The first filter is kind 3 or kind 1; a second filter is allowed only as kind 2 after a
        // kind-3 first.
        EXPECT_TRUE(first.kind == 1 || first.kind == 3) << "the driver filter comes first, row " << i;
        if (row.interfaces.size() == 2) {
            EXPECT_EQ(first.kind, 3u) << i;
            EXPECT_EQ(row.interfaces[1]->kind, 2u) << i;
        }
        // Every filter of a row carries the row's product id.
        for (const USBDeviceFilter* f : row.interfaces)
            EXPECT_EQ(f->productId, row.productId) << i;
    }
}

TEST(DeviceCatalogue, GuidsAndTokens) {
    std::map<std::string, std::set<uint16_t>> productsByGuid;
    int bkdfu = 0;
    for (const USBDeviceFilter* f : allFilters()) {
        EXPECT_FALSE(f->interfaceGuid.empty()) << "a filter was built before its token";
        // Each kind has fixed string rules: kinds 0 and 2 use one token each, kind 1 a braced GUID
        // with a class name under a fixed prefix, and kind 3 either a braced GUID or the DFU
        // token.
        switch (f->kind) {
        case 0:
            EXPECT_EQ(f->interfaceGuid, "hid-guid-magic");
            EXPECT_EQ(f->className, "IOUSBDevice");
            break;
        case 1:
            EXPECT_EQ(f->interfaceGuid.front(), '{');
            // rfind from position 0 is a prefix test.
            EXPECT_EQ(f->className.rfind("com_brellwick_driver_", 0), 0u) << f->className;
            break;
        case 2:
            EXPECT_EQ(f->interfaceGuid, "usb-guid-magic");
            EXPECT_EQ(f->className, "IOHIDDevice");
            break;
        case 3:
            EXPECT_EQ(f->className, "IOUSBDevice");
            if (f->interfaceGuid == "bkdfu-guid-magic")
                ++bkdfu;
            else
                EXPECT_EQ(f->interfaceGuid.front(), '{') << f->interfaceGuid;
            break;
        }
        // A braced GUID is 38 characters: 32 hex digits, four hyphens and two braces; the products
        // of each GUID are gathered to find the shared ones.
        if (f->interfaceGuid.front() == '{') {
            EXPECT_EQ(f->interfaceGuid.size(), 38u) << f->interfaceGuid;
            productsByGuid[f->interfaceGuid].insert(f->productId);
        }
    }
    // Two filters use the DFU token, the two named GUID constants cover four and three products,
    // and no other GUID is shared.
    EXPECT_EQ(bkdfu, 2);
    EXPECT_EQ(productsByGuid[kKestrelDriverGuid].size(), 4u);
    EXPECT_EQ(productsByGuid[kOrrinDriverGuid].size(), 3u);
    int shared = 0;
    for (auto& [guid, products] : productsByGuid)
        if (products.size() > 1) ++shared;
    EXPECT_EQ(shared, 2) << "exactly two GUIDs are shared";
    EXPECT_EQ(productsByGuid[kProductGuid], std::set<uint16_t>{0x1600});
}

TEST(DeviceCatalogue, FilterConstructionAndCopy) {
    // Null strings become empty strings.
    USBDeviceFilter a(3, nullptr, nullptr, 1, 2);
    EXPECT_EQ(a.interfaceGuid, "");
    EXPECT_EQ(a.className, "");
    USBDeviceFilter b(2, kUsbGuidMagic, "IOHIDDevice", 3, 4);
    // A copy keeps all five fields.
    USBDeviceFilter c(b);
    EXPECT_EQ(c.kind, 2u);
    EXPECT_EQ(c.interfaceGuid, "usb-guid-magic");
    EXPECT_EQ(c.className, "IOHIDDevice");
    EXPECT_EQ(c.vendorId, 3);
    EXPECT_EQ(c.productId, 4);
}
