/*
 * Makes a numbered series of part files behave as one storage. parts holds one slot per part, and
 * a null slot is a part not yet opened, which openPart fills on demand. Positions are global: tell
 * adds startOffset, the summed sizes of earlier parts, to the current part's position; seek walks
 * the parts adding their sizes until it reaches the target; read and write go on into the next
 * part through selectPart once the current one is used up or full. When writing, a part's capacity
 * is the part size limit and new slots are made past the end; when reading, it is the part's real
 * size. Writes set kRefreshSizes so that later size queries flush parts first, and a full
 * getTotalSize pass clears it.
 */
#include "common/multi_part_storage.h"

#include <algorithm>
#include <limits>
#include <string>

#include "common/file_types.h"

namespace Bk::GP {

namespace {

// Sizes and starts near the 64-bit limit (a part size limit of 0x7FFFFFFFFFFFFFFF) must not wrap.
uint64_t addSaturated(uint64_t a, uint64_t b) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // Example: a = max - 10 and b = 20 gives max instead of wrapping to 9.
    return a > max - b ? max : a + b;
}

} // namespace

template <class TPart> MultiPartStorage<TPart>::~MultiPartStorage() {
    // Calls this class's close explicitly, so every part is destroyed and the state is reset.
    MultiPartStorage::close();
}

template <class TPart> const FilePath& MultiPartStorage<TPart>::partPath() const {
    // The base storage has no path, so it returns an empty one; the container overrides this.
    static const FilePath none;
    return none;
}

template <class TPart> TPart* MultiPartStorage<TPart>::getPart(int32_t index) const {
    // An index out of range, or a slot not yet opened, gives null.
    return index >= 0 && static_cast<size_t>(index) < parts.size() ? parts[index].get() : nullptr;
}

template <class TPart> void MultiPartStorage<TPart>::closePart(int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < parts.size()) parts[index].reset();
}

template <class TPart> void MultiPartStorage<TPart>::close() {
    for (size_t i = 0; i < parts.size(); ++i)
        closePart(static_cast<int32_t>(i));
    parts.clear();
    currentPart = -1;
    startOffset = 0;
    mode = kModeNone;
    state = kStateClosed;
}

template <class TPart> int64_t MultiPartStorage<TPart>::getTotalSize() {
    int64_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        total += getPartSize(static_cast<int32_t>(i));
    // The flag is cleared only after every part has been measured (and flushed where needed).
    flags &= ~kRefreshSizes;
    return total;
}

template <class TPart> int64_t MultiPartStorage<TPart>::getPartCapacity(int32_t index) {
    // While writing, each part may grow up to the limit whatever its present size.
    return writing() ? getPartSizeLimit() : getPartSize(index);
}

template <class TPart> int64_t MultiPartStorage<TPart>::getPartSize(int32_t index) {
    TPart* part = getPart(index);
    if (!part) return 0;
    // Flushing first makes buffered writes count in the size.
    if (flags & kRefreshSizes) part->flush();
    return static_cast<int64_t>(part->getSize());
}

template <class TPart> int64_t MultiPartStorage<TPart>::getPartOffset(int32_t index) {
    int64_t offset = 0;
    // Unopened parts count as 0. Example: sizes 100 and 50 give an offset of 150 for part 2.
    for (int32_t i = 0; i < index; ++i)
        offset += getPartSize(i);
    return offset;
}

// Precondition: slot index holds an opened part; it becomes current and is rewound to its start.
template <class TPart> bool MultiPartStorage<TPart>::activatePart(int32_t index) {
    currentPart = index;
    startOffset = getPartOffset(index);
    TPart* part = parts[index].get();
    part->seek(int64_t{0}, kBegin);
    return part->isGood();
}

template <class TPart> bool MultiPartStorage<TPart>::selectPart(int32_t index) {
    if (index >= 0 && static_cast<size_t>(index) < parts.size()) {
        currentPart = 0;
        startOffset = 0;
        // The slot is opened on demand; on failure the storage fails and the current part falls
        // back to 0.
        if (!parts[index] && (!openPart(index) || !parts[index])) {
            closePart(index);
            currentPart = 0;
            startOffset = 0;
            state = kStateFailed;
            return false;
        }
        return activatePart(index);
    }
    // Past the known slots a part can be made only while writing; openPart grows the slots.
    if (index >= 0 && writing() && openPart(index) && getPart(index)) return activatePart(index);
    return false;
}

