// The per-thread message queues: posting, sending, retrieval in Win32's order, waiting, timers and
// dispatch.
#include <algorithm>
#include <map>

#include "core/kernel.h"
#include "user32/desktop.h"
#include "user32/paint_log.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Ends with its thread: the thread's windows and waiting senders are let go.
struct QueueHolder {
    // Null until the thread first calls currentQueue; the registry in queues() keeps only a weak
    // reference, so this is the reference that ties the queue's lifetime to the thread's.
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder() {
        // A thread that never touched the message functions has no queue, and its exit runs no
        // teardown.
        if (queue) threadEnded(*queue);
    }
};

// Being thread_local, the holder's destructor runs as its thread exits.
thread_local QueueHolder t_queue;

// Every thread's queue, for PostThreadMessageW and work handed to another thread. A leaf lock.
struct Queues {
    std::mutex lock;
    // Entries whose queue is gone are pruned only when a new queue registers, so lookups must
    // still check that the weak pointer locks.
    std::map<DWORD, std::weak_ptr<MessageQueue>> byThread;
};

Queues& queues() {
    static Queues q;
    return q;
}

// The handle value -1 as a filter takes only messages with no window, the ones posted to the
// thread itself.
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

using Filter = RetrievalFilter;

bool matchesMessage(const Filter& f, const MSG& msg) {
    return f.rangeHas(msg.message) && f.windowHas(msg.hwnd);
}

// Depth-first, the window itself first; the caller holds the user lock. A filter naming a window
// therefore also takes messages for every descendant it has at the moment the filter is made.
void collectDescendantsLocked(const Window& window, std::vector<HWND>& out) {
    out.push_back(window.handle);
    for (const Window* c : window.children) collectDescendantsLocked(*c, out);
}

// False (with the last error set) for a window that is not there.
bool makeFilter(HWND hwnd, UINT min, UINT max, UINT removeFlags, Filter& filter) {
    filter.hwnd = hwnd;
    filter.min = min;
    filter.max = max;
    // The high word of the PM_ flags carries QS_ kinds, for example PM_QS_INPUT gives QS_INPUT |
    // QS_SENDMESSAGE; sent messages are always served. With no high bits the filter's own default
    // kinds stay.
    if (removeFlags >> 16) filter.kinds = (removeFlags >> 16) | QS_SENDMESSAGE;
    // A null handle or -1 needs no lookup and cannot fail.
    if (!hwnd || hwnd == kThreadMessagesOnly) return true;
    UserLock g(userLock());
    auto window = findWindowLocked(hwnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    collectDescendantsLocked(*window, filter.windows);
    return true;
}

bool postedReadyLocked(const MessageQueue& q, const Filter& f) {
    return (f.kinds & QS_POSTMESSAGE) &&
           std::any_of(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return matchesMessage(f, m); });
}

// WM_QUIT comes once no posted message that the retrieval would take is left, so that a last
// command posted before PostQuitMessage is still dispatched, whatever the filter asks for.
bool quitReadyLocked(const MessageQueue& q, const Filter& f) {
    return q.quit && !postedReadyLocked(q, f);
}

// The pointer is into q.input and is only good while q.lock is held and the deque is untouched.
const InputEvent* inputReadyLocked(const MessageQueue& q, const Filter& f) {
    if (!(f.kinds & QS_INPUT)) return nullptr;
    for (const auto& e : q.input)
        if (inputMatchesLocked(q, e, f)) return &e;
    return nullptr;
}

// The first window in painting order that is still paintable, not gone and has a non-empty update
// region; returned as a shared pointer so it outlives the lock.
std::shared_ptr<Window> paintReadyLocked(const MessageQueue& q, const Filter& f) {
    if (!(f.kinds & QS_PAINT) || !f.rangeHas(WM_PAINT)) return nullptr;
    for (const auto& w : q.painting)
        if (w->paintable && !w->gone && !w->update.empty() && f.windowHas(w->handle)) return w;
    return nullptr;
}

