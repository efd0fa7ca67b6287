#include "user32/desktop_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/window_core.h"

namespace Bk::Platform::Desktop {

namespace {

// Writes or reads one step of an exchange; true when it has finished.
bool progress(Exchange& x) {
    if (x.written < x.out.size()) {
        const ssize_t n = send(x.fd, x.out.data() + x.written, std::min<size_t>(x.out.size() - x.written, 64 * 1024),
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) x.written += static_cast<size_t>(n);
        if (n >= 0 || errno == EAGAIN || errno == EINTR) return false;
        // The other side closed early: it may have said why.
    }
    uint8_t buffer[kReplySize];
    const ssize_t n = recv(x.fd, buffer, kReplySize - x.in.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n > 0) {
        x.in.insert(x.in.end(), buffer, buffer + n);
        if (x.in.size() < kReplySize) return false;
    }
    auto reply = decodeReply(x.in);
    x.finish(reply, reply ? ERROR_SUCCESS : ERROR_INVALID_WINDOW_HANDLE);
    return true;
}

// How often a process too busy to take a connection is asked again.
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

// The entry of the process that published `foreign`; false when there is none.
bool findEntry(HWND foreign, std::string& folder, std::string& stem) {
    for (auto& other : liveOthers(folder))
        if (other.entry.pid == pidOf(foreign))
            for (auto& record : other.entry.windows)
                if (foreignHandle(other.entry.pid, record.handle) == foreign) stem = other.stem;
    return !stem.empty();
}

// A connection to the process with `stem`, answered by a process of this user; -1 otherwise, with
// `error` ERROR_TIMEOUT for a process too busy to take it now (a full backlog).
int connectChecked(const std::string& folder, const std::string& stem, DWORD& error) {
    const int fd = Registry(folder).connect(stem);
    if (fd < 0) {
        error = errno == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE;
        return -1;
    }
    // Whoever listens there must be one of ours: what we send may be a private path.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer || peer.uid != geteuid()) {
        close(fd);
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    return fd;
}

// Connects an exchange that waits for a busy process; true when it has finished (failed).
bool retryConnect(Exchange& x, Clock::time_point now) {
    if (now < x.nextConnect) {
        if (x.deadline > now) return false;
        x.finish(std::nullopt, ERROR_TIMEOUT);
        return true;
    }
    DWORD error = ERROR_SUCCESS;
    x.fd = connectChecked(x.folder, x.stem, error);
    if (x.fd >= 0) return false;
    if (error == ERROR_TIMEOUT && x.deadline > now) {
        x.nextConnect = now + kConnectRetry;
        return false;
    }
    x.finish(std::nullopt, error);
    return true;
}

} // namespace

void Exchange::finish(std::optional<Reply> answer, DWORD failure) {
    if (fd >= 0) close(fd);
    fd = -1;
    reply = answer;
    error = failure;
    done.store(true, std::memory_order_release);
    Kernel::wakeWaiters(this);
}

void Exchanges::preparePoll(std::vector<pollfd>& fds, Clock::time_point now, int& timeout) const {
    for (auto& x : list_) {
        // A negative descriptor is left out of the poll.
        fds.push_back({x->fd, static_cast<short>(x->written < x->out.size() ? POLLOUT : POLLIN), 0});
        lowerTimeout(timeout, x->fd < 0 ? std::min(x->deadline, x->nextConnect) : x->deadline, now);
    }
}

void Exchanges::afterPoll(const pollfd* fds, Clock::time_point now) {
    std::vector<std::shared_ptr<Exchange>> stillWaiting;
    for (size_t i = 0; i < list_.size(); ++i) {
        Exchange& x = *list_[i];
        if (x.fd < 0) {
            if (!retryConnect(x, now)) stillWaiting.push_back(std::move(list_[i]));
            continue;
        }
        const bool ready = fds[i].revents != 0;
        if (ready && progress(x)) continue;
        if (!ready && x.deadline <= now) {
            x.finish(std::nullopt, ERROR_TIMEOUT);
            continue;
        }
        stillWaiting.push_back(std::move(list_[i]));
    }
    list_.swap(stillWaiting);
}

void Exchanges::abandon() {
    for (auto& x : list_) x->finish(std::nullopt, ERROR_INVALID_WINDOW_HANDLE);
    list_.clear();
}

std::optional<int64_t> sendRequest(HWND foreign, const Request& request) {
    auto exchange = std::make_shared<Exchange>();
    if (!findEntry(foreign, exchange->folder, exchange->stem)) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    DWORD error = ERROR_SUCCESS;
    exchange->fd = connectChecked(exchange->folder, exchange->stem, error);
    if (exchange->fd < 0 && error != ERROR_TIMEOUT) {
        Kernel::setLastError(error);
        return std::nullopt;
    }
    exchange->nextConnect = Clock::now() + kConnectRetry;
    exchange->out = encodeRequest(request);
    if (!handOver(exchange)) {
        if (exchange->fd >= 0) close(exchange->fd);
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return std::nullopt;
    }
    User::waitServingSends(exchange.get(), [&] { return exchange->done.load(std::memory_order_acquire); });
    if (!exchange->reply) {
        Kernel::setLastError(exchange->error);
        return std::nullopt;
    }
    if (exchange->reply->status != Reply::Done) {
        Kernel::setLastError(exchange->reply->status == Reply::NoWindow ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    return exchange->reply->result;
}

} // namespace Bk::Platform::Desktop
