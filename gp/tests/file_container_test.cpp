/*
 * Builds container files byte by byte with a small writer kept in this file, writes them into a
 * fresh temporary directory for each test, and checks how FileContainerStorage,
 * FileContainerItemStorage, FileStream and FilePath read them. A file holds optional 256-byte
 * metadata blocks, then one or more tables, each made of a header, an optional id mapping,
 * fixed-size entries and the item data. Paths reach an item with "<name" or "<<id>". The tests
 * cover lookups by name, id and version, damaged tables, chained tables of both header sizes,
 * items split over part files, writing metadata, items past 4 GiB and scans limited to a byte
 * range.
 */
#include <gtest/gtest.h>

#include <boost/format.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/file_container.h"
#include "common/file_path.h"
#include "common/file_types.h"
#include "common/stream.h"

namespace fs = std::filesystem;
using namespace Bk::GP;

namespace {

// ---- a test-only container writer

struct tItem {
    // The name is stored in the entry from byte 32 and padded with zeros; id and version go to
    // bytes 8 and 12, and data is appended after all entries.
    std::string name;
    uint32_t id = 0;
    uint32_t version = 0;
    std::string data;
};

struct tTable {
    bool large = false;   // version word 1: 640-byte header and entries
    bool mapping = false; // flag bit 0
    std::vector<tItem> items;
};

// Writes v little-endian into four bytes that must already exist at at; it overwrites and never
// grows s. 0x1234 becomes 34 12 00 00.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Writes the low word first, so the 64-bit value is little-endian as well.
void put64(std::string& s, size_t at, uint64_t v) {
    put32(s, at, uint32_t(v));
    put32(s, at + 4, uint32_t(v >> 32));
}

// Builds a 256-byte block: 16 magic bytes, the name as UTF-16LE from byte 66, the kind at 132 and
// the skip length at 148, followed by skip filler bytes, so the block takes 256 + skip bytes in
// the file. Kind 2 also gets the word 0x1234 at 140 and the part count at 144.
std::string metadataBlock(uint32_t kind, uint32_t partCount, uint32_t skip, const std::u16string& name = u"") {
    std::string b(256, '\0');
    b.replace(0, 16, kContainerMetadataMagic, 16);
    // At most 33 units fit, since 66 + 2 × 33 reaches the kind at 132.
    for (size_t i = 0; i < name.size() && i < 33; ++i) {
        b[66 + 2 * i] = char(name[i] & 0xFF);
        b[67 + 2 * i] = char(name[i] >> 8);
    }
    put32(b, 132, kind);
    if (kind == 2) {
        put32(b, 140, 0x1234);
        put32(b, 144, partCount);
    }
    put32(b, 148, skip);
    return b + std::string(skip, 's');
}

// Entries take the same size as the header.
size_t headerSize(const tTable& t) { return t.large ? 640 : 160; }

// Header, mapping table, count + 1 entries (the closing one with offset 0), data.
std::string table(const tTable& t) {
    // For twoItemTable this gives a 160-byte header, three 160-byte entries and 250 data bytes,
    // 890 bytes in all.
    const size_t size = headerSize(t);
    const uint32_t count = uint32_t(t.items.size());
    std::string data;
    for (const tItem& item : t.items) data += item.data;
    std::string out(size, '\0');
    // Word 0 is the header version, and 1 selects the large layout. The marker check accepts any
    // version but needs word 4 to stay zero and words 8 and 12 to hold 0xF0F0F0F0.
    put32(out, 0, t.large ? 1 : 0);
    put32(out, 8, 0xF0F0F0F0);
    put32(out, 12, 0xF0F0F0F0);
    // The entry count is at 16, the flags at 20, the total data length at 24 and the magic at 32
    // to 47.
    put32(out, 16, count);
    put32(out, 20, t.mapping ? 1 : 0);
    put64(out, 24, data.size());
    out.replace(32, 16, kContainerTocMagic, 16);
    // One 8-byte pair of index and id per item follows the header, sorted by id.
    if (t.mapping) {
        std::vector<std::pair<uint32_t, uint32_t>> ids; // id, index
        for (uint32_t i = 0; i < count; ++i) ids.emplace_back(t.items[i].id, i);
        std::sort(ids.begin(), ids.end());
        for (auto [id, index] : ids) {
            std::string m(8, '\0');
            put32(m, 0, index);
            put32(m, 4, id);
            out += m;
        }
    }
    // Offsets count from the start of the data and add up item lengths, so items of 100 and 150
    // bytes get offsets 0 and 100.
    uint64_t offset = 0;
    for (uint32_t i = 0; i <= count; ++i) {
        std::string e(size, '\0');
        if (i < count) {
            put64(e, 0, offset);
            put32(e, 8, t.items[i].id);
            put32(e, 12, t.items[i].version);
            // The rest of the entry stays zero, which terminates the name; a name filling every
            // byte from 32 to the end would have no terminator.
            e.replace(32, t.items[i].name.size(), t.items[i].name);
            offset += t.items[i].data.size();
        }
        out += e;
    }
    return out + data;
}

// Bytes cycle through 23 values starting at seed, so neighbouring items differ and a read at a
// wrong offset shows; pattern(3, 'a') is "abc".
std::string pattern(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i % 23);
    return s;
}