// The earliest due timer the filter takes, the first listed on a tie. The pointer is into
// q.timers, good only under q.lock.
Timer* timerDueLocked(MessageQueue& q, const Filter& f, int64_t now) {
    if (!(f.kinds & QS_TIMER) || !f.rangeHas(WM_TIMER)) return nullptr;
    Timer* best = nullptr;
    for (auto& t : q.timers)
        if (t.due <= now && f.windowHas(t.hwnd) && (!best || t.due < best->due)) best = &t;
    return best;
}

// The earliest due time of any timer, whatever the filter; -1 when the thread has none, which the
// waits treat as no timer deadline.
int64_t nextTimerDueLocked(const MessageQueue& q) {
    int64_t next = -1;
    for (const auto& t : q.timers)
        if (next < 0 || t.due < next) next = t.due;
    return next;
}

// The same sources takeMessage looks at, used as the wake-up test while sleeping.
bool hasWorkLocked(MessageQueue& q, const Filter& f) {
    return q.hasIncomingLocked() || postedReadyLocked(q, f) || quitReadyLocked(q, f) || inputReadyLocked(q, f) ||
           paintReadyLocked(q, f) || timerDueLocked(q, f, Kernel::nowMicros());
}

// Takes the user lock; the callers in this file either have not yet taken their queue's lock or
// release it before calling.
POINT pointerNow() {
    UserLock g(userLock());
    return desktopStateLocked().pointer;
}

// Only posted messages and processed input update what GetMessageTime and GetMessagePos report;
// quit, paint and timer messages do not.
void remember(MessageQueue& q, const MSG& msg) {
    q.lastTime = msg.time;
    q.lastPos = msg.pt;
}

// One retrieval step in Win32's order; false when nothing is there.
bool takeMessage(MessageQueue& q, MSG* out, const Filter& filter, bool remove) {
    // Order per pass: sent messages, then posted, quit, input, paint and timers, each tried only
    // when nothing earlier matched.
    q.lookedAt = Kernel::nowMicros();
    for (;;) {
        // Served without q.lock held, since each send runs a window procedure.
        serveIncomingSends(q);
        std::unique_lock g(q.lock);
        // What MsgWaitForMultipleObjects counts as new input is measured from this point onward.
        q.arrived = 0;
        if (filter.kinds & QS_POSTMESSAGE) {
            auto found = std::find_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return matchesMessage(filter, m); });
            if (found != q.posted.end()) {
                *out = *found;
                if (remove) q.posted.erase(found);
                remember(q, *out);
                return true;
            }
        }
        if (quitReadyLocked(q, filter)) {
            *out = MSG{};
            out->message = WM_QUIT;
            out->wParam = static_cast<WPARAM>(q.quitCode);
            out->time = GetTickCount();
            g.unlock();
            out->pt = pointerNow();
            // The quit flag is cleared only on removal, so a peek without PM_REMOVE leaves WM_QUIT
            // to be read again; the lock is taken again because it was dropped for pointerNow.
            if (remove) {
                std::lock_guard again(q.lock);
                q.quit = false;
            }
            return true;
        }
        if (const InputEvent* e = inputReadyLocked(q, filter)) {
            // A peek leaves the event queued and builds the message from a copy, outside the lock.
            if (!remove) {
                InputEvent copy = *e;
                g.unlock();
                *out = previewInput(q, copy);
                return true;
            }
            // A deque is not contiguous: the element is found by its address, not by arithmetic.
            auto it = std::find_if(q.input.begin(), q.input.end(), [e](const InputEvent& x) { return &x == e; });
            InputEvent event = std::move(*it);
            q.input.erase(it);
            g.unlock();
            if (processInput(q, std::move(event), *out)) {
                remember(q, *out);
                return true;
            }
            continue; // swallowed (a click that only activated, a disabled window): look again
        }
        // Nothing is removed for WM_PAINT: the message is made again on each retrieval until the
        // window's update region is emptied.
        if (auto w = paintReadyLocked(q, filter)) {
            *out = MSG{};
            out->hwnd = w->handle;
            out->message = WM_PAINT;
            out->time = GetTickCount();
            g.unlock();
            out->pt = pointerNow();
            return true;
        }
        int64_t now = Kernel::nowMicros();
        // lParam carries the timer procedure so that dispatch can call it; the time is the current
        // moment in milliseconds.
        if (Timer* t = timerDueLocked(q, filter, now)) {
            *out = MSG{};
            out->hwnd = t->hwnd;
            out->message = WM_TIMER;
            out->wParam = t->id;
            out->lParam = reinterpret_cast<LPARAM>(t->proc);
            out->time = static_cast<DWORD>(now / 1000);
            // No catch-up after a stall: the next one is a whole period after this one.
            if (remove) t->due = now + static_cast<int64_t>(t->period) * 1000;
            g.unlock();
            out->pt = pointerNow();
            return true;
        }
        return false;
    }
}

