// The program's own file.
#pragma once

#include <string>

namespace Bk::Platform {

// "C:\..." of /proc/self/exe; empty when it cannot be read.
std::u16string programPath();

} // namespace Bk::Platform
