// Every file operation here goes through a descriptor of the checked folder (openat, unlinkat,
// renameat; sockets through /proc/self/fd, as bind and connect take no directory), never through a
// path that could be swapped for a link after the check. Files are opened non-blocking and used
// only when they are regular files, so a FIFO or a device planted in the folder holds up nobody.
#include "user32/desktop_registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>

#include "core/fd_io.h"

namespace Bk::Platform::Desktop {

namespace {

// Names beyond this are not looked at: a folder stuffed with files costs a reader no more.
constexpr size_t kMaxNames = 4096;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "<pid>-<random>": the process id, or 0 for a name that is not a stem.
uint32_t pidOfStem(const std::string& stem) {
    const size_t dash = stem.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10) return 0;
    uint64_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (stem[i] < '0' || stem[i] > '9') return 0;
        pid = pid * 10 + static_cast<uint64_t>(stem[i] - '0');
    }
    return pid <= 0x3FFFFFFF ? static_cast<uint32_t>(pid) : 0;
}

// A regular file of the folder, opened for reading, or -1.
int openRegular(int folder, const std::string& name) {
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::optional<std::vector<uint8_t>> readSmallFile(int folder, const std::string& name, size_t limit) {
    const int fd = openRegular(folder, name);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    bool failed;
    const size_t got = readFully(fd, bytes.data(), bytes.size(), failed);
    close(fd);
    if (got != bytes.size()) return std::nullopt;
    return bytes;
}

enum class LockState { Held, Free, Missing };

// A lock file's lock is held for as long as its process lives; the system drops it however the
// process ends. A file we cannot open, or that is no regular file, is not ours to judge.
LockState lockState(int folder, const std::string& name) {
    const int fd = openRegular(folder, name);
    if (fd < 0) return errno == ENOENT ? LockState::Missing : LockState::Held;
    const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return free ? LockState::Free : LockState::Held;
}

bool exists(int folder, const std::string& name) {
    struct stat st {};
    return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void removeStem(int folder, const std::string& stem) {
    for (const char* suffix : {".socket", ".windows", ".windows.tmp"}) unlinkat(folder, (stem + suffix).c_str(), 0);
    unlinkat(folder, (stem + ".lock").c_str(), 0);
}

std::string randomToken() {
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

// The address of a name reached through an open descriptor (a folder's or the file's own).
bool addressThrough(int fd, const std::string& name, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const int n = name.empty() ? std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d", fd)
                               : std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", fd,
                                               name.c_str());
    return n > 0 && static_cast<size_t>(n) < sizeof address.sun_path;
}

} // namespace

// ---- the folder ------------------------------------------------------------------------------------

TrustedFolder::TrustedFolder(const std::string& path) {
    // Judged on what was opened, not on the path: nothing can be swapped in between.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        close(fd);
        return;
    }
    fd_ = fd;
}

TrustedFolder::~TrustedFolder() {
    if (fd_ >= 0) close(fd_);
}

// ---- the registry ----------------------------------------------------------------------------------

Registry::~Registry() {
    if (lockFd_ >= 0) close(lockFd_);
}

bool Registry::prepare() const {
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return static_cast<bool>(TrustedFolder(folder_));
}

bool Registry::join(uint32_t pid) {
    const TrustedFolder folder(folder_);
    if (!folder) return false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string stem = std::to_string(pid) + "-" + randomToken();
        // Locked before it takes its name, so no live entry is ever seen without its lock. A
        // cleaner may take the unnamed file in between: then we start again.
        const std::string staged = stem + ".lock.tmp";
        const int fd = openat(folder.fd(), staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        int locked;
        do locked = flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked == 0 && renameat(folder.fd(), staged.c_str(), folder.fd(), (stem + ".lock").c_str()) == 0) {
            lockFd_ = fd;
            stem_ = stem;
            return true;
        }
        close(fd);
        unlinkat(folder.fd(), staged.c_str(), 0);
    }
    return false;
}