// A thread waiting on its queue is not hung, however long it waits.
struct WaitingOnQueue {
    // The count says a wait is in progress; on leaving, lookedAt is stamped as if the queue had
    // just been read.
    explicit WaitingOnQueue(MessageQueue& queue) : q(queue) { ++q.waiting; }
    ~WaitingOnQueue() {
        q.lookedAt = Kernel::nowMicros();
        --q.waiting;
    }
    WaitingOnQueue(const WaitingOnQueue&) = delete;
    WaitingOnQueue& operator=(const WaitingOnQueue&) = delete;
    MessageQueue& q;
};

// Sleeps until the queue has something the filter takes (or the next timer is due).
void waitForWork(MessageQueue& q, const Filter& filter) {
    WaitingOnQueue waiting(q);
    // Pending damage is flushed before the thread goes to sleep.
    flushDamage();
    int64_t deadline;
    {
        std::lock_guard g(q.lock);
        deadline = nextTimerDueLocked(q);
    }
    std::unique_lock lock(Kernel::kernelLock());
    // Lock order is the kernel lock, then q.lock inside the predicate. Returns on the next timer's
    // due time even with nothing else there, so GetMessageW simply retries.
    Kernel::waitUntil(lock, deadline, &q, [&] {
        std::lock_guard g(q.lock);
        return hasWorkLocked(q, filter);
    });
}

// One counter for every thread, starting at 1; SetTimer skips 0 and ids still live on its own
// thread when the counter wraps.
std::atomic<UINT_PTR> g_nextThreadTimer{1};

} // namespace

namespace Bk::Platform::User {

// A null filter handle takes every message, -1 takes only windowless ones, and otherwise the
// target must be in the list makeFilter collected.
bool RetrievalFilter::windowHas(HWND target) const {
    if (!hwnd) return true;
    if (hwnd == kThreadMessagesOnly) return target == nullptr;
    return std::find(windows.begin(), windows.end(), target) != windows.end();
}

// Made on first use and registered under the leaf lock; a reused thread id simply overwrites the
// old entry.
std::shared_ptr<MessageQueue> currentQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<MessageQueue>();
        t_queue.queue->threadId = GetCurrentThreadId();
        t_queue.queue->lookedAt = Kernel::nowMicros();
        auto& qs = queues();
        std::lock_guard g(qs.lock);
        std::erase_if(qs.byThread, [](auto& entry) { return entry.second.expired(); });
        qs.byThread[t_queue.queue->threadId] = t_queue.queue;
    }
    return t_queue.queue;
}

// The registry lock is released before the queue's own lock is taken, keeping it a leaf. A thread
// that never made a queue, or whose queue is no longer alive, gets null.
std::shared_ptr<MessageQueue> queueOfThread(DWORD threadId) {
    std::shared_ptr<MessageQueue> q;
    {
        auto& qs = queues();
        std::lock_guard g(qs.lock);
        auto found = qs.byThread.find(threadId);
        if (found != qs.byThread.end()) q = found->second.lock();
    }
    if (!q) return nullptr;
    std::lock_guard g(q->lock);
    return q->alive ? q : nullptr;
}

