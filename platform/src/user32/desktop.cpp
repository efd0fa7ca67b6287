// The desktop between processes: the registry of entries, this process's socket with the thread
// that serves it, and requests to other processes' windows.
//
// One thread per process does all socket I/O: it accepts and reads requests (bounded in size and
// time, then handed to the target window's thread as work in its inbox, which answers them), and
// it writes this process's own requests and reads their replies, so that a sender waits on its
// queue like any SendMessageW and keeps serving the sends that come to it meanwhile.
#include "user32/desktop.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "core/kernel.h"
#include "user32/window_core.h"

namespace Bk::Platform::Desktop {

namespace {

constexpr uintptr_t kForeignTag = uintptr_t{1} << 62;
constexpr size_t kMaxIncoming = 16; // requests read at once; further callers wait in the backlog
constexpr size_t kMaxRefusalsKept = 64;

using Clock = std::chrono::steady_clock;

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "<pid>-<random>": the process id, or 0 for a name that is not a stem.
uint32_t pidOfStem(const std::string& stem) {
    const size_t dash = stem.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 10) return 0;
    uint64_t pid = 0;
    for (size_t i = 0; i < dash; ++i) {
        if (stem[i] < '0' || stem[i] > '9') return 0;
        pid = pid * 10 + static_cast<uint64_t>(stem[i] - '0');
    }
    return pid <= 0x3FFFFFFF ? static_cast<uint32_t>(pid) : 0;
}

std::optional<std::vector<uint8_t>> readSmallFile(const std::string& path, size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) {
        close(fd);
        return std::nullopt;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != bytes.size()) return std::nullopt;
    return bytes;
}

enum class LockState { Held, Free, Missing };

// A lock file's lock is held for as long as its process lives; the system drops it however the
// process ends. A file we cannot open is not ours to judge.
LockState lockState(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT ? LockState::Missing : LockState::Held;
    const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return free ? LockState::Free : LockState::Held;
}

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string randomToken() {
    std::random_device device;
    char text[17];
    std::snprintf(text, sizeof text, "%08x%08x", device(), device());
    return text;
}

// ---- the process's desktop state ---------------------------------------------------------------

// A request of this process on its way: written and answered on the desktop thread.
struct Exchange {
    int fd = -1;
    std::vector<uint8_t> out;
    size_t written = 0;
    std::vector<uint8_t> in;
    Clock::time_point deadline;
    // Set before `done`.
    std::optional<Reply> reply;
    DWORD error = ERROR_SUCCESS;
    std::atomic<bool> done{false};

    void finish(std::optional<Reply> answer, DWORD failure) {
        if (fd >= 0) close(fd);
        fd = -1;
        reply = answer;
        error = failure;
        done.store(true, std::memory_order_release);
        Kernel::wakeWaiters(this);
    }
};

// The connection of a request handed to a window's thread: answered once, by whoever holds it last.
class Answer {
public:
    explicit Answer(int fd) : fd_(fd) {}
    ~Answer() {
        send(Reply{Reply::NoWindow, 0});
        close(fd_);
    }
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    void send(const Reply& reply) {
        if (sent_) return;
        sent_ = true;
        // Sixteen bytes into a fresh socket's empty buffer: never blocks. A sender that gave up
        // has closed its end, which is not our trouble.
        const auto bytes = encodeReply(reply);
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

private:
    int fd_;
    bool sent_ = false;
};

struct Incoming {
    int fd = -1;
    uint32_t peer = 0;
    std::vector<uint8_t> bytes;
    Clock::time_point deadline;
};

struct State {
    std::mutex lock; // a leaf; never held while the user lock is taken
    // Under `lock`.
    bool decided = false;
    std::string folder; // empty: the desktop is off
    std::unique_ptr<Registry> registry;
    bool joined = false;
    bool joinFailed = false;
    std::vector<uint8_t> published;
    uint64_t publishedGeneration = 0;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread* thread = nullptr;
    std::vector<std::shared_ptr<Exchange>> handedOver;
    std::vector<std::string> refusals;
    int requestMillis = 2000;
    int replyMillis = 10000;
    bool stopping = false;
    bool exitHooked = false;
};

State& state() {
    // Never destroyed: windows may still change during the static destructors after exit has
    // stopped the desktop.
    static State* s = [] {
        auto* made = new State;
        pthread_atfork([] { state().lock.lock(); }, [] { state().lock.unlock(); },
                       [] {
                           // The child has no desktop thread and must not publish under the
                           // parent's entry.
                           State& s = state();
                           if (s.listenFd >= 0) close(s.listenFd);
                           if (s.wakeFd >= 0) close(s.wakeFd);
                           s.listenFd = s.wakeFd = -1;
                           s.thread = nullptr;
                           if (s.registry) s.registry->forgetAfterFork();
                           s.joined = s.joinFailed = false;
                           s.published.clear();
                           s.publishedGeneration = 0;
                           s.handedOver.clear();
                           s.lock.unlock();
                       });
        return made;
    }();
    return *s;
}

// Under the user lock: bumped with every snapshot, so an older one is never published over a newer.
uint64_t g_snapshotGeneration = 0;

void refuse(uint32_t peer, const std::string& why) {
    std::fprintf(stderr, "Desktop: refused a request from process %u: %s\n", peer, why.c_str());
    State& s = state();
    std::lock_guard g(s.lock);
    if (s.refusals.size() < kMaxRefusalsKept) s.refusals.push_back(why);
}

const std::string& folderLocked(State& s) {
    if (!s.decided) {
        s.decided = true;
        const char* off = std::getenv("BK_DESKTOP");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!(off && std::string(off) == "none") && runtime && *runtime == '/')
            s.folder = std::string(runtime) + "/bk-desktop";
    }
    return s.folder;
}