// SetUp makes a unique directory with mkdtemp and TearDown removes it with everything written
// there; write returns the file's full path.
class FileContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "bk_fc_XXXXXX").string();
        // A fatal failure in SetUp stops the test before its body runs when no directory can be
        // made.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string write(const std::string& name, const std::string& bytes) {
        std::string file = (fs::path(dir) / name).string();
        std::ofstream(file, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return file;
    }

    // Reads the whole item through an item storage; empty when it does not open.
    static std::string readItem(const std::string& path, std::string* error = nullptr) {
        // lastError is copied out whether or not the open succeeded, and the result is cut to the
        // bytes actually read.
        FileContainerItemStorage item;
        bool ok = item.open(FilePath(path), 1, 0);
        if (error) *error = item.lastError();
        if (!ok) return {};
        std::string bytes(item.getLength(), '\0');
        uint32_t got = item.read(bytes.data(), uint32_t(bytes.size()));
        bytes.resize(got);
        return bytes;
    }

    std::string dir;
};

// Two items of 100 and 150 bytes in a small table without mapping, 890 bytes when written.
tTable twoItemTable() {
    return {false, false, {{"first", 1, 1, pattern(100, 'a')}, {"second", 2, 1, pattern(150, 'A')}}};
}

} // namespace

// Changes one byte of a good header at a time. The version at byte 0 and the flag at byte 20 may
// change, while word 4, words 8 and 12 and both ends of the magic at 32 and 47 must stay as
// written.
TEST(FileContainerMarkerTest, IsTocMarkerChecksEveryWordAndTheMagic) {
    const std::string good = table({});
    struct tCase {
        size_t at;
        char value;
        bool valid;
    } cases[] = {{0, 7, true}, {4, 1, false}, {8, 0, false}, {12, 0, false}, {32, '?', false}, {47, '?', false},
                 {20, 1, true}};
    for (const tCase& c : cases) {
        std::string h = good;
        h[c.at] = c.value;
        EXPECT_EQ(FileContainerStorage::isTocMarker(reinterpret_cast<const uint8_t*>(h.data())), c.valid)
            << "byte " << c.at;
    }
}

// The first metadata block has 40 skip bytes and the second is a part-count block for one part. So
// the table starts at 256 + 40 + 256 = 552, and its data comes after its header and three entries.
TEST_F(FileContainerTest, MetadataBlocksAreSkippedAndTheTableReadsThroughFileStream) {
    const tTable t = twoItemTable();
    write("c.dat", metadataBlock(1, 0, 40, u"Box") + metadataBlock(2, 1, 0) + table(t));

    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/c.dat"), 1, 0, kContainerNoPartLimit)) << container.lastError();
    ASSERT_EQ(container.metadataBlocks().size(), 2u);
    EXPECT_EQ(container.metadataBlocks()[0].name(), u"Box");
    ASSERT_EQ(container.tocs().size(), 1u);
    EXPECT_EQ(container.tocs()[0].start, 256u + 40u + 256u);
    EXPECT_EQ(container.tocs()[0].dataLength, 250u);

    FileContainerParser::tFoundEntry first, second;
    ASSERT_TRUE(container.findByName("first", -1, first));
    ASSERT_TRUE(container.findByName("second", -1, second));
    EXPECT_EQ(first.offset, container.tocs()[0].dataStart());
    EXPECT_EQ(first.length, 100u);
    EXPECT_EQ(second.offset, first.offset + 100);
    EXPECT_EQ(second.length, 150u);
    EXPECT_EQ(second.partIndex, 0u);

    for (const tItem& item : t.items) {
        FileStream stream;
        // The text after '<' names the item. The stream's storage is its item storage, and asking
        // for 10 bytes more than the item returns only the item's length.
        ASSERT_TRUE(openFileStream(stream, FilePath(dir + "/c.dat<" + item.name))) << item.name;
        EXPECT_EQ(stream.getStorage(), &stream.getItemStorage());
        std::string bytes(item.data.size() + 10, '\0');
        EXPECT_EQ(stream.read(bytes.data(), uint32_t(bytes.size())), item.data.size());
        bytes.resize(item.data.size());
        EXPECT_EQ(bytes, item.data);
    }
}

