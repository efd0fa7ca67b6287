// The per-thread message queues: posting, retrieval and dispatch.
#include <algorithm>

#include "core/kernel.h"
#include "user32/window_core.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

// Ends with its thread: the thread's windows and waiting senders are let go.
struct QueueHolder {
    std::shared_ptr<MessageQueue> queue;
    ~QueueHolder() {
        if (queue) threadEnded(*queue);
    }
};

thread_local QueueHolder t_queue;

struct Filter {
    HWND hwnd;
    UINT min, max;

    bool rangeHas(UINT message) const { return (min == 0 && max == 0) || (message >= min && message <= max); }
    bool matches(const MSG& msg) const {
        if (!rangeHas(msg.message)) return false;
        if (!hwnd) return true;
        // (HWND)-1 asks for the thread's own messages, those without a window.
        if (hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return msg.hwnd == nullptr;
        return msg.hwnd == hwnd;
    }
};

// Under the queue's lock.
bool quitReadyLocked(const MessageQueue& q, const Filter& filter) {
    // WM_QUIT comes only after every posted message, so that a last command posted before
    // PostQuitMessage is still dispatched.
    return q.quit && q.posted.empty() && filter.rangeHas(WM_QUIT);
}

bool hasWorkLocked(const MessageQueue& q, const Filter& filter) {
    if (q.hasIncomingLocked()) return true;
    if (std::any_of(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return filter.matches(m); }))
        return true;
    return quitReadyLocked(q, filter);
}

// One retrieval step in the documented order; false when nothing is there.
bool takeMessage(MessageQueue& q, MSG* out, const Filter& filter, bool remove) {
    serveIncomingSends(q);
    std::lock_guard g(q.lock);
    auto found = std::find_if(q.posted.begin(), q.posted.end(), [&](const MSG& m) { return filter.matches(m); });
    if (found != q.posted.end()) {
        *out = *found;
        if (remove) q.posted.erase(found);
        return true;
    }
    if (quitReadyLocked(q, filter)) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = static_cast<WPARAM>(q.quitCode);
        out->time = GetTickCount();
        if (remove) q.quit = false;
        return true;
    }
    // The windowing layer adds here, in this order: input (mouse, keyboard), WM_PAINT for a
    // visible window with an update region, and WM_TIMER (due timers, one pending per timer).
    return false;
}

bool validFilterWindow(HWND hwnd) {
    if (!hwnd || hwnd == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return true;
    if (findWindow(hwnd)) return true;
    Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
}

void post(MessageQueue& q, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    MSG msg{};
    msg.hwnd = hwnd;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    // The cursor position in pt comes with input.
    {
        std::lock_guard g(q.lock);
        q.posted.push_back(msg);
    }
    Kernel::wakeWaiters();
}

} // namespace

namespace Bk::Platform::User {

std::shared_ptr<MessageQueue> currentQueue() {
    if (!t_queue.queue) {
        t_queue.queue = std::make_shared<MessageQueue>();
        t_queue.queue->threadId = GetCurrentThreadId();
    }
    return t_queue.queue;
}

void serveIncomingSends(MessageQueue& queue) {
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard g(queue.lock);
            if (queue.inbox.empty()) return;
            sent = std::move(queue.inbox.front());
            queue.inbox.pop_front();
        }
        auto window = findWindow(sent->hwnd);
        LRESULT result = 0;
        if (window && window->threadId == queue.threadId)
            result = callWindowProc(sent->hwnd, sent->message, sent->wParam, sent->lParam);
        sent->result = result;
        sent->done.store(true, std::memory_order_release);
        Kernel::wakeWaiters();
    }
}

} // namespace Bk::Platform::User

BOOL WINAPI PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (!hWnd) {
        post(*currentQueue(), nullptr, Msg, wParam, lParam);
        return TRUE;
    }
    auto window = findWindow(hWnd);
    if (!window) {
        Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard g(window->queue->lock);
        if (!window->queue->alive) {
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
    }
    post(*window->queue, hWnd, Msg, wParam, lParam);
    return TRUE;
}

BOOL WINAPI PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    if (!lpMsg || !validFilterWindow(hWnd)) return FALSE;
    return takeMessage(*currentQueue(), lpMsg, Filter{hWnd, wMsgFilterMin, wMsgFilterMax}, wRemoveMsg & PM_REMOVE)
               ? TRUE
               : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    if (!lpMsg) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!validFilterWindow(hWnd)) return -1;
    auto q = currentQueue();
    Filter filter{hWnd, wMsgFilterMin, wMsgFilterMax};
    while (!takeMessage(*q, lpMsg, filter, true)) {
        std::unique_lock lock(Kernel::kernelLock());
        Kernel::waitUntil(lock, -1, [&] {
            std::lock_guard g(q->lock);
            return hasWorkLocked(*q, filter);
        });
    }
    return lpMsg->message == WM_QUIT ? 0 : 1;
}

LRESULT WINAPI DispatchMessageW(const MSG* lpMsg) {
    if (!lpMsg || !lpMsg->hwnd) return 0;
    auto window = findWindow(lpMsg->hwnd);
    // Destroyed since it was posted, or not ours to run.
    if (!window || window->threadId != GetCurrentThreadId()) return 0;
    return callWindowProc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

void WINAPI PostQuitMessage(int nExitCode) {
    auto q = currentQueue();
    {
        std::lock_guard g(q->lock);
        q->quit = true;
        q->quitCode = nExitCode;
    }
    Kernel::wakeWaiters();
}
