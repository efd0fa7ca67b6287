// What the desktop's tests share: requests made by hand, a window class that records what reaches
// it, a fixture with a runtime folder of the test's own, and another process played by an entry of
// the test's own whose socket it answers itself.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/desktop.h"
#include "bkplatform/windowing.h"
#include "user32/desktop.h"
#include "windows.h"

namespace DesktopTesting {

using namespace Bk::Platform;
using namespace Bk::Platform::Desktop;

// A copy-data request with fixed window, argument and id values, and by default five bytes with a
// zero inside.
inline Request copyData(std::vector<uint8_t> data = {1, 2, 3, 0, 5}) {
    Request r;
    r.kind = RequestKind::CopyData;
    r.window = 0x10034;
    r.argument = 0x10020;
    r.copyDataId = 10003;
    r.data = std::move(data);
    return r;
}

inline Request show(uint32_t window, int command) {
    Request r;
    r.kind = RequestKind::Show;
    r.window = window;
    r.argument = static_cast<uint32_t>(command);
    return r;
}

// Writes little-endian into bytes that already exist: 0x01020304 at `at` becomes 04 03 02 01, so
// at + 4 must not exceed the size.
inline void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Only the names, not the paths, so tests can compare them with sets of expected file names.
inline std::set<std::string> filesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// With no bytes given, an empty file is created, or an existing one is truncated.
inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes = {}) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

inline constexpr const char16_t* kClass = u"BkDesktopTestWindow";

struct Received {
    DWORD thread = 0;
    WPARAM from = 0;
    ULONG_PTR id = 0;
    std::vector<uint8_t> bytes;
    // Records whether lpData was set, since a zero cbData alone cannot tell a null pointer from an
    // empty block.
    bool hadPointer = false;
};
// inline, so every translation unit shares one list and one hook; TearDown clears both.
inline std::vector<Received> g_received;
inline std::function<void(HWND, UINT)> g_onMessage;

inline LRESULT CALLBACK receivingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The hook sees every message before the procedure handles it.
    if (g_onMessage) g_onMessage(hwnd, message);
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        const auto* bytes = static_cast<const uint8_t*>(data->lpData);
        g_received.push_back({GetCurrentThreadId(), wParam, data->dwData,
                              std::vector<uint8_t>(bytes, bytes + data->cbData), data->lpData != nullptr});
        // A distinct result, so tests can tell that the reply came from this procedure.
        return 42;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Connects to a socket, sends the bytes and reads the reply until the other side closes.
inline std::optional<Reply> rawExchange(const std::string& socketPath, const std::vector<uint8_t>& bytes) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed first and the copy leaves the last byte alone, so a too-long path is
    // cut off but still ends in a zero.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return std::nullopt;
    }
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // A failed or closed send stops sending; the reply is still read and decoded.
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    std::vector<uint8_t> in;
    uint8_t buffer[64];
    // Reads until the other side closes; decodeReply then decides whether the bytes form a reply.
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) in.insert(in.end(), buffer, buffer + n);
    close(fd);
    return decodeReply(in);
}

class DesktopTest : public testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = receivingProc;
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
        clearRefusals();
        // Each test gets a fresh runtime folder, made after the class is registered and earlier
        // refusals are cleared.
        runtime = std::make_unique<PrivateRuntimeDirectory>();
    }
    void TearDown() override {
        g_onMessage = nullptr; // it may hold a test's locals
        for (HWND w : windows)
            if (IsWindow(w)) DestroyWindow(w);
        // Destroying windows posts messages, and they are handled while the runtime folder still
        // exists.
        Windowing::pumpUntilIdle();
        runtime.reset();
        // Sets the bounds to 2000 and 10000 for the next test.
        setBounds(2000, 10000);
        // Unregistering fails while any window of the class is left.
        EXPECT_TRUE(UnregisterClassW(kClass, nullptr));
        g_received.clear();
    }

    HWND make(const char16_t* title, DWORD style = WS_OVERLAPPEDWINDOW, HWND parent = nullptr,
              const char16_t* cls = kClass) {
        HWND w = CreateWindowExW(0, cls, title, style, 10, 10, 200, 100, parent, nullptr, nullptr, nullptr);
        EXPECT_NE(w, nullptr);
        // Every window made here is destroyed in TearDown.
        windows.push_back(w);
        return w;
    }
    // This process's entry as another process reads it.
    std::vector<WindowRecord> published() {
        // Goes through the registry as another process would, matching on this process's stem;
        // empty when it has not published.
        for (auto& other : Registry(runtime->folder()).others())
            if (other.stem == ownStem()) return other.entry.windows;
        return {};
    }
    std::string ownSocket() const { return runtime->folder() + "/" + ownStem() + ".socket"; }

    // Runs `exchange` on a thread of its own while this thread retrieves its messages, as a GUI
    // thread would.
    std::optional<Reply> whileRetrieving(const std::function<std::optional<Reply>()>& exchange) {
        // Manual reset, so once it is set, every later wait sees it signalled.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::optional<Reply> reply;
        std::thread other([&] {
            reply = exchange();
            SetEvent(done);
        });
        // WAIT_OBJECT_0 means the exchange has finished; any other result means input has arrived,
        // which is pumped before waiting again.
        while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0)
            Windowing::pumpUntilIdle();
        // Joined before returning, since the thread writes reply and done, which live on this
        // frame.
        other.join();
        CloseHandle(done);
        return reply;
    }

    std::unique_ptr<PrivateRuntimeDirectory> runtime;
    std::vector<HWND> windows;
};

