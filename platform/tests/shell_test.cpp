#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A stand-in for xdg-open, first on PATH for the test's scope: it writes its arguments, one a
// line, into a pipe that the test reads, so the test waits for exactly that.
class FakeOpener {
public:
    FakeOpener() {
        folder_ = std::filesystem::temp_directory_path() / ("bk-opener-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        pipe_ = folder_ / "arguments";
        mkfifo(pipe_.c_str(), 0600);
        const auto script = folder_ / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << pipe_.string() << "'\n";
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
