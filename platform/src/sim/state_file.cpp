/*
 * Keeps the controller's state in one file: a magic with a format byte, a u16 revision, a u32
 * flash length, then the flash. readBounded opens whatever is at the path without blocking and
 * reads it only if it is a regular file within the bound. load turns that outcome into a Loaded
 * and checks the header and length. save writes a temporary file beside the target, syncs it,
 * renames it over the target and syncs the folder. keepAside uses moveWithoutReplacing to move a
 * corrupt file to a free ".corrupt" name. Every sync goes through a hook that setStateFileSync can
 * replace, guarded by a mutex.
 */
#include "sim/state_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include "bkplatform/dfu_controller.h"
#include "core/fd_io.h"

namespace Bk::Platform::Usb {

namespace {

// "DRVNSIM", a format byte, u16 revision, u32 flash length, the flash.
constexpr char kMagic[8] = {'D', 'R', 'V', 'N', 'S', 'I', 'M', 1};
// 8 bytes of magic, then 2 for the revision and 4 for the length: 14 bytes.
constexpr size_t kHeaderSize = sizeof kMagic + 2 + 4;
// Far above any flash of this unit: a larger file is not one of ours, and is not read whole.
constexpr size_t kMaximumSize = kHeaderSize + (size_t{16} << 20);
// keepAside tries ".corrupt", then ".corrupt.2" through ".corrupt.100".
constexpr int kAsideNames = 100;

std::string lastError() {
    return std::generic_category().message(errno);
}

// A process-wide hook. When it is empty, synced falls back to fsync.
struct SyncHook {
    std::mutex lock;
    StateFileSync sync;
};

SyncHook& syncHook() {
    static SyncHook hook;
    return hook;
}

// Copies the hook under the lock and calls it outside the lock, so a slow hook does not hold the
// mutex. Interrupted syncs are retried. `folder` tells the hook whether `fd` is the directory.
bool synced(int fd, bool folder, std::string& problem) {
    StateFileSync sync;
    {
        std::lock_guard g(syncHook().lock);
        sync = syncHook().sync;
    }
    int result;
    do
        result = sync ? sync(fd, folder) : ::fsync(fd);
    while (result != 0 && errno == EINTR);
    if (result != 0) problem = lastError();
    return result == 0;
}

// A short count with no error still fails the write, with its own problem text, so callers never
// accept a partial file.
bool written(int fd, const void* data, size_t size, std::string& problem) {
    bool failed;
    if (writeFully(fd, data, size, failed) == size) return true;
    problem = failed ? lastError() : "the file system took only part of it";
    return false;
}

// "a/b" gives "a", "/x" gives "/", and a bare "x" gives ".".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

void setStateFileSync(StateFileSync sync) {
    std::lock_guard g(syncHook().lock);
    syncHook().sync = std::move(sync);
}

// A missing path yields Missing with no problem. O_NONBLOCK keeps a FIFO from waiting for a
// writer. fstat on the open descriptor describes the very file opened.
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
    // Unreadable from here on, unless the size check or a complete read says otherwise.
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
        // Trims the buffer to the bytes actually read, including after a failed read.
        read.bytes.resize(have);
    }
    ::close(fd);
    return read;
}

