// Test hooks of the X11 presenter; xvfb.h has the private X server for tests and benchmarks.
#pragma once

#include <cstdint>

#include <windows.h>

#include "xvfb.h"

namespace Bk::Platform::X11 {

// True when the program's windows are shown on an X display.
bool presenterOnDisplay();
// Waits until the X server has handled every request the presenter sent so far (the last
// presented frame of every window included).
void syncPresenter();
// The X window that shows a top-level window; 0 when there is none.
uint32_t xWindowOf(HWND hwnd);
// Back to the null presenter, which closes the X connection: before a test stops its server,
// which the presenter would otherwise take for a lost connection.
void closePresenter();

} // namespace Bk::Platform::X11
