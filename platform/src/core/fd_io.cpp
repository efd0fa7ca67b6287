#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace Bk::Platform {

namespace {

// Calls `transfer` (read or write) until `size` bytes, an error, or a call that moves nothing.
template <class Byte, class Transfer>
size_t fully(int fd, Byte* bytes, size_t size, bool& failed, Transfer transfer) {
    failed = false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = transfer(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

size_t readFully(int fd, void* data, size_t size, bool& failed) {
    return fully(fd, static_cast<char*>(data), size, failed, ::read);
}

size_t writeFully(int fd, const void* data, size_t size, bool& failed) {
    return fully(fd, static_cast<const char*>(data), size, failed, ::write);
}

} // namespace Bk::Platform