// Strong references are copied out under the registry lock and each queue is then locked on its
// own, so the total is not taken at a single instant.
size_t liveTimers() {
    std::vector<std::shared_ptr<MessageQueue>> all;
    {
        auto& qs = queues();
        std::lock_guard g(qs.lock);
        for (auto& [id, weak] : qs.byThread)
            if (auto q = weak.lock()) all.push_back(q);
    }
    size_t n = 0;
    for (auto& q : all) {
        std::lock_guard g(q->lock);
        n += q->timers.size();
    }
    return n;
}

// Bits are OR'd in, so earlier arrivals are kept until takeMessage resets them.
void wakeQueue(MessageQueue& queue, UINT arrivedBits) {
    {
        std::lock_guard g(queue.lock);
        queue.arrived |= arrivedBits;
    }
    Kernel::wakeWaiters(&queue);
}

// Time and pointer are read before the queue lock, because pointerNow takes the user lock. window
// is optional and null for thread messages.
bool postToQueue(MessageQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 const Window* window) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    msg.pt = pointerNow();
    {
        // Checked and pushed under one hold: a message never lands in the queue of a thread that
        // has ended, or stays behind a window that was destroyed meanwhile.
        std::lock_guard g(queue.lock);
        if (!queue.alive || (window && window->gone)) return false;
        queue.posted.push_back(msg);
        queue.arrived |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    Kernel::wakeWaiters(&queue);
    return true;
}

// The task runs on the queue's thread the next time it serves sends; nobody waits for it. Fails
// when the thread has ended.
bool postTask(MessageQueue& queue, std::function<void()> task) {
    auto sent = std::make_shared<SentMessage>();
    sent->task = std::move(task);
    {
        std::lock_guard g(queue.lock);
        if (!queue.alive) return false;
        queue.inbox.push_back(std::move(sent));
        queue.arrived |= QS_SENDMESSAGE;
    }
    Kernel::wakeWaiters(&queue);
    return true;
}

// One entry at a time in arrival order, with the lock dropped while it runs so it may send or post
// in turn. A message whose window is gone or now belongs to another thread is still marked done
// with its result untouched, so its sender wakes; the release store pairs with the acquire load in
// sendAndWait.
void serveIncomingSends(MessageQueue& queue) {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard g(queue.lock);
            if (queue.inbox.empty()) return;
            sent = std::move(queue.inbox.front());
            queue.inbox.pop_front();
        }
        if (sent->task) {
            sent->task();
        } else {
            auto window = findWindow(sent->hwnd);
            if (window && window->threadId == queue.threadId)
                sent->result = callWindowProc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        }
        sent->done.store(true, std::memory_order_release);
        Kernel::wakeWaiters(sent.get());
    }
}

namespace {

// The procedure is read on each call, so a replaced procedure takes effect at once; a window that
// is unknown or has no queue yields 0. dispatched tells the message log a dispatched call from a
// direct or sent one.
LRESULT callProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool dispatched) {
    WNDPROC proc;
    {
        UserLock g(userLock());
        auto window = findWindowLocked(hwnd);
        if (!window || !window->queue) return 0;
        proc = window->proc;
        if (window->logging) logMessage(*window, message, wParam, lParam, dispatched);
    }
    // Never under a lock: the procedure may create, destroy or send to other windows.
    return proc ? proc(hwnd, message, wParam, lParam) : DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return callProc(hwnd, message, wParam, lParam, false);
}

LRESULT dispatchToWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return callProc(hwnd, message, wParam, lParam, true);
}

// On the window's own thread the procedure is called directly and nested; otherwise the message
// waits in the receiver's inbox. 0 when the receiver's queue had ended.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto window = findWindow(hwnd);
    if (!window || !window->queue) return 0;
    if (window->threadId == GetCurrentThreadId()) return callWindowProc(hwnd, message, wParam, lParam);

    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    return sendAndWait(*window->queue, sent) ? sent->result : 0;
}

