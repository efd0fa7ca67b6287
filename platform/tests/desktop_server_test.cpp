// This process serving other processes: what a flood of requests may cost it while its window's
// thread does not retrieve, what it does when it runs out of descriptors, how much of it the log
// says, and what a message-only window takes from outside.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "desktop_fixture.h"
#include "user32/desktop_server.h"

using namespace DesktopTesting;

extern char** environ;

namespace {

constexpr const char16_t* kSecondStartPath = u"C:\\tmp\\dravon-mk3-1.3.9.fw";

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

size_t residentBytes() {
    size_t pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

std::chrono::nanoseconds processCpuTime() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// The CPU time this process spends while the test's thread sleeps a stretch.
std::chrono::nanoseconds cpuWhileSleeping() {
    const auto before = processCpuTime();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return processCpuTime() - before;
}

// Another process flooding a socket: told to start, it keeps up to `connections` connections, each
// sending `request` whole as fast as the other side takes it, until nothing has moved for a while;
// then it holds them all open until it is ended. The child of a process with threads only makes
// system calls: everything it needs is made before the fork.
class Flood {
public:
    Flood(const std::string& socketPath, std::vector<uint8_t> request, size_t connections)
        : request_(std::move(request)), connections_(connections) {
        address_.sun_family = AF_UNIX;
        std::strncpy(address_.sun_path, socketPath.c_str(), sizeof address_.sun_path - 1);
        sending_.reserve(connections);
        fds_.reserve(connections);
        EXPECT_EQ(pipe(go_), 0);
        EXPECT_EQ(pipe(stuck_), 0);
        child_ = fork();
        if (child_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the test
            char byte;
            if (read(go_[0], &byte, 1) != 1) _exit(1);
            flood();
            (void)!write(stuck_[1], "s", 1);
            for (;;) pause();
        }
        close(go_[0]);
        close(stuck_[1]);
    }
    ~Flood() {
        kill(child_, SIGKILL);
        waitpid(child_, nullptr, 0);
        close(go_[1]);
        close(stuck_[0]);
    }
    // Starts it and waits until it has done what it could.
    void run() {
        EXPECT_EQ(write(go_[1], "g", 1), 1);
        char byte;
        EXPECT_EQ(read(stuck_[0], &byte, 1), 1);
    }

private:
    void flood() {
        // Whatever limit the parent had at the fork, the flood has its own.
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        for (int idle = 0; idle < 20;) {
            bool moved = false;
            while (sending_.size() < connections_) {
                const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (connect(fd, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0) {
                    close(fd); // the backlog is full
                    break;
                }
                sending_.emplace_back(fd, 0);
                moved = true;
            }
            fds_.clear();
            for (auto& [fd, sent] : sending_)
                if (sent < request_.size()) fds_.push_back({fd, POLLOUT, 0});
            if (fds_.empty() && sending_.size() == connections_) return;
            poll(fds_.data(), fds_.size(), 50);
            for (auto& [fd, sent] : sending_) {
                if (sent == request_.size()) continue;
                const ssize_t n = send(fd, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent += static_cast<size_t>(n), moved = true;
            }
            idle = moved ? 0 : idle + 1;
        }
    }

    const std::vector<uint8_t> request_;
    const size_t connections_;
    sockaddr_un address_{};
    std::vector<std::pair<int, size_t>> sending_; // descriptor, bytes sent
    std::vector<pollfd> fds_;
    pid_t child_ = -1;
    int go_[2] = {-1, -1};
    int stuck_[2] = {-1, -1};
};

TEST_F(DesktopTest, AFloodWhileTheWindowsThreadIsBusyCostsLittleAndIsServedAfterwards) {
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    Request large = copyData(std::vector<uint8_t>(kMaxCopyData, 'x'));
    large.window = handleOf(instance);
    Request small = copyData();
    small.window = handleOf(instance);
    const size_t descriptors = openDescriptors();
    {
        // The window's thread does not retrieve meanwhile: what was read waits for it.
        Flood largeFlood(ownSocket(), encodeRequest(large), 32), moreLarge(ownSocket(), encodeRequest(large), 32),
            smallFlood(ownSocket(), encodeRequest(small), 256);
        largeFlood.run();
        const size_t resident = residentBytes();
        moreLarge.run();
        smallFlood.run();
        EXPECT_LE(openDescriptors(), descriptors + kMaxInFlight + 8); // and the floods' pipes, the server's own
        EXPECT_LT(residentBytes(), resident + 16 * kMaxCopyData) << "more callers cost no more memory";
        EXPECT_LT(cpuWhileSleeping(), std::chrono::milliseconds(200)) << "the desktop thread sleeps";
    }
    // A second start of the program still forwards its path once the window's thread retrieves.
    int status = -1;
    whileRetrieving([&] {
        std::string variable = "BK_TEST_SECOND_START=" + runtime->path, filter = "--gtest_filter=DesktopSecondStart.*";
        std::vector<char*> environment{variable.data()};
        for (char** e = environ; *e; ++e) environment.push_back(*e);
        environment.push_back(nullptr);
        char program[] = "/proc/self/exe";
        char* arguments[] = {program, filter.data(), nullptr};
        pid_t child = -1;
        if (posix_spawn(&child, program, nullptr, nullptr, arguments, environment.data()) == 0)
            waitpid(child, &status, 0);
        return std::nullopt;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::u16string path = kSecondStartPath;
    ASSERT_FALSE(g_received.empty());
    EXPECT_EQ(g_received.back().bytes.size(), (path.size() + 1) * 2);
    EXPECT_EQ(std::memcmp(g_received.back().bytes.data(), path.c_str(), (path.size() + 1) * 2), 0);
}

// The second start above, in a process of its own (this test program started again): it finds
// the first's message-only window on the desktop and forwards a path to it. Only that process
// registers it, so no other run lists it as a test that did not run.
class SecondStart : public testing::Test {
    void TestBody() override {
        useRuntimeDirectory(std::getenv("BK_TEST_SECOND_START"));
        const HWND first = FindWindowExW(HWND_MESSAGE, nullptr, kClass, u"Instance");
        ASSERT_NE(first, nullptr);
        std::u16string path = kSecondStartPath;
        COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
        EXPECT_EQ(SendMessageW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 42);
        useRuntimeDirectory("");
    }
};

[[maybe_unused]] const bool secondStartRegistered =
    std::getenv("BK_TEST_SECOND_START") &&
    testing::RegisterTest("DesktopSecondStart", "ForwardsItsPath", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> testing::Test* { return new SecondStart; });

TEST_F(DesktopTest, OutOfDescriptorsTheDesktopThreadWaitsInsteadOfSpinning) {
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    Request small = copyData();
    small.window = handleOf(instance);
    Flood flood(ownSocket(), encodeRequest(small), 4);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    // Every descriptor below the lowest free one is taken: nothing more can be opened.
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit exhausted = before;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &exhausted), 0);
    flood.run();
    const auto cpu = cpuWhileSleeping();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_LT(cpu, std::chrono::milliseconds(200));

    // With descriptors again, the requests waiting in the backlog are taken.
    Request fine = copyData({'o', 'k'});
    fine.window = handleOf(instance);
    EXPECT_EQ(whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(fine)); }), (Reply{Reply::Done, 42}));
}

TEST_F(DesktopTest, RefusalsInNumbersAreLoggedOnlyAFew) {
    make(u"Instance", 0, HWND_MESSAGE);
    const std::vector<uint8_t> noise(40, 'x');
    testing::internal::CaptureStderr();
    for (int i = 0; i < 60; ++i) ASSERT_EQ(rawExchange(ownSocket(), noise), (Reply{Reply::Refused, 0}));
    const std::string log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find("Desktop: refused a request", at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 17u) << log; // a burst, or two when the test straddles the log's window
    EXPECT_EQ(refusals().size(), 60u) << "each is still told";
}

TEST_F(DesktopTest, AMessageOnlyWindowTakesOnlyCopyDataFromOtherProcesses) {
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    Request foreground;
    foreground.kind = RequestKind::Foreground;
    foreground.window = handleOf(instance);
    for (const Request& request : {show(handleOf(instance), SW_SHOW), show(handleOf(instance), SW_RESTORE), foreground})
        EXPECT_EQ(whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(request)); }),
                  (Reply{Reply::Refused, 0}));
    EXPECT_FALSE(GetWindowLongW(instance, GWL_STYLE) & WS_VISIBLE);
    EXPECT_NE(GetForegroundWindow(), instance);
    EXPECT_EQ(refusals(), std::vector<std::string>(3, "a message-only window takes only WM_COPYDATA"));

    Request data = copyData();
    data.window = handleOf(instance);
    EXPECT_EQ(whileRetrieving([&] { return rawExchange(ownSocket(), encodeRequest(data)); }), (Reply{Reply::Done, 42}));
}

TEST_F(DesktopTest, ShowingAMessageOnlyWindowNeverActivatesIt) {
    HWND main = make(u"Main");
    ShowWindow(main, SW_SHOW);
    ASSERT_EQ(GetActiveWindow(), main);
    HWND instance = make(u"Instance", 0, HWND_MESSAGE);
    for (int command : {SW_SHOW, SW_SHOWNORMAL, SW_RESTORE, SW_SHOWDEFAULT}) {
        ShowWindow(instance, command);
        EXPECT_EQ(GetActiveWindow(), main) << command;
        EXPECT_EQ(GetForegroundWindow(), main) << command;
        EXPECT_EQ(GetFocus(), main) << command;
    }
}

} // namespace