Registry* registryLocked(State& s) {
    if (folderLocked(s).empty()) return nullptr;
    if (!s.registry) s.registry = std::make_unique<Registry>(s.folder);
    return s.registry.get();
}

void wake(State& s) {
    if (s.wakeFd < 0) return;
    const uint64_t one = 1;
    (void)!write(s.wakeFd, &one, sizeof one);
}

void serveDesktop();
void stopDesktop();

bool startThreadLocked(State& s) {
    if (s.thread) return true;
    s.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s.wakeFd < 0) return false;
    s.stopping = false;
    s.thread = new std::thread(serveDesktop);
    if (!s.exitHooked) {
        s.exitHooked = true;
        std::atexit(stopDesktop);
    }
    return true;
}

bool listenLocked(State& s) {
    const std::string path = s.registry->path(s.registry->stem(), ".socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::copy(path.begin(), path.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return false;
    }
    s.listenFd = fd;
    return true;
}

// ---- serving requests -----------------------------------------------------------------------------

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

// Hands a whole request to its window's thread; only windows this process publishes are served.
void dispatch(int fd, Request request, uint32_t peer) {
    auto answer = std::make_shared<Answer>(fd);
    const HWND hwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(request.window));
    std::shared_ptr<User::MessageQueue> queue;
    {
        User::UserLock g(User::userLock());
        auto window = User::findWindowLocked(hwnd);
        if (window && !window->destroying && User::isTopLevelLocked(*window)) queue = window->queue;
    }
    if (!queue) {
        answer->send(Reply{Reply::NoWindow, 0});
        return;
    }
    auto job = std::make_shared<Request>(std::move(request));
    User::postTask(*queue, [answer, job, peer] {
        const int64_t result = perform(*job, peer, *answer);
        answer->send(Reply{Reply::Done, result});
    });
    // A thread that has ended drops the task, and with it the answer, which then says NoWindow.
}

// Reads what arrived of a request; true when the connection is finished with.
bool readIncoming(Incoming& in) {
    DecodedRequest decoded = decodeRequest(in.bytes);
    const size_t want = std::min<size_t>(decoded.needed - in.bytes.size(), 64 * 1024);
    const size_t had = in.bytes.size();
    in.bytes.resize(had + want);
    const ssize_t n = recv(in.fd, in.bytes.data() + had, want, 0);
    in.bytes.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (n <= 0) {
        if (!in.bytes.empty()) refuse(in.peer, "the connection ended before the request was whole");
        close(in.fd);
        return true;
    }
    decoded = decodeRequest(in.bytes);
    if (decoded.status == DecodedRequest::Incomplete) return false;
    if (decoded.status == DecodedRequest::Malformed) {
        refuse(in.peer, decoded.reason);
        Answer(in.fd).send(Reply{Reply::Refused, 0});
        return true;
    }
    dispatch(in.fd, std::move(decoded.request), in.peer);
    return true;
}