// Returns false without waiting when the queue has ended; otherwise blocks until the receiver
// marks the message done.
bool sendAndWait(MessageQueue& queue, const std::shared_ptr<SentMessage>& sent) {
    {
        std::lock_guard g(queue.lock);
        if (!queue.alive) return false;
        queue.inbox.push_back(sent);
        queue.arrived |= QS_SENDMESSAGE;
    }
    Kernel::wakeWaiters(&queue);
    waitServingSends(sent.get(), [&] { return sent->done.load(std::memory_order_acquire); });
    return true;
}

// Sleeps on both the given key and the caller's own queue, so either an answer or an incoming send
// wakes it; the answer is checked first each time.
void waitServingSends(const void* key, const std::function<bool()>& done) {
    // While the answer has not come, serve what others send to us: two threads (or processes)
    // sending to each other must not deadlock.
    auto own = currentQueue();
    const void* keys[] = {key, own.get()};
    for (;;) {
        {
            std::unique_lock lock(Kernel::kernelLock());
            Kernel::waitUntil(lock, -1, Kernel::WaitKeys(keys), [&] {
                if (done()) return true;
                std::lock_guard g(own->lock);
                return own->hasIncomingLocked();
            });
        }
        if (done()) return;
        serveIncomingSends(*own);
    }
}

} // namespace Bk::Platform::User

namespace {

// WM_COPYDATA is the one message that carries its data to another process; the data is copied.
LRESULT sendToForeignWindow(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (Msg != WM_COPYDATA) {
        Kernel::setLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!data || (data->cbData && !data->lpData) || data->cbData > Desktop::kMaxCopyData) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Desktop::Request request;
    request.kind = Desktop::RequestKind::CopyData;
    request.window = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(hWnd));
    // The sending window, when it is one of ours, reaches the receiver as a handle it can use.
    if (auto from = findWindow(reinterpret_cast<HWND>(wParam)); from && wParam)
        request.argument = static_cast<uint32_t>(wParam);
    request.copyDataId = data->dwData;
    const auto* bytes = static_cast<const uint8_t*>(data->lpData);
    if (data->cbData) request.data.assign(bytes, bytes + data->cbData);
    return static_cast<LRESULT>(Desktop::sendRequest(hWnd, request).value_or(0));
}

} // namespace

LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // Windows of other processes are checked first, since findWindow knows only this process's
    // windows.
    if (Desktop::isForeign(hWnd)) return sendToForeignWindow(hWnd, Msg, wParam, lParam);
    if (!findWindow(hWnd)) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return sendMessage(hWnd, Msg, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    // A null handle posts a thread message to the caller's own queue.
    if (!hWnd) return postToQueue(*currentQueue(), nullptr, Msg, wParam, lParam) ? TRUE : FALSE;
    auto window = findWindow(hWnd);
    // A window that is gone and a thread that has ended both report ERROR_INVALID_WINDOW_HANDLE.
    if (!window || !window->queue || !postToQueue(*window->queue, hWnd, Msg, wParam, lParam, window.get())) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto q = queueOfThread(idThread);
    if (!q || !postToQueue(*q, nullptr, Msg, wParam, lParam)) {
        Kernel::setLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    Filter filter;
    // A null lpMsg fails without setting the last error.
    if (!lpMsg || !makeFilter(hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg, filter)) return FALSE;
    auto q = currentQueue();
    if (takeMessage(*q, lpMsg, filter, wRemoveMsg & PM_REMOVE)) return TRUE;
    // On an empty peek pending damage is flushed, as a wait would do.
    flushDamage();
    return FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    Filter filter;
    // A remove flag of 0 keeps the filter's default kinds.
    if (!makeFilter(hWnd, wMsgFilterMin, wMsgFilterMax, 0, filter)) return -1;
    auto q = currentQueue();
    while (!takeMessage(*q, lpMsg, filter, true)) waitForWork(*q, filter);
    return lpMsg->message == WM_QUIT ? 0 : 1;
}

namespace {

// A timer with a procedure calls it directly with the current tick count, and only for a window of
// this thread or none; other timers go to the window procedure. Thread messages have no window and
// dispatch to nothing.
LRESULT dispatch(const MSG* lpMsg) {
    if (lpMsg->message == WM_TIMER && lpMsg->lParam) {
        if (lpMsg->hwnd) {
            auto window = findWindow(lpMsg->hwnd);
            if (!window || window->threadId != GetCurrentThreadId()) return 0;
        }
        reinterpret_cast<TIMERPROC>(lpMsg->lParam)(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
        return 0;
    }
    if (!lpMsg->hwnd) return 0;
    auto window = findWindow(lpMsg->hwnd);
    // Destroyed since it was posted, or not ours to run.
    if (!window || window->threadId != GetCurrentThreadId()) return 0;
    return dispatchToWindowProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

} // namespace

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg) return 0;
    // Only timer messages are timed, and only while the paint log is on.
    if (lpMsg->message != WM_TIMER || !PaintLog::enabled()) return dispatch(lpMsg);
    const int64_t start = PaintLog::now();
    const LRESULT result = dispatch(lpMsg);
    PaintLog::write('T', start, RECT{});
    return result;
}

// A flag, not a queued message: repeated calls overwrite the exit code, and one WM_QUIT comes
// until it is removed.
void WINAPI PostQuitMessage(int nExitCode) {
    auto q = currentQueue();
    {
        std::lock_guard g(q->lock);
        q->quit = true;
        q->quitCode = nExitCode;
        q->arrived |= QS_POSTMESSAGE;
    }
    Kernel::wakeWaiters(q.get());
}

namespace {

// What MsgWaitForMultipleObjects and WaitMessage wait for in the queue: something of the mask that
// arrived since the thread last looked, a due timer or a window to paint.
bool queueReadyLocked(MessageQueue& q, UINT mask, bool available) {
    Filter all;
    if (q.arrived & mask) return true;
    if ((mask & QS_SENDMESSAGE) && q.hasIncomingLocked()) return true;
    if ((mask & QS_TIMER) && timerDueLocked(q, all, Kernel::nowMicros())) return true;
    if ((mask & QS_PAINT) && paintReadyLocked(q, all)) return true;
    if (available) {
        if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!q.posted.empty() || q.quit)) return true;
        if ((mask & QS_INPUT) && !q.input.empty()) return true;
    }
    return false;
}

} // namespace

DWORD WINAPI MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                         DWORD dwWakeMask, DWORD dwFlags) {
    // At most MAXIMUM_WAIT_OBJECTS - 1 handles, since the queue takes the last slot of keys.
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount && !pHandles)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<Kernel::Object> objects[MAXIMUM_WAIT_OBJECTS];
    const void* keys[MAXIMUM_WAIT_OBJECTS + 1];
    for (DWORD i = 0; i < nCount; ++i) {
        objects[i] = Kernel::lookupHandle(pHandles[i]);
        if (!objects[i] || !objects[i]->waitable()) {
            Kernel::setLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        keys[i] = objects[i].get();
    }
    auto q = currentQueue();
    keys[nCount] = q.get();
    bool waitAll = (dwFlags & MWMO_WAITALL) != 0, available = (dwFlags & MWMO_INPUTAVAILABLE) != 0;
    flushDamage();
    // A timer falling due ends the wait as queue input.
    int64_t deadline = Kernel::deadlineAfter(dwMilliseconds);
    {
        std::lock_guard g(q->lock);
        int64_t timer = (dwWakeMask & QS_TIMER) ? nextTimerDueLocked(*q) : -1;
        // The deadline shrinks to the next timer's due time; a negative deadline means none.
        if (timer >= 0 && (deadline < 0 || timer < deadline)) deadline = timer;
    }
    DWORD result = WAIT_TIMEOUT;
    // The queue is tested first, so when it and a handle are both ready the result is the queue's,
    // WAIT_OBJECT_0 + nCount; with two handles that is WAIT_OBJECT_0 + 2. With waitAll, objects
    // are consumed only when every one is signalled, and with no handles only the queue can end
    // the wait. Otherwise the lowest signalled index wins.
    auto ready = [&] {
        {
            std::lock_guard g(q->lock);
            if (queueReadyLocked(*q, dwWakeMask, available)) {
                result = WAIT_OBJECT_0 + nCount;
                return true;
            }
        }
        if (waitAll) {
            if (nCount == 0) return false;
            for (DWORD i = 0; i < nCount; ++i)
                if (!objects[i]->signalled()) return false;
            for (DWORD i = 0; i < nCount; ++i) objects[i]->consume();
            result = WAIT_OBJECT_0;
            return true;
        }
        for (DWORD i = 0; i < nCount; ++i)
            if (objects[i]->signalled()) {
                objects[i]->consume();
                result = WAIT_OBJECT_0 + i;
                return true;
            }
        return false;
    };
    WaitingOnQueue waiting(*q);
    std::unique_lock lock(Kernel::kernelLock());
    // A zero timeout tests once under the kernel lock and never sleeps; WAIT_TIMEOUT stands if
    // nothing was ready.
    if (dwMilliseconds == 0)
        ready();
    else
        Kernel::waitUntil(lock, deadline, Kernel::WaitKeys(keys, nCount + 1), ready);
    return result;
}

