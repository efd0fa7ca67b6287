// This process's requests to other processes: sent only to a process of the same user.
#include "desktop_fixture.h"
#include "user32/desktop_client.h"

using namespace DesktopTesting;

namespace {

TEST_F(DesktopTest, ASocketServedByAnotherUserIsToldNothing) {
    // The peer must listen as uid 1234, which needs setresuid.
    if (geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    Peer peer(runtime->folder(), peerEntry(), 1234);
    // The handles this process sees for the peer's front window and for its instance window from
    // peerEntry.
    const HWND instance = foreignHandle(kPeerPid, 0x1001C), front = foreignHandle(kPeerPid, 0x10014);
    ASSERT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"Brellwick.Instance"), instance);

    std::u16string path = u"C:\\home\\user\\private.fw";
    // cbData counts the terminating zero in UTF-16 bytes: 23 characters plus 1, at 2 bytes each,
    // make 48.
    COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ShowWindow(front, SW_RESTORE));
    EXPECT_FALSE(SetForegroundWindow(front));
    // Nothing reached the other user's socket: the refusal happened before any connection carried
    // a request.
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(DesktopTest, AProcessTooBusyToTakeTheConnectionIsAskedAgainUntilTheReplyBound) {
    Peer peer(runtime->folder(), peerEntry(), geteuid(), false);
    // Its backlog is full of connections it has not taken yet.
    std::vector<int> queued;
    // Connects until the peer's backlog is full and connect fails; EAGAIN shows the refusal is a
    // full backlog and not a missing socket.
    for (int fd; (fd = Registry(runtime->folder()).connect(peer.stem())) >= 0;)
        queued.push_back(fd);
    ASSERT_EQ(errno, EAGAIN);

    const auto start = Clock::now();
    Exchanges exchanges;
    auto exchangeTo = [&] {
        auto x = std::make_shared<Exchange>();
        x->folder = runtime->folder();
        x->stem = peer.stem();
        Request request = copyData();
        request.window = 0x1001C;
        x->out = encodeRequest(request);
        // Both exchanges carry the same copy-data request to the instance window; only their
        // deadlines differ.
        x->deadline = start + std::chrono::seconds(10);
        exchanges.add(x);
        return x;
    };
    // One turn of the desktop thread at `now`; a blocking one waits as long as it would.
    auto stepAt = [&](Clock::time_point now, bool blocking = false) {
        std::vector<pollfd> fds;
        int timeout = -1;
        exchanges.preparePoll(fds, now, timeout);
        EXPECT_GE(timeout, 0) << "a busy process is asked again after a while";
        // A non-blocking turn polls with no timeout at the given simulated time; a blocking one
        // waits the timeout the exchanges asked for and then uses the real time.
        poll(fds.data(), fds.size(), blocking ? timeout : 0);
        exchanges.afterPoll(fds.data(), blocking ? Clock::now() : now);
    };
    const auto waited = exchangeTo(), late = exchangeTo();
    late->deadline = start + std::chrono::milliseconds(100);
    // Ten turns at 20, 40 … 200 ms of simulated time: late passes its 100 ms deadline, while
    // waited stays far inside its 10 s.
    for (int ms = 20; ms <= 200; ms += 20)
        stepAt(start + std::chrono::milliseconds(ms));
    EXPECT_FALSE(waited->done) << "gave up on a process that is only busy";
    ASSERT_TRUE(late->done) << "still busy at its deadline";
    EXPECT_EQ(late->error, static_cast<DWORD>(ERROR_TIMEOUT));

    // Once it takes connections again, the request goes through.
    for (int fd : queued)
        close(fd);
    peer.acceptFromNowOn();
    while (!waited->done)
        stepAt(Clock::now(), true);
    ASSERT_TRUE(waited->done);
    ASSERT_TRUE(waited->reply);
    EXPECT_EQ(waited->reply->status, Reply::Done);
    // Exactly one request arrived, so the late one was never delivered.
    EXPECT_EQ(peer.requests().size(), 1u);
}

} // namespace
