// The menus' side of a window's life.
#pragma once

#include "win32/menus.h"

namespace Bk::Platform::User::Menus {

// A destroyed window's menu bar and system menu are destroyed with it. Calls for a window that
// has no menus do nothing; menus of windows gone without this call go at the next menu call
// that looks at windows.
void windowDestroyed(HWND hwnd);

} // namespace Bk::Platform::User::Menus
