// A private X server for tests, benchmarks and tools that show windows without a desktop.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace Bk::Platform::X11 {

// An Xvfb of its own on a display number the server picks (-displayfd), stopped at destruction;
// `options` go to it as well (-maxbigreqsize 1: requests of at most 4 MiB). With BK_XVFB_NO_SHM=1
// in the environment the server has no MIT-SHM, as a remote display has not.
// `display` stays empty when it could not be started; `error` says why.
class XvfbServer {
public:
    explicit XvfbServer(const std::vector<std::string>& options = {}) {
        int fds[2];
        if (pipe(fds) != 0) {
            error = "no pipe";
            return;
        }
        const std::string fd = std::to_string(fds[1]);
        std::vector<const char*> argv = {"Xvfb", "-displayfd",  fd.c_str(),  "-screen",
                                         "0",    "1280x800x24", "-nolisten", "tcp"};
        for (const std::string& option : options)
            argv.push_back(option.c_str());
        if (const char* noShm = std::getenv("BK_XVFB_NO_SHM"); noShm && std::string(noShm) == "1") {
            argv.push_back("-extension");
            argv.push_back("MIT-SHM");
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        // Its own log stays out of the test's output.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0) {
            pid_ = -1;
            close(fds[0]);
            error = "Xvfb cannot be started (is the xvfb package installed?)";
            return;
        }
        // The number arrives once the server accepts connections; end of file means it died.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) {
            error = "Xvfb ended without a display";
            return;
        }
        display = ":" + number;
    }
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    std::string display;
    std::string error;

private:
    pid_t pid_ = -1;
};

} // namespace Bk::Platform::X11