bool Registry::publish(const std::vector<uint8_t>& entry) const {
    if (stem_.empty()) return false;
    const TrustedFolder folder(folder_);
    if (!folder) return false;
    // A fresh file every time: whatever was left under the staged name is not written through.
    const std::string staged = stem_ + ".windows.tmp";
    unlinkat(folder.fd(), staged.c_str(), 0);
    const int fd = openat(folder.fd(), staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    bool failed;
    const size_t done = writeFully(fd, entry.data(), entry.size(), failed);
    close(fd);
    // Replaced whole, so a reader never sees half an entry.
    return done == entry.size() &&
           renameat(folder.fd(), staged.c_str(), folder.fd(), (stem_ + ".windows").c_str()) == 0;
}

int Registry::listen() const {
    const TrustedFolder folder(folder_);
    sockaddr_un address;
    if (stem_.empty() || !folder || !addressThrough(folder.fd(), stem_ + ".socket", address)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int Registry::connect(const std::string& stem) const {
    const TrustedFolder folder(folder_);
    if (!folder) {
        errno = EACCES;
        return -1;
    }
    // The socket itself, checked, then reached through its own descriptor.
    const int file = openat(folder.fd(), (stem + ".socket").c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) return -1;
    struct stat st {};
    sockaddr_un address;
    int fd = -1;
    if (fstat(file, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid() || !addressThrough(file, "", address)) {
        errno = ECONNREFUSED;
    } else if ((fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) >= 0 &&
               ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        fd = -1;
        errno = error;
    }
    const int error = errno;
    close(file);
    errno = error;
    return fd;
}

void Registry::leave() {
    if (stem_.empty()) return;
    if (const TrustedFolder folder(folder_); folder) removeStem(folder.fd(), stem_);
    close(lockFd_);
    lockFd_ = -1;
    stem_.clear();
}

void Registry::forgetAfterFork() {
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    stem_.clear();
}

std::vector<Registry::Other> Registry::others() const {
    const TrustedFolder folder(folder_);
    if (!folder) return {};
    std::vector<std::string> names;
    const int listing = dup(folder.fd());
    if (DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr) {
        while (const dirent* e = readdir(dir)) {
            if (names.size() == kMaxNames) break;
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(dir);
    } else if (listing >= 0) {
        close(listing);
    }
    std::sort(names.begin(), names.end());
    const int at = folder.fd();
    std::vector<Other> found;
    for (const std::string& name : names) {
        if (endsWith(name, ".lock.tmp")) {
            if (lockState(at, name) == LockState::Free) unlinkat(at, name.c_str(), 0);
            continue;
        }
        if (endsWith(name, ".lock")) {
            const std::string stem = name.substr(0, name.size() - 5);
            const uint32_t pid = pidOfStem(stem);
            if (stem == stem_ || pid == 0) continue;
            const LockState lock = lockState(at, name);
            if (lock == LockState::Free) {
                removeStem(at, stem); // its process has ended, however it ended
                continue;
            }
            if (lock == LockState::Missing) continue;
            auto bytes = readSmallFile(at, stem + ".windows", kMaxEntryBytes);
            if (!bytes) continue; // joined, nothing published yet
            auto entry = decodeEntry(*bytes);
            if (!entry || entry->pid != pid) continue;
            found.push_back(Other{stem, path(stem, ".socket"), std::move(*entry)});
            continue;
        }
        for (const char* suffix : {".windows", ".windows.tmp", ".socket"}) {
            if (!endsWith(name, suffix)) continue;
            // A file whose entry has no lock is left from an ended process (an owner makes its
            // lock first and removes it last).
            const std::string stem = name.substr(0, name.size() - std::string(suffix).size());
            if (pidOfStem(stem) && stem != stem_ && !exists(at, stem + ".lock") && !exists(at, stem + ".lock.tmp"))
                unlinkat(at, name.c_str(), 0);
            break;
        }
    }
    return found;
}

} // namespace Bk::Platform::Desktop
