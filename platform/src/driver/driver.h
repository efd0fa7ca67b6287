// The driver stand-in's entry points for the layer's own modules: kernel32 opens interface paths
// and sends control codes through it, SetupAPI lists the interfaces and hid.dll reads identities.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bkplatform/usb.h"
#include "core/kernel.h"

namespace Bk::Platform::Driver {

// "\\?\..." and "\\.\..." name devices, not files.
bool isInterfacePath(LPCWSTR path);

// CreateFileW on an interface path; sets the last error and returns INVALID_HANDLE_VALUE on failure.
HANDLE openInterface(LPCWSTR path, DWORD access, DWORD share, DWORD flags);

// The kernel object behind a device handle. Its fields are fixed at open.
class DeviceHandle : public Kernel::Object {
public:
    DeviceHandle(std::shared_ptr<Usb::Device> device, Usb::Interface interface, uint64_t arrival,
                 DWORD access, DWORD share, bool overlapped)
        : device(std::move(device)), interface(std::move(interface)), arrival(arrival), access(access),
          share(share), overlapped(overlapped) {}
    void onClose() override;

    const std::shared_ptr<Usb::Device> device;
    const Usb::Interface interface; // as the device presented it at open
    const uint64_t arrival;
    const DWORD access, share;
    const bool overlapped;
};

std::shared_ptr<DeviceHandle> lookupDevice(HANDLE handle);
// The device still presents the handle's interface, during the arrival it was opened in.
bool stillConnected(const DeviceHandle& handle);

BOOL ioControl(const std::shared_ptr<DeviceHandle>& handle, DWORD code, LPVOID in, DWORD inLength, LPVOID out,
               DWORD outLength, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
BOOL overlappedResult(LPOVERLAPPED overlapped, LPDWORD bytes, bool wait);
BOOL cancelIo(const std::shared_ptr<DeviceHandle>& handle);

// The interfaces of one class that the plugged devices present right now.
std::vector<Usb::Interface> presentInterfaces(const GUID& interfaceClass);
// Consumes a failure armed by Usb::failNextClassEnumeration.
bool takeClassEnumerationFailure();

} // namespace Bk::Platform::Driver
