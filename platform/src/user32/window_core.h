// The window core shared by user32's modules: classes, windows and their tree, the per-thread
// message queues, and the desktop's input state.
//
// Locks (the whole order is in platform/README.md):
// - The user lock (a plain mutex; functions named ...Locked expect it held) guards the class and
//   window tables, the window tree and every window field not listed under the queue lock, and the
//   desktop state (foreground, capture, pointer, asynchronous key state, leave tracking). It is
//   never taken while another lock is held, and never held while a window procedure or the
//   presenter runs.
// - Each queue's lock guards what message retrieval needs: posted messages, the inbox of sends,
//   input, timers, the quit request, and its windows' update regions. Taken after the kernel lock
//   (a waiting thread checks its queue under both) or after the user lock, never before them.
// - A surface's lock is a leaf.
// Waiting threads sleep in Kernel::waitUntil keyed by their queue; whoever fills a queue wakes that
// key after releasing the queue's lock.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "user32/presenter.h"
#include "user32/region.h"

namespace Bk::Platform::User {

struct WindowClass {
    std::u16string name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    UINT style = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    int windowExtra = 0;
    bool builtIn = false;
    size_t windows = 0; // live windows of the class
};

struct MessageQueue;

// A top-level window's retained surface with the damage not yet handed to the presenter (under
// the surface's lock).
struct WindowSurface {
    HWND topLevel = nullptr;
    std::shared_ptr<Surface> pixels = std::make_shared<Surface>();
    Region damage;
};

struct Window {
    // Fixed at creation.
    HWND handle = nullptr;
    std::shared_ptr<WindowClass> windowClass;
    DWORD threadId = 0;
    std::shared_ptr<MessageQueue> queue;
    bool messageOnly = false;

    // Under the user lock.
    WNDPROC proc = nullptr;
    Window* parent = nullptr;      // the desktop for a top-level window, the message root for a message-only one
    std::vector<Window*> children; // z-order, topmost first
    HWND owner = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    std::u16string title;
    RECT windowRect{}; // in the parent's client coordinates (screen for a top-level window)
    RECT clientRect{}; // likewise
    ShowState show = ShowState::Normal; // Normal, Minimized or Maximized; visibility is WS_VISIBLE
    RECT normalRect{};                  // the restored window rectangle
    POINT minPosition{-1, -1};
    POINT maxPosition{-1, -1};
    bool restoreToMaximized = false;
    bool positionChosen = true;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::shared_ptr<WindowSurface> surface; // top-level windows that are not message-only
    bool presented = false;                 // the presenter knows it
    HDC ownDC = nullptr;                    // CS_OWNDC
    bool destroying = false;                // DestroyWindow has begun
    bool logging = false;                   // the test kit's message log

    // Under the queue's lock.
    Region update;
    bool erasePending = false;
    bool paintable = false; // visible (with every ancestor) and not minimised
    bool gone = false;      // destroyed: no more WM_PAINT or posts
};

// A SendMessageW from another thread waiting in the owner's inbox, or work for the owner's thread
// (activation, configure, display changes) that nobody waits for.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    std::function<void()> task;
    std::atomic<bool> done{false};
};

// Input waiting in a queue; turned into a message when retrieved.
struct InputEvent {
    UINT message = 0; // WM_MOUSEMOVE ... WM_MOUSEHWHEEL, WM_KEYDOWN/WM_KEYUP, WM_INPUT
    HWND hwnd = nullptr; // mouse: the target window; keys: chosen at retrieval
    POINT pt{};          // screen
    DWORD time = 0;
    WPARAM wParam = 0;
    bool captured = false;
    // Keys.
    KeyEvent key;
    bool wasDown = false;
    // Raw mouse motion.
    LONG dx = 0;
    LONG dy = 0;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT period = 0;
    TIMERPROC proc = nullptr;
    int64_t due = 0; // platform µs
};

struct MessageQueue {
    DWORD threadId = 0;
    std::mutex lock;
    // Under `lock`.
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> inbox;
    std::deque<InputEvent> input;
    std::vector<Timer> timers;
    std::vector<std::shared_ptr<Window>> painting; // windows with an update region
    bool quit = false;
    int quitCode = 0;
    bool alive = true;           // false once its thread has ended
    UINT arrived = 0; // QS_* bits of what arrived since the thread last looked
    // When the owner thread last looked at its queue (platform microseconds) and whether it waits
    // on it now, read by the presenter to tell a busy thread from a hung one.
    std::atomic<int64_t> lookedAt{0};
    std::atomic<int> waiting{0};

