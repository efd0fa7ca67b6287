/*
 * Tests a stream that reads and writes integers through whatever storage it is attached to, using
 * a settable byte order. Two variants are covered. One reads embedded module resources found by
 * name or number. The other takes a file path and either reads the file directly or, when the path
 * has a "<" suffix, reads a named item inside a container file. Short reads give values built from
 * the bytes that did arrive, zero elsewhere, and leave the storage failed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

#include "common/file_container.h"
#include "common/file_path.h"
#include "common/file_types.h"
#include "common/stream.h"

using namespace Bk::GP;

namespace {

struct ByteOrderCase {
    const char* name;
    // Value passed to setByteOrder.
    uint32_t word;
    // Expected results of reading 01 02 and then 01 02 03 04.
    uint16_t value16;
    uint32_t value32;
};

class StreamByteOrder : public ::testing::TestWithParam<ByteOrderCase> {};

} // namespace

TEST_P(StreamByteOrder, ReadsAndWrites) {
    const ByteOrderCase c = GetParam();
    const uint8_t bytes[] = {0x01, 0x02, 0x01, 0x02, 0x03, 0x04};
    MemoryStorage storage(bytes, sizeof bytes);
    Stream stream(&storage);
    EXPECT_EQ(stream.getByteOrder(), Stream::kLittleEndian);
    stream.setByteOrder(c.word);
    EXPECT_EQ(stream.readUInt16(), c.value16);
    EXPECT_EQ(stream.readUInt32(), c.value32);
    // All six bytes were read exactly, so the storage ends rather than fails.
    EXPECT_EQ(storage.getState(), IStorage::kStateEnd);

    MemoryStorage out(16, 0.0f);
    stream.setStorage(&out);
    EXPECT_EQ(stream.writeUInt32(0x04030201), 4u);
    ASSERT_EQ(out.getSize(), 4u);
    // In little-endian order the low byte 0x01 is written first.
    EXPECT_EQ(std::memcmp(out.data(), c.word == 1 ? "\x01\x02\x03\x04" : "\x04\x03\x02\x01", 4), 0);
}

// Only 1 selects little-endian; 0 and 2 both give big-endian, so 01 02 reads as 0x0102.
INSTANTIATE_TEST_SUITE_P(Streams, StreamByteOrder,
                         ::testing::Values(ByteOrderCase{"LittleEndian", 1, 0x0201, 0x04030201},
                                           ByteOrderCase{"ZeroIsBigEndian", 0, 0x0102, 0x01020304},
                                           ByteOrderCase{"AnyOtherIsBigEndian", 2, 0x0102, 0x01020304}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StreamTest, WriteBoolWritesOneOrZero) {
    MemoryStorage out(16, 0.0f);
    Stream stream(&out);
    // Any nonzero value, even -1, is written as a single byte 1.
    EXPECT_EQ(stream.writeBool(7), 1u);
    EXPECT_EQ(stream.writeBool(0), 1u);
    EXPECT_EQ(stream.writeBool(-1), 1u);
    ASSERT_EQ(out.getSize(), 3u);
    EXPECT_EQ(std::memcmp(out.data(), "\x01\x00\x01", 3), 0);
}

TEST(StreamTest, ShortReadsGiveZeroFilledValuesAndFail) {
    const uint8_t bytes[] = {0x01, 0x02};
    MemoryStorage storage(bytes, sizeof bytes);
    Stream stream(&storage);
    // Only two bytes arrive; they fill the low end and the upper bytes stay zero, giving 0x0201.
    EXPECT_EQ(stream.readUInt32(), 0x0201u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    // After the failure, no further bytes are read.
    EXPECT_EQ(stream.readByte(), 0u);
    EXPECT_EQ(stream.readUInt16(), 0u);

    // A stream without a storage reads 0 and writes nothing.
    Stream unattached;
    EXPECT_EQ(unattached.readUInt32(), 0u);
    EXPECT_EQ(unattached.writeBool(1), 0u);
}

// ---- resources (gp/tests/resources/manifest.txt) ---------------------------------------------------

TEST(ResourceStreamTest, OpenByNameWhateverTheCase) {
    ResourceStream stream;
    // Name and type match regardless of case; a null module handle searches the executable of the
    // current process.
    ASSERT_TRUE(stream.openByName(nullptr, "hello.TXT", "StyleSheet"));
    ResourceStorage& storage = stream.getResourceStorage();
    EXPECT_EQ(storage.getMode(), IStorage::kModeRead);
    std::string text(18, '\0');
    EXPECT_EQ(stream.read(text.data(), 18), 18u);
    EXPECT_EQ(text, "Hello, resources.\n");
    EXPECT_EQ(storage.getState(), IStorage::kStateEnd);
    // The bytes are read-only.
    EXPECT_EQ(stream.writeBool(1), 0u);
}

TEST(ResourceStreamTest, OpenByIdGivesTheBytesAndSize) {
    ResourceStream stream;
    // Resource 101 of type RCDATA holds 8 bytes. The first four read little-endian as 0x04030201,
    // and after setByteOrder(0) the next four read big-endian as 0x05060708.
    ASSERT_TRUE(stream.openById(GetModuleHandleW(nullptr), 101, "RCDATA"));
    EXPECT_EQ(stream.readUInt32(), 0x04030201u);
    stream.setByteOrder(0);
    EXPECT_EQ(stream.readUInt32(), 0x05060708u);
    EXPECT_EQ(stream.getResourceStorage().getState(), IStorage::kStateEnd);
    // inner() exposes the storage over the resource bytes, sized by the resource.
    EXPECT_EQ(stream.getResourceStorage().inner()->getSize(), 8u);
}

TEST(ResourceStreamTest, MissingResourcesLeaveTheStorageClosed) {
    ResourceStream stream;
    // Each lookup fails for a different reason: unknown name, unknown id, wrong type, and a module
    // without the resource. The storage stays closed throughout.
    EXPECT_FALSE(stream.openByName(nullptr, "NOPE.TXT", "STYLESHEET"));
    EXPECT_FALSE(stream.getResourceStorage().isOpen());
    EXPECT_FALSE(stream.openById(nullptr, 102, "RCDATA"));
    EXPECT_FALSE(stream.openByName(nullptr, "HELLO.TXT", "PICTURE"));
    EXPECT_FALSE(stream.openById(GetModuleHandleW(u"kernel32"), 101, "RCDATA"));
    EXPECT_FALSE(stream.getResourceStorage().isOpen());
}

TEST(ResourceTable, IntegerTypesAndNamesWithBlanks) {
    // MAKEINTRESOURCEW(10) asks for the type by number rather than by name.
    HRSRC found = FindResourceW(nullptr, u"two words", MAKEINTRESOURCEW(10));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(SizeofResource(nullptr, found), 8u);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, found)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[7], 8);
    // A "#" followed by digits names a resource by number, and the type string matches regardless
    // of case.
    EXPECT_EQ(FindResourceA(nullptr, "#101", "rcdata"), FindResourceA(nullptr, MAKEINTRESOURCEA(101), "RCDATA"));
    // The upper-case name is not found, and GetLastError tells a missing name apart from a missing
    // type.
    EXPECT_EQ(FindResourceA(nullptr, "TWO WORDS", "RCDATA"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(FindResourceA(nullptr, "X", "NOTYPE"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
}

// ---- file streams ----------------------------------------------------------------------------------

namespace {

// Same per-test temporary directory as the storage tests; write() stores raw bytes under a name
// and returns the path.
class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        FileTypeTable::init();
        char pattern[] = "/tmp/bk_streams_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }

    std::string dir;
};

// Stores the value little-endian at byte offset at; the vector must already be long enough.
void put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A container without metadata: one table of contents (160-byte header and entries) with the
// items "first" (4 bytes) and "item" (6 bytes), then their data.
std::vector<uint8_t> container() {
    const std::string data = "skipITEM!!";
    // Four 160-byte blocks, the header and three entries, so the item data starts at 640.
    std::vector<uint8_t> bytes(4 * 160);
    put32(bytes, 8, 0xF0F0F0F0);
    put32(bytes, 12, 0xF0F0F0F0);
    put32(bytes, 16, 2);
    put32(bytes, 24, static_cast<uint32_t>(data.size()));
    // The table-of-contents magic sits at header offset 32.
    std::memcpy(&bytes[32], kContainerTocMagic, kContainerMagicSize);
    const char* names[] = {"first", "item"};
    const uint32_t offsets[] = {0, 4, 0};
    // Entries sit at 160, 320 and 480, each with an offset at +0 and the value i + 1 at +8; the
    // first two also get a null-terminated name at +32. Offsets 0 and 4 make "first" cover "skip"
    // and "item" cover the following "ITEM!!".
    for (int i = 0; i < 3; ++i) {
        const size_t entry = 160 * (i + 1);
        put32(bytes, entry, offsets[i]);
        put32(bytes, entry + 8, static_cast<uint32_t>(i + 1));
        if (i < 2) std::memcpy(&bytes[entry + 32], names[i], std::strlen(names[i]) + 1);
    }
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

} // namespace

TEST_F(FileStreams, PlainPathNeverUsesTheItemStorage) {
    const std::string path = write("plain.bin", {1, 2, 3, 4, 5});
    FileStream stream;
    ASSERT_TRUE(openFileStream(stream, FilePath(path)));
    // A path without a subpath reads straight from the file storage.
    EXPECT_EQ(stream.getStorage(), &stream.getFileStorage());
    EXPECT_EQ(stream.readUInt32(), 0x04030201u);
    EXPECT_EQ(stream.readByte(), 5u);
    // The item storage was never used, so it has no container and no inner storage.
    EXPECT_EQ(stream.getItemStorage().container(), nullptr);
    EXPECT_EQ(stream.getItemStorage().getInner(), nullptr);

    FileStream missing;
    EXPECT_FALSE(openFileStream(missing, FilePath(dir + "/missing.bin")));
}

TEST_F(FileStreams, ContainerItemThroughASubpath) {
    const std::string path = write("c.dat", container());
    FileStream stream;
    // The text after "<" names an item inside the container. The stream then reads through the
    // item storage, and the file storage is not left open.
    ASSERT_TRUE(openFileStream(stream, FilePath(path + "<item")));
    EXPECT_EQ(stream.getStorage(), &stream.getItemStorage());
    EXPECT_FALSE(stream.getFileStorage().isOpen());
    std::string text(6, '\0');
    EXPECT_EQ(stream.read(text.data(), 6), 6u);
    EXPECT_EQ(text, "ITEM!!");
    // Reading six bytes reaches the item's end exactly.
    EXPECT_EQ(stream.getStorage()->getState(), IStorage::kStateEnd);
    // The item ends there: nothing more is read.
    EXPECT_EQ(stream.readByte(), 0u);
    EXPECT_EQ(stream.getStorage()->getState(), IStorage::kStateFailed);

    FileStream missing;
    // An unknown item fails the open and leaves no container attached.
    EXPECT_FALSE(openFileStream(missing, FilePath(path + "<none")));
    EXPECT_EQ(missing.getItemStorage().container(), nullptr);
}
