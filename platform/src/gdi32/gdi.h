// What user32 needs of gdi32: device contexts over a window's client surface.
#pragma once

#include <memory>

#include "user32/window_core.h"

namespace Bk::Platform::Gdi {

// A DC drawing into the surface of a window's top-level window: its coordinates are the window's
// client coordinates (`offset` is where the client area lies in the surface), clipped to `clip`.
// `owned`: a class DC (CS_OWNDC) that ReleaseDC keeps.
HDC createWindowDC(HWND hwnd, std::shared_ptr<User::WindowSurface> surface, POINT offset, const User::Region& clip,
                   bool owned = false);
// Hands what the DC drew to the presenter; frees it unless it is a class DC.
void releaseWindowDC(HDC hdc);
// Sets the clip of a window DC (a class DC, whose client area may have changed).
void setWindowDCClip(HDC hdc, POINT offset, const User::Region& clip);
// Live GDI objects (DCs, bitmaps, brushes) other than the stock ones, for the leftovers check.
size_t liveObjects();

} // namespace Bk::Platform::Gdi
