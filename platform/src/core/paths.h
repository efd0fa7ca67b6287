// The system's paths ("C:\dir\name") and POSIX paths. The virtual drive "C:" stands for the
// POSIX root; other drive letters and UNC paths do not exist here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Bk::Platform {

// The POSIX path of a Win32 path, or nothing when it names no place on this machine.
std::optional<std::string> toPosixPath(std::u16string_view path);

} // namespace Bk::Platform
