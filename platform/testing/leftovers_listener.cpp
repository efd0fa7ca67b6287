// Linked into every test binary of the platform and windowing layers: fails a test that leaves
// windows, classes, timers, GDI objects, open handles, device-notification registrations, pending
// driver requests, menus, icons, heap blocks, drop targets, a joined desktop or a clock that is not
// real behind, so that one test cannot disturb the next.
#include <gtest/gtest.h>

#include "bkplatform/clock.h"
#include "bkplatform/desktop.h"
#include "bkplatform/devices.h"
#include "bkplatform/diagnostics.h"
#include "bkplatform/objects.h"
#include "bkplatform/process.h"
#include "bkplatform/usb.h"
#include "bkplatform/windowing.h"

namespace {

using namespace Bk::Platform;

struct Counts {
    size_t windows = 0, classes = 0, timers = 0, gdiObjects = 0, handles = 0, registrations = 0, requests = 0;
    size_t menus = 0, icons = 0, heapBlocks = 0, dropTargets = 0;

    static Counts now() {
        return {Windowing::liveWindows(),    Windowing::registeredClasses(), Windowing::activeTimers(),
                Windowing::gdiObjects(),     openHandleCount(),              Devices::deviceNotificationRegistrations(),
                Usb::pendingRequests(),      liveMenus(),                    ownedIcons(),
                Bk::Platform::heapBlocks(),  registeredDropTargets()};
    }
};

class LeftoversListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = Counts::now(); }

    void OnTestEnd(const testing::TestInfo&) override {
        Counts after = Counts::now();
        auto check = [](const char* what, size_t before, size_t now) {
            EXPECT_LE(now, before) << "the test left " << (now - before) << " " << what << " behind";
        };
        check("windows", before_.windows, after.windows);
        check("window classes", before_.classes, after.classes);
        check("timers", before_.timers, after.timers);
        check("GDI objects", before_.gdiObjects, after.gdiObjects);
        check("open handles", before_.handles, after.handles);
        check("device-notification registrations", before_.registrations, after.registrations);
        check("pending driver requests", before_.requests, after.requests);
        check("menus", before_.menus, after.menus);
        check("icons", before_.icons, after.icons);
        check("Global/Local blocks", before_.heapBlocks, after.heapBlocks);
        check("drop targets", before_.dropTargets, after.dropTargets);
        if (!Desktop::ownStem().empty()) {
            ADD_FAILURE() << "the test left the process on a desktop";
            Desktop::useRuntimeDirectory("");
        }
        if (clockMode() != ClockMode::Real) {
            ADD_FAILURE() << "the test left the platform clock stopped or scaled";
            setClockMode(ClockMode::Real);
        }
    }

    Counts before_;
};

// Installed before main runs its tests (GoogleTest's main only parses flags first).
const bool g_installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new LeftoversListener);
    return true;
}();

} // namespace