    // The owner thread's own state (no lock: only that thread touches it).
    HWND active = nullptr;
    HWND focus = nullptr;
    HCURSOR cursor = nullptr;
    HWND cursorWindow = nullptr; // the top-level window the presenter last heard the cursor for
    HCURSOR cursorShown = nullptr;
    std::array<BYTE, 256> keys{}; // GetKeyState
    DWORD lastTime = 0;
    POINT lastPos{};
    struct Click {
        UINT message = 0;
        HWND hwnd = nullptr;
        DWORD time = 0;
        POINT pt{};
    } lastClick;
    MSG lastKey{};
    std::optional<uint32_t> lastKeyLookup; // the presenter's keysym of lastKey
    std::deque<std::pair<uintptr_t, RAWINPUT>> rawInputs;
    uintptr_t nextRawInput = 0;

    bool hasIncomingLocked() const { return !inbox.empty(); }
};

// ---- the user lock and the tables ----------------------------------------------------------------
std::mutex& userLock();
using UserLock = std::unique_lock<std::mutex>;

std::shared_ptr<Window> findWindowLocked(HWND hwnd);
// A window that exists (including one being destroyed), or null.
std::shared_ptr<Window> findWindow(HWND hwnd);
// The window's top-level ancestor (itself for a top-level window), or null.
Window* topLevelOfLocked(Window* window);
bool isTopLevelLocked(const Window& window);
// Visible with every ancestor.
bool reallyVisibleLocked(const Window& window);
// The desktop's children (top-level windows, z-order) or the windows under `parent`.
std::vector<std::shared_ptr<Window>> childWindows(HWND parent);
Window& desktopLocked();
// The parent of the message-only windows.
Window& messageRootLocked();
// Every window, in creation order.
std::vector<std::shared_ptr<Window>> allWindows();

// ---- queues -------------------------------------------------------------------------------------------
// The calling thread's queue, made on first use.
std::shared_ptr<MessageQueue> currentQueue();
// The queue of a thread that has one and has not ended, or null.
std::shared_ptr<MessageQueue> queueOfThread(DWORD threadId);
// Runs the sends and tasks waiting in the calling thread's inbox.
void serveIncomingSends(MessageQueue& queue);
// Queues work for the queue's thread without waiting for it; false when the thread has ended.
bool postTask(MessageQueue& queue, std::function<void()> task);
// A message posted to the queue (under one hold of its lock: false when its thread has ended, or
// the window it is for, when given, is gone).
bool postToQueue(MessageQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                 const Window* window = nullptr);
// Marks what arrived and wakes the queue's waiter; call without the queue's lock.
void wakeQueue(MessageQueue& queue, UINT arrivedBits);
// Queues a send (or a task) for the queue's thread and waits until it was served, serving the
// sends to the calling thread meanwhile; false when that thread has ended (or ends first).
bool sendAndWait(MessageQueue& queue, const std::shared_ptr<SentMessage>& sent);

// Waits until `done` (whose state changes are woken by `key`), serving the calling thread's
// incoming sends meanwhile.
void waitServingSends(const void* key, const std::function<bool()>& done);

// Calls the window's procedure on the calling thread (its owner); 0 when the window is gone.
LRESULT callWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The procedure call for a message of the queue (DispatchMessageW), for the message log.
LRESULT dispatchToWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Same-thread sends are direct calls; other threads' windows get a send that waits.
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The calling thread has ended: its windows vanish without messages, and senders still waiting
// for it get 0.
void threadEnded(MessageQueue& queue);

// ---- painting -------------------------------------------------------------------------------------
// Adds to (or with validate, takes from) a window's update region, in client coordinates; null is
// the whole client area.
void invalidateWindow(const std::shared_ptr<Window>& window, const RECT* rect, bool erase, bool validate = false);
// Recomputes whether the window and its descendants can get WM_PAINT.
void refreshPaintable(const std::shared_ptr<Window>& window);
void dropUpdateRegion(const std::shared_ptr<Window>& window);
// Hands the damage of the calling thread's drawing to the presenter.
void flushDamage();
void noteDamage(const std::shared_ptr<WindowSurface>& surface);

