// The menus' side of a window's life.
#pragma once

#include "win32/menus.h"

namespace Bk::Platform::User::Menus {

// A destroyed window's menu bar and system menu are destroyed with it (every way a window goes
// ends here). Calls for a window that has no menus do nothing.
void windowDestroyed(HWND hwnd);

} // namespace Bk::Platform::User::Menus
