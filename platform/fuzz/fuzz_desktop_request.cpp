// The desktop's decoders on arbitrary bytes from another process: a request (whole and as it
// arrives), a reply and a published entry. Whatever decodes must encode back to the same bytes.
//
// The same bytes then drive the server as a script of what other processes do (connect, send
// bytes, close, read, let time pass) while the window's thread takes the requests handed to it only
// when the script says so: whatever comes, the requests in flight and the bytes held for them stay
// within their bounds, and once the others are gone nothing is left in flight.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "user32/desktop_server.h"
#include "user32/desktop_wire.h"

using namespace Bk::Platform::Desktop;

namespace {

void checkDecoders(std::span<const uint8_t> bytes) {
    const size_t size = bytes.size();
    const DecodedRequest whole = decodeRequest(bytes);
    if (whole.needed < kRequestHeaderSize || whole.needed > kRequestHeaderSize + kMaxCopyData) std::abort();
    if (whole.status == DecodedRequest::Complete) {
        if (encodeRequest(whole.request) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
        // Any shorter part of it is still waiting for its bytes, never accepted or refused.
        for (size_t n : {size_t{0}, size / 2, size - 1})
            if (decodeRequest(bytes.first(n)).status != DecodedRequest::Incomplete) std::abort();
    } else if (whole.status == DecodedRequest::Incomplete && size >= whole.needed) {
        std::abort();
    }

    if (auto reply = decodeReply(bytes)) {
        const auto again = encodeReply(*reply);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    }
    if (auto entry = decodeEntry(bytes)) {
        if (encodeEntry(*entry) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
    }
}

constexpr size_t kMaxClients = kMaxInFlight + 8;

// The server's socket, in the abstract namespace: nothing to clean, nothing shared between runs.
socklen_t serverAddress(sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const int n = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "bk-fuzz-desktop-%d", getpid());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

int listenAbstract() {
    sockaddr_un address;
    const socklen_t length = serverAddress(address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 16) != 0) std::abort();
    return fd;
}

int connectAbstract() {
    sockaddr_un address;
    const socklen_t length = serverAddress(address);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(fd); // the backlog is full
        return -1;
    }
    return fd;
}

void driveServer(std::span<const uint8_t> script) {
    const int listenFd = listenAbstract();
    std::vector<std::shared_ptr<Answer>> held; // handed to the window's thread, not yet taken
    Server server(
        listenFd,
        [&held](Request&& request, uint32_t, const std::shared_ptr<Answer>& answer) -> const char* {
            if (request.kind == RequestKind::Show) return "refused by the window's process";
            held.push_back(answer);
            return nullptr;
        },
        [](uint32_t, const std::string&) {});
    Clock::time_point now{std::chrono::hours(1)};
    auto step = [&] {
        std::vector<pollfd> fds;
        int timeout = -1;
        server.preparePoll(fds, now, timeout);
        if (poll(fds.data(), fds.size(), 0) < 0) std::abort();
        server.afterPoll(fds.data(), now);
        if (server.inFlight() > kMaxInFlight || held.size() > kMaxInFlight ||
            server.bufferedBytes() > kMaxInFlight * (kRequestHeaderSize + kMaxCopyData))
            std::abort();
    };
    static const std::vector<uint8_t> zeros(kMaxCopyData);
    std::vector<int> clients;
    auto client = [&](unsigned pick) { return clients.empty() ? -1 : clients[pick % clients.size()]; };
    for (size_t at = 0; at < script.size();) {
        const unsigned op = script[at++], arg = op >> 3;
        switch (op & 7) {
        case 0:
            if (clients.size() < kMaxClients)
                if (const int fd = connectAbstract(); fd >= 0) clients.push_back(fd);
            break;
        case 1: {
            const size_t wanted = at < script.size() ? script[at++] : 0;
            const size_t n = std::min(wanted, script.size() - at);
            if (const int fd = client(arg); fd >= 0) (void)!send(fd, script.data() + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            at += n;
            break;
        }
        case 2:
            if (const int fd = client(arg); fd >= 0) {
                close(fd);
                std::erase(clients, fd);
            }
            break;
        case 3:
            step();
            break;
        case 4:
            now += std::chrono::milliseconds(100 * arg);
            step();
            break;
        case 5:
            held.erase(held.begin(), held.begin() + static_cast<ptrdiff_t>(std::min<size_t>(held.size(), arg % 4 + 1)));
            step();
            break;
        case 6:
            // A whole request with a body, as much of it as the socket takes.
            if (const int fd = client(arg); fd >= 0) {
                Request request;
                request.window = 0x10010;
                request.data.assign(zeros.begin(), zeros.begin() + static_cast<ptrdiff_t>(arg * (kMaxCopyData / 31)));
                const auto bytes = encodeRequest(request);
                (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            break;
        case 7:
            if (const int fd = client(arg); fd >= 0) {
                uint8_t reply[64];
                (void)!recv(fd, reply, sizeof reply, MSG_DONTWAIT);
            }
            break;
        }
    }
    // The others go and the window's thread takes what it was given: nothing stays in flight.
    for (int fd : clients) close(fd);
    for (int i = 0; i < 64 && server.inFlight() > 0; ++i) {
        held.clear();
        now += std::chrono::seconds(3);
        step();
    }
    held.clear();
    if (server.inFlight() != 0) std::abort();
    close(listenFd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    checkDecoders(bytes);
    driveServer(bytes);
    return 0;
}
