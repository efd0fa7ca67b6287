// The process's desktop: its state, the one thread that does all of its socket I/O, and its entry.
//
// The desktop thread serves this process's socket (desktop_server.*: accepts and reads requests
// within their bounds, then hands each to the target window's thread as work in its inbox, which
// answers it) and carries this process's own requests (desktop_client.*: writes them and reads
// their replies), so that a sender waits on its queue like any SendMessageW and keeps serving the
// sends that come to it meanwhile. No file I/O happens under the state's lock.
#include "user32/desktop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "user32/desktop_client.h"
#include "user32/desktop_server.h"
#include "user32/window_core.h"

namespace Bk::Platform::Desktop {

namespace {

constexpr uintptr_t kForeignTag = uintptr_t{1} << 62;
constexpr size_t kMaxRefusalsKept = 64;

struct State {
    // Keeps the writers of this process's entry in turn, so that an older snapshot is never written
    // over a newer one; held for their file I/O, taken before `lock`, never by the desktop thread.
    std::mutex publishing;
    // Under `publishing`.
    std::unique_ptr<Registry> registry; // once joined
    std::vector<uint8_t> published;
    uint64_t publishedGeneration = 0;

    std::mutex lock; // a leaf; never held while the user lock is taken
    // Under `lock`.
    bool decided = false;
    std::string folder; // empty: the desktop is off
    std::string stem;   // once joined
    bool joined = false;
    bool joinFailed = false;
    int listenFd = -1;
    std::unique_ptr<Server> server; // made on joining, until the desktop thread takes it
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
        pthread_atfork(
            [] {
                state().publishing.lock();
                state().lock.lock();
            },
            [] {
                state().lock.unlock();
                state().publishing.unlock();
            },
            [] {
                // The child has no desktop thread and must not publish under the parent's entry.
                State& s = state();
                if (s.listenFd >= 0) close(s.listenFd);
                if (s.wakeFd >= 0) close(s.wakeFd);
                s.listenFd = s.wakeFd = -1;
                s.server.reset();
                s.thread = nullptr;
                if (s.registry) s.registry->forgetAfterFork();
                s.registry.reset();
                s.stem.clear();
                s.joined = s.joinFailed = false;
                s.published.clear();
                s.publishedGeneration = 0;
                s.handedOver.clear();
                s.lock.unlock();
                s.publishing.unlock();
            });
        return made;
    }();
    return *s;
}

// Under the user lock: bumped with every snapshot, so an older one is never published over a newer.
uint64_t g_snapshotGeneration = 0;

void recordRefusal(uint32_t, const std::string& why) {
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

void serveDesktop() {
    State& s = state();
    std::unique_ptr<Server> server;
    Exchanges exchanges;
    for (;;) {
        int wakeFd;
        {
            std::lock_guard g(s.lock);
            if (s.stopping) break;
            wakeFd = s.wakeFd;
            // The process may join the desktop after its first request to another one started us.
            if (s.server) server = std::move(s.server);
            for (auto& x : s.handedOver) exchanges.add(std::move(x));
            s.handedOver.clear();
        }
        auto now = Clock::now();
        int timeout = -1;
        std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
        const size_t serverAt = fds.size();
        if (server) server->preparePoll(fds, now, timeout);
        const size_t exchangesAt = fds.size();
        exchanges.preparePoll(fds, now, timeout);
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        now = Clock::now();
        if (fds[0].revents) {
            uint64_t count;
            (void)!read(wakeFd, &count, sizeof count);
        }
        if (server) {
            {
                // As it is now: a connection that came with this poll was made under the latest bound.
                std::lock_guard g(s.lock);
                server->setRequestBound(std::chrono::milliseconds(s.requestMillis));
            }
            server->afterPoll(fds.data() + serverAt, now);
        }
        exchanges.afterPoll(fds.data() + exchangesAt, now);
    }
}

// Stops the desktop thread and leaves the registry; the desktop is off afterwards until a test
// chooses a folder again.
void stopDesktop() {
    State& s = state();
    std::lock_guard publishing(s.publishing);
    std::thread* thread;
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
    std::vector<std::shared_ptr<Exchange>> abandoned;
    {
        std::lock_guard g(s.lock);
        abandoned.swap(s.handedOver);
        s.server.reset(); // never taken by a thread
        if (s.listenFd >= 0) close(s.listenFd);
        if (s.wakeFd >= 0) close(s.wakeFd);
        s.listenFd = s.wakeFd = -1;
        s.stem.clear();
        s.joined = s.joinFailed = false;
        s.decided = true;
        s.folder.clear();
        s.stopping = false;
    }
    if (s.registry) s.registry->leave();
    s.registry.reset();
    s.published.clear();
    for (auto& x : abandoned) x->finish(std::nullopt, ERROR_INVALID_WINDOW_HANDLE);
}

// Under `publishing`: takes a stem in `folder` and listens there; the desktop thread serves it.
bool joinLocked(State& s, const std::string& folder, uint32_t pid) {
    auto registry = std::make_unique<Registry>(folder);
    int listenFd = -1;
    std::unique_ptr<Server> server;
    if (registry->prepare() && registry->join(pid) && (listenFd = registry->listen()) >= 0 &&
        (server = std::make_unique<Server>(listenFd, dispatchToWindow, recordRefusal))->ready()) {
        std::lock_guard g(s.lock);
        if (startThreadLocked(s)) {
            s.listenFd = listenFd;
            s.server = std::move(server);
            s.stem = registry->stem();
            s.joined = true;
            s.registry = std::move(registry);
            wake(s);
            return true;
        }
    }
    server.reset();
    if (listenFd >= 0) close(listenFd);
    registry->leave();
    std::fprintf(stderr, "Desktop: cannot join the desktop in %s; other programs will not see this one's windows\n",
                 folder.c_str());
    std::lock_guard g(s.lock);
    s.joinFailed = true;
    return false;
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

// ---- between the desktop's files -------------------------------------------------------------------

std::vector<Registry::Other> liveOthers(std::string& folder) {
    State& s = state();
    std::string own;
    {
        std::lock_guard g(s.lock);
        folder = folderLocked(s);
        own = s.stem;
    }
    if (folder.empty()) return {};
    auto others = Registry(folder).others();
    std::erase_if(others, [&](const Registry::Other& other) { return other.stem == own; });
    return others;
}

bool handOver(const std::shared_ptr<Exchange>& exchange) {
    State& s = state();
    std::lock_guard g(s.lock);
    exchange->deadline = Clock::now() + std::chrono::milliseconds(s.replyMillis);
    if (!startThreadLocked(s)) return false;
    s.handedOver.push_back(exchange);
    wake(s);
    return true;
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

std::vector<ForeignWindow> foreignWindows() {
    std::vector<ForeignWindow> result;
    std::string folder;
    for (auto& other : liveOthers(folder))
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

// ---- this process's entry ------------------------------------------------------------------------------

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
    std::lock_guard publishing(s.publishing);
    std::string folder;
    bool joined;
    {
        std::lock_guard g(s.lock);
        if (s.folder.empty() || s.joinFailed) return;
        folder = s.folder;
        joined = s.joined;
    }
    if (generation <= s.publishedGeneration) return;
    if (!joined && (entry.windows.empty() || !joinLocked(s, folder, entry.pid))) return;
    s.publishedGeneration = generation;
    if (bytes == s.published) return;
    if (s.registry->publish(bytes)) s.published = std::move(bytes);
}

// ---- test hooks -----------------------------------------------------------------------------------------

void useRuntimeDirectory(const std::string& runtimeDir) {
    stopDesktop();
    {
        State& s = state();
        std::lock_guard publishing(s.publishing);
        s.publishedGeneration = 0;
        std::lock_guard g(s.lock);
        s.decided = true;
        s.folder = runtimeDir.empty() ? std::string() : runtimeDir + "/bk-desktop";
    }
    windowsChanged();
}

void setBounds(int requestMillis, int replyMillis) {
    State& s = state();
    std::lock_guard g(s.lock);
    s.requestMillis = requestMillis;
    s.replyMillis = replyMillis;
    wake(s);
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
    return s.stem;
}

} // namespace Bk::Platform::Desktop
