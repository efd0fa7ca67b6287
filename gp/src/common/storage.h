// Seekable byte containers behind one interface: files, memory blocks, the executable's
// resources and windows onto other storages. No operation throws; the state word tells.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/file_path.h"

namespace Bk::GP {

// Seek from the end does not mean the same on every storage, and callers rely on each meaning:
// file and memory storages go to size + offset (so offset 0 or negative), while the range
// storage (with a length) and the multi-part storage go to size - offset (a distance back).
// Generic code seeks from the end only with offset 0.
class IStorage {
public:
    enum eMode : int32_t { kModeNone = 0, kModeRead = 1, kModeWrite = 2, kModeReadWrite = 3 };
    enum eState : int32_t { kStateClosed = 0, kStateGood = 1, kStateEnd = 2, kStateFailed = 3 };
    enum eOrigin : int32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

    IStorage() = default;
    IStorage(const IStorage&) = delete;
    IStorage& operator=(const IStorage&) = delete;
    virtual ~IStorage();

    virtual bool isOpen() const;
    virtual uint32_t read(void* buffer, uint32_t count) = 0;
    virtual uint32_t write(const void* buffer, uint32_t count) = 0;
    virtual int64_t position();
    // -1 when the position cannot be told.
    virtual int64_t tell() = 0;
    virtual void seek(int32_t offset, int32_t origin);
    virtual void seek(int64_t offset, int32_t origin) = 0;

    int32_t getMode() const { return mode; }
    int32_t getState() const { return state; }
    // State 1 or 2: the last operation went well.
    bool isGood() const { return state == kStateGood || state == kStateEnd; }

protected:
    int32_t mode = kModeNone;
    int32_t state = kStateClosed;
};

// A file through the C runtime's streams, optionally locked whole for this handle.
class FileStorage : public IStorage {
public:
    FileStorage() = default;
    ~FileStorage() override;

    // mode 1 read, 2 write (truncates; needs a file path with a file type), 3 read and write;
    // lock 0 none, 1 exclusive or fail at once, 2 exclusive, waiting.
    bool open(const FilePath& path, int32_t mode, int32_t lock);
    void close();
    // Writes buffered bytes out and takes the size again from the file system.
    bool flush();

    using IStorage::seek;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    int64_t tell() override;
    // On a closed storage it does nothing.
    void seek(int64_t offset, int32_t origin) override;

    const FilePath& getPath() const { return path; }
    FILE* getFile() const { return file; }
    // The size taken at open (or at the last flush).
    uint64_t getSize() const { return fileSize; }
    bool isLocked() const { return locked; }

private:
    FilePath path;
    FILE* file = nullptr;
    uint64_t fileSize = 0;
    bool locked = false;
};

// The size of a file, or of the container item a subpath names; 0 when it cannot be had.
uint64_t getFileSize(const FilePath& path);

// A memory block. Bytes are readable up to the end of the data, which an owned block's
// capacity may exceed; growth (owned, not fixed) goes by step or by factor.
class MemoryStorage : public IStorage {
public:
    MemoryStorage() = default;
    // Over a block the caller keeps: never grows. Mode 1 refuses writes.
    MemoryStorage(void* block, uint32_t size, int32_t mode);
    MemoryStorage(const void* block, uint32_t size);
    // An owned, empty block for reading and writing.
    MemoryStorage(uint32_t growthStep, float growthFactor, bool fixedSize = false, uint32_t capacity = 0);
    ~MemoryStorage() override;

    using IStorage::seek;
    uint32_t read(void* buffer, uint32_t count) override;
    uint32_t write(const void* buffer, uint32_t count) override;
    int64_t tell() override;
    void seek(int64_t offset, int32_t origin) override;

    const uint8_t* data() const { return block; }
    uint32_t getSize() const { return size; }
    uint32_t getCapacity() const { return capacity; }
    bool ownsBlock() const { return owned; }

private:
    bool grow(uint64_t needed);

    bool owned = false;
    bool fixedSize = true;
    uint8_t* block = nullptr;
    uint32_t size = 0;
    uint32_t growthStep = 0;
    float growthFactor = 0.0f;
    uint32_t cursor = 0;
    uint32_t capacity = 0;
};

// A resource of the executable: read-only bytes that live as long as the program.
class ResourceStorage : public IStorage {
public:
    ResourceStorage() = default;
    ~ResourceStorage() override;

    // Null bytes give false.
    bool attach(const void* bytes, uint32_t size);
    // Destroys the inner storage.
    void close();

    using IStorage::seek;
    uint32_t read(void* buffer, uint32_t count) override;
    // Refused: resource bytes are read-only (state 3, 0 bytes).
    uint32_t write(const void* buffer, uint32_t count) override;
    int64_t tell() override;
    void seek(int64_t offset, int32_t origin) override;

    MemoryStorage* inner() const { return innerStorage.get(); }

private:
    std::unique_ptr<MemoryStorage> innerStorage;
};

// A window [offset, offset + length] of another storage; length 0 runs to the inner's end.
// Offsets are 32-bit and positions are the inner's low 32 bits.
class RangeLimitingStorage : public IStorage {
public:
    RangeLimitingStorage() = default;
    ~RangeLimitingStorage() override;

    // The inner storage must already stand inside the range.
    bool open(uint32_t offset, uint32_t length, IStorage* inner, bool ownsInner);
    virtual void close();

    using IStorage::seek;
    uint32_t read(void* buffer, uint32_t count) override;
    // Passed to the inner storage unlimited.
    uint32_t write(const void* buffer, uint32_t count) override;
    int64_t tell() override;
    // Origin 2 with a length: the offset counts back from the range's end.
    void seek(int64_t offset, int32_t origin) override;

    IStorage* getInner() const { return innerStorage; }
    uint32_t getOffset() const { return rangeOffset; }
    uint32_t getLength() const { return rangeLength; }

protected:
    void releaseInner();

    IStorage* innerStorage = nullptr;
    bool ownsInner = false;
    uint32_t rangeOffset = 0;
    uint32_t rangeLength = 0;
};

} // namespace Bk::GP
