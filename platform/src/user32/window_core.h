// The window core shared by user32's modules: window classes, windows and the per-thread message
// queues.
//
// Locking: one recursive user lock guards the class and window tables and each window's fields;
// it is never held while a window procedure runs. Each queue has its own mutex, and posting locks
// only that (after a short table lookup). A thread waiting for its queue waits under the kernel
// lock through Kernel::waitUntil, so that the platform clock (scaled or manual) governs it and
// kernel objects can later be waited for together with messages; whoever fills a queue wakes the
// kernel waiters afterwards. Lock order: kernel lock, then a queue mutex; the user lock is never
// taken inside either.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/user32.h"

namespace Bk::Platform::User {

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    UINT style = 0;
    HINSTANCE instance = nullptr;
    size_t windows = 0; // live windows of the class
};

struct MessageQueue;

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    WNDPROC proc = nullptr;
    DWORD threadId = 0;
    std::shared_ptr<MessageQueue> queue;
    HWND parent = nullptr;    // null for a top-level window
    bool messageOnly = false; // created under HWND_MESSAGE
    DWORD style = 0, exStyle = 0;
    std::u16string title;
    bool destroying = false; // DestroyWindow has begun
};

// A SendMessageW from another thread, waiting in the owner's inbox.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    std::atomic<bool> done{false};
};

struct MessageQueue {
    DWORD threadId = 0;
    std::mutex lock;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> inbox;
    bool quit = false;
    int quitCode = 0;
    bool alive = true; // false once its thread has ended

    // Under `lock`.
    bool hasIncomingLocked() const { return !inbox.empty(); }
};

std::recursive_mutex& userLock();

// A window that exists (including one being destroyed), or null.
std::shared_ptr<Window> findWindow(HWND hwnd);
// The windows whose parent is `hwnd`, or the top-level windows (not message-only) for null; in
// creation order.
std::vector<std::shared_ptr<Window>> childWindows(HWND parent);

// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> currentQueue();
// Runs the sends waiting in the calling thread's inbox.
void serveIncomingSends(MessageQueue& queue);
// Calls the window's procedure on the calling thread (its owner); 0 when the window is gone.
LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread has ended: its windows vanish without messages, and senders still waiting
// for it get 0.
void threadEnded(MessageQueue& queue);

} // namespace Bk::Platform::User
