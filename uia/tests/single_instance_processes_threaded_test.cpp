// The single-instance check between two real processes of the peer program
// (tests/processes/single_instance_peer.cpp), on a desktop in a runtime folder of the test's own.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

extern char** environ;

namespace {

// A running peer and its output, read line by line.
class PeerProcess {
public:
    PeerProcess(const std::string& runtimeDir, const std::vector<std::string>& arguments) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        // The environment of this test with the test's own desktop, and no display.
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("BK_DESKTOP=", 0) != 0 &&
                entry.rfind("BK_PRESENTER=", 0) != 0)
                environment.push_back(entry);
        }
        environment.push_back("XDG_RUNTIME_DIR=" + runtimeDir);
        environment.push_back("BK_PRESENTER=none");
        std::vector<char*> envp;
        for (auto& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{BK_SINGLE_INSTANCE_PEER};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output = fdopen(out[0], "r");
    }
    ~PeerProcess() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output) std::fclose(output);
    }

    // The next line it printed, empty once it has ended.
    std::string line() {
        char buffer[4096];
        if (!std::fgets(buffer, sizeof buffer, output)) return "";
        std::string text = buffer;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }
    std::set<std::string> lines(size_t count) {
        std::set<std::string> got;
        for (size_t i = 0; i < count; ++i) got.insert(line());
        return got;
    }
    // Its exit code, or -1 when it did not exit by itself.
    int wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void crash() {
        kill(pid, SIGKILL);
        wait();
    }

    pid_t pid = -1;
    FILE* output = nullptr;
};

std::set<std::string> lockFiles(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".lock") names.insert(e.path().filename().string());
    return names;
}

class SingleInstanceProcessesTest : public testing::Test {
protected:
    SingleInstanceProcessesTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bk-runtime-XXXXXX").string();
        runtime = mkdtemp(pattern.data());
        std::string name = "bk_forwarded_XXXXXX";
        std::string file = "/tmp/" + name;
        const int fd = mkstemp(file.data());
        close(fd);
        forwarded = file;
        windowsPath = "C:\\tmp\\" + file.substr(5);
    }
    ~SingleInstanceProcessesTest() override {
        std::filesystem::remove_all(runtime);
        std::filesystem::remove(forwarded);
    }

    std::string runtime;
    std::string forwarded;   // a file that exists, by its POSIX name
    std::string windowsPath; // ... and as the program is given it
};

TEST_F(SingleInstanceProcessesTest, TheSecondForwardsItsPathToTheFirstAndACrashedFirstIsForgotten) {
    PeerProcess first(runtime, {});
    ASSERT_EQ(first.line(), "first");
    ASSERT_EQ(first.line(), "ready");

    PeerProcess second(runtime, {windowsPath});
    EXPECT_EQ(second.line(), "second");
    EXPECT_EQ(second.wait(), 0);
    // The path arrives on the first one's GUI thread; its main window is restored and raised.
    EXPECT_EQ(first.line(), "received " + windowsPath + " on the GUI thread");
    EXPECT_EQ(first.lines(2), (std::set<std::string>{"shown", "activated"}));

    // Killed, the first leaves its entry behind; the next start is not fooled by it.
    const std::string folder = runtime + "/bk-desktop";
    const auto before = lockFiles(folder);
    first.crash();
    EXPECT_EQ(lockFiles(folder), before);
    PeerProcess next(runtime, {});
    EXPECT_EQ(next.line(), "first");
    EXPECT_EQ(next.line(), "ready");
    const auto after = lockFiles(folder);
    EXPECT_EQ(after.size(), 1u);
    EXPECT_TRUE(after != before) << "the dead process's entry was cleaned";

    // A later start without a path still finds it and brings it to the front.
    PeerProcess another(runtime, {});
    EXPECT_EQ(another.line(), "second");
    EXPECT_EQ(another.wait(), 0);
    EXPECT_EQ(next.lines(2), (std::set<std::string>{"shown", "activated"}));
}

} // namespace
