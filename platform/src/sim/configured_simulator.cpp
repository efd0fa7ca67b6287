#include <cstdlib>
#include <mutex>

#include "bkplatform/dfu_controller.h"

namespace Bk::Platform::Usb {

DfuControllerConfig simulatorConfig() {
    DfuControllerConfig config;
    config.programTimePerBlock = std::chrono::milliseconds(1);
    return config;
}

void plugConfiguredSimulator() {
    static std::mutex lock;
    static bool plugged = false;
    std::lock_guard g(lock);
    if (plugged) return;
    const char* file = std::getenv(kSimulatorEnvironment);
    if (!file || !*file) return;
    // A missing state file is created by the controller with the default 1.2.4 firmware.
    plug(std::make_shared<DfuController>(simulatorConfig(), file));
    plugged = true;
}

} // namespace Bk::Platform::Usb
