// A device interface that speaks USB DFU 1.1 through the maker's driver.
#pragma once

#include <cstdint>
#include <string>

#include "tov2/usb_device.h"

namespace Bk::Tov2 {

// The driver's DFU control codes.
constexpr uint32_t kIoctlDfuInfo = 0x80862400;
constexpr uint32_t kIoctlDfuDetach = 0x80862404;
constexpr uint32_t kIoctlDfuDnload = 0x80862408;
constexpr uint32_t kIoctlDfuGetStatus = 0x80862410;
constexpr uint32_t kIoctlDfuClrStatus = 0x80862414;
constexpr uint32_t kIoctlDfuGetState = 0x80862418;
constexpr uint32_t kIoctlDfuAbort = 0x8086241C;
constexpr uint32_t kIoctlLeaveUpdateMode = 0x80862420;
static_assert(kIoctlDfuInfo == CTL_CODE(0x8086, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS));
static_assert(kIoctlLeaveUpdateMode == CTL_CODE(0x8086, 0x908, METHOD_BUFFERED, FILE_ANY_ACCESS));

// DFU 1.1 states and the status codes the download sets itself.
enum eDfuState : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};
enum eDfuStatus : uint8_t {
    statusOK = 0x00,
    errTARGET = 0x01,
    errWRITE = 0x03,
    errUNKNOWN = 0x0E,
};

// bmAttributes bit: the device stays answering through manifestation.
constexpr uint8_t kManifestationTolerant = 0x04;
// The longest a manifestation-tolerant device may stay in dfuMANIFEST when its wDetachTimeOut is
// shorter: flash commits of this kind of controller take seconds, not tens of seconds.
constexpr uint32_t kTolerantManifestBoundMs = 10000;

#pragma pack(push, 1)
struct DFUInfo {
    uint8_t dfuMode;
    uint8_t bmAttributes;
    uint16_t wDetachTimeOut;
    uint16_t wTransferSize;
    uint8_t extraInfo;
};

struct DFUStatus {
    uint8_t bStatus;
    uint8_t bwPollTimeout[3];
    uint8_t bState;
    uint8_t iString;
};

struct DFUDownloadBlock {
    uint16_t blockNumber;
    uint16_t length; // valid bytes in data
    uint8_t data[512];
};
#pragma pack(pop)
static_assert(sizeof(DFUInfo) == 7);
static_assert(sizeof(DFUStatus) == 6);
static_assert(sizeof(DFUDownloadBlock) == 516);

class DFUDevice : public USBDevice {
public:
    DFUDevice() = default;
    ~DFUDevice() override = default;

    // Reads the DFU information; on failure the fields keep their values.
    void onOpened() override;

    // False also when the interface opened but has no DFU function; it then stays open.
    bool open(const USBDeviceOSHandle& handle);

    bool detach();
    bool getStatus(DFUStatus& out);
    bool clearStatus();
    bool abort();
    // Nothing to do for a device open in run-time mode.
    bool leaveUpdateMode();

    // Sends the image block by block, then a zero-length block, and waits out manifestation. A
    // device found in dfuERROR first has its status cleared, and must then be in dfuIDLE.
    // On failure status holds the device's last status, or 1 (no data), 3 (not in DFU mode),
    // 0x0E (no usable block size, failed closing block, failure or time-out in manifestation).
    bool download(const uint8_t* data, uint32_t size, DFUStatus& status);

    // Closes the device, waits 5000 ms for it to come back in update mode and opens it there by
    // its serial number.
    bool findInUpdateMode();

    static void onUpdateModeCandidate(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                                      DFUDevice& device, const std::string& serial);
    void onManifestCandidate(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter, uint8_t& state);

    uint8_t dfuMode = 0; // 0 no DFU function, 1 run-time mode, 2 DFU mode
    uint8_t bmAttributes = 0;
    uint16_t wDetachTimeOut = 0;
    uint16_t wTransferSize = 0;
    uint8_t extraInfo = 0;

private:
    uint32_t request(uint32_t code, const void* in = nullptr, uint32_t inLength = 0, void* out = nullptr,
                     uint32_t outLength = 0, uint32_t* bytesReturned = nullptr);
    bool leaveErrorState(DFUStatus& status);
    bool manifest(DFUStatus& status);
};

} // namespace Bk::Tov2
