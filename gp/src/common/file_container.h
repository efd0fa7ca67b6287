// Container files: named and numbered items behind chained tables of contents, opened through a
// path whose subpath names the item ("data.bin<name" or "data.bin<<12>").
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/multi_part_storage.h"
#include "common/storage.h"

namespace Bk::GP {

struct FileType;

// 16 bytes each, no terminating zero on disk.
inline constexpr char kContainerMetadataMagic[] = "/\\ Bk FC MTD  /\\";
inline constexpr char kContainerTocMagic[] = "/\\ Bk FC TOC  /\\";
inline constexpr uint32_t kContainerMagicSize = 16;
inline constexpr uint32_t kContainerMetadataSize = 256;
inline constexpr uint32_t kContainerHeaderSize = 160;
inline constexpr uint32_t kContainerLargeHeaderSize = 640;
inline constexpr int64_t kContainerNoPartLimit = 0x7FFFFFFFFFFFFFFF;

// One step of a subpath: the entry it stands for and that entry's bytes inside the container.
// Only the container storage's own parser answers lookups; a nested parser answers false.
class FileContainerParser {
public:
    // One table-of-contents entry.
    struct tEntry {
        uint64_t dataOffset = 0; // relative to the start of its table's data
        uint32_t id = 0;
        uint32_t version = 0;
        std::string name;
        std::vector<uint8_t> record; // the whole entry as read
    };

    // A located entry: its absolute offset in the container's byte sequence, its length and the
    // part file in which its data begins.
    struct tFoundEntry {
        tEntry entry;
        uint64_t offset = 0;
        uint64_t length = 0;
        uint64_t partIndex = 0;
    };

    explicit FileContainerParser(IStorage* storage = nullptr, FileContainerParser* parent = nullptr);
    virtual ~FileContainerParser();
    FileContainerParser(const FileContainerParser&) = delete;
    FileContainerParser& operator=(const FileContainerParser&) = delete;

    // The selector -1 takes any version, the highest winning; another selector takes that
    // version only and stops at its first match.
    virtual bool findById(uint32_t id, int32_t selector, tFoundEntry& found);
    virtual bool findByName(const std::string& name, int32_t selector, tFoundEntry& found);

    IStorage* storage() const { return m_storage; }
    FileContainerParser* parent() const { return m_parent; }
    FileContainerParser* child() const { return m_child.get(); }
    const std::string& name() const { return m_name; }
    const tFoundEntry& entry() const { return m_entry; }
    uint64_t offset() const { return m_entry.offset; }
    uint64_t length() const { return m_entry.length; }
    // The last parser of the chain that starts below this one; null without a chain.
    const FileContainerParser* deepestChild() const;

protected:
    friend class FileContainerStorage;
    void setChild(std::unique_ptr<FileContainerParser> child);
    void setEntry(const std::string& name, const tFoundEntry& found);

private:
    IStorage* m_storage;
    FileContainerParser* m_parent;
    std::unique_ptr<FileContainerParser> m_child;
    std::string m_name;
    tFoundEntry m_entry;
};

class FileContainerStorage : public MultiPartStorage<FileStorage>, public FileContainerParser {
public:
    // A 256-byte metadata block as read from the front of the container.
    struct tMetadataBlock {
        std::array<uint8_t, kContainerMetadataSize> bytes{};
        uint32_t kind() const;       // 1 named, 2 part count
        uint32_t value() const;      // kind 2: the kept value
        uint32_t partCount() const;  // kind 2
        uint32_t skipLength() const; // bytes after the block that belong to it
        std::u16string name() const; // kind 1
    };

    struct tMapping {
        uint32_t value = 0;
        uint32_t id = 0;
    };

    struct tToc {
        uint64_t start = 0;
        uint32_t entryCount = 0;
        uint32_t version = 0;
        uint32_t flags = 0;
        uint64_t dataLength = 0;
        std::vector<tMapping> mapping;

        uint32_t headerSize() const { return version == 1 ? kContainerLargeHeaderSize : kContainerHeaderSize; }
        bool hasMapping() const { return (flags & 1) != 0; }
        // Where the first entry begins, after the header and the mapping table.
        uint64_t entriesStart() const;
        // start + (count + 2) × header size (+ count × 8 with a mapping table).
        uint64_t dataStart() const;
    };

