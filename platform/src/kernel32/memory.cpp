// GlobalAlloc/LocalAlloc: heap blocks that remember their size and lock count.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "bkplatform/process.h"
#include "core/kernel.h"

using namespace Bk::Platform;

namespace {

struct Block {
    void* data = nullptr;
    SIZE_T size = 0;
    bool movable = false;
    unsigned locks = 0;
};

struct Heap {
    std::mutex lock;
    // By handle: the address of a fixed block, a tagged address for a movable one.
    std::unordered_map<const void*, Block> blocks;
};

Heap& heap() {
    static Heap h;
    return h;
}

// malloc's blocks are at least 16-aligned, so an address with bit 3 set is never one of them.
constexpr uintptr_t kMovableTag = 0x8;

void* allocate(UINT flags, SIZE_T bytes) {
    // A zero-sized block still gets an address of its own.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!data) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    Block block{data, bytes, (flags & GMEM_MOVEABLE) != 0, 0};
    void* handle = block.movable ? reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(data) | kMovableTag) : data;
    std::lock_guard g(heap().lock);
    heap().blocks.emplace(handle, block);
    return handle;
}

void* release(void* handle) {
    if (!handle) return nullptr;
    void* data;
    {
        std::lock_guard g(heap().lock);
        auto found = heap().blocks.find(handle);
        if (found == heap().blocks.end()) {
            Kernel::setLastError(ERROR_INVALID_HANDLE);
            return handle;
        }
        data = found->second.data;
        heap().blocks.erase(found);
    }
    std::free(data);
    return nullptr;
}

} // namespace

HGLOBAL WINAPI GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    return allocate(uFlags, dwBytes);
}

HGLOBAL WINAPI GlobalFree(HGLOBAL hMem) {
    return release(hMem);
}

LPVOID WINAPI GlobalLock(HGLOBAL hMem) {
    std::lock_guard g(heap().lock);
    auto found = heap().blocks.find(hMem);
    if (found == heap().blocks.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Fixed blocks have no lock count, as on Windows.
    if (found->second.movable) ++found->second.locks;
    return found->second.data;
}

BOOL WINAPI GlobalUnlock(HGLOBAL hMem) {
    std::lock_guard g(heap().lock);
    auto found = heap().blocks.find(hMem);
    if (found == heap().blocks.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    Block& block = found->second;
    if (block.movable && block.locks == 0) {
        Kernel::setLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (block.movable && --block.locks > 0) return TRUE;
    Kernel::setLastError(ERROR_SUCCESS);
    return FALSE;
}

SIZE_T WINAPI GlobalSize(HGLOBAL hMem) {
    std::lock_guard g(heap().lock);
    auto found = heap().blocks.find(hMem);
    if (found == heap().blocks.end()) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return found->second.size;
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    return allocate(uFlags, uBytes);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem) {
    return release(hMem);
}

size_t Bk::Platform::heapBlocks() {
    std::lock_guard g(heap().lock);
    return heap().blocks.size();
}
