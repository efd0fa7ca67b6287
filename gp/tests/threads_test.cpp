/*
 * Exercises the pool allocator, the mutex, the main-thread record, the TLS slot, per-thread COM
 * set-up and the clock. CountingPool derives from DA::RegularAllocator and intercepts its raw heap
 * calls, so tests can see how many chunks the pool takes, their sizes and when they go back, and
 * can make the heap refuse. The pool tests call setUp, allocate, free and release directly and
 * compute slot addresses from kChunkHeaderSize, slotSizeBytes and kPrefixSize. The threaded and
 * Mutex tests use the shared pool allocatorA, held for the test's span by PoolAScope. Platform
 * counters check that handles and COM initialisations balance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "bkplatform/diagnostics.h"
#include "common/allocators.h"
#include "common/threads.h"

using namespace Bk::GP;

namespace {

// Counts the chunks the pool takes from and gives back to the heap; can refuse.
class CountingPool : public DA::RegularAllocator {
public:
    void* allocateRaw(size_t bytes) override {
        // A refusal returns before recording anything, so chunkSizes and live count only chunks
        // that were really handed out.
        if (refuse) return nullptr;
        chunkSizes.push_back(bytes);
        ++live;
        return DA::RegularAllocator::allocateRaw(bytes);
    }
    void freeRaw(void* memory) override {
        // live is the number of chunks currently held from the heap.
        --live;
        DA::RegularAllocator::freeRaw(memory);
    }
    uint32_t blocksOf(size_t chunkBytes) const {
        // Inverts a chunk size into its slot count: for example, a header plus 40 slots gives 40.
        return uint32_t((chunkBytes - kChunkHeaderSize) / slotSizeBytes());
    }
    std::vector<size_t> chunkSizes;
    int live = 0;
    bool refuse = false;
};

// Acquires allocatorA for one scope and releases it in the destructor, so a failing ASSERT that
// returns early still releases it.
struct PoolAScope {
    PoolAScope() { allocatorA::acquire(); }
    ~PoolAScope() { allocatorA::release(); }
};

} // namespace

TEST(RegularAllocator, ChunksDoubleAndEmptyLaterChunksGoBack) {
    CountingPool pool;
    // setUp already takes the first chunk, sized for the 40 blocks requested.
    ASSERT_TRUE(pool.setUp(sizeof(Mutex), 40, 640, 0));
    ASSERT_EQ(pool.chunkSizes.size(), 1u);
    EXPECT_EQ(pool.blocksOf(pool.chunkSizes[0]), 40u);

    std::vector<void*> blocks;
    // The 41st block overflows the 40-slot first chunk, so a second chunk of twice the size, 80
    // slots, is taken.
    for (int i = 0; i < 41; ++i)
        blocks.push_back(pool.allocate());
    ASSERT_EQ(pool.chunkSizes.size(), 2u);
    EXPECT_EQ(pool.blocksOf(pool.chunkSizes[1]), 80u);

    // After this free live is 1, so the emptied second chunk has gone back to the heap; the next
    // allocation takes a new chunk of 80 slots rather than doubling to 160.
    pool.free(blocks.back());
    blocks.pop_back();
    EXPECT_EQ(pool.live, 1) << "the emptied second chunk stays";
    blocks.push_back(pool.allocate());
    ASSERT_EQ(pool.chunkSizes.size(), 3u);
    EXPECT_EQ(pool.blocksOf(pool.chunkSizes[2]), 80u) << "growth after a returned chunk restarts at its size";

    for (void* b : blocks)
        pool.free(b);
    // Emptying every block gives back the later chunk but keeps the first one until release.
    EXPECT_EQ(pool.live, 1) << "the first chunk lives until release";
    pool.release();
    EXPECT_EQ(pool.live, 0);
}

TEST(RegularAllocator, BlocksAreDistinctAlignedAndFirstComesFromTheTop) {
    CountingPool pool;
    ASSERT_TRUE(pool.setUp(sizeof(Mutex), 40, 640, 0));
    std::set<uintptr_t> seen;
    uintptr_t first = 0;
    for (int i = 0; i < 200; ++i) {
        // 200 blocks span the 40- and 80-slot chunks and reach into a third one, and every block
        // must be Mutex-aligned and distinct.
        auto p = reinterpret_cast<uintptr_t>(pool.allocate());
        if (i == 0) first = p;
        EXPECT_EQ(p % alignof(Mutex), 0u);
        EXPECT_TRUE(seen.insert(p).second);
    }
    // The first block is the last slot of the first chunk.
    auto chunk = reinterpret_cast<uintptr_t>(pool.firstChunk());
    // A fresh chunk is handed out from its top slot downward: with 40 slots the first block is in
    // slot 39, just past the per-block prefix of kPrefixSize bytes.
    EXPECT_EQ(first,
              chunk + CountingPool::kChunkHeaderSize + 39 * pool.slotSizeBytes() + CountingPool::kPrefixSize);
    // Blocks never overlap: each spans its block size within its slot.
    uintptr_t previous = 0;
    // std::set iterates addresses in ascending order, so checking each neighbour pair is enough to
    // rule out overlap among all 200 blocks.
    for (uintptr_t p : seen) {
        if (previous) {
            EXPECT_GE(p - previous, pool.slotSizeBytes());
        }
        previous = p;
    }
}

TEST(RegularAllocator, FreedBlocksComeBackFirstThenTheSlotsBelow) {
    CountingPool pool;
    ASSERT_TRUE(pool.setUp(16, 8, 8, 0));
    // Address of the block in slot i of the first chunk, using the same header, stride and prefix
    // as above.
    const auto slot = [&](uint32_t i) {
        return reinterpret_cast<uintptr_t>(pool.firstChunk()) + CountingPool::kChunkHeaderSize +
               i * pool.slotSizeBytes() + CountingPool::kPrefixSize;
    };
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(pool.allocate());
    // Slots are taken top-down as 7, 6 and 5, so the third block is in slot 5.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(blocks[2]), slot(5));
    // Freed blocks are taken again last freed first, before any slot not yet used.
    pool.free(blocks[0]);
    pool.free(blocks[2]);
    EXPECT_EQ(pool.allocate(), blocks[2]);
    EXPECT_EQ(pool.allocate(), blocks[0]);
    // Once the freed blocks are used up, allocation resumes in slot 4, just below the lowest slot
    // used so far.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.allocate()), slot(4));
    // Every slot of the chunk is used before a second chunk is made.
    for (int i = 0; i < 4; ++i)
        pool.allocate();
    EXPECT_EQ(pool.chunkSizes.size(), 1u);
    // Three earlier blocks, slot 4 and the four just taken fill all 8 slots, so only this call
    // takes a second chunk.
    pool.allocate();
    EXPECT_EQ(pool.chunkSizes.size(), 2u);
    pool.release();
}

TEST(RegularAllocator, GrowthStopsAtTheLargestChunk) {
    CountingPool pool;
    ASSERT_TRUE(pool.setUp(8, 2, 5, 0));
    std::vector<void*> blocks;
    // Sizes go 2, then doubled to 4, then capped at the maximum of 5 and kept there; 16 blocks
    // fill exactly four chunks.
    for (int i = 0; i < 2 + 4 + 5 + 5; ++i)
        blocks.push_back(pool.allocate());
    std::vector<uint32_t> counts;
    for (size_t bytes : pool.chunkSizes)
        counts.push_back(pool.blocksOf(bytes));
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 4, 5, 5}));
    for (void* b : blocks)
        pool.free(b);
}

TEST(RegularAllocator, ExhaustionThrowsAndThePoolStaysUsable) {
    {
        CountingPool pool;
        ASSERT_TRUE(pool.setUp(16, 1, 4, 0));
        void* a = pool.allocate();
        // The one-block first chunk is full, so the next allocate must grow; with the heap
        // refusing, std::bad_alloc is expected with the message "bad allocation".
        pool.refuse = true;
        try {
            pool.allocate();
            FAIL() << "no exception";
        } catch (const std::bad_alloc& e) {
            EXPECT_STREQ(e.what(), "bad allocation");
        }
        pool.refuse = false;
        // After the refusal the pool grows normally on the next call.
        void* b = pool.allocate();
        EXPECT_NE(a, b);
        pool.free(a);
        pool.free(b);
    }
    CountingPool fixed;
    ASSERT_TRUE(fixed.setUp(16, 1, 4, CountingPool::kNoGrowth));
    void* only = fixed.allocate();
    // With kNoGrowth a full pool throws BadAllocation instead of taking a second chunk, and a
    // freed block is handed out again.
    EXPECT_THROW(fixed.allocate(), BadAllocation);
    fixed.free(only);
    EXPECT_EQ(fixed.allocate(), only);
}

TEST(RegularAllocator, Aligned32ChunksStartTheirBlockAreaOn32Bytes) {
    CountingPool pool;
    ASSERT_TRUE(pool.setUp(24, 8, 8, CountingPool::kAlign32));
    std::vector<uintptr_t> slots;
    for (int i = 0; i < 8; ++i)
        slots.push_back(reinterpret_cast<uintptr_t>(pool.allocate()) - CountingPool::kPrefixSize);
    // The lowest slot start (block address minus the prefix) must fall on a 32-byte boundary.
    EXPECT_EQ(*std::min_element(slots.begin(), slots.end()) % 32, 0u);
    for (uintptr_t s : slots)
        pool.free(reinterpret_cast<void*>(s + CountingPool::kPrefixSize));
}

TEST(RegularAllocatorThreaded, ConcurrentAllocateAndFreeUnderThePoolLock) {
    PoolAScope scope;
    constexpr int kThreads = 8, kRounds = 2000;
    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &kept] {
            for (int i = 0; i < kRounds; ++i) {
                ScopedLock guard(allocatorA::lock());
                // Each thread allocates twice and then frees its own last block, so back() is
                // never taken on an empty vector. Over 2000 rounds that is 1334 allocations and
                // 666 frees, leaving 668 blocks per thread.
                if (i % 3 == 2) {
                    allocatorA::pool().free(kept[t].back());
                    kept[t].pop_back();
                } else {
                    kept[t].push_back(allocatorA::pool().allocate());
                }
            }
        });
    for (auto& t : threads)
        t.join();
    std::set<void*> all;
    for (auto& v : kept)
        for (void* p : v)
            EXPECT_TRUE(all.insert(p).second) << "a block was handed out twice";
    for (auto& v : kept)
        for (void* p : v)
            allocatorA::pool().free(p);
    // Only the first chunk is left once every block is back.
    EXPECT_EQ(allocatorA::pool().firstChunk()->next, nullptr);
    EXPECT_EQ(allocatorA::pool().firstChunk()->inUse, 0u);
}

TEST(Mutex, CreateIsIdempotentDestroyOfNullIsANoOpAndLockIsReentrant) {
    PoolAScope scope;
    Mutex* holder = nullptr;
    ASSERT_TRUE(Mutex::create(holder));
    Mutex* first = holder;
    uint32_t inUse = allocatorA::pool().firstChunk()->inUse;
    // A second create on a non-null holder succeeds without allocating, which the unchanged inUse
    // count shows.
    EXPECT_TRUE(Mutex::create(holder));
    EXPECT_EQ(holder, first);
    EXPECT_EQ(allocatorA::pool().firstChunk()->inUse, inUse) << "a second create allocated";
    {
        ScopedLock outer(holder);
        // The same thread locks the mutex twice without blocking.
        ScopedLock inner(holder);
    }
    // destroy frees the mutex's block from pool A and nulls the holder; destroying a null holder
    // afterwards does nothing.
    Mutex::destroy(holder);
    EXPECT_EQ(holder, nullptr);
    EXPECT_EQ(allocatorA::pool().firstChunk()->inUse, inUse - 1);
    Mutex::destroy(holder);
}

TEST(Mutex, CreateFailsWithoutPoolA) {
    Mutex* holder = nullptr;
    // Without PoolAScope pool A is not acquired, so create fails and leaves holder null.
    EXPECT_FALSE(Mutex::create(holder));
    EXPECT_EQ(holder, nullptr);
}

TEST(MainThread, CreateOnceRealHandleAndDestroyCloses) {
    size_t handles = Bk::Platform::openHandleCount();
    ASSERT_TRUE(MainThread::create());
    // While a record exists, a second create returns false.
    EXPECT_FALSE(MainThread::create());
    ASSERT_NE(MainThread::current(), nullptr);
    EXPECT_EQ(MainThread::current()->getThreadId(), GetCurrentThreadId());
    HANDLE h = MainThread::current()->getHandle();
    // GetCurrentThread returns a pseudo handle. The record must hold a real one, which counts as
    // one open handle until destroy closes it.
    EXPECT_NE(h, GetCurrentThread()) << "the record must hold a real handle, not the pseudo one";
    EXPECT_EQ(GetThreadId(h), GetCurrentThreadId());
    EXPECT_EQ(Bk::Platform::openHandleCount(), handles + 1);
    MainThread::destroy();
    EXPECT_EQ(MainThread::current(), nullptr);
    EXPECT_EQ(Bk::Platform::openHandleCount(), handles);
    EXPECT_TRUE(MainThread::create()) << "create works again after destroy";
    MainThread::destroy();
}

TEST(ThreadTls, SlotIsNeverZeroAndAllocatedOnce) {
    Thread::allocTlsSlot();
    uint32_t slot = Thread::tlsSlot();
    // A slot value of 0 means no slot. A second alloc keeps the same slot, and free resets the
    // value to 0, with a repeated free harmless.
    EXPECT_NE(slot, 0u);
    Thread::allocTlsSlot();
    EXPECT_EQ(Thread::tlsSlot(), slot);
    Thread::freeTlsSlot();
    EXPECT_EQ(Thread::tlsSlot(), 0u);
    Thread::freeTlsSlot();
}

TEST(ThreadCom, InitOnceAndShutdownBalancesCom) {
    PoolAScope scope;
    int before = Bk::Platform::comInitCount();
    // initThreadCom records the calling thread and initialises COM once. A second call returns
    // false and adds no initialisation, and each shutdown call undoes at most one.
    ASSERT_TRUE(initThreadCom());
    EXPECT_EQ(comThreadId(), GetCurrentThreadId());
    EXPECT_FALSE(initThreadCom()) << "a COM thread is already recorded";
    EXPECT_EQ(Bk::Platform::comInitCount(), before + 1);
    shutdownComObjects();
    EXPECT_EQ(comThreadId(), 0u);
    EXPECT_EQ(Bk::Platform::comInitCount(), before);
    shutdownComObjects();
    EXPECT_EQ(Bk::Platform::comInitCount(), before);
}

TEST(Clock, ToMillisecondsIsExactAndDoesNotOverflow) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    const int64_t year = 365LL * 24 * 3600;
    struct Case {
        int64_t value;
        int64_t ms;
    } cases[] = {
        {0, 0},
        {f.QuadPart, 1000},
        {f.QuadPart / 1000, 1},
        {f.QuadPart * year, year * 1000},
        {f.QuadPart * year * 100, year * 100 * 1000},
    };
    // The year and hundred-year rows push the tick counts high, and the conversion must still give
    // exact milliseconds for them.
    for (auto& c : cases)
        EXPECT_EQ(Clock::toMilliseconds(c.value), c.ms) << c.value;
    int64_t a = Clock::now();
    Sleep(2);
    // Sleep(2) should let at least 2 ms pass, and the measured span in milliseconds must show
    // that.
    EXPECT_GE(Clock::toMilliseconds(Clock::now() - a), 2);
}
