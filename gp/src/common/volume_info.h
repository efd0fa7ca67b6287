// The present drives with their kinds, kept current by the device-notification window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/device_notification.h"

namespace Bk::GP {

class VolumeInfo {
public:
    // Drive kind flags.
    static constexpr uint32_t kFixed = 1;     // fixed, RAM disk, or no root directory
    static constexpr uint32_t kCdRom = 2;
    static constexpr uint32_t kFloppy = 4;    // removable A: or B:
    static constexpr uint32_t kRemovable = 8; // removable, other letters
    static constexpr uint32_t kRemote = 16;

    struct tVolume {
        std::string name; // the letter and a colon, "D:"
        uint32_t flags = 0;
        char16_t letter = 0;
    };

    // Scans the drives and, when device notification runs, follows volume arrivals and removals.
    static bool init();
    // A volume arrived (rescan) or went (erased); the entry takes the listed flags when found.
    static void update(bool removed, tVolume& entry);
    // With the volume lock held: true when at least one drive is listed.
    static bool rescanInternal();
    static bool isMediaPresent(const tVolume& entry);
    // Exact name, no case folding, no rescan; out is left alone when nothing matches.
    static bool find(const std::string& name, tVolume& out);
    static void shutdown();

    static bool isInitialised() { return initialised; }
    // A copy of the list (tests).
    static std::vector<tVolume> volumes();

    // The flags of a GetDriveTypeW result for a drive letter.
    static uint32_t flagsForDriveType(unsigned driveType, char16_t letter);

private:
    static bool initialised;
};

// The base library's own listener: volume arrivals and removals go to VolumeInfo::update.
class DeviceNotificationHelper : public DeviceNotificationListener {
public:
    void onDeviceChange(int) override {}
    void onDeviceInterfaceChange(int, const DEV_BROADCAST_DEVICEINTERFACE_W*) override {}
    void onVolumeChange(int removed, const char* driveLetter) override;

    static DeviceNotificationHelper& instance();
};

} // namespace Bk::GP
