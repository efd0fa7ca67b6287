// Counts of the user objects a test may leave behind: menus, icons and registered drop targets.
#pragma once

#include <cstddef>

namespace Bk::Platform {

// Menus not destroyed (a window's menu bar and system menu die with it).
size_t liveMenus();
// Icons loaded without LR_SHARED and not destroyed.
size_t ownedIcons();
// Windows with a drop target registered (RegisterDragDrop) and not revoked.
size_t registeredDropTargets();

} // namespace Bk::Platform
