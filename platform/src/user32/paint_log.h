// BK_PAINT_LOG=<file> lets a benchmark see the paint cycle of a program it runs. Each line is
// "<kind> <start µs> <duration µs> <left> <top> <right> <bottom>" on the steady clock: kind P for
// a BeginPaint...EndPaint with its paint rectangle (handing the damage to the presenter included),
// T for the dispatch of a WM_TIMER (where a toolkit may draw before it invalidates), rectangle 0.
#pragma once

#include <cstdint>

#include "win32/user32.h"

namespace Bk::Platform::User::PaintLog {

bool enabled();
int64_t now();
void write(char kind, int64_t start, const RECT& rect);

} // namespace Bk::Platform::User::PaintLog
