// The simulated USB bus behind the driver stand-in.
//
// The maker's kernel driver is replaced by a stand-in that answers the driver's control codes on
// the interface paths of the devices plugged into this bus. Requests complete asynchronously on
// the stand-in's own thread, so overlapped I/O, time-outs and cancellation behave as with a real
// driver. Devices are simulations (see dfu_controller.h) or test doubles deriving from Device.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace Bk::Platform::Usb {

// The interface class of the maker's USB driver, in both modes of a device.
constexpr GUID kDriverInterfaceClass = {
    0x64352AA7, 0x9DFD, 0x4FA8, {0xB6, 0xF0, 0x47, 0x4A, 0xF2, 0x3A, 0x78, 0xE9}};
// The HID interface class that HidD_GetHidGuid reports.
constexpr GUID kHidInterfaceClass = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

struct Interface {
    // "\\?\usb#vid_xxxx&pid_xxxx#serial#{guid}", in whatever case the device presents it;
    // CreateFileW finds it whatever the case of the path it is given.
    std::u16string path;
    GUID interfaceClass{};
    // Refuses every open (another process holds it exclusively): CreateFileW fails with 32.
    bool heldExclusively = false;
};

struct HidIdentity {
    uint16_t vendorId = 0, productId = 0, versionNumber = 0;
    std::u16string manufacturer, product, serialNumber;
    bool attributesFail = false, manufacturerFails = false, productFails = false, serialFails = false;
};

// The answer to one control code.
struct Reply {
    // 0 success; 31 (ERROR_GEN_FAILURE) a stall; 1167 (ERROR_DEVICE_NOT_CONNECTED) the device left.
    DWORD error = 0;
    std::vector<uint8_t> data; // cut to the caller's output length
    // The request completes this long after it was issued, in platform time.
    std::chrono::microseconds delay{0};
    // The device never answers: the request stays pending until cancelled or its handle closes.
    bool never = false;
};

// One device on the bus. The stand-in calls it from its own thread and from the callers' threads
// (enumeration, opens); a device serialises its own state.
class Device {
public:
    virtual ~Device() = default;
    // The interfaces present right now (none while the device is away, e.g. re-enumerating).
    virtual std::vector<Interface> interfaces() = 0;
    // A control code sent to one of its interfaces; `path` is the interface path as presented.
    virtual Reply request(const std::u16string& path, DWORD code, const std::vector<uint8_t>& in,
                          DWORD outLength) = 0;
    // HID class interfaces only.
    virtual HidIdentity hidIdentity(const std::u16string&) { return {}; }
    // A USB reset by the driver: after a successful DETACH (unless resetsAfterDetach says no) and
    // in place of the "leave update mode" code, which the stand-in answers itself.
    virtual void busReset() {}
    virtual bool resetsAfterDetach() { return true; }
    // Counts the device's arrivals on the bus. A handle opened during one arrival is dead after
    // the next (ERROR_DEVICE_NOT_CONNECTED), even when the same path comes back.
    virtual uint64_t arrivals() { return 0; }
};

// The driver's control codes (METHOD_BUFFERED, FILE_ANY_ACCESS).
namespace Ioctl {
constexpr DWORD GetDescriptor = 0x80892004;
constexpr DWORD DriverVersion = 0x80892804;
constexpr DWORD Unknown2040 = 0x80892040;
constexpr DWORD DfuInfo = 0x80862400;
constexpr DWORD DfuDetach = 0x80862404;
constexpr DWORD DfuDnload = 0x80862408;
constexpr DWORD DfuUpload = 0x8086240C;
constexpr DWORD DfuGetStatus = 0x80862410;
constexpr DWORD DfuClrStatus = 0x80862414;
constexpr DWORD DfuGetState = 0x80862418;
constexpr DWORD DfuAbort = 0x8086241C;
constexpr DWORD LeaveUpdateMode = 0x80862420;
} // namespace Ioctl

// The stand-in answers GETSTATUS with the first status that is not dfuDNBUSY (4): while the
// device reports busy it waits the reported bwPollTimeout and asks again, as the system above
// never waits itself.

// The bus. Devices appear and leave; handles opened on an interface that is no longer presented
// fail with ERROR_DEVICE_NOT_CONNECTED, and their pending requests complete with it.
void plug(std::shared_ptr<Device> device);
void unplug(const std::shared_ptr<Device>& device);
void unplugAll();
std::vector<std::shared_ptr<Device>> devices();

// Synchronous requests (no OVERLAPPED) wait at most this long, in platform time, for a device
// that does not answer, then fail with ERROR_GEN_FAILURE (a real driver would wait forever).
constexpr std::chrono::seconds kSynchronousRequestBound{30};

// Requests the stand-in has seen since the last clear, for tests.
struct RequestRecord {
    std::u16string path;
    DWORD code;
    std::vector<uint8_t> in;
    DWORD threadId;
};
std::vector<RequestRecord> requestLog();
void clearRequestLog();
// Requests issued and not yet completed.
size_t pendingRequests();

// The next SetupDiGetClassDevsW fails (INVALID_HANDLE_VALUE, ERROR_NOT_ENOUGH_MEMORY), once.
void failNextClassEnumeration();
// How often HidD_GetHidGuid has been called in this process.
size_t hidGuidQueries();

} // namespace Bk::Platform::Usb
