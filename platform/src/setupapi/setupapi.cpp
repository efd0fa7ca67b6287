/*
 * Emulates SetupAPI device-interface enumeration over the USB bus that Driver reports.
 * SetupDiGetClassDevsW first plugs the configured simulator, then copies the interfaces of one
 * class into a heap-allocated set. The set's address is the handle, and a process-wide registry
 * owns the set. SetupDiEnumDeviceInterfaces hands out member tokens in SP_DEVICE_INTERFACE_DATA,
 * and SetupDiGetDeviceInterfaceDetailW turns a token back into the device path.
 * SetupDiDestroyDeviceInfoList removes and frees the set, and every registry access happens under
 * its lock.
 */
#include "win32/setupapi.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "bkplatform/dfu_controller.h"
#include "core/kernel.h"
#include "driver/driver.h"

using namespace Bk::Platform;

namespace {

// A snapshot: what the bus presented when the set was made, whatever happens later.
struct DeviceInfoSet {
    // This is the only class the set answers to when enumerated.
    GUID interfaceClass;
    std::vector<Usb::Interface> interfaces;
};

// Sets are not kernel objects; the registry lets a stale or foreign pointer fail cleanly.
struct Sets {
    std::mutex lock;
    // The registry owns each set, and a handle is just the raw pointer, so erasing an entry here
    // frees that set.
    std::vector<std::unique_ptr<DeviceInfoSet>> all;
};

Sets& sets() {
    // As a function-local static, the registry is built on first use.
    static Sets s;
    return s;
}

// Runs `use` on the set under the registry lock; false (ERROR_INVALID_HANDLE) when it is not one.
template <class Use> bool withSet(HDEVINFO handle, Use use) {
    auto& s = sets();
    std::lock_guard g(s.lock);
    // Handles are matched by address before anything is dereferenced, so an unknown pointer is
    // rejected without being read.
    auto it = std::find_if(s.all.begin(), s.all.end(), [&](auto& p) { return p.get() == handle; });
    if (it == s.all.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The lambda runs with the registry lock held, and its result becomes the caller's result. It
    // must not call withSet or the other registry functions, because std::mutex is not recursive.
    return use(**it);
}

// SP_DEVICE_INTERFACE_DATA::Reserved holds the member index + 1; 0 is never a member.
const Usb::Interface* member(const DeviceInfoSet& set, const SP_DEVICE_INTERFACE_DATA* data) {
    if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return nullptr;
    // Reserved 0 means never enumerated and is rejected, as are tokens past the end. With 3
    // interfaces, for example, Reserved must be 1 to 3.
    if (data->Reserved == 0 || data->Reserved > set.interfaces.size()) return nullptr;
    return &set.interfaces[data->Reserved - 1];
}

} // namespace

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID* ClassGuid, LPCWSTR, HWND, DWORD) {
    // This runs before the arguments are checked, so every call picks up changes to the
    // simulator's control file.
    Usb::plugConfiguredSimulator();
    if (!ClassGuid) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // A pending injected failure makes creation fail as an out-of-memory error.
    if (Driver::takeClassEnumerationFailure()) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    auto set = std::make_unique<DeviceInfoSet>();
    set->interfaceClass = *ClassGuid;
    set->interfaces = Driver::presentInterfaces(*ClassGuid);
    // The handle is taken before the unique_ptr is moved into the registry.
    HDEVINFO handle = set.get();
    auto& s = sets();
    std::lock_guard g(s.lock);
    s.all.push_back(std::move(set));
    return handle;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA,
                                        const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
    return withSet(DeviceInfoSet, [&](const ::DeviceInfoSet& set) {
        if (!InterfaceClassGuid || !DeviceInterfaceData) {
            Kernel::setLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        if (DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
            Kernel::setLastError(ERROR_INVALID_USER_BUFFER);
            return false;
        }
        // A set holds one class; asking it for another finds nothing.
        if (std::memcmp(InterfaceClassGuid, &set.interfaceClass, sizeof(GUID)) != 0 ||
            MemberIndex >= set.interfaces.size()) {
            Kernel::setLastError(ERROR_NO_MORE_ITEMS);
            return false;
        }
        DeviceInterfaceData->InterfaceClassGuid = set.interfaceClass;
        DeviceInterfaceData->Flags = SPINT_ACTIVE;
        // The index is stored plus one, so member 0 becomes 1 and a zeroed structure never names a
        // member.
        DeviceInterfaceData->Reserved = ULONG_PTR{MemberIndex} + 1;
        return true;
    });
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData) {
    return withSet(DeviceInfoSet, [&](const ::DeviceInfoSet& set) {
        const Usb::Interface* found = member(set, DeviceInterfaceData);
        if (!found) {
            Kernel::setLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        const auto& path = found->path;
        size_t need =
            offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR);
        // The required size is reported before any buffer check. A size query with a null buffer
        // and size 0 therefore still learns it and fails with ERROR_INSUFFICIENT_BUFFER.
        if (RequiredSize) *RequiredSize = static_cast<DWORD>(need);
        if (!DeviceInterfaceDetailData) {
            // A null buffer with a nonzero size is treated as a caller error, not as a size query.
            Kernel::setLastError(DeviceInterfaceDetailDataSize ? ERROR_INVALID_USER_BUFFER
                                                               : ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        if (DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
            Kernel::setLastError(ERROR_INVALID_USER_BUFFER);
            return false;
        }
        if (DeviceInterfaceDetailDataSize < need) {
            Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        if (DeviceInfoData) {
            if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) {
                Kernel::setLastError(ERROR_INVALID_USER_BUFFER);
                return false;
            }
            DeviceInfoData->ClassGuid = set.interfaceClass;
            // The member token doubles as the device instance, so each member of a set gets a
            // distinct nonzero DevInst.
            DeviceInfoData->DevInst = static_cast<DWORD>(DeviceInterfaceData->Reserved);
            DeviceInfoData->Reserved = DeviceInterfaceData->Reserved;
        }
        // The terminator is copied too. cbSize checks only the fixed structure size, and the path
        // runs past it into the caller's larger buffer.
        std::memcpy(DeviceInterfaceDetailData->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        return true;
    });
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    auto& s = sets();
    std::lock_guard g(s.lock);
    auto it = std::find_if(s.all.begin(), s.all.end(), [&](auto& p) { return p.get() == DeviceInfoSet; });
    if (it == s.all.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Erasing frees the set. A second destroy of the same handle fails with ERROR_INVALID_HANDLE.
    s.all.erase(it);
    return TRUE;
}
