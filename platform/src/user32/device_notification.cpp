// Device-notification registrations and the WM_DEVICECHANGE broadcasts.
#include <algorithm>
#include <cstring>

#include "bkplatform/devices.h"
#include "core/kernel.h"
#include "user32/window_core.h"
#include "win32/dbt.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// One record per successful RegisterDeviceNotificationW call; id is the handle given back, and
// allClasses makes the stored class GUID irrelevant when broadcasts are matched.
struct Registration {
    uintptr_t id;
    HWND window;
    bool allClasses;
    GUID interfaceClass;
};

// All registration state sits behind one mutex; failures counts how many coming registrations are
// refused with ERROR_NOT_ENOUGH_MEMORY, as set by failDeviceNotificationRegistrations.
struct Registrations {
    std::mutex lock;
    std::vector<Registration> list;
    uintptr_t nextId = 0;
    int failures = 0;
};

Registrations& registrations() {
    static Registrations r;
    return r;
}

// Dummy handles, apart from every handle of the kernel's table.
constexpr uintptr_t kHandleBase = 0xDE500000;

bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

} // namespace

HDEVNOTIFY WINAPI RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
    // Only window recipients and device-interface filters exist here.
    auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
    // Only the low two bits of Flags choose the recipient kind; the size check makes sure the
    // filter is large enough for dbcc_classguid to be read from it below.
    if ((Flags & 0x3) != DEVICE_NOTIFY_WINDOW_HANDLE || !header ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto hwnd = static_cast<HWND>(hRecipient);
    if (!IsWindow(hwnd)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto& r = registrations();
    std::lock_guard g(r.lock);
    // Each refused call uses up one pending failure, so a count of 2 fails the next two
    // registrations and lets the third succeed.
    if (r.failures > 0) {
        --r.failures;
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto* filter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter);
    // The pre-increment makes the first handle kHandleBase + 8; ids step by 8 and are never handed
    // out twice, so an unregistered handle stays unknown.
    uintptr_t id = kHandleBase + 8 * ++r.nextId;
    r.list.push_back({id, hwnd, (Flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0, filter->dbcc_classguid});
    return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY Handle) {
    auto& r = registrations();
    std::lock_guard g(r.lock);
    auto id = reinterpret_cast<uintptr_t>(Handle);
    // Every entry with this id is removed; removing none means the handle was never given out or
    // was already unregistered.
    auto n = std::erase_if(r.list, [&](const Registration& e) { return e.id == id; });
    if (n == 0) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace Bk::Platform::Devices {

// Returns how many windows were sent WM_DEVICECHANGE. Interface records go to windows registered
// for that class or for all classes, each window once even if it registered several times. Any
// other record type goes to every window that childWindows(nullptr) lists. A null record reaches
// no one.
size_t broadcastDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* record) {
    if (!record) return 0;
    std::vector<HWND> receivers;
    if (record->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(record);
        auto& r = registrations();
        std::lock_guard g(r.lock);
        for (auto& e : r.list)
            if ((e.allClasses || sameGuid(e.interfaceClass, broadcast->dbcc_classguid)) &&
                std::find(receivers.begin(), receivers.end(), e.window) == receivers.end())
                receivers.push_back(e.window);
    } else {
        for (auto& window : childWindows(nullptr)) receivers.push_back(window->handle);
    }
    // No lock is held while the receivers run.
    size_t reached = 0;
    for (HWND hwnd : receivers) {
        // A receiver may have been destroyed after it was collected, so it is checked again and
        // then neither sent to nor counted.
        if (!IsWindow(hwnd)) continue;
        SendMessageW(hwnd, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
        ++reached;
    }
    return reached;
}

void failDeviceNotificationRegistrations(int count) {
    auto& r = registrations();
    std::lock_guard g(r.lock);
    // A negative count clamps to zero, which turns the forced failures off.
    r.failures = std::max(count, 0);
}

size_t deviceNotificationRegistrations() {
    auto& r = registrations();
    std::lock_guard g(r.lock);
    return r.list.size();
}

} // namespace Bk::Platform::Devices
