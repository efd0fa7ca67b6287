// Volume device handles ("\\.\X:") for kernel32's files and device I/O.
#pragma once

#include "core/kernel.h"

namespace Bk::Platform::Volumes {

// "\\.\X:" exactly, any letter case.
bool isVolumePath(LPCWSTR path);
// CreateFileW on a volume path; sets the last error and returns INVALID_HANDLE_VALUE on failure.
HANDLE openVolume(LPCWSTR path);

class VolumeHandle : public Kernel::Object {
public:
    explicit VolumeHandle(WCHAR letter) : letter(letter) {}
    const WCHAR letter;
};

// DeviceIoControl on a volume handle: IOCTL_STORAGE_CHECK_VERIFY only.
BOOL ioControl(const VolumeHandle& handle, DWORD code, LPDWORD bytesReturned);

} // namespace Bk::Platform::Volumes
