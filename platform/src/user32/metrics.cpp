// System metrics and parameters, system colours and monitors, over the desktop facts the
// presenter reports.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "bkplatform/display.h"
#include "core/kernel.h"
#include "user32/nonclient.h"
#include "user32/presenter.h"
#include "win32/metrics.h"

using namespace Bk::Platform;
using Bk::Platform::Windowing::DesktopFacts;

namespace {

// Read by SPI_GETMOUSESPEED and set through Display::setMouseSpeed, which keeps it in 1..20.
std::atomic<int> g_mouseSpeed{10};

// Zero or negative width or height counts as empty.
bool empty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// An empty first rectangle contributes nothing, so a union can begin from an empty screen.
RECT unite(const RECT& a, const RECT& b) {
    if (empty(a)) return b;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The result may be inverted when the two do not meet; callers test it with empty or area.
RECT intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// The facts with what the reporter left out filled in from the monitors: the primary screen,
// the virtual screen, the primary monitor (the first when none is marked).
struct Desktop {
    DesktopFacts facts;
    size_t primary = 0;
};

// Built afresh on each call from the presenter's facts. With no monitors and an empty screen,
// screen and virtual screen both stay empty.
Desktop desktop() {
    Desktop d{User::desktopFacts(), 0};
    auto& monitors = d.facts.monitors;
    for (size_t i = 0; i < monitors.size(); ++i)
        if (monitors[i].primary) {
            d.primary = i;
            break;
        }
    if (empty(d.facts.screen) && !monitors.empty()) d.facts.screen = monitors[d.primary].monitor;
    if (empty(d.facts.virtualScreen)) {
        RECT all = d.facts.screen;
        for (const auto& m : monitors)
            all = unite(all, m.monitor);
        d.facts.virtualScreen = all;
    }
    return d;
}

// A monitor handle: the monitor's index and a digest of what it is, so that a handle to a
// monitor the display no longer has, or has changed, is refused.
uint32_t digestOf(const Windowing::Monitor& m) {
    // Folds the nine values into one 32-bit hash, so any change to a monitor's rectangles or
    // primary flag changes its digest.
    uint32_t h = 2166136261u;
    for (LONG v : {m.monitor.left, m.monitor.top, m.monitor.right, m.monitor.bottom, m.work.left, m.work.top,
                   m.work.right, m.work.bottom, static_cast<LONG>(m.primary)})
        h = (h ^ static_cast<uint32_t>(v)) * 16777619u;
    return h;
}

HMONITOR handleOf(const Desktop& d, size_t index) {
    // Digest in the high 32 bits, index + 1 from bit 4 upward, so no handle is null; index 0 gives
    // low word 0x10.
    const uint64_t value = static_cast<uint64_t>(digestOf(d.facts.monitors[index])) << 32 | (index + 1) << 4;
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(value));
}

std::optional<size_t> indexOf(const Desktop& d, HMONITOR handle) {
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    const size_t index = static_cast<size_t>((value & 0xFFFFFFFF) >> 4);
    // The whole handle is rebuilt and compared, so a handle whose monitor moved, resized or
    // changed its primary flag is refused, as are index 0 and indexes past the list.
    if (index == 0 || index > d.facts.monitors.size() || handleOf(d, index - 1) != handle) return std::nullopt;
    return index - 1;
}

// The squared distance between two rectangles (0 when they meet).
int64_t distance(const RECT& a, const RECT& b) {
    // For a.left 10 and b.right 5, dx is 10 - 5 + 1 = 6; with no vertical gap the result is 36.
    const int64_t dx = std::max<int64_t>({0, int64_t{a.left} - b.right + 1, int64_t{b.left} - a.right + 1});
    const int64_t dy = std::max<int64_t>({0, int64_t{a.top} - b.bottom + 1, int64_t{b.top} - a.bottom + 1});
    return dx * dx + dy * dy;
}

int64_t area(const RECT& r) {
    return empty(r) ? 0 : int64_t{r.right - r.left} * (r.bottom - r.top);
}

// The monitor sharing the largest area wins, the earlier on a tie. With no overlap,
// MONITOR_DEFAULTTOPRIMARY takes the primary, MONITOR_DEFAULTTONEAREST the closest by squared gap,
// and any other flags value gives null; flags are compared whole, not as bits.
HMONITOR monitorOf(const RECT& rect, DWORD flags) {
    const Desktop d = desktop();
    const auto& monitors = d.facts.monitors;
    if (monitors.empty()) return nullptr;
    std::optional<size_t> best;
    int64_t bestArea = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const int64_t shared = area(intersect(rect, monitors[i].monitor));
        if (shared > bestArea) best = i, bestArea = shared;
    }
    if (!best && flags == MONITOR_DEFAULTTOPRIMARY) best = d.primary;
    if (!best && flags == MONITOR_DEFAULTTONEAREST) {
        int64_t nearest = INT64_MAX;
        for (size_t i = 0; i < monitors.size(); ++i)
            if (const int64_t gap = distance(rect, monitors[i].monitor); gap < nearest) best = i, nearest = gap;
    }
    return best ? handleOf(d, *best) : nullptr;
}

} // namespace