// The ids 40, 12 and 3 are stored out of order, so the mapping table, sorted by id, differs from
// entry order. An id step needs a number followed by '>': the space in "<< 3>" is accepted, while
// a letter, a missing '>' or -1 fail.
TEST_F(FileContainerTest, LargeHeaderWithMappingTableResolvesSubpathSteps) {
    tTable t{true, true, {{"zeta", 40, 1, "forty"}, {"alpha", 12, 1, "twelve"}, {"mid", 3, 1, "three"}}};
    write("m.dat", table(t));
    struct tCase {
        const char* subpath;
        const char* bytes; // expected item, or null
        const char* error; // expected failure text
    } cases[] = {
        {"<alpha", "twelve", nullptr},
        {"<<12>", "twelve", nullptr},
        {"<<40>", "forty", nullptr},
        {"<< 3>", "three", nullptr},
        {"<<x>", nullptr, "Error: openContentFromSubpath failed (<<x> - malformed/no id)."},
        {"<<12", nullptr, "Error: openContentFromSubpath failed (<<12 - malformed/no id sep)."},
        {"<<-1>", nullptr, "Error: openContentFromSubpath failed (<<-1> - malformed/no id)."},
        {"<<99>", nullptr, "Error: openContentFromSubpath failed (<<99> - error/id not found)."},
        {"<beta", nullptr, "Error: openContentFromSubpath failed (<beta - error/name not found)."},
        // Nested parsers answer no lookups, so only one step resolves.
        {"<alpha<mid", nullptr, "Error: openContentFromSubpath failed (<alpha<mid - error/name not found)."},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.subpath);
        FileContainerStorage container;
        ASSERT_TRUE(container.open(FilePath(dir + "/m.dat"), 1, 0, kContainerNoPartLimit));
        // The header version is read only once a lookup scans the table: 0 before and 1 after.
        EXPECT_EQ(container.lastHeaderVersion(), 0u) << "nothing scanned before a lookup";
        bool ok = container.openContentFromSubpath(c.subpath, -1);
        if (c.bytes) {
            EXPECT_EQ(container.lastHeaderVersion(), 1u);
            ASSERT_TRUE(ok) << container.lastError();
            ASSERT_NE(container.deepestChild(), nullptr);
            EXPECT_EQ(container.deepestChild()->length(), strlen(c.bytes));
            EXPECT_EQ(readItem(dir + "/m.dat" + c.subpath), c.bytes);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(container.getState(), IStorage::kStateFailed);
            EXPECT_EQ(container.lastError(), c.error);
            EXPECT_EQ(container.child(), nullptr);
            std::string error;
            EXPECT_EQ(readItem(dir + "/m.dat" + c.subpath, &error), "");
            // Opened through a path, the item storage reports its own message naming the file and
            // subpath in place of the scan's error.
            EXPECT_EQ(error, std::string("Error: open failed - open subpath (new file: ") + FilePath(dir + "/m.dat").wholePath() +
                                 ", subpath: " + c.subpath + ").");
        }
    }
    // A subpath must begin with '<', so "alpha" alone is refused.
    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/m.dat"), 1, 0, kContainerNoPartLimit));
    EXPECT_FALSE(container.openContentFromSubpath("alpha", -1));
    EXPECT_EQ(container.lastError(), "Error: openContentFromSubpath failed (alpha - error/no valid subpath).");
}

