// A device-notification listener for tests: records its calls as "name:kind" in one shared
// list, and may run an action inside one kind of call.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/device_notification.h"

namespace TestSupport {

inline std::vector<std::string> g_calls;

class Recorder : public Bk::GP::DeviceNotificationListener {
public:
    explicit Recorder(std::string name) : name(std::move(name)) {}

    void onDeviceChange(int removed) override { record("dev" + std::to_string(removed), onDevice); }
    void onDeviceInterfaceChange(int removed, const DEV_BROADCAST_DEVICEINTERFACE_W* broadcast) override {
        record("if" + std::to_string(removed) + (broadcast ? "" : "-null"), onInterface);
    }
    // The letter is one character, not a terminated text.
    void onVolumeChange(int removed, const char* driveLetter) override {
        record("vol" + std::to_string(removed) + std::string(driveLetter, 1), onVolume);
    }

    std::function<void()> onDevice, onInterface, onVolume;

private:
    void record(const std::string& what, const std::function<void()>& action) {
        g_calls.push_back(name + ":" + what);
        if (action) action();
    }
    std::string name;
};

} // namespace TestSupport
