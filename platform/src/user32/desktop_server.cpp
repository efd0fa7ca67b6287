#include "user32/desktop_server.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "user32/desktop.h"
#include "user32/window_core.h"

namespace Bk::Platform::Desktop {

namespace {

// Out of descriptors or memory, accepting again at once would only spin: it waits this long, or
// until a request in flight is done.
constexpr auto kAcceptPause = std::chrono::milliseconds(250);
// The refusal log says at most this many in each window; the rest are counted.
constexpr unsigned kLogBurst = 8;
constexpr auto kLogWindow = std::chrono::seconds(10);
constexpr size_t kReadStep = 64 * 1024;

} // namespace

void lowerTimeout(int& timeout, Clock::time_point when, Clock::time_point now) {
    const int millis = when <= now ? 0
                                   : static_cast<int>(std::min<int64_t>(
                                         std::chrono::ceil<std::chrono::milliseconds>(when - now).count(), 1 << 30));
    timeout = timeout < 0 ? millis : std::min(timeout, millis);
}

// The requests in flight, shared with their answers, which may go on any thread; the eventfd tells
// the server that one went.
struct Slots {
    std::atomic<size_t> used{0};
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~Slots() {
        if (wakeFd >= 0) close(wakeFd);
    }
    void release() {
        used.fetch_sub(1, std::memory_order_acq_rel);
        const uint64_t one = 1;
        if (wakeFd >= 0) (void)!write(wakeFd, &one, sizeof one);
    }
};

// ---- answers --------------------------------------------------------------------------------------

Answer::Answer(int fd, std::shared_ptr<Slots> slots) : fd_(fd), slots_(std::move(slots)) {
    slots_->used.fetch_add(1, std::memory_order_acq_rel);
}

Answer::~Answer() {
    send(Reply{Reply::NoWindow, 0});
    close(fd_);
    slots_->release();
}

void Answer::send(const Reply& reply) {
    if (sent_) return;
    sent_ = true;
    // Sixteen bytes into a fresh socket's empty buffer: never blocks. A sender that gave up has
    // closed its end, which is not our trouble.
    const auto bytes = encodeReply(reply);
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

// ---- the server -----------------------------------------------------------------------------------

Server::Server(int listenFd, Dispatch dispatch, Refused refused)
    : listenFd_(listenFd), dispatch_(std::move(dispatch)), refused_(std::move(refused)),
      slots_(std::make_shared<Slots>()) {}

Server::~Server() = default;

bool Server::ready() const {
    return slots_->wakeFd >= 0;
}

size_t Server::inFlight() const {
    return slots_->used.load(std::memory_order_acquire);
}

size_t Server::bufferedBytes() const {
    size_t total = 0;
    for (const auto& in : incoming_) total += in.bytes.capacity();
    return total;
}

void Server::preparePoll(std::vector<pollfd>& fds, Clock::time_point now, int& timeout) const {
    fds.push_back({slots_->wakeFd, POLLIN, 0});
    const bool room = inFlight() < kMaxInFlight;
    const bool paused = now < acceptPausedUntil_;
    fds.push_back({room && !paused ? listenFd_ : -1, POLLIN, 0});
    if (room && paused) lowerTimeout(timeout, acceptPausedUntil_, now);
    for (const auto& in : incoming_) {
        fds.push_back({in.connection->fd_, POLLIN, 0});
        lowerTimeout(timeout, in.deadline, now);
    }
}

void Server::afterPoll(const pollfd* fds, Clock::time_point now) {
    if (fds[0].revents) {
        uint64_t count;
        (void)!::read(slots_->wakeFd, &count, sizeof count);
        // A place came free: worth trying the listener again.
        acceptPausedUntil_ = {};
    }
    const bool listenReady = fds[1].revents != 0;
    std::vector<Incoming> stillReading;
    for (size_t i = 0; i < incoming_.size(); ++i) {
        Incoming& in = incoming_[i];
        const bool ready = fds[2 + i].revents != 0;
        if (ready && read(in, now)) continue;
        if (!ready && in.deadline <= now) {
            refuse(in.peer, "the request did not arrive in time", *in.connection, now);
            continue;
        }
        stillReading.push_back(std::move(in));
    }
    incoming_.swap(stillReading);
    if (listenReady) accept(now);
}

void Server::accept(Clock::time_point now) {
    while (inFlight() < kMaxInFlight) {
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) acceptPausedUntil_ = now + kAcceptPause;
            return;
        }
        auto connection = std::shared_ptr<Answer>(new Answer(fd, slots_));
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            refuse(static_cast<uint32_t>(peer.pid), "a process of another user", *connection, now);
            continue;
        }
        incoming_.push_back(Incoming{std::move(connection), static_cast<uint32_t>(peer.pid), {}, now + requestBound_});
    }
}

