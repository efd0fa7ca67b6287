/*
 * Reads a USB device's identity (vendor and product ids, release number and strings) and issues
 * control requests on an opened interface. The free readers open the interface path, query it by
 * device descriptors or HID attributes, and close it again. openByKind picks the reader by filter
 * kind, and a plain USB read falls back to parsing the ids out of the path. USBDevice::open first
 * opens the handle, then records the path, then reads the identity through OSImpl, closing the
 * handle again if that fails. OSImpl::deviceIoControl issues an overlapped request on a per-thread
 * record and waits for completion, time-out or a cancel event. It does not return until the
 * request has ended.
 */
#include "tov2/usb_device.h"

#include <algorithm>

#include "common/diagnostics.h"
#include "common/text.h"

namespace Bk::Tov2 {

namespace {

constexpr const char* kLogCategory = "USBDevice";

HANDLE openInterface(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

bool isValid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool logEnabled() {
    // Messages are written only in log mode 1 or lower and with the USBDevice category enabled.
    return GP::logMode() <= 1 && GP::isLogCategoryEnabled(kLogCategory);
}

using HidStringReader = BOOLEAN (*)(HANDLE, PVOID, ULONG);

void readHidString(HidStringReader reader, HANDLE handle, std::string& out) {
    // Cleared first, so a failed read leaves the field empty rather than stale.
    out.clear();
    char16_t buffer[kHidStringBufferSize / sizeof(char16_t)] = {};
    if (!reader(handle, buffer, kHidStringBufferSize)) return;
    // A string that fills the buffer comes without terminator.
    buffer[std::size(buffer) - 1] = 0;
    out = GP::toNarrowString(buffer);
}

} // namespace

// ---- identity readers ---------------------------------------------------------------------

bool USBDeviceFilter::readDeviceInfo(const std::u16string& path, USBDeviceInfo& info,
                                     bool withStrings) const {
    return openByKind(path, *this, info, withStrings);
}

bool openByKind(const std::u16string& path, const USBDeviceFilter& filter, USBDeviceInfo& info,
                bool withStrings) {
    switch (filter.kind) {
    // Kinds 1 and 3 share the descriptor reader. Any kind above 3 fails.
    case 0:
        return readUsbDeviceInfo(path, info, withStrings);
    case 1:
    case 3:
        return readDriverDeviceInfo(path, info, withStrings);
    case 2:
        return readHidDeviceInfo(path, info, withStrings);
    default:
        return false;
    }
}

bool readDriverDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings) {
    HANDLE handle = openInterface(path);
    // Only INVALID_HANDLE_VALUE is checked here; readDeviceDescriptors also rejects a null handle.
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool read = readDeviceDescriptors(handle, info, withStrings);
    CloseHandle(handle);
    return read;
}

bool readHidDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings) {
    HANDLE handle = openInterface(path);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool read = readHidAttributes(handle, info, withStrings);
    CloseHandle(handle);
    return read;
}

// Fails only if strings were asked for: either the device answered its descriptor, or the ids come
// from the path.
bool readUsbDeviceInfo(const std::u16string& path, USBDeviceInfo& info, bool withStrings) {
    HANDLE handle = openInterface(path);
    if (handle != INVALID_HANDLE_VALUE) {
        bool read = readDeviceDescriptors(handle, info, withStrings);
        CloseHandle(handle);
        if (read) return true;
    }
    // The path carries the ids but no strings.
    parseDevicePath(path, info);
    return !withStrings;
}

bool readDeviceDescriptors(HANDLE handle, USBDeviceInfo& info, bool withStrings) {
    if (!isValid(handle)) return false;
    // A device-descriptor request, type 1 index 0. Anything shorter than a full descriptor counts
    // as failure and leaves info untouched.
    USBGetDescriptorInput input{0, 1, 0, 0};
    USBDeviceDescriptor descriptor{};
    DWORD returned = 0;
    if (!DeviceIoControl(handle, kIoctlGetDescriptor, &input, sizeof(input), &descriptor, sizeof(descriptor),
                         &returned, nullptr) ||
        returned < sizeof(descriptor))
        return false;
    info.vendorId = descriptor.idVendor;
    info.productId = descriptor.idProduct;
    info.bcdDevice = descriptor.bcdDevice;
    if (withStrings) {
        // A zero index means the device has no such string, so the field is cleared and nothing is
        // requested.
        auto readString = [handle](uint8_t index, std::string& out) {
            out.clear();
            if (index != 0) readStringDescriptor(handle, index, out);
        };
        // The order product, manufacturer, serial number is the order the tests check in the
        // request log.
        readString(descriptor.iProduct, info.product);
        readString(descriptor.iManufacturer, info.manufacturer);
        readString(descriptor.iSerialNumber, info.serialNumber);
    }
    return true;
}

