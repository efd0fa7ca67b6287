// Device arrivals and removals, handed to a list of listeners.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/threads.h"
#include <windows.h>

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

// Process-wide. A hidden window of the thread that starts it receives the device-change
// broadcasts while that thread pumps messages. Listeners may be added and removed from any
// thread, and from inside a call.
class DeviceNotification {
public:
    // The listener lock and the window; on failure nothing of either is left.
    static bool start();
    static void stop();
    static bool isStarted() { return started.load(); }
    static HWND windowHandle() { return window; }
    // "Bk-XXXX-DeviceNotificationWindow" with the application code's characters, highest byte
    // first, control characters shown as '?'.
    static std::u16string windowTitle(uint32_t applicationCode);

    // Both do nothing unless started. The same listener may be added twice; remove takes out
    // its first entry.
    static void addListener(DeviceNotificationListener* listener);
    static void removeListener(DeviceNotificationListener* listener);

    // Hand one event to every listener, in the order they were added.
    static void notifyDeviceChange(int removed);
    static void notifyDeviceInterfaceChange(int removed, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast);
    static void notifyVolumeChange(int removed, const char* driveLetter);

private:
    static bool createWindow();
    static void destroyWindow();
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

    static std::atomic<bool> started;
    static std::vector<DeviceNotificationListener*> listeners;
    static Mutex* listenersLock;
    static std::string className;
    static ATOM classAtom;
    static HWND window;
    static HDEVNOTIFY notification;
};

} // namespace Bk::GP
