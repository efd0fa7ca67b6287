// The sending side: this process's requests to windows of other processes. A sending thread
// connects, checks who answered, and hands the exchange to the desktop thread, which writes it and
// reads the reply while the sender waits on its queue as SendMessageW does.
#pragma once

#include <poll.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "user32/desktop_registry.h"
#include "user32/desktop_server.h"
#include "win32/user32.h"

namespace Bk::Platform::Desktop {

// A request of this process on its way: written and answered on the desktop thread.
struct Exchange {
    // -1 while the other process is too busy to take the connection (its backlog is full): the
    // desktop thread tries again until the deadline, as a send to a busy window waits.
    int fd = -1;
    std::string folder, stem;
    Clock::time_point nextConnect;
    std::vector<uint8_t> out;
    size_t written = 0;
    std::vector<uint8_t> in;
    Clock::time_point deadline;
    // Set before `done`.
    std::optional<Reply> reply;
    DWORD error = ERROR_SUCCESS;
    std::atomic<bool> done{false};

    void finish(std::optional<Reply> answer, DWORD failure);
};

// The exchanges the desktop thread carries, polled beside the server.
class Exchanges {
public:
    ~Exchanges() { abandon(); }
    void add(std::shared_ptr<Exchange> exchange) { list_.push_back(std::move(exchange)); }
    void preparePoll(std::vector<pollfd>& fds, Clock::time_point now, int& timeout) const;
    void afterPoll(const pollfd* fds, Clock::time_point now);
    // Ends every exchange still going, as with a window that is gone.
    void abandon();

private:
    std::vector<std::shared_ptr<Exchange>> list_;
};

// From the desktop's state (desktop.cpp): the live processes other than this one on its desktop,
// read outside any lock, with the desktop's folder (empty: the desktop is off).
std::vector<Registry::Other> liveOthers(std::string& folder);
// Hands the exchange to the desktop thread, starting it
// when needed, with its deadline set; false when there is no desktop thread to be had.
bool handOver(const std::shared_ptr<Exchange>& exchange);

} // namespace Bk::Platform::Desktop
