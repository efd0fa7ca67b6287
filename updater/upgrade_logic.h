// The update controller: finds the controller, decides whether it needs the firmware this program
// carries, switches it into update mode and downloads the image on a worker thread.
#pragma once

#include <atomic>
#include <string>

#include <boost/thread/thread.hpp>

#include "tov2/dfu_device.h"
#include "tov2/device_enumeration.h"

namespace Bk {

// Boost.Format of three ints, e.g. formatString("%d.%d.%d", 1, 3, 9).
std::string formatString(const char* format, int a, int b, int c);

class DV3UpdaterUpgradeLogic {
public:
    DV3UpdaterUpgradeLogic();
    ~DV3UpdaterUpgradeLogic();
    DV3UpdaterUpgradeLogic(const DV3UpdaterUpgradeLogic&) = delete;
    DV3UpdaterUpgradeLogic& operator=(const DV3UpdaterUpgradeLogic&) = delete;

    bool scan();
    void onDeviceArrived(const Tov2::USBDeviceOSHandle& handle, const Tov2::USBDeviceFilter& filter);
    void getDeviceInfo(Tov2::USBDeviceInfo& info, std::string& installed, std::string& newest,
                       bool& updateAvailable);
    bool enterUpdateMode();
    bool isInUpdateMode();
    // Writes 0 (started) or -1 (not in update mode) into `result`. The worker's own result is
    // then the controller's: 0 while it runs, then 1 (done), -1 (not in update mode) or -2 (the
    // download failed), written once as the worker's last act and polled by the GUI thread.
    bool startUpdate(int& result);
    void run();
    int getUpdateResult() const;
    bool isUpdateRunning();
    void stop();

    Tov2::DFUDevice device;
    boost::thread worker;
    bool updateNeeded = false;

private:
    bool reopenedInUpdateMode() const;
    void interruptWorker();
    void sleepInterruptibly(DWORD milliseconds);
    bool joinWithin(DWORD milliseconds);

    // Set when the worker is interrupted, so that its closing sleep ends at once.
    HANDLE interruptWake = nullptr;
    // Set by the worker as it ends.
    HANDLE workerEnded = nullptr;
    // Kept here rather than by the caller: the worker may end after the user interface is gone.
    std::atomic<int> updateResult{0};
};

} // namespace Bk
