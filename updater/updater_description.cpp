/*
 * Gathers a product's texts and the callbacks that drive the update into one object. The
 * constructor moves every argument into its field, copies the product name into the window title,
 * and lets the running module's file version replace the given version. The destructor empties
 * each callback in turn.
 */
#include "updater/updater_description.h"

#include <utility>

#include "uia/monolith/src/app_module.h"

namespace Bk {

// windowTitle copies the member productName, not the moved-from parameter. This works only because
// productName is declared before windowTitle in the class, so it is already set when windowTitle
// is built; reordering those fields would copy an unset string.
UpdaterDescription::UpdaterDescription(
    std::string deviceName, std::string shortCode, std::string shortCode2, std::string productName,
    std::string title, std::string yearNotice, std::string version, std::string aboutLine1,
    std::string aboutLine2, std::string aboutLine3, std::string aboutLine4, std::string emptyText,
    std::string instanceName, ScanCallback scan, EnterUpdateModeCallback enterUpdateMode,
    IsInUpdateModeCallback isInUpdateMode, StartUpdateCallback startUpdate, GetUpdateResultCallback getUpdateResult,
    GetDeviceInfoCallback getDeviceInfo,
    IsUpdateRunningCallback isUpdateRunning, MainWindowHookCallback mainWindowHook, StopCallback stop)
    : deviceName(std::move(deviceName)), shortCode(std::move(shortCode)), shortCode2(std::move(shortCode2)),
      productName(std::move(productName)), title(std::move(title)), yearNotice(std::move(yearNotice)),
      version(std::move(version)), aboutLine1(std::move(aboutLine1)), aboutLine2(std::move(aboutLine2)),
      aboutLine3(std::move(aboutLine3)), aboutLine4(std::move(aboutLine4)), emptyText(std::move(emptyText)),
      windowTitle(this->productName), instanceName(std::move(instanceName)), scan(std::move(scan)),
      enterUpdateMode(std::move(enterUpdateMode)), isInUpdateMode(std::move(isInUpdateMode)),
      startUpdate(std::move(startUpdate)), getUpdateResult(std::move(getUpdateResult)),
      getDeviceInfo(std::move(getDeviceInfo)),
      isUpdateRunning(std::move(isUpdateRunning)), mainWindowHook(std::move(mainWindowHook)), stop(std::move(stop)) {
    // The lookup writes a placeholder into its argument when it fails: only a text it found
    // replaces the compiled-in one.
    if (const UIA::AppModule* module = UIA::AppModule::getCurrent()) {
        // With no current module, the version passed in stays as it is.
        std::string fileVersion;
        if (module->getFileVersion(fileVersion)) this->version = std::move(fileVersion);
    }
}

// The body runs before any field is destroyed. So each callback, and whatever it holds, is
// released in the order below, while the texts still exist.
UpdaterDescription::~UpdaterDescription() {
    scan.clear();
    enterUpdateMode.clear();
    isInUpdateMode.clear();
    startUpdate.clear();
    getUpdateResult.clear();
    getDeviceInfo.clear();
    isUpdateRunning.clear();
    mainWindowHook.clear();
    stop.clear();
}

} // namespace Bk
