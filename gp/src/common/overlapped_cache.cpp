/*
 * Implements a reader-writer lock built from a state word, a semaphore for waiting readers and an
 * auto-reset event for the writer, plus a per-thread cache of OVERLAPPED records. The state word
 * counts active readers in its reader bits, holds a writer bit, and counts waiting readers from
 * bit 16 up. Writers first take a mutex that serialises them, so at most one sets the writer bit
 * at a time. The mutex is made in the constructor, or at first exclusive use when pool A was not
 * yet acquired. ThreadOverlappedCache::get finds a thread's record under the shared lock and
 * creates a missing one under the exclusive lock.
 */
#include "common/overlapped_cache.h"

#include <cstring>

#include "common/allocators.h"
#include "common/diagnostics.h"

namespace Bk::GP {

ReadWriteLock::ReadWriteLock() {
    readerWait = CreateSemaphoreW(nullptr, 0, 1000000, nullptr);
    writerWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!writerWake) return;
    Mutex* made = nullptr;
    if (Mutex::create(made))
        writers.store(made);
    else if (allocatorA::isAcquired()) {
        CloseHandle(writerWake);
        writerWake = nullptr;
    }
    // Without pool A (a lock made before Bk::GP::init) the writers mutex is made at first use.
}

ReadWriteLock::~ReadWriteLock() {
    Mutex* made = writers.exchange(nullptr);
    Mutex::destroy(made);
    if (writerWake) CloseHandle(writerWake);
    if (readerWait) CloseHandle(readerWait);
}

Mutex* ReadWriteLock::writersMutex() {
    if (Mutex* existing = writers.load()) return existing;
    Mutex* made = nullptr;
    if (!Mutex::create(made))
        reportAssertion("gp/src/common/overlapped_cache", __LINE__,
                        "ReadWriteLock used before Bk::GP::init: pool A is not acquired");
    Mutex* expected = nullptr;
    if (!writers.compare_exchange_strong(expected, made)) {
        Mutex::destroy(made);
        return expected;
    }
    return made;
}

void ReadWriteLock::lockShared() {
    for (;;) {
        uint32_t value = state.load();
        // While a writer holds or waits for the lock, the reader registers as waiting, blocks on
        // the semaphore and then tries again.
        if (value & kWriter) {
            if (state.compare_exchange_weak(value, value + kWaitingOne))
                WaitForSingleObject(readerWait, INFINITE);
        } else if (state.compare_exchange_weak(value, value + 1)) {
            return;
        }
    }
}

void ReadWriteLock::unlockShared() {
    uint32_t before = state.fetch_sub(1);
    // The last reader leaving while a writer waits wakes that writer.
    if ((before & kReaderMask) == 1 && (before & kWriter)) SetEvent(writerWake);
}

void ReadWriteLock::lockExclusive() {
    EnterCriticalSection(&writersMutex()->section);
    uint32_t value = state.load();
    // Setting the writer bit first stops new readers; the writer then waits until the active
    // readers are gone.
    while (!state.compare_exchange_weak(value, value | kWriter)) {
    }
    while (state.load() & kReaderMask)
        WaitForSingleObject(writerWake, INFINITE);
}

void ReadWriteLock::unlockExclusive() {
    uint32_t value = state.load();
    while (!state.compare_exchange_weak(value, value & ~kWriter)) {
    }
    // One semaphore count is released for each reader registered as waiting, and their count is
    // taken out of the state.
    uint32_t waiting = (value & kWaitingMask) >> 16;
    state.fetch_sub(waiting * kWaitingOne);
    for (uint32_t i = 0; i < waiting; ++i)
        ReleaseSemaphore(readerWait, 1, nullptr);
    LeaveCriticalSection(&writers.load()->section);
}

ReadWriteLockGuard::ReadWriteLockGuard(ReadWriteLock* lock, int32_t mode)
    : lock(lock), mode(mode), owns(false) {
    if (!lock) return;
    // Modes 0 and 1 both lock shared and mode 2 locks exclusive; any other mode takes nothing and
    // owns stays false.
    if (mode == 0 || mode == 1)
        lock->lockShared();
    else if (mode == 2)
        lock->lockExclusive();
    else
        return;
    owns = true;
}

void ReadWriteLockGuard::release() {
    if (!owns) return;
    owns = false;
    if (mode == 0 || mode == 1)
        lock->unlockShared();
    else if (mode == 2)
        lock->unlockExclusive();
}

ThreadOverlappedCache::ThreadOverlappedCache(uint32_t flags) : flags(flags) {}

ThreadOverlappedCache::~ThreadOverlappedCache() {
    for (auto& [id, record] : records) {
        if (record.event0) CloseHandle(record.event0);
        if (record.event1) CloseHandle(record.event1);
    }
}

ThreadOverlappedCache::tRecord& ThreadOverlappedCache::get(uint32_t threadId) {
    lock.lockShared();
    auto found = records.find(threadId);
    if (found != records.end()) {
        tRecord& record = found->second;
        lock.unlockShared();
        return record;
    }
    lock.unlockShared();

    // No upgrade: only this thread inserts its own id, so nobody can insert it in between.
    ReadWriteLockGuard guard(&lock, 2);
    tRecord& record = records[threadId];
    // Zeroing the record leaves unused event handles null, which the destructor checks before
    // closing them.
    std::memset(&record, 0, sizeof(record));
    auto makeSlot = [](OVERLAPPED& overlapped, HANDLE& event) {
        std::memset(&overlapped, 0, sizeof(overlapped));
        event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        overlapped.hEvent = event;
    };
    // Flags bit 0 makes slot 0 and bit 1 makes slot 1, each with its own manual-reset event.
    if (flags & 1) makeSlot(record.overlapped0, record.event0);
    if (flags & 2) makeSlot(record.overlapped1, record.event1);
    return record;
}

} // namespace Bk::GP
