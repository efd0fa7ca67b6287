#pragma once

#include "win32/types.h"

namespace Bk::Platform {
// The Win32 error code for an errno value.
DWORD win32ErrorFromErrno(int error);
} // namespace Bk::Platform
