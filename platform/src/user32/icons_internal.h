// Icon pixels and cursor names, for the presenter (_NET_WM_ICON, the cursor theme).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "win32/user32.h"

namespace Bk::Platform::User::Icons {

// Rows top-down, 0xAARRGGBB words with straight (not premultiplied) alpha: _NET_WM_ICON's
// CARDINALs after a width and a height.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> argb;
};

// The picture of an icon; null for a cursor or a handle that is no icon. The image stays valid
// as long as the caller holds it, whatever happens to the icon.
std::shared_ptr<const Image> iconImage(HICON icon);
// The cursor theme's name of a cursor ("left_ptr", "xterm", "watch", ...: X core cursor names,
// which every Xcursor theme carries and xcb-cursor falls back on); null for an icon or a handle
// that is no cursor.
const char* cursorName(HCURSOR cursor);

} // namespace Bk::Platform::User::Icons
