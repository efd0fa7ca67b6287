// One storage whose bytes run on through a numbered series of part files ("lib.dat",
// "lib.part1", "lib.part2", ...). The container file storage is built on it: it supplies the
// path, file type and lock mode of the parts and writes the metadata of a new part.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/storage.h"

namespace Bk::GP {

struct FileType;

template <class TPart> class MultiPartStorage : public IStorage {
public:
    static constexpr int64_t kNoLimit = 0x7FFFFFFFFFFFFFFF;
    static constexpr uint32_t kRefreshSizes = 1; // flags bit 0: set by writes

    MultiPartStorage() = default;
    ~MultiPartStorage() override;

    // Open while it has part slots.
    bool isOpen() const override { return !parts.empty(); }
    using IStorage::seek;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    int64_t tell() override;
    // Origin 2 counts the offset back from the total size. A target on the boundary of two
    // parts lands at the end of the earlier part.
    void seek(int64_t offset, int32_t origin) override;

    // Opens part `index` from the file named by makePartName.
    virtual bool openPart(int32_t index);
    virtual void closePart(int32_t index);
    virtual void close();
    virtual void reserved() {}
    virtual int64_t getTotalSize();
    virtual int64_t getFirstLimit() const { return limits[0]; }
    virtual void setFirstLimit(int64_t limit) { limits[0] = limit; }
    virtual int64_t getPartSizeLimit() const { return limits[2]; }
    virtual void setPartSizeLimit(int64_t limit) { limits[2] = limit; }
    virtual int64_t getSecondLimit() const { return limits[1]; }
    virtual void setSecondLimit(int64_t limit) { limits[1] = limit; }
    // The part in which a position lies and where it begins, without opening any part. A
    // boundary belongs to the later part; the end of the last part finds none when reading.
    virtual bool locatePart(uint64_t position, int64_t& partIndex, int64_t& partStart);
    virtual int64_t getPartCapacity(int32_t index);
    virtual int64_t getPartSize(int32_t index);
    virtual int64_t getPartOffset(int32_t index);

    bool selectPart(int32_t index);

    // Part 0 is the file's own name; part N is the path without extension plus ".partN".
    // Empty while not open.
    std::string makePartName(int32_t index) const;
    // Writes the current part out and takes its size again.
    bool flushPart();
    // In chunks of 0xFFFFFFFF bytes. read64 answers what it read up to the first short chunk;
    // write64 answers 0 when a chunk is short.
    uint64_t read64(void* buffer, uint64_t count);
    uint64_t write64(const void* buffer, uint64_t count);
    // Grows the slots up to count (after closing every part with closeAll).
    void setPartCount(int32_t count, bool closeAll);
    // Puts an opened part into slot index, growing the slots as needed.
    void setPart(int32_t index, std::unique_ptr<TPart> storage);

    size_t getPartCount() const { return parts.size(); }
    TPart* getPart(int32_t index) const;
    int32_t getCurrentPart() const { return currentPart; }
    int64_t getStartOffset() const { return startOffset; }
    uint32_t getFlags() const { return flags; }

protected:
    // What the container supplies: the path of part 0 (without subpath), its file type, the
    // lock mode of every part, and the metadata written into a part opened for writing.
    virtual const FilePath& partPath() const;
    virtual FileType* partFileType() const { return nullptr; }
    virtual int32_t partLockMode() const { return 0; }
    virtual bool writeNewPartMetadata() { return true; }

    bool writing() const { return (mode & kModeWrite) != 0; }
    bool activatePart(int32_t index);

    std::vector<std::unique_ptr<TPart>> parts;
    int64_t limits[3] = {kNoLimit, kNoLimit, kNoLimit};
    int64_t startOffset = 0;
    int32_t currentPart = -1;
    uint32_t flags = 0;
};

extern template class MultiPartStorage<FileStorage>;

} // namespace Bk::GP