// Reads what arrived of a request; true when the connection is finished with.
bool Server::read(Incoming& in, Clock::time_point now) {
    DecodedRequest decoded = decodeRequest(in.bytes);
    // Once the header says how large the request is, its bytes get one block, never more.
    in.bytes.reserve(decoded.needed);
    const size_t want = std::min(decoded.needed - in.bytes.size(), kReadStep);
    const size_t had = in.bytes.size();
    in.bytes.resize(had + want);
    const ssize_t n = recv(in.connection->fd_, in.bytes.data() + had, want, 0);
    const int error = errno;
    in.bytes.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (error == EAGAIN || error == EINTR)) return false;
    if (n <= 0) {
        if (!in.bytes.empty()) refuse(in.peer, "the connection ended before the request was whole", *in.connection, now);
        return true;
    }
    decoded = decodeRequest(in.bytes);
    if (decoded.status == DecodedRequest::Incomplete) return false;
    if (decoded.status == DecodedRequest::Malformed) {
        refuse(in.peer, decoded.reason, *in.connection, now);
        return true;
    }
    in.bytes = {};
    if (const char* why = dispatch_(std::move(decoded.request), in.peer, in.connection))
        refuse(in.peer, why, *in.connection, now);
    return true;
}

void Server::refuse(uint32_t peer, const std::string& why, Answer& answer, Clock::time_point now) {
    refused_(peer, why);
    if (now - logWindow_ >= kLogWindow) {
        if (unlogged_)
            std::fprintf(stderr, "Desktop: refused %u more requests without saying so\n", unlogged_);
        logWindow_ = now;
        logged_ = unlogged_ = 0;
    }
    if (logged_ < kLogBurst) {
        ++logged_;
        std::fprintf(stderr, "Desktop: refused a request from process %u: %s\n", peer, why.c_str());
    } else {
        ++unlogged_;
    }
    answer.send(Reply{Reply::Refused, 0});
}

// ---- serving windows ------------------------------------------------------------------------------

namespace {

// On the window's own thread, inside its message retrieval.
int64_t perform(const Request& request, uint32_t peer, Answer& answer) {
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.window));
    auto window = User::findWindow(hwnd);
    if (!window || window->threadId != GetCurrentThreadId()) {
        answer.send(Reply{Reply::NoWindow, 0});
        return 0;
    }
    switch (request.kind) {
    case RequestKind::CopyData: {
        COPYDATASTRUCT data{static_cast<ULONG_PTR>(request.copyDataId), static_cast<DWORD>(request.data.size()),
                            request.data.empty() ? nullptr : const_cast<uint8_t*>(request.data.data())};
        const HWND from = request.argument ? foreignHandle(peer, request.argument) : nullptr;
        return User::sendMessage(hwnd, WM_COPYDATA, reinterpret_cast<WPARAM>(from), reinterpret_cast<LPARAM>(&data));
    }
    case RequestKind::Show:
        return User::showWindow(hwnd, static_cast<int>(request.argument), false);
    case RequestKind::Foreground:
        return SetForegroundWindow(hwnd);
    }
    return 0;
}

} // namespace

const char* dispatchToWindow(Request&& request, uint32_t peer, const std::shared_ptr<Answer>& answer) {
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.window));
    std::shared_ptr<User::MessageQueue> queue;
    bool messageOnly = false;
    {
        User::UserLock g(User::userLock());
        auto window = User::findWindowLocked(hwnd);
        if (window && !window->destroying && User::isTopLevelLocked(*window)) {
            queue = window->queue;
            messageOnly = window->messageOnly;
        }
    }
    if (!queue) {
        answer->send(Reply{Reply::NoWindow, 0});
        return nullptr;
    }
    // Nothing is shown or activated from outside that no one could see.
    if (messageOnly && request.kind != RequestKind::CopyData) return "a message-only window takes only WM_COPYDATA";
    auto job = std::make_shared<Request>(std::move(request));
    User::postTask(*queue, [answer, job, peer] {
        const int64_t result = perform(*job, peer, *answer);
        answer->send(Reply{Reply::Done, result});
    });
    // A thread that has ended drops the task, and with it the answer, which then says NoWindow.
    return nullptr;
}

} // namespace Bk::Platform::Desktop
