/*
 * Defines the interface tokens, a fixed set of USBDeviceFilter objects and the device model table
 * that points at them, and answers lookups by product id over that table. Each row holds
 * non-owning pointers to filters defined earlier in this file. The table stays valid only because
 * every filter is a namespace-scope object with static storage. Lookups scan the rows in order and
 * return a pointer to one of those filters, chosen by its kind number. Rows with product id 0 are
 * never returned, because both lookups reject 0 before scanning.
 */
#include "tov2/device_catalogue.h"

#include <iterator>

// Tokens, filters and the table live in this one file: their order here is the order in which
// they are built, so no filter can see an unbuilt token and the table sees every filter.

namespace Bk::Tov2 {

// Tokens are compared as text, in isToken and in resolveInterfaceGuid before any GUID parsing.
// Each must therefore stay distinct from the others and from any braced GUID text a filter
// carries.
const std::string kUsbGuidMagic = "usb-guid-magic";
const std::string kHidGuidMagic = "hid-guid-magic";
const std::string kBkdfuGuidMagic = "bkdfu-guid-magic";
const std::string kBkiapGuidMagic = "bkiap-guid-magic";
const std::string kBkbdGuidMagic = "bkbd-guid-magic";

// Copies both texts into owned strings and turns a null pointer into an empty string. The ids are
// stored unchanged, so 0 stays the match-anything value.
USBDeviceFilter::USBDeviceFilter(uint32_t kind, const char* interfaceGuid, const char* className,
                                 uint16_t vendorId, uint16_t productId)
    : kind(kind), interfaceGuid(interfaceGuid ? interfaceGuid : ""), className(className ? className : ""),
      vendorId(vendorId), productId(productId) {}

// Overload for the std::string tokens. The GUID text is copied as it is; only className is checked
// for null.
USBDeviceFilter::USBDeviceFilter(uint32_t kind, const std::string& interfaceGuid, const char* className,
                                 uint16_t vendorId, uint16_t productId)
    : kind(kind), interfaceGuid(interfaceGuid), className(className ? className : ""), vendorId(vendorId),
      productId(productId) {}

namespace {

// Class names carried in the filters. The plain USB name goes with kHidGuidMagic and kind 0, and
// the HID name with kUsbGuidMagic and kind 2, following the crossed token names.
constexpr const char* kUsbClass = "IOUSBDevice";
constexpr const char* kHidClass = "IOHIDDevice";
// Every model filter below carries this vendor id. findModelByIds compares against it through each
// row's first filter.
constexpr uint16_t kVid = kMakerVendorId;

} // namespace

// ---- filters ------------------------------------------------------------------------------

// Generic.
const USBDeviceFilter anyUsbDeviceFilter(0, kHidGuidMagic, kUsbClass, 0, 0);
// Like anyUsbDeviceFilter above, ids of 0 leave this filter matching any interface of its class.
// The two maker filters that follow narrow only the vendor id; their product id of 0 still matches
// any product.
const USBDeviceFilter anyHidDeviceFilter(2, kUsbGuidMagic, kHidClass, 0, 0);
const USBDeviceFilter makerUsbDeviceFilter(0, kHidGuidMagic, kUsbClass, kVid, 0);
const USBDeviceFilter makerHidDeviceFilter(2, kUsbGuidMagic, kHidClass, kVid, 0);

// Controllers: the driver interface and the HID interface of each model.
const USBDeviceFilter dravonMk3Driver(3, "{64352AA7-9DFD-4FA8-B6F0-474AF23A78E9}", kUsbClass, kVid, 0x1600);
// Each model pairs a kind-3 driver filter on its own interface class with a kind-2 HID filter on
// the HID token. The two filters carry the same product id, and that id is repeated in the model's
// row, which is what the lookups compare.
const USBDeviceFilter dravonMk3Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1600);
const USBDeviceFilter dravonMk1Driver(3, "{D83CEE21-BD95-45DC-85F0-39022A669DB3}", kUsbClass, kVid, 0x1580);
const USBDeviceFilter dravonMk1Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1580);
const USBDeviceFilter dravonMk2Driver(3, "{F48507E5-6066-49B8-A494-FCB561AECB07}", kUsbClass, kVid, 0x15A0);
const USBDeviceFilter dravonMk2Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x15A0);
const USBDeviceFilter dravonMiniDriver(3, "{FC1F9CCB-A9DD-4289-BB8B-FC61DCF80F4B}", kUsbClass, kVid, 0x1610);
const USBDeviceFilter dravonMiniHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1610);
const USBDeviceFilter dravonXlDriver(3, "{DC6CB1B3-F133-4981-B848-BF9E40F8A312}", kUsbClass, kVid, 0x1620);
const USBDeviceFilter dravonXlHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1620);
// The four Kestrel driver filters share one interface class, so enumeration cannot tell them apart
// by class. It reads each interface's ids instead, and the product id here is what separates the
// 25, 37, 49 and 61 models.
const USBDeviceFilter kestrel25Driver(3, kKestrelDriverGuid, kUsbClass, kVid, 0x1100);
const USBDeviceFilter kestrel25Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1100);
const USBDeviceFilter kestrel37Driver(3, kKestrelDriverGuid, kUsbClass, kVid, 0x1110);
const USBDeviceFilter kestrel37Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1110);
const USBDeviceFilter kestrel49Driver(3, kKestrelDriverGuid, kUsbClass, kVid, 0x1120);
const USBDeviceFilter kestrel49Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1120);
const USBDeviceFilter kestrel61Driver(3, kKestrelDriverGuid, kUsbClass, kVid, 0x1130);
const USBDeviceFilter kestrel61Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1130);
// The Orrin driver filters share kOrrinDriverGuid, which the enumerator also treats as needing an
// id check. Only the product ids 0x1200, 0x1210 and 0x1220 distinguish the three models.
const USBDeviceFilter orrin4Driver(3, kOrrinDriverGuid, kUsbClass, kVid, 0x1200);
const USBDeviceFilter orrin4Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1200);
const USBDeviceFilter orrin8Driver(3, kOrrinDriverGuid, kUsbClass, kVid, 0x1210);
const USBDeviceFilter orrin8Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1210);
const USBDeviceFilter orrin16Driver(3, kOrrinDriverGuid, kUsbClass, kVid, 0x1220);
const USBDeviceFilter orrin16Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1220);
const USBDeviceFilter sable25Driver(3, "{9E8A7F9E-A73B-429F-B0F0-94396C2F5057}", kUsbClass, kVid, 0x1700);
const USBDeviceFilter sable25Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1700);
const USBDeviceFilter sable49Driver(3, "{2BA341A4-AD8C-41FF-924B-FE6DFEDF7117}", kUsbClass, kVid, 0x1710);
const USBDeviceFilter sable49Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1710);
const USBDeviceFilter sable61Driver(3, "{67DD79FF-DB0F-43DD-97E6-94B7E0359A2B}", kUsbClass, kVid, 0x1720);
const USBDeviceFilter sable61Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1720);
const USBDeviceFilter sable88Driver(3, "{6D3662E6-B0A7-4E65-9CFB-8A87ABB88CC9}", kUsbClass, kVid, 0x1730);
const USBDeviceFilter sable88Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1730);
const USBDeviceFilter marrowPadDriver(3, "{471ED724-A783-4984-B6F9-B67D11A839B6}", kUsbClass, kVid, 0x1800);
const USBDeviceFilter marrowPadHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1800);
const USBDeviceFilter marrowPad2Driver(3, "{2D9B5172-48F3-4EFF-AB49-4F90A2BEF65F}", kUsbClass, kVid, 0x1810);
const USBDeviceFilter marrowPad2Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1810);
const USBDeviceFilter vesperDjDriver(3, "{0D43159B-4D55-43EE-8FE7-C0864C1F9609}", kUsbClass, kVid, 0x1900);
const USBDeviceFilter vesperDjHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1900);
const USBDeviceFilter vesperDjProDriver(3, "{89DD96B4-036D-4A7A-AF81-5F38E05A76FC}", kUsbClass, kVid, 0x1910);
const USBDeviceFilter vesperDjProHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1910);
const USBDeviceFilter vesperDj4Driver(3, "{162B60CF-F47F-4925-8344-DE5749B6C963}", kUsbClass, kVid, 0x1920);
const USBDeviceFilter vesperDj4Hid(2, kUsbGuidMagic, kHidClass, kVid, 0x1920);
const USBDeviceFilter quillControlDriver(3, "{63241EEA-F3FA-46CF-B321-5F23C1796D1F}", kUsbClass, kVid,
                                         0x1B00);