inline uint32_t handleOf(HWND hwnd) {
    // The handle's low 32 bits, the width handles have in requests and window records.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hwnd));
}

// Another process as far as the desktop can tell: an entry with its lock held and a socket whose
// requests `answer` replies to (no reply: the connection is held until the peer goes). The socket
// counts as the listening user's (root may choose another).
class Peer {
public:
    // A peer that does not accept yet leaves connections in its backlog until acceptFromNowOn.
    Peer(const std::string& folder, Entry entry, uid_t listener = geteuid(), bool accepting = true)
        : registry_(folder), accepting_(accepting) {
        // Joins as entry.pid and publishes the entry, so the desktop finds the peer like any other
        // process.
        EXPECT_TRUE(registry_.prepare());
        EXPECT_TRUE(registry_.join(entry.pid));
        EXPECT_TRUE(registry_.publish(encodeEntry(entry)));
        listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, registry_.path(registry_.stem(), ".socket").c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Credentials are a thread's own to the system: only this one changes them.
        std::thread([&] {
            const uid_t own = geteuid();
            // The raw system call changes only this thread, whereas libc's setresuid changes every
            // thread of the process; listen runs under the listener's effective uid, so the
            // listening socket carries that user's credentials.
            EXPECT_EQ(syscall(SYS_setresuid, -1, listener, -1), 0);
            EXPECT_EQ(listen(listen_, 4), 0);
            EXPECT_EQ(syscall(SYS_setresuid, -1, own, -1), 0);
        }).join();
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() { leave(); }
    void leave() {
        // A second call returns at once, so the destructor may follow an explicit leave.
        if (!thread_.joinable()) return;
        acceptFromNowOn();
        // Sets accepting first, so serve gets past its wait; the shutdown then makes accept fail
        // and ends serve's loop.
        shutdown(listen_, SHUT_RDWR);
        thread_.join();
        close(listen_);
        // held_ belongs to the serving thread, so its connections are closed only after that
        // thread has been joined.
        for (int fd : held_) close(fd);
        registry_.leave();
    }

    const std::string& stem() const { return registry_.stem(); }
    void acceptFromNowOn() {
        {
            std::lock_guard g(lock_);
            accepting_ = true;
        }
        acceptingChanged_.notify_all();
    }

    using Answer = std::function<std::optional<Reply>(const Request&)>;
    void answerWith(Answer answer) {
        std::lock_guard g(lock_);
        answer_ = std::move(answer);
    }
    std::vector<Request> requests() {
        std::lock_guard g(lock_);
        return requests_;
    }

private:
    void serve() {
        {
            std::unique_lock l(lock_);
            // A peer made as not accepting takes no connections until acceptFromNowOn, so they
            // stay in the backlog.
            acceptingChanged_.wait(l, [this] { return accepting_; });
        }
        for (int fd; (fd = accept(listen_, nullptr, nullptr)) >= 0;) {
            std::vector<uint8_t> bytes;
            DecodedRequest d;
            // Reads no more than the request still needs, so nothing past it is consumed; a recv
            // that fails or finds the connection closed leaves the request incomplete.
            while ((d = decodeRequest(bytes)).status == DecodedRequest::Incomplete) {
                uint8_t buffer[4096];
                const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, d.needed - bytes.size()), 0);
                if (n <= 0) break;
                bytes.insert(bytes.end(), buffer, buffer + n);
            }
            // An incomplete or malformed request closes the connection without a reply and is not
            // recorded.
            if (d.status != DecodedRequest::Complete) {
                close(fd);
                continue;
            }
            Answer answer;
            {
                std::lock_guard g(lock_);
                requests_.push_back(d.request);
                // Copies the answer under the lock and calls it outside the lock, so answerWith
                // and requests never wait for a slow answer.
                answer = answer_;
            }
            if (auto reply = answer(d.request)) {
                const auto out = encodeReply(*reply);
                send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                close(fd);
            } else {
                // No reply: the connection is kept open until leave closes it.
                held_.push_back(fd);
            }
        }
    }

    Registry registry_;
    int listen_ = -1;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable acceptingChanged_;
    bool accepting_;
    // By default every request is answered with a Done reply whose second value is 1.
    Answer answer_ = [](const Request&) { return Reply{Reply::Done, 1}; };
    std::vector<Request> requests_;
    std::vector<int> held_;
};

inline constexpr uint32_t kPeerPid = 0x3FFFFF01; // no process of this system has it

inline Entry peerEntry() {
    Entry e;
    e.pid = kPeerPid;
    // Window 0x10014 is the one the tests show and bring to the front.
    e.windows.push_back(WindowRecord{0x10014, true, false, false, kClass, u"Dravon MK3 Updater - 3%"});
    e.windows.push_back(WindowRecord{0x10018, false, true, false, kClass, u"Hidden"});
    // Its class and title are the ones the tests look up with FindWindowExW among message-only
    // windows.
    e.windows.push_back(WindowRecord{0x1001C, false, false, true, u"STATIC", u"Brellwick.Instance"});
    return e;
}

} // namespace DesktopTesting