int WINAPI GetSystemMetrics(int nIndex) {
    using namespace User::NonClient;
    // Screen metrics are read fresh from the desktop each call; indexes not listed answer 0.
    switch (nIndex) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
        const RECT s = desktop().facts.screen;
        return nIndex == SM_CXSCREEN ? s.right - s.left : s.bottom - s.top;
    }
    case SM_XVIRTUALSCREEN:
        return desktop().facts.virtualScreen.left;
    case SM_YVIRTUALSCREEN:
        return desktop().facts.virtualScreen.top;
    case SM_CXVIRTUALSCREEN: {
        const RECT v = desktop().facts.virtualScreen;
        return v.right - v.left;
    }
    case SM_CYVIRTUALSCREEN: {
        const RECT v = desktop().facts.virtualScreen;
        return v.bottom - v.top;
    }
    case SM_CMONITORS:
        return static_cast<int>(desktop().facts.monitors.size());
    case SM_SAMEDISPLAYFORMAT:
    case SM_MOUSEPRESENT:
        return 1;
    case SM_SWAPBUTTON:
    case SM_CXPADDEDBORDER:
        return 0;
    case SM_CMOUSEBUTTONS:
        return 5;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return 16;
    case SM_CYCAPTION:
        return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return kBorder;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME:
        return kFixedFrame;
    case SM_CXSIZEFRAME:
    case SM_CYSIZEFRAME:
        return kSizingFrame;
    case SM_CYMENU:
        return kMenu;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return kClientEdge;
    case SM_CXDOUBLECLK:
        return kDoubleClickWidth;
    case SM_CYDOUBLECLK:
        return kDoubleClickHeight;
    case SM_CXDRAG:
    case SM_CYDRAG:
        return 4;
    default:
        return 0;
    }
}

// A null pvParam fails before the action is looked at; only the work area and mouse speed are
// answered.
BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
    if (!pvParam) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    switch (uiAction) {
    case SPI_GETWORKAREA: {
        const Desktop d = desktop();
        *static_cast<RECT*>(pvParam) = d.facts.monitors.empty() ? d.facts.screen : d.facts.monitors[d.primary].work;
        return TRUE;
    }
    case SPI_GETMOUSESPEED:
        *static_cast<int*>(pvParam) = g_mouseSpeed.load();
        return TRUE;
    default:
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
}

