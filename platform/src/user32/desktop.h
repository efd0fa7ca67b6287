// The desktop between processes of one user session. Each process that has top-level or
// message-only windows publishes them in an entry under $XDG_RUNTIME_DIR/bk-desktop and listens
// on a socket of its own; other processes see those windows through foreign handles and send them
// requests (WM_COPYDATA, ShowWindow, SetForegroundWindow), which run on the window's thread as an
// incoming send. See platform/README.md.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bkplatform/desktop.h"
#include "user32/desktop_wire.h"
#include "win32/user32.h"

namespace Bk::Platform::Desktop {

// ---- foreign handles -----------------------------------------------------------------------------
// A window of another process: its process id and its handle there, in a range no handle of this
// process ever takes.
bool isForeign(HWND hwnd);
HWND foreignHandle(uint32_t pid, uint32_t handle);
uint32_t pidOf(HWND foreign);

struct ForeignWindow {
    HWND hwnd = nullptr;
    WindowRecord record;
};

// The published windows of the other live processes (top-level and message-only alike), each
// process's in its own order; reading cleans the entries of processes that have ended.
std::vector<ForeignWindow> foreignWindows();
std::optional<ForeignWindow> foreignWindow(HWND hwnd);

// Sends a request to the foreign window's process and waits for its reply, serving the calling
// thread's incoming sends meanwhile. Empty (with the last error set) when there is no such window,
// the other process refused or did not answer in time.
std::optional<int64_t> sendRequest(HWND foreign, const Request& request);

// ---- this process's entry -------------------------------------------------------------------------
// The process's top-level or message-only windows may have changed (created, destroyed, titled,
// shown, hidden, minimised): brings the entry up to date, joining the desktop with the first such
// window. Cheap when nothing published changed. Call without any lock held.
void windowsChanged();

// ---- the registry, for the desktop itself and its tests --------------------------------------------
// The folder of entries: one lock file per process (held locked for the process's life, so a
// crashed process's entry is known by a lock nobody holds), its windows file (replaced whole) and
// its socket, all named by the process's stem "<pid>-<random>".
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
    // Removes this process's files (the lock last).
    void leave();

    struct Other {
        std::string stem;
        std::string socket;
        Entry entry;
    };
    // The entries of live processes other than this one, by stem; removes those of ended ones.
    std::vector<Other> others() const;

    const std::string& folder() const { return folder_; }
    const std::string& stem() const { return stem_; }
    std::string path(const std::string& stem, const char* suffix) const { return folder_ + "/" + stem + suffix; }
    // The lock file descriptor is not to be inherited by a forked child's later life.
    void forgetAfterFork();

private:
    void removeStem(const std::string& stem) const;

    std::string folder_;
    std::string stem_;
    int lockFd_ = -1;
};

} // namespace Bk::Platform::Desktop