// ---- geometry and show state ----------------------------------------------------------------------
// Flags SetWindowPos adds for WM_WINDOWPOSCHANGED (their Win32 values): the client area kept its
// size, or its place; the default procedure then sends no WM_SIZE, or no WM_MOVE.
constexpr UINT kNoClientSize = 0x0800;
constexpr UINT kNoClientMove = 0x1000;
// The top-left of the window's client area in screen coordinates.
POINT clientOriginOnScreenLocked(const Window& window);
// The client area's offset inside its top-level window's client area.
POINT offsetInTopLevelLocked(const Window& window);
WPARAM sizeTypeLocked(const Window& window);
// Window sizes stay within what X can show (its sizes and coordinates are 16-bit), positions within
// a range where sums and differences of coordinates along the window tree cannot overflow.
constexpr LONG kMaxExtent = 32767;
constexpr LONG kMaxPosition = 1 << 24;
// The rectangle at (x, y) of cx by cy brought within those bounds; a negative size is 0.
RECT boundedRect(int64_t x, int64_t y, int64_t cx, int64_t cy);
// A surface or DIB section holds at most this many pixels (256 MiB): a window or bitmap beyond it
// is refused with ERROR_NOT_ENOUGH_MEMORY, as is one the system has no memory for.
constexpr size_t kMaxSurfacePixels = size_t{1} << 26;
// Resizes the surface of a top-level window (not while it is minimised) to a new client size,
// contents kept where they overlap; false, with nothing changed, when that size does not fit.
bool resizeSurfaceLocked(Window& window, LONG width, LONG height);
// SetWindowPos without the presenter hearing about it (a configure from the window manager).
BOOL setWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags, bool fromPresenter);
BOOL showWindow(HWND hwnd, int command, bool fromPresenter);
// The system's MINMAXINFO for the window, sent through WM_GETMINMAXINFO.
MINMAXINFO queryMinMax(HWND hwnd);

// ---- activation, focus, capture ------------------------------------------------------------------
// The desktop's input state, under the user lock.
struct DesktopState {
    HWND foreground = nullptr;
    HWND capture = nullptr;
    bool captureGrabbed = false; // the presenter grabbed the pointer for it
    POINT pointer{};
    std::array<BYTE, 256> keys{}; // GetAsyncKeyState: 0x80 down, 0x01 toggled
    HWND tracked = nullptr;       // TrackMouseEvent(TME_LEAVE)
    HWND pointerWindow = nullptr; // the window the pointer is over, as far as this program knows
    bool pointerInClient = false; // ... and whether over its client area
    // Raw mouse input: the registering thread's queue and the target window (null: the focus).
    std::weak_ptr<MessageQueue> rawQueue;
    HWND rawTarget = nullptr;
};
DesktopState& desktopStateLocked();

// Activates a top-level window of the calling thread (null deactivates), with the message sequence.
void activateWindow(HWND hwnd, WORD how, bool tellPresenter);
// The window lost the foreground to something outside this thread (another thread or program).
void deactivateThread(MessageQueue& queue, HWND newForeground);
// A window going away (hidden, minimised, destroyed): hand its focus, activation and capture on.
// With `quietly` (its thread has ended) no message is sent.
void windowLeaving(const std::shared_ptr<Window>& window, bool quietly = false);

// ---- input ------------------------------------------------------------------------------------------
// Takes the first input event of the queue that the filter lets through and turns it into a message
// (sending WM_NCHITTEST, WM_MOUSEACTIVATE and WM_SETCURSOR on the way when it is removed).
struct RetrievalFilter {
    HWND hwnd = nullptr;       // null: any; (HWND)-1: thread messages only
    std::vector<HWND> windows; // hwnd and its descendants, found before the queue is looked at
    UINT min = 0;
    UINT max = 0;
    UINT kinds = QS_ALLINPUT; // from PM_QS_*
    bool rangeHas(UINT message) const { return (min == 0 && max == 0) || (message >= min && message <= max); }
    bool windowHas(HWND target) const;
};
bool inputMatchesLocked(const MessageQueue& queue, const InputEvent& event, const RetrievalFilter& filter);
// Turns a removed input event into its message on the owner's thread; false when it is swallowed.
bool processInput(MessageQueue& queue, InputEvent event, MSG& msg);
// What the message would be without removing it (PM_NOREMOVE).
MSG previewInput(const MessageQueue& queue, const InputEvent& event);
void releaseCaptureOf(HWND hwnd);
// The pointer may have left a window whose leave is tracked.
void checkLeaveTracking();

// ---- the test kit's hooks -------------------------------------------------------------------------------
void logMessage(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool dispatched);
bool takeRegisterClassFailure();
bool takeCreateWindowFailure();
size_t liveTimers();
// Classes registered by the program (the built-in ones excluded).
size_t userClassCount();
void resetDesktopFacts();

} // namespace Bk::Platform::User
