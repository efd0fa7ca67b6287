/*
 * Exercises four storages behind one interface: a file storage with an optional per-file lock, a
 * memory block that is either borrowed or owned and growable, a read-only resource view, and a
 * window over part of another storage. They share the state model pinned down here. A read or seek
 * that lands exactly on the size gives end. A short read, a bad seek or a refused write gives
 * failed. A failed storage ignores seeks from the current position, while seeks from the beginning
 * or end bring it back in the cases shown. File tests work in a fresh temporary directory created
 * after the file type table is initialised.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "common/file_path.h"
#include "common/file_types.h"
#include "common/storage.h"

using namespace Bk::GP;

namespace {

// Each test gets its own directory, removed with all its contents in TearDown.
class StorageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        FileTypeTable::init();
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array rather
        // than a string literal.
        char pattern[] = "/tmp/bk_storage_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string file(const std::string& name, const std::string& bytes) const {
        const std::string path = dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Resolves the file type from the name; the tests rely on .xml getting a type and .bin getting
    // none.
    FilePath typed(const std::string& name) const {
        FilePath path(dir + "/" + name);
        path.updateFileType();
        return path;
    }

    std::string dir;
};

// Byte i holds i modulo 256, so the first byte read reveals the position it came from, e.g. 12
// after reading from offset 12.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

} // namespace

// ---- FileStorage --------------------------------------------------------------------------------

TEST_F(StorageFiles, FileReadsShortExactAndPastTheEnd) {
    FileStorage storage;
    ASSERT_TRUE(storage.open(FilePath(file("a.bin", "0123456789")), IStorage::kModeRead, 0));
    EXPECT_EQ(storage.getSize(), 10u);
    char buffer[16] = {};
    // A read that ends exactly at the end of the file leaves the state good.
    EXPECT_EQ(storage.read(buffer, 10), 10u);
    EXPECT_EQ(storage.getState(), IStorage::kStateGood);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");

    // From position 6 only 4 of the 8 requested bytes exist, so the read returns 4 and, unlike the
    // exact read above, fails the storage.
    storage.seek(int64_t{6}, IStorage::kBegin);
    EXPECT_EQ(storage.read(buffer, 8), 4u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    // A failed storage stays dead until a seek succeeds.
    EXPECT_EQ(storage.read(buffer, 1), 0u);
    storage.seek(int64_t{1}, IStorage::kCurrent);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    storage.seek(int64_t{0}, IStorage::kBegin);
    EXPECT_EQ(storage.getState(), IStorage::kStateGood);
    EXPECT_EQ(storage.read(buffer, 3), 3u);
    EXPECT_EQ(storage.tell(), 3);
    // From the end the file storage goes to size + offset.
    storage.seek(-2, IStorage::kEnd); // the 32-bit form sign-extends
    EXPECT_EQ(storage.tell(), 8);
}

TEST_F(StorageFiles, FileWriteAndReadBack) {
    const FilePath path = typed("x.xml");
    ASSERT_NE(path.fileType(), nullptr);
    FileStorage storage;
    // Write mode is accepted here because the path has a type.
    ASSERT_TRUE(storage.open(path, IStorage::kModeWrite, 0));
    EXPECT_EQ(storage.write("<a/>", 4), 4u);
    EXPECT_EQ(storage.getState(), IStorage::kStateGood);
    storage.close();
    EXPECT_EQ(storage.getState(), IStorage::kStateClosed);
    EXPECT_EQ(storage.getMode(), IStorage::kModeNone);

    // Reopening in read-write mode keeps the 4 bytes written before, so the append at the end
    // lands after them.
    ASSERT_TRUE(storage.open(path, IStorage::kModeReadWrite, 0));
    EXPECT_EQ(storage.getSize(), 4u);
    storage.seek(int64_t{0}, IStorage::kEnd);
    EXPECT_EQ(storage.write("!", 1), 1u);
    storage.seek(int64_t{0}, IStorage::kBegin);
    char buffer[5] = {};
    EXPECT_EQ(storage.read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "<a/>!");
}

TEST_F(StorageFiles, WritingNeedsAFileWithAType) {
    FileStorage storage;
    ASSERT_TRUE(storage.open(FilePath(file("keep.bin", "k")), IStorage::kModeRead, 0));
    const FilePath untyped = typed("x.bin");
    EXPECT_EQ(untyped.fileType(), nullptr);
    // The open storage is closed first, then the open fails without touching the state.
    EXPECT_FALSE(storage.open(untyped, IStorage::kModeWrite, 0));
    EXPECT_EQ(storage.getState(), IStorage::kStateClosed);
    // The refused open created no file on disk.
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.bin"));
    // Mode value 4 is refused even for a typed path.
    EXPECT_FALSE(storage.open(typed("x.xml"), 4, 0));
}

TEST_F(StorageFiles, OpeningFailuresLeaveTheStorageClosedAndFailed) {
    FileStorage storage;
    // A missing file fails the open and leaves no file handle.
    EXPECT_FALSE(storage.open(FilePath(dir + "/missing.dat"), IStorage::kModeRead, 0));
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    EXPECT_EQ(storage.getFile(), nullptr);
    // A directory is no file.
    EXPECT_FALSE(storage.open(FilePath(dir), IStorage::kModeRead, 0));
    EXPECT_EQ(storage.getFile(), nullptr);
}

TEST_F(StorageFiles, LockExcludesAnotherStorageOfTheSameProcessUntilClose) {
    const FilePath path(file("locked.dat", "data"));
    FileStorage holder, other;
    // Lock argument 1 takes a lock that a second lock-1 open in the same process cannot get; that
    // failure resets the mode and handle as well as the state.
    ASSERT_TRUE(holder.open(path, IStorage::kModeRead, 1));
    EXPECT_TRUE(holder.isLocked());
    EXPECT_FALSE(other.open(path, IStorage::kModeRead, 1));
    EXPECT_EQ(other.getState(), IStorage::kStateFailed);
    EXPECT_EQ(other.getMode(), IStorage::kModeNone);
    EXPECT_EQ(other.getFile(), nullptr);
    // Without a lock the file can still be read.
    ASSERT_TRUE(other.open(path, IStorage::kModeRead, 0));
    other.close();

    holder.close();
    // Once the holder has closed, the lock is free again.
    ASSERT_TRUE(other.open(path, IStorage::kModeRead, 1));
    EXPECT_TRUE(other.isLocked());
}

TEST_F(StorageFiles, WaitingLockIsGrantedWhenTheHolderCloses) {
    const FilePath path(file("wait.dat", "data"));
    FileStorage holder, waiter;
    ASSERT_TRUE(holder.open(path, IStorage::kModeRead, 1));
    std::atomic<bool> opened{false};
    // Lock argument 2 waits for the lock instead of failing, so the thread's open returns only
    // after the holder closes.
    std::thread thread([&] {
        EXPECT_TRUE(waiter.open(path, IStorage::kModeRead, 2));
        opened = true;
    });
    // The waiter cannot have its lock while the holder keeps it.
    EXPECT_FALSE(opened.load());
    holder.close();
    thread.join();
    EXPECT_TRUE(opened.load());
    EXPECT_TRUE(waiter.isLocked());
}

TEST_F(StorageFiles, FileSizeOfPaths) {
    EXPECT_EQ(getFileSize(FilePath(file("s.bin", "12345"))), 5u);
    // A missing path gives size 0 rather than an error.
    EXPECT_EQ(getFileSize(FilePath(dir + "/none.bin")), 0u);
}

// ---- MemoryStorage --------------------------------------------------------------------------------

struct MemorySeekCase {
    const char* name;
    int64_t offset;
    // 0 is from the beginning, 1 from the current position, 2 from the end, as the case names
    // show.
    int32_t origin;
    int32_t stateBefore; // reached by a read past the end when 3
    // Expected tell() after the seek.
    int64_t position;
    // Expected state: 1 good, 2 end, 3 failed.
    int32_t state;
};

class MemorySeek : public ::testing::TestWithParam<MemorySeekCase> {};

TEST_P(MemorySeek, Table) {
    const MemorySeekCase c = GetParam();
    auto bytes = counting(10);
    // Every case starts at position 4 of a 10-byte block, so a refused seek shows up as tell()
    // still being 4.
    MemoryStorage storage(bytes.data(), 10, IStorage::kModeRead);
    storage.seek(int64_t{4}, IStorage::kBegin);
    // Reading 16 from position 4 yields the 6 remaining bytes, moves to 10 and fails; that is why
    // CurrentWhileFailed expects position 10 while its own seek is ignored.
    if (c.stateBefore == IStorage::kStateFailed) {
        uint8_t buffer[16];
        storage.read(buffer, 16);
        ASSERT_EQ(storage.getState(), IStorage::kStateFailed);
    }
    storage.seek(c.offset, c.origin);
    EXPECT_EQ(storage.tell(), c.position);
    EXPECT_EQ(storage.getState(), c.state);
}

// Each row gives name, offset, origin, state before, expected position and expected state. A
// target equal to the size gives end and one inside it gives good. A target before 0 or past the
// size fails and keeps position 4. From the end the target is size plus offset, e.g. 10 - 3 = 7.
// An unknown origin moves nothing and leaves the state good.
INSTANTIATE_TEST_SUITE_P(
    Storages, MemorySeek,
    ::testing::Values(MemorySeekCase{"BeginToTheSize", 10, 0, 1, 10, 2},  // end reached
                      MemorySeekCase{"BeginPastTheSize", 11, 0, 1, 4, 3}, // failed, position kept
                      MemorySeekCase{"BeginInside", 9, 0, 1, 9, 1},
                      MemorySeekCase{"BeginBeforeTheStart", -1, 0, 1, 4, 3},
                      MemorySeekCase{"CurrentForward", 3, 1, 1, 7, 1},
                      MemorySeekCase{"CurrentBeforeTheStart", -5, 1, 1, 4, 3},
                      MemorySeekCase{"EndItself", 0, 2, 1, 10, 2},
                      MemorySeekCase{"EndBack", -3, 2, 1, 7, 1}, // size + offset
                      MemorySeekCase{"EndPastTheSize", 1, 2, 1, 4, 3},
                      MemorySeekCase{"CurrentWhileFailed", 1, 1, 3, 10, 3}, // origin 1 ignored
                      MemorySeekCase{"BeginRevivesAFailedStorage", 2, 0, 3, 2, 1},
                      MemorySeekCase{"UnknownOrigin", 2, 7, 1, 4, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Counts are 32-bit, so the 0xFFFFFFFF requests must be clamped to what lies between the position
// and the size.
TEST(MemoryStorageTest, ReadsAndWritesPastTheEndAreCutIn64Bits) {
    auto bytes = counting(10);
    MemoryStorage storage(bytes.data(), 10, IStorage::kModeReadWrite);
    storage.seek(int64_t{5}, IStorage::kBegin);
    std::vector<uint8_t> buffer(16);
    // position + count would wrap in 32 bits.
    EXPECT_EQ(storage.read(buffer.data(), 0xFFFFFFFF), 5u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    // Only the 5 remaining bytes arrive, starting with value 5 from counting().
    EXPECT_EQ(buffer[0], 5);

    storage.seek(int64_t{5}, IStorage::kBegin);
    EXPECT_EQ(storage.read(buffer.data(), 5), 5u);
    // Reading exactly to the end gives end, not failed.
    EXPECT_EQ(storage.getState(), IStorage::kStateEnd);

    // A block the storage does not own cannot grow: only what fits is written.
    storage.seek(int64_t{8}, IStorage::kBegin);
    const uint8_t large[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    EXPECT_EQ(storage.write(large, 0xFFFFFFFF), 2u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    EXPECT_EQ(bytes[8], 0xA0);
    EXPECT_EQ(bytes[9], 0xA1);
    // The borrowed block keeps its size of 10.
    EXPECT_EQ(storage.getSize(), 10u);
}

TEST(MemoryStorageTest, ReadOnlyBlockRefusesWrites) {
    const auto bytes = counting(4);
    // Without a mode argument the borrowed block is read-only.
    MemoryStorage storage(bytes.data(), 4);
    EXPECT_EQ(storage.getMode(), IStorage::kModeRead);
    EXPECT_EQ(storage.write("x", 1), 0u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    // The refused write left the caller's bytes untouched.
    EXPECT_EQ(bytes[0], 0);
}

TEST(MemoryStorageTest, OwnedBlockGrowsByStepAndOnlyTheDataIsReadable) {
    // An owned block with a step of 16 and factor 0. The first write of 3 bytes gets one step of
    // capacity, and the position then equals the size, hence the end state.
    MemoryStorage storage(16, 0.0f);
    EXPECT_EQ(storage.write("abc", 3), 3u);
    EXPECT_EQ(storage.getState(), IStorage::kStateEnd);
    EXPECT_EQ(storage.getSize(), 3u);
    EXPECT_EQ(storage.getCapacity(), 16u);
    // Capacity past the data is zero-filled.
    for (uint32_t i = 3; i < 16; ++i)
        EXPECT_EQ(storage.data()[i], 0) << i;
    // The spare capacity is not data.
    char buffer[4] = {};
    EXPECT_EQ(storage.read(buffer, 1), 0u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);

    storage.seek(int64_t{0}, IStorage::kEnd);
    std::vector<uint8_t> more(20, 7);
    // Writing 20 at position 3 needs 23 bytes; one more step of 16 takes the capacity from 16 to
    // 32, which is enough.
    EXPECT_EQ(storage.write(more.data(), 20), 20u);
    EXPECT_EQ(storage.getSize(), 23u);
    EXPECT_EQ(storage.getCapacity(), 32u);
    storage.seek(int64_t{0}, IStorage::kBegin);
    EXPECT_EQ(storage.read(buffer, 4), 4u);
    // Bytes 0 to 2 come from the first write and byte 3 is the first of the 7s.
    EXPECT_EQ(std::string(buffer, 4), std::string("abc\x07", 4));
}

struct GrowthCase {
    const char* name;
    // Fraction of the current capacity added per growth step, e.g. 8 grows to 12 at 0.5.
    float factor;
    // Capacity before the write.
    uint32_t initialCapacity;
    uint32_t write;
    // Expected capacity after the write.
    uint32_t capacity;
};

class MemoryGrowth : public ::testing::TestWithParam<GrowthCase> {};

// Growth by factor ends even when a step adds nothing.
TEST_P(MemoryGrowth, ByFactorTerminates) {
    const GrowthCase c = GetParam();
    // The arguments are step 0, the factor, not fixed and the initial capacity, so only the factor
    // can grow the block.
    MemoryStorage storage(0, c.factor, false, c.initialCapacity);
    std::vector<uint8_t> bytes(c.write, 1);
    EXPECT_EQ(storage.write(bytes.data(), c.write), c.write);
    EXPECT_EQ(storage.getCapacity(), c.capacity);
    EXPECT_EQ(storage.getSize(), c.write);
}

// Doubling goes 4, 8, 16, 32, 64, 128, the first capacity that holds 100. ByHalf goes 8 + 4 = 12,
// which holds 10. With capacity 0, or with 4 × 1e-4 adding nothing, a step gives no room and the
// capacity ends at exactly the 10 bytes needed.
INSTANTIATE_TEST_SUITE_P(Storages, MemoryGrowth,
                         ::testing::Values(GrowthCase{"EmptyBlock", 0.5f, 0, 10, 10},
                                           GrowthCase{"TinyFactor", 1e-4f, 4, 10, 10},
                                           GrowthCase{"Doubling", 1.0f, 4, 100, 128},
                                           GrowthCase{"ByHalf", 0.5f, 8, 10, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStorageTest, GrowthIsRefusedWhenFixedOrWithoutStepAndFactor) {
    // A third argument of true fixes the capacity at 4, so the step of 16 is never used and only 4
    // of the 6 bytes are written.
    MemoryStorage fixed(16, 0.0f, true, 4);
    EXPECT_EQ(fixed.write("abcdef", 6), 4u);
    EXPECT_EQ(fixed.getState(), IStorage::kStateFailed);
    // With neither step nor factor, the initial 2 bytes are all that can be written.
    MemoryStorage noGrowth(0, 0.0f, false, 2);
    EXPECT_EQ(noGrowth.write("abc", 3), 2u);
    EXPECT_EQ(noGrowth.getState(), IStorage::kStateFailed);
}

// ---- ResourceStorage ------------------------------------------------------------------------------

TEST(ResourceStorageTest, AttachReadsAndRefusesWrites) {
    ResourceStorage storage;
    // A null block is refused and the storage stays closed.
    EXPECT_FALSE(storage.attach(nullptr, 4));
    EXPECT_FALSE(storage.isOpen());

    static const uint8_t bytes[] = {1, 2, 3, 4};
    ASSERT_TRUE(storage.attach(bytes, 4));
    EXPECT_EQ(storage.getMode(), IStorage::kModeRead);
    uint8_t buffer[4] = {};
    EXPECT_EQ(storage.read(buffer, 2), 2u);
    EXPECT_EQ(buffer[1], 2);
    EXPECT_EQ(storage.tell(), 2);
    // Resource bytes are read-only, so the write fails the storage.
    EXPECT_EQ(storage.write(buffer, 1), 0u);
    EXPECT_EQ(storage.getState(), IStorage::kStateFailed);
    storage.seek(int64_t{1}, IStorage::kCurrent); // refused while failed
    // A seek from the end still works while the storage is failed and brings the state back, here
    // to end at position 4.
    storage.seek(int64_t{0}, IStorage::kEnd);
    EXPECT_EQ(storage.getState(), IStorage::kStateEnd);
    EXPECT_EQ(storage.tell(), 4);
    storage.close();
    // Closing drops the wrapped storage, and tell() reports -1 like any closed storage.
    EXPECT_EQ(storage.tell(), -1);
    EXPECT_EQ(storage.inner(), nullptr);
}

// ---- RangeLimitingStorage -------------------------------------------------------------------------

namespace {

// Counts its own destruction so the tests can see when the range deletes an owned inner storage.
struct CountedMemory : MemoryStorage {
    CountedMemory(void* bytes, uint32_t size, int* destroyed)
        : MemoryStorage(bytes, size, IStorage::kModeRead), destroyed(destroyed) {}
    ~CountedMemory() override { ++*destroyed; }
    int* destroyed;
};

} // namespace

TEST(RangeLimitingStorageTest, WindowOfTenToFifteen) {
    auto bytes = counting(20);
    MemoryStorage inner(bytes.data(), 20, IStorage::kModeRead);
    inner.seek(int64_t{12}, IStorage::kBegin);
    RangeLimitingStorage range;
    // The window covers inner positions 10 to 15. Opening keeps the inner at 12, so the range's
    // tell is 12 minus the start of 10.
    ASSERT_TRUE(range.open(10, 5, &inner, false));
    EXPECT_EQ(range.getMode(), IStorage::kModeRead);
    EXPECT_EQ(range.tell(), 2);

    // From the end the range counts the offset back from its end.
    range.seek(int64_t{0}, IStorage::kEnd);
    EXPECT_EQ(inner.tell(), 15);
    EXPECT_EQ(range.getState(), IStorage::kStateEnd);
    // A positive offset from the end moves back: 5 - 2 = 3.
    range.seek(int64_t{2}, IStorage::kEnd);
    EXPECT_EQ(range.tell(), 3);
    EXPECT_EQ(range.getState(), IStorage::kStateGood);
    // Going 6 back from the end lands before the start, and -1 lands past the end; both fail.
    range.seek(int64_t{6}, IStorage::kEnd);
    EXPECT_EQ(range.getState(), IStorage::kStateFailed);
    range.seek(int64_t{-1}, IStorage::kEnd);
    EXPECT_EQ(range.getState(), IStorage::kStateFailed);
    range.seek(int64_t{-1}, IStorage::kBegin);
    EXPECT_EQ(range.getState(), IStorage::kStateFailed);

    // A read crossing the end of the range is cut there, and fails like a short file read.
    range.seek(int64_t{2}, IStorage::kBegin);
    EXPECT_EQ(range.getState(), IStorage::kStateGood);
    uint8_t buffer[10] = {};
    // From window offset 2 only bytes 12, 13 and 14 remain.
    EXPECT_EQ(range.read(buffer, 10), 3u);
    EXPECT_EQ(buffer[0], 12);
    EXPECT_EQ(buffer[2], 14);
    EXPECT_EQ(range.getState(), IStorage::kStateFailed);
    // Once failed, the range reads nothing more until the seek below.
    EXPECT_EQ(range.read(buffer, 1), 0u);

    range.seek(int64_t{0}, IStorage::kBegin);
    EXPECT_EQ(range.read(buffer, 4), 4u);
    EXPECT_EQ(range.getState(), IStorage::kStateGood);
    EXPECT_EQ(range.read(buffer, 1), 1u);
    // The fifth byte reaches the window's end exactly, so the state is end rather than failed.
    EXPECT_EQ(range.getState(), IStorage::kStateEnd);
    EXPECT_EQ(buffer[0], 14);
}

TEST(RangeLimitingStorageTest, UnlimitedLengthRunsToTheInnersEnd) {
    auto bytes = counting(8);
    MemoryStorage inner(bytes.data(), 8, IStorage::kModeRead);
    inner.seek(int64_t{3}, IStorage::kBegin);
    RangeLimitingStorage range;
    // Length 0 sets no limit, so the window runs from 3 to the inner's size of 8.
    ASSERT_TRUE(range.open(3, 0, &inner, false));
    uint8_t buffer[8] = {};
    EXPECT_EQ(range.read(buffer, 5), 5u);
    EXPECT_EQ(range.getState(), IStorage::kStateEnd);
    range.seek(int64_t{1}, IStorage::kBegin);
    // From window offset 1, which is inner position 4, only 4 bytes remain.
    EXPECT_EQ(range.read(buffer, 5), 4u);
    EXPECT_EQ(range.getState(), IStorage::kStateFailed);
}

TEST(RangeLimitingStorageTest, OpeningOutsideTheRangeDestroysAnOwnedInner) {
    auto bytes = counting(20);
    int destroyed = 0;
    auto* inner = new CountedMemory(bytes.data(), 20, &destroyed);
    inner->seek(int64_t{9}, IStorage::kBegin);
    RangeLimitingStorage range;
    // The inner sits at 9, before the window start of 10. The open fails and, since the range owns
    // the inner, deletes it and stays closed.
    EXPECT_FALSE(range.open(10, 5, inner, true));
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(range.getInner(), nullptr);
    EXPECT_EQ(range.getState(), IStorage::kStateClosed);

    auto* beyond = new CountedMemory(bytes.data(), 20, &destroyed);
    beyond->seek(int64_t{16}, IStorage::kBegin);
    // Position 16 lies past the window end of 15 and fails the same way.
    EXPECT_FALSE(range.open(10, 5, beyond, true));
    EXPECT_EQ(destroyed, 2);

    auto* owned = new CountedMemory(bytes.data(), 20, &destroyed);
    owned->seek(int64_t{10}, IStorage::kBegin);
    // At exactly the start the open succeeds, and closing then deletes the owned inner.
    ASSERT_TRUE(range.open(10, 5, owned, true));
    range.close();
    EXPECT_EQ(destroyed, 3);
}

// ---- closed storages --------------------------------------------------------------------------------

TEST(ClosedStorages, TellReadWriteAndSeekDoNothing) {
    FileStorage file;
    MemoryStorage memory;
    ResourceStorage resource;
    RangeLimitingStorage range;
    // Default-constructed storages of all four kinds are closed: position queries give -1, reads
    // and writes move nothing, and seeks of either origin leave the state closed.
    for (IStorage* storage : std::initializer_list<IStorage*>{&file, &memory, &resource, &range}) {
        uint8_t buffer[4] = {};
        EXPECT_FALSE(storage->isOpen());
        EXPECT_EQ(storage->tell(), -1);
        EXPECT_EQ(storage->position(), -1);
        EXPECT_EQ(storage->read(buffer, 4), 0u);
        EXPECT_EQ(storage->write(buffer, 4), 0u);
        storage->seek(int64_t{0}, IStorage::kBegin);
        storage->seek(2, IStorage::kEnd);
        EXPECT_EQ(storage->getState(), IStorage::kStateClosed);
        EXPECT_EQ(storage->tell(), -1);
    }
}
