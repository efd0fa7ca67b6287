/*
 * Gives each thread a kernel object with a Windows-style id. Threads started by CreateThread get
 * one up front; any other thread gets one the first time it is asked. A thread-local slot holds
 * the object, and when the thread ends it marks the object finished and wakes waiters under the
 * kernel lock; the exit code is stored just before, under the same lock. Process and
 * current-thread handles are fixed pseudo-values.
 */
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/kernel.h"

using namespace Bk::Platform;

namespace {

class ThreadObject : public Kernel::Object {
public:
    explicit ThreadObject(DWORD id) : id(id) {}
    bool waitable() const override { return true; }
    // Waits end once the slot's destructor sets finished; exitCode reads STILL_ACTIVE until the
    // start routine returns.
    bool signalled() const override { return finished; }
    const DWORD id;
    bool finished = false;
    DWORD exitCode = STILL_ACTIVE;
};

// Thread ids are non-zero multiples of 4, as on Windows.
std::atomic<DWORD> g_nextThreadId{0x104};

// The calling thread's kernel object, made on first use; signalled when the thread ends.
struct ThreadSlot {
    std::shared_ptr<ThreadObject> object;
    // Runs when the thread's thread_local storage is torn down, after the start routine has stored
    // its exit code, so woken waiters already see that code.
    ~ThreadSlot() {
        if (!object) return;
        std::lock_guard g(Kernel::kernelLock());
        object->finished = true;
        Kernel::wakeWaitersLocked(object.get());
    }
    ThreadObject& get() {
        if (!object) object = std::make_shared<ThreadObject>(g_nextThreadId.fetch_add(4));
        return *object;
    }
};
thread_local ThreadSlot t_thread;

} // namespace

std::shared_ptr<Kernel::Object> Kernel::currentThreadObject() {
    t_thread.get();
    return t_thread.object;
}

HANDLE WINAPI GetCurrentProcess() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

HANDLE WINAPI GetCurrentThread() {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));
}

DWORD WINAPI GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

DWORD WINAPI GetCurrentThreadId() {
    return t_thread.get().id;
}

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress,
                           LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    // Only immediate start is accepted; any creation flag fails.
    if (!lpStartAddress || dwCreationFlags != 0) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>(g_nextThreadId.fetch_add(4));
    HANDLE handle = Kernel::insertHandle(object);
    if (lpThreadId) *lpThreadId = object->id;
    std::thread([object, lpStartAddress, lpParameter]() mutable {
        // Bound before the routine runs, so GetCurrentThreadId inside it returns the id already
        // handed out, and the slot signals this object at exit.
        t_thread.object = object;
        DWORD code = lpStartAddress(lpParameter);
        std::lock_guard g(Kernel::kernelLock());
        object->exitCode = code;
    }).detach();
    return handle;
}

BOOL WINAPI GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    auto object = Kernel::lookupHandleAs<ThreadObject>(hThread);
    if (!object || !lpExitCode) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard g(Kernel::kernelLock());
    *lpExitCode = object->exitCode;
    return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE Thread) {
    auto object = Kernel::lookupHandleAs<ThreadObject>(Thread);
    if (!object) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return object->id;
}
