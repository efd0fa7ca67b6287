// The registry of the desktop: the folder of entries, one per joined process. Anything in it may
// have been put there by another process, so the folder is checked before every use and every name
// inside it is reached through the checked folder, never through its path again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "user32/desktop_wire.h"

namespace Bk::Platform::Desktop {

// The folder opened for use, when it can be trusted: a directory, not a link, owned by this user,
// with no permission for anyone else. Closed with the object.
class TrustedFolder {
public:
    explicit TrustedFolder(const std::string& path);
    ~TrustedFolder();
    TrustedFolder(const TrustedFolder&) = delete;
    TrustedFolder& operator=(const TrustedFolder&) = delete;

    explicit operator bool() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// One lock file per process (held locked for the process's life, so a crashed process's entry is
// known by a lock nobody holds), its windows file (replaced whole) and its socket, all named by the
// process's stem "<pid>-<random>".
class Registry {
public:
    explicit Registry(std::string folder) : folder_(std::move(folder)) {}
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Makes the folder (private to the user) when missing; false when it cannot be trusted.
    bool prepare() const;
    // Takes a stem for this process with its lock; false on failure.
    bool join(uint32_t pid);
    // Replaces the windows file.
    bool publish(const std::vector<uint8_t>& entry) const;
    // A socket listening under this process's stem (non-blocking), or -1.
    int listen() const;
    // Removes this process's files (the lock last).
    void leave();

    struct Other {
        std::string stem;
        std::string socket;
        Entry entry;
    };
    // The entries of live processes other than this one, by stem; removes those of ended ones.
    std::vector<Other> others() const;
    // A non-blocking connection to the socket of the process with `stem`, or -1 with errno set
    // (EAGAIN: its backlog is full).
    int connect(const std::string& stem) const;

    const std::string& folder() const { return folder_; }
    const std::string& stem() const { return stem_; }
    std::string path(const std::string& stem, const char* suffix) const { return folder_ + "/" + stem + suffix; }
    // The lock file descriptor is not to be inherited by a forked child's later life.
    void forgetAfterFork();

private:
    std::string folder_;
    std::string stem_;
    int lockFd_ = -1;
};

} // namespace Bk::Platform::Desktop
