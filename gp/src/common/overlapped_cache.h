// Per-thread OVERLAPPED records for several threads issuing I/O on one shared handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include <windows.h>

#include "common/threads.h"

namespace Bk::GP {

// Readers share, one writer excludes everyone. State: bits 0-15 readers holding, bits 16-29
// readers waiting, bit 30 a writer holding or waiting.
class ReadWriteLock {
public:
    static constexpr uint32_t kReaderMask = 0xFFFF;
    static constexpr uint32_t kWaitingOne = 0x10000;
    static constexpr uint32_t kWaitingMask = 0x3FFF0000;
    static constexpr uint32_t kWriter = 0x40000000;

    ReadWriteLock();
    ~ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;

    void lockShared();
    void unlockShared();
    void lockExclusive();
    void unlockExclusive();

    // The state word (see above), for tests.
    uint32_t currentState() const { return state.load(); }

private:
    Mutex* writersMutex();

    std::atomic<uint32_t> state{0};
    HANDLE writerWake = nullptr;
    HANDLE readerWait = nullptr;
    std::atomic<Mutex*> writers{nullptr};
};

class ReadWriteLockGuard {
public:
    // Mode 0 or 1 shared, 2 exclusive.
    ReadWriteLockGuard(ReadWriteLock* lock, int32_t mode);
    ~ReadWriteLockGuard() { release(); }
    ReadWriteLockGuard(const ReadWriteLockGuard&) = delete;
    ReadWriteLockGuard& operator=(const ReadWriteLockGuard&) = delete;
    void release();

private:
    ReadWriteLock* lock;
    int32_t mode;
    bool owns;
};

class ThreadOverlappedCache {
public:
    struct tRecord {
        OVERLAPPED overlapped0;
        HANDLE event0;
        OVERLAPPED overlapped1;
        HANDLE event1;
    };

    // Flag bit 0 activates the first slot of each record, bit 1 the second.
    explicit ThreadOverlappedCache(uint32_t flags);
    ~ThreadOverlappedCache();
    ThreadOverlappedCache(const ThreadOverlappedCache&) = delete;
    ThreadOverlappedCache& operator=(const ThreadOverlappedCache&) = delete;

    // The record of the thread, made on its first use; only that thread may use it.
    tRecord& get(uint32_t threadId);

private:
    std::map<uint32_t, tRecord> records;
    uint32_t flags;
    ReadWriteLock lock;
};

} // namespace Bk::GP
