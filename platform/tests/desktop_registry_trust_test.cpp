// The registry's folder as another process may have left it: not this user's alone, a link, or
// with a FIFO where a file should be. A reader trusts none of it and waits for none of it.
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "desktop_fixture.h"

using namespace DesktopTesting;

namespace {

TEST_F(DesktopTest, AFolderThatIsNotTheUsersAloneIsNeitherReadNorCleanedNorSentTo) {
    const std::string folder = runtime->folder(), elsewhere = runtime->path + "/elsewhere";
    struct Case {
        const char* what;
        std::function<bool()> spoil;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"another user's", [&] { return chown(folder.c_str(), 1234, static_cast<gid_t>(-1)) == 0; }, true},
        {"its group may write", [&] { return chmod(folder.c_str(), 0770) == 0; }},
        {"others may write", [&] { return chmod(folder.c_str(), 0702) == 0; }},
        {"a link", [&] { return rename(folder.c_str(), elsewhere.c_str()) == 0 && symlink(elsewhere.c_str(), folder.c_str()) == 0; }},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && geteuid() != 0) continue;
        std::filesystem::remove_all(folder);
        std::filesystem::remove_all(elsewhere);
        Peer peer(folder, peerEntry());
        // An ended process's files, which a reader of a trusted folder would remove.
        writeFile(folder + "/4242-dead.lock");
        writeFile(folder + "/4242-dead.windows", encodeEntry(Entry{4242, {}}));
        writeFile(folder + "/4343-orphan.windows");
        ASSERT_TRUE(c.spoil()) << c.what;
        const auto files = filesIn(folder + "/");

        EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"Brellwick.Instance"), nullptr) << c.what;
        std::u16string path = u"C:\\home\\user\\firmware.bin";
        COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
        EXPECT_EQ(SendMessageW(foreignHandle(kPeerPid, 0x1001C), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
        EXPECT_FALSE(ShowWindow(foreignHandle(kPeerPid, 0x10014), SW_RESTORE)) << c.what;
        EXPECT_TRUE(peer.requests().empty()) << c.what;
        EXPECT_EQ(filesIn(folder + "/"), files) << c.what << ": nothing is deleted";
    }
}

TEST_F(DesktopTest, AFifoInTheFolderHoldsUpNoReader) {
    Peer peer(runtime->folder(), peerEntry());
    // A FIFO as a lock, and as the windows of a process whose lock is held.
    Registry live(runtime->folder());
    ASSERT_TRUE(live.join(77));
    const std::vector<std::string> fifos{runtime->folder() + "/1-x.lock", live.path(live.stem(), ".windows")};
    for (const auto& fifo : fifos) ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    auto finding = std::async(std::launch::async, [] { return FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", nullptr); });
    const bool prompt = finding.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // A reader stuck on a FIFO goes on once someone opens it for writing.
    while (finding.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        for (const auto& fifo : fifos)
            if (const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
    EXPECT_TRUE(prompt);
    EXPECT_EQ(finding.get(), foreignHandle(kPeerPid, 0x1001C)) << "the live process is still found";
    for (const auto& fifo : fifos) EXPECT_TRUE(std::filesystem::exists(fifo)) << fifo << " is not ours to judge";
    live.leave();
}

} // namespace