DWORD WINAPI MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                       DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

BOOL WINAPI WaitMessage() {
    // Any kind of queue input ends the wait; sends that arrived are then served before returning.
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, 0);
    serveIncomingSends(*currentQueue());
    return TRUE;
}

LONG WINAPI GetMessageTime() {
    return static_cast<LONG>(currentQueue()->lastTime);
}

DWORD WINAPI GetMessagePos() {
    POINT p = currentQueue()->lastPos;
    // Each coordinate is cut to 16 bits: (-5, 10) packs to 0x000AFFFB.
    return static_cast<DWORD>(MAKELPARAM(static_cast<WORD>(p.x), static_cast<WORD>(p.y)));
}

UINT_PTR WINAPI SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    if (hWnd) {
        auto window = findWindow(hWnd);
        if (!window || window->threadId != GetCurrentThreadId()) {
            Kernel::setLastError(window ? ERROR_ACCESS_DENIED : ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
    }
    // Out-of-range periods are clamped, so an elapse of 0 becomes USER_TIMER_MINIMUM; due is kept
    // in microseconds.
    UINT period = std::clamp(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    auto q = currentQueue();
    int64_t due = Kernel::nowMicros() + static_cast<int64_t>(period) * 1000;
    std::lock_guard g(q->lock);
    // Thread timers match only by a non-zero id, so asking for id 0 always makes a new one; a
    // match is re-armed with the new period and procedure.
    auto existing = std::find_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) {
        return t.hwnd == hWnd && t.id == nIDEvent && (hWnd || nIDEvent != 0);
    });
    if (existing != q->timers.end()) {
        existing->period = period;
        existing->proc = lpTimerFunc;
        existing->due = due;
        // Window timers return the given id, or 1 for id 0; a thread timer returns its existing
        // id.
        return hWnd ? (nIDEvent ? nIDEvent : 1) : existing->id;
    }
    UINT_PTR id = nIDEvent;
    // A new thread timer ignores nIDEvent and gets the next id from the shared counter.
    if (!hWnd) {
        // A fresh id, never one of a live thread timer.
        do id = g_nextThreadTimer++;
        while (id == 0 || std::any_of(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return !t.hwnd && t.id == id; }));
    }
    q->timers.push_back(Timer{hWnd, id, period, lpTimerFunc, due});
    return hWnd ? (nIDEvent ? nIDEvent : 1) : id;
}

BOOL WINAPI KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    auto q = currentQueue();
    std::lock_guard g(q->lock);
    // The timer's WM_TIMER is made at retrieval, so none is left waiting once it is gone.
    if (std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; })) return TRUE;
    Kernel::setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