// Three entries share id 7 with versions 1, 3 and 2. Version -1 picks the highest, 3, a given
// version picks that entry, and an unknown version fails without putting the storage into the
// failed state.
TEST_F(FileContainerTest, DuplicateIdsFollowTheVersionSelector) {
    for (bool mapping : {false, true}) {
        SCOPED_TRACE(mapping);
        tTable t{false, mapping, {{"v1", 7, 1, "one"}, {"v3", 7, 3, "three"}, {"v2", 7, 2, "two"}}};
        write("d.dat", table(t));
        FileContainerStorage container;
        ASSERT_TRUE(container.open(FilePath(dir + "/d.dat"), 1, 0, kContainerNoPartLimit));
        FileContainerParser::tFoundEntry found;
        if (!mapping) {
            // The mapping table points at one entry per id; only a full scan sees every version.
            ASSERT_TRUE(container.findById(7, -1, found));
            EXPECT_EQ(found.entry.version, 3u);
            EXPECT_EQ(found.entry.name, "v3");
            // 5 is the length of "three", the gap between its offset 3 and the next offset 8.
            EXPECT_EQ(found.length, 5u);
            ASSERT_TRUE(container.findById(7, 1, found));
            EXPECT_EQ(found.entry.name, "v1");
            EXPECT_FALSE(container.findById(7, 4, found));
        }
        ASSERT_TRUE(container.findByName("v2", -1, found));
        EXPECT_EQ(found.entry.version, 2u);
        EXPECT_FALSE(container.findByName("v2", 3, found));
        EXPECT_NE(container.getState(), IStorage::kStateFailed);
    }
}

// Every damaged file must fail the lookup, leave the storage in kStateFailed and yield nothing
// through a path. Counts of 0x7FFFFFFF and 0xFFFFFFFF and a data length of 2^64-1 must fail while
// seeking or reading, not by sizing memory to them.
TEST_F(FileContainerTest, CorruptInputsFailWithStateThreeAndNoGiantAllocation) {
    const tTable base{false, false, {{"a", 1, 1, pattern(100, 'a')}, {"b", 2, 1, pattern(150, 'b')}}};
    const tTable mapped{false, true, base.items};
    // In good, entry 0 starts at 160 with its name at 192, and entry 1 starts at 320. In
    // goodMapped the mapping pairs take bytes 160 to 175, so 160 and 168 hold the two indices.
    const std::string good = table(base);
    const std::string goodMapped = table(mapped);
    struct tCase {
        const char* what;
        std::function<std::string()> bytes;
        bool byId;
        const char* error; // the scan's failure, or null for a failure found in the entries
    } cases[] = {
        {"word at 4", [&] { auto s = good; put32(s, 4, 1); return s; }, false,
         "stream read marker error"},
        {"magic", [&] { auto s = good; s[40] = 'X'; return s; }, false, "stream read marker error"},
        {"entries cut short", [&] { return good.substr(0, 160 * 2); }, false, "stream seek data error"},
        {"entry count 0x7FFFFFFF", [&] { auto s = good; put32(s, 16, 0x7FFFFFFF); return s; }, false,
         "stream seek data error"},
        {"entry count 0xFFFFFFFF with mapping", [&] { auto s = goodMapped; put32(s, 16, 0xFFFFFFFF); return s; },
         true, "stream read mapping error"},
        {"data length 2^64-1", [&] { auto s = good; put64(s, 24, ~0ull); return s; }, false,
         "stream seek data error"},
        {"name without NUL", [&] { auto s = good; std::memset(&s[160 + 32], 'n', 128); return s; }, false, nullptr},
        {"next offset below offset", [&] { auto s = good; put64(s, 160, 120); return s; }, false, nullptr},
        {"data offset beyond data", [&] { auto s = good; put64(s, 320, 900); return s; }, false, nullptr},
        {"mapping index beyond count", [&] { auto s = goodMapped; put32(s, 160, 9); put32(s, 168, 9); return s; },
         true, nullptr},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad.dat", c.bytes());
        FileContainerStorage container;
        ASSERT_TRUE(container.open(FilePath(dir + "/bad.dat"), 1, 0, kContainerNoPartLimit));
        FileContainerParser::tFoundEntry found;
        EXPECT_FALSE(c.byId ? container.findById(1, -1, found) : container.findByName("a", -1, found));
        EXPECT_EQ(container.getState(), IStorage::kStateFailed);
        if (c.error) {
            // A lookup scans from offset 0 with length 9223372036854775807, and the message
            // reports that range.
            EXPECT_EQ(container.lastError(), std::string("Error: getAvailableTocsFromRange failed (") + c.error +
                                                 "), range offset = 0, length = 9223372036854775807");
        }
        EXPECT_EQ(readItem(dir + (c.byId ? "/bad.dat<<1>" : "/bad.dat<a")), "");

        // With metadata the damage shows at open, in the integrity check.
        write("badm.dat", metadataBlock(2, 1, 0) + c.bytes());
        // Only the cases whose scan fails are checked at open.
        FileContainerStorage withMetadata;
        if (c.error) {
            EXPECT_FALSE(withMetadata.open(FilePath(dir + "/badm.dat"), 1, 0, kContainerNoPartLimit));
            EXPECT_EQ(withMetadata.lastError(), "Error: open failed - integrity check (existing file: " +
                                                    FilePath(dir + "/badm.dat").wholePath() + ").");
            EXPECT_FALSE(withMetadata.isOpen());
            EXPECT_EQ(withMetadata.getState(), IStorage::kStateClosed) << "a failed open closes the storage";
        }
    }
}

