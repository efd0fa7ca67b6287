#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace Bk::Platform {

size_t readFully(int fd, void* data, size_t size, bool& failed) {
    failed = false;
    auto* bytes = static_cast<char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

size_t writeFully(int fd, const void* data, size_t size, bool& failed) {
    failed = false;
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace Bk::Platform