bool readStringDescriptor(HANDLE handle, uint8_t index, std::string& out) {
    out.clear();
    uint8_t buffer[kStringDescriptorBufferSize] = {};
    USBGetDescriptorInput input{0, 3, index, 0};
    DWORD returned = 0;
    // Fewer than 4 bytes (length, type and one character) counts as failure. out is already empty
    // by then.
    if (!DeviceIoControl(handle, kIoctlGetDescriptor, &input, sizeof(input), buffer, sizeof(buffer),
                         &returned, nullptr) ||
        returned < 4)
        return false;
    // bLength is the device's word: the characters end where it says, but never past what arrived.
    size_t length = std::min<size_t>({buffer[0], returned, sizeof(buffer)});
    // An odd length drops its last byte: bLength 11 gives 4 characters. bLength 0, 1 or 2 gives
    // none.
    size_t count = length >= 2 ? (length - 2) / 2 : 0;
    std::u16string text;
    text.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Characters are little-endian 16-bit units, and the first zero unit ends the text.
        auto c = static_cast<char16_t>(buffer[2 + 2 * i] | (buffer[3 + 2 * i] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    out = GP::toNarrowString(text);
    return true;
}

bool readHidAttributes(HANDLE handle, USBDeviceInfo& info, bool withStrings) {
    if (!isValid(handle)) return false;
    HIDD_ATTRIBUTES attributes{};
    // The Size field must be set before the call.
    attributes.Size = sizeof(attributes);
    if (!HidD_GetAttributes(handle, &attributes)) return false;
    info.vendorId = attributes.VendorID;
    info.productId = attributes.ProductID;
    info.bcdDevice = attributes.VersionNumber;
    if (withStrings) {
        readHidString(HidD_GetManufacturerString, handle, info.manufacturer);
        readHidString(HidD_GetProductString, handle, info.product);
        readHidString(HidD_GetSerialNumberString, handle, info.serialNumber);
    }
    return true;
}

bool parseDevicePath(const std::u16string& path, USBDeviceInfo& info) {
    struct Field {
        const char16_t* marker;
        uint16_t USBDeviceInfo::*value;
    };
    // Only the first occurrence of each marker counts, and markers match case-sensitively.
    static constexpr Field fields[] = {
        {u"#vid_", &USBDeviceInfo::vendorId},
        {u"&pid_", &USBDeviceInfo::productId},
        {u"&rev_", &USBDeviceInfo::bcdDevice},
    };
    for (const Field& field : fields) {
        size_t at = path.find(field.marker);
        // at + 5 is the first digit and at + 8 the fourth, so the fourth digit must exist.
        // "#vid_2f5a" parses, while "#vid_2f5" gives 0.
        if (at != std::u16string::npos && at + 8 < path.size())
            parseHex4(path, at + 5, info.*field.value);
        else
            info.*field.value = 0;
    }
    // Always true: fields whose marker is missing are set to 0.
    return true;
}

void parseHex4(const std::u16string& text, size_t start, uint16_t& value) {
    uint32_t result = 0;
    // Stops after four characters, at the end of the text, or at a NUL. "12" yields 0x12 and
    // "12345" yields 0x1234.
    for (size_t i = start; i < start + 4 && i < text.size() && text[i] != 0; ++i) {
        uint32_t c = text[i];
        // Characters below ':' are taken as decimal digits and all others as lower-case letters.
        // The sum is cut to 16 bits when stored.
        result = result * 16 + (c < u':' ? c - u'0' : c - u'a' + 10);
    }
    value = static_cast<uint16_t>(result);
}

// ---- the opened device --------------------------------------------------------------------

USBDevice::USBDevice() : impl(std::make_unique<OSImpl>(this)) {}

USBDevice::~USBDevice() {
    close();
    // OSImpl's destructor closes again, which is harmless because close nulls the handle.
    impl.reset();
}

void USBDevice::onOpened() {}

bool USBDevice::open(const USBDeviceOSHandle& handle) {
    // A handle left by a failed identity read is also closed here.
    if (opened || impl->handle) close();
    opened = impl->open(handle.path);
    if (!opened) return false;
    // The path is set before readInfo because the path fallback parses owner->path. It stays set
    // if readInfo then fails.
    path = handle.path;
    if (!impl->readInfo(info)) {
        impl->close();
        opened = false;
        return false;
    }
    onOpened();
    return true;
}

void USBDevice::close() {
    // info is kept, so the identity stays readable after close.
    path.clear();
    opened = false;
    impl->close();
}

uint32_t USBDevice::deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                                    uint32_t outLength, uint32_t* bytesReturned, uint32_t timeoutMs,
                                    HANDLE* cancelEvent) {
    return impl->deviceIoControl(code, in, inLength, out, outLength, bytesReturned, timeoutMs, cancelEvent);
}

USBDevice::OSImpl::OSImpl(USBDevice* owner) : owner(owner) {}

USBDevice::OSImpl::~OSImpl() {
    OSImpl::close();
}

bool USBDevice::OSImpl::open(const std::u16string& devicePath) {
    HANDLE opened = openInterface(devicePath);
    if (opened == INVALID_HANDLE_VALUE) return false;
    handle = opened;
    return true;
}

void USBDevice::OSImpl::close() {
    if (handle) CloseHandle(handle);
    handle = nullptr;
}

bool USBDevice::OSImpl::readInfo(USBDeviceInfo& out) {
    if (readDeviceDescriptors(handle, out, true)) return true;
    if (owner->noPathFallback != 0) return false;
    parseDevicePath(owner->path, out);
    return true;
}

bool USBDevice::OSImpl::getDriverVersion(uint32_t& version) {
    if (driverVersion == 0) {
        uint8_t reply[12] = {};
        DWORD returned = 0;
        if (!DeviceIoControl(handle, kIoctlDriverVersion, nullptr, 0, reply, sizeof(reply), &returned,
                             nullptr) ||
            returned < sizeof(reply))
            return false;
        // Bytes 2, 3 and 4 fill the top three bytes: 3, 2, 1 give 0x03020100. A version of 0 is
        // re-read on every call.
        driverVersion = ((uint32_t(reply[2]) << 8 | reply[3]) << 8 | reply[4]) << 8;
    }
    version = driverVersion;
    return true;
}

uint32_t USBDevice::OSImpl::deviceIoControl(uint32_t code, const void* in, uint32_t inLength, void* out,
                                            uint32_t outLength, uint32_t* bytesReturned, uint32_t timeoutMs,
                                            HANDLE* cancelEvent) {
    // A time-out of 0 means the default, which the tests expect to be 500 ms.
    DWORD timeout = timeoutMs != 0 ? timeoutMs : kDefaultRequestTimeoutMs;
    // Each calling thread gets its own overlapped record and event. This lets threads share the
    // handle and each get their own answers.
    GP::ThreadOverlappedCache::tRecord& record = overlapped.get(GetCurrentThreadId());
    // A signal left over from an earlier request would otherwise end this wait at once.
    if (!ResetEvent(record.event1)) return GetLastError();
    OVERLAPPED* request = &record.overlapped1;
    DWORD count = 0;
    DWORD* counted = bytesReturned ? bytesReturned : &count;

    if (DeviceIoControl(handle, code, const_cast<void*>(in), inLength, out, outLength, counted, request))
        return 0;
    DWORD error = GetLastError();
    // This exception covers only a synchronous failure. The same error reported through
    // GetOverlappedResult is returned as is.
    if (error == ERROR_GEN_FAILURE && code == kIoctl2040) return 0;
    if (error != ERROR_IO_PENDING) return error;

    DWORD wait;
    if (cancelEvent) {
        HANDLE events[2] = {record.event1, *cancelEvent};
        // Index 1 is the cancel event. One that is already set ends the wait immediately.
        wait = WaitForMultipleObjects(2, events, FALSE, timeout);
    } else {
        wait = WaitForSingleObject(record.event1, timeout);
    }
    if (wait == WAIT_OBJECT_0) {
        if (GetOverlappedResult(handle, request, counted, FALSE)) return 0;
        return GetLastError();
    }

    DWORD result;
    if (wait == WAIT_OBJECT_0 + 1) {
        result = ERROR_CANCELLED;
    } else {
        // Any result other than the two events, WAIT_TIMEOUT in the tests, is returned as the
        // result and logged with the time-out message.
        result = wait;
        if (logEnabled())
            GP::logMessage(1, "%s: deviceIoControl timed out after %d ms)\n", kLogCategory,
                           static_cast<int>(timeout));
    }
    if (!CancelIo(handle)) {
        DWORD cancelError = GetLastError();
        if (logEnabled())
            GP::logMessage(1, "%s: CancelIo (deviceIoControl) failed (GetLastError() == %dL)\n", kLogCategory,
                           static_cast<int>(cancelError));
    }
    // The request still owns the caller's buffers and this thread's event until it completes.
    DWORD ignored = 0;
    // Blocks until the cancelled request ends. A late answer then cannot write into the caller's
    // buffers or signal the event for this thread's next request.
    GetOverlappedResult(handle, request, &ignored, TRUE);
    return result;
}

} // namespace Bk::Tov2