// The 100 bytes of a second table after the first are too short for a header and are taken as the
// end, so the file keeps one table and passes checkIntegrity.
TEST_F(FileContainerTest, AHeaderCutShortIsTheEndOfTheData) {
    const std::string good = table(twoItemTable());
    write("cut.dat", good + good.substr(0, 100));
    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/cut.dat"), 1, 0, kContainerNoPartLimit));
    ASSERT_TRUE(container.checkIntegrity());
    EXPECT_EQ(container.tocs().size(), 1u);
    EXPECT_EQ(readItem(dir + "/cut.dat<second"), twoItemTable().items[1].data);
}

// A failed item open leaves container() null and the item closed. The errors say existing file or
// new file depending on whether the container file is there.
TEST_F(FileContainerTest, MissingItemLeavesNoContainerOpen) {
    write("c.dat", metadataBlock(2, 1, 0) + table(twoItemTable()));
    FileContainerItemStorage item;
    EXPECT_FALSE(item.open(FilePath(dir + "/c.dat<third"), 1, 0));
    EXPECT_EQ(item.container(), nullptr);
    EXPECT_FALSE(item.isOpen());
    EXPECT_EQ(item.lastError(), "Error: open failed - open subpath (existing file: " +
                                    FilePath(dir + "/c.dat").wholePath() + ", subpath: <third).");
    FileContainerStorage container;
    EXPECT_FALSE(container.open(FilePath(dir + "/c.dat<third"), 1, 0, kContainerNoPartLimit));
    EXPECT_EQ(container.getState(), IStorage::kStateClosed);
    EXPECT_FALSE(container.open(FilePath(dir + "/none.dat"), 1, 0, kContainerNoPartLimit));
    EXPECT_EQ(container.getState(), IStorage::kStateClosed);
    EXPECT_EQ(container.lastError(), "Error: open failed (new file: " + FilePath(dir + "/none.dat").wholePath() +
                                         ", subpath: ).");
    // A later good open works on the same storage, and a failed one closes it again.
    ASSERT_TRUE(item.open(FilePath(dir + "/c.dat<first"), 1, 0));
    EXPECT_NE(item.container(), nullptr);
    // <<9> names no id, so this open fails and drops the container that the previous open set up.
    EXPECT_FALSE(item.open(FilePath(dir + "/c.dat<<9>"), 1, 0));
    EXPECT_EQ(item.container(), nullptr);
}

