// Pools of fixed-size blocks for small, frequent objects (lock objects, region nodes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include <windows.h>

namespace Bk::GP {

// Pool exhaustion: what() reads "bad allocation".
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

namespace DETAIL {

class ResourceTrackerBase {
public:
    virtual ~ResourceTrackerBase() = default;
};

class TUResourceTracker : public ResourceTrackerBase {};

// Chunks of slots; a slot is a pointer-sized prefix followed by the user's block. A free slot's
// prefix links the chunk's free list, a used slot's prefix points at its chunk. Slots never handed
// out are not linked: they follow the list from the top of the chunk down, so a chunk's pages are
// written only as its slots come into use. The first chunk lives until release; later chunks go
// back to the heap as soon as they are empty.
class RegularAllocatorBase {
public:
    struct tChunk {
        tChunk* previous;
        tChunk* next;
        tChunk* previousFree;
        tChunk* nextFree;
        void* freeHead;
        uint32_t inUse;
        uint32_t blockCount;
        uint32_t untouched; // slots [0, untouched) never handed out
    };

    // Flag bits.
    static constexpr uint32_t kNoGrowth = 1; // no further chunk once one exists
    static constexpr uint32_t kAlign32 = 4;  // block area of each chunk aligned to 32 bytes

    static constexpr uint32_t kAlignment = alignof(void*);
    static constexpr uint32_t kPrefixSize = sizeof(void*);
    static constexpr uint32_t kChunkHeaderSize = sizeof(tChunk);

    // Heap access; tests override these to count or refuse.
    virtual void* allocateRaw(size_t bytes);
    virtual void freeRaw(void* memory);
    virtual ~RegularAllocatorBase();

    // Sets the parameters and makes the first chunk; false when the heap refuses it.
    bool setUp(uint32_t blockSize, uint32_t firstBlockCount, uint32_t largestBlockCount, uint32_t flags);
    // Frees every chunk; the pool may be set up again afterwards.
    void release();

    // Both under the pool's lock, which the holder takes. allocate throws BadAllocation.
    void* allocate();
    void free(void* block);

    bool isSetUp() const { return setUpFlag != 0; }
    uint32_t blockSizeBytes() const { return blockSize; }
    uint32_t slotSizeBytes() const { return slotSize; }
    uint32_t nextChunkBlockCount() const { return nextBlockCount; }
    uint64_t bytesInChunks() const { return bytesHeld; }
    const tChunk* firstChunk() const { return chunksFirst; }
    // Blocks handed out and not yet returned, over all chunks; under the pool's lock.
    uint64_t blocksInUse() const;

private:
    bool grow();
    void* slotOf(tChunk* chunk, uint32_t index) const;
    void appendFree(tChunk* chunk);
    void removeFree(tChunk* chunk);

    uint32_t blockSize = 0;
    uint32_t slotSize = 0;
    uint32_t nextBlockCount = 0;
    uint32_t largestUsed = 0;
    uint32_t largestAllowed = 0;
    uint64_t bytesHeld = 0;
    uint32_t chunkHeaderSize = kChunkHeaderSize;
    uint32_t alignment = kAlignment;
    uint32_t flags = 0;
    uint8_t setUpFlag = 0;
    tChunk* chunksFirst = nullptr;
    tChunk* chunksLast = nullptr;
    tChunk* freeFirst = nullptr;
    tChunk* freeLast = nullptr;

protected:
    TUResourceTracker tracker;
};

class TURegularAllocatorWT : public RegularAllocatorBase {};
class TURegularAllocator : public TURegularAllocatorWT {};

} // namespace DETAIL

namespace DA {
class RegularAllocator : public DETAIL::TURegularAllocator {};
} // namespace DA

// Pool A: the blocks of every Mutex, with its own critical section. A release while mutexes still
// hold blocks is an assertion: destroying them afterwards would read freed chunks.
namespace allocatorA {
// Always true. The first call sets the pool up.
bool acquire();
void release();
// The pool and its lock, for holders that allocate from it.
DA::RegularAllocator& pool();
CRITICAL_SECTION* lock();
// Whether acquire ran since the last release.
bool isAcquired();
// Blocks (mutexes) handed out and not yet returned.
uint64_t blocksInUse();
} // namespace allocatorA

// Pool B: the nodes of every Region, with its own critical section. Reference-counted: the first
// acquire sets the pool up, the release that brings the count to zero frees it.
namespace allocatorB {
void acquire();
// A release while regions still hold nodes is an assertion: their nodes would point into freed
// chunks.
void release();
DA::RegularAllocator& pool();
// Null while the pool is not acquired.
CRITICAL_SECTION* lock();
uint32_t references();
// Blocks handed out and not yet returned, over all chunks.
uint64_t blocksInUse();
} // namespace allocatorB

} // namespace Bk::GP
