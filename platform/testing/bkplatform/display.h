// Test hooks of the display beyond the desktop facts (bkplatform/windowing.h): the user's
// settings that the system parameters report.
#pragma once

namespace Bk::Platform::Display {

// SPI_GETMOUSESPEED's answer, 1 to 20 (10 by default).
void setMouseSpeed(int speed);

} // namespace Bk::Platform::Display
