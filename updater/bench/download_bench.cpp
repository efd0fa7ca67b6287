// The host's share of an update: the whole firmware image downloaded to a simulated controller
// that programs at once, through the real overlapped request path (721 DNLOAD, 720 GETSTATUS and
// the few requests of manifestation). Run: build/updater/updater_bench
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include "bkplatform/clock.h"
#include "bkplatform/dfu_controller.h"
#include "common/allocators.h"
#include "tov2/dfu_device.h"
#include "updater/firmware_image.h"

namespace {

using namespace Bk;

// Everything that holds a lock of the base library's pool ends here, before the pool can go.
void downloadFirmwareImage(benchmark::State& state) {
    Platform::Usb::DfuControllerConfig config;
    config.detachDelay = std::chrono::milliseconds(0);
    auto controller = std::make_shared<Platform::Usb::DfuController>(config);
    Platform::Usb::plug(controller);
    Tov2::DFUDevice device;
    bool entered;
    {
        // Only the way into update mode sleeps (5000 ms): move the clock on while it does.
        Platform::ScopedClock manual(Platform::ClockMode::Manual);
        std::atomic<bool> done{false};
        std::thread pump([&] {
            while (!done) {
                if (Platform::timedWaiters() > 0 && Platform::Usb::pendingRequests() == 0)
                    Platform::advanceClock(std::chrono::milliseconds(10));
                std::this_thread::yield();
            }
        });
        auto runtime = controller->interfaces();
        entered = !runtime.empty() && device.open(Tov2::USBDeviceOSHandle(runtime[0].path)) && device.detach() &&
                  device.findInUpdateMode() && device.dfuMode == 2;
        done = true;
        pump.join();
    }
    size_t requests = 0;
    if (!entered) state.SkipWithError("the controller did not enter update mode");
    for (auto _ : state) {
        Platform::Usb::clearRequestLog();
        Tov2::DFUStatus status{};
        if (!device.download(firmwareImage, firmwareImageSize, status)) {
            state.SkipWithError("the download failed");
            break;
        }
        requests = Platform::Usb::requestLog().size();
    }
    state.counters["requests"] = double(requests);
    state.counters["MB/s"] = benchmark::Counter(double(firmwareImageSize) * double(state.iterations()) / 1e6,
                                                benchmark::Counter::kIsRate);
    device.close();
    Platform::Usb::unplugAll();
}

void BM_DownloadFirmwareImage(benchmark::State& state) {
    // The base library's locks live in its pool, which the wizard's benchmarks may hold already.
    const bool acquired = !GP::allocatorA::isAcquired() && GP::allocatorA::acquire();
    downloadFirmwareImage(state);
    if (acquired) GP::allocatorA::release();
}
BENCHMARK(BM_DownloadFirmwareImage)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
