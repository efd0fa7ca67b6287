// The kernel core shared by every module of the layer: the handle table, the kernel lock under
// which every waitable object changes state, and the waits themselves.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>

#include "win32/kernel32.h"

namespace Bk::Platform::Kernel {

// A kernel object behind a HANDLE. Waitable objects override signalled/consume; both are called
// with the kernel lock held.
class Object {
public:
    virtual ~Object() = default;
    virtual bool waitable() const { return false; }
    virtual bool signalled() const { return false; }
    // A wait was satisfied by this object: auto-reset events reset, semaphores count down.
    virtual void consume() {}
    // The handle is being closed (the object may live on through other handles or references).
    virtual void onClose() {}
    // A handle the runtime keeps for itself (the one of a C runtime descriptor), which callers
    // never close.
    virtual bool ownedByRuntime() const { return false; }

    // Requests to a simulated device that will signal this object and have not finished: a wait
    // on it times out in the devices' time (see holdClockAt).
    std::atomic<int> deviceRequests{0};
};

// The one lock under which waitable objects change state and waiters examine them.
std::mutex& kernelLock();

// Wake-ups. A waiter names what it waits for: its keys, the addresses of the objects, queues or
// requests concerned. A wake-up names one key and wakes only the waiters of that key, each on its
// own condition variable, so that a post or a completion does not wake every sleeping thread. The
// Locked form is called with the kernel lock held (after changing an object's state under it); the
// other takes the lock itself, so that a waiter between its check and its sleep cannot miss it.
void wakeWaitersLocked(const void* key);
void wakeWaiters(const void* key);
// Counts the wake-ups above, so that a spinning waiter can tell, without the lock, that it is
// worth looking again.
uint64_t wakeGeneration();

// Handle table. Handles are small multiples of 4, never null and never a pseudo handle.
HANDLE insertHandle(std::shared_ptr<Object> object);
std::shared_ptr<Object> lookupHandle(HANDLE handle);
template <class T> std::shared_ptr<T> lookupHandleAs(HANDLE handle) {
    return std::dynamic_pointer_cast<T>(lookupHandle(handle));
}
// Removes the handle; false when it was not in the table.
bool closeHandle(HANDLE handle);

// Handles callers opened and have not closed (the runtime's own not counted).
size_t openHandles();
// Signals an event object without a handle to it (a completion whose caller may have closed its
// handle meanwhile); false when the object is no event.
bool setEventObject(const std::shared_ptr<Object>& object);
// The kernel object of the calling thread (what GetCurrentThread stands for).
std::shared_ptr<Object> currentThreadObject();

// The calling thread's last error.
void setLastError(DWORD error);
DWORD lastError();

// Two readings of time. Platform time runs on whatever the program does. The simulated devices'
// time is platform time held no later than `micros` until the hold moves on (INT64_MAX: none):
// the driver stand-in holds it at the time of the devices' next due work, so that on a loaded
// machine a device is never late in its own time, and a time-out of a request to it cannot pass
// before an answer that was due earlier. Nothing else waits for the stand-in.
enum class TimeBase { Platform, Devices };
void holdClockAt(int64_t micros);
int64_t deviceNowMicros();

// Waits under the platform clock, or the devices' when an object awaits a device request:
// returns WAIT_OBJECT_0 + i, WAIT_TIMEOUT or WAIT_FAILED.
DWORD waitForObjects(const std::shared_ptr<Object>* objects, DWORD count, bool waitAll, DWORD milliseconds);

using WaitKeys = std::span<const void* const>;

// A waiter registered for its keys while it waits; kept in the kernel's list under the kernel lock.
struct WaitBlock {
    WaitBlock(WaitKeys keys, bool timed, TimeBase base);
    ~WaitBlock();
    WaitBlock(const WaitBlock&) = delete;
    WaitBlock& operator=(const WaitBlock&) = delete;

    std::condition_variable wake;
    WaitKeys keys;
    bool timed;
    TimeBase base;
    // The deadline of a timed sleep under way, else -1; under the kernel lock.
    int64_t sleepingUntil = -1;
    WaitBlock* previous = nullptr;
    WaitBlock* next = nullptr;
};

// One wait step under the kernel lock: sleeps until a wake-up of one of the block's keys, a clock
// change, or the deadline in the block's time; false once the deadline has passed.
bool waitStep(std::unique_lock<std::mutex>& lock, int64_t deadlineMicros, WaitBlock& block);

// Blocks until pred() holds (checked under the kernel lock) or the deadline passes in `base`.
// deadlineMicros < 0 means no deadline; a wait without keys ends only at its deadline. Returns
// whether pred() held.
template <class Pred>
bool waitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineMicros, WaitKeys keys, Pred pred,
               TimeBase base = TimeBase::Platform) {
    if (pred()) return true;
    WaitBlock block(keys, deadlineMicros >= 0, base);
    while (!pred()) {
        if (!waitStep(lock, deadlineMicros, block)) return pred();
    }
    return true;
}

template <class Pred>
bool waitUntil(std::unique_lock<std::mutex>& lock, int64_t deadlineMicros, const void* key, Pred pred,
               TimeBase base = TimeBase::Platform) {
    const void* keys[] = {key};
    return waitUntil(lock, deadlineMicros, WaitKeys(keys), pred, base);
}

// A thread about to sleep in a wait looks again for this long first: device requests complete
// within microseconds, sooner than a sleeping thread is woken on many (virtual) machines.
constexpr std::chrono::microseconds kSpinBeforeSleeping{50};
// Spinning only helps while the thread that will wake us runs on another CPU.
bool spinningHelps();
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Platform time now, in microseconds; and the deadline `milliseconds` from now in `base`'s time
// (-1 for INFINITE).
int64_t nowMicros();
int64_t deadlineAfter(DWORD milliseconds, TimeBase base = TimeBase::Platform);

} // namespace Bk::Platform::Kernel
