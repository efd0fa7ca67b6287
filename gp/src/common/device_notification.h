// Device arrivals and removals, handed to a list of listeners.
#pragma once

#include <atomic>
#include <vector>

#include "common/threads.h"
#include "win32/dbt.h"

namespace Bk::GP {

// Listeners are not owned by the list and are never deleted through this interface.
class DeviceNotificationListener {
public:
    // removed is 0 for an arrival, 1 for a completed removal.
    virtual void onDeviceChange(int removed) = 0;
    // After onDeviceChange of the same event.
    virtual void onDeviceInterfaceChange(int removed, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) = 0;
    // Once per drive letter; driveLetter points to one upper-case letter.
    virtual void onVolumeChange(int removed, const char* driveLetter) = 0;

protected:
    ~DeviceNotificationListener() = default;
};

// Process-wide. Listeners may be added and removed from any thread, and from inside a call.
class DeviceNotification {
public:
    static bool start();
    static void stop();
    static bool isStarted() { return started.load(); }

    // Both do nothing unless started. The same listener may be added twice; remove takes out
    // its first entry.
    static void addListener(DeviceNotificationListener* listener);
    static void removeListener(DeviceNotificationListener* listener);

    // Hand one event to every listener, in the order they were added.
    static void notifyDeviceChange(int removed);
    static void notifyDeviceInterfaceChange(int removed, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast);
    static void notifyVolumeChange(int removed, const char* driveLetter);

private:
    static std::atomic<bool> started;
    static std::vector<DeviceNotificationListener*> listeners;
    static Mutex* listenersLock;
};

} // namespace Bk::GP
