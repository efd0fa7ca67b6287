// The drive table behind GetLogicalDriveStringsW, GetDriveTypeW and the volume devices.
#include "kernel32/volumes.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "bkplatform/devices.h"

using namespace Bk::Platform;
using Bk::Platform::Devices::Drive;

namespace {

struct DriveTable {
    std::mutex lock;
    // Starts with one default-constructed drive, the same state resetDrives restores.
    std::vector<Drive> drives{Drive{}};
    // A replacement table that is swapped in right after the next GetLogicalDriveStringsW call.
    std::optional<std::vector<Drive>> afterNextQuery;
    // Counts openVolume calls, failed ones included, for tests to read through volumeProbes.
    size_t probes = 0;
};

DriveTable& table() {
    static DriveTable t;
    return t;
}

WCHAR upper(WCHAR c) {
    return c >= u'a' && c <= u'z' ? static_cast<WCHAR>(c - u'a' + u'A') : c;
}

bool isLetter(WCHAR c) {
    c = upper(c);
    return c >= u'A' && c <= u'Z';
}

// Under the table's lock.
const Drive* findLocked(WCHAR letter) {
    auto& drives = table().drives;
    // Compares with the uppercased letter; tables set through setDrives hold uppercase letters.
    auto found = std::find_if(drives.begin(), drives.end(), [&](const Drive& d) { return d.letter == upper(letter); });
    return found == drives.end() ? nullptr : &*found;
}

std::vector<Drive> normalised(std::vector<Drive> drives) {
    // Drops entries whose letter is not A to Z, uppercases and sorts the rest; when two share a
    // letter, only one survives.
    std::erase_if(drives, [](const Drive& d) { return !isLetter(d.letter); });
    for (auto& d : drives) d.letter = upper(d.letter);
    std::sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) { return a.letter < b.letter; });
    drives.erase(std::unique(drives.begin(), drives.end(),
                             [](const Drive& a, const Drive& b) { return a.letter == b.letter; }),
                 drives.end());
    return drives;
}

} // namespace

namespace Bk::Platform::Volumes {

bool isVolumePath(LPCWSTR path) {
    return path && path[0] == u'\\' && path[1] == u'\\' && path[2] == u'.' && path[3] == u'\\' &&
           isLetter(path[4]) && path[5] == u':' && path[6] == 0;
}

HANDLE openVolume(LPCWSTR path) {
    auto& t = table();
    // Reads path[4], so the path must already have passed isVolumePath.
    WCHAR letter = upper(path[4]);
    {
        std::lock_guard g(t.lock);
        // Counted before the lookup, so failed opens count too.
        ++t.probes;
        const Drive* drive = findLocked(letter);
        if (!drive || !drive->deviceOpens) {
            // An unknown letter reads as not found; a known drive whose device does not open is
            // denied.
            Kernel::setLastError(drive ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    Kernel::setLastError(ERROR_SUCCESS);
    return Kernel::insertHandle(std::make_shared<VolumeHandle>(letter));
}

BOOL ioControl(const VolumeHandle& handle, DWORD code, LPDWORD bytesReturned) {
    if (bytesReturned) *bytesReturned = 0;
    if (code != IOCTL_STORAGE_CHECK_VERIFY) {
        Kernel::setLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    auto& t = table();
    std::lock_guard g(t.lock);
    // Looked up again on every call, so table changes made after the open take effect.
    const Drive* drive = findLocked(handle.letter);
    // A drive taken out of the table since the open is gone, as an unplugged one would be.
    if (!drive) {
        Kernel::setLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (!drive->mediaPresent) {
        Kernel::setLastError(ERROR_NOT_READY);
        return FALSE;
    }
    return TRUE;
}

} // namespace Bk::Platform::Volumes

DWORD WINAPI GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer) {
    auto& t = table();
    std::lock_guard g(t.lock);
    // Four characters per drive ("X:\" and its terminator) plus one final null. Two drives need 9
    // characters and return 8 when they fit.
    DWORD length = static_cast<DWORD>(t.drives.size() * 4);
    DWORD result;
    if (!lpBuffer || nBufferLength < length + 1) {
        result = length + 1;
    } else {
        LPWSTR p = lpBuffer;
        for (auto& d : t.drives) {
            *p++ = d.letter;
            *p++ = u':';
            *p++ = u'\\';
            *p++ = 0;
        }
        *p = 0;
        result = length;
    }
    // Applied after every call, even a size query or a too-small buffer.
    if (t.afterNextQuery) {
        t.drives = std::move(*t.afterNextQuery);
        t.afterNextQuery.reset();
    }
    return result;
}

UINT WINAPI GetDriveTypeW(LPCWSTR lpRootPathName) {
    // The working directory is always on C:.
    WCHAR letter = u'C';
    if (lpRootPathName) {
        // Accepts "X:" or "X:\" only; "C:\dir" gets DRIVE_NO_ROOT_DIR.
        bool root = isLetter(lpRootPathName[0]) && lpRootPathName[1] == u':' &&
                    (lpRootPathName[2] == 0 || (lpRootPathName[2] == u'\\' && lpRootPathName[3] == 0));
        if (!root) return DRIVE_NO_ROOT_DIR;
        letter = lpRootPathName[0];
    }
    auto& t = table();
    std::lock_guard g(t.lock);
    const Drive* drive = findLocked(letter);
    return drive ? drive->type : DRIVE_NO_ROOT_DIR;
}

namespace Bk::Platform::Devices {

void setDrives(std::vector<Drive> drives) {
    auto& t = table();
    std::lock_guard g(t.lock);
    t.drives = normalised(std::move(drives));
    // Cancels any pending change, so it cannot overwrite the table just set.
    t.afterNextQuery.reset();
}

void resetDrives() {
    setDrives({Drive{}});
}

std::vector<Drive> drives() {
    auto& t = table();
    std::lock_guard g(t.lock);
    return t.drives;
}

void changeDrivesAfterNextQuery(std::vector<Drive> drives) {
    auto& t = table();
    std::lock_guard g(t.lock);
    t.afterNextQuery = normalised(std::move(drives));
}

size_t volumeProbes() {
    auto& t = table();
    std::lock_guard g(t.lock);
    return t.probes;
}

void resetVolumeProbes() {
    auto& t = table();
    std::lock_guard g(t.lock);
    t.probes = 0;
}

} // namespace Bk::Platform::Devices
