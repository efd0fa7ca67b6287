/*
 * Implements the storages declared beside it: a C-runtime file with an optional whole-file lock, a
 * memory block that may grow, read-only resource bytes wrapped in a memory storage, and a window
 * over any other storage. Every operation reports through the shared state word (closed, good,
 * end, failed). Reads and writes act only while that word is good or end, so a failure stays until
 * a successful seek or a reopen clears it. The resource and range storages forward to their inner
 * storage and then copy or recompute its state.
 */
#include "common/storage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <windows.h>

#include "common/file_container.h"
#include "common/text.h"

namespace Bk::GP {

// ---- IStorage ---------------------------------------------------------------------------------

IStorage::~IStorage() = default;

bool IStorage::isOpen() const {
    return state != kStateClosed;
}

// A virtual layer over tell. The range storage calls it on its inner storage to learn where that
// storage stands.
int64_t IStorage::position() {
    return tell();
}

// Widens the 32-bit offset so each storage implements only the 64-bit seek. The using-declarations
// in the derived classes keep this overload visible.
void IStorage::seek(int32_t offset, int32_t origin) {
    seek(static_cast<int64_t>(offset), origin);
}

// ---- FileStorage ------------------------------------------------------------------------------

FileStorage::~FileStorage() {
    close();
}

bool FileStorage::open(const FilePath& filePath, int32_t openMode, int32_t lock) {
    // Reopening closes first, which also unlocks, forgets the path and zeroes the size.
    if (isOpen()) close();
    const char16_t* fopenMode = nullptr;
    switch (openMode) {
    case kModeRead:
        fopenMode = u"rb";
        break;
    case kModeWrite:
        // "wb" truncates, so it is refused unless the path names a file with a file type. Unlike
        // "wb", "r+b" opens only an existing file and keeps its bytes.
        if (filePath.kind() != FilePath::kFile || !filePath.fileType()) return false;
        FilePath::createIfMissing(filePath);
        fopenMode = u"wb";
        break;
    case kModeReadWrite:
        FilePath::createIfMissing(filePath);
        fopenMode = u"r+b";
        break;
    default:
        return false;
    }
    file = _wfopen(toWideString(filePath.wholePath()).c_str(), fopenMode);
    if (!file) {
        state = kStateFailed;
        return false;
    }
    // Lock 1 adds LOCKFILE_FAIL_IMMEDIATELY, so a lock held elsewhere fails the open at once; any
    // other nonzero value waits. The range 0xFFFFFFFF:0xFFFFFFFF from offset 0 spans the whole
    // file. If locking fails, the stream is closed again and the state is failed.
    if (lock != 0) {
        const int fd = _fileno(file);
        HANDLE handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
        OVERLAPPED whole{};
        const DWORD flags = lock == 1 ? LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK;
        if (handle == INVALID_HANDLE_VALUE || !LockFileEx(handle, flags, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole)) {
            std::fclose(file);
            file = nullptr;
            state = kStateFailed;
            return false;
        }
    }
    mode = openMode;
    state = kStateGood;
    locked = lock != 0;
    path = filePath;
    // Measured through getFileSize, so for a path with a subpath this is the container item's
    // length, not the length of the opened stream.
    fileSize = getFileSize(path);
    return true;
}

void FileStorage::close() {
    if (!isOpen()) return;
    if (file) {
        // Buffered bytes are flushed while the lock still holds, before the region is unlocked.
        if (locked) {
            std::fflush(file);
            const int fd = _fileno(file);
            HANDLE handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
            OVERLAPPED whole{};
            if (handle != INVALID_HANDLE_VALUE) UnlockFileEx(handle, 0, 0xFFFFFFFF, 0xFFFFFFFF, &whole);
        }
        std::fclose(file);
    }
    mode = kModeNone;
    state = kStateClosed;
    file = nullptr;
    fileSize = 0;
    path.clear();
    locked = false;
}

bool FileStorage::flush() {
    if (!file) return false;
    // Only modes with the write bit flush; read mode 1 shares no bit with it. The size is taken
    // again in either case.
    if ((mode & kModeWrite) && std::fflush(file) != 0) {
        state = kStateFailed;
        return false;
    }
    fileSize = getFileSize(path);
    return true;
}

uint32_t FileStorage::read(void* buffer, uint32_t count) {
    if (!isGood() || !file) return 0;
    const size_t got = std::fread(buffer, 1, count, file);
    // A full read that also set the end-of-file flag marks the end. Any short read fails, even one
    // cut short by the end: asking for 10 bytes with 4 left returns 4 and state 3.
    if (got == count) {
        if (std::feof(file)) state = kStateEnd;
    } else {
        state = kStateFailed;
    }
    return static_cast<uint32_t>(got);
}

uint32_t FileStorage::write(const void* buffer, uint32_t count) {
    if (!isGood() || !file) return 0;
    if (std::fwrite(buffer, 1, count, file) == count) {
        // A full write turns an end state back to good.
        state = kStateGood;
        return count;
    }
    state = kStateFailed;
    return 0;
}

int64_t FileStorage::tell() {
    if (!isOpen() || !file) return -1;
    const int64_t at = _ftelli64(file);
    // A negative position fails the storage and is returned unchanged.
    if (at < 0) state = kStateFailed;
    return at;
}

void FileStorage::seek(int64_t offset, int32_t origin) {
    if (!file) return;
    // A relative seek from a failed state is refused. Seeks from the beginning or the end can
    // clear a failure.
    if (origin == kCurrent && !isGood()) return;
    if (origin != kBegin && origin != kCurrent && origin != kEnd) return;
    // The origin values go straight to _fseeki64 as its seek origin.
    if (_fseeki64(file, offset, origin) != 0) {
        state = kStateFailed;
        return;
    }
    if (!isGood()) state = kStateGood;
}

uint64_t getFileSize(const FilePath& path) {
    // A file path with a subpath is measured by opening the container item for reading with no
    // part limit. Any other path asks the file system. A failure on either route gives 0.
    if (path.kind() == FilePath::kFile && !path.subpath().empty()) {
        FileContainerStorage container;
        FilePath withSubpath(path.wholePath() + path.subpath());
        if (!container.open(withSubpath, IStorage::kModeRead, 0, kContainerNoPartLimit)) return 0;
        const FileContainerParser* item = container.deepestChild();
        return item ? item->length() : 0;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(toWideString(path.wholePath()).c_str(), GetFileExInfoStandard, &data)) return 0;
    // The two 32-bit halves are joined. Example: high 1 and low 16 give 0x100000010.
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- MemoryStorage ----------------------------------------------------------------------------

MemoryStorage::MemoryStorage(void* bytes, uint32_t byteCount, int32_t openMode)
    : owned(false), fixedSize(true), block(static_cast<uint8_t*>(bytes)), size(byteCount), capacity(byteCount) {
    // The caller keeps the block: it is never freed or grown, and all of it counts as data from
    // the start.
    mode = openMode;
    state = kStateGood;
}

// The const is cast away, but mode 1 makes write refuse before the block is touched.
MemoryStorage::MemoryStorage(const void* bytes, uint32_t byteCount)
    : MemoryStorage(const_cast<void*>(bytes), byteCount, kModeRead) {}

MemoryStorage::MemoryStorage(uint32_t step, float factor, bool fixed, uint32_t initialCapacity)
    : owned(true), fixedSize(fixed), growthStep(step), growthFactor(factor) {
    // A failed calloc leaves the capacity at 0, and the first write then goes through grow.
    if (initialCapacity) {
        block = static_cast<uint8_t*>(std::calloc(initialCapacity, 1));
        if (block) capacity = initialCapacity;
    }
    mode = kModeReadWrite;
    state = kStateGood;
}

MemoryStorage::~MemoryStorage() {
    if (owned) std::free(block);
}

// Only the data end is readable; a grown block's capacity beyond it is not.
uint32_t MemoryStorage::read(void* buffer, uint32_t count) {
    if (!isGood()) return 0;
    uint64_t wanted = count;
    // Widened to 64 bits so cursor plus count cannot wrap. Example: cursor 8, size 10 and count 5
    // copy 2 bytes and fail the storage.
    if (uint64_t{cursor} + wanted > size) {
        state = kStateFailed;
        wanted = size - std::min(cursor, size);
    }
    if (wanted) std::memcpy(buffer, block + cursor, wanted);
    cursor += static_cast<uint32_t>(wanted);
    // Reaching the data end without a failure gives state 2. A later read still runs, because
    // isGood accepts 2, and it returns 0 with the storage failed.
    if (cursor == size && state != kStateFailed && state != kStateClosed) state = kStateEnd;
    return static_cast<uint32_t>(wanted);
}

uint32_t MemoryStorage::write(const void* buffer, uint32_t count) {
    if (!isGood()) return 0;
    // Bytes over a read-only block (a resource) are never written.
    if (mode == kModeRead) {
        state = kStateFailed;
        return 0;
    }
    uint64_t granted = count;
    const uint64_t needed = uint64_t{cursor} + count;
    // When grow refuses, the bytes up to the capacity are still written and the state fails.
    // Example: a fixed block with capacity 16, cursor 12 and count 10 takes 4 bytes.
    if (needed > capacity) {
        if (!grow(needed)) {
            state = kStateFailed;
            granted = capacity - std::min(cursor, capacity);
        } else {
            state = kStateGood;
        }
    }
    if (granted) std::memcpy(block + cursor, buffer, granted);
    cursor += static_cast<uint32_t>(granted);
    // The data end only moves forward; overwriting inside it keeps the size.
    size = std::max(size, cursor);
    if (cursor == size && state != kStateFailed && state != kStateClosed) state = kStateEnd;
    return static_cast<uint32_t>(granted);
}

// Steps round up; factors multiply until the block is large enough. A factor that adds nothing
// (an empty block, or a factor below 1/size) grows to exactly the size needed.
bool MemoryStorage::grow(uint64_t needed) {
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    // Borrowed blocks, fixed blocks and sizes above 32 bits never grow.
    if (!owned || fixedSize || needed > kMax) return false;
    uint64_t newCapacity;
    if (growthStep) {
        // Rounds up to a multiple of the step. Example: step 64 and 100 bytes needed give 128.
        newCapacity = std::min((needed + growthStep - 1) / growthStep * growthStep, kMax);
    } else if (growthFactor > 0.0f) {
        // Example: capacity 100, factor 0.5 and 180 bytes needed grow to 150, then to 225.
        newCapacity = capacity;
        while (newCapacity < needed) {
            const double added = std::trunc(static_cast<double>(newCapacity) * growthFactor);
            if (added < 1.0) {
                newCapacity = needed;
                break;
            }
            newCapacity = std::min(newCapacity + static_cast<uint64_t>(std::min(added, double(kMax))), kMax);
        }
    } else {
        return false;
    }
    // The new block is zeroed, and only the data up to size is copied, so every byte past the data
    // end reads as zero.
    auto* grown = static_cast<uint8_t*>(std::calloc(newCapacity, 1));
    if (!grown) return false;
    if (size) std::memcpy(grown, block, size);
    std::free(block);
    block = grown;
    capacity = static_cast<uint32_t>(newCapacity);
    return true;
}

int64_t MemoryStorage::tell() {
    return isOpen() ? int64_t{cursor} : -1;
}

void MemoryStorage::seek(int64_t offset, int32_t origin) {
    if (!isOpen()) return;
    if (origin == kCurrent && !isGood()) return;
    int64_t target;
    switch (origin) {
    case kBegin:
        target = offset;
        break;
    case kCurrent:
        target = int64_t{cursor} + offset;
        break;
    case kEnd:
        target = int64_t{size} + offset;
        break;
    default:
        return;
    }
    // Targets past the data end fail instead of extending it, and a target exactly on the end sets
    // state 2. Example: size 10 and seek(-3, kEnd) put the cursor at 7.
    if (target < 0 || target > int64_t{size}) {
        state = kStateFailed;
        return;
    }
    cursor = static_cast<uint32_t>(target);
    state = target == int64_t{size} ? kStateEnd : kStateGood;
}

// ---- ResourceStorage --------------------------------------------------------------------------

ResourceStorage::~ResourceStorage() = default;

bool ResourceStorage::attach(const void* bytes, uint32_t byteCount) {
    if (!bytes) return false;
    // Replaces any earlier inner storage. The resource bytes are only borrowed, so an empty
    // resource still attaches with state good.
    innerStorage = std::make_unique<MemoryStorage>(bytes, byteCount);
    mode = kModeRead;
    state = innerStorage->getState();
    return isGood();
}

void ResourceStorage::close() {
    innerStorage.reset();
    mode = kModeNone;
    state = kStateClosed;
}

uint32_t ResourceStorage::read(void* buffer, uint32_t count) {
    if (!isGood() || !innerStorage) return 0;
    const uint32_t got = innerStorage->read(buffer, count);
    // After each read and seek the state mirrors the inner storage's state.
    state = innerStorage->getState();
    return got;
}

// A good storage becomes failed; one that is already failed stays failed.
uint32_t ResourceStorage::write(const void*, uint32_t) {
    if (!isGood()) return 0;
    state = kStateFailed;
    return 0;
}

int64_t ResourceStorage::tell() {
    return isOpen() && innerStorage ? innerStorage->tell() : -1;
}

void ResourceStorage::seek(int64_t offset, int32_t origin) {
    if (!innerStorage) return;
    if (origin == kCurrent && !isGood()) return;
    innerStorage->seek(offset, origin);
    state = innerStorage->getState();
}

// ---- RangeLimitingStorage ---------------------------------------------------------------------

RangeLimitingStorage::~RangeLimitingStorage() {
    releaseInner();
}

// Deletes the inner storage only when owned, and always leaves this storage closed with mode none.
void RangeLimitingStorage::releaseInner() {
    if (ownsInner) delete innerStorage;
    innerStorage = nullptr;
    ownsInner = false;
    mode = kModeNone;
    state = kStateClosed;
}

bool RangeLimitingStorage::open(uint32_t offset, uint32_t length, IStorage* inner, bool owns) {
    // Not the virtual close: a derived storage may hold the new inner already.
    releaseInner();
    rangeOffset = offset;
    rangeLength = length;
    innerStorage = inner;
    ownsInner = owns;
    if (!inner) {
        // A null inner storage is recorded and then released, so the storage ends closed but keeps
        // the new offset and length.
        releaseInner();
        return false;
    }
    mode = inner->getMode();
    state = kStateGood;
    // The inner storage must stand at or after offset and, with a length, at most at offset +
    // length. The position is cut to 32 bits before the comparison, and a negative position still
    // fails. Example: offset 100 with length 50 accepts inner positions 100 to 150.
    const int64_t at = inner->position();
    const uint64_t p = static_cast<uint32_t>(at);
    if (at < 0 || p < offset || (length && p > uint64_t{offset} + length)) {
        releaseInner();
        return false;
    }
    return true;
}

void RangeLimitingStorage::close() {
    releaseInner();
}

uint32_t RangeLimitingStorage::read(void* buffer, uint32_t count) {
    if (!isGood() || !innerStorage) return 0;
    const int64_t at = innerStorage->position();
    const uint64_t p = static_cast<uint32_t>(at);
    const uint64_t end = uint64_t{rangeOffset} + rangeLength;
    uint32_t allowed = count;
    // With a length, the count is cut to what remains of the window. Example: offset 100, length
    // 50, inner storage at 140 and count 20 read 10 bytes, and the short read fails.
    if (rangeLength) {
        if (at < 0 || p < rangeOffset || p > end) {
            state = kStateFailed;
            return 0;
        }
        allowed = static_cast<uint32_t>(std::min<uint64_t>(count, end - p));
    }
    const uint32_t got = allowed ? innerStorage->read(buffer, allowed) : 0;
    // A short read, at the range's end too, fails as on the other storages; a full read that
    // reaches the end of the range (or of an unlimited inner) is the end.
    if (got < count) {
        state = kStateFailed;
    } else if (rangeLength ? p + got == end : innerStorage->getState() == kStateEnd) {
        state = kStateEnd;
    } else if (!innerStorage->isGood()) {
        state = kStateFailed;
    }
    return got;
}

uint32_t RangeLimitingStorage::write(const void* buffer, uint32_t count) {
    if (!isGood() || !innerStorage) return 0;
    return innerStorage->write(buffer, count);
}

int64_t RangeLimitingStorage::tell() {
    if (!innerStorage) return -1;
    const int64_t at = innerStorage->position();
    const uint64_t p = static_cast<uint32_t>(at);
    // Positions outside the window answer -1. Inside it, the answer is the distance from the
    // window's start: offset 100 with the inner storage at 130 gives 30.
    if (at < 0 || p < rangeOffset || (rangeLength && p > uint64_t{rangeOffset} + rangeLength)) return -1;
    return static_cast<int64_t>(p - rangeOffset);
}

void RangeLimitingStorage::seek(int64_t offset, int32_t origin) {
    if (!innerStorage) return;
    // Only relative seeks take negative offsets. From the end, the offset counts back, so it too
    // must be 0 or more.
    if (offset < 0 && origin != kCurrent) {
        state = kStateFailed;
        return;
    }
    switch (origin) {
    case kBegin:
        innerStorage->seek(offset + rangeOffset, kBegin);
        break;
    case kCurrent:
        // A relative seek is checked only after the inner storage has moved.
        innerStorage->seek(offset, kCurrent);
        break;
    case kEnd:
        if (rangeLength) {
            if (offset > int64_t{rangeLength}) {
                state = kStateFailed;
                return;
            }
            // Example: offset 100, length 50 and seek(10, kEnd) move the inner storage to 140.
            innerStorage->seek(int64_t{rangeOffset} + rangeLength - offset, kBegin);
        } else {
            // Without a length, the inner storage's own meaning of a seek from the end applies.
            innerStorage->seek(offset, kEnd);
        }
        break;
    default:
        return;
    }
    const int32_t innerState = innerStorage->getState();
    // An inner state other than good is taken over unchanged, without checking the window.
    if (innerState == kStateClosed || innerState == kStateEnd || innerState == kStateFailed) {
        state = innerState;
        return;
    }
    const int64_t at = innerStorage->position();
    const uint64_t p = static_cast<uint32_t>(at);
    // Otherwise the landing place decides: outside the window fails, and exactly on the window's
    // end gives state 2.
    if (at < 0 || p < rangeOffset || (rangeLength && p > uint64_t{rangeOffset} + rangeLength))
        state = kStateFailed;
    else if (rangeLength && p - rangeOffset == rangeLength)
        state = kStateEnd;
    else
        state = kStateGood;
}

} // namespace Bk::GP
