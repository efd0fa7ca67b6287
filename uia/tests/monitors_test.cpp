// Monitors and DPI: the window scale, the monitor list, its order and its lookups.
#include "bkplatform/process.h"
#include "layer_fixture.h"
#include "uia/monolith/src/monitors.h"

using namespace LayerTesting;
using namespace Bk::Platform;
namespace UIA = Bk::UIA;

namespace {

// Pins what getDefaultDpi returns. The window scale below divides by 96, not by this: 144 gives
// 1.5.
TEST(DpiTest, TheReferenceDpiIs120) {
    EXPECT_EQ(UIA::getDefaultDpi(), 120);
}

// The DPI the fake Shcore reports; 0 makes it fail.
UINT g_fakeDpi = 0;

// Reports g_fakeDpi on both axes, or fails with E_FAIL when it is 0, which must send the window
// scale back to 1.
HRESULT WINAPI fakeGetDpiForMonitor(HMONITOR, int, UINT* x, UINT* y) {
    if (!g_fakeDpi) return E_FAIL;
    *x = *y = g_fakeDpi;
    return S_OK;
}

using WindowScaleTest = LayerTest;

// Shcore is looked up once per process, so this runs in a process of its own.
TEST_F(WindowScaleTest, OnlyHighDpiApplicationsScaleByTheMonitor) {
    // The fake module is installed inside the child process before any window exists, so that
    // process's one lookup of Shcore finds the fake.
    inOwnProcess([this] {
        installFakeModule("Shcore.dll", {fakeExport("GetDpiForMonitor", fakeGetDpiForMonitor)});
        auto record = clientRecord(100, 100, 0x80);
        record.contentFlags |= Bk::UIA::WindowCreationRecord::kPositionGiven;
        record.rect = {100, 100, 200, 200};
        TestWindow& window = makeWindow(record);
        const HWND hwnd = window.getHandle();
        g_fakeDpi = 144;
        // While the application is not high-DPI, both scales stay 1 whatever the monitor reports.
        EXPECT_EQ(UIA::getWindowScale(hwnd), 1.0f);
        EXPECT_EQ(window.getScaleFactor(), 1.0f);
        application->setHighDpi(true);
        // With high DPI on, the 144 reported gives 144 / 96 = 1.5.
        EXPECT_EQ(UIA::getWindowScale(hwnd), 1.5f);
        // getScaleFactor reports 2.0 for that same window scale of 1.5.
        EXPECT_EQ(window.getScaleFactor(), 2.0f);
        // 100 physical pixels divided by 1.5 is 66.7, which is reported as 67.
        EXPECT_EQ(window.getSize(true), (UIA::Size{67, 67})) << "100 pixels at 1.5";
        g_fakeDpi = 0;
        // A failed DPI query falls back to 1.0 even with high DPI on.
        EXPECT_EQ(UIA::getWindowScale(hwnd), 1.0f) << "a failing call";
    });
}

// Replaces the fake desktop's monitors and rebuilds the list. TearDown restores the default facts
// and rebuilds again so later tests see the normal list.
class MonitorListTest : public ::testing::Test {
protected:
    void TearDown() override {
        Windowing::resetDesktopFacts();
        UIA::updateMonitorList();
    }
    // The first rect becomes the primary monitor, since monitors is empty only on the first push,
    // and also the fake screen. With no rects the screen is 1024 by 768. Each monitor's work area
    // is its own rect. updateMonitorList must follow setDesktopFacts, or the list keeps the old
    // monitors.
    static void useMonitors(std::vector<RECT> rects) {
        Windowing::DesktopFacts facts = Windowing::desktopFacts();
        facts.monitors.clear();
        for (const RECT& r : rects)
            facts.monitors.push_back({r, r, facts.monitors.empty()});
        facts.screen = rects.empty() ? RECT{0, 0, 1024, 768} : rects.front();
        Windowing::setDesktopFacts(facts);
        UIA::updateMonitorList();
    }
    static std::vector<LONG> lefts() {
        std::vector<LONG> out;
        for (const auto& r : UIA::MonitorList::records())
            out.push_back(r.monitor.left);
        return out;
    }
    static std::vector<LONG> tops() {
        std::vector<LONG> out;
        for (const auto& r : UIA::MonitorList::records())
            out.push_back(r.monitor.top);
        return out;
    }
};

// The right-hand monitor is given first, yet the list comes back sorted by left edge with
// arrangement 0. bounds is the union, 0 to 3840 by 0 to 1080, and every record is valid.
TEST_F(MonitorListTest, SideBySideMonitorsSortLeftToRight) {
    useMonitors({{1920, 0, 3840, 1080}, {0, 0, 1920, 1080}});
    EXPECT_EQ(UIA::MonitorList::arrangement(), 0);
    EXPECT_EQ(lefts(), (std::vector<LONG>{0, 1920}));
    const RECT bounds = UIA::MonitorList::bounds();
    EXPECT_EQ((std::vector<LONG>{bounds.left, bounds.top, bounds.right, bounds.bottom}),
              (std::vector<LONG>{0, 0, 3840, 1080}));
    for (const auto& r : UIA::MonitorList::records())
        EXPECT_EQ(r.valid, 1);
}

// Monitors one above the other give arrangement 1 and sort by top edge.
TEST_F(MonitorListTest, StackedMonitorsSortTopToBottom) {
    useMonitors({{0, 1080, 1920, 2160}, {0, 0, 1920, 1080}});
    EXPECT_EQ(UIA::MonitorList::arrangement(), 1);
    EXPECT_EQ(tops(), (std::vector<LONG>{0, 1080}));
}

// Points inside a monitor find it; points outside go to the nearest one. (-10, 50) and (50, -20)
// go to the monitor at 0, and (400, 50) and (250, 500) to the one at 200. (150, 50) lies 50 from
// both and goes to the one at 200. Every lookup is valid.
TEST_F(MonitorListTest, PointsFindTheirMonitor) {
    useMonitors({{200, 0, 300, 100}, {0, 0, 100, 100}});
    struct Case {
        POINT point;
        LONG left;
    } cases[] = {
        {{50, 50}, 0},    {{250, 50}, 200}, {{-10, 50}, 0},    {{400, 50}, 200},
        {{150, 50}, 200}, {{50, -20}, 0},   {{250, 500}, 200},
    };
    for (const auto& c : cases) {
        const UIA::MonitorRecord found = UIA::MonitorList::find(c.point);
        EXPECT_EQ(found.valid, 1);
        EXPECT_EQ(found.monitor.left, c.left) << c.point.x << "," << c.point.y;
    }
}

// With no monitors, the list holds one record built from the system screen size and the
// SPI_GETWORKAREA work area. bounds reaches that record's right and bottom edges.
TEST_F(MonitorListTest, WithoutMonitorsTheScreenStandsIn) {
    useMonitors({});
    ASSERT_EQ(UIA::MonitorList::records().size(), 1u);
    const UIA::MonitorRecord& record = UIA::MonitorList::records().front();
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ((std::vector<LONG>{record.monitor.left, record.monitor.top, record.monitor.right,
                                 record.monitor.bottom}),
              (std::vector<LONG>{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
    EXPECT_EQ((std::vector<LONG>{record.work.left, record.work.top, record.work.right, record.work.bottom}),
              (std::vector<LONG>{work.left, work.top, work.right, work.bottom}));
    const RECT bounds = UIA::MonitorList::bounds();
    EXPECT_EQ(bounds.right, record.monitor.right);
    EXPECT_EQ(bounds.bottom, record.monitor.bottom);
}

// After build then clear, the list reports neither built nor non-empty, and find returns a record
// with valid 0.
TEST_F(MonitorListTest, AnEmptyListFindsNothing) {
    UIA::MonitorList::build();
    UIA::MonitorList::clear();
    EXPECT_FALSE(UIA::MonitorList::isBuilt());
    EXPECT_TRUE(UIA::MonitorList::isEmpty());
    EXPECT_EQ(UIA::MonitorList::find({0, 0}).valid, 0);
}

using ForegroundMonitorTest = LayerTest;

// The primary monitor's work area is 40 pixels shorter than the monitor, and the second monitor
// spans 1000 to 2000. A window at x 1300 with a 200-wide client has its centre past 1400, inside
// the second monitor, whose left is 1000.
TEST_F(ForegroundMonitorTest, TheForegroundWindowsCentreChoosesTheMonitor) {
    Windowing::DesktopFacts facts = Windowing::desktopFacts();
    facts.monitors = {{{0, 0, 1000, 800}, {0, 0, 1000, 760}, true},
                      {{1000, 0, 2000, 800}, {1000, 0, 2000, 800}, false}};
    Windowing::setDesktopFacts(facts);
    UIA::updateMonitorList();
    TestWindow& window = makeWindow(clientRecord(200, 100, 0x80));
    // Placed by the program, a position would be kept inside the primary work area.
    SetWindowPos(window.getHandle(), nullptr, 1300, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    window.show(true);
    SetForegroundWindow(window.getHandle());
    EXPECT_EQ(UIA::MonitorList::ofForegroundWindow().monitor.left, 1000);
    UIA::updateMonitorList();
}

} // namespace
