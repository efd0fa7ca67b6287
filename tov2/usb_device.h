// An opened device interface of the maker's USB driver, its identity and its driver requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <windows.h>

#include "common/overlapped_cache.h"
#include "tov2/device_catalogue.h"
#include "tov2/device_enumeration.h"

namespace Bk::Tov2 {

// The driver's control codes for a device's identity.
constexpr uint32_t kIoctlGetDescriptor = 0x80892004;
constexpr uint32_t kIoctlDriverVersion = 0x80892804;
constexpr uint32_t kIoctl2040 = 0x80892040;
static_assert(kIoctlGetDescriptor == CTL_CODE(0x8089, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(kIoctlDriverVersion == CTL_CODE(0x8089, 0xA01, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(kIoctl2040 == CTL_CODE(0x8089, 0x810, METHOD_BUFFERED, FILE_ANY_ACCESS));

// Requests wait this long when the caller passes 0.
constexpr uint32_t kDefaultRequestTimeoutMs = 500;

#pragma pack(push, 1)
struct USBGetDescriptorInput {
    uint32_t reserved; // 0
    uint8_t type;      // 1 device, 3 string
    uint8_t index;
    uint16_t languageId; // always 0
};

struct USBDeviceDescriptor {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
};
#pragma pack(pop)
static_assert(sizeof(USBGetDescriptorInput) == 8);
static_assert(sizeof(USBDeviceDescriptor) == 18);

// The reply buffer of a string descriptor read.
constexpr uint32_t kStringDescriptorBufferSize = 258;
// Each HID identity string is read into a buffer of this many bytes.
constexpr uint32_t kHidStringBufferSize = 1024;

struct USBDeviceInfo {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0;
    std::string manufacturer; // UTF-8; empty when not read
    std::string product;
    std::string serialNumber;
};

class USBDevice {
public:
    class OSImpl;

    USBDevice();
    virtual ~USBDevice();
    USBDevice(const USBDevice&) = delete;
    USBDevice& operator=(const USBDevice&) = delete;

    // Called after each successful open.
    virtual void onOpened();

    // Opens the interface and reads its identity into info. A device that is open is closed
    // first.
    bool open(const USBDeviceOSHandle& handle);
    // Keeps info (and a derived class's fields).
    void close();
    bool isOpen() const { return opened; }

    // One overlapped request on the open interface, from any thread. Returns the Win32 error:
    // 0 success, 258 no answer within timeoutMs (0 means 500), 1223 cancelled by *cancelEvent.
    uint32_t deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* bytesReturned, uint32_t timeoutMs, HANDLE* cancelEvent);

    std::unique_ptr<OSImpl> impl;
    bool opened = false;
    // 0: an identity that cannot be read from the device is taken from the path.
    uint32_t noPathFallback = 0;
    std::u16string path;
    USBDeviceInfo info;
};

class USBDevice::OSImpl {
public:
    explicit OSImpl(USBDevice* owner);
    virtual ~OSImpl();
    OSImpl(const OSImpl&) = delete;
    OSImpl& operator=(const OSImpl&) = delete;

    virtual bool open(const std::u16string& devicePath);
    virtual void close();
    virtual bool readInfo(USBDeviceInfo& out);
    virtual bool getDriverVersion(uint32_t& version);

    uint32_t deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                             uint32_t* bytesReturned, uint32_t timeoutMs, HANDLE* cancelEvent);

    USBDevice* owner;
    HANDLE handle = nullptr;
    uint32_t driverVersion = 0;
    // Only the second slot: one OVERLAPPED record and manual-reset event per calling thread.
    GP::ThreadOverlappedCache overlapped{2};
};

// ---- identity readers ---------------------------------------------------------------------

// By the filter's kind: 1 and 3 the driver's descriptors, 2 the HID attributes, 0 the driver's
// descriptors or else the ids in the path (only when no strings are asked).
bool openByKind(const std::u16string& path, const USBDeviceFilter& filter, USBDeviceInfo& info,
                bool withStrings);
bool readDriverDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings);
bool readHidDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings);
bool readUsbDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings);

// Ids and release number from the device descriptor, then the strings (product, manufacturer,
// serial number; each best effort). Blocking requests without a time limit.
bool readDeviceDescriptors(HANDLE handle, USBDeviceInfo& info, bool withStrings);
bool readStringDescriptor(HANDLE handle, uint8_t index, std::string& out);
bool readHidAttributes(HANDLE handle, USBDeviceInfo& info, bool withStrings);

// Ids from "#vid_xxxx", "&pid_xxxx" and "&rev_xxxx" in a lower-case path; 0 for each one absent.
bool parseDevicePath(const std::u16string& path, USBDeviceInfo& info);
// Up to four lower-case hexadecimal digits from `start`, stopping at a NUL or the end.
void parseHex4(const std::u16string& text, size_t start, uint16_t& value);

} // namespace Bk::Tov2
