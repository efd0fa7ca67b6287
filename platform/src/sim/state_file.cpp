#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/fd_io.h"

namespace Bk::Platform::Usb {

namespace {

// "DRVNSIM", a format byte, u16 revision, u32 flash length, the flash.
constexpr char kMagic[8] = {'D', 'R', 'V', 'N', 'S', 'I', 'M', 1};
constexpr size_t kHeaderSize = sizeof kMagic + 2 + 4;
// Far above any flash of this unit: a larger file is not one of ours, and is not read whole.
constexpr size_t kMaximumSize = kHeaderSize + (size_t{16} << 20);
constexpr int kAsideNames = 100;

std::string lastError() {
    return std::generic_category().message(errno);
}

bool exists(const std::string& path) {
    struct stat s;
    return ::lstat(path.c_str(), &s) == 0 || errno != ENOENT;
}

} // namespace

BoundedRead readBounded(const std::string& path, size_t maximum) {
    BoundedRead read;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) {
            read.outcome = BoundedRead::Unreadable;
            read.problem = lastError();
        }
        return read;
    }
    read.outcome = BoundedRead::Unreadable;
    if (::fstat(fd, &read.info) != 0) {
        read.problem = lastError();
    } else if (S_ISDIR(read.info.st_mode)) {
        read.problem = "a folder stands in its place";
    } else if (!S_ISREG(read.info.st_mode)) {
        read.problem = "not a regular file";
    } else if (static_cast<uint64_t>(read.info.st_size) > maximum) {
        read.outcome = BoundedRead::TooLong;
    } else {
        // One byte more than its size, to see it grow; never more than the bound.
        read.bytes.resize(std::min(static_cast<size_t>(read.info.st_size) + 1, maximum));
        bool failed;
        const size_t have = readFully(fd, read.bytes.data(), read.bytes.size(), failed);
        if (failed)
            read.problem = lastError();
        else
            read.outcome = BoundedRead::Read;
        read.bytes.resize(have);
    }
    ::close(fd);
    return read;
}

namespace StateFile {

Loaded load(const std::string& path) {
    Loaded loaded;
    BoundedRead file = readBounded(path, kMaximumSize);
    switch (file.outcome) {
    case BoundedRead::Missing:
        return loaded;
    case BoundedRead::Unreadable:
        loaded.outcome = Loaded::Unreadable;
        loaded.problem = std::move(file.problem);
        return loaded;
    case BoundedRead::TooLong:
        loaded.outcome = Loaded::Corrupt;
        return loaded;
    case BoundedRead::Read:
        break;
    }
    loaded.outcome = Loaded::Corrupt;
    const std::vector<uint8_t>& bytes = file.bytes;
    const size_t size = bytes.size();
    if (size < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return loaded;
    const uint8_t* p = bytes.data() + sizeof kMagic;
    const uint32_t length = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
    if (size - kHeaderSize != length) return loaded;
    loaded.outcome = Loaded::Read;
    loaded.contents.installedRevision = static_cast<uint16_t>(p[0] | p[1] << 8);
    loaded.contents.flash.assign(bytes.begin() + kHeaderSize, bytes.end());
    return loaded;
}

std::string keepAside(const std::string& path, std::string& problem) {
    for (int i = 1; i <= kAsideNames; ++i) {
        const std::string aside = path + ".corrupt" + (i == 1 ? "" : "." + std::to_string(i));
        if (exists(aside)) continue;
        if (std::rename(path.c_str(), aside.c_str()) == 0) return aside;
        problem = lastError();
        return {};
    }
    problem = "every name for it beside the file is taken";
    return {};
}

bool save(const std::string& path, const Contents& contents, std::string& problem) {
    auto length = static_cast<uint32_t>(contents.flash.size());
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    const uint8_t fields[6] = {static_cast<uint8_t>(contents.installedRevision),
                               static_cast<uint8_t>(contents.installedRevision >> 8),
                               static_cast<uint8_t>(length),
                               static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 24)};
    std::memcpy(header + sizeof kMagic, fields, sizeof fields);

    // Process id and counter keep writers of the same file off each other's temporary.
    static std::atomic<uint64_t> counter{0};
    std::string temporary =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        problem = lastError();
        return false;
    }
    bool written =
        std::fwrite(header, 1, sizeof header, out) == sizeof header &&
        std::fwrite(contents.flash.data(), 1, contents.flash.size(), out) == contents.flash.size() &&
        std::fflush(out) == 0;
    if (!written) problem = lastError();
    if (std::fclose(out) != 0 && written) {
        written = false;
        problem = lastError();
    }
    if (written && std::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        problem = lastError();
    }
    if (!written) std::remove(temporary.c_str());
    return written;
}

} // namespace StateFile

} // namespace Bk::Platform::Usb
