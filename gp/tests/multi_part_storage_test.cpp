/*
 * Tests MultiPartStorage over FileStorage parts through Parts, a subclass that plays the
 * container's role. Parts supplies the path and file type, and it sets the mode, state and part
 * count itself instead of opening. Part 0 is the named file, and part n is the same path with its
 * extension replaced by .partn. Reads run on across parts and report the end or a failure through
 * the state. locatePart maps a position to a part and that part's start, using the part sizes when
 * reading and the part size limit when writing. Writes spill into new parts at the limit. The
 * fixture keeps the part files in a temporary directory it removes afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/file_types.h"
#include "common/multi_part_storage.h"

using namespace Bk::GP;

namespace {

// The multi-part storage as a container drives it: the container supplies the path and opens.
class Parts : public MultiPartStorage<FileStorage> {
public:
    // Sets the protected mode and state directly, then the number of part slots. With 0 slots the
    // storage behaves as closed: no part names and no located parts.
    Parts(const std::string& path, int32_t openMode, int32_t slots) : path(path) {
        this->path.setFileType(FileTypeTable::unknownType());
        mode = openMode;
        state = kStateGood;
        setPartCount(slots, false);
    }

protected:
    // Part names are built from this path, as the makePartName test shows.
    const FilePath& partPath() const override { return path; }
    FileType* partFileType() const override { return path.fileType(); }

private:
    FilePath path;
};

class MultiPartFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Must run before any Parts constructor asks for FileTypeTable::unknownType.
        FileTypeTable::init();
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, and the
        // directory name is read back from it.
        char pattern[] = "/tmp/bk_parts_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        // Reads the whole file byte for byte, with no newline translation.
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Two parts of ten bytes: "0123456789" and "abcdefghij".
    void twoParts() const {
        write("lib.dat", "0123456789");
        write("lib.part1", "abcdefghij");
    }
    std::string lib() const { return dir + "/lib.dat"; }

    std::string dir;
};

} // namespace

TEST(MultiPartNames, PartZeroIsTheFileAndLaterPartsDropTheExtension) {
    Parts withExtension("D:\\x\\lib.dat", IStorage::kModeRead, 1);
    EXPECT_EQ(withExtension.makePartName(0), "D:\\x\\lib.dat");
    EXPECT_EQ(withExtension.makePartName(1), "D:\\x\\lib.part1");
    EXPECT_EQ(withExtension.makePartName(2), "D:\\x\\lib.part2");
    Parts withoutExtension("D:\\x\\lib", IStorage::kModeRead, 1);
    EXPECT_EQ(withoutExtension.makePartName(0), "D:\\x\\lib");
    EXPECT_EQ(withoutExtension.makePartName(3), "D:\\x\\lib.part3");
    // Not open: no names.
    Parts closed("D:\\x\\lib.dat", IStorage::kModeRead, 0);
    EXPECT_EQ(closed.makePartName(0), "");
}

TEST_F(MultiPartFiles, ReadsAcrossPartsAndSeeks) {
    twoParts();
    Parts parts(lib(), IStorage::kModeRead, 2);
    char buffer[32] = {};
    // Two parts of 10 give 20 bytes. A read that stops exactly at the total sets the end state,
    // not failed.
    EXPECT_EQ(parts.read(buffer, 20), 20u);
    EXPECT_EQ(std::string(buffer, 20), "0123456789abcdefghij");
    EXPECT_EQ(parts.getState(), IStorage::kStateEnd);
    EXPECT_EQ(parts.getTotalSize(), 20);
    EXPECT_EQ(parts.getPartSize(0), 10);
    // A part index past the count reports size 0 instead of failing.
    EXPECT_EQ(parts.getPartSize(5), 0);
    EXPECT_EQ(parts.getPartOffset(0), 0);
    EXPECT_EQ(parts.getPartOffset(1), 10);

    // From the end the offset counts back.
    parts.seek(int64_t{0}, IStorage::kEnd);
    EXPECT_EQ(parts.tell(), 20);
    // With kEnd the offset is subtracted from the total: 20 − 4 = 16.
    parts.seek(int64_t{4}, IStorage::kEnd);
    EXPECT_EQ(parts.tell(), 16);

    // The boundary lands at the end of part 0; the read goes on in part 1.
    parts.seek(int64_t{10}, IStorage::kBegin);
    EXPECT_EQ(parts.getCurrentPart(), 0);
    EXPECT_EQ(parts.tell(), 10);
    EXPECT_EQ(parts.read(buffer, 5), 5u);
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    // The read crossed the boundary, so part 1 is now current. Ending at 15, short of the total,
    // it leaves the state good.
    EXPECT_EQ(parts.getCurrentPart(), 1);
    EXPECT_EQ(parts.getState(), IStorage::kStateGood);

    // A read that ends exactly at the end of a part that is not the last is the end.
    parts.seek(int64_t{7}, IStorage::kBegin);
    EXPECT_EQ(parts.read(buffer, 3), 3u);
    EXPECT_EQ(parts.getState(), IStorage::kStateEnd);

    // Past the total: as much as there is, and failed.
    parts.seek(int64_t{15}, IStorage::kBegin);
    // From 15 only 5 bytes remain before the total of 20. The read returns 5 and fails, unlike the
    // exact read to the total above.
    EXPECT_EQ(parts.read(buffer, 10), 5u);
    EXPECT_EQ(parts.getState(), IStorage::kStateFailed);

    // Seeks below 0 or past the total of 20 fail, while 20 itself was accepted above; a valid seek
    // brings the state back to good.
    parts.seek(int64_t{-1}, IStorage::kBegin);
    EXPECT_EQ(parts.getState(), IStorage::kStateFailed);
    parts.seek(int64_t{21}, IStorage::kBegin);
    EXPECT_EQ(parts.getState(), IStorage::kStateFailed);
    parts.seek(int64_t{0}, IStorage::kBegin);
    EXPECT_EQ(parts.getState(), IStorage::kStateGood);
    // read64 follows the same path across the boundary: 10 bytes from part 0, then 2 from part 1.
    EXPECT_EQ(parts.read64(buffer, 12), 12u);
    EXPECT_EQ(std::string(buffer, 12), "0123456789ab");
}

// One row of the locatePart table: the position, whether it lies inside the data, and the expected
// part and its start offset.
struct LocateCase {
    const char* name;
    uint64_t position;
    bool found;
    int64_t part;
    int64_t start;
};

class LocatePart : public MultiPartFiles, public ::testing::WithParamInterface<LocateCase> {};

TEST_P(LocatePart, TwoPartsOfTen) {
    twoParts();
    const LocateCase c = GetParam();
    Parts parts(lib(), IStorage::kModeRead, 2);
    // Outputs start at -1, so a found case that leaves them unwritten fails the comparison.
    int64_t part = -1, start = -1;
    EXPECT_EQ(parts.locatePart(c.position, part, start), c.found);
    if (c.found) {
        EXPECT_EQ(part, c.part);
        EXPECT_EQ(start, c.start);
    }
}

// With two parts of ten, positions 0 to 9 give part 0 starting at 0, and 10 to 19 give part 1
// starting at 10. Position 20 and above lie at or past the total and are not found.
INSTANTIATE_TEST_SUITE_P(MultiPart, LocatePart,
                         ::testing::Values(LocateCase{"FirstByte", 0, true, 0, 0},
                                           LocateCase{"EndOfFirstPart", 9, true, 0, 0},
                                           LocateCase{"Boundary", 10, true, 1, 10}, // the later part's
                                           LocateCase{"InsideSecondPart", 15, true, 1, 10},
                                           LocateCase{"LastByte", 19, true, 1, 10},
                                           LocateCase{"AtTheTotal", 20, false, 0, 0},
                                           LocateCase{"BeyondTheTotal", 250, false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// In read-write mode no part files exist. The part is position / limit and its start is part ×
// limit: 250 / 100 = 2, start 200, and 100 gives part 1, start 100.
TEST_F(MultiPartFiles, LocatePartWhenWritingUsesThePartSizeLimit) {
    Parts parts(lib(), IStorage::kModeReadWrite, 2);
    parts.setPartSizeLimit(100);
    int64_t part = -1, start = -1;
    ASSERT_TRUE(parts.locatePart(250, part, start));
    EXPECT_EQ(part, 2);
    EXPECT_EQ(start, 200);
    ASSERT_TRUE(parts.locatePart(100, part, start));
    EXPECT_EQ(part, 1);
    EXPECT_EQ(start, 100);

    Parts closed(lib(), IStorage::kModeRead, 0);
    // Not open: locatePart fails but still writes 0 to the part output.
    EXPECT_FALSE(closed.locatePart(0, part, start));
    EXPECT_EQ(part, 0);
}

TEST_F(MultiPartFiles, WritesContinueInNewPartsAtTheLimit) {
    Parts parts(lib(), IStorage::kModeReadWrite, 1);
    parts.setPartSizeLimit(10);
    const std::string bytes = "0123456789abcdefghijKLMNO";
    // With a limit of 10, the 25 bytes go 10, 10 and 5 into part 0 and two new parts.
    EXPECT_EQ(parts.write(bytes.data(), 25), 25u);
    // Bit 0 of the flags is set after the write and cleared by flushPart.
    EXPECT_NE(parts.getFlags() & 1u, 0u);
    EXPECT_EQ(parts.getPartCount(), 3u);
    EXPECT_TRUE(parts.flushPart());
    EXPECT_EQ(parts.getTotalSize(), 25);
    EXPECT_EQ(parts.getFlags() & 1u, 0u);
    EXPECT_EQ(contents("lib.dat"), "0123456789");
    EXPECT_EQ(contents("lib.part1"), "abcdefghij");
    EXPECT_EQ(contents("lib.part2"), "KLMNO");
    // The last part's capacity is the limit, 10, although it holds 5 bytes.
    EXPECT_EQ(parts.getPartCapacity(2), 10);

    // A write of nothing is a failure.
    EXPECT_EQ(parts.write(bytes.data(), 0), 0u);
    EXPECT_EQ(parts.getState(), IStorage::kStateFailed);

    // Closing drops every part: count 0, current part -1, closed state, and tell reports -1.
    parts.close();
    EXPECT_EQ(parts.getPartCount(), 0u);
    EXPECT_EQ(parts.getCurrentPart(), -1);
    EXPECT_EQ(parts.getState(), IStorage::kStateClosed);
    EXPECT_FALSE(parts.isOpen());
    EXPECT_EQ(parts.tell(), -1);
}

TEST_F(MultiPartFiles, AShortPartWriteFails) {
    write("lib.dat", "0123456789");
    Parts parts(lib(), IStorage::kModeReadWrite, 0);
    // A part that cannot take bytes: its file is open for reading only.
    auto readOnly = std::make_unique<FileStorage>();
    ASSERT_TRUE(readOnly->open(FilePath(lib()), IStorage::kModeRead, 0));
    parts.setPart(0, std::move(readOnly));
    EXPECT_EQ(parts.write("abc", 3), 0u);
    EXPECT_EQ(parts.getState(), IStorage::kStateFailed);
}

TEST_F(MultiPartFiles, MissingOrEmptyMiddlePartFailsTheRead) {
    // Runs once with an empty part1 and once with no part1. Either way the read stops after part
    // 0's 10 bytes, fails, and leaves no current part.
    for (const char* middle : std::initializer_list<const char*>{"", nullptr}) {
        write("lib.dat", "0123456789");
        std::filesystem::remove(dir + "/lib.part1");
        if (middle) write("lib.part1", middle);
        write("lib.part2", "KLMNO");
        Parts parts(lib(), IStorage::kModeRead, 3);
        char buffer[32] = {};
        EXPECT_EQ(parts.read(buffer, 20), 10u);
        EXPECT_EQ(parts.getState(), IStorage::kStateFailed);
        EXPECT_EQ(parts.getCurrentPart(), -1);
    }
}