const USBDeviceFilter quillControlHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1B00);
const USBDeviceFilter quillFaderDriver(3, "{D23C12AD-06BC-49EF-9D44-5278C29894FA}", kUsbClass, kVid, 0x1B10);
const USBDeviceFilter quillFaderHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1B10);
const USBDeviceFilter tesselGridDriver(3, "{F207DBD7-B799-4B24-84E2-4C35C2CBC2F2}", kUsbClass, kVid, 0x1C00);
const USBDeviceFilter tesselGridHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1C00);
const USBDeviceFilter tesselMiniDriver(3, "{ED5D704B-1FD4-4E39-8ECD-869E01743496}", kUsbClass, kVid, 0x1C10);
const USBDeviceFilter tesselMiniHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1C10);
const USBDeviceFilter harrowMixerDriver(3, "{3DB8CA7E-F89C-4E02-8FD1-00B25176AED4}", kUsbClass, kVid, 0x1D00);
const USBDeviceFilter harrowMixerHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1D00);
const USBDeviceFilter harrowMixerSDriver(3, "{67FB1E9F-9245-41C3-BACF-5C82365E0E28}", kUsbClass, kVid,
                                         0x1D10);
const USBDeviceFilter harrowMixerSHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1D10);
// Lantern Remote is the last model with a driver and HID pair. The hub and the two bootloaders
// below get driver filters only, so a kind-2 lookup of their product ids returns null.
const USBDeviceFilter lanternRemoteDriver(3, "{860E761D-E792-4DE2-8CA7-8EB5D8CF6372}", kUsbClass, kVid,
                                          0x1E00);
