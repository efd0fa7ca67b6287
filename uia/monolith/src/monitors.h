// Monitors and DPI: the scale that turns logical units into pixels, and the list of the monitors
// with their work areas.
#pragma once

#include <cstdint>
#include <vector>

#include <windows.h>

namespace Bk::UIA {

// The widget toolkit's reference DPI.
int32_t getDefaultDpi();

// "Shcore.dll" and the two entry points the layer looks up; null when absent.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR monitor, int dpiType, UINT* dpiX, UINT* dpiY);
using SetProcessDpiAwarenessFunction = HRESULT(WINAPI*)(int awareness);
struct ShcoreApi {
    HMODULE module = nullptr;
    GetDpiForMonitorFunction getDpiForMonitor = nullptr;
    SetProcessDpiAwarenessFunction setProcessDpiAwareness = nullptr;

    ShcoreApi();
    ~ShcoreApi();
    ShcoreApi(const ShcoreApi&) = delete;
    ShcoreApi& operator=(const ShcoreApi&) = delete;
};
// Loaded once per process, freed at exit.
const ShcoreApi& getShcoreApi();

// The monitor's effective DPI / 96; 1.0 when it cannot be asked.
float getMonitorDpiScale(HMONITOR monitor);
// The window's scale: 1.0 unless the application asks for high DPI and the monitor's DPI is known.
float getWindowScale(HWND hwnd);

struct MonitorRecord {
    RECT monitor{};
    RECT work{};
    uint8_t flag = 0;
    uint8_t valid = 0; // 1 in every listed record; 0 in the record of a lookup that found none
};

// Rebuilds the process-wide list from the display.
void updateMonitorList();

// The list operations (GUI thread).
class MonitorList {
public:
    // Rebuilds unless built.
    static void build();
    // Empties the list unless it is not built.
    static void clear();
    static bool isBuilt();
    static bool isEmpty();
    static const std::vector<MonitorRecord>& records();
    static const RECT& bounds();
    // 1 when the monitors are stacked vertically, 0 when side by side.
    static int32_t arrangement();
    // The first record containing the point; else, along the arrangement's axis, the first
    // record whose span holds the coordinate; else the first record when the coordinate lies
    // before it, else the last. An invalid record when the list is empty.
    static MonitorRecord find(POINT point);
    // The monitor holding the centre of the foreground window when there are several; else the
    // first.
    static MonitorRecord ofForegroundWindow();
};

} // namespace Bk::UIA
