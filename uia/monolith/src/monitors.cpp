/*
 * Keeps the process-wide list of monitors and the DPI helpers. updateMonitorList clears the state
 * and enumerates the displays through addMonitor, which appends a record per monitor and grows the
 * union rectangle. When nothing was enumerated, it builds a single record from the screen metrics
 * and the taskbar. It then decides whether the monitors sit side by side or stacked and sorts them
 * along that axis. MonitorList is a static front over this state: build updates once until clear,
 * and find and ofForegroundWindow read the sorted records. DPI scales come from Shcore.dll, loaded
 * on first use.
 */
#include "uia/monolith/src/monitors.h"

#include <algorithm>
#include <cmath>

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"

namespace Bk::UIA {

namespace {

constexpr int kEffectiveDpi = 0; // MDT_EFFECTIVE_DPI

// records is sorted after every update. bounds is the union of the monitor rectangles. arrangement
// is 0 for side by side and 1 for stacked.
struct MonitorListState {
    std::vector<MonitorRecord> records;
    bool built = false;
    RECT bounds{0, 0, 1, 1};
    int32_t arrangement = 0;
};

MonitorListState g_monitors;

// The test is half-open: right and bottom are excluded, so two monitors sharing an edge never both
// contain a point.
bool contains(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

void grow(RECT& bounds, const RECT& r) {
    bounds.left = std::min(bounds.left, r.left);
    bounds.top = std::min(bounds.top, r.top);
    bounds.right = std::max(bounds.right, r.right);
    bounds.bottom = std::max(bounds.bottom, r.bottom);
}

// The callback always answers TRUE, so one unreadable monitor is skipped without ending the
// enumeration. The first record replaces the {0, 0, 1, 1} placeholder instead of growing it.
// Otherwise a monitor spanning -1920 to 0 would leave bounds.right at 1.
BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(monitor, &info)) return TRUE;
    MonitorRecord record{info.rcMonitor, info.rcWork, 0, 1};
    if (g_monitors.records.empty())
        g_monitors.bounds = record.monitor;
    else
        grow(g_monitors.bounds, record.monitor);
    g_monitors.records.push_back(record);
    return TRUE;
}

// The screen without the taskbar: the edge the taskbar touches is cut back to it.
void cutTaskbar(RECT& work, const RECT& taskbar) {
    // Example: work {0, 0, 1920, 1080} and a bottom taskbar {0, 1040, 1920, 1080}. The bar is full
    // width but not full height and lies below the top, so work.bottom becomes 1040. A bar
    // covering both directions, or neither, leaves work unchanged.
    const bool fullWidth = taskbar.left <= work.left && taskbar.right >= work.right;
    const bool fullHeight = taskbar.top <= work.top && taskbar.bottom >= work.bottom;
    if (fullWidth && !fullHeight) {
        if (taskbar.top <= work.top)
            work.top = std::max(work.top, taskbar.bottom);
        else
            work.bottom = std::min(work.bottom, taskbar.top);
    } else if (fullHeight && !fullWidth) {
        if (taskbar.left <= work.left)
            work.left = std::max(work.left, taskbar.right);
        else
            work.right = std::min(work.right, taskbar.left);
    }
}

// The monitor rectangle is the primary screen. The work area starts as the desktop window's
// rectangle and is cut by the tray window's rectangle, else by the app bar's reported position.
// Failing both, the system work area is used, and failing that the virtual screen less 8 pixels on
// each axis.
MonitorRecord fallbackRecord() {
    MonitorRecord record;
    record.monitor = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    record.valid = 1;
    RECT work = record.monitor;
    if (HWND desktop = GetDesktopWindow()) GetWindowRect(desktop, &work);
    RECT taskbar{};
    APPBARDATA bar{};
    bar.cbSize = sizeof bar;
    if (HWND tray = FindWindowW(u"Shell_TrayWnd", nullptr); tray && GetWindowRect(tray, &taskbar)) {
        cutTaskbar(work, taskbar);
    } else if (SHAppBarMessage(ABM_GETTASKBARPOS, &bar)) {
        cutTaskbar(work, bar.rc);
    } else if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
        work = {0, 0, GetSystemMetrics(SM_CXVIRTUALSCREEN) - 8, GetSystemMetrics(SM_CYVIRTUALSCREEN) - 8};
    }
    record.work = work;
    return record;
}

} // namespace

// A fixed value; nothing is queried.
int32_t getDefaultDpi() {
    return 120;
}

// Each pointer stays null when the library or that export is missing, and every caller checks it
// first.
ShcoreApi::ShcoreApi() {
    module = LoadLibraryW(u"Shcore.dll");
    if (!module) return;
    getDpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(GetProcAddress(module, "GetDpiForMonitor"));
    setProcessDpiAwareness =
        reinterpret_cast<SetProcessDpiAwarenessFunction>(GetProcAddress(module, "SetProcessDpiAwareness"));
}

ShcoreApi::~ShcoreApi() {
    if (module) FreeLibrary(module);
}