// A 160-byte table and a 640-byte mapped table are chained in both orders. Items are found by name
// and by id across the pair, and tocs() lists the tables in file order.
TEST_F(FileContainerTest, ItemsInChainedTablesOfMixedHeaderSizesAreFound) {
    const tTable small{false, false, {{"one", 1, 1, "first table"}}};
    const tTable large{true, true, {{"two", 2, 1, "second table"}, {"three", 3, 1, "and more"}}};
    for (bool smallFirst : {true, false}) {
        SCOPED_TRACE(smallFirst);
        write("chain.dat", smallFirst ? table(small) + table(large) : table(large) + table(small));
        FileContainerStorage container;
        ASSERT_TRUE(container.open(FilePath(dir + "/chain.dat"), 1, 0, kContainerNoPartLimit));
        ASSERT_TRUE(container.checkIntegrity());
        ASSERT_EQ(container.tocs().size(), 2u);
        EXPECT_EQ(container.tocs()[smallFirst ? 1 : 0].headerSize(), 640u);
        EXPECT_EQ(readItem(dir + "/chain.dat<one"), "first table");
        EXPECT_EQ(readItem(dir + "/chain.dat<<3>"), "and more");
        EXPECT_EQ(readItem(dir + "/chain.dat<two"), "second table");
    }
}

// The empty item's entry is found with length 0, but opening it through a path fails; the items on
// either side still read.
TEST_F(FileContainerTest, EmptyItemIsFoundButNotOpened) {
    write("e.dat", table({false, false, {{"full", 6, 1, "x"}, {"empty", 5, 1, ""}, {"after", 7, 1, "yz"}}}));
    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/e.dat"), 1, 0, kContainerNoPartLimit));
    FileContainerParser::tFoundEntry found;
    ASSERT_TRUE(container.findById(5, -1, found));
    EXPECT_EQ(found.length, 0u);
    std::string error;
    EXPECT_EQ(readItem(dir + "/e.dat<<5>", &error), "");
    EXPECT_NE(error.find("subpath: <<5>"), std::string::npos);
    EXPECT_EQ(readItem(dir + "/e.dat<full"), "x");
}

// A subpath opens the item from a container without metadata. fileExists is true only when the
// named item exists, and a missing container file reports new file.
TEST_F(FileContainerTest, ContainerWithoutMetadataThroughASubpathDoesNotRecurse) {
    write("plain.dat", table(twoItemTable()));
    EXPECT_EQ(readItem(dir + "/plain.dat<first"), twoItemTable().items[0].data);
    EXPECT_TRUE(FilePath::fileExists(FilePath(dir + "/plain.dat<first")));
    EXPECT_FALSE(FilePath::fileExists(FilePath(dir + "/plain.dat<nothing")));

    std::string error;
    EXPECT_EQ(readItem(dir + "/none.dat<first", &error), "");
    EXPECT_EQ(error, "Error: open failed (new file: " + FilePath(dir + "/none.dat").wholePath() +
                         ", subpath: <first).");
    EXPECT_FALSE(FilePath::fileExists(FilePath(dir + "/none.dat<first")));
}

// close clears the tables, the metadata blocks and the child and returns the state to
// kStateClosed, so a scan afterwards fails.
TEST_F(FileContainerTest, CloseForgetsTheContainer) {
    write("c.dat", metadataBlock(2, 1, 0) + table(twoItemTable()));
    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/c.dat<second"), 1, 0, kContainerNoPartLimit));
    EXPECT_TRUE(container.isOpen());
    EXPECT_EQ(container.subpath(), "<second");
    container.close();
    EXPECT_FALSE(container.isOpen());
    EXPECT_EQ(container.getState(), IStorage::kStateClosed);
    EXPECT_EQ(container.child(), nullptr);
    EXPECT_TRUE(container.tocs().empty());
    EXPECT_TRUE(container.metadataBlocks().empty());
    EXPECT_FALSE(container.getAvailableTocsFromRange(0, 100));
}

