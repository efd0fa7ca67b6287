// A simulated "Dravon MK3" controller: a USB DFU 1.1 device with a run-time and an update-mode
// identity, its flash, and faults that tests can inject.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "usb.h"

namespace Bk::Platform::Usb {

// DFU 1.1 states and status codes.
enum DfuState : uint8_t {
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
enum DfuStatusCode : uint8_t {
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};

struct DfuControllerConfig {
    uint16_t vendorId = 0x2F5A;
    uint16_t productId = 0x1600; // run-time; update mode is (productId & 0xFFF0) | 2
    std::u16string serialNumber = u"DV3A000123";
    std::u16string manufacturer = u"Brellwick";
    std::u16string product = u"Dravon MK3";
    // bcdDevice in run-time mode: the firmware installed at construction (a state file's wins).
    uint16_t firmwareRevision = 0x0124;
    uint16_t bootloaderRevision = 0x0101; // bcdDevice in update mode
    bool mixedCasePaths = false;          // present interface paths in mixed case
    bool heldExclusively = false;         // another process holds the interface: opens fail (32)

    // DFU functional descriptor.
    bool canDownload = true, canUpload = false, manifestationTolerant = true, willDetach = false;
    uint16_t detachTimeoutMs = 1000;
    uint16_t transferSize = 512;

    // Timing, in platform time.
    std::chrono::milliseconds programTimePerBlock{0}; // reported by bwPollTimeout while dfuDNBUSY
    std::chrono::milliseconds manifestTime{0};        // time spent in dfuMANIFEST
    std::chrono::milliseconds detachDelay{100};       // away between DETACH's reset and update mode
    std::chrono::milliseconds rebootDelay{100};       // away between a reset and run-time mode

    // Faults.
    std::optional<uint32_t> stallDnloadAtBlock; // DNLOAD of this block stalls (errWRITE, dfuERROR)
    std::optional<uint32_t> hangAtBlock;        // DNLOAD of this block never answers
    std::optional<uint32_t> unplugAtBlock;      // the device leaves the bus at this block, for good
    std::optional<uint32_t> statusErrorBlock;   // GETSTATUS after this block reports statusErrorCode
    uint8_t statusErrorCode = errWRITE;         // with dfuERROR
    bool busyForever = false;                   // GETSTATUS keeps answering dfuDNBUSY
    bool noResetAfterDetach = false;            // nobody resets: the unit stays in run-time mode
    bool detachStalls = false;
    std::optional<std::u16string> updateModeSerial; // another serial (or u"" none) in update mode
    bool descriptorFails = false, descriptorHangs = false;
    bool stringsFail = false, strictLangId = false; // strict: string requests with LANGID 0 stall
    std::optional<uint8_t> stringLengthOverride;    // bLength of every string reply
    bool infoFails = false;
    std::optional<uint32_t> infoLength; // a short info reply
    bool zeroLengthBlockStalls = false;
    bool getStateFailsAfterZeroLength = false;
    bool manifestForever = false;        // a tolerant unit stays in dfuMANIFEST
    bool manifestNoAnswer = false;       // requests in dfuMANIFEST never answer
    bool neverBackAfterManifest = false; // a non-tolerant unit does not come back
    std::optional<std::u16string> serialAfterManifest;
    std::optional<uint16_t> revisionAfterManifest; // bcdDevice after an update, not the image's
    bool startInDfuError = false; // update mode starts in dfuERROR (errFIRMWARE), left from a failed update
    bool powerOnInUpdateMode = false; // the bootloader keeps the unit in update mode (dfuIDLE) at power-on
};

class DfuController : public Device, public std::enable_shared_from_this<DfuController> {
public:
    // With a state file, the installed firmware (revision and image) persists across processes;
    // the file is written atomically (temporary file and rename) before a flash write counts, and
    // a write it cannot save fails. A corrupt file is kept aside, one that cannot be read is left
    // alone (each said on standard error).
    explicit DfuController(DfuControllerConfig config, std::string stateFile = {});
    ~DfuController() override;

    std::vector<Interface> interfaces() override;
    Reply request(const std::u16string& path, DWORD code, const std::vector<uint8_t>& in,
                  DWORD outLength) override;
    void busReset() override;
    bool resetsAfterDetach() override;
    uint64_t arrivals() override;

    // Inspection, for tests.
    DfuControllerConfig& config(); // may be changed between requests, not while one is in flight
    // Replaces the configuration at any time, also while requests are in flight; the next request
    // and the next transition see it. Settings read at power-on wait for the next one.
    void setConfig(DfuControllerConfig config);
    bool present() const;      // false while re-enumerating or after leaving the bus
    bool leftTheBus() const;   // for good (unplugged at a block, or never back)
    bool inUpdateMode() const; // while away: the mode it left in
    uint8_t state() const;
    uint8_t status() const;
    uint16_t installedRevision() const;
    std::vector<uint8_t> flash() const;    // the installed image
    std::vector<uint8_t> received() const; // what the current download has received so far
    uint32_t blocksReceived() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

// The firmware image format the controller understands: a 20-byte header (magic "DRVNFW", format 1,
// revision as bcd, payload length, CRC-32 of the payload) followed by the payload.
// The payload is a deterministic function of revision and seed; totalSize counts the header and
// must be at least 20 (std::invalid_argument otherwise).
std::vector<uint8_t> makeFirmwareImage(uint16_t revision, size_t totalSize, uint32_t seed = 1);
struct FirmwareImageInfo {
    uint16_t revision = 0; // from any readable header, even when the image is not valid
    bool valid = false;    // the length and the CRC-32 match the header
};
FirmwareImageInfo inspectFirmwareImage(const uint8_t* data, size_t size);

// Called in place of fsync(2) while a state file is saved: with the written temporary before it is
// renamed into place, then with the folder after the rename (`folder`); answers as fsync does
// (0, or -1 with errno set). A null function goes back to fsync.
using StateFileSync = std::function<int(int fd, bool folder)>;
void setStateFileSync(StateFileSync sync);

// The controller the program finds when BK_DRAVON_SIM names its state file (plugged at the first
// enumeration); created with revision 1.2.4 on first use.
constexpr const char* kSimulatorEnvironment = "BK_DRAVON_SIM";
// Its configuration: the defaults, programming each block for a while as real flash does (so
// every update polls through dfuDNBUSY).
DfuControllerConfig simulatorConfig();
// Plugs that controller once per process when the environment names a state file, and applies its
// control file; the stand-in calls it before every enumeration and every request to a device.
//
// Beside the state file, "<state file>.control" lets a test act on the unit from outside the
// program: its words (platform/README.md, "Simulated controller") plug, unplug and power-cycle the
// unit and set its faults. The file is read at the first enumeration and again whenever it
// changes; faults apply to the unit on the bus at once, also in the middle of a download.
constexpr const char* kSimulatorControlSuffix = ".control";
void plugConfiguredSimulator();

} // namespace Bk::Platform::Usb
