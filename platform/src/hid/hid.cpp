/*
 * Implements the HidD_ queries for devices that the driver layer tracks. Each per-device query
 * first resolves the handle through identityOf. That check confirms the handle names a device,
 * that its interface class is the HID class GUID and that it is still connected, setting a
 * distinct last error for each failure; it then reads the HidIdentity the device reports for that
 * interface path. String queries go through readString and copyString, which honour a per-field
 * failure flag before copying any UTF-16 text. HidD_GetHidGuid counts its calls in an atomic
 * counter that hidGuidQueries reads back.
 */
#include "win32/hid.h"

#include <atomic>
#include <cstring>
#include <optional>
#include <utility>

#include "core/kernel.h"
#include "driver/driver.h"

using namespace Bk::Platform;

namespace {

// Atomic so calls from any thread are counted; HidD_GetHidGuid bumps it even when given a null
// pointer.
std::atomic<size_t> g_hidGuidQueries{0};

// The identity behind a HID handle, or nothing with the last error set.
std::optional<Usb::HidIdentity> identityOf(HANDLE handle) {
    auto device = Driver::lookupDevice(handle);
    if (!device) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // Compares the GUID bytewise, so a device opened through a non-HID interface fails with
    // ERROR_INVALID_FUNCTION rather than ERROR_INVALID_HANDLE.
    if (std::memcmp(&device->interface.interfaceClass, &Usb::kHidInterfaceClass, sizeof(GUID)) != 0) {
        Kernel::setLastError(ERROR_INVALID_FUNCTION);
        return std::nullopt;
    }
    if (!Driver::stillConnected(*device)) {
        Kernel::setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return std::nullopt;
    }
    return device->device->hidIdentity(device->interface.path);
}

// Length is in bytes, not characters: for u"ab" (4 bytes) a length of 3 fails, 4 succeeds with no
// terminator and 6 also gets the terminator. A null buffer fails even for empty text.
BOOLEAN copyString(const std::u16string& text, bool fails, PVOID buffer, ULONG length) {
    if (fails) {
        Kernel::setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    size_t bytes = text.size() * sizeof(char16_t);
    if (!buffer || length < bytes) {
        Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, text.data(), bytes);
    // The terminator only when there is room for it, as hid.dll does.
    if (length >= bytes + sizeof(char16_t))
        std::memset(static_cast<char*>(buffer) + bytes, 0, sizeof(char16_t));
    return TRUE;
}

// Field maps the identity to a pair of text and failure flag; handle errors are reported before
// the field is consulted.
template <class Field> BOOLEAN readString(HANDLE handle, PVOID buffer, ULONG length, Field field) {
    auto identity = identityOf(handle);
    if (!identity) return FALSE;
    auto [text, fails] = field(*identity);
    return copyString(text, fails, buffer, length);
}

} // namespace

void WINAPI HidD_GetHidGuid(LPGUID HidGuid) {
    ++g_hidGuidQueries;
    if (HidGuid) *HidGuid = Usb::kHidInterfaceClass;
}

BOOLEAN WINAPI HidD_GetAttributes(HANDLE HidDeviceObject, PHIDD_ATTRIBUTES Attributes) {
    if (!Attributes) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto identity = identityOf(HidDeviceObject);
    if (!identity) return FALSE;
    // The failure flag is checked before anything is written, so Attributes stays untouched on
    // every failing path.
    if (identity->attributesFail) {
        Kernel::setLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    // Size is filled in by the call rather than read from the caller.
    Attributes->Size = sizeof(HIDD_ATTRIBUTES);
    Attributes->VendorID = identity->vendorId;
    Attributes->ProductID = identity->productId;
    Attributes->VersionNumber = identity->versionNumber;
    return TRUE;
}

BOOLEAN WINAPI HidD_GetManufacturerString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return readString(HidDeviceObject, Buffer, BufferLength, [](const Usb::HidIdentity& i) {
        return std::pair{i.manufacturer, i.manufacturerFails};
    });
}

BOOLEAN WINAPI HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return readString(HidDeviceObject, Buffer, BufferLength, [](const Usb::HidIdentity& i) {
        return std::pair{i.product, i.productFails};
    });
}

BOOLEAN WINAPI HidD_GetSerialNumberString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
    return readString(HidDeviceObject, Buffer, BufferLength, [](const Usb::HidIdentity& i) {
        return std::pair{i.serialNumber, i.serialFails};
    });
}

size_t Bk::Platform::Usb::hidGuidQueries() {
    return g_hidGuidQueries.load();
}