// The metadata declares two parts. The item data runs past the end of lib.dat into lib.part1 and
// still reads whole, while the entry reports part 0, where the item starts.
TEST_F(FileContainerTest, ItemsRunOnIntoTheNextPartFile) {
    const tTable t = twoItemTable();
    const std::string bytes = metadataBlock(2, 2, 0) + table(t);
    // Part 0 ends 30 bytes into the second item.
    const size_t cut = bytes.size() - 120;
    write("lib.dat", bytes.substr(0, cut));
    write("lib.part1", bytes.substr(cut));
    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(dir + "/lib.dat"), 1, 0, kContainerNoPartLimit)) << container.lastError();
    EXPECT_EQ(container.getPartCount(), 2u);
    FileContainerParser::tFoundEntry found;
    ASSERT_TRUE(container.findByName("second", -1, found));
    EXPECT_EQ(found.partIndex, 0u);
    EXPECT_EQ(readItem(dir + "/lib.dat<second"), t.items[1].data);

    // A part count far beyond the part files that exist sizes nothing by it.
    write("many.dat", metadataBlock(2, 0x7FFFFFFF, 0) + table(t));
    FileContainerStorage many;
    ASSERT_TRUE(many.open(FilePath(dir + "/many.dat"), 1, 0, kContainerNoPartLimit)) << many.lastError();
    EXPECT_LE(many.getPartCount(), 2u);
    EXPECT_EQ(readItem(dir + "/many.dat<first"), t.items[0].data);
}

// updateFileType on a .png path needs FileTypeTable, so the test builds the table and, at the end,
// clears it only if it was not built before.
TEST_F(FileContainerTest, OpeningForWritingWritesThePartCountBlock) {
    const bool built = FileTypeTable::isBuilt();
    ASSERT_TRUE(FileTypeTable::init());
    {
        FilePath path(dir + "/new.png");
        ASSERT_TRUE(path.updateFileType());
        FileContainerStorage created;
        // Opening a missing file with mode 2 and a part size limit of 1000 creates it holding only
        // a kind-2 part-count block for one part: 256 bytes and no table.
        ASSERT_TRUE(created.open(path, 2, 0, 1000)) << created.lastError();
        EXPECT_EQ(created.getPartSizeLimit(), 1000);
        ASSERT_EQ(created.metadataBlocks().size(), 1u);
        created.close();

        FileContainerStorage reread;
        ASSERT_TRUE(reread.open(FilePath(dir + "/new.png"), 1, 0, kContainerNoPartLimit)) << reread.lastError();
        ASSERT_EQ(reread.metadataBlocks().size(), 1u);
        EXPECT_EQ(reread.metadataBlocks()[0].kind(), 2u);
        EXPECT_EQ(reread.metadataBlocks()[0].partCount(), 1u);
        EXPECT_EQ(reread.metadataBlocks()[0].skipLength(), 0u);
        EXPECT_TRUE(reread.tocs().empty());
        EXPECT_EQ(fs::file_size(dir + "/new.png"), 256u);
    }
    {
        // An existing container: the named block takes the new name, the part-count block the value.
        write("old.png", metadataBlock(1, 0, 8, u"Old") + metadataBlock(2, 1, 0) + table(twoItemTable()));
        FilePath path(dir + "/old.png");
        ASSERT_TRUE(path.updateFileType());
        FileContainerStorage writer;
        ASSERT_TRUE(writer.open(path, 2, 0, kContainerNoPartLimit)) << writer.lastError();
        // writeMetadata renames the kind-1 block and stores 5 in the part-count block, which keeps
        // part count 1; the table behind the blocks still reads.
        ASSERT_TRUE(writer.writeMetadata(u"Renamed", 5));
        writer.close();

        FileContainerStorage reread;
        ASSERT_TRUE(reread.open(FilePath(dir + "/old.png"), 1, 0, kContainerNoPartLimit)) << reread.lastError();
        ASSERT_EQ(reread.metadataBlocks().size(), 2u);
        EXPECT_EQ(reread.metadataBlocks()[0].name(), u"Renamed");
        EXPECT_EQ(reread.metadataBlocks()[1].value(), 5u);
        EXPECT_EQ(reread.metadataBlocks()[1].partCount(), 1u);
        EXPECT_EQ(readItem(dir + "/old.png<second"), twoItemTable().items[1].data);
    }
    FileContainerStorage reader;
    ASSERT_TRUE(reader.open(FilePath(dir + "/old.png"), 1, 0, kContainerNoPartLimit));
    EXPECT_FALSE(reader.writeMetadata(u"", -1)) << "only while open for writing";
    if (!built) FileTypeTable::clear();
}

