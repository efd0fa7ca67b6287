// Everything product-specific that the application and the wizard need: the product's texts and
// the callbacks through which the user interface drives the update controller.
#pragma once

#include <string>

#include <boost/function.hpp>

#include "tov2/usb_device.h"

namespace Bk {

namespace UIA {
class StandaloneWindow;
}
namespace Lum {
// A forward declaration is enough, because the hook takes only a pointer to the window.
template <class T> class Window;
}

// It cannot be copied or assigned, so every user works with the one instance that was built.
class UpdaterDescription {
public:
    using ScanCallback = boost::function<bool()>;
    using EnterUpdateModeCallback = boost::function<bool()>;
    using IsInUpdateModeCallback = boost::function<bool()>;
    // `result` gets 0 (started) or -1 (refused); the worker's own result is the controller's.
    using StartUpdateCallback = boost::function<bool(int& result)>;
    using GetUpdateResultCallback = boost::function<int()>;
    using GetDeviceInfoCallback = boost::function<void(Tov2::USBDeviceInfo& info, std::string& installed,
                                                       std::string& newest, bool& updateAvailable)>;
    using IsUpdateRunningCallback = boost::function<bool()>;
    using MainWindowHookCallback = boost::function<void(Lum::Window<UIA::StandaloneWindow>* window)>;
    using StopCallback = boost::function<void()>;

    // `version` gives way to the program's own "FileVersion" text when it has one.
    UpdaterDescription(std::string deviceName, std::string shortCode, std::string shortCode2,
                       std::string productName, std::string title, std::string yearNotice,
                       std::string version, std::string aboutLine1, std::string aboutLine2,
                       std::string aboutLine3, std::string aboutLine4, std::string emptyText,
                       std::string instanceName, ScanCallback scan, EnterUpdateModeCallback enterUpdateMode,
                       IsInUpdateModeCallback isInUpdateMode, StartUpdateCallback startUpdate,
                       GetUpdateResultCallback getUpdateResult, GetDeviceInfoCallback getDeviceInfo,
                       IsUpdateRunningCallback isUpdateRunning, MainWindowHookCallback mainWindowHook,
                       StopCallback stop);
    // It empties each callback before the fields themselves are destroyed.
    ~UpdaterDescription();
    UpdaterDescription(const UpdaterDescription&) = delete;
    UpdaterDescription& operator=(const UpdaterDescription&) = delete;

    std::string deviceName;
    std::string shortCode;
    std::string shortCode2;
    std::string productName;
    std::string title;
    std::string yearNotice;
    // After construction this holds the module's file version if one was found, otherwise the text
    // that was given.
    std::string version;
    std::string aboutLine1;
    std::string aboutLine2;
    std::string aboutLine3;
    std::string aboutLine4;
    std::string emptyText;
    // Set from productName once, at construction. Later changes to productName do not reach it.
    std::string windowTitle;
    std::string instanceName;

    // Calling an empty boost::function throws boost::bad_function_call. This applies to a callback
    // that was never given, and to any callback once the destructor has cleared it.
    ScanCallback scan;
    EnterUpdateModeCallback enterUpdateMode;
    IsInUpdateModeCallback isInUpdateMode;
    // It reports 0 or -1 at once. The final result is read later through getUpdateResult.
    StartUpdateCallback startUpdate;
    GetUpdateResultCallback getUpdateResult;
    GetDeviceInfoCallback getDeviceInfo;
    IsUpdateRunningCallback isUpdateRunning;
    // Given a pointer to the application's main window, typed as
    // Lum::Window<UIA::StandaloneWindow>.
    MainWindowHookCallback mainWindowHook;
    StopCallback stop;
};

} // namespace Bk