const USBDeviceFilter lanternRemoteHid(2, kUsbGuidMagic, kHidClass, kVid, 0x1E00);

// Driver interface only: a hub, and the update-mode interface of the Veyra family.
const USBDeviceFilter linkHubDriver(3, "{BAD90420-D58E-43BA-A60C-926C0245C6AD}", kUsbClass, kVid, 0x1500);
// The bootloader filters use a token rather than GUID text. Because their ids are non-zero,
// enumerating with either of them opens each interface found and checks its ids.
const USBDeviceFilter veyraBootloaderDriver(3, kBkdfuGuidMagic, kUsbClass, kVid, 0x1A02);
const USBDeviceFilter veyraBootloader2Driver(3, kBkdfuGuidMagic, kUsbClass, kVid, 0x1A12);

// Audio interfaces of the maker's audio driver.
const USBDeviceFilter veyra2Audio(1, "{01A548D9-E486-4BFF-9896-90B6987CA329}",
                                  "com_brellwick_driver_VeyraAudio", kVid, 0x1A00);
// Kind-1 audio filters carry the audio driver's class name instead of a device class. Several
// filters share a class name, but each has its own interface GUID.
const USBDeviceFilter veyra4Audio(1, "{3A8D13F1-9A17-4ACB-ACC7-5744B3E05DBB}",
                                  "com_brellwick_driver_VeyraAudio", kVid, 0x1A10);
const USBDeviceFilter veyra8Audio(1, "{112241F1-5427-4678-84E4-D619110D6CB8}",
                                  "com_brellwick_driver_VeyraAudio", kVid, 0x1A20);
const USBDeviceFilter veyra2Mk2Audio(1, "{9EF2F4AF-C853-41B0-AB72-E20158A75F69}",
                                     "com_brellwick_driver_VeyraAudio2", kVid, 0x1A30);
const USBDeviceFilter alder22Audio(1, "{2D5901EE-9236-49AD-B22B-14B039523B45}",
                                   "com_brellwick_driver_AlderAudio", kVid, 0x2000);
const USBDeviceFilter alder44Audio(1, "{51D665B9-90AB-49E9-8F60-6FACF8FFBE42}",
                                   "com_brellwick_driver_AlderAudio", kVid, 0x2010);
const USBDeviceFilter alder88Audio(1, "{062A998A-1AF1-45BB-AB42-A68083EAA9FB}",
                                   "com_brellwick_driver_AlderAudio", kVid, 0x2020);
const USBDeviceFilter cinderMicAudio(1, "{0074AACA-223C-4E1B-A8F8-24308F257C1B}",
                                     "com_brellwick_driver_CinderAudio", kVid, 0x2100);
