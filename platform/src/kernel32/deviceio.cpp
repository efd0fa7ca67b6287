/*
 * Routes DeviceIoControl, GetOverlappedResult and CancelIo to the volume or driver layer. Volume
 * handles are answered by Volumes::ioControl. Other handles must resolve through
 * lookupDeviceOrFail, which reports ERROR_INVALID_HANDLE for an unknown handle and
 * ERROR_INVALID_FUNCTION for a known handle of another kind before the driver is called.
 */
#include "core/kernel.h"
#include "driver/driver.h"
#include "kernel32/volumes.h"

using namespace Bk::Platform;

namespace {

// Only device handles take control codes and overlapped requests.
std::shared_ptr<Driver::DeviceHandle> lookupDeviceOrFail(HANDLE h) {
    auto object = Kernel::lookupHandle(h);
    if (!object) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The cast yields null for other object kinds such as files, which is what separates the two
    // errors.
    auto device = std::dynamic_pointer_cast<Driver::DeviceHandle>(object);
    if (!device) Kernel::setLastError(ERROR_INVALID_FUNCTION);
    return device;
}

} // namespace

BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                            LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                            LPOVERLAPPED lpOverlapped) {
    // Volume handles answer their one code at once, overlapped or not.
    if (auto volume = Kernel::lookupHandleAs<Volumes::VolumeHandle>(hDevice))
        return Volumes::ioControl(*volume, dwIoControlCode, lpBytesReturned);
    // Reached only for handles that are not volumes; the buffers and overlapped request go to the
    // driver unchanged.
    auto device = lookupDeviceOrFail(hDevice);
    if (!device) return FALSE;
    return Driver::ioControl(device, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                             lpBytesReturned, lpOverlapped);
}

BOOL WINAPI GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred,
                                BOOL bWait) {
    // The handle is only validated; the result itself is found from lpOverlapped alone.
    if (!lookupDeviceOrFail(hFile)) return FALSE;
    return Driver::overlappedResult(lpOverlapped, lpNumberOfBytesTransferred, bWait != FALSE);
}

BOOL WINAPI CancelIo(HANDLE hFile) {
    auto device = lookupDeviceOrFail(hFile);
    if (!device) return FALSE;
    // Cancellation goes to the device object the handle resolves to.
    return Driver::cancelIo(device);
}
