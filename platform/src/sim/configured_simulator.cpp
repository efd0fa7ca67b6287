#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "bkplatform/dfu_controller.h"

namespace Bk::Platform::Usb {

DfuControllerConfig simulatorConfig() {
    DfuControllerConfig config;
    config.programTimePerBlock = std::chrono::milliseconds(1);
    return config;
}

namespace {

std::string readControl(const std::string& file) {
    std::ifstream in(file + kSimulatorControlSuffix);
    return in ? std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())
              : std::string();
}

// The words of the control file; false when the unit is unplugged.
bool applyControl(const std::string& text, DfuControllerConfig& config) {
    std::istringstream words(text);
    bool plugged = true;
    std::string word;
    while (words >> word) {
        unsigned long number = 0;
        const bool takesNumber = word == "stall-at-block" || word == "block-time";
        if (takesNumber && !(words >> number)) {
            std::fprintf(stderr, "%s%s: \"%s\" wants a number\n", kSimulatorEnvironment,
                         kSimulatorControlSuffix, word.c_str());
            break;
        }
        if (word == "unplugged")
            plugged = false;
        else if (word == "no-reset-after-detach")
            config.noResetAfterDetach = true;
        else if (word == "detach-stalls")
            config.detachStalls = true;
        else if (word == "boots-in-update-mode")
            config.powerOnInUpdateMode = true;
        else if (word == "stall-at-block")
            config.stallDnloadAtBlock = static_cast<uint32_t>(number);
        else if (word == "block-time")
            config.programTimePerBlock = std::chrono::milliseconds(number);
        else
            std::fprintf(stderr, "%s%s: unknown word \"%s\"\n", kSimulatorEnvironment,
                         kSimulatorControlSuffix, word.c_str());
    }
    return plugged;
}

} // namespace

void plugConfiguredSimulator() {
    static std::mutex lock;
    static std::weak_ptr<DfuController> unit; // the bus holds it
    static std::string applied;
    static bool first = true;
    std::lock_guard g(lock);
    const char* file = std::getenv(kSimulatorEnvironment);
    if (!file || !*file) return;
    std::string control = readControl(file);
    if (!first && control == applied) return;
    first = false;
    applied = control;
    // A changed control file power-cycles the unit: it leaves the bus, and comes back (unless
    // unplugged) with the new words and the firmware its state file holds.
    if (auto old = unit.lock()) unplug(old);
    unit.reset();
    DfuControllerConfig config = simulatorConfig();
    if (!applyControl(control, config)) return;
    // A missing state file is created by the controller with the default 1.2.4 firmware.
    auto fresh = std::make_shared<DfuController>(config, file);
    plug(fresh);
    unit = fresh;
}

} // namespace Bk::Platform::Usb
