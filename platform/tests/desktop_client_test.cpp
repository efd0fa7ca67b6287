// This process's requests to other processes: sent only to a process of the same user.
#include "desktop_fixture.h"

using namespace DesktopTesting;

namespace {

TEST_F(DesktopTest, ASocketServedByAnotherUserIsToldNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can listen as another user";
    Peer peer(runtime->folder(), peerEntry(), 1234);
    const HWND instance = foreignHandle(kPeerPid, 0x1001C), front = foreignHandle(kPeerPid, 0x10014);
    ASSERT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"Brellwick.Instance"), instance);

    std::u16string path = u"C:\\home\\user\\private.fw";
    COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
    EXPECT_EQ(SendMessageW(instance, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), 0);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(ShowWindow(front, SW_RESTORE));
    EXPECT_FALSE(SetForegroundWindow(front));
    EXPECT_TRUE(peer.requests().empty());
}

} // namespace