// Writes or reads one step of an exchange; true when it has finished.
bool progressExchange(Exchange& x) {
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

int millisUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

void serveDesktop() {
    State& s = state();
    std::vector<Incoming> incoming;
    std::vector<std::shared_ptr<Exchange>> exchanges;
    for (;;) {
        int listenFd, wakeFd;
        {
            std::lock_guard g(s.lock);
            if (s.stopping) break;
            listenFd = s.listenFd;
            wakeFd = s.wakeFd;
            for (auto& x : s.handedOver) exchanges.push_back(std::move(x));
            s.handedOver.clear();
        }
        std::vector<pollfd> fds;
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({incoming.size() < kMaxIncoming ? listenFd : -1, POLLIN, 0});
        for (auto& in : incoming) fds.push_back({in.fd, POLLIN, 0});
        for (auto& x : exchanges)
            fds.push_back({x->fd, static_cast<short>(x->written < x->out.size() ? POLLOUT : POLLIN), 0});
        auto now = Clock::now();
        int timeout = -1;
        for (auto& in : incoming) timeout = timeout < 0 ? millisUntil(in.deadline, now) : std::min(timeout, millisUntil(in.deadline, now));
        for (auto& x : exchanges) timeout = timeout < 0 ? millisUntil(x->deadline, now) : std::min(timeout, millisUntil(x->deadline, now));
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        now = Clock::now();
        if (fds[0].revents) {
            uint64_t count;
            (void)!read(wakeFd, &count, sizeof count);
        }
        size_t at = 2;
        std::vector<Incoming> stillReading;
        for (auto& in : incoming) {
            const bool ready = fds[at++].revents != 0;
            if (ready && readIncoming(in)) continue;
            if (!ready && in.deadline <= now) {
                refuse(in.peer, "the request did not arrive in time");
                Answer(in.fd).send(Reply{Reply::Refused, 0});
                continue;
            }
            stillReading.push_back(std::move(in));
        }
        incoming.swap(stillReading);
        std::vector<std::shared_ptr<Exchange>> stillWaiting;
        for (auto& x : exchanges) {
            const bool ready = fds[at++].revents != 0;
            if (ready && progressExchange(*x)) continue;
            if (!ready && x->deadline <= now) {
                x->finish(std::nullopt, ERROR_TIMEOUT);
                continue;
            }
            stillWaiting.push_back(std::move(x));
        }
        exchanges.swap(stillWaiting);
        if (fds[1].revents & POLLIN) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd >= 0) {
                ucred peer{};
                socklen_t size = sizeof peer;
                if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
                    refuse(static_cast<uint32_t>(peer.pid), "a process of another user");
                    Answer(fd).send(Reply{Reply::Refused, 0});
                } else {
                    std::lock_guard g(s.lock);
                    const auto bound = std::chrono::milliseconds(s.requestMillis);
                    incoming.push_back(Incoming{fd, static_cast<uint32_t>(peer.pid), {}, now + bound});
                }
            }
        }
    }
    for (auto& in : incoming) close(in.fd);
    for (auto& x : exchanges) x->finish(std::nullopt, ERROR_INVALID_WINDOW_HANDLE);
}

// Stops the desktop thread and leaves the registry; the desktop is off afterwards until a test
// chooses a folder again.
void stopDesktop() {
    State& s = state();
    std::thread* thread;
    std::vector<std::shared_ptr<Exchange>> abandoned;
    {
        std::lock_guard g(s.lock);
        s.stopping = true;
        wake(s);
        thread = std::exchange(s.thread, nullptr);
    }
    if (thread) {
        thread->join();
        delete thread;
    }
    std::lock_guard g(s.lock);
    abandoned.swap(s.handedOver);
    if (s.listenFd >= 0) close(s.listenFd);
    if (s.wakeFd >= 0) close(s.wakeFd);
    s.listenFd = s.wakeFd = -1;
    if (s.registry) s.registry->leave();
    s.registry.reset();
    s.joined = s.joinFailed = false;
    s.published.clear();
    s.decided = true;
    s.folder.clear();
    s.stopping = false;
    for (auto& x : abandoned) x->finish(std::nullopt, ERROR_INVALID_WINDOW_HANDLE);
}