const USBDeviceFilter cinderMicProAudio(1, "{319A4C23-80B9-4CEA-8C08-8A232CBF73D1}",
                                        "com_brellwick_driver_CinderAudio", kVid, 0x2110);
const USBDeviceFilter wrenAmpAudio(1, "{94B70C14-A0E2-4CD9-88A4-E4EABD9B5F1D}",
                                   "com_brellwick_driver_WrenAudio", kVid, 0x2200);
const USBDeviceFilter wrenAmp2Audio(1, "{CC06CEE9-2188-4ED9-866D-019A543D827B}",
                                    "com_brellwick_driver_WrenAudio", kVid, 0x2210);
const USBDeviceFilter corvidStudioAudio(1, "{BCD51BAF-4DCA-4510-9EB8-DFDE5B9F6F10}",
                                        "com_brellwick_driver_CorvidAudio", kVid, 0x2300);
const USBDeviceFilter corvidStudioXlAudio(1, "{5E15BF9F-E5D2-456A-A4D9-EB042E69B0E9}",
                                          "com_brellwick_driver_CorvidAudio", kVid, 0x2310);
const USBDeviceFilter audioHubAudio(1, "{C7ADB8D9-124F-4405-B081-FC6821692CB7}",
                                    "com_brellwick_driver_HubAudio", kVid, 0x2400);

// ---- the model table ----------------------------------------------------------------------

