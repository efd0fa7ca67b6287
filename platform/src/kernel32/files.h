// What the C runtime's part of the layer needs from the file handles.
#pragma once

#include "win32/types.h"

namespace Bk::Platform {

// The kernel handle that stands for a descriptor of the C runtime (it does not own it), or
// INVALID_HANDLE_VALUE for a descriptor that is not open.
HANDLE handleForDescriptor(int fd);

} // namespace Bk::Platform
