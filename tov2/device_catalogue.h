// The catalogue of device filters and device models, built before the program starts and only
// read afterwards (from any thread, without locking).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Bk::Tov2 {

struct USBDeviceInfo;

// The maker's USB vendor id.
constexpr uint16_t kMakerVendorId = 0x2F5A;

// Interface tokens. The names are crossed: "hid-guid-magic" is the plain USB device class and
// "usb-guid-magic" the HID class, and everything that reads them keeps that assignment.
extern const std::string kUsbGuidMagic;   // "usb-guid-magic"
extern const std::string kHidGuidMagic;   // "hid-guid-magic"
extern const std::string kBkdfuGuidMagic; // "bkdfu-guid-magic"
extern const std::string kBkiapGuidMagic; // "bkiap-guid-magic"
extern const std::string kBkbdGuidMagic;  // "bkbd-guid-magic"

// The two driver interface classes that several models share; enumeration reads ids for these.
constexpr const char* kKestrelDriverGuid = "{4D2D729C-871B-40EB-B484-4180A5C0BAFE}";
constexpr const char* kOrrinDriverGuid = "{D1B49C54-9DF0-4E20-8378-68718859AE46}";

// What a device search looks for. Ids of 0 match anything.
class USBDeviceFilter {
public:
    // A null text counts as empty.
    USBDeviceFilter(uint32_t kind, const char* interfaceGuid, const char* className, uint16_t vendorId,
                    uint16_t productId);
    USBDeviceFilter(uint32_t kind, const std::string& interfaceGuid, const char* className, uint16_t vendorId,
                    uint16_t productId);
    USBDeviceFilter(const USBDeviceFilter&) = default;
    USBDeviceFilter& operator=(const USBDeviceFilter&) = default;

    // The identity of the interface at `path`, read the way this filter's kind demands.
    bool readDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings) const;

    // 0 plain USB device, 1 the maker's audio driver, 2 HID device, 3 the maker's USB driver.
    uint32_t kind;
    std::string interfaceGuid; // braced GUID text or one of the tokens
    std::string className;
    uint16_t vendorId;
    uint16_t productId;
};

struct DeviceModel {
    // Carried display geometry; nothing interprets it.
    struct tDisplay {
        uint8_t value0;
        uint8_t value1;
        uint8_t value2;
        uint8_t reserved0;
        uint16_t width;
        uint16_t height;
        uint8_t value3;
        uint8_t reserved1;
    };

    std::vector<const char*> names;                 // display name, then the aliases
    std::vector<const USBDeviceFilter*> interfaces; // driver filter first, then the HID filter
    uint16_t productId;
    uint8_t data0;
    uint8_t data1;
    const char* reportLayout;
    uint8_t record[6];
    tDisplay display;
};

// Four generic rows (any USB device, any HID device, any USB and any HID device of the maker),
// then one row per model.
extern const std::vector<DeviceModel> DeviceModelTable;
std::vector<DeviceModel> buildDeviceModelTable();

// The updated product's driver and HID interfaces.
const USBDeviceFilter& productDeviceFilter();
const USBDeviceFilter& productHidFilter();

// Kind 0 asks for the row's first filter, any other kind for the row's first filter of that kind.
// Null when no row gives one, and always for a vendor or product id of 0.
const USBDeviceFilter* findModelByIds(uint16_t vendorId, uint16_t productId, uint32_t kind);
const USBDeviceFilter* findModelByProductId(uint16_t productId, uint32_t kind);

} // namespace Bk::Tov2
