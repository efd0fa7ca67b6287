// Start-up and shut-down of the windowing layer: the version check, the key tables, the five
// window classes, the standard cursors and the asynchronous event window.
#pragma once

#include <cstdint>

#include <windows.h>

namespace Bk::UIA {

constexpr uint32_t kInterfaceVersion = 0x04010000;

// Version or flag mismatches are assertions. False (after shutdown) when a step fails.
bool initialize(uint32_t version, uint32_t flags);
// Tolerates steps that never ran.
void shutdown();

// Kinds 0 to 4 in order; a failure unregisters those before it, in reverse order.
bool registerWindowClasses();
void unregisterWindowClasses();

enum WindowClassKind : int32_t {
    kNormalWindowClass = 0,
    kFramelessWindowClass = 1,
    kChildWindowClass = 2,
    kVSTChildWindowClass = 3,
    kOverlayWindowClass = 4,
};
constexpr int32_t kWindowClassCount = 5;
// The class name of a kind, formatted with the instance handle at registration (empty before).
const char16_t* getWindowClassName(int32_t kind);

// The standard cursor table: 17 entries, entry 12 none. Entry 0 is the arrow.
constexpr int32_t kStandardCursorCount = 17;
HCURSOR getStandardCursor(int32_t index);

} // namespace Bk::UIA
