/*
 * Checks that screen metrics, monitor queries and system parameters are all answered from the
 * desktop facts held by the windowing layer. A test installs monitors with
 * Windowing::setDesktopFacts, then reads them back through GetSystemMetrics,
 * SystemParametersInfoW, EnumDisplayMonitors, MonitorFromPoint, MonitorFromRect and
 * GetMonitorInfoW. The fixture's TearDown resets the facts and the mouse speed after every test.
 * Each test therefore starts from a single primary 1280x800 monitor with no taskbar.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "bkplatform/display.h"
#include "bkplatform/windowing.h"
#include "windows.h"

using namespace Bk::Platform;
using Windowing::DesktopFacts;
using Windowing::Monitor;

namespace {

class MetricsTest : public testing::Test {
protected:
    // Runs even after a failed ASSERT, so no test's facts or mouse speed reach the next one; 10 is
    // the speed FixedMetricsParametersAndColours expects to find.
    void TearDown() override {
        Windowing::resetDesktopFacts();
        Display::setMouseSpeed(10);
    }

    // Left: 1280x800 at the origin, the primary, with a taskbar at the bottom; right: 1920x1080
    // reaching above it.
    static void twoMonitors() {
        DesktopFacts facts;
        // Each Monitor is bounds, work area, then the primary flag. The left work area stops 40
        // rows short of the bottom for the taskbar, and the right monitor's top of -100 lifts the
        // virtual screen above the origin.
        facts.monitors = {Monitor{{0, 0, 1280, 800}, {0, 0, 1280, 760}, true},
                          Monitor{{1280, -100, 3200, 980}, {1280, -100, 3200, 980}, false}};
        Windowing::setDesktopFacts(facts);
    }
};

bool operator==(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Gathers each handle with the rectangle its callback was given, in reporting order. The callback
// checks the count after pushing and returns FALSE once stopAfter entries are held, so stopAfter 1
// ends the enumeration at the first monitor. The state travels through the LPARAM because a
// callback converted to a function pointer cannot capture.
std::vector<std::pair<HMONITOR, RECT>> enumerate(const RECT* clip, int stopAfter = 100) {
    struct State {
        std::vector<std::pair<HMONITOR, RECT>> seen;
        int stopAfter;
    } state{{}, stopAfter};
    EXPECT_TRUE(EnumDisplayMonitors(nullptr, clip,
                                    [](HMONITOR m, HDC, LPRECT r, LPARAM data) -> BOOL {
                                        auto* s = reinterpret_cast<State*>(data);
                                        s->seen.emplace_back(m, *r);
                                        return static_cast<int>(s->seen.size()) < s->stopAfter;
                                    },
                                    reinterpret_cast<LPARAM>(&state)));
    return state.seen;
}

MONITORINFO infoOf(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetMonitorInfoW(monitor, &info));
    return info;
}

} // namespace

TEST_F(MetricsTest, WithoutADisplayOneMonitor) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(work == (RECT{0, 0, 1280, 800}));
    EXPECT_EQ(infoOf(MonitorFromPoint({5, 5}, MONITOR_DEFAULTTONULL)).dwFlags, MONITORINFOF_PRIMARY);
}

// The screen metrics follow the primary alone, while the virtual screen bounds both monitors: left
// 0, top -100, width 3200, height 980 - (-100) = 1080. The work area is the primary's.
TEST_F(MetricsTest, ScreenAndVirtualScreenFollowTheMonitors) {
    twoMonitors();
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), 0);
    EXPECT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), -100);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(work == (RECT{0, 0, 1280, 760}));
}

TEST_F(MetricsTest, MonitorsAreEnumeratedAndFound) {
    twoMonitors();
    const auto all = enumerate(nullptr);
    ASSERT_EQ(all.size(), 2u);
    const HMONITOR left = all[0].first, right = all[1].first;
    EXPECT_TRUE(all[1].second == (RECT{1280, -100, 3200, 980}));
    // The clip straddles x = 1280, so each monitor reports it cut to its own bounds: 1200..1280 on
    // the left, 1280..1400 on the right.
    const RECT clip{1200, 0, 1400, 10};
    const auto clipped = enumerate(&clip);
    ASSERT_EQ(clipped.size(), 2u);
    EXPECT_TRUE(clipped[0].second == (RECT{1200, 0, 1280, 10}));
    EXPECT_TRUE(clipped[1].second == (RECT{1280, 0, 1400, 10}));
    EXPECT_EQ(enumerate(nullptr, 1).size(), 1u);

    // Nearest goes by distance: (1200, -100) is 100 above the left monitor's top but only 80 from
    // the right one's left edge, so the right one wins.
    struct Case {
        POINT point;
        DWORD flags;
        HMONITOR expected;
    } cases[] = {
        {{10, 10}, MONITOR_DEFAULTTONULL, left},
        {{1279, 799}, MONITOR_DEFAULTTONULL, left},
        {{1280, 0}, MONITOR_DEFAULTTONULL, right}, // right and bottom edges are outside
        {{1280, 980}, MONITOR_DEFAULTTONULL, nullptr},
        {{-10, 10}, MONITOR_DEFAULTTONULL, nullptr},
        {{-10, 10}, MONITOR_DEFAULTTOPRIMARY, left},
        {{-10, 10}, MONITOR_DEFAULTTONEAREST, left},
        {{5000, 10}, MONITOR_DEFAULTTOPRIMARY, left},
        {{5000, 10}, MONITOR_DEFAULTTONEAREST, right},
        {{600, -50}, MONITOR_DEFAULTTONEAREST, left},   // 50 above the left one
        {{1200, -100}, MONITOR_DEFAULTTONEAREST, right}, // beside the right one, 80 away
    };
    for (const Case& c : cases)
        EXPECT_EQ(MonitorFromPoint(c.point, c.flags), c.expected) << c.point.x << "," << c.point.y;

    // The overlap is 80x100 = 8000 pixels with the left monitor and 220x100 = 22000 with the right
    // one, so the right one is chosen.
    const RECT mostlyRight{1200, 0, 1500, 100};
    EXPECT_EQ(MonitorFromRect(&mostlyRight, MONITOR_DEFAULTTONULL), right);
    const RECT nowhere{-500, -500, -400, -400};
    EXPECT_EQ(MonitorFromRect(&nowhere, MONITOR_DEFAULTTONULL), nullptr);
    // Only the nearest fallback finds a monitor here: the left one's corner at (0, 0) is 400 away
    // on each axis, and the right one is farther.
    EXPECT_EQ(MonitorFromRect(&nowhere, MONITOR_DEFAULTTONEAREST), left);

    const MONITORINFO l = infoOf(left), r = infoOf(right);
    EXPECT_TRUE(l.rcWork == (RECT{0, 0, 1280, 760}));
    EXPECT_EQ(l.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(r.dwFlags, 0u);
    MONITORINFOEXW ex{};
    ex.cbSize = sizeof ex;
    ASSERT_TRUE(GetMonitorInfoW(right, &ex));
    EXPECT_EQ(std::u16string(ex.szDevice), u"\\\\.\\DISPLAY2");
    // A cbSize of 12 matches neither structure's size, so the call is refused with
    // ERROR_INVALID_PARAMETER.
    MONITORINFO bad{};
    bad.cbSize = 12;
    EXPECT_FALSE(GetMonitorInfoW(left, &bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // The display changes: the unchanged monitor keeps its handle, the changed one's is refused.
    DesktopFacts changed = Windowing::desktopFacts();
    // Only the right monitor's work area changes. After setDesktopFacts the left handle still
    // resolves, while the right one's old handle fails with ERROR_INVALID_HANDLE, and a null
    // handle fails too.
    changed.monitors[1].work.bottom = 940;
    Windowing::setDesktopFacts(changed);
    EXPECT_EQ(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONULL), left);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetMonitorInfoW(right, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(GetMonitorInfoW(nullptr, &info));
}

// A screen with no monitors: the screen rectangle still gives the screen, the virtual screen and
// the work area, while SM_CMONITORS is 0 and both fallback flags find no monitor.
TEST_F(MetricsTest, NoMonitorsAtAll) {
    DesktopFacts facts;
    facts.screen = {0, 0, 1024, 768};
    Windowing::setDesktopFacts(facts);
    EXPECT_TRUE(enumerate(nullptr).empty());
    EXPECT_EQ(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTONEAREST), nullptr);
    EXPECT_EQ(MonitorFromPoint({10, 10}, MONITOR_DEFAULTTOPRIMARY), nullptr);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 0);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1024);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 1024);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_TRUE(work == (RECT{0, 0, 1024, 768}));
    // No taskbar to ask either.
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u);
}

TEST_F(MetricsTest, FixedMetricsParametersAndColours) {
    struct Case {
        int index;
        int value;
    } cases[] = {
        {SM_CXICON, 32},      {SM_CYICON, 32},      {SM_CXSMICON, 16}, {SM_CYSMICON, 16},
        {SM_CXDOUBLECLK, 4},  {SM_CYDOUBLECLK, 4},  {SM_CXBORDER, 1},  {SM_CXFIXEDFRAME, 3},
        {SM_CXSIZEFRAME, 8},  {SM_CYCAPTION, 23},   {SM_CYMENU, 20},   {SM_CXEDGE, 2},
        {SM_CXPADDEDBORDER, 0}, {SM_SAMEDISPLAYFORMAT, 1}, {9999, 0},  {-1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;

    int speed = 0;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0));
    EXPECT_EQ(speed, 10);
    Display::setMouseSpeed(15);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0));
    EXPECT_EQ(speed, 15);
    // An action code not answered here fails with ERROR_INVALID_PARAMETER; a null output pointer
    // fails even for a known action.
    EXPECT_FALSE(SystemParametersInfoW(0x0068, 0, &speed, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(SystemParametersInfoW(SPI_GETWORKAREA, 0, nullptr, 0));

    EXPECT_EQ(GetSysColor(COLOR_WINDOW), 0x00FFFFFFu);
    EXPECT_EQ(GetSysColor(COLOR_WINDOWTEXT), 0u);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), 0x00F0F0F0u);
    EXPECT_EQ(GetSysColor(200), 0u);
}

// The expected growth is built from GetSystemMetrics, which ties AdjustWindowRectEx to those
// values. A sizable frame adds SM_CXSIZEFRAME (8) per side, and the caption (23) plus
// SM_CYSIZEFRAME on top. A fixed frame adds SM_CXFIXEDFRAME (3), a bordered popup adds 1 and a
// bare popup adds nothing.
TEST_F(MetricsTest, FrameMetricsAreTheOnesWindowFramesAreMadeOf) {
    struct Case {
        DWORD style;
        BOOL menu;
        int side, top;
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, FALSE, GetSystemMetrics(SM_CXSIZEFRAME),
         GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME)},
        {WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, GetSystemMetrics(SM_CXFIXEDFRAME),
         GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME)},
        // The menu bar takes no room: the window manager's frame has none.
        {WS_CAPTION, TRUE, GetSystemMetrics(SM_CXFIXEDFRAME),
         GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFIXEDFRAME)},
        {WS_POPUP | WS_BORDER, FALSE, GetSystemMetrics(SM_CXBORDER), GetSystemMetrics(SM_CYBORDER)},
        {WS_POPUP, FALSE, 0, 0},
    };
    for (const Case& c : cases) {
        // A 627x335 client at (50, 50). For WS_OVERLAPPEDWINDOW the left edge moves to 42, a
        // growth of 8, and the right edge must grow by the same amount.
        RECT frame{50, 50, 677, 385};
        ASSERT_TRUE(AdjustWindowRectEx(&frame, c.style, c.menu, 0));
        EXPECT_EQ(50 - frame.left, c.side) << std::hex << c.style;
        EXPECT_EQ(frame.right - 677, c.side) << std::hex << c.style;
        EXPECT_EQ(50 - frame.top, c.top) << std::hex << c.style;
    }
}
