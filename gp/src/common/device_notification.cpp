#include "common/device_notification.h"

#include <algorithm>

namespace Bk::GP {

std::atomic<bool> DeviceNotification::started{false};
std::vector<DeviceNotificationListener*> DeviceNotification::listeners;
Mutex* DeviceNotification::listenersLock = nullptr;

bool DeviceNotification::start() {
    if (started.load()) return true;
    if (!Mutex::create(listenersLock)) return false;
    started.store(true);
    return true;
}

void DeviceNotification::stop() {
    if (!started.load()) return;
    Mutex::destroy(listenersLock);
    started.store(false);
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
    auto stillAt = [](size_t i, DeviceNotificationListener* listener) {
        return i < listeners.size() && listeners[i] == listener;
    };
    size_t i = 0;
    while (i < listeners.size()) {
        DeviceNotificationListener* listener = listeners[i];
        listener->onDeviceChange(removed);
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