Entry snapshot(uint64_t& generation) {
    Entry entry;
    entry.pid = static_cast<uint32_t>(getpid());
    User::UserLock g(User::userLock());
    generation = ++g_snapshotGeneration;
    auto add = [&](const User::Window& w, bool messageOnly) {
        if (w.destroying) return;
        WindowRecord r;
        r.handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(w.handle));
        r.visible = (w.style & WS_VISIBLE) != 0;
        r.minimised = w.show == User::ShowState::Minimized;
        r.messageOnly = messageOnly;
        r.className = w.windowClass->name;
        r.title = w.title;
        entry.windows.push_back(std::move(r));
    };
    for (const User::Window* w : User::desktopLocked().children) add(*w, false);
    for (const User::Window* w : User::messageRootLocked().children) add(*w, true);
    return entry;
}

} // namespace

// ---- the registry ----------------------------------------------------------------------------------

Registry::~Registry() {
    if (lockFd_ >= 0) close(lockFd_);
}

bool Registry::prepare() const {
    if (mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // Ours alone: anything else could be another user's trap.
    return lstat(folder_.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool Registry::join(uint32_t pid) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string stem = std::to_string(pid) + "-" + randomToken();
        // Locked before it takes its name, so no live entry is ever seen without its lock. A
        // cleaner may take the unnamed file in between: then we start again.
        const std::string staged = path(stem, ".lock.tmp");
        const int fd = open(staged.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) continue;
        int locked;
        do locked = flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        if (locked == 0 && rename(staged.c_str(), path(stem, ".lock").c_str()) == 0) {
            lockFd_ = fd;
            stem_ = stem;
            return true;
        }
        close(fd);
        unlink(staged.c_str());
    }
    return false;
}

bool Registry::publish(const std::vector<uint8_t>& entry) const {
    if (stem_.empty()) return false;
    const std::string staged = path(stem_, ".windows.tmp");
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < entry.size()) {
        const ssize_t n = write(fd, entry.data() + done, entry.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // Replaced whole, so a reader never sees half an entry.
    return done == entry.size() && rename(staged.c_str(), path(stem_, ".windows").c_str()) == 0;
}

void Registry::removeStem(const std::string& stem) const {
    for (const char* suffix : {".socket", ".windows", ".windows.tmp"}) unlink(path(stem, suffix).c_str());
    unlink(path(stem, ".lock").c_str());
}

void Registry::leave() {
    if (stem_.empty()) return;
    removeStem(stem_);
    close(lockFd_);
    lockFd_ = -1;
    stem_.clear();
}

void Registry::forgetAfterFork() {
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    stem_.clear();
}

std::vector<Registry::Other> Registry::others() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    std::vector<Other> found;
    for (const std::string& name : names) {
        const std::string full = folder_ + "/" + name;
        if (endsWith(name, ".lock.tmp")) {
            if (lockState(full) == LockState::Free) unlink(full.c_str());
            continue;
        }
        if (endsWith(name, ".lock")) {
            const std::string stem = name.substr(0, name.size() - 5);
            const uint32_t pid = pidOfStem(stem);
            if (stem == stem_ || pid == 0) continue;
            const LockState lock = lockState(full);
            if (lock == LockState::Free) {
                removeStem(stem); // its process has ended, however it ended
                continue;
            }
            if (lock == LockState::Missing) continue;
            auto bytes = readSmallFile(path(stem, ".windows"), kMaxEntryBytes);
            if (!bytes) continue; // joined, nothing published yet
            auto entry = decodeEntry(*bytes);
            if (!entry || entry->pid != pid) continue;
            found.push_back(Other{stem, path(stem, ".socket"), std::move(*entry)});
            continue;
        }
        for (const char* suffix : {".windows", ".windows.tmp", ".socket"}) {
            if (!endsWith(name, suffix)) continue;
            // A file whose entry has no lock is left from an ended process (an owner makes its
            // lock first and removes it last).
            const std::string stem = name.substr(0, name.size() - std::string(suffix).size());
            if (pidOfStem(stem) && stem != stem_ && !exists(path(stem, ".lock")) && !exists(path(stem, ".lock.tmp")))
                unlink(full.c_str());
            break;
        }
    }
    return found;
}

// ---- foreign handles -----------------------------------------------------------------------------------

bool isForeign(HWND hwnd) {
    return (reinterpret_cast<uintptr_t>(hwnd) >> 62) == 1;
}

HWND foreignHandle(uint32_t pid, uint32_t handle) {
    return reinterpret_cast<HWND>(kForeignTag | (static_cast<uintptr_t>(pid) << 32) | handle);
}

uint32_t pidOf(HWND foreign) {
    return static_cast<uint32_t>((reinterpret_cast<uintptr_t>(foreign) >> 32) & 0x3FFFFFFF);
}

namespace {

std::vector<Registry::Other> liveOthers() {
    State& s = state();
    std::lock_guard g(s.lock);
    Registry* registry = registryLocked(s);
    return registry ? registry->others() : std::vector<Registry::Other>{};
}

} // namespace

std::vector<ForeignWindow> foreignWindows() {
    std::vector<ForeignWindow> result;
    for (auto& other : liveOthers())
        for (auto& record : other.entry.windows)
            result.push_back(ForeignWindow{foreignHandle(other.entry.pid, record.handle), std::move(record)});
    return result;
}

std::optional<ForeignWindow> foreignWindow(HWND hwnd) {
    if (!isForeign(hwnd)) return std::nullopt;
    for (auto& w : foreignWindows())
        if (w.hwnd == hwnd) return w;
    return std::nullopt;
}

std::optional<int64_t> sendRequest(HWND foreign, const Request& request) {
    std::string socketPath;
    for (auto& other : liveOthers())
        if (other.entry.pid == pidOf(foreign))
            for (auto& record : other.entry.windows)
                if (foreignHandle(other.entry.pid, record.handle) == foreign) socketPath = other.socket;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return std::nullopt;
    }
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A full backlog is a process too busy to take it; anything else, one that is gone.
        const DWORD error = fd >= 0 && errno == EAGAIN ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE;
        if (fd >= 0) close(fd);
        Kernel::setLastError(error);
        return std::nullopt;
    }
    auto exchange = std::make_shared<Exchange>();
    exchange->fd = fd;
    exchange->out = encodeRequest(request);
    {
        State& s = state();
        std::lock_guard g(s.lock);
        exchange->deadline = Clock::now() + std::chrono::milliseconds(s.replyMillis);
        if (!startThreadLocked(s)) {
            close(fd);
            Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
            return std::nullopt;
        }
        s.handedOver.push_back(exchange);
        wake(s);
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

void windowsChanged() {
    State& s = state();
    {
        // Cheap way out for a process that is not on a desktop.
        std::lock_guard g(s.lock);
        if (folderLocked(s).empty() || s.joinFailed) return;
    }
    uint64_t generation = 0;
    const Entry entry = snapshot(generation);
    std::vector<uint8_t> bytes = encodeEntry(entry);
    std::lock_guard g(s.lock);
    Registry* registry = registryLocked(s);
    if (!registry || generation <= s.publishedGeneration) return;
    if (!s.joined) {
        if (entry.windows.empty() || s.joinFailed) return;
        if (!registry->prepare() || !registry->join(entry.pid) || !listenLocked(s) || !startThreadLocked(s)) {
            std::fprintf(stderr, "Desktop: cannot join the desktop in %s; other programs will not see this one's windows\n",
                         registry->folder().c_str());
            s.joinFailed = true;
            return;
        }
        s.joined = true;
        wake(s);
    }
    s.publishedGeneration = generation;
    if (bytes == s.published) return;
    if (registry->publish(bytes)) s.published = std::move(bytes);
}

// ---- test hooks -----------------------------------------------------------------------------------------

void useRuntimeDirectory(const std::string& runtimeDir) {
    stopDesktop();
    {
        State& s = state();
        std::lock_guard g(s.lock);
        s.decided = true;
        s.folder = runtimeDir.empty() ? std::string() : runtimeDir + "/bk-desktop";
        s.publishedGeneration = 0;
    }
    windowsChanged();
}

void setBounds(int requestMillis, int replyMillis) {
    State& s = state();
    std::lock_guard g(s.lock);
    s.requestMillis = requestMillis;
    s.replyMillis = replyMillis;
}

std::vector<std::string> refusals() {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.refusals;
}

void clearRefusals() {
    State& s = state();
    std::lock_guard g(s.lock);
    s.refusals.clear();
}

std::string ownStem() {
    State& s = state();
    std::lock_guard g(s.lock);
    return s.registry ? s.registry->stem() : std::string();
}

} // namespace Bk::Platform::Desktop
