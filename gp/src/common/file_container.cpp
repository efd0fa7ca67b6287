/*
 * Reads and writes a multi-part container whose first part begins with metadata blocks. These are
 * followed by a chain of table-of-contents headers, each with an optional id mapping, an entry
 * table and a data area. FileContainerStorage opens the parts, sizing the part count from the
 * part-count metadata block, and loads the header chain lazily through ensureTocs. It resolves a
 * subpath such as "<name" or "<<id>" into a chain of FileContainerParser children, each holding
 * one located entry. FileContainerItemStorage opens such a container and exposes the deepest
 * child's byte range as a RangeLimitingStorage. Counts and lengths read from disk are checked
 * against the available bytes before they size memory or move the position, and failures keep a
 * formatted text as the last error.
 */
#include "common/file_container.h"

#include <algorithm>
#include <cstring>

#include <boost/format.hpp>

#include "common/file_types.h"
#include "common/text.h"

namespace Bk::GP {

namespace {

// Filler expected at header offsets 8 and 12; together with a zero word at offset 4 and the TOC
// magic at offset 32, it identifies a TOC header.
constexpr uint32_t kTocMarkerWord = 0xF0F0F0F0;
// Largest position that still fits the int64_t that seek takes; used as the "no upper bound" range
// length for a full scan.
constexpr uint64_t kNoRangeLimit = 0x7FFFFFFFFFFFFFFF;
// Mapping tables are read in slices so that a corrupt count never allocates ahead of the bytes.
constexpr uint64_t kMappingSlice = 4096;

// Little-endian field access, the same on any host byte order.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool hasMagic(const uint8_t* p, const char* magic) { return std::memcmp(p, magic, kContainerMagicSize) == 0; }

// a + b, saturated, so that corrupt lengths compare as "too far" instead of wrapping.
uint64_t addSat(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// These fill the %1% and %2% placeholders of the error texts below.
std::string format2(const char* text, const std::string& a, const std::string& b) {
    return (boost::format(text) % a % b).str();
}

std::string format2(const char* text, uint64_t a, uint64_t b) { return (boost::format(text) % a % b).str(); }

std::string format1(const char* text, const std::string& a) { return (boost::format(text) % a).str(); }

} // namespace

// ---- FileContainerParser

FileContainerParser::FileContainerParser(IStorage* storage, FileContainerParser* parent)
    : m_storage(storage), m_parent(parent) {}

// Destroying a parser also destroys its whole child chain through m_child.
FileContainerParser::~FileContainerParser() = default;

// The base parser has no table to search and reports every lookup as not found.
bool FileContainerParser::findById(uint32_t, int32_t, tFoundEntry&) { return false; }

bool FileContainerParser::findByName(const std::string&, int32_t, tFoundEntry&) { return false; }

// Follows m_child to its end. It returns null when there is no child at all and never returns
// this, so a container opened without a subpath has no item.
const FileContainerParser* FileContainerParser::deepestChild() const {
    const FileContainerParser* p = m_child.get();
    while (p && p->m_child) p = p->m_child.get();
    return p;
}

void FileContainerParser::setChild(std::unique_ptr<FileContainerParser> child) { m_child = std::move(child); }

void FileContainerParser::setEntry(const std::string& name, const tFoundEntry& found) {
    m_name = name;
    m_entry = found;
}

// ---- FileContainerStorage::tMetadataBlock, tToc

uint32_t FileContainerStorage::tMetadataBlock::kind() const { return le32(&bytes[132]); }
// Fields at fixed little-endian offsets: kind 1 blocks carry a name, kind 2 blocks the value and
// the part count, and skipLength counts the bytes after the block that readers step over.
uint32_t FileContainerStorage::tMetadataBlock::value() const { return le32(&bytes[140]); }
uint32_t FileContainerStorage::tMetadataBlock::partCount() const { return le32(&bytes[144]); }
uint32_t FileContainerStorage::tMetadataBlock::skipLength() const { return le32(&bytes[148]); }

// UTF-16LE name in bytes 66..131, so at most 33 units, ending at the first zero unit; for example
// the bytes 'A',0,'B',0,0,0 give "AB".
std::u16string FileContainerStorage::tMetadataBlock::name() const {
    std::u16string text;
    for (size_t i = 66; i + 1 < 132; i += 2) {
        char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

// Entries follow the header and, when the TOC has a mapping, 8 mapping bytes per entry. For
// example, a TOC at 512 with a 64-byte header and 3 mapped entries has its entries at 512 + 64 +
// 24 = 600.
uint64_t FileContainerStorage::tToc::entriesStart() const {
    return start + headerSize() + (hasMapping() ? uint64_t(entryCount) * 8 : 0);
}

// The entry table holds entryCount + 1 records of header size, the extra record marking where the
// last entry ends. Continuing the example, data starts at 600 + 4 × 64 = 856.
uint64_t FileContainerStorage::tToc::dataStart() const {
    return entriesStart() + (uint64_t(entryCount) + 1) * headerSize();
}

// ---- FileContainerStorage

FileContainerStorage::FileContainerStorage() : FileContainerParser(this, nullptr) {}

FileContainerStorage::~FileContainerStorage() { close(); }

// Open means a path was accepted; it stays true after later failures that only set the state to
// failed.
bool FileContainerStorage::isOpen() const { return m_hasPath; }

const FilePath& FileContainerStorage::partPath() const { return m_partPath; }
FileType* FileContainerStorage::partFileType() const { return m_fileType; }
int32_t FileContainerStorage::partLockMode() const { return m_fileLockMode; }

// Marks the storage failed but leaves it open, unlike failClosed.
bool FileContainerStorage::fail(std::string text) {
    m_lastError = std::move(text);
    state = kStateFailed;
    return false;
}

// A failed open leaves the storage closed (state 0), with the reason kept for lastError.
bool FileContainerStorage::failClosed(std::string text) {
    close();
    m_lastError = std::move(text);
    return false;
}

bool FileContainerStorage::failState() {
    state = kStateFailed;
    return false;
}

bool FileContainerStorage::isTocMarker(const uint8_t* header) {
    return le32(header + 4) == 0 && le32(header + 8) == kTocMarkerWord && le32(header + 12) == kTocMarkerWord &&
           hasMagic(header + 32, kContainerTocMagic);
}

// Closes the parts first, then drops the child chain, the cached metadata and TOCs, and the path
// fields, leaving mode none and state closed.
void FileContainerStorage::close() {
    MultiPartStorage<FileStorage>::close();
    setChild(nullptr);
    m_metadata.clear();
    m_tocs.clear();
    m_lastHeaderVersion = 0;
    m_path.clear();
    m_partPath.clear();
    m_subpath.clear();
    m_fileType = nullptr;
    m_hasPath = false;
    m_metadataValue = 0;
    mode = kModeNone;
    state = kStateClosed;
}

// Reads the run of metadata blocks at the head of the file through a separate FileStorage,
// stepping over each block's skip length. A short read, a block without the magic, or a failed
// skip ends the run. The result is true only when at least one block was found, which open takes
// to mean the file is an existing container.
bool FileContainerStorage::readLeadingMetadata(const FilePath& file) {
    m_metadata.clear();
    FileStorage storage;
    if (!storage.open(file, kModeRead, 0)) return false;
    tMetadataBlock block;
    while (storage.read(block.bytes.data(), kContainerMetadataSize) == kContainerMetadataSize &&
           hasMagic(block.bytes.data(), kContainerMetadataMagic)) {
        m_metadata.push_back(block);
        if (block.skipLength() != 0) {
            storage.seek(int64_t(block.skipLength()), kCurrent);
            if (!storage.isGood()) break;
        }
    }
    return !m_metadata.empty();
}

// While writing there is no bound. When reading, it sums the sizes of the part files on disk; the
// TOC scan uses this sum to reject counts that point past the data.
uint64_t FileContainerStorage::availableBytes() {
    if (writing()) return UINT64_MAX;
    uint64_t total = 0;
    for (size_t i = 0; i < getPartCount(); ++i) total += getFileSize(FilePath(makePartName(int32_t(i))));
    return total;
}

bool FileContainerStorage::open(const FilePath& path, int32_t openMode, int32_t, int64_t partSizeLimit) {
    if (isOpen()) close();
    m_lastError.clear();
    const bool creating = (openMode & kModeWrite) != 0;
    const std::string& file = path.wholePath();
    const std::string& sub = path.subpath();
    // Existence and metadata are looked at without the subpath: a path with a subpath would
    // bring the existence test back into this container.
    const FilePath plain(file);
    const bool hasMetadata = readLeadingMetadata(plain);
    // A missing file is an error only when reading; a file that exists without metadata is opened
    // as a single part.
    if (!hasMetadata && !creating && !FilePath::fileExists(plain))
        return failClosed(format2("Error: open failed (new file: %1%, subpath: %2%).", file, sub));

    m_path = path;
    m_partPath = plain;
    m_subpath = sub;
    m_fileType = path.fileType() ? path.fileType() : FileTypeTable::unknownType();
    m_hasPath = true;
    // Read access is always included, because writeMetadata reads the existing blocks back even in
    // write mode.
    mode = openMode | kModeRead;
    state = kStateGood;
    if (creating) setPartSizeLimit(partSizeLimit);

    const char* partError = hasMetadata ? "Error: open failed - open part (existing file: %1%)."
                                        : "Error: open failed - open part (new file: %1%).";
    if (hasMetadata) {
        uint32_t declared = 1;
        for (const tMetadataBlock& block : m_metadata) {
            if (block.kind() == 2) {
                // The first kind-2 block gives the stored value and the part count, which is
                // raised to 1 when it records 0.
                declared = std::max<uint32_t>(block.partCount(), 1);
                m_metadataValue = block.value();
                break;
            }
        }
        // Slots only for the part files that exist, and one more so that reading into a missing
        // part fails there: a corrupt count must not size the vector.
        uint32_t slots = 1;
        while (slots < declared && FilePath::fileExists(FilePath(makePartName(int32_t(slots))))) ++slots;
        // For example, declared 5 with part files 1 and 2 present gives 3 after the loop and 4
        // here, so a read into part 3 fails there instead of 5 slots being made.
        if (slots < declared) ++slots;
        setPartCount(int32_t(slots), true);
        // The integrity check runs on an existing file; when creating, it runs only if the file is
        // already on disk.
        if ((!creating || FilePath::fileExists(plain)) && !checkIntegrity()) {
            std::string text = format1("Error: open failed - integrity check (existing file: %1%).", file);
            return failClosed(text);
        }
    } else {
        setPartCount(1, true);
    }
    // Part 0 is opened even without metadata; failing it closes everything, and the error text
    // tells whether the file was existing or new.
    if (!openPart(0)) {
        std::string text = format1(partError, file);
        return failClosed(text);
    }
    // Whatever state opening the part left behind, the storage is set to good again before the
    // subpath is resolved.
    if (!isGood()) state = kStateGood;
    // A failed subpath also closes the storage, so open either fully succeeds or leaves it closed.
    if (!sub.empty() && !openContentFromSubpath(sub, -1)) {
        std::string text = hasMetadata
                               ? format2("Error: open failed - open subpath (existing file: %1%, subpath: %2%).", file, sub)
                               : format2("Error: open failed - open subpath (new file: %1%, subpath: %2%).", file, sub);
        return failClosed(text);
    }
    return true;
}

// An empty cache, after close or after a failed scan, triggers a full scan from offset 0 with no
// upper bound.
bool FileContainerStorage::ensureTocs() {
    if (!m_tocs.empty()) return true;
    return getAvailableTocsFromRange(0, kNoRangeLimit);
}

bool FileContainerStorage::getAvailableTocsFromRange(uint64_t rangeOffset, uint64_t rangeLength) {
    if (!isOpen()) return false;
    m_tocs.clear();
    const uint64_t rangeEnd = addSat(rangeOffset, rangeLength);
    // The caller's position is put back on every exit, on success and on failure.
    int64_t remembered = tell();
    if (remembered < 0) remembered = 0;

    auto failWith = [&](const char* what) {
        m_tocs.clear();
        seek(remembered, kBegin);
        return fail(format2(
            (std::string("Error: getAvailableTocsFromRange failed (") + what + "), range offset = %1%, length = %2%")
                .c_str(),
            rangeOffset, rangeLength));
    };

    // Offsets beyond the int64_t range cannot be passed to seek.
    if (rangeOffset > kNoRangeLimit) return failWith("stream error");
    seek(int64_t(rangeOffset), kBegin);
    if (!isGood()) return failWith("stream error");

    uint8_t block[kContainerMetadataSize];
    int64_t blockStart = tell();
    uint32_t got = read(block, kContainerMetadataSize);
    if (got == 0) return failWith("stream read error");
    // Metadata blocks at the start of the range are stepped over together with their skip lengths;
    // any block whose end reaches the range end fails the scan.
    while (got == kContainerMetadataSize && hasMagic(block, kContainerMetadataMagic)) {
        uint32_t skip = le32(block + 148);
        if (skip != 0) {
            seek(int64_t(skip), kCurrent);
            if (!isGood()) return failWith("stream seek error");
        }
        int64_t position = tell();
        if (position < 0 || uint64_t(position) >= rangeEnd) return failWith("stream read outside range error");
        blockStart = position;
        got = read(block, kContainerMetadataSize);
    }
    // Give back the block that is not metadata.
    seek(blockStart, kBegin);
    if (!isGood()) return failWith("stream seek error");

    // Counts and lengths are checked against the bytes there are before anything is sized by them.
    const uint64_t available = availableBytes();
    uint8_t header[kContainerLargeHeaderSize];
    // The version word comes first and sets the size of the rest, for every header of the chain.
    auto readHeader = [&](uint64_t& start, uint32_t& size) {
        int64_t position = tell();
        if (position < 0) return false;
        start = uint64_t(position);
        if (read(header, 4) != 4) return false;
        // Version 1 selects the large header and any other version the normal size. The rest of
        // the header is read into the same buffer, so header always holds the last header read.
        size = le32(header) == 1 ? kContainerLargeHeaderSize : kContainerHeaderSize;
        return read(header + 4, size - 4) == size - 4;
    };

    uint64_t start = 0;
    uint32_t size = 0;
    // The loop ends at the first short read; with no range limit, this is how the end of the chain
    // is found.
    while (readHeader(start, size)) {
        if (!isTocMarker(header)) return failWith("stream read marker error");
        if (start + size > rangeEnd) return failWith("stream read outside range error");
        tToc toc;
        toc.start = start;
        toc.version = le32(header);
        toc.entryCount = le32(header + 16);
        toc.flags = le32(header + 20);
        toc.dataLength = le64(header + 24);
        m_lastHeaderVersion = toc.version;
        uint64_t position = start + size;
        if (toc.hasMapping()) {
            const uint64_t bytes = uint64_t(toc.entryCount) * 8;
            // The test is written as a subtraction from available so that it cannot wrap. For
            // example, a claim of 1,000,000 entries needs 8,000,000 mapping bytes and fails here
            // on a small file, before reserve is called.
            if (position > available || bytes > available - position) return failWith("stream read mapping error");
            toc.mapping.reserve(toc.entryCount);
            // Reading 4096 bytes at a time makes the mapping grow only with bytes actually read;
            // both the slice size and the byte count are multiples of 8, so no pair is split.
            uint8_t slice[kMappingSlice];
            for (uint64_t done = 0; done < bytes;) {
                uint32_t chunk = uint32_t(std::min<uint64_t>(kMappingSlice, bytes - done));
                if (read(slice, chunk) != chunk) return failWith("stream read mapping error");
                for (uint32_t i = 0; i < chunk; i += 8) toc.mapping.push_back({le32(slice + i), le32(slice + i + 4)});
                done += chunk;
            }
            position += bytes;
        }
        // The rest of the TOC is entryCount + 1 records plus the data area. For example, with a
        // 64-byte header, 3 entries and 1000 data bytes, the next header is 4 × 64 + 1000 = 1256
        // bytes past the mapping.
        const uint64_t skip = addSat((uint64_t(toc.entryCount) + 1) * size, toc.dataLength);
        if (position > available || skip > available - position) return failWith("stream seek data error");
        m_tocs.push_back(std::move(toc));
        seek(int64_t(position + skip), kBegin);
        if (!isGood()) return failWith("stream seek data error");
        // Reaching the end of the range is the end of the data; only passing it is an error.
        if (position + skip > rangeEnd) return failWith("stream read outside range error");
        // Landing exactly on the range end stops the scan, whereas a scan without a limit ends at
        // the failed header read.
        if (position + skip == rangeEnd) break;
    }
    seek(remembered, kBegin);
    if (!isGood()) return failWith("stream seek error");
    return true;
}

// Seeks to each TOC's start, data start and data end, and fails the storage when any of those
// seeks leaves the stream not good; nothing is read here.
bool FileContainerStorage::checkIntegrity() {
    if (!ensureTocs()) return failState();
    int64_t remembered = tell();
    if (remembered < 0) remembered = 0;
    for (const tToc& toc : m_tocs) {
        const uint64_t targets[3] = {toc.start, toc.dataStart(), addSat(toc.dataStart(), toc.dataLength)};
        for (uint64_t target : targets) {
            if (target > kNoRangeLimit) return failState();
            seek(int64_t(target), kBegin);
            if (!isGood()) {
                seek(remembered, kBegin);
                return failState();
            }
        }
    }
    seek(remembered, kBegin);
    if (!isGood()) return failState();
    return true;
}

// Reads record index of the toc: the data offset relative to dataStart at byte 0, the id at 8, the
// version at 12 and a zero-terminated name from byte 32. Index entryCount is the closing record
// that locateEntry reads.
bool FileContainerStorage::readEntry(const tToc& toc, uint64_t index, tEntry& entry) {
    const uint32_t size = toc.headerSize();
    const uint64_t at = toc.entriesStart() + index * size;
    if (at > kNoRangeLimit) return false;
    seek(int64_t(at), kBegin);
    if (!isGood()) return false;
    entry.record.assign(size, 0);
    if (read(entry.record.data(), size) != size) return false;
    const uint8_t* r = entry.record.data();
    entry.dataOffset = le64(r);
    entry.id = le32(r + 8);
    entry.version = le32(r + 12);
    // The name must end inside its own record.
    const uint8_t* nameStart = r + 32;
    // memchr searches only size - 32 bytes, so a name whose terminator is missing from the record
    // is rejected instead of being read past the record.
    const uint8_t* nameEnd = static_cast<const uint8_t*>(std::memchr(nameStart, 0, size - 32));
    if (!nameEnd) return false;
    entry.name.assign(reinterpret_cast<const char*>(nameStart), size_t(nameEnd - nameStart));
    return true;
}

// Requires found.entry to already hold the record at index. The next record's data offset is where
// this entry ends, with 0 meaning the end of the data area: offsets 100 and 250 with a dataLength
// of 400 give a length of 150, and a next offset of 0 gives 300. An end before the start or past
// dataLength is rejected, and the absolute offset is then mapped to the part that holds it.
bool FileContainerStorage::locateEntry(const tToc& toc, uint64_t index, tFoundEntry& found) {
    tEntry next;
    if (!readEntry(toc, index + 1, next)) return false;
    const uint64_t end = next.dataOffset == 0 ? toc.dataLength : next.dataOffset;
    if (end < found.entry.dataOffset || end > toc.dataLength) return false;
    found.offset = toc.dataStart() + found.entry.dataOffset;
    found.length = end - found.entry.dataOffset;
    int64_t part = 0;
    int64_t partStart = 0;
    if (!locatePart(found.offset, part, partStart)) return false;
    found.partIndex = uint64_t(part);
    return true;
}

namespace {

// The selector -1 takes every version.
bool versionMatches(const FileContainerParser::tEntry& entry, int32_t selector) {
    return selector == -1 || uint32_t(selector) == entry.version;
}

} // namespace

bool FileContainerStorage::findById(uint32_t id, int32_t selector, tFoundEntry& found) {
    // Passing the id lets findEntry binary-search a TOC's mapping instead of reading every record.
    return findEntry([&](const tEntry& e) { return e.id == id; }, &id, selector, found);
}

bool FileContainerStorage::findByName(const std::string& name, int32_t selector, tFoundEntry& found) {
    return findEntry([&](const tEntry& e) { return e.name == name; }, nullptr, selector, found);
}

// Searches the TOCs in chain order. With selector -1 it keeps the highest version among all
// matches in every TOC; with a specific version it stops at the first match of that version. An
// unreadable record, or a mapping value outside the entry table, fails the storage instead of
// being skipped.
bool FileContainerStorage::findEntry(const std::function<bool(const tEntry&)>& matches, const uint32_t* id,
                                     int32_t selector, tFoundEntry& found) {
    if (!ensureTocs()) return failState();
    bool any = false;
    const tToc* bestToc = nullptr;
    uint64_t bestIndex = 0;
    tEntry best;
    tEntry entry;
    for (const tToc& toc : m_tocs) {
        auto consider = [&](uint64_t index) {
            if (!matches(entry) || !versionMatches(entry, selector)) return false;
            // Only a strictly higher version replaces the current best, so ties keep the earlier
            // entry.
            if (!any || entry.version > best.version) {
                any = true;
                best = entry;
                bestToc = &toc;
                bestIndex = index;
            }
            // True tells the caller to stop searching, which happens only when a specific version
            // was asked for.
            return selector != -1;
        };
        // The mapping is binary-searched by id, so it has to be sorted by ascending id; its value
        // is the entry index. A TOC whose mapping lacks the id is skipped without reading any
        // records.
        if (id && toc.hasMapping()) {
            auto it = std::lower_bound(toc.mapping.begin(), toc.mapping.end(), *id,
                                       [](const tMapping& m, uint32_t key) { return m.id < key; });
            if (it == toc.mapping.end() || it->id != *id) continue;
            if (it->value >= toc.entryCount) return failState();
            if (!readEntry(toc, it->value, entry)) return failState();
            if (consider(it->value)) break;
            continue;
        }
        bool stop = false;
        for (uint64_t i = 0; i < toc.entryCount && !stop; ++i) {
            if (!readEntry(toc, i, entry)) return failState();
            stop = consider(i);
        }
        if (stop) break;
    }
    if (!any) return false;
    // found is cleared and filled only once a match exists, and is kept only when locating that
    // match succeeds.
    found = tFoundEntry{};
    found.entry = best;
    if (!locateEntry(*bestToc, bestIndex, found)) return failState();
    return true;
}

// Each segment that starts with '<' becomes a new child of the previous parser: "<<42>" looks up
// id 42, and "<name" looks up the name up to the next '<'. For example, "<a<<7>" first finds "a"
// in this storage and then asks the child made for "a" for id 7. An entry of length 0 counts as
// not found, and any failure drops the chain built so far.
bool FileContainerStorage::openContentFromSubpath(const std::string& subpath, int32_t selector) {
    setChild(nullptr);
    std::string rest = subpath;
    FileContainerParser* current = this;
    bool made = false;
    auto failWith = [&](const char* text) {
        setChild(nullptr);
        return fail(format1(text, subpath));
    };
    while (!rest.empty() && rest[0] == '<') {
        tFoundEntry entry;
        std::string name;
        size_t consumed = 0;
        if (rest.size() > 1 && rest[1] == '<') {
            size_t close = rest.find('>', 2);
            if (close == std::string::npos)
                return failWith("Error: openContentFromSubpath failed (%1% - malformed/no id sep).");
            name = rest.substr(2, close - 2);
            uint32_t id = 0;
            uint32_t end = 0;
            bool ok = false;
            parseNumber(name, id, &ok, end);
            // Text that does not parse as a number is rejected, and so is the value 0xFFFFFFFF.
            if (!ok || id == 0xFFFFFFFF)
                return failWith("Error: openContentFromSubpath failed (%1% - malformed/no id).");
            if (!current->findById(id, selector, entry) || entry.length == 0)
                return failWith("Error: openContentFromSubpath failed (%1% - error/id not found).");
            consumed = close + 1;
        } else {
            size_t next = rest.find('<', 1);
            name = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
            if (!current->findByName(name, selector, entry) || entry.length == 0)
                return failWith("Error: openContentFromSubpath failed (%1% - error/name not found).");
            consumed = next == std::string::npos ? rest.size() : next;
        }
        // Children read through this storage and point back to their parent, while ownership runs
        // down the chain through setChild.
        auto child = std::make_unique<FileContainerParser>(this, current);
        child->setEntry(name, entry);
        FileContainerParser* raw = child.get();
        current->setChild(std::move(child));
        current = raw;
        made = true;
        rest.erase(0, consumed);
    }
    // A subpath that does not start with '<' resolves nothing and fails.
    if (!made) return failWith("Error: openContentFromSubpath failed (%1% - error/no valid subpath).");
    return true;
}

// An empty name leaves the stored names alone and -1 keeps the current value, so only the part
// count is brought up to date.
bool FileContainerStorage::writeNewPartMetadata() { return writeMetadata(std::u16string(), -1); }

bool FileContainerStorage::writeMetadata(const std::u16string& name, int64_t value) {
    // A nested call comes from the part opened below; the outer call writes the blocks.
    if (m_writingMetadata) return true;
    // Only a storage that is open for writing can rewrite its metadata.
    if (!writing() || !m_hasPath) return false;
    m_writingMetadata = true;
    // The position is restored on the part itself: a position on a part boundary would otherwise
    // land in the earlier part.
    const int32_t savedPart = currentPart;
    const int64_t savedStart = startOffset;
    FileStorage* part = savedPart >= 0 ? getPart(savedPart) : nullptr;
    const int64_t savedPartPosition = part ? part->tell() : 0;
    bool ok = true;

    // Blocks already on disk: a named one gives the name, a part-count one the value and count.
    std::vector<tMetadataBlock> onDisk;
    // Reads the blocks back from the start. A kind-2 block updates the stored value and may raise
    // the part count by exactly one, the part being added.
    seek(int64_t(0), kBegin);
    tMetadataBlock block;
    while (isGood() && read(block.bytes.data(), kContainerMetadataSize) == kContainerMetadataSize &&
           hasMagic(block.bytes.data(), kContainerMetadataMagic)) {
        onDisk.push_back(block);
        if (block.kind() == 2) {
            m_metadataValue = block.value();
            if (block.partCount() > getPartCount() && block.partCount() <= getPartCount() + 1)
                setPartCount(int32_t(block.partCount()), false);
        }
        if (block.skipLength() != 0) seek(int64_t(block.skipLength()), kCurrent);
    }
    // Blocks cached at open take precedence; the ones just read are used only when nothing was
    // cached.
    if (m_metadata.empty()) m_metadata = onDisk;

    uint64_t running = 0;
    int partCountIndex = -1;
    // Rewrites kind-1 blocks in place at their running offsets. A new name replaces the first 33
    // UTF-16 units, zero-padded, and a longer name is cut off. The first kind-2 block is left out
    // of running, so the fresh part-count block goes after all other blocks: a name block with
    // skip 0 followed by the count block puts the new count block one block size in.
    for (size_t i = 0; i < m_metadata.size() && ok; ++i) {
        tMetadataBlock& stored = m_metadata[i];
        if (stored.kind() == 1) {
            if (!name.empty()) {
                for (size_t c = 0; c < 33; ++c) {
                    char16_t unit = c < name.size() ? name[c] : 0;
                    stored.bytes[66 + 2 * c] = uint8_t(unit);
                    stored.bytes[67 + 2 * c] = uint8_t(unit >> 8);
                }
            }
            seek(int64_t(running), kBegin);
            ok = isGood() && write(stored.bytes.data(), kContainerMetadataSize) == kContainerMetadataSize;
        } else if (stored.kind() == 2 && partCountIndex < 0) {
            partCountIndex = int(i);
            continue;
        }
        running += kContainerMetadataSize + stored.skipLength();
    }

    if (ok) {
        if (value != -1) m_metadataValue = uint32_t(value);
        tMetadataBlock counts;
        std::memcpy(counts.bytes.data(), kContainerMetadataMagic, kContainerMagicSize);
        putLe32(&counts.bytes[132], 2);
        putLe32(&counts.bytes[140], m_metadataValue);
        // The part count is written as at least 1.
        putLe32(&counts.bytes[144], uint32_t(std::max<size_t>(getPartCount(), 1)));
        seek(int64_t(running), kBegin);
        ok = isGood() && write(counts.bytes.data(), kContainerMetadataSize) == kContainerMetadataSize;
        if (partCountIndex >= 0)
            m_metadata[size_t(partCountIndex)] = counts;
        else
            m_metadata.push_back(counts);
        // flushPart runs even after a failed write, and its result is combined into ok.
        ok = flushPart() && ok;
    }

    // Restores the part index, its start offset and the position within that part, provided the
    // part still exists.
    if (savedPart >= 0 && size_t(savedPart) < getPartCount() && getPart(savedPart)) {
        currentPart = savedPart;
        startOffset = savedStart;
        getPart(savedPart)->seek(savedPartPosition, kBegin);
    }
    m_writingMetadata = false;
    if (!ok) state = kStateFailed;
    return ok;
}

// ---- FileContainerItemStorage

FileContainerItemStorage::FileContainerItemStorage() = default;

FileContainerItemStorage::~FileContainerItemStorage() { close(); }

// Closes the range before releasing the container it reads through.
void FileContainerItemStorage::close() {
    RangeLimitingStorage::close();
    m_container.reset();
    m_locked = false;
}

bool FileContainerItemStorage::open(const FilePath& path, int32_t openMode, int32_t lockMode) {
    close();
    m_lastError.clear();
    auto container = std::make_unique<FileContainerStorage>();
    container->setFileLockMode(lockMode);
    // Opened with no part-size limit; when it fails, the container's own error text is kept.
    if (!container->open(path, openMode, 0, kContainerNoPartLimit)) {
        m_lastError = container->lastError();
        return false;
    }
    // The item is the last parser of the subpath chain; a path without a subpath has none and
    // fails here.
    const FileContainerParser* item = container->deepestChild();
    if (!item || item->length() == 0) {
        m_lastError = "Error: item open failed (no item).";
        return false;
    }
    // The range storage counts in 32 bits.
    if (item->offset() > UINT32_MAX || item->length() > UINT32_MAX - item->offset()) {
        m_lastError = "Error: item open failed (item beyond 4 GiB).";
        return false;
    }
    // The container is positioned at the item before the range takes it over. It is kept only when
    // every step succeeded, and is destroyed on return otherwise.
    container->seek(int64_t(item->offset()), kBegin);
    if (!container->isGood() ||
        !RangeLimitingStorage::open(uint32_t(item->offset()), uint32_t(item->length()), container.get(), false)) {
        m_lastError = "Error: item open failed (seek).";
        return false;
    }
    m_container = std::move(container);
    // Any nonzero lock mode counts as locked.
    m_locked = lockMode != 0;
    return true;
}

} // namespace Bk::GP