namespace StateFile {

// No real state file exceeds kMaximumSize, so TooLong is reported as Corrupt rather than
// Unreadable.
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
    // Corrupt until both the magic and the length check pass.
    loaded.outcome = Loaded::Corrupt;
    const std::vector<uint8_t>& bytes = file.bytes;
    const size_t size = bytes.size();
    if (size < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return loaded;
    const uint8_t* p = bytes.data() + sizeof kMagic;
    // Bytes 10 to 13, little-endian. The top byte is widened before its shift, so the shift stays
    // within unsigned arithmetic.
    const uint32_t length = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
    // Safe to subtract, since size >= kHeaderSize was checked. Any missing or extra byte makes the
    // file Corrupt.
    if (size - kHeaderSize != length) return loaded;
    loaded.outcome = Loaded::Read;
    loaded.contents.installedRevision = static_cast<uint16_t>(p[0] | p[1] << 8);
    loaded.contents.flash.assign(bytes.begin() + kHeaderSize, bytes.end());
    return loaded;
}

// link fails with EEXIST whenever something stands at `to`, a dangling symlink included. If `from`
// cannot then be unlinked, `to` is removed again so only one name remains, and errno is restored
// for the caller.
Move moveByLink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Move::Taken : Move::Failed;
    if (::unlink(from.c_str()) == 0) return Move::Moved;
    const int error = errno;
    ::unlink(to.c_str());
    errno = error;
    return Move::Failed;
}

Move moveWithoutReplacing(const std::string& from, const std::string& to) {
    // The kernel checks and renames in one step, so a concurrent taker of `to` yields Taken, not a
    // replaced file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Move::Moved;
    if (errno == EEXIST) return Move::Taken;
    // A file system (or kernel) that knows no RENAME_NOREPLACE.
    if (errno == EINVAL || errno == ENOSYS) return moveByLink(from, to);
    return Move::Failed;
}

// Taken moves on to the next name. Failed stops at once with errno's text. Moved returns the name
// the file now has.
std::string keepAside(const std::string& path, std::string& problem) {
    for (int i = 1; i <= kAsideNames; ++i) {
        const std::string aside = path + ".corrupt" + (i == 1 ? "" : "." + std::to_string(i));
        switch (moveWithoutReplacing(path, aside)) {
        case Move::Moved:
            return aside;
        case Move::Taken:
            continue;
        case Move::Failed:
            problem = lastError();
            return {};
        }
    }
    problem = "every name for it beside the file is taken";
    return {};
}

bool save(const std::string& path, const Contents& contents, std::string& problem) {
    auto length = static_cast<uint32_t>(contents.flash.size());
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    // Revision and length are stored low byte first, matching what load decodes.
    const uint8_t fields[6] = {static_cast<uint8_t>(contents.installedRevision),
                               static_cast<uint8_t>(contents.installedRevision >> 8),
                               static_cast<uint8_t>(length),
                               static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 24)};
    std::memcpy(header + sizeof kMagic, fields, sizeof fields);

    // The folder first: one that cannot be opened for its sync fails the save before anything
    // changes.
    const int folder = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure here leaves no temporary file behind.
    if (folder < 0) {
        problem = lastError();
        return false;
    }
    // Process id and counter keep writers of the same file off each other's temporary; O_EXCL
    // writes through nothing that stands at its name. 0666 less the umask, as fopen makes it.
    static std::atomic<uint64_t> counter{0};
    // For example "state.tmp.4242.0".
    const std::string temporary =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) {
        problem = lastError();
        ::close(folder);
        return false;
    }
    // The chain stops at the first failing step, and `problem` keeps that step's reason.
    bool saved = written(out, header, sizeof header, problem) &&
                 written(out, contents.flash.data(), contents.flash.size(), problem) &&
                 synced(out, false, problem);
    // The close must succeed before the rename, but its error replaces `problem` only when no
    // earlier step had already failed.
    if (::close(out) != 0 && saved) {
        saved = false;
        problem = lastError();
    }
    // std::rename replaces `path` in one step, so a reader sees the old file or the new one.
    if (saved && std::rename(temporary.c_str(), path.c_str()) != 0) {
        saved = false;
        problem = lastError();
    }
    // Unsynced, the rename may not outlast a crash, and the update would be lost with it.
    if (!saved)
        ::unlink(temporary.c_str());
    else if (!synced(folder, true, problem))
        saved = false;
    ::close(folder);
    // A failed folder sync returns false even though the rename has already happened.
    return saved;
}

} // namespace StateFile

} // namespace Bk::Platform::Usb