// A function-local static is constructed on first call and destroyed at process exit, which frees
// the library.
const ShcoreApi& getShcoreApi() {
    static const ShcoreApi api;
    return api;
}

float getMonitorDpiScale(HMONITOR monitor) {
    const ShcoreApi& api = getShcoreApi();
    UINT dpiX = 0, dpiY = 0;
    if (!api.getDpiForMonitor || FAILED(api.getDpiForMonitor(monitor, kEffectiveDpi, &dpiX, &dpiY)))
        return 1.0f;
    // The factor is about 1/96: 144 dpi gives 1.5. Only the horizontal DPI is used.
    return static_cast<float>(dpiX) * 0.010416667f;
}

float getWindowScale(HWND hwnd) {
    Application* application = AppModule::getApplication();
    // With MONITOR_DEFAULTTONULL, a window on no monitor gets 1.0 instead of the nearest monitor's
    // scale.
    if (!application || !application->isHighDpi() || !getShcoreApi().getDpiForMonitor) return 1.0f;
    HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTONULL);
    return monitor ? getMonitorDpiScale(monitor) : 1.0f;
}

// The built flag is left alone, so a direct call refreshes the list without affecting
// MonitorList::build. Either branch leaves at least one record.
void updateMonitorList() {
    g_monitors.records.clear();
    g_monitors.bounds = {0, 0, 1, 1};
    g_monitors.arrangement = 0;
    HDC screen = GetDC(nullptr);
    EnumDisplayMonitors(screen, nullptr, addMonitor, 0);
    ReleaseDC(nullptr, screen);
    if (g_monitors.records.empty()) {
        g_monitors.records.push_back(fallbackRecord());
        g_monitors.bounds = g_monitors.records.front().monitor;
        return;
    }
    auto& records = g_monitors.records;
    // Only neighbours in enumeration order are compared, and one match is enough. Example: A spans
    // x 0 to 1920 and B spans 0 to 1920 below it; A's centre 960 lies in B, giving vertical. With
    // B at 1920 to 3840 it does not, so the arrangement stays horizontal.
    for (size_t i = 1; i < records.size(); ++i) {
        const LONG centre = (records[i - 1].monitor.left + records[i - 1].monitor.right) / 2;
        if (centre >= records[i].monitor.left && centre < records[i].monitor.right)
            g_monitors.arrangement = 1;
    }
    // A stable sort keeps the enumeration order among monitors sharing an edge.
    if (g_monitors.arrangement)
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.monitor.top < b.monitor.top; });
    else
        std::stable_sort(records.begin(), records.end(),
                         [](const auto& a, const auto& b) { return a.monitor.left < b.monitor.left; });
}

// The flag is set before the update, so repeated calls do nothing until clear.
void MonitorList::build() {
    if (g_monitors.built) return;
    g_monitors.built = true;
    updateMonitorList();
}

// Only the records and the flag are reset; bounds and arrangement keep their last values.
void MonitorList::clear() {
    if (!g_monitors.built) return;
    g_monitors.records.clear();
    g_monitors.built = false;
}

bool MonitorList::isBuilt() {
    return g_monitors.built;
}
bool MonitorList::isEmpty() {
    return g_monitors.records.empty();
}
const std::vector<MonitorRecord>& MonitorList::records() {
    return g_monitors.records;
}
const RECT& MonitorList::bounds() {
    return g_monitors.bounds;
}
int32_t MonitorList::arrangement() {
    return g_monitors.arrangement;
}

// Example: side-by-side monitors at x 0 to 1920 and 1920 to 3840, with y 0 to 1080. The point
// (2500, 1200) lies in neither, but x 2500 falls in the second span, so the second is returned.
// The point (-100, 500) matches no span and lies before the first, so the first is returned.
MonitorRecord MonitorList::find(POINT point) {
    const auto& records = g_monitors.records;
    if (records.empty()) return {};
    for (const auto& record : records)
        if (contains(record.monitor, point)) return record;
    const bool vertical = g_monitors.arrangement == 1;
    const LONG coordinate = vertical ? point.y : point.x;
    for (const auto& record : records) {
        const LONG low = vertical ? record.monitor.top : record.monitor.left;
        const LONG high = vertical ? record.monitor.bottom : record.monitor.right;
        if (coordinate >= low && coordinate < high) return record;
    }
    const LONG firstLow = vertical ? records.front().monitor.top : records.front().monitor.left;
    return coordinate < firstLow ? records.front() : records.back();
}

// An empty list is refilled here without setting the built flag. The refill always leaves a
// record, so front() has one to return.
MonitorRecord MonitorList::ofForegroundWindow() {
    if (g_monitors.records.empty()) updateMonitorList();
    RECT rect;
    HWND foreground = GetForegroundWindow();
    if (g_monitors.records.size() > 1 && foreground && GetWindowRect(foreground, &rect))
        return find({(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2});
    return g_monitors.records.front();
}

} // namespace Bk::UIA
