// The serving side of the desktop thread: connections accepted on this process's socket, each
// request read within its bounds and handed on whole. Whatever comes in is bounded: at most
// kMaxInFlight requests at once, counting those being read and those handed on whose answer has not
// gone yet; while at the bound the listening socket is not polled and callers wait in its backlog.
#pragma once

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "user32/desktop_wire.h"

namespace Bk::Platform::Desktop {

constexpr size_t kMaxInFlight = 16;

using Clock = std::chrono::steady_clock;

// Lowers a poll timeout (milliseconds, -1: none) to what is left until `when`.
void lowerTimeout(int& timeout, Clock::time_point when, Clock::time_point now);

struct Slots;

// The connection of one request: answered once, by whoever holds it last (unanswered, it says
// NoWindow); its place in the bound is free again when it goes.
class Answer {
public:
    ~Answer();
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    void send(const Reply& reply);

private:
    friend class Server;
    Answer(int fd, std::shared_ptr<Slots> slots);

    int fd_;
    bool sent_ = false;
    std::shared_ptr<Slots> slots_;
};

class Server {
public:
    // Takes a whole request; returns why it is refused, or null when it went on (the answer with it).
    using Dispatch = std::function<const char*(Request&& request, uint32_t peer, const std::shared_ptr<Answer>& answer)>;
    // Hears of every refusal (the log says only some when they come in numbers).
    using Refused = std::function<void(uint32_t peer, const std::string& why)>;

    // Serves on `listenFd` (non-blocking), which stays the caller's.
    Server(int listenFd, Dispatch dispatch, Refused refused);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // How long a request's bytes may take to arrive.
    void setRequestBound(std::chrono::milliseconds bound) { requestBound_ = bound; }

    // Adds the descriptors it waits on to `fds` and lowers `timeout` (milliseconds, -1: none) to
    // its next deadline; afterPoll takes the same descriptors back, from `fds` on, in that order.
    void preparePoll(std::vector<pollfd>& fds, Clock::time_point now, int& timeout) const;
    void afterPoll(const pollfd* fds, Clock::time_point now);

    // False when it could not make what it needs to hear of finished requests.
    bool ready() const;
    size_t inFlight() const;
    size_t bufferedBytes() const; // of the requests being read

private:
    struct Incoming {
        std::shared_ptr<Answer> connection;
        uint32_t peer = 0;
        std::vector<uint8_t> bytes;
        Clock::time_point deadline;
    };

    void accept(Clock::time_point now);
    bool read(Incoming& in, Clock::time_point now);
    void refuse(uint32_t peer, const std::string& why, Answer& answer, Clock::time_point now);

    int listenFd_;
    Dispatch dispatch_;
    Refused refused_;
    std::shared_ptr<Slots> slots_;
    std::vector<Incoming> incoming_;
    std::chrono::milliseconds requestBound_{2000};
    Clock::time_point acceptPausedUntil_{};
    // The refusal log's budget.
    Clock::time_point logWindow_{};
    unsigned logged_ = 0, unlogged_ = 0;
};

// The dispatch of this process: a request for a published window of this process becomes work in
// its thread's inbox, run inside that thread's message retrieval, which answers it.
const char* dispatchToWindow(Request&& request, uint32_t peer, const std::shared_ptr<Answer>& answer);

} // namespace Bk::Platform::Desktop
