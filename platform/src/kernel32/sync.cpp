/*
 * Implements Win32 events, semaphores, waits, Sleep, critical sections and interlocked operations.
 * Events and semaphores are kernel objects in the shared handle table. Their state changes under
 * kernelLock, and their signalled and consume overrides decide what Kernel::waitForObjects sees
 * and takes. A set or a release wakes waiters while still holding that lock. Critical sections are
 * recursive pthread mutexes, and the interlocked calls use GCC atomic builtins with sequential
 * consistency.
 */
#include <atomic>
#include <thread>
#include <vector>

#include "core/kernel.h"

using namespace Bk::Platform;

namespace {

class Event : public Kernel::Object {
public:
    Event(bool manual, bool state) : manual(manual), state(state) {}
    bool waitable() const override { return true; }
    bool signalled() const override { return state; }
    void consume() override {
        // Only an auto-reset event is cleared by consume. A manual-reset one stays signalled until
        // ResetEvent.
        if (!manual) state = false;
    }
    const bool manual;
    bool state;
};

class Semaphore : public Kernel::Object {
public:
    Semaphore(LONG count, LONG maximum) : count(count), maximum(maximum) {}
    bool waitable() const override { return true; }
    bool signalled() const override { return count > 0; }
    // The semaphore is signalled while count is above zero, so each consume takes one unit.
    void consume() override { --count; }
    LONG count;
    const LONG maximum;
};

template <class T> std::shared_ptr<T> lookupOrFail(HANDLE h) {
    auto object = Kernel::lookupHandleAs<T>(h);
    // Both an unknown handle and a handle of another type report ERROR_INVALID_HANDLE.
    if (!object) Kernel::setLastError(ERROR_INVALID_HANDLE);
    return object;
}

} // namespace

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    // An empty name counts as no name.
    if (lpName && *lpName) {
        // Named objects are not needed by the system.
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return Kernel::insertHandle(std::make_shared<Event>(bManualReset != FALSE, bInitialState != FALSE));
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
    if (lpName && *lpName) {
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return CreateEventW(attributes, bManualReset, bInitialState, nullptr);
}

namespace Bk::Platform::Kernel {

bool setEventObject(const std::shared_ptr<Object>& object) {
    auto event = std::dynamic_pointer_cast<Event>(object);
    if (!event) return false;
    // The state changes and waiters are woken under the same lock, so a waiter cannot check
    // between the two and miss the signal.
    std::lock_guard g(kernelLock());
    event->state = true;
    wakeWaitersLocked(event.get());
    return true;
}

} // namespace Bk::Platform::Kernel

BOOL WINAPI SetEvent(HANDLE hEvent) {
    auto event = lookupOrFail<Event>(hEvent);
    if (!event) return FALSE;
    return Kernel::setEventObject(event);
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
    auto event = lookupOrFail<Event>(hEvent);
    if (!event) return FALSE;
    std::lock_guard g(Kernel::kernelLock());
    // Clearing the state needs no wake-up, because no waiter can newly succeed.
    event->state = false;
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCWSTR lpName) {
    // For example, an initial count of 3 with a maximum of 2 is refused, as is a maximum of 0.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (lpName && *lpName) {
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return Kernel::insertHandle(std::make_shared<Semaphore>(lInitialCount, lMaximumCount));
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LONG* lpPreviousCount) {
    auto semaphore = lookupOrFail<Semaphore>(hSemaphore);
    if (!semaphore) return FALSE;
    std::lock_guard g(Kernel::kernelLock());
    if (lReleaseCount <= 0) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The check is written as a difference so that count plus release cannot overflow. With
    // maximum 5 and count 3, a release of 2 succeeds and 3 fails, leaving the count unchanged.
    if (lReleaseCount > semaphore->maximum - semaphore->count) {
        Kernel::setLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (lpPreviousCount) *lpPreviousCount = semaphore->count;
    semaphore->count += lReleaseCount;
    Kernel::wakeWaitersLocked(semaphore.get());
    return TRUE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WINAPI WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                                    DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    std::shared_ptr<Kernel::Object> objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i)
        objects[i] = Kernel::lookupHandle(lpHandles[i]);
    if (bWaitAll) {
        // The same object twice in a wait-all is refused, as on Windows.
        for (DWORD i = 0; i < nCount; ++i)
            for (DWORD j = i + 1; j < nCount; ++j)
                if (objects[i] && objects[i] == objects[j]) {
                    Kernel::setLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
    }
    return Kernel::waitForObjects(objects, nCount, bWaitAll != FALSE, dwMilliseconds);
}

namespace {
// Counts calls to Sleep(INFINITE) and is never decremented.
std::atomic<int> g_sleepingForEver{0};
} // namespace

namespace Bk::Platform {
int sleepingForEver() {
    return g_sleepingForEver.load();
}
} // namespace Bk::Platform

void WINAPI Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    if (dwMilliseconds == INFINITE) ++g_sleepingForEver; // never returns
    std::unique_lock lock(Kernel::kernelLock());
    // The predicate never becomes true, so only the deadline ends the wait.
    Kernel::waitUntil(lock, Kernel::deadlineAfter(dwMilliseconds), Kernel::WaitKeys(), [] { return false; });
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The recursive mutex lets the owning thread enter again, and each enter needs a matching
    // leave.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&lpCriticalSection->Lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(&lpCriticalSection->Lock);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_lock(&lpCriticalSection->Lock);
}

BOOL WINAPI TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    // Any failure of trylock, including when another thread holds the lock, gives FALSE.
    return pthread_mutex_trylock(&lpCriticalSection->Lock) == 0;
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_unlock(&lpCriticalSection->Lock);
}

LONG WINAPI InterlockedIncrement(LONG volatile* Addend) {
    // InterlockedIncrement and InterlockedDecrement return the new value, while
    // InterlockedExchangeAdd and InterlockedExchange return the old one.
    return __atomic_add_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedDecrement(LONG volatile* Addend) {
    return __atomic_sub_fetch(Addend, 1, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}

LONG WINAPI InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    // On failure the builtin writes the current value into Comparand, and on success Comparand
    // already equals it. With *Destination 5, Comparand 5 and Exchange 9, the store happens and 5
    // is returned. With *Destination 7, nothing is stored and 7 is returned.
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return Comparand;
}

LONG WINAPI InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
