/*
 * Tests the global file type table: extension lookup, the fixed set of entries and groups built by
 * init, rebuilding after clear, and the batch rules that decide when additions count. The fixture
 * builds the table before each test and clears it after. snapshot() turns the table into plain
 * values, with pointers replaced by positions in the type and group lists, so two builds at
 * different addresses can be compared with ==. Additions take effect only on entries the table
 * owns, and new types and groups are refused while no batch is open, as after init.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/file_types.h"

using namespace Bk::GP;

namespace {

class FileTypeTableTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(FileTypeTable::init()); }
    void TearDown() override { FileTypeTable::clear(); }
};

// Everything a build produces, with pointers replaced by positions, so two builds compare.
struct Snapshot {
    struct Type {
        std::string singular, plural;
        // Position of the entry's own group in groups(); an absent group gives the list size.
        long ownGroup;
        std::vector<std::string> extensions;
        std::vector<uint32_t> codes;
        bool operator==(const Type&) const = default;
    };
    struct Group {
        std::string singular, plural;
        std::vector<long> members;
        bool operator==(const Group&) const = default;
    };
    std::vector<Type> types;
    std::vector<Group> groups;
    // A null slot is not in the list, so it is recorded as the list size.
    std::vector<long> fixedTypes, fixedGroups;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot() {
    auto types = FileTypeTable::types();
    auto groups = FileTypeTable::groups();
    // std::find returns end for an absent or null pointer, so such pointers map to the list size
    // instead of failing.
    auto typeIndex = [&](const FileType* t) {
        return long(std::find(types.begin(), types.end(), t) - types.begin());
    };
    auto groupIndex = [&](const FileTypeGroup* g) {
        return long(std::find(groups.begin(), groups.end(), g) - groups.begin());
    };
    Snapshot s;
    for (const FileType* t : types)
        s.types.push_back({t->singularName, t->pluralName, groupIndex(t->ownGroup), t->extensions, t->codes});
    for (const FileTypeGroup* g : groups) {
        Snapshot::Group group{g->singularName, g->pluralName, {}};
        for (const FileType* m : g->members)
            group.members.push_back(typeIndex(m));
        s.groups.push_back(group);
    }
    for (int i = 0; i < FileTypeTable::kFixedTypeSlots; ++i)
        s.fixedTypes.push_back(typeIndex(FileTypeTable::fixedType(i)));
    for (int i = 0; i < FileTypeTable::kFixedGroupSlots; ++i)
        s.fixedGroups.push_back(groupIndex(FileTypeTable::fixedGroup(i)));
    return s;
}

TEST_F(FileTypeTableTest, LooksUpExtensionsWithoutCase) {
    struct Case {
        const char* extension;
        const char* singular; // null: no entry
    } cases[] = {
        {"JPG", "JPEG File"},       {"Jpeg", "JPEG File"}, {"jfif", "JPEG File"},   {"aiff", "AIFF File"},
        {"AIF", "AIFF File"},       {"aifc", "Unknown"},   {"", "Unknown"},         {"*", nullptr},
        {"COM", "Executable File"}, {"wav", "WAV File"},   {"Xml", "XML File"},     {"ttf", "True Type Font"},
        {"jp", "Unknown"},          {"jpgx", "Unknown"},   {"\xC3\xA9", "Unknown"}, {"j\xFFg", "Unknown"},
    };
    // A null singular means the lookup must return null: a lone * gets no entry at all, unlike
    // unmatched text, which gets Unknown. Matching is whole and case-blind, so jp and jpgx miss
    // jpg, and the texts with non-ASCII bytes fall to Unknown.
    for (const auto& c : cases) {
        const FileType* type = FileTypeTable::findByExtension(c.extension);
        if (!c.singular) {
            EXPECT_EQ(type, nullptr) << c.extension;
        } else {
            ASSERT_NE(type, nullptr) << c.extension;
            EXPECT_EQ(type->singularName, c.singular) << c.extension;
        }
    }
    // Unknown comes back as the table's own entry, comparable by address.
    EXPECT_EQ(FileTypeTable::findByExtension("zzz"), FileTypeTable::unknownType());
}

TEST_F(FileTypeTableTest, BuildsSixteenTypesAndTwentyGroupsOnce) {
    EXPECT_EQ(FileTypeTable::typeCount(), 16u);
    EXPECT_EQ(FileTypeTable::groupCount(), 20u);
    // Calling init on a built table succeeds and adds nothing, as the unchanged counts show.
    EXPECT_TRUE(FileTypeTable::init());
    EXPECT_EQ(FileTypeTable::typeCount(), 16u);
    EXPECT_EQ(FileTypeTable::groupCount(), 20u);

    // Slot 3 is the WAV entry, whose three codes are kept in order.
    const FileType* wav = FileTypeTable::fixedType(3);
    EXPECT_EQ(wav->codes, (std::vector<uint32_t>{0x57415645, 0x57415620, 0x2E574156}));
    EXPECT_EQ(FileTypeTable::fixedType(8)->codes, (std::vector<uint32_t>{0x424E444C, 0x61506373}));
    EXPECT_EQ(FileTypeTable::fixedType(12)->extensions,
              (std::vector<std::string>{"jpeg", "jpg", "jpe", "jfif", "jif"}));
    EXPECT_EQ(FileTypeTable::fixedType(14)->codes, (std::vector<uint32_t>{0x7466696C}));
    EXPECT_EQ(FileTypeTable::directoryType()->pluralName, "Directories");
    EXPECT_EQ(FileTypeTable::volumeType()->singularName, "Volume");

    // Each entry's own group holds just that entry.
    for (const FileType* type : FileTypeTable::types()) {
        // Every entry has its own group, with the same singular name and that entry as its only
        // member.
        ASSERT_NE(type->ownGroup, nullptr);
        EXPECT_EQ(type->ownGroup->singularName, type->singularName);
        EXPECT_EQ(type->ownGroup->members, (std::vector<FileType*>{const_cast<FileType*>(type)}));
    }
    // Fixed group 0 is the Unknown entry's own group, not a separate object.
    EXPECT_EQ(FileTypeTable::fixedGroup(0), FileTypeTable::unknownType()->ownGroup);
    const FileTypeGroup* audio = FileTypeTable::fixedGroup(1);
    EXPECT_EQ(audio->pluralName, "Audio Files");
    // The audio group holds fixed types 3 and 4, in that order.
    EXPECT_EQ(audio->members,
              (std::vector<FileType*>{FileTypeTable::fixedType(3), FileTypeTable::fixedType(4)}));
    EXPECT_TRUE(FileTypeTable::fixedGroup(2)->members.empty());
    const FileTypeGroup* bitmap = FileTypeTable::fixedGroup(3);
    EXPECT_EQ(bitmap->singularName, "Bitmap File");
    EXPECT_TRUE(bitmap->members.empty());
    // Fixed group 3 is a separate, empty Bitmap group, distinct from the own group of fixed type
    // 10.
    EXPECT_NE(bitmap, FileTypeTable::fixedType(10)->ownGroup);
    EXPECT_EQ(FileTypeTable::fixedGroup(4)->members, (std::vector<FileType*>{FileTypeTable::fixedType(6)}));
}

TEST_F(FileTypeTableTest, ClearThenInitRebuildsTheSameTable) {
    Snapshot first = snapshot();
    // init sets generation to 1 and clear sets it to 0; two rounds show each rebuild matches the
    // first in every name, extension, code and link.
    EXPECT_EQ(FileTypeTable::generation(), 1);
    for (int round = 0; round < 2; ++round) {
        FileTypeTable::clear();
        EXPECT_FALSE(FileTypeTable::isBuilt());
        EXPECT_EQ(FileTypeTable::generation(), 0);
        EXPECT_EQ(FileTypeTable::typeCount(), 0u);
        EXPECT_EQ(FileTypeTable::groupCount(), 0u);
        ASSERT_TRUE(FileTypeTable::init());
        EXPECT_EQ(snapshot(), first);
    }
}

TEST_F(FileTypeTableTest, ClearNullsTheFixedSlots) {
    FileTypeTable::clear();
    EXPECT_EQ(FileTypeTable::unknownType(), nullptr);
    EXPECT_EQ(FileTypeTable::directoryType(), nullptr);
    EXPECT_EQ(FileTypeTable::volumeType(), nullptr);
    for (int i = 0; i < FileTypeTable::kFixedTypeSlots; ++i)
        EXPECT_EQ(FileTypeTable::fixedType(i), nullptr) << i;
    for (int i = 0; i < FileTypeTable::kFixedGroupSlots; ++i)
        EXPECT_EQ(FileTypeTable::fixedGroup(i), nullptr) << i;
    // No match used to hand out the destroyed Unknown entry.
    EXPECT_EQ(FileTypeTable::findByExtension("zzz"), nullptr);
    // After clear even a known extension finds nothing, since the entries are gone.
    EXPECT_EQ(FileTypeTable::findByExtension("png"), nullptr);
}

TEST_F(FileTypeTableTest, RegistrationOutsideABatchChangesNothing) {
    Snapshot before = snapshot();
    // With no batch open, addType and addGroup return null and add nothing.
    EXPECT_EQ(FileTypeTable::addType("Zip File", "Zip Files", "zip", 0x5A495020), nullptr);
    EXPECT_EQ(FileTypeTable::addGroup("Archive", "Archives"), nullptr);

    FileType stranger;
    FileTypeGroup strangerGroup;
    // Entries not owned by the table, and a null entry, are ignored by addCode, addExtension and
    // addGroupMember.
    FileTypeTable::addCode(&stranger, 0x41424344);
    FileTypeTable::addExtension(&stranger, "abc");
    FileTypeTable::addGroupMember(&strangerGroup, FileTypeTable::fixedType(3));
    FileTypeTable::addCode(nullptr, 1);
    EXPECT_TRUE(stranger.codes.empty());
    EXPECT_TRUE(stranger.extensions.empty());
    EXPECT_TRUE(strangerGroup.members.empty());
    EXPECT_EQ(snapshot(), before);

    // Entries in the table do take additions.
    FileTypeTable::addExtension(FileTypeTable::fixedType(13), "apng");
    // An extension added to a table entry is found at once, without regard to case.
    EXPECT_EQ(FileTypeTable::findByExtension("APNG"), FileTypeTable::fixedType(13));
}

TEST_F(FileTypeTableTest, OnlyOneBatchIsOpenAtATime) {
    FileTypeTable::tBatch batch = FileTypeTable::beginBatch();
    // The first batch returns {1, 16, 20}: the generation and the type and group counts at that
    // moment; generation then moves to 2.
    EXPECT_EQ(batch, (FileTypeTable::tBatch{1, 16, 20}));
    // A second beginBatch while one is open returns all -1 and leaves generation at 2.
    EXPECT_EQ(FileTypeTable::beginBatch(), (FileTypeTable::tBatch{-1, -1, -1}));
    EXPECT_EQ(FileTypeTable::generation(), 2);
    // A batch still open cannot be released; clear empties the table all the same.
    FileTypeTable::releaseBatch(batch);
    EXPECT_EQ(FileTypeTable::typeCount(), 16u);
    FileTypeTable::clear();
    EXPECT_EQ(FileTypeTable::generation(), 0);
    ASSERT_TRUE(FileTypeTable::init());
    EXPECT_EQ(FileTypeTable::typeCount(), 16u);
    // After clear and init no batch is open, so addType is refused again.
    EXPECT_EQ(FileTypeTable::addType("Zip File", "Zip Files", "zip", 0x5A495020), nullptr);
}

} // namespace
