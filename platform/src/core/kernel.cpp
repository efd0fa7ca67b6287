/*
 * Keeps the process's handle table, the per-thread last error and the wait on one or several
 * kernel objects. A handle value is a slot index plus one, times 4, so zero and values that are
 * not multiples of 4 are never valid handles. Closed slots go on a free list and are reused, last
 * freed first. waitForObjects checks readiness under the kernel lock. It may then spin for a short
 * time, watching the wake generation, and finally sleeps in waitUntil until the objects are ready
 * or the deadline passes.
 */
#include "core/kernel.h"

#include <sched.h>

#include <algorithm>
#include <vector>

namespace Bk::Platform::Kernel {

namespace {

constexpr uintptr_t kHandleStep = 4;

struct HandleTable {
    std::mutex lock;
    std::vector<std::shared_ptr<Object>> slots; // slot i is handle (i + 1) * 4
    std::vector<size_t> free;
};

HandleTable& table() {
    static HandleTable t;
    return t;
}

thread_local DWORD t_lastError = 0;

} // namespace

HANDLE insertHandle(std::shared_ptr<Object> object) {
    auto& t = table();
    std::lock_guard g(t.lock);
    size_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
        t.slots[index] = std::move(object);
    } else {
        index = t.slots.size();
        t.slots.push_back(std::move(object));
    }
    // Slot 0 gives handle 4 and slot 2 gives handle 12.
    return reinterpret_cast<HANDLE>((index + 1) * kHandleStep);
}

std::shared_ptr<Object> lookupHandle(HANDLE handle) {
    // The current-thread pseudo-handle is resolved before the arithmetic, since it is not in the
    // table.
    if (handle == GetCurrentThread()) return currentThreadObject();
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0) return nullptr;
    size_t index = value / kHandleStep - 1;
    auto& t = table();
    std::lock_guard g(t.lock);
    if (index >= t.slots.size()) return nullptr;
    return t.slots[index];
}

bool closeHandle(HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % kHandleStep != 0) return false;
    size_t index = value / kHandleStep - 1;
    std::shared_ptr<Object> object;
    {
        auto& t = table();
        std::lock_guard g(t.lock);
        if (index >= t.slots.size() || !t.slots[index]) return false;
        object = std::move(t.slots[index]);
        t.slots[index].reset();
        t.free.push_back(index);
    }
    // onClose runs after the table's lock is released, with this function holding the last
    // reference taken from the slot.
    object->onClose();
    return true;
}

size_t openHandles() {
    auto& t = table();
    std::lock_guard g(t.lock);
    // Objects the runtime owns itself are left out of the count.
    return static_cast<size_t>(
        std::count_if(t.slots.begin(), t.slots.end(), [](const auto& o) { return o && !o->ownedByRuntime(); }));
}

void setLastError(DWORD error) {
    t_lastError = error;
}

DWORD lastError() {
    return t_lastError;
}

// Worked out once: spinning is used only when this process may run on more than one CPU.
bool spinningHelps() {
    static const bool helps = [] {
        cpu_set_t set;
        return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 1;
    }();
    return helps;
}

DWORD waitForObjects(const std::shared_ptr<Object>* objects, DWORD count, bool waitAll, DWORD milliseconds) {
    for (DWORD i = 0; i < count; ++i) {
        if (!objects[i] || !objects[i]->waitable()) {
            setLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    TimeBase base = TimeBase::Platform;
    for (DWORD i = 0; i < count; ++i)
        if (objects[i]->deviceRequests.load(std::memory_order_relaxed) > 0) base = TimeBase::Devices;
    int64_t deadline = deadlineAfter(milliseconds, base);
    DWORD result = WAIT_TIMEOUT;
    auto ready = [&] {
        // In wait-all mode, nothing is consumed unless every object is signalled, so a partial set
        // is never taken.
        if (waitAll) {
            for (DWORD i = 0; i < count; ++i)
                if (!objects[i]->signalled()) return false;
            for (DWORD i = 0; i < count; ++i)
                objects[i]->consume();
            result = WAIT_OBJECT_0;
            return true;
        }
        // When several objects are signalled, the lowest index wins and only that one is consumed.
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->signalled()) {
                objects[i]->consume();
                result = WAIT_OBJECT_0 + i;
                return true;
            }
        }
        return false;
    };
    const void* keys[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i)
        keys[i] = objects[i].get();
    std::unique_lock lock(kernelLock());
    // A zero timeout makes a single check under the lock and never sleeps.
    if (milliseconds == 0) {
        ready();
        return result;
    }
    // The generation is read under the lock before checking. Any wake-up after that check changes
    // it, so the spin loop below cannot miss one.
    uint64_t seen = wakeGeneration();
    if (ready()) return result;
    lock.unlock();
    for (auto until = std::chrono::steady_clock::now() + kSpinBeforeSleeping;
         spinningHelps() && std::chrono::steady_clock::now() < until;) {
        // Pauses in bursts of up to 16 and takes the kernel lock only after the generation has
        // moved.
        for (int i = 0; i < 16 && wakeGeneration() == seen; ++i) spinPause();
        if (wakeGeneration() == seen) continue;
        std::lock_guard g(kernelLock());
        seen = wakeGeneration();
        if (ready()) return result;
    }
    lock.lock();
    // The lock is taken again before sleeping, so readiness is checked afresh under it.
    waitUntil(lock, deadline, WaitKeys(keys, count), ready, base);
    return result;
}

} // namespace Bk::Platform::Kernel