// Indexes not listed answer 0, black.
DWORD WINAPI GetSysColor(int nIndex) {
    switch (nIndex) {
    case COLOR_SCROLLBAR:
        return RGB(200, 200, 200);
    case COLOR_BACKGROUND:
        return RGB(0, 0, 0);
    case COLOR_ACTIVECAPTION:
        return RGB(153, 180, 209);
    case COLOR_INACTIVECAPTION:
        return RGB(191, 205, 219);
    case COLOR_MENU:
    case COLOR_BTNFACE:
        return RGB(240, 240, 240);
    case COLOR_WINDOW:
    case COLOR_HIGHLIGHTTEXT:
        return RGB(255, 255, 255);
    case COLOR_WINDOWFRAME:
        return RGB(100, 100, 100);
    case COLOR_MENUTEXT:
    case COLOR_WINDOWTEXT:
    case COLOR_CAPTIONTEXT:
    case COLOR_BTNTEXT:
        return RGB(0, 0, 0);
    case COLOR_HIGHLIGHT:
        return RGB(0, 120, 215);
    case COLOR_BTNSHADOW:
        return RGB(160, 160, 160);
    case COLOR_GRAYTEXT:
        return RGB(109, 109, 109);
    default:
        return 0;
    }
}

// The device context is ignored. Each monitor's rectangle is clipped to lprcClip, and monitors
// outside it are skipped; a callback returning FALSE stops the walk, yet the call still returns
// TRUE.
BOOL WINAPI EnumDisplayMonitors(HDC, LPCRECT lprcClip, MONITORENUMPROC lpfnEnum, LPARAM dwData) {
    if (!lpfnEnum) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Desktop d = desktop();
    for (size_t i = 0; i < d.facts.monitors.size(); ++i) {
        RECT rect = d.facts.monitors[i].monitor;
        if (lprcClip) {
            rect = intersect(rect, *lprcClip);
            if (empty(rect)) continue;
        }
        if (!lpfnEnum(handleOf(d, i), nullptr, &rect, dwData)) break;
    }
    return TRUE;
}

HMONITOR WINAPI MonitorFromPoint(POINT pt, DWORD dwFlags) {
    return monitorOf(RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}, dwFlags);
}

HMONITOR WINAPI MonitorFromRect(LPCRECT lprc, DWORD dwFlags) {
    if (!lprc) return nullptr;
    // An empty rectangle still lies somewhere: it counts as its top-left pixel.
    return monitorOf(empty(*lprc) ? RECT{lprc->left, lprc->top, lprc->left + 1, lprc->top + 1} : *lprc, dwFlags);
}

// A minimized window is placed by its restored rectangle; a failed lookup gives null whatever the
// flags.
HMONITOR WINAPI MonitorFromWindow(HWND hwnd, DWORD dwFlags) {
    RECT rect{};
    if (IsIconic(hwnd)) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (!GetWindowPlacement(hwnd, &placement)) return nullptr;
        rect = placement.rcNormalPosition;
    } else if (!GetWindowRect(hwnd, &rect)) {
        return nullptr;
    }
    return MonitorFromRect(&rect, dwFlags);
}

// Both MONITORINFO and MONITORINFOEXW sizes are accepted; the extended form also gets a device
// name numbered from 1, so index 0 is DISPLAY1.
BOOL WINAPI GetMonitorInfoW(HMONITOR hMonitor, LPMONITORINFO lpmi) {
    if (!lpmi || (lpmi->cbSize != sizeof(MONITORINFO) && lpmi->cbSize != sizeof(MONITORINFOEXW))) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Desktop d = desktop();
    const auto index = indexOf(d, hMonitor);
    if (!index) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto& m = d.facts.monitors[*index];
    lpmi->rcMonitor = m.monitor;
    lpmi->rcWork = m.work;
    lpmi->dwFlags = *index == d.primary ? MONITORINFOF_PRIMARY : 0;
    if (lpmi->cbSize == sizeof(MONITORINFOEXW)) {
        char name[CCHDEVICENAME];
        std::snprintf(name, sizeof name, "\\\\.\\DISPLAY%zu", *index + 1);
        auto* ex = static_cast<MONITORINFOEXW*>(lpmi);
        size_t i = 0;
        for (; name[i]; ++i)
            ex->szDevice[i] = static_cast<WCHAR>(name[i]);
        ex->szDevice[i] = 0;
    }
    return TRUE;
}

void Bk::Platform::Display::setMouseSpeed(int speed) {
    // Values outside 1..20 are pulled to the nearest end.
    g_mouseSpeed = std::clamp(speed, 1, 20);
}
