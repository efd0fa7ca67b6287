// Test hooks of the X11 presenter; xvfb.h has the private X server for tests and benchmarks.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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
// A presenter of its own for `display` in place of the one in use (no top-level window may be
// open); false when the display cannot be used.
bool openPresenter(const std::string& display);
// How long a program whose X connection was lost may take to end by itself before it is ended
// (real time; minutes unless a test shortens it).
void setEndingGrace(std::chrono::milliseconds grace);

} // namespace Bk::Platform::X11
