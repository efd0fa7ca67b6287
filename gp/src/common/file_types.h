// The process-wide table of file types: display names, extensions and four-character type codes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Bk::GP {

struct FileTypeGroup;

// Four 8-bit characters, the first in the most significant byte.
constexpr uint32_t kNoTypeCode = 0x3F3F3F3F; // "????"

struct FileType {
    std::string singularName;
    std::string pluralName;
    FileTypeGroup* ownGroup = nullptr;
    std::vector<std::string> extensions; // without the dot, lower case
    std::vector<uint32_t> codes;
};

struct FileTypeGroup {
    std::string singularName;
    std::string pluralName;
    std::vector<FileType*> members;
};

class FileTypeTable {
public:
    // The fixed entry slots that paths use directly.
    enum eSlot { kUnknown = 0, kDirectory = 1, kVolume = 2 };
    static constexpr int kFixedTypeSlots = 16;
    static constexpr int kFixedGroupSlots = 5;

    struct tBatch {
        int32_t generation = -1;
        int32_t typeCount = -1;
        int32_t groupCount = -1;
        bool operator==(const tBatch&) const = default;
    };

    // Builds the table once; later calls return true at once.
    static bool init();
    // Releases the builder's batch and empties the table; the fixed slots become null.
    static void clear();

    // Case-insensitive, code point by code point. No match gives the Unknown entry; a match in
    // more than one entry gives null.
    static FileType* findByExtension(std::string_view extension);

    // Null before init and after clear.
    static FileType* unknownType() { return fixedType(kUnknown); }
    static FileType* directoryType() { return fixedType(kDirectory); }
    static FileType* volumeType() { return fixedType(kVolume); }
    static FileType* fixedType(int slot);
    static FileTypeGroup* fixedGroup(int slot);

    // (-1, -1, -1) while a batch is open.
    static tBatch beginBatch();
    // Destroys what was registered since the batch was opened; only the last batch closed.
    static void releaseBatch(const tBatch& batch);

    // Both return null unless the table is built and a batch is open (only inside init).
    static FileType* addType(const char* singular, const char* plural, const char* extension, uint32_t code);
    static FileTypeGroup* addGroup(const char* singular, const char* plural);
    // Do nothing unless the entry (group) is in the table.
    static void addExtension(FileType* type, const char* extension);
    static void addCode(FileType* type, uint32_t code);
    static void addGroupMember(FileTypeGroup* group, FileType* type);

    static bool isBuilt();
    static size_t typeCount();
    static size_t groupCount();
    // Entries and groups in the order of creation.
    static std::vector<const FileType*> types();
    static std::vector<const FileTypeGroup*> groups();
    static int32_t generation();
};

} // namespace Bk::GP
