// Test hooks of the desktop between processes: which folder it lives in (a test's own, so that
// tests never meet each other or a real session), the bounds on requests, and the requests it
// refused.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

namespace Bk::Platform::Desktop {

// Leaves the desktop this process joined and takes the one under `runtimeDir` (as
// $XDG_RUNTIME_DIR would name it) from now on; the process's windows are published there at once.
// Empty: the desktop is off (no other process's windows are seen, none of ours published).
void useRuntimeDirectory(const std::string& runtimeDir);
// How long a request's bytes may take to arrive, and how long a sender waits for the reply
// (milliseconds of real time: they guard against other processes, not the program's own timing).
void setBounds(int requestMillis, int replyMillis);
// Why requests from other processes were refused, oldest first.
std::vector<std::string> refusals();
void clearRefusals();
// The name this process's entry files carry ("<pid>-<random>"), empty before it joined.
std::string ownStem();

// A runtime folder of the test's own for as long as it lives, with the desktop in it.
class PrivateRuntimeDirectory {
public:
    PrivateRuntimeDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bk-runtime-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : std::string();
        useRuntimeDirectory(path);
    }
    ~PrivateRuntimeDirectory() {
        useRuntimeDirectory("");
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    PrivateRuntimeDirectory(const PrivateRuntimeDirectory&) = delete;
    PrivateRuntimeDirectory& operator=(const PrivateRuntimeDirectory&) = delete;

    std::string folder() const { return path + "/bk-desktop"; }
    std::string path;
};

} // namespace Bk::Platform::Desktop
