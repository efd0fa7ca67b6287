// Typed reads and writes through a storage in a chosen byte order. A stream keeps no state of
// its own: the storage's state word tells whether the last value was read whole.
#pragma once

#include <cstdint>

#include <windows.h>

#include "common/file_container.h"
#include "common/file_path.h"
#include "common/storage.h"

namespace Bk::GP {

class Stream {
public:
    // Least significant byte first: the machine's own order, nothing swapped.
    static constexpr uint32_t kLittleEndian = 1;

    explicit Stream(IStorage* storage = nullptr) : storage(storage) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    virtual ~Stream();

    void setStorage(IStorage* newStorage) { storage = newStorage; }
    IStorage* getStorage() const { return storage; }
    void setByteOrder(uint32_t word) { byteOrder = word; }
    uint32_t getByteOrder() const { return byteOrder; }

    uint32_t read(void* buffer, uint32_t count);
    // Bytes the storage did not deliver read as zeros; its state is then 3.
    uint8_t readByte();
    uint16_t readUInt16();
    uint32_t readUInt32();
    uint32_t writeBool(int32_t value);
    uint32_t writeUInt32(uint32_t value);

protected:
    IStorage* storage;
    uint32_t byteOrder = kLittleEndian;
};

// A file, or one item of a container file, read through an embedded storage.
template <class TBase> class FileStreamBase : public TBase {
public:
    FileStreamBase() { TBase::setStorage(&fileStorage); }
    // The item storage and the container it owns close before the file storage.
    ~FileStreamBase() override = default;

    FileStorage& getFileStorage() { return fileStorage; }
    FileContainerItemStorage& getItemStorage() { return itemStorage; }

protected:
    FileStorage fileStorage;
    // Declared after the file storage so that it is destroyed first.
    FileContainerItemStorage itemStorage;
};

class FileStream : public FileStreamBase<Stream> {};

// How users open a file stream: an item of a container file when the path is a file with a
// subpath, else the file itself for reading without a lock. True when the storage is good.
bool openFileStream(FileStream& stream, const FilePath& path);

// A resource of the executable, read-only.
class ResourceStream : public Stream {
public:
    ResourceStream() : Stream(&resourceStorage) {}
    ~ResourceStream() override;

    // The id as an integer resource name; type e.g. "PICTURE".
    bool openById(HMODULE module, uint16_t id, const char* type);
    bool openByName(HMODULE module, const char* name, const char* type);

    ResourceStorage& getResourceStorage() { return resourceStorage; }

private:
    bool open(HMODULE module, const char* name, const char* type);

    ResourceStorage resourceStorage;
};

} // namespace Bk::GP
