/*
 * Keeps a process-wide list of present drives, each with its "X:" name, upper-case letter and kind
 * flags, guarded by one critical section. init creates the lock and scans the drives, then
 * registers the helper listener if device notification is already running. The helper turns each
 * volume event into update, which rescans on an arrival and erases the entry on a removal. A drive
 * is listed only if it is a floppy or if its media counts as present. shutdown unregisters the
 * helper, empties the list and deletes the lock, so the guards do nothing until init runs again.
 */
#include "common/volume_info.h"

#include <cstdio>

#include "common/diagnostics.h"
#include "common/file_path.h"
#include "common/text.h"

namespace Bk::GP {

namespace {

constexpr const char* kScanCategory = "+GP.VolumeInfo.rescanInternal";

CRITICAL_SECTION g_volumesLock;
bool g_volumesLockCreated = false;
std::vector<VolumeInfo::tVolume> g_volumes;

void scanDebugLine(const char* text) {
    debugOutput(kScanCategory, text, std::char_traits<char>::length(text));
}

// Recursive, and held only while the list is read or rebuilt.
class VolumesLock {
public:
    // Before init and after shutdown the critical section does not exist, so the guard enters
    // nothing.
    VolumesLock() : entered(g_volumesLockCreated) {
        if (entered) EnterCriticalSection(&g_volumesLock);
    }
    ~VolumesLock() {
        if (entered) LeaveCriticalSection(&g_volumesLock);
    }
    VolumesLock(const VolumesLock&) = delete;
    VolumesLock& operator=(const VolumesLock&) = delete;

private:
    bool entered;
};

// The drive strings, "A:\", NUL, ..., NUL NUL. The list may grow between the size query and the
// fetch (a drive arriving), so a fetch that asks for more space is tried again.
std::u16string logicalDriveStrings() {
    // With no buffer the call returns the length needed, including the final NUL; 0 skips the loop
    // and gives an empty list.
    DWORD size = GetLogicalDriveStringsW(0, nullptr);
    for (int attempt = 0; attempt < 4 && size != 0; ++attempt) {
        std::u16string buffer(size + 1, u'\0');
        DWORD got = GetLogicalDriveStringsW(size, buffer.data());
        if (got == 0) break;
        // A result below the buffer length is the count of characters copied. A larger result is
        // the new length needed, which the next of the four attempts uses.
        if (got < size) {
            buffer.resize(got);
            return buffer;
        }
        size = got;
    }
    return {};
}

} // namespace

bool VolumeInfo::initialised = false;

uint32_t VolumeInfo::flagsForDriveType(unsigned driveType, char16_t letter) {
    // An unknown type gets no flags, so isMediaPresent then probes it as it probes removable
    // media.
    switch (driveType) {
    case DRIVE_NO_ROOT_DIR:
        scanDebugLine("DriveType DRIVE_NO_ROOT_DIR detected!?!");
        return kFixed;
    case DRIVE_REMOVABLE:
        // Only upper-case A and B count as floppies; rescanInternal makes the letter upper case
        // before calling.
        return letter == u'A' || letter == u'B' ? kFloppy : kRemovable;
    case DRIVE_FIXED:
    case DRIVE_RAMDISK:
        return kFixed;
    case DRIVE_REMOTE:
        return kRemote;
    case DRIVE_CDROM:
        return kCdRom;
    default: {
        char line[64];
        std::snprintf(line, sizeof(line), "unknown DriveType: %d", static_cast<int>(driveType));
        scanDebugLine(line);
        return 0;
    }
    }
}

bool VolumeInfo::init() {
    // Made at every start-up: the shut-down deletes it.
    if (!g_volumesLockCreated) {
        InitializeCriticalSection(&g_volumesLock);
        g_volumesLockCreated = true;
    }
    initialised = true;
    {
        VolumesLock guard;
        // rescanInternal expects the lock to be held, and the guard holds it only for the scan.
        rescanInternal();
    }
    // The helper is added only when notification is already running; starting notification later
    // does not add it.
    if (DeviceNotification::isStarted()) DeviceNotification::addListener(&DeviceNotificationHelper::instance());
    return true;
}

bool VolumeInfo::rescanInternal() {
    // The list is rebuilt from scratch, so drives that have gone drop out.
    g_volumes.clear();
    std::u16string strings = logicalDriveStrings();
    // The walk ends at the empty string before the final NUL; for example "C:\" NUL "D:\" NUL NUL
    // gives the two roots "C:\" and "D:\".
    for (size_t at = 0; at < strings.size() && strings[at] != 0;) {
        size_t end = strings.find(u'\0', at);
        if (end == std::u16string::npos) end = strings.size();
        std::u16string root = strings.substr(at, end - at);
        at = end + 1;
        if (root.empty()) continue;
        // Upper case here keeps the floppy test in flagsForDriveType and the names in the list
        // consistent.
        if (root[0] >= u'a' && root[0] <= u'z') root[0] = static_cast<char16_t>(root[0] - u'a' + u'A');

        FilePath path(toNarrowString(root));
        tVolume entry;
        entry.name = path.drive();
        entry.letter = root[0];
        entry.flags = flagsForDriveType(GetDriveTypeW(toWideString(entry.name).c_str()), entry.letter);
        // A floppy drive is never probed: that would spin it up.
        if (entry.flags == kFloppy || isMediaPresent(entry)) g_volumes.push_back(std::move(entry));
    }
    return !g_volumes.empty();
}

bool VolumeInfo::isMediaPresent(const tVolume& entry) {
    // Fixed and remote drives count as present without a probe.
    if (entry.flags & (kFixed | kRemote)) return true;
    // The device path is \\.\X: for the entry's letter, the volume itself and not its root
    // directory.
    const char16_t device[] = {u'\\', u'\\', u'.', u'\\', entry.letter, u':', 0};
    HANDLE handle = CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    // What cannot be probed counts as present.
    if (handle == INVALID_HANDLE_VALUE) return true;
    DWORD bytes = 0;
    // The check-verify request fails when the drive holds no media, so, for example, an empty CD
    // drive is left out of the list.
    bool present = DeviceIoControl(handle, IOCTL_STORAGE_CHECK_VERIFY, nullptr, 0, nullptr, 0, &bytes, nullptr) != FALSE;
    CloseHandle(handle);
    return present;
}

void VolumeInfo::update(bool removed, tVolume& entry) {
    if (!initialised) return;
    VolumesLock guard;
    // On an arrival the rescan runs first, so the new drive's flags can be copied back. On a
    // removal nothing is rescanned, and only the first entry with that name is erased.
    if (!removed) rescanInternal();
    for (auto it = g_volumes.begin(); it != g_volumes.end(); ++it) {
        if (it->name != entry.name) continue;
        entry.flags = it->flags;
        // The return right after erase means the invalidated iterator is never advanced.
        if (removed) g_volumes.erase(it);
        return;
    }
}

bool VolumeInfo::find(const std::string& name, tVolume& out) {
    VolumesLock guard;
    for (const auto& volume : g_volumes) {
        if (volume.name == name) {
            out = volume;
            return true;
        }
    }
    return false;
}

std::vector<VolumeInfo::tVolume> VolumeInfo::volumes() {
    VolumesLock guard;
    // The copy is made under the lock, so the caller can read it after the lock is released.
    return g_volumes;
}

void VolumeInfo::shutdown() {
    if (!initialised) return;
    DeviceNotification::removeListener(&DeviceNotificationHelper::instance());
    {
        VolumesLock guard;
        g_volumes.clear();
        g_volumes.shrink_to_fit();
    }
    // Deleting the lock here means the next init has to initialise it again.
    if (g_volumesLockCreated) {
        DeleteCriticalSection(&g_volumesLock);
        g_volumesLockCreated = false;
    }
    initialised = false;
}

void DeviceNotificationHelper::onVolumeChange(int removed, const char* driveLetter) {
    if (!driveLetter) return;
    VolumeInfo::tVolume entry;
    // Only the first character is used, so "E" becomes the name "E:". This matches a listed name
    // only when the letter is upper case.
    entry.name = std::string(1, driveLetter[0]) + ":";
    // The cast through unsigned char keeps bytes above 127 from sign-extending into the char16_t.
    entry.letter = static_cast<char16_t>(static_cast<unsigned char>(driveLetter[0]));
    VolumeInfo::update(removed != 0, entry);
}

DeviceNotificationHelper& DeviceNotificationHelper::instance() {
    static DeviceNotificationHelper helper;
    return helper;
}

} // namespace Bk::GP