// Entry 2's offset field is at 160 + 2 × 160 = 480. It is set to 4 GiB + 7 with a data length of 5
// GiB, and the file is extended sparsely to match. "long" then spans 4 GiB + 4 bytes and "high"
// starts past 4 GiB, so both are found but refused on open.
TEST_F(FileContainerTest, ItemsBeyondTheRangeStoragesReachAreRefused) {
    // A sparse file whose third item begins past 4 GiB; the second one runs up to it.
    const uint64_t gib = 1ull << 30;
    std::string bytes = table({false, false, {{"low", 1, 1, "abc"}, {"long", 2, 1, ""}, {"high", 3, 1, "d"}}});
    const uint64_t dataLength = 5 * gib;
    put64(bytes, 24, dataLength);
    put64(bytes, 160 * 3, 4 * gib + 7);
    const std::string file = write("big.dat", bytes);
    // bytes.size() - 4 is where the four original data bytes start, so the data area becomes
    // exactly dataLength long.
    fs::resize_file(file, bytes.size() - 4 + dataLength);

    FileContainerStorage container;
    ASSERT_TRUE(container.open(FilePath(file), 1, 0, kContainerNoPartLimit));
    FileContainerParser::tFoundEntry high;
    ASSERT_TRUE(container.findByName("high", -1, high)) << container.lastError();
    EXPECT_EQ(high.offset, container.tocs()[0].dataStart() + 4 * gib + 7);
    // The last item runs to the end of the data: 5 GiB - (4 GiB + 7).
    EXPECT_EQ(high.length, gib - 7);

    EXPECT_EQ(readItem(dir + "/big.dat<low"), "abc");
    for (const char* name : {"long", "high"}) {
        std::string error;
        EXPECT_EQ(readItem(dir + "/big.dat<" + name, &error), "");
        EXPECT_EQ(error, "Error: item open failed (item beyond 4 GiB).") << name;
    }
}

// The metadata block is 256 bytes, the first table 890 and the large second one 640 + 2 × 640 + 4
// = 1924, so a = 256, b = 1146 and end = 3070. A table that crosses the range's end fails as
// outside the range. A start inside a header fails the marker check, a start at the file end fails
// the read, and a start past it fails the stream.
TEST_F(FileContainerTest, RangeScansFindTheTablesInsideTheirRange) {
    const std::string first = table(twoItemTable());
    const std::string second = table({true, false, {{"x", 9, 1, "nine"}}});
    const std::string meta = metadataBlock(1, 0, 0, u"M");
    const uint64_t a = meta.size(), b = a + first.size(), end = b + second.size();
    write("r.dat", meta + first + second);
    struct tCase {
        uint64_t offset, length;
        size_t tocs;        // when it succeeds
        const char* error;  // else
    } cases[] = {
        {0, kContainerNoPartLimit, 2, nullptr},
        {a, end - a, 2, nullptr},
        {b, end - b, 1, nullptr},
        {b, end - b - 1, 0, "stream read outside range error"},
        {0, b, 1, nullptr}, // a range that ends with its last table
        {0, b - 1, 0, "stream read outside range error"},
        {0, 100, 0, "stream read outside range error"},
        {end, 10, 0, "stream read error"},
        {end + 10, 10, 0, "stream error"},
        {a + 4, 1000, 0, "stream read marker error"},
    };
    for (const tCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        FileContainerStorage container;
        ASSERT_TRUE(container.open(FilePath(dir + "/r.dat"), 1, 0, kContainerNoPartLimit));
        // Seeking to 7 first shows that the scan puts the position back whether it succeeds or
        // fails.
        container.seek(int64_t(7), IStorage::kBegin);
        const bool ok = container.getAvailableTocsFromRange(c.offset, c.length);
        EXPECT_EQ(container.tell(), 7) << "the position is restored";
        if (!c.error) {
            ASSERT_TRUE(ok) << container.lastError();
            ASSERT_EQ(container.tocs().size(), c.tocs);
            // The range ending at b holds only the first table, which starts at a; the other
            // successful ranges end with the second table, which starts at b.
            EXPECT_EQ(container.tocs().back().start, c.length == b ? a : b);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(container.getState(), IStorage::kStateFailed);
        EXPECT_TRUE(container.tocs().empty());
        EXPECT_EQ(container.lastError(), (boost::format("Error: getAvailableTocsFromRange failed (%1%), range offset = "
                                                        "%2%, length = %3%") %
                                          c.error % c.offset % c.length)
                                             .str());
    }
}