template <class TPart> int64_t MultiPartStorage<TPart>::tell() {
    // A closed storage has no position and keeps its state.
    if (parts.empty()) return -1;
    if (currentPart < 0 || static_cast<size_t>(currentPart) >= parts.size()) {
        state = kStateFailed;
        return -1;
    }
    TPart* part = parts[currentPart].get();
    // A current slot that is not yet opened reports position 0.
    if (!part) return 0;
    const int64_t at = part->tell();
    if (at < 0) {
        state = kStateFailed;
        return -1;
    }
    // Example: position 20 in a part whose earlier parts total 150 gives 170.
    return at + startOffset;
}

template <class TPart> void MultiPartStorage<TPart>::seek(int64_t offset, int32_t origin) {
    if (parts.empty()) return;
    // Any other origin is ignored and leaves the state unchanged.
    if (origin != kBegin && origin != kCurrent && origin != kEnd) return;
    int64_t at = tell();
    // When the position is unknown, a relative seek counts from 0.
    if (at == -1) at = 0;
    int64_t target;
    if (origin == kBegin)
        target = offset;
    else if (origin == kCurrent)
        target = at + offset;
    else
        target = getTotalSize() - offset;
    if (target < 0) {
        state = kStateFailed;
        return;
    }
    TPart* part = nullptr;
    // Position 0 always means the start of part 0.
    if (target == 0) {
        if (!selectPart(0)) {
            currentPart = -1;
            state = kStateFailed;
            return;
        }
        currentPart = 0;
        startOffset = 0;
        part = parts[0].get();
        part->seek(int64_t{0}, kBegin);
    } else {
        int64_t start = 0;
        // Example with sizes 100 and 50: target 100 lands at offset 100 of part 0, target 101 at
        // offset 1 of part 1.
        for (int32_t i = 0;; ++i) {
            if (static_cast<size_t>(i) >= parts.size()) {
                if (!writing()) {
                    currentPart = -1;
                    state = kStateFailed;
                    return;
                }
                // When writing, a slot is added and selectPart below opens the new part.
                parts.resize(static_cast<size_t>(i) + 1);
            }
            if (!parts[i] && !selectPart(i)) {
                currentPart = -1;
                state = kStateFailed;
                return;
            }
            const int64_t size = getPartSize(i);
            if (target <= start + size) {
                currentPart = i;
                startOffset = start;
                part = parts[i].get();
                part->seek(target - start, kBegin);
                break;
            }
            // A zero-size part before the target fails the seek; for example, a new empty part
            // while writing cannot be passed.
            if (size == 0) {
                state = kStateFailed;
                return;
            }
            start += size;
        }
    }
    if (part->isGood()) {
        // A part in good order brings the storage back to the good state.
        if (!isGood()) state = kStateGood;
    } else {
        state = kStateFailed;
    }
}

