#include "updater/upgrade_logic.h"

#include <boost/format.hpp>

#include "tov2/device_catalogue.h"
#include "updater/firmware_image.h"

namespace Bk {

namespace {

constexpr uint16_t kNewestRevision = 0x139;

} // namespace

std::string formatString(const char* format, int a, int b, int c) {
    return (boost::format(format) % a % b % c).str();
}

DV3UpdaterUpgradeLogic::DV3UpdaterUpgradeLogic()
    : interruptWake(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      workerEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

DV3UpdaterUpgradeLogic::~DV3UpdaterUpgradeLogic() {
    // A worker still downloading would use this object after it is gone: let it finish (it stops
    // at its final sleep) rather than leave it a controller half-written.
    if (worker.joinable()) {
        interruptWorker();
        worker.join();
    }
    if (interruptWake) CloseHandle(interruptWake);
    if (workerEnded) CloseHandle(workerEnded);
}

// Boost's timed joins run on the steady clock; this waits in platform time and joins a worker
// that has ended within it.
bool DV3UpdaterUpgradeLogic::joinWithin(DWORD milliseconds) {
    if (!worker.joinable()) return true;
    if (WaitForSingleObject(workerEnded, milliseconds) != WAIT_OBJECT_0) return false;
    worker.join();
    return true;
}

void DV3UpdaterUpgradeLogic::interruptWorker() {
    worker.interrupt();
    SetEvent(interruptWake);
}

// Boost.Thread's own sleeps run on the steady clock; this one waits in platform time (which tests
// run faster) and still ends at once when the worker is interrupted.
void DV3UpdaterUpgradeLogic::sleepInterruptibly(DWORD milliseconds) {
    boost::this_thread::interruption_point();
    WaitForSingleObject(interruptWake, milliseconds);
    boost::this_thread::interruption_point();
}

bool DV3UpdaterUpgradeLogic::scan() {
    Tov2::USBDeviceFactory factory;
    factory.setCallbacks(
        [this](const Tov2::USBDeviceOSHandle& handle, const Tov2::USBDeviceFilter& filter) {
            onDeviceArrived(handle, filter);
        },
        {});
    factory.enumerate(Tov2::productDeviceFilter(), false);
    factory.stop();
    return device.isOpen();
}

void DV3UpdaterUpgradeLogic::onDeviceArrived(const Tov2::USBDeviceOSHandle& handle,
                                             const Tov2::USBDeviceFilter&) {
    Tov2::DFUDevice candidate;
    if (candidate.open(handle))
        device.open(handle);
}

void DV3UpdaterUpgradeLogic::getDeviceInfo(Tov2::USBDeviceInfo& info, std::string& installed,
                                           std::string& newest, bool& updateAvailable) {
    newest = formatString("%d.%d.%d", kNewestRevision >> 8, (kNewestRevision >> 4) & 15, kNewestRevision & 15);
    if (device.isOpen()) {
        info = device.info;
        int bcd = info.bcdDevice;
        installed = formatString("%d.%d.%d", bcd >> 8, (bcd >> 4) & 15, bcd & 15);
        updateNeeded = updateAvailable = bcd < kNewestRevision;
    } else {
        info.bcdDevice = 0;
        updateAvailable = false;
    }
}

bool DV3UpdaterUpgradeLogic::enterUpdateMode() {
    if (!device.isOpen()) return false;
    if (device.dfuMode == 2) return true;
    if (!device.detach()) return false;
    return device.findInUpdateMode() && reopenedInUpdateMode();
}

bool DV3UpdaterUpgradeLogic::isInUpdateMode() {
    if (device.isOpen() && device.dfuMode == 2) return true;
    return device.findInUpdateMode() && reopenedInUpdateMode();
}

// The search compares only the serial number, so it also reopens a unit that stayed in (or came
// back to) its normal mode; only its update-mode interface takes a download.
bool DV3UpdaterUpgradeLogic::reopenedInUpdateMode() const {
    return device.dfuMode == 2 && device.wTransferSize != 0;
}

bool DV3UpdaterUpgradeLogic::startUpdate(int& result) {
    // The device is still open in update mode while a download runs: a second worker on it would
    // interleave requests with the first, and the first could no longer be joined.
    if (!joinWithin(0)) return false;
    if (!device.isOpen() || device.dfuMode != 2) {
        result = updateResult = -1;
        return false;
    }
    result = updateResult = 0;
    ResetEvent(interruptWake);
    ResetEvent(workerEnded);
    worker = boost::thread([this] {
        struct Ended {
            HANDLE event;
            ~Ended() { SetEvent(event); } // also when the worker is interrupted
        } ended{workerEnded};
        run();
    });
    return true;
}

int DV3UpdaterUpgradeLogic::getUpdateResult() const {
    return updateResult;
}

void DV3UpdaterUpgradeLogic::run() {
    if (!device.isOpen() || device.dfuMode != 2) {
        updateResult = -1;
        return;
    }
    int code = 1;
    if (updateNeeded) {
        Tov2::DFUStatus status{};
        if (!device.download(firmwareImage, firmwareImageSize, status)) {
            device.abort();
            code = -2;
        }
    }
    device.leaveUpdateMode();
    device.close();
    sleepInterruptibly(5000);
    updateResult = code;
}

bool DV3UpdaterUpgradeLogic::isUpdateRunning() {
    return !joinWithin(500);
}

void DV3UpdaterUpgradeLogic::stop() {
    if (!joinWithin(500)) interruptWorker();
}

} // namespace Bk