    FileContainerStorage();
    ~FileContainerStorage() override;

    // Mode bit 2 creates a new container whose parts hold at most partSizeLimit bytes; read is
    // always added. `reserved` is 0 for every caller.
    bool open(const FilePath& path, int32_t mode, int32_t reserved, int64_t partSizeLimit);
    void close() override;
    // Open while it holds a path.
    bool isOpen() const override;

    bool getAvailableTocsFromRange(uint64_t rangeOffset, uint64_t rangeLength);
    bool checkIntegrity();
    bool openContentFromSubpath(const std::string& subpath, int32_t selector);

    bool findById(uint32_t id, int32_t selector, tFoundEntry& found) override;
    bool findByName(const std::string& name, int32_t selector, tFoundEntry& found) override;

    // The words at 4, 8 and 12 and the magic at 32 of a header of at least 48 bytes.
    static bool isTocMarker(const uint8_t* header);

    // Rewrites the named blocks (with `name` when not empty) and a part-count block for the
    // current number of parts; value -1 keeps the stored value. Only while open for writing.
    bool writeMetadata(const std::u16string& name, int64_t value);

    // Every part file is opened with this lock mode (0 none, 1 fail at once, 2 wait).
    void setFileLockMode(int32_t lockMode) { m_fileLockMode = lockMode; }
    int32_t fileLockMode() const { return m_fileLockMode; }

    // The text of the last failure that has one; open clears it, close keeps it.
    const std::string& lastError() const { return m_lastError; }

    const FilePath& path() const { return m_path; }
    const std::string& subpath() const { return m_subpath; }
    FileType* fileType() const { return m_fileType; }
    const std::vector<tMetadataBlock>& metadataBlocks() const { return m_metadata; }
    const std::vector<tToc>& tocs() const { return m_tocs; }
    uint32_t lastHeaderVersion() const { return m_lastHeaderVersion; }

protected:
    // Multi-part hooks.
    const FilePath& partPath() const override;
    FileType* partFileType() const override;
    int32_t partLockMode() const override;
    bool writeNewPartMetadata() override;

private:
    bool fail(std::string text);
    bool failClosed(std::string text);
    bool failState();
    bool readLeadingMetadata(const FilePath& file);
    // Bytes of the whole container as the file system reports them (no bound when writing).
    uint64_t availableBytes();
    bool readEntry(const tToc& toc, uint64_t index, tEntry& entry);
    bool locateEntry(const tToc& toc, uint64_t index, tFoundEntry& found);
    bool findEntry(const std::function<bool(const tEntry&)>& matches, const uint32_t* id, int32_t selector,
                   tFoundEntry& found);
    bool ensureTocs();

    std::vector<tMetadataBlock> m_metadata;
    std::vector<tToc> m_tocs;
    uint32_t m_lastHeaderVersion = 0;
    FilePath m_path;
    FilePath m_partPath; // without the subpath
    std::string m_subpath;
    FileType* m_fileType = nullptr;
    bool m_hasPath = false;
    int32_t m_fileLockMode = 0;
    uint32_t m_metadataValue = 0;
    bool m_writingMetadata = false;
    std::string m_lastError;
};

// The byte range of one container item as a storage; it owns the container it opened.
class FileContainerItemStorage : public RangeLimitingStorage {
public:
    FileContainerItemStorage();
    ~FileContainerItemStorage() override;

    using RangeLimitingStorage::open;
    // The way file streams read an item: mode 1, lock mode 0.
    bool open(const FilePath& path, int32_t mode, int32_t lockMode);
    void close() override;

    FileContainerStorage* container() const { return m_container.get(); }
    bool isLocked() const { return m_locked; }
    // The failure text of the last open, empty when it succeeded.
    const std::string& lastError() const { return m_lastError; }

private:
    std::unique_ptr<FileContainerStorage> m_container;
    bool m_locked = false;
    std::string m_lastError;
};

} // namespace Bk::GP
