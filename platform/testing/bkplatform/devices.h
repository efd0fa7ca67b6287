// Test hooks for device-change broadcasts, device-notification registrations and the drive
// table behind the volume calls.
#pragma once

#include <cstddef>
#include <vector>

#include <windows.h>

namespace Bk::Platform::Devices {

// Delivers WM_DEVICECHANGE (event: DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, ...; record: a
// DEV_BROADCAST_* record that lives for the call) as a SendMessageW to each receiver, one after
// the other: device-interface records go to the windows registered for their class (or for all
// classes), every other record to all top-level windows (message-only windows get none). A
// window of another thread is reached only while that thread pumps messages. Returns how many
// windows received it.
size_t broadcastDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* record);

// The next `count` RegisterDeviceNotificationW calls fail (ERROR_NOT_ENOUGH_MEMORY).
void failDeviceNotificationRegistrations(int count = 1);
// Registrations not yet unregistered.
size_t deviceNotificationRegistrations();

// One drive of the table.
struct Drive {
    WCHAR letter = u'C';     // 'A' to 'Z'
    UINT type = 3;           // DRIVE_FIXED and the other GetDriveTypeW values
    bool mediaPresent = true; // what IOCTL_STORAGE_CHECK_VERIFY reports
    bool deviceOpens = true;  // whether "\\.\X:" can be opened at all
};

// Replaces the drive table (kept sorted by letter); resetDrives restores the one fixed "C:".
void setDrives(std::vector<Drive> drives);
void resetDrives();
std::vector<Drive> drives();
// The table becomes `drives` right after the next GetLogicalDriveStringsW call has answered,
// as when a drive arrives between a caller's size query and its fetch.
void changeDrivesAfterNextQuery(std::vector<Drive> drives);

// Opens of volume device paths ("\\.\X:") since the last reset, successful or not.
size_t volumeProbes();
void resetVolumeProbes();

} // namespace Bk::Platform::Devices
