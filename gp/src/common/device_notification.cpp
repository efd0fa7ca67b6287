/*
 * Runs a hidden window whose procedure turns WM_DEVICECHANGE broadcasts into calls on registered
 * listeners. start makes the listener lock, then registers a window class named after this copy's
 * own flag address, creates the window and registers it for every device-interface class; stop
 * takes these down again. windowProc sorts each arrival or completed removal by broadcast type
 * into one volume call per drive letter, an interface call preceded by a device-change call, or a
 * plain device-change call. All state is static, with the listeners in a vector guarded by
 * listenersLock.
 */
#include "common/device_notification.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "common/init_gp.h"
#include "common/text.h"

namespace Bk::GP {

std::atomic<bool> DeviceNotification::started{false};
std::vector<DeviceNotificationListener*> DeviceNotification::listeners;
Mutex* DeviceNotification::listenersLock = nullptr;
std::string DeviceNotification::className;
ATOM DeviceNotification::classAtom = 0;
HWND DeviceNotification::window = nullptr;
HDEVNOTIFY DeviceNotification::notification = nullptr;

bool DeviceNotification::start() {
    // A start while started makes nothing and reports success.
    if (started.load()) return true;
    if (!Mutex::create(listenersLock)) return false;
    if (!createWindow()) {
        // Whatever was made goes again, so that a later start can register the class anew.
        destroyWindow();
        Mutex::destroy(listenersLock);
        return false;
    }
    // Set only once the lock and window both exist, so until then addListener and the notify calls
    // return at once.
    started.store(true);
    return true;
}

void DeviceNotification::stop() {
    if (!started.load()) return;
    destroyWindow();
    Mutex::destroy(listenersLock);
    started.store(false);
}

// The code's bytes, highest first, replace the four X characters at indices 3 to 6: 0x41420143
// gives "Bk-AB?C-DeviceNotificationWindow".
std::u16string DeviceNotification::windowTitle(uint32_t applicationCode) {
    std::u16string title = u"Bk-XXXX-DeviceNotificationWindow";
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<uint8_t>(applicationCode >> (24 - 8 * i));
        title[3 + i] = c < 0x20 ? u'?' : static_cast<char16_t>(c);
    }
    return title;
}

bool DeviceNotification::createWindow() {
    // The address of our own flag tells loaded copies of the library apart.
    char name[64];
    std::snprintf(name, sizeof(name), "BkDeviceNotificationWndClass%p", static_cast<void*>(&started));
    className = name;
    std::u16string wideClass = toWideString(className);
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = wideClass.c_str();
    classAtom = RegisterClassW(&wc);
    // On this or either later failure start calls destroyWindow, which undoes only what has a
    // handle or atom.
    if (!classAtom) return false;

    std::u16string title = windowTitle(applicationCode());
    window = CreateWindowExW(0, wideClass.c_str(), title.c_str(), 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window) return false;

    // Volume broadcasts reach every top-level window; interfaces need the registration.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    // An empty filter with DEVICE_NOTIFY_ALL_INTERFACE_CLASSES asks for interface events of every
    // class.
    notification = RegisterDeviceNotificationW(window, &filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    return notification != nullptr;
}

void DeviceNotification::destroyWindow() {
    // Each handle is cleared after release, so this runs safely on the partial state start leaves
    // and again from stop.
    if (notification) UnregisterDeviceNotification(notification);
    notification = nullptr;
    if (window) DestroyWindow(window);
    window = nullptr;
    // Unregisters by the class name rebuilt from className; classAtom only marks that registration
    // succeeded.
    if (classAtom) UnregisterClassW(toWideString(className).c_str(), nullptr);
    classAtom = 0;
}

LRESULT CALLBACK DeviceNotification::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only arrivals and completed removals that carry a header are passed on; every message, those
    // included, still goes to DefWindowProcW.
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) &&
        lParam) {
        int removed = wParam == DBT_DEVICEREMOVECOMPLETE ? 1 : 0;
        const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
        switch (header->dbch_devicetype) {
        case DBT_DEVTYP_VOLUME:
            // The header must reach at least up to dbcv_flags, so that dbcv_unitmask, which ends
            // there, can be read.
            if (header->dbch_size >= offsetof(DEV_BROADCAST_VOLUME, dbcv_flags)) {
                DWORD mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam)->dbcv_unitmask;
                // Bits 26 to 31 name no drive letter.
                for (int i = 0; i < 26; ++i) {
                    if (!(mask & (1u << i))) continue;
                    const char letter[2] = {static_cast<char>('A' + i), 0};
                    // Bit i is drive 'A' + i: a mask of 0x5 gives calls for "A" and then "C".
                    notifyVolumeChange(removed, letter);
                }
            }
            break;
        case DBT_DEVTYP_DEVICEINTERFACE:
            notifyDeviceInterfaceChange(removed, reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(lParam));
            break;
        default:
            notifyDeviceChange(removed);
            break;
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void DeviceNotification::addListener(DeviceNotificationListener* listener) {
    if (!started.load()) return;
    ScopedLock guard(listenersLock);
    listeners.push_back(listener);
}

void DeviceNotification::removeListener(DeviceNotificationListener* listener) {
    if (!started.load()) return;
    ScopedLock guard(listenersLock);
    auto found = std::find(listeners.begin(), listeners.end(), listener);
    // Only the first matching entry goes, so a listener added twice needs two removals.
    if (found != listeners.end()) listeners.erase(found);
}

// The walks index the vector afresh after every call, since a listener may add or remove
// listeners (itself included) from inside it; the lock is re-entrant for that.

void DeviceNotification::notifyDeviceChange(int removed) {
    if (!started.load()) return;
    ScopedLock guard(listenersLock);
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->onDeviceChange(removed);
}

void DeviceNotification::notifyDeviceInterfaceChange(int removed,
                                                     const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) {
    if (!started.load()) return;
    ScopedLock guard(listenersLock);
    // Whether the listener is still at its index, the only sign the walk has that a call removed
    // it.
    auto stillAt = [](size_t i, DeviceNotificationListener* listener) {
        return i < listeners.size() && listeners[i] == listener;
    };
    size_t i = 0;
    while (i < listeners.size()) {
        DeviceNotificationListener* listener = listeners[i];
        listener->onDeviceChange(removed);
        // If the listener left during onDeviceChange, a different, not yet called listener now
        // sits at i, so the loop goes round again without advancing and the removed one gets no
        // interface call.
        if (!stillAt(i, listener)) continue;
        listener->onDeviceInterfaceChange(removed, broadcast);
        // One that went away leaves its place to the next, which must get both calls.
        if (stillAt(i, listener)) ++i;
    }
}

void DeviceNotification::notifyVolumeChange(int removed, const char* driveLetter) {
    if (!started.load()) return;
    ScopedLock guard(listenersLock);
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->onVolumeChange(removed, driveLetter);
}

} // namespace Bk::GP
