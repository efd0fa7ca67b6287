/*
 * Drives a firmware update over USB DFU requests sent as driver control codes. Opening reads the
 * DFU information into the public fields; download sends the image in numbered blocks and then
 * waits out manifestation; findInUpdateMode finds the same unit again by serial number after a
 * detach. Both searches build a local USBDeviceFactory whose arrival callback runs synchronously
 * inside enumerate and closes and reopens this object on a matching interface. The caller learns
 * of a match only through `opened` or the shared `state`. download needs dfuMode, wTransferSize,
 * bmAttributes and wDetachTimeOut from a prior open.
 */
#include "tov2/dfu_device.h"

#include <algorithm>
#include <cstring>

#include "tov2/device_enumeration.h"

namespace Bk::Tov2 {

namespace {

// The pause in findInUpdateMode between closing the run-time interface and listing update-mode
// interfaces; it is taken only when the device was open.
constexpr uint32_t kUpdateModeSettleMs = 5000;

} // namespace

uint32_t DFUDevice::request(uint32_t code, const void* in, uint32_t inLength, void* out, uint32_t outLength,
                            uint32_t* bytesReturned) {
    // Every DFU exchange goes through here; each caller treats a return of 0 as success.
    return deviceIoControl(code, in, inLength, out, outLength, bytesReturned, 0, nullptr);
}

void DFUDevice::onOpened() {
    USBDevice::onOpened();
    // Zeroed, so the fields a short reply does not reach read 0.
    DFUInfo reply{};
    uint32_t count = 0;
    // A failed request returns before any field is touched, so a reopened device keeps the values
    // of its previous opening.
    if (request(kIoctlDfuInfo, nullptr, 0, &reply, sizeof(reply), &count) != 0) return;
    dfuMode = reply.dfuMode;
    bmAttributes = reply.bmAttributes;
    wDetachTimeOut = reply.wDetachTimeOut;
    wTransferSize = reply.wTransferSize;
    // extraInfo is the seventh byte, so a reply of six bytes or fewer leaves it as it was, while
    // the shorter fields read 0 from the zeroed reply.
    if (count >= sizeof(reply)) extraInfo = reply.extraInfo;
}

bool DFUDevice::open(const USBDeviceOSHandle& handle) {
    // The base open runs first and short-circuits on failure; a device whose information says mode
    // 0 stays open but is reported as false.
    return USBDevice::open(handle) && dfuMode != 0;
}

bool DFUDevice::detach() {
    return request(kIoctlDfuDetach) == 0;
}

bool DFUDevice::getStatus(DFUStatus& out) {
    return request(kIoctlDfuGetStatus, nullptr, 0, &out, sizeof(out)) == 0;
}

bool DFUDevice::clearStatus() {
    return request(kIoctlDfuClrStatus) == 0;
}

bool DFUDevice::abort() {
    return request(kIoctlDfuAbort) == 0;
}

bool DFUDevice::leaveUpdateMode() {
    // In run-time mode there is no update mode to leave, so nothing is sent; a closed device falls
    // through and the request fails.
    if (opened && dfuMode == 1) return true;
    return request(kIoctlLeaveUpdateMode) == 0;
}

bool DFUDevice::download(const uint8_t* data, uint32_t size, DFUStatus& status) {
    // Reset first, so each early failure reports only its own bStatus, with bState 0.
    status = DFUStatus{};
    if (!data || size == 0) {
        status.bStatus = errTARGET;
        return false;
    }
    // Only DFU mode (2) takes DNLOAD; the order of the checks decides the code when several apply,
    // e.g. a run-time device given no data gets errTARGET.
    if (dfuMode != 2) {
        status.bStatus = errWRITE;
        return false;
    }
    DFUDownloadBlock block{};
    // The device's word: a size of 0 cannot carry the image, and the record holds 512 bytes.
    if (wTransferSize == 0) {
        status.bStatus = errUNKNOWN;
        return false;
    }
    if (!leaveErrorState(status)) return false;
    // Blocks never exceed the 512-byte record; e.g. 368544 bytes at 512 give 719 full blocks and a
    // 416-byte rest, numbered 0 to 719, then the empty closing block 720.
    const uint32_t blockSize = std::min<uint32_t>(wTransferSize, sizeof(block.data));
    const uint32_t fullBlocks = size / blockSize;
    const uint32_t rest = size % blockSize;
    uint32_t blockNumber = 0;
    const uint8_t* next = data;

    auto send = [&](uint32_t length) {
        // Block numbers are cut to 16 bits, so they wrap after 65535 blocks.
        block.blockNumber = static_cast<uint16_t>(blockNumber);
        block.length = static_cast<uint16_t>(length);
        // The whole 516-byte record is always sent; bytes past length keep the previous block's
        // data, and a zero length copies nothing.
        if (length) std::memcpy(block.data, next, length);
        next += length;
        return request(kIoctlDfuDnload, &block, sizeof(block)) == 0;
    };
    // The status is asked even after a failed block, so that it holds the device's view.
    auto accepted = [&](bool sent) {
        bool polled = getStatus(status);
        // A block counts as taken only when the device is back in dfuDNLOAD_IDLE with statusOK;
        // any other state, even dfuIDLE, ends the download.
        return sent && polled && status.bStatus == statusOK && status.bState == dfuDNLOAD_IDLE;
    };

    for (uint32_t i = 0; i < fullBlocks; ++i, ++blockNumber)
        if (!accepted(send(blockSize))) return false;
    if (rest != 0) {
        // A failed partial block returns without polling, so status keeps the previous block's
        // poll.
        if (!send(rest)) return false;
        if (!accepted(true)) return false;
        ++blockNumber;
    }
    // No poll follows the closing block; its failure sets errUNKNOWN and leaves bState from the
    // last data block's poll.
    if (!send(0)) {
        status.bStatus = errUNKNOWN;
        return false;
    }
    return manifest(status);
}

// A unit left in dfuERROR (by a failed download, or by its bootloader over unusable firmware)
// refuses DNLOAD until its status is cleared. A status that cannot be read changes nothing here:
// the first block then meets the device as before.
bool DFUDevice::leaveErrorState(DFUStatus& status) {
    // Zeroed so bState has a known value before the read.
    DFUStatus current{};
    if (!getStatus(current) || current.bState != dfuERROR) return true;
    status = current;
    // When the clear or the re-read fails, status keeps the first reading, the dfuERROR status
    // that stopped the download.
    if (!clearStatus() || !getStatus(current)) return false;
    status = current;
    if (current.bState != dfuIDLE) return false;
    // After a good clear, status is reset and the download goes on as for an idle unit.
    status = DFUStatus{};
    return true;
}

bool DFUDevice::manifest(DFUStatus& status) {
    // If the state request fails and leaves dfuERROR here, the switch's default ends the wait with
    // errUNKNOWN.
    uint8_t state = dfuERROR;
    request(kIoctlDfuGetState, nullptr, 0, &state, sizeof(state));
    const bool tolerant = (bmAttributes & kManifestationTolerant) != 0;
    // Tolerant devices are polled by GETSTATE every 1 ms; the others reset off the bus and are
    // looked for by enumeration every 10 ms.
    const uint32_t step = tolerant ? 1 : 10;
    // E.g. a tolerant device announcing 1000 ms gets 10000 and one announcing 12000 keeps 12000; a
    // non-tolerant device announcing 0 gets a single round.
    const uint32_t bound =
        tolerant ? std::max<uint32_t>(wDetachTimeOut, kTolerantManifestBoundMs) : wDetachTimeOut;
    uint32_t elapsed = 0; // counts the sleeps only

    USBDeviceFactory factory;
    factory.setCallbacks(
        [this, &state](const USBDeviceOSHandle& handle, const USBDeviceFilter& filter) {
            // The callback may set state to dfuMANIFEST_WAIT_RESET, which the next pass returns as
            // success.
            onManifestCandidate(handle, filter, state);
        },
        {});

    // Every failing branch sets a non-OK bStatus, which ends the loop at the final false; success
    // always returns from inside the switch.
    while (status.bStatus == statusOK) {
        switch (state) {
        case appIDLE:
        case dfuMANIFEST_WAIT_RESET:
            status.bState = state;
            status.bStatus = statusOK;
            return true;
        case dfuIDLE:
            return getStatus(status) && status.bStatus == statusOK;
        case dfuMANIFEST_SYNC:
            // A failed status read is not fatal here, only one reporting an error; the state then
            // moves to dfuMANIFEST without a GETSTATE.
            if (getStatus(status) && status.bStatus != statusOK) return false;
            state = dfuMANIFEST;
            break;
        case dfuMANIFEST:
            Sleep(step);
            // The bound is checked before the poll, so there are bound/step + 1 rounds: 10001
            // polls for a 10000 ms tolerant bound, 101 enumerations for 1000 ms at 10 ms.
            if (elapsed > bound) {
                status.bStatus = errUNKNOWN;
            } else if (tolerant) {
                if (request(kIoctlDfuGetState, nullptr, 0, &state, sizeof(state)) != 0)
                    status.bStatus = errUNKNOWN;
            } else if (const USBDeviceFilter* filter = findModelByProductId(info.productId & 0xFFF0, 3)) {
                // A device that resets comes back in its normal mode; the callback reopens it.
                factory.enumerate(*filter, false);
                // enumerate has already called back for each present interface, so a match has set
                // state before stop.
                factory.stop();
            }
            elapsed += step;
            break;
        default:
            status.bStatus = errUNKNOWN;
            break;
        }
    }
    return false;
}

void DFUDevice::onManifestCandidate(const USBDeviceOSHandle& handle, const USBDeviceFilter&, uint8_t& state) {
    USBDeviceInfo candidate;
    // The reset unit comes back under its normal product id, the low four bits cleared (0x1602 →
    // 0x1600), and must carry the same serial number.
    if (!readUsbDeviceInfo(handle.path, candidate, true)) return;
    if (candidate.productId != (info.productId & 0xFFF0) || candidate.serialNumber != info.serialNumber)
        return;
    close();
    // The base open skips the dfuMode check, and its result is ignored; the new state ends the
    // manifest loop with success either way.
    USBDevice::open(handle);
    state = dfuMANIFEST_WAIT_RESET;
}

bool DFUDevice::findInUpdateMode() {
    // Already open in update mode: no request and no sleep.
    if (opened && dfuMode == 2) return true;
    // Copied so the search still knows the vendor, product id and serial after close; a closed
    // device that kept its info is searched for without the sleep.
    const USBDeviceInfo before = info;
    const auto normalId = static_cast<uint16_t>(before.productId & 0xFFF0);
    const USBDeviceFilter* found = findModelByIds(before.vendorId, normalId, 3);
    // A normal id with no kind-3 catalogue filter ends here, with the device still open.
    if (!found) return false;
    if (opened) {
        close();
        // The device detaches and comes back in update mode meanwhile.
        Sleep(kUpdateModeSettleMs);
    }
    const std::string serial = before.serialNumber;
    USBDeviceFilter updateMode = *found;
    // Update mode is the normal id with 2 in the low bits, e.g. 0x1600 → 0x1602; the other filter
    // fields stay the catalogue's.
    updateMode.productId = static_cast<uint16_t>(normalId | 2);

    USBDeviceFactory factory;
    factory.setCallbacks(
        [this, &serial](const USBDeviceOSHandle& handle, const USBDeviceFilter& filter) {
            onUpdateModeCandidate(handle, filter, *this, serial);
        },
        {});
    // The callback runs here for each interface found, so `opened` is final when enumerate
    // returns.
    factory.enumerate(updateMode, false);
    factory.stop();
    return opened;
}

void DFUDevice::onUpdateModeCandidate(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                                      DFUDevice& device, const std::string& serial) {
    // The first interface accepted wins; later candidates are ignored.
    if (device.opened) return;
    // With an empty serial any candidate is taken unread; otherwise only the serial number is
    // compared, not the product id.
    if (!serial.empty()) {
        USBDeviceInfo candidate;
        if (!filter.readDeviceInfo(handle.path, candidate, true) || candidate.serialNumber != serial) return;
    }
    // The base open, so a candidate is kept even when its DFU information reports mode 0.
    device.USBDevice::open(handle);
}

} // namespace Bk::Tov2
