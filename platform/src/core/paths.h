// The system's paths ("C:\dir\name") and POSIX paths. The virtual drive "C:" stands for the
// POSIX root; other drive letters and UNC paths do not exist here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Bk::Platform {

// The POSIX path of a Win32 path, or nothing when it names no place on this machine. Relative
// paths stay relative; "C:name" (relative to drive C's current directory) is relative to the
// working directory, which is always on C:.
std::optional<std::string> toPosixPath(std::u16string_view path);

// The Win32 form of a POSIX path: an absolute path gets the drive "C:"; slashes become
// backslashes.
std::u16string toWin32Path(std::string_view posixPath);

// Whether a character separates path components ('\' or '/').
constexpr bool isPathSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

} // namespace Bk::Platform
