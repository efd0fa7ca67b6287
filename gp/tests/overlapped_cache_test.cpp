/*
 * Tests ThreadOverlappedCache, which gives each thread its own record of two OVERLAPPED structures
 * and their events, and tests ReadWriteLock with its guard. The cache's get takes a ReadWriteLock
 * whose writer mutex is allocated from pool A, so the fixture acquires pool A around each test.
 * The tests without the fixture check that the mutex is made at first use once the pool exists,
 * and that using the lock without the pool stops the process with a report. Handle counts from
 * Bk::Platform::openHandleCount show that the cache closes exactly the events it made.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "bkplatform/diagnostics.h"
#include "common/allocators.h"
#include "common/overlapped_cache.h"

using namespace Bk::GP;

namespace {

class OverlappedCacheTest : public ::testing::Test {
protected:
    void SetUp() override { allocatorA::acquire(); }
    void TearDown() override { allocatorA::release(); }
};

// Requires the event to be unsignalled, then signals it and waits twice with zero timeout. An
// auto-reset event is cleared by the first wait, so the second times out; a manual-reset event
// passes both. The event is then reset, so it is left unsignalled as found.
bool isManualResetUnsignalled(HANDLE event) {
    if (WaitForSingleObject(event, 0) != WAIT_TIMEOUT) return false;
    SetEvent(event);
    bool manual =
        WaitForSingleObject(event, 0) == WAIT_OBJECT_0 && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    ResetEvent(event);
    return manual;
}

} // namespace

TEST_F(OverlappedCacheTest, FlagsSelectTheSlotsAndTheDestructorClosesOnlyThose) {
    struct Case {
        uint32_t flags;
        bool first, second;
    } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}};
    for (auto& c : cases) {
        size_t handles = Bk::Platform::openHandleCount();
        {
            ThreadOverlappedCache cache(c.flags);
            // Taken after the cache exists, so the comparison below counts only the events made by
            // the first get.
            size_t withLock = Bk::Platform::openHandleCount();
            auto& record = cache.get(GetCurrentThreadId());
            EXPECT_EQ(record.event0 != nullptr, c.first);
            EXPECT_EQ(record.event1 != nullptr, c.second);
            EXPECT_EQ(record.overlapped0.hEvent, record.event0);
            EXPECT_EQ(record.overlapped1.hEvent, record.event1);
            for (HANDLE e : {record.event0, record.event1}) {
                if (e) {
                    EXPECT_TRUE(isManualResetUnsignalled(e));
                }
            }
            EXPECT_EQ(Bk::Platform::openHandleCount(), withLock + (c.first ? 1 : 0) + (c.second ? 1 : 0));
            EXPECT_EQ(&cache.get(GetCurrentThreadId()), &record) << "the same thread gets the same record";
        }
        // The destructor closes the events it made and nothing else, bringing the count back to
        // where it started.
        EXPECT_EQ(Bk::Platform::openHandleCount(), handles) << "flags " << c.flags;
    }
}

TEST_F(OverlappedCacheTest, ThreadedFirstUsesGetDistinctRecords) {
    // Flags 2, so each record has only event1, which is the handle compared below.
    ThreadOverlappedCache cache(2);
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<ThreadOverlappedCache::tRecord*> records(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            // Each thread waits until all eight have started, so their first get calls overlap as
            // much as possible.
            ++ready;
            while (ready < kThreads)
                std::this_thread::yield();
            records[i] = &cache.get(GetCurrentThreadId());
            EXPECT_EQ(records[i], &cache.get(GetCurrentThreadId()));
        });
    for (auto& t : threads)
        t.join();
    std::set<void*> distinctRecords, distinctEvents;
    for (auto* r : records) {
        distinctRecords.insert(r);
        distinctEvents.insert(r->event1);
    }
    // Eight distinct records and eight distinct non-null events: concurrent first uses neither
    // share a record nor lose one.
    EXPECT_EQ(distinctRecords.size(), size_t(kThreads));
    EXPECT_EQ(distinctEvents.size(), size_t(kThreads));
    EXPECT_EQ(distinctEvents.count(nullptr), 0u);
}

TEST_F(OverlappedCacheTest, ThreadedReadersNeverMeetAWriter) {
    ReadWriteLock lock;
    std::atomic<int> readersInside{0}, writersInside{0};
    std::atomic<bool> violation{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                // About one pass in five is a writer, falling on different iterations on each
                // thread.
                if ((i + t) % 5 == 0) {
                    ReadWriteLockGuard guard(&lock, 2);
                    // A writer must be alone: its increment must bring the count to exactly 1 with
                    // no reader inside.
                    if (++writersInside != 1 || readersInside != 0) violation = true;
                    --writersInside;
                } else {
                    // Odd and even threads use modes 1 and 0, both of which share.
                    ReadWriteLockGuard guard(&lock, t % 2);
                    ++readersInside;
                    if (writersInside != 0) violation = true;
                    --readersInside;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(violation);
}

TEST_F(OverlappedCacheTest, ThreadedReaderArrivingDuringAnExclusiveHoldWaitsForIt) {
    ReadWriteLock lock;
    lock.lockExclusive();
    std::atomic<bool> readerIn{false};
    std::thread reader([&] {
        lock.lockShared();
        readerIn = true;
        lock.unlockShared();
    });
    // The reader counts itself as waiting before it sleeps on the lock.
    while (lock.currentState() != (ReadWriteLock::kWriter | ReadWriteLock::kWaitingOne))
        std::this_thread::yield();
    EXPECT_FALSE(readerIn);
    // Unlocking lets the waiting reader in; once it has left, the state is 0, with no holder and
    // no waiter.
    lock.unlockExclusive();
    reader.join();
    EXPECT_TRUE(readerIn);
    EXPECT_EQ(lock.currentState(), 0u);
}

TEST_F(OverlappedCacheTest, GuardModesAndOwnership) {
    ReadWriteLock lock;
    {
        ReadWriteLockGuard shared0(&lock, 0), shared1(&lock, 1);
        EXPECT_EQ(lock.currentState(), 2u) << "modes 0 and 1 both share";
    }
    EXPECT_EQ(lock.currentState(), 0u);
    {
        ReadWriteLockGuard exclusive(&lock, 2);
        EXPECT_EQ(lock.currentState(), ReadWriteLock::kWriter);
        // release gives the lock back before the guard's scope ends.
        exclusive.release();
        EXPECT_EQ(lock.currentState(), 0u);
        exclusive.release(); // a guard that no longer owns releases nothing
        EXPECT_EQ(lock.currentState(), 0u);
    }
    {
        ReadWriteLockGuard other(&lock, 7);
        EXPECT_EQ(lock.currentState(), 0u) << "an unknown mode takes nothing";
    }
    // A guard on no lock must construct and release without touching anything.
    ReadWriteLockGuard null(nullptr, 2);
    null.release();
}

// The cache is built before pool A exists, and the mutex is made at the first get, after the pool
// is acquired. It takes one block, which the cache's destructor returns.
TEST(ReadWriteLockBeforeStartUp, MakesItsWritersMutexAtFirstUseOncePoolAIsThere) {
    ASSERT_FALSE(allocatorA::isAcquired());
    {
        ThreadOverlappedCache cache(1);
        allocatorA::acquire();
        auto& record = cache.get(GetCurrentThreadId());
        EXPECT_NE(record.event0, nullptr);
        EXPECT_EQ(&cache.get(GetCurrentThreadId()), &record);
        EXPECT_EQ(allocatorA::blocksInUse(), 1u);
    }
    EXPECT_EQ(allocatorA::blocksInUse(), 0u);
    allocatorA::release();
}

TEST(ReadWriteLockBeforeStartUpDeathTest, StopsWithAReportNamingTheCause) {
    // The threadsafe style re-runs the test binary for the child, so the child does not inherit
    // this process's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_FALSE(allocatorA::isAcquired());
    EXPECT_EXIT(
        {
            ThreadOverlappedCache cache(1);
            cache.get(GetCurrentThreadId());
        },
        testing::ExitedWithCode(1), "ReadWriteLock used before Bk::GP::init: pool A is not acquired");
}

// Releasing pool A while a mutex made from it still exists must raise the allocator's error with
// exit code 1. If it did not, _Exit(0) would end the child with a different code.
TEST(PoolADeathTest, ReleasingItWhileAMutexLivesIsAnAssertion) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            allocatorA::acquire();
            Mutex* mutex = nullptr;
            Mutex::create(mutex);
            allocatorA::release();
            Mutex::destroy(mutex); // would read the freed chunk
            std::_Exit(0);
        },
        testing::ExitedWithCode(1), "Error gp/src/common/allocators:");
}
