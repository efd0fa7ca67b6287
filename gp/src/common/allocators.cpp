/*
 * Implements the fixed-size block pools declared in the header and the two process-wide pools
 * built on them. setUp fixes the slot size and makes the first chunk; allocate serves the first
 * chunk on the free-chunk list, reusing that chunk's free list before taking never-used slots from
 * the top index down; free pushes the slot back and hands any chunk but the first back to the heap
 * once it is empty. Chunk sizes double from the first block count up to the largest allowed.
 * allocatorA and allocatorB each pair one RegularAllocator with a critical section: A is set up
 * once, B counts its references.
 */
#include "common/allocators.h"

#include <cstdlib>

#include "common/diagnostics.h"
#include "common/region.h"
#include "common/threads.h"

namespace Bk::GP {
namespace DETAIL {

namespace {
// Rounds up to a multiple of to, e.g. roundUp(20, 8) = 24.
constexpr uint32_t roundUp(uint32_t value, uint32_t to) {
    return (value + to - 1) / to * to;
}

// Extra bytes so that the block area can start on a 32-byte boundary.
constexpr uint32_t kAlign32Padding = 32 - RegularAllocatorBase::kAlignment;

// The slot's pointer-sized prefix, read and written in place: the next free slot while the slot is
// free, the owning chunk while it is in use.
void*& prefixOf(void* slot) {
    return *static_cast<void**>(slot);
}
} // namespace

void* RegularAllocatorBase::allocateRaw(size_t bytes) {
    return std::malloc(bytes);
}

void RegularAllocatorBase::freeRaw(void* memory) {
    std::free(memory);
}

RegularAllocatorBase::~RegularAllocatorBase() {
    // Chunks still held belong to a pool that was never released; give them back.
    tChunk* chunk = chunksFirst;
    while (chunk) {
        tChunk* next = chunk->next;
        std::free(chunk);
        chunk = next;
    }
}

// Calls release first, so a pool that is already set up loses all its chunks and is rebuilt with
// the new parameters.
bool RegularAllocatorBase::setUp(uint32_t blockSizeBytes, uint32_t firstBlockCount,
                                 uint32_t largestBlockCount, uint32_t flagBits) {
    release();
    blockSize = blockSizeBytes;
    // The prefix is added to the block and the sum rounded to the alignment: a 20-byte block with
    // an 8-byte prefix and alignment 8 gives 32-byte slots.
    slotSize = roundUp(blockSizeBytes + kPrefixSize, alignment);
    nextBlockCount = firstBlockCount;
    largestUsed = 0;
    largestAllowed = largestBlockCount;
    flags = flagBits;
    setUpFlag = 1;
    return grow();
}

uint64_t RegularAllocatorBase::blocksInUse() const {
    uint64_t inUse = 0;
    for (auto* chunk = chunksFirst; chunk; chunk = chunk->next)
        inUse += chunk->inUse;
    return inUse;
}

// Also clears setUpFlag, so isSetUp reports false until the next setUp.
void RegularAllocatorBase::release() {
    tChunk* chunk = chunksFirst;
    while (chunk) {
        tChunk* next = chunk->next;
        freeRaw(chunk);
        chunk = next;
    }
    chunksFirst = chunksLast = freeFirst = freeLast = nullptr;
    bytesHeld = 0;
    setUpFlag = 0;
}

void RegularAllocatorBase::appendFree(tChunk* chunk) {
    chunk->nextFree = nullptr;
    chunk->previousFree = freeLast;
    if (freeLast)
        freeLast->nextFree = chunk;
    else
        freeFirst = chunk;
    freeLast = chunk;
}

// Each side writes either the neighbour's link or the list's end pointer, whichever this chunk's
// position needs.
void RegularAllocatorBase::removeFree(tChunk* chunk) {
    (chunk->previousFree ? chunk->previousFree->nextFree : freeFirst) = chunk->nextFree;
    (chunk->nextFree ? chunk->nextFree->previousFree : freeLast) = chunk->previousFree;
    chunk->previousFree = chunk->nextFree = nullptr;
}

// Refuses under kNoGrowth once a chunk exists, and while the block count or slot size is still
// zero. The size is computed in 64 bits so that count times slot size cannot wrap before the
// SIZE_MAX check.
bool RegularAllocatorBase::grow() {
    if ((flags & kNoGrowth) && chunksFirst) return false;
    if (nextBlockCount == 0 || slotSize == 0) return false;
    uint64_t bytes = uint64_t(chunkHeaderSize) + uint64_t(slotSize) * nextBlockCount;
    if (flags & kAlign32) bytes += kAlign32Padding;
    if (bytes > SIZE_MAX) return false;
    void* memory;
    // allocateRaw may be overridden; a thrown bad_alloc and a null return both make grow return
    // false.
    try {
        memory = allocateRaw(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!memory) return false;

    auto* chunk = static_cast<tChunk*>(memory);
    chunk->inUse = 0;
    chunk->blockCount = nextBlockCount;
    chunk->next = nullptr;
    chunk->previous = chunksLast;
    if (chunksLast)
        chunksLast->next = chunk;
    else
        chunksFirst = chunk;
    chunksLast = chunk;
    appendFree(chunk);
    bytesHeld += bytes;

    chunk->freeHead = nullptr;
    // No slot is linked yet: marking all of them untouched means only the header is written here.
    chunk->untouched = chunk->blockCount;

    if (chunk->blockCount > largestUsed) largestUsed = chunk->blockCount;
    // Whenever this chunk is at least the largest so far, the next count doubles up to
    // largestAllowed: with 40 and 640 the chunks go 40, 80, 160, 320, 640, 640.
    if (chunk->blockCount >= largestUsed) {
        uint64_t doubled = uint64_t(nextBlockCount) * 2;
        nextBlockCount = static_cast<uint32_t>(doubled < largestAllowed ? doubled : largestAllowed);
    }
    return true;
}

// With kAlign32 the area moves up to the next 32-byte boundary after the header; the padding grow
// adds (32 minus the pointer alignment) leaves room for that shift.
void* RegularAllocatorBase::slotOf(tChunk* chunk, uint32_t index) const {
    auto area = reinterpret_cast<uintptr_t>(chunk) + chunkHeaderSize;
    if (flags & kAlign32) area = (area + 31) & ~uintptr_t(31);
    return reinterpret_cast<void*>(area + uintptr_t(index) * slotSize);
}

// With no chunk on the free-chunk list it grows first, and throws BadAllocation when growth fails.
void* RegularAllocatorBase::allocate() {
    if (!freeFirst && !grow()) throw BadAllocation();
    tChunk* chunk = freeFirst;
    void* slot;
    if (chunk->freeHead) {
        slot = chunk->freeHead;
        chunk->freeHead = prefixOf(slot);
    } else {
        slot = slotOf(chunk, --chunk->untouched);
    }
    // The prefix now points back at the chunk, which is how free finds the chunk without a search.
    prefixOf(slot) = chunk;
    ++chunk->inUse;
    // A chunk with neither a free-list slot nor an untouched slot leaves the free-chunk list, so
    // freeFirst always has something to give.
    if (!chunk->freeHead && chunk->untouched == 0) removeFree(chunk);
    return static_cast<char*>(slot) + kPrefixSize;
}

void RegularAllocatorBase::free(void* block) {
    if (!block) return;
    void* slot = static_cast<char*>(block) - kPrefixSize;
    auto* chunk = static_cast<tChunk*>(prefixOf(slot));
    // A chunk that was full is off the free-chunk list and is appended again below once this slot
    // is back.
    bool wasFull = chunk->freeHead == nullptr && chunk->untouched == 0;
    prefixOf(slot) = chunk->freeHead;
    chunk->freeHead = slot;
    if (wasFull) appendFree(chunk);
    // The first chunk stays even when empty; any other empty chunk is unlinked from both lists,
    // its bytes taken off bytesHeld, and freed.
    if (--chunk->inUse != 0 || chunk == chunksFirst) return;

    removeFree(chunk);
    (chunk->previous ? chunk->previous->next : chunksFirst) = chunk->next;
    (chunk->next ? chunk->next->previous : chunksLast) = chunk->previous;
    uint64_t bytes = uint64_t(chunkHeaderSize) + uint64_t(slotSize) * chunk->blockCount;
    if (flags & kAlign32) bytes += kAlign32Padding;
    bytesHeld -= bytes;
    // Freeing a chunk of the largest size sets the next count back to that size, so the next grow
    // makes one just like it rather than a doubled one.
    if (chunk->blockCount >= largestUsed) nextBlockCount = largestUsed;
    freeRaw(chunk);
}

} // namespace DETAIL

namespace allocatorA {

namespace {
struct PoolA {
    DA::RegularAllocator pool;
    CRITICAL_SECTION lock;
    bool lockInitialised = false;
};
// A function-local static, so the pool and its lock are built on first use.
PoolA& poolA() {
    static PoolA p;
    return p;
}
constexpr uint32_t kFirstChunkBlocks = 40;
constexpr uint32_t kLargestChunkBlocks = 640;
} // namespace

bool acquire() {
    auto& p = poolA();
    // The lock is made once and kept until release; acquire returns true even when setUp could not
    // make a chunk.
    if (!p.lockInitialised) {
        InitializeCriticalSection(&p.lock);
        p.lockInitialised = true;
    }
    // A repeated acquire adds nothing and there is no count, so one release undoes every earlier
    // acquire.
    if (!p.pool.isSetUp()) p.pool.setUp(sizeof(Mutex), kFirstChunkBlocks, kLargestChunkBlocks, 0);
    return true;
}

void release() {
    auto& p = poolA();
    // The assertion is reported but the release goes on and frees the chunks anyway.
    if (blocksInUse() != 0) reportAssertion("gp/src/common/allocators", __LINE__, nullptr);
    p.pool.release();
    if (p.lockInitialised) {
        DeleteCriticalSection(&p.lock);
        p.lockInitialised = false;
    }
}

DA::RegularAllocator& pool() {
    return poolA().pool;
}

CRITICAL_SECTION* lock() {
    return poolA().lockInitialised ? &poolA().lock : nullptr;
}

bool isAcquired() {
    return poolA().lockInitialised && poolA().pool.isSetUp();
}

uint64_t blocksInUse() {
    auto& p = poolA();
    // Without an initialised lock there is nothing to take and no pool to count, so the answer is
    // 0.
    if (!p.lockInitialised) return 0;
    ScopedLock guard(&p.lock);
    return p.pool.blocksInUse();
}

} // namespace allocatorA

namespace allocatorB {

namespace {
struct PoolB {
    DA::RegularAllocator pool;
    CRITICAL_SECTION lock;
    uint32_t references = 0;
};
PoolB& poolB() {
    static PoolB p;
    return p;
}
constexpr uint32_t kFirstChunkBlocks = 8192;
constexpr uint32_t kLargestChunkBlocks = 9586980;
} // namespace

void acquire() {
    auto& p = poolB();
    // Only the call that takes the count up from zero makes the lock and sets the pool up.
    if (p.references++ != 0) return;
    InitializeCriticalSection(&p.lock);
    // A refused first chunk is not fatal: the first allocation tries to grow again and throws.
    p.pool.setUp(sizeof(Region::tNode), kFirstChunkBlocks, kLargestChunkBlocks, 0);
}

void release() {
    auto& p = poolB();
    if (p.references == 0) return;
    // The leak check runs only on the last release, since earlier ones leave the pool in place; a
    // release at count zero does nothing.
    if (p.references == 1 && blocksInUse() != 0)
        reportAssertion("gp/src/common/allocators", __LINE__, nullptr);
    if (--p.references != 0) return;
    p.pool.release();
    DeleteCriticalSection(&p.lock);
}

DA::RegularAllocator& pool() {
    return poolB().pool;
}

CRITICAL_SECTION* lock() {
    return poolB().references ? &poolB().lock : nullptr;
}

uint32_t references() {
    return poolB().references;
}

uint64_t blocksInUse() {
    auto& p = poolB();
    if (!p.references) return 0;
    ScopedLock guard(&p.lock);
    return p.pool.blocksInUse();
}

} // namespace allocatorB
} // namespace Bk::GP