std::vector<DeviceModel> buildDeviceModelTable() {
    // Report layout texts shared by rows of the same family and passed through as they are. Rows
    // with no layout get an empty string instead.
    constexpr const char* kPadLayout = "I-01 b10 B04 O-02 B40 F-03 B3F";
    constexpr const char* kKeysLayout = "I-01 b20 n08 W04 O-02 B40 F-03 B3F";
    constexpr const char* kDjLayout = "I-01 b30 W0C D01 O-02 B80 F-03 B3F";
    // Each row holds, in order: names, filter pointers, product id, data0, data1, report layout,
    // the six-byte record and the display. Empty braces zero every byte of record or display. Both
    // lookups compare this row product id, and findModelByIds takes the vendor from the first
    // filter pointer.
    const DeviceModel rows[] = {
        {{"Any USB Device"}, {&anyUsbDeviceFilter}, 0, 0, 0, "", {}, {}},
        {{"Any HID Device"}, {&anyHidDeviceFilter}, 0, 0, 0, "", {}, {}},
        {{"Any Brellwick USB Device"}, {&makerUsbDeviceFilter}, 0, 0, 0, "", {}, {}},
        {{"Any Brellwick HID Device"}, {&makerHidDeviceFilter}, 0, 0, 0, "", {}, {}},

        {{"Dravon MK3", "DRAVON MK3", "DravonMK3", "DV3"},
         {&dravonMk3Driver, &dravonMk3Hid},
         0x1600,
         0x03,
         0x01,
         kDjLayout,
         {0x10, 0x02, 0x00, 0x40, 0x00, 0x01},
         {1, 16, 0, 0, 480, 272, 60, 0}},
        {{"Dravon MK1", "DRAVON MK1", "DV1"},
         {&dravonMk1Driver, &dravonMk1Hid},
         0x1580,
         0x01,
         0x01,
         kDjLayout,
         {0x10, 0x01, 0x00, 0x40, 0x00, 0x00},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Dravon MK2", "DRAVON MK2", "DV2"},
         {&dravonMk2Driver, &dravonMk2Hid},
         0x15A0,
         0x02,
         0x01,
         kDjLayout,
         {0x10, 0x01, 0x00, 0x40, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Dravon Mini", "DRAVON MINI"},
         {&dravonMiniDriver, &dravonMiniHid},
         0x1610,
         0x03,
         0x02,
         kDjLayout,
         {0x10, 0x02, 0x00, 0x40, 0x00, 0x00},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Dravon XL", "DRAVON XL", "DVXL"},
         {&dravonXlDriver, &dravonXlHid},
         0x1620,
         0x03,
         0x03,
         kDjLayout,
         {0x10, 0x02, 0x00, 0x40, 0x00, 0x02},
         {1, 16, 0, 0, 480, 272, 60, 0}},
        {{"Kestrel 25", "KESTREL 25", "K25"},
         {&kestrel25Driver, &kestrel25Hid},
         0x1100,
         0x01,
         0x00,
         kKeysLayout,
         {0x20, 0x01, 0x19, 0x00, 0x00, 0x00},
         {}},
        {{"Kestrel 37", "KESTREL 37", "K37"},
         {&kestrel37Driver, &kestrel37Hid},
         0x1110,
         0x01,
         0x00,
         kKeysLayout,
         {0x20, 0x01, 0x25, 0x00, 0x00, 0x00},
         {}},
        {{"Kestrel 49", "KESTREL 49", "K49"},
         {&kestrel49Driver, &kestrel49Hid},
         0x1120,
         0x01,
         0x00,
         kKeysLayout,
         {0x20, 0x01, 0x31, 0x00, 0x00, 0x00},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Kestrel 61", "KESTREL 61", "K61"},
         {&kestrel61Driver, &kestrel61Hid},
         0x1130,
         0x01,
         0x00,
         kKeysLayout,
         {0x20, 0x01, 0x3D, 0x00, 0x00, 0x00},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Orrin 4", "ORRIN 4"},
         {&orrin4Driver, &orrin4Hid},
         0x1200,
         0x02,
         0x00,
         kPadLayout,
         {0x30, 0x01, 0x04, 0x00, 0x00, 0x00},
         {}},
        {{"Orrin 8", "ORRIN 8"},
         {&orrin8Driver, &orrin8Hid},
         0x1210,
         0x02,
         0x00,
         kPadLayout,
         {0x30, 0x01, 0x08, 0x00, 0x00, 0x00},
         {}},
        {{"Orrin 16", "ORRIN 16"},
         {&orrin16Driver, &orrin16Hid},
         0x1220,
         0x02,
         0x00,
         kPadLayout,
         {0x30, 0x01, 0x10, 0x00, 0x00, 0x00},
         {}},
        {{"Sable 25", "SABLE 25"},
         {&sable25Driver, &sable25Hid},
         0x1700,
         0x04,
         0x00,
         kKeysLayout,
         {0x20, 0x02, 0x19, 0x00, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Sable 49", "SABLE 49"},
         {&sable49Driver, &sable49Hid},
         0x1710,
         0x04,
         0x00,
         kKeysLayout,
         {0x20, 0x02, 0x31, 0x00, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Sable 61", "SABLE 61"},
         {&sable61Driver, &sable61Hid},
         0x1720,
         0x04,
         0x00,
         kKeysLayout,
         {0x20, 0x02, 0x3D, 0x00, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Sable 88", "SABLE 88"},
         {&sable88Driver, &sable88Hid},
         0x1730,
         0x04,
         0x00,
         kKeysLayout,
         {0x20, 0x02, 0x58, 0x00, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Marrow Pad", "MARROW PAD", "MarrowPad"},
         {&marrowPadDriver, &marrowPadHid},
         0x1800,
         0x05,
         0x00,
         kPadLayout,
         {0x30, 0x02, 0x10, 0x00, 0x00, 0x00},
         {}},
        {{"Marrow Pad MK2", "MARROW PAD MK2", "MarrowPad2"},
         {&marrowPad2Driver, &marrowPad2Hid},
         0x1810,
         0x05,
         0x01,
         kPadLayout,
         {0x30, 0x02, 0x10, 0x00, 0x00, 0x01},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Vesper DJ", "VESPER DJ"},
         {&vesperDjDriver, &vesperDjHid},
         0x1900,
         0x06,
         0x00,
         kDjLayout,
         {0x10, 0x03, 0x00, 0x20, 0x00, 0x00},
         {}},
        {{"Vesper DJ Pro", "VESPER DJ PRO"},
         {&vesperDjProDriver, &vesperDjProHid},
         0x1910,
         0x06,
         0x01,
         kDjLayout,
         {0x10, 0x03, 0x00, 0x40, 0x00, 0x00},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Vesper DJ 4", "VESPER DJ 4", "VDJ4"},
         {&vesperDj4Driver, &vesperDj4Hid},
         0x1920,
         0x06,
         0x02,
         kDjLayout,
         {0x10, 0x03, 0x00, 0x80, 0x00, 0x00},
         {1, 16, 0, 0, 480, 272, 60, 0}},
        {{"Quill Control", "QUILL CONTROL"},
         {&quillControlDriver, &quillControlHid},
         0x1B00,
         0x07,
         0x00,
         kPadLayout,
         {0x40, 0x01, 0x08, 0x08, 0x00, 0x00},
         {}},
        {{"Quill Fader", "QUILL FADER"},
         {&quillFaderDriver, &quillFaderHid},
         0x1B10,
         0x07,
         0x01,
         kPadLayout,
         {0x40, 0x01, 0x00, 0x09, 0x00, 0x00},
         {}},
        {{"Tessel Grid", "TESSEL GRID"},
         {&tesselGridDriver, &tesselGridHid},
         0x1C00,
         0x08,
         0x00,
         kPadLayout,
         {0x30, 0x03, 0x40, 0x00, 0x00, 0x00},
         {}},
        {{"Tessel Grid Mini", "TESSEL GRID MINI", "TesselMini"},
         {&tesselMiniDriver, &tesselMiniHid},
         0x1C10,
         0x08,
         0x01,
         kPadLayout,
         {0x30, 0x03, 0x10, 0x00, 0x00, 0x00},
         {}},
        {{"Harrow Mixer", "HARROW MIXER"},
         {&harrowMixerDriver, &harrowMixerHid},
         0x1D00,
         0x09,
         0x00,
         kDjLayout,
         {0x10, 0x04, 0x00, 0x10, 0x00, 0x00},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Harrow Mixer S", "HARROW MIXER S"},
         {&harrowMixerSDriver, &harrowMixerSHid},
         0x1D10,
         0x09,
         0x01,
         kDjLayout,
         {0x10, 0x04, 0x00, 0x08, 0x00, 0x00},
         {}},
        {{"Lantern Remote", "LANTERN REMOTE", "Lantern"},
         {&lanternRemoteDriver, &lanternRemoteHid},
         0x1E00,
         0x0A,
         0x00,
         kPadLayout,
         {0x50, 0x01, 0x00, 0x00, 0x00, 0x00},
         {}},

        {{"Brellwick Link Hub", "LINK HUB"}, {&linkHubDriver}, 0x1500, 0x0B, 0x00, "", {}, {}},
        {{"Veyra Bootloader", "VEYRA DFU"}, {&veyraBootloaderDriver}, 0x1A02, 0x0C, 0x00, "", {}, {}},
        {{"Veyra Bootloader 2", "VEYRA DFU 2"}, {&veyraBootloader2Driver}, 0x1A12, 0x0C, 0x01, "", {}, {}},

        {{"Veyra 2", "VEYRA 2"}, {&veyra2Audio}, 0x1A00, 0x0D, 0x00, "", {0x60, 0x02, 0x02, 0, 0, 0}, {}},
        {{"Veyra 4", "VEYRA 4"}, {&veyra4Audio}, 0x1A10, 0x0D, 0x00, "", {0x60, 0x04, 0x04, 0, 0, 0}, {}},
        {{"Veyra 8", "VEYRA 8"}, {&veyra8Audio}, 0x1A20, 0x0D, 0x00, "", {0x60, 0x08, 0x08, 0, 0, 0}, {}},
        {{"Veyra 2 MK2", "VEYRA 2 MK2", "Veyra2MK2"},
         {&veyra2Mk2Audio},
         0x1A30,
         0x0D,
         0x01,
         "",
         {0x60, 0x02, 0x02, 0, 0, 0},
         {}},
        {{"Alder 22", "ALDER 22"}, {&alder22Audio}, 0x2000, 0x0E, 0x00, "", {0x60, 0x02, 0x02, 0, 0, 0}, {}},
        {{"Alder 44", "ALDER 44"}, {&alder44Audio}, 0x2010, 0x0E, 0x00, "", {0x60, 0x04, 0x04, 0, 0, 0}, {}},
        {{"Alder 88", "ALDER 88"}, {&alder88Audio}, 0x2020, 0x0E, 0x00, "", {0x60, 0x08, 0x08, 0, 0, 0}, {}},
        {{"Cinder Mic", "CINDER"},
         {&cinderMicAudio},
         0x2100,
         0x0F,
         0x00,
         "",
         {0x60, 0x01, 0x00, 0, 0, 0},
         {}},
        {{"Cinder Mic Pro", "CINDER PRO"},
         {&cinderMicProAudio},
         0x2110,
         0x0F,
         0x01,
         "",
         {0x60, 0x01, 0x00, 0, 0, 0},
         {}},
        {{"Wren Phones Amp", "WREN"},
         {&wrenAmpAudio},
         0x2200,
         0x10,
         0x00,
         "",
         {0x60, 0x00, 0x02, 0, 0, 0},
         {}},
        {{"Wren Phones Amp 2", "WREN 2"},
         {&wrenAmp2Audio},
         0x2210,
         0x10,
         0x01,
         "",
         {0x60, 0x00, 0x02, 0, 0, 0},
         {}},
        {{"Corvid Studio", "CORVID"},
         {&corvidStudioAudio},
         0x2300,
         0x11,
         0x00,
         "",
         {0x60, 0x04, 0x06, 0, 0, 0},
         {1, 1, 0, 0, 128, 64, 30, 0}},
        {{"Corvid Studio XL", "CORVID XL"},
         {&corvidStudioXlAudio},
         0x2310,
         0x11,
         0x01,
         "",
         {0x60, 0x08, 0x0A, 0, 0, 0},
         {1, 4, 0, 0, 256, 64, 30, 0}},
        {{"Brellwick Audio Hub", "AUDIO HUB"},
         {&audioHubAudio},
         0x2400,
         0x12,
         0x00,
         "",
         {0x60, 0x02, 0x02, 0, 0, 0},
         {}},
    };
    // Pins the row count at 49: 4 generic rows, 31 rows with a driver filter and 14 audio rows.
    // Adding or removing a row fails to compile until this number is changed.
    static_assert(std::size(rows) == 49);
    // Copies the rows into the returned vector. The pointers inside still point at the
    // namespace-scope filters, so the copy stays valid for the life of the program.
    return std::vector<DeviceModel>(std::begin(rows), std::end(rows));
}

// Built during static initialisation, after every filter above because it is defined later in this
// file. Lookups only read it afterwards.
const std::vector<DeviceModel> DeviceModelTable = buildDeviceModelTable();

// Returns a reference to a static object, so callers may keep it. Together with productHidFilter
// it names the Dravon MK3.
const USBDeviceFilter& productDeviceFilter() {
    return dravonMk3Driver;
}

// Same product id as productDeviceFilter, but this is the kind-2 filter on the HID token.
const USBDeviceFilter& productHidFilter() {
    return dravonMk3Hid;
}

// ---- lookups ------------------------------------------------------------------------------

namespace {

// Picks a filter from one row: null for a row without filters, the first filter for kind 0,
// otherwise the first filter whose kind equals the request. For the Dravon MK3 row, kinds 0 and 3
// both give dravonMk3Driver, kind 2 gives dravonMk3Hid and kind 1 gives null.
const USBDeviceFilter* filterOfRow(const DeviceModel& row, uint32_t kind) {
    if (row.interfaces.empty()) return nullptr;
    if (kind == 0) return row.interfaces.front();
    for (const USBDeviceFilter* filter : row.interfaces)
        if (filter->kind == kind) return filter;
    return nullptr;
}

} // namespace

// Rejects a zero id before scanning, so the generic rows, whose product id is 0, are never
// returned. The vendor is read from the row's first filter, since rows store only a product id.
const USBDeviceFilter* findModelByIds(uint16_t vendorId, uint16_t productId, uint32_t kind) {
    if (vendorId == 0 || productId == 0) return nullptr;
    for (const DeviceModel& row : DeviceModelTable) {
        if (row.productId != productId || row.interfaces.empty() ||
            row.interfaces.front()->vendorId != vendorId)
            continue;
        // A row without a filter of the requested kind does not end the search. For example,
        // findModelByIds(kMakerVendorId, 0x1A00, 3) scans every row and returns null, because the
        // Veyra 2 row has only a kind-1 filter.
        if (const USBDeviceFilter* filter = filterOfRow(row, kind)) return filter;
    }
    return nullptr;
}

// Works like findModelByIds without the vendor check: the first row with this product id that has
// a filter of the kind wins. Product ids in the table are all different, so at most one row can
// match.
const USBDeviceFilter* findModelByProductId(uint16_t productId, uint32_t kind) {
    if (productId == 0) return nullptr;
    for (const DeviceModel& row : DeviceModelTable) {
        if (row.productId != productId) continue;
        if (const USBDeviceFilter* filter = filterOfRow(row, kind)) return filter;
    }
    return nullptr;
}

} // namespace Bk::Tov2
