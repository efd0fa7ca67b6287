/*
 * Keeps the process-wide state behind the thread types: the library's one TLS slot, the GUI
 * thread's record, locks whose memory comes from pool A, and the id of the thread that started
 * COM. MainThread::create allocates a record only when no record is current, and destroy deletes
 * only the record that create allocated, so a record built by other code stays with that code.
 * Mutex::create takes its block from pool A under the pool's own lock, so pool A must be acquired
 * first. initThreadCom records the calling thread and creates the COM mutex, and
 * shutdownComObjects clears both.
 */
#include "common/threads.h"

#include "common/allocators.h"
#include "common/system_info.h"

namespace Bk::GP {

namespace {
MainThread* g_currentMainThread = nullptr;
MainThread* g_createdMainThread = nullptr;
bool g_mainThreadCreated = false;

uint32_t g_tlsSlot = 0;
bool g_tlsAllocated = false;

uint32_t g_comThreadId = 0;
Mutex* g_comMutex = nullptr;
} // namespace

void Thread::allocTlsSlot() {
    if (g_tlsAllocated) return;
    DWORD index = TlsAlloc();
    // A failed TlsAlloc leaves slot 0, which tlsSlot callers read as none, but the flag is still
    // set, so later calls do not try again.
    g_tlsSlot = index == TLS_OUT_OF_INDEXES ? 0 : index;
    g_tlsAllocated = true;
}

void Thread::freeTlsSlot() {
    // Slot 0 means none and is not freed; the flag is cleared in every case, so the next
    // allocTlsSlot allocates again.
    if (g_tlsSlot != 0) TlsFree(g_tlsSlot);
    g_tlsSlot = 0;
    g_tlsAllocated = false;
}

uint32_t Thread::tlsSlot() {
    return g_tlsSlot;
}

MainThread::MainThread() {
    HANDLE real = nullptr;
    // GetCurrentThread gives a pseudo-handle that only has meaning inside the calling thread, so
    // it is duplicated into a real handle that other threads can use and that the destructor
    // closes.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &real, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    handle = real;
    threadId = GetCurrentThreadId();
    // Constructing a record makes it current, whoever constructs it.
    g_currentMainThread = this;
}

MainThread::~MainThread() {
    if (handle) CloseHandle(handle);
    handle = nullptr;
    threadId = 0;
    if (g_currentMainThread == this) g_currentMainThread = nullptr;
}

bool MainThread::create() {
    // Only the first call after start-up, or after destroy, returns true; later calls return false
    // and leave the record alone.
    if (g_mainThreadCreated) return false;
    g_mainThreadCreated = true;
    if (!g_currentMainThread) g_createdMainThread = new MainThread();
    return true;
}

void MainThread::destroy() {
    // The record is deleted only when create allocated it and it is still current; any other
    // record is only forgotten.
    if (g_createdMainThread && g_createdMainThread == g_currentMainThread) delete g_createdMainThread;
    g_createdMainThread = nullptr;
    g_currentMainThread = nullptr;
    g_mainThreadCreated = false;
}

MainThread* MainThread::current() {
    return g_currentMainThread;
}

bool Mutex::create(Mutex*& holder) {
    // A holder that already has a lock keeps it, so a second create succeeds without allocating.
    if (holder) return true;
    CRITICAL_SECTION* poolLock = allocatorA::lock();
    // Returns false without allocating when pool A has no lock or has not been acquired.
    if (!poolLock || !allocatorA::isAcquired()) return false;
    void* block;
    {
        // Only the allocation runs under the pool lock; the critical section is set up after the
        // guard has released it.
        ScopedLock guard(poolLock);
        try {
            block = allocatorA::pool().allocate();
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    auto* mutex = static_cast<Mutex*>(block);
    InitializeCriticalSection(&mutex->section);
    mutex->initialised = 1;
    holder = mutex;
    return true;
}

void Mutex::destroy(Mutex*& holder) {
    if (!holder) return;
    if (holder->initialised) DeleteCriticalSection(&holder->section);
    holder->initialised = 0;
    if (CRITICAL_SECTION* poolLock = allocatorA::lock()) {
        ScopedLock guard(poolLock);
        allocatorA::pool().free(holder);
    }
    holder = nullptr;
}

bool initThreadCom() {
    // The elevation flag is refreshed on every call, including calls that return false because COM
    // was already started.
    SystemInfo::setElevated(SystemInfo::isElevated());
    if (g_comThreadId != 0) return false;
    HRESULT hr = CoInitialize(nullptr);
    // S_FALSE means COM was already initialised on this thread, and it still counts as success.
    if (hr != S_OK && hr != S_FALSE) return false;
    g_comThreadId = GetCurrentThreadId();
    Mutex::create(g_comMutex);
    return true;
}

void shutdownComObjects() {
    if (g_comThreadId == 0) return;
    CoUninitialize();
    g_comThreadId = 0;
    Mutex::destroy(g_comMutex);
}

uint32_t comThreadId() {
    return g_comThreadId;
}

int64_t Clock::now() {
    LARGE_INTEGER value;
    QueryPerformanceCounter(&value);
    return value.QuadPart;
}

int64_t Clock::toMilliseconds(int64_t value) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    auto divisor = static_cast<uint32_t>(frequency.QuadPart);
    // A zero frequency gives 0 instead of a division by zero.
    if (divisor == 0) return 0;
    // In 128 bits: value x 1000 overflows 64 bits after months of uptime at 10 MHz.
    return static_cast<int64_t>(static_cast<__int128>(value) * 1000 / divisor);
}

} // namespace Bk::GP
