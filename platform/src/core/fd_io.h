// Whole reads and writes on a descriptor, as the platform's files, the desktop's entries and the
// simulated unit's state file need them.
#pragma once

#include <cstddef>

namespace Bk::Platform {

// Reads until `size` bytes, the end of the file or an error; an interrupted call is made again.
// Answers the bytes read; on an error `failed` is set and errno tells it.
size_t readFully(int fd, void* data, size_t size, bool& failed);
// Writes until `size` bytes or an error, the same way; a write that takes nothing ends it too.
size_t writeFully(int fd, const void* data, size_t size, bool& failed);

} // namespace Bk::Platform