template <class TPart> uint32_t MultiPartStorage<TPart>::read(void* buffer, uint32_t count) {
    if (!isGood()) return 0;
    // The first read opens and selects part 0.
    if (currentPart < 0 && !selectPart(0)) {
        state = kStateFailed;
        currentPart = -1;
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    uint32_t rest = count;
    for (;;) {
        if (static_cast<size_t>(currentPart) >= parts.size()) return total;
        TPart* part = parts[currentPart].get();
        const int64_t partSize = getPartSize(currentPart);
        const int64_t at = part ? part->tell() : -1;
        if (at < 0) {
            state = kStateFailed;
            return total;
        }
        // A position past the part's end counts as nothing available.
        const int64_t available = std::max<int64_t>(partSize - at, 0);
        if (available >= int64_t{rest}) {
            const uint32_t got = part->read(out, rest);
            total += got;
            if (got == rest && part->isGood())
                state = at + got == partSize ? kStateEnd : kStateGood;
            else
                state = kStateFailed;
            return total;
        }
        // At the end of the last part nothing more can be read.
        if (available == 0 && static_cast<size_t>(currentPart) + 1 == parts.size()) {
            state = kStateEnd;
            return total;
        }
        // From the end of a part that is not the last, the read goes on in the next part.
        const auto chunk = static_cast<uint32_t>(available);
        const uint32_t got = chunk ? part->read(out, chunk) : 0;
        total += got;
        out += got;
        rest -= got;
        if (got < chunk) {
            state = kStateFailed;
            return total;
        }
        // The next part is opened if needed and rewound; its offset becomes startOffset.
        if (!selectPart(currentPart + 1)) {
            state = kStateFailed;
            currentPart = -1;
            return total;
        }
        // The bytes up to the part's end were exactly the rest, so nothing remains.
        if (rest == 0) return total;
    }
}

template <class TPart> uint32_t MultiPartStorage<TPart>::write(const void* buffer, uint32_t count) {
    if (!isGood()) return 0;
    if (currentPart < 0 && !selectPart(0)) {
        currentPart = -1;
        state = kStateFailed;
        return 0;
    }
    // Writing zero bytes fails the storage.
    if (count == 0) {
        state = kStateFailed;
        return 0;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint32_t total = 0;
    uint32_t rest = count;
    while (rest) {
        if (static_cast<size_t>(currentPart) >= parts.size() || !parts[currentPart]) {
            // While writing, openPart grows the slots and writes the new part's metadata.
            if (!openPart(currentPart) || !getPart(currentPart)) {
                closePart(currentPart);
                state = kStateFailed;
                return 0;
            }
            parts[currentPart]->seek(int64_t{0}, kBegin);
        }
        TPart* part = parts[currentPart].get();
        const int64_t at = part->tell();
        // Example: limit 1000, position 900 and 300 bytes give room 100; 100 bytes go here and the
        // remaining 200 go into the next part.
        const int64_t room = std::max<int64_t>(getPartCapacity(currentPart) - std::max<int64_t>(at, 0), 0);
        if (room >= int64_t{rest}) {
            const uint32_t got = part->write(in, rest);
            flags |= kRefreshSizes;
            // A part that takes fewer bytes than it was given fails the storage.
            if (got < rest) state = kStateFailed;
            return total + got;
        }
        if (room > 0) {
            const auto chunk = static_cast<uint32_t>(room);
            const uint32_t got = part->write(in, chunk);
            flags |= kRefreshSizes;
            total += got;
            in += got;
            rest -= got;
            if (got < chunk) {
                state = kStateFailed;
                return total;
            }
        } else if (!selectPart(currentPart + 1)) {
            currentPart = -1;
            state = kStateFailed;
            return 0;
        }
    }
    if (total) {
        flags |= kRefreshSizes;
        state = kStateGood;
    } else {
        state = kStateFailed;
    }
    return total;
}

template <class TPart> std::string MultiPartStorage<TPart>::makePartName(int32_t index) const {
    if (!isOpen() || index < 0) return {};
    const FilePath& path = partPath();
    const std::string stem = path.drive() + path.directory() + path.name();
    // Example: "lib.dat" keeps its name as part 0, and part 2 is "lib.part2".
    if (index == 0) return stem + path.extension();
    return stem + ".part" + std::to_string(index);
}

template <class TPart> bool MultiPartStorage<TPart>::openPart(int32_t index) {
    if (!isOpen() || index < 0) return false;
    // An already opened part counts as success and is not reopened.
    if (static_cast<size_t>(index) < parts.size() && parts[index]) return true;
    // Reading never opens a part beyond the known slots.
    if (static_cast<size_t>(index) >= parts.size() && !writing()) return false;
    FilePath path(makePartName(index));
    // Only part 0 gets the container's file type; the other parts get the Unknown entry of the
    // table.
    path.setFileType(index == 0 ? partFileType() : FileTypeTable::fixedType(0));
    auto part = std::make_unique<TPart>();
    if (!part->open(path, mode, partLockMode())) return false;
    // While reading, an empty part file is rejected and the opened part is destroyed.
    if (!writing() && part->getSize() == 0) return false;
    if (static_cast<size_t>(index) >= parts.size()) parts.resize(static_cast<size_t>(index) + 1);
    parts[index] = std::move(part);
    // A newly opened part becomes the current one.
    currentPart = index;
    startOffset = getPartOffset(index);
    // Opening for writing succeeds only if the container's metadata was written.
    return !writing() || writeNewPartMetadata();
}

template <class TPart>
bool MultiPartStorage<TPart>::locatePart(uint64_t position, int64_t& partIndex, int64_t& partStart) {
    // partIndex is reset even on failure; partStart is set only on success.
    partIndex = 0;
    if (!isOpen()) return false;
    const size_t n = parts.size();
    auto sizeOf = [&](int32_t index) -> uint64_t {
        // While writing, every part is taken to be the size limit (a negative limit counts as 0
        // and finds nothing); while reading, each file's size on disk is used.
        if (writing()) return static_cast<uint64_t>(std::max<int64_t>(getPartSizeLimit(), 0));
        return getFileSize(FilePath(makePartName(index)));
    };
    const uint64_t first = sizeOf(0);
    if (first == 0) return false;
    if (position < first) {
        partStart = 0;
        return true;
    }
    // Example: with a first part of 100 bytes, position 100 lies at the start of part 1, provided
    // the storage is writing or has more than one slot.
    if (position == first && (writing() || n > 1)) {
        partIndex = 1;
        partStart = static_cast<int64_t>(first);
        return true;
    }
    uint64_t start = first;
    int32_t index = 0;
    // At most as many parts past part 0 as there are slots are checked.
    for (size_t step = 0; step < n; ++step) {
        ++index;
        const uint64_t size = sizeOf(index);
        if (size == 0) return false;
        // With kNoLimit part sizes, the sum after a few parts would pass the 64-bit limit; it
        // stays at the maximum instead.
        const uint64_t end = addSaturated(start, size);
        if (position < end) {
            partIndex = index;
            partStart = static_cast<int64_t>(start);
            return true;
        }
        if (position == end && (writing() || static_cast<size_t>(index) + 1 < n)) {
            partIndex = index + 1;
            partStart = static_cast<int64_t>(end);
            return true;
        }
        start = end;
    }
    return false;
}

template <class TPart> bool MultiPartStorage<TPart>::flushPart() {
    TPart* part = getPart(currentPart);
    if (!part) return false;
    const bool flushed = part->flush();
    // The flag makes the next size query flush again.
    flags |= kRefreshSizes;
    return flushed;
}

template <class TPart> uint64_t MultiPartStorage<TPart>::read64(void* buffer, uint64_t count) {
    constexpr uint64_t kChunk = 0xFFFFFFFF;
    auto* out = static_cast<uint8_t*>(buffer);
    uint64_t total = 0;
    while (total < count) {
        // Example: 0x140000000 bytes go as 0xFFFFFFFF, 0xFFFFFFFF and then 2.
        const auto chunk = static_cast<uint32_t>(std::min(count - total, kChunk));
        const uint32_t got = read(out + total, chunk);
        total += got;
        if (got < chunk) break;
    }
    return total;
}

template <class TPart> uint64_t MultiPartStorage<TPart>::write64(const void* buffer, uint64_t count) {
    constexpr uint64_t kChunk = 0xFFFFFFFF;
    const auto* in = static_cast<const uint8_t*>(buffer);
    uint64_t total = 0;
    while (total < count) {
        const auto chunk = static_cast<uint32_t>(std::min(count - total, kChunk));
        // A short chunk also drops the count of bytes already written; the answer is 0.
        if (write(in + total, chunk) < chunk) return 0;
        total += chunk;
    }
    return total;
}

template <class TPart> void MultiPartStorage<TPart>::setPartCount(int32_t count, bool closeAll) {
    if (closeAll) {
        for (size_t i = 0; i < parts.size(); ++i)
            closePart(static_cast<int32_t>(i));
        parts.clear();
    }
    // Slots only grow; a count of zero or less, or one no larger than the present count, leaves
    // them unchanged.
    if (count > 0 && static_cast<size_t>(count) > parts.size()) parts.resize(static_cast<size_t>(count));
}

template <class TPart> void MultiPartStorage<TPart>::setPart(int32_t index, std::unique_ptr<TPart> storage) {
    if (index < 0) return;
    if (static_cast<size_t>(index) >= parts.size()) parts.resize(static_cast<size_t>(index) + 1);
    // Any part already in that slot is destroyed and replaced.
    parts[index] = std::move(storage);
}

// Builds the instance that the header declares extern.
template class MultiPartStorage<FileStorage>;

} // namespace Bk::GP
