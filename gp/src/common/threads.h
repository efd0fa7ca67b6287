// Threads, the GUI thread's record, lock objects, the library's TLS slot, COM start-up and the
// performance-counter clock.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace Bk::GP {

class ThreadDefinitions {};

class Thread : public ThreadDefinitions {
public:
    virtual ~Thread() { name.clear(); }
    virtual void run() = 0;

    // The library's thread-local storage slot; 0 means none.
    static void allocTlsSlot();
    static void freeTlsSlot();
    static uint32_t tlsSlot();

    HANDLE getHandle() const { return handle; }
    uint32_t getThreadId() const { return threadId; }

protected:
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    HANDLE handle = nullptr;
    uint32_t threadId = 0;
    uint8_t flags = 0;
    std::string name;
};

// The record of the GUI thread, made once by the library's start-up.
class MainThread : public Thread {
public:
    MainThread();
    ~MainThread() override;
    void run() override {}

    static bool create();
    static void destroy();
    // The current record, or null.
    static MainThread* current();
};

// A re-entrant lock: a critical section and whether it is initialised. Its block comes from pool A;
// holders keep a pointer, null when they have none.
struct Mutex {
    CRITICAL_SECTION section;
    uint8_t initialised;

    static bool create(Mutex*& holder);
    static void destroy(Mutex*& holder);
};

class ScopedLock {
public:
    explicit ScopedLock(CRITICAL_SECTION* section) : section(section) { lock(); }
    explicit ScopedLock(Mutex* mutex) : ScopedLock(mutex ? &mutex->section : nullptr) {}
    ~ScopedLock() { unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

    void lock() {
        if (section && !held) {
            EnterCriticalSection(section);
            held = true;
        }
    }
    void unlock() {
        if (held) {
            LeaveCriticalSection(section);
            held = false;
        }
    }

private:
    CRITICAL_SECTION* section;
    bool held = false;
};

// COM on the GUI thread.
bool initThreadCom();
void shutdownComObjects();
// The thread that initialised COM, 0 when none.
uint32_t comThreadId();

class Clock {
public:
    static int64_t now();
    // Milliseconds of a performance-counter value.
    static int64_t toMilliseconds(int64_t value);
};

} // namespace Bk::GP
