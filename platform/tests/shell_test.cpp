#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bkplatform/process.h"
#include "windows.h"

using namespace Bk::Platform;

namespace {

INT_PTR shellExecute(const char* verb, const char* file, const char* directory = nullptr) {
    return reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, verb, file, nullptr, directory, SW_SHOWNORMAL));
}

// A stand-in for xdg-open, first on PATH for the test's scope: it runs `command` (by default one
// that writes its arguments, one a line) into a pipe that the test reads, so the test waits for
// exactly that.
class FakeOpener {
public:
    explicit FakeOpener(const std::string& command = "printf '%s\\n' \"$@\"") {
        folder_ = std::filesystem::temp_directory_path() / ("bk-opener-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        pipe_ = folder_ / "arguments";
        mkfifo(pipe_.c_str(), 0600);
        const auto script = folder_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n" << command << " > '" << pipe_.string() << "'\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (folder_.string() + ":" + oldPath_).c_str(), 1);
    }
    ~FakeOpener() {
        setenv("PATH", oldPath_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    // Blocks until the opener has written and closed the pipe.
    std::string arguments() const {
        std::ifstream in(pipe_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path folder_, pipe_;
    std::string oldPath_;
};

} // namespace

TEST(ShellExecute, RecorderAnswersInsteadOfTheOpener) {
    std::vector<ShellExecuteRecord> records;
    setShellExecuteRecorder([&](const ShellExecuteRecord& r) {
        records.push_back(r);
        return INT_PTR{33};
    });
    EXPECT_EQ(reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", "https://example.com/help", nullptr,
                                                      nullptr, SW_SHOWNORMAL)),
              33);
    setShellExecuteRecorder(nullptr);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].operation, "open");
    EXPECT_EQ(records[0].file, "https://example.com/help");
    EXPECT_EQ(records[0].parameters, "");
    EXPECT_EQ(records[0].showCommand, SW_SHOWNORMAL);
}

TEST(ShellExecute, StartsTheOpenerWithoutAShell) {
    FakeOpener opener;
    // Characters a shell would act on reach the opener as they are.
    ASSERT_GT(shellExecute("open", "https://example.com/a b?x=$HOME&y=`id`;z"), 32);
    EXPECT_EQ(opener.arguments(), "https://example.com/a b?x=$HOME&y=`id`;z\n");

    // A document goes by its POSIX path; a null verb means "open".
    const auto document = std::filesystem::temp_directory_path() / ("bk-document-" + std::to_string(getpid()));
    std::ofstream(document) << "x";
    const std::string windowsPath = "C:" + document.string();
    ASSERT_GT(shellExecute(nullptr, windowsPath.c_str()), 32);
    EXPECT_EQ(opener.arguments(), document.string() + "\n");
    std::filesystem::remove(document);

    EXPECT_EQ(shellExecute("open", windowsPath.c_str()), SE_ERR_FNF);
    EXPECT_EQ(shellExecute("print", "https://example.com"), SE_ERR_NOASSOC);
    EXPECT_EQ(shellExecute("open", ""), SE_ERR_FNF);
}

TEST(ShellExecute, NoOpenerIsNoAssociation) {
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    EXPECT_EQ(shellExecute("open", "https://example.com"), SE_ERR_NOASSOC);
    setenv("PATH", oldPath.c_str(), 1);
}

// The display ignores SIGPIPE for this process; the opener, and the browser it starts, must not
// inherit that, nor a signal that the calling thread blocks.
TEST(ShellExecute, TheOpenerStartsWithDefaultSignalsAndNoneBlocked) {
    // exec: grep reads what the opener was started with, not the state of a shell waiting for it.
    FakeOpener opener("exec grep -E '^Sig(Blk|Ign):' /proc/self/status");
    struct sigaction ignore {};
    struct sigaction oldPipe {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t blocked, oldMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &oldMask);
    const INT_PTR started = shellExecute("open", "https://example.com/");
    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    ASSERT_GT(started, 32);

    // (The C library's own signals 32 and 33 stay ignored.)
    const std::string status = opener.arguments();
    unsigned long long blockedSet = ~0ull, ignoredSet = ~0ull;
    ASSERT_EQ(std::sscanf(status.c_str(), "SigBlk: %llx SigIgn: %llx", &blockedSet, &ignoredSet), 2) << status;
    EXPECT_EQ(blockedSet, 0u) << status;
    EXPECT_EQ(ignoredSet & (1ull << (SIGPIPE - 1)), 0u) << status;
}
