/*
 * Carries typed reads and writes over whatever storage a stream points at, and helpers that open
 * files, container items and executable resources. Multi-byte values are read into a zeroed
 * buffer. Their bytes are reversed whenever the byte-order word differs from kLittleEndian, so any
 * value other than 1 means the opposite order.
 */
#include "common/stream.h"

#include <cstring>
#include <utility>

namespace Bk::GP {

Stream::~Stream() = default;

uint32_t Stream::read(void* buffer, uint32_t count) {
    // With no storage every read gives 0 bytes and leaves the buffer untouched, so typed reads
    // return 0.
    return storage ? storage->read(buffer, count) : 0;
}

uint8_t Stream::readByte() {
    uint8_t value = 0;
    read(&value, 1);
    return value;
}

uint16_t Stream::readUInt16() {
    uint8_t bytes[2] = {};
    read(bytes, 2);
    // Example: bytes 12 34 read as 0x3412 when the order word is 1, and as 0x1234 otherwise.
    if (byteOrder != kLittleEndian) std::swap(bytes[0], bytes[1]);
    uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint32_t Stream::readUInt32() {
    uint8_t bytes[4] = {};
    read(bytes, 4);
    if (byteOrder != kLittleEndian) {
        std::swap(bytes[0], bytes[3]);
        std::swap(bytes[1], bytes[2]);
    }
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint32_t Stream::writeBool(int32_t value) {
    const uint8_t byte = value ? 1 : 0;
    return storage ? storage->write(&byte, 1) : 0;
}

uint32_t Stream::writeUInt32(uint32_t value) {
    // The value is swapped in place first, and its bytes as they lie in memory are then written.
    if (byteOrder != kLittleEndian) value = __builtin_bswap32(value);
    return storage ? storage->write(&value, sizeof value) : 0;
}

bool openFileStream(FileStream& stream, const FilePath& path) {
    if (path.kind() == FilePath::kFile && !path.subpath().empty()) {
        FileContainerItemStorage& item = stream.getItemStorage();
        if (!item.open(path, IStorage::kModeRead, 0)) return false;
        stream.setStorage(&item);
        return item.isGood();
    }
    FileStorage& file = stream.getFileStorage();
    // The result of open is ignored: the state afterwards decides the answer, and the stream
    // points at the file storage even when the open failed.
    file.open(path, IStorage::kModeRead, 0);
    stream.setStorage(&file);
    return file.isGood();
}

ResourceStream::~ResourceStream() {
    resourceStorage.close();
}

bool ResourceStream::open(HMODULE module, const char* name, const char* type) {
    HRSRC found = FindResourceA(module, name, type);
    if (!found) return false;
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded) return false;
    const DWORD size = SizeofResource(module, found);
    // The resource storage borrows the locked resource bytes. If LockResource gives null, attach
    // fails.
    return resourceStorage.attach(LockResource(loaded), size);
}

bool ResourceStream::openById(HMODULE module, uint16_t id, const char* type) {
    return open(module, MAKEINTRESOURCEA(id), type);
}

bool ResourceStream::openByName(HMODULE module, const char* name, const char* type) {
    return open(module, name, type);
}

} // namespace Bk::GP
