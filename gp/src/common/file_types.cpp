/*
 * Keeps one process-wide table of file types and groups, built once by init from a fixed row list
 * and guarded by one mutex. Every added type also gets its own group named like it. Additions are
 * accepted only while a batch is open; a batch records the counts of types and groups and a
 * generation number. releaseBatch truncates both lists to the counts of the most recent closed
 * batch, so a batch's additions can be undone as a whole. Lookups map an extension to one type,
 * and fixed slots give the built-in types and groups by index.
 */
#include "common/file_types.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <stdexcept>

#include "common/text.h"

namespace Bk::GP {

namespace {

// openTypeCount and openGroupCount are -1 while no batch is open, else the list sizes recorded by
// beginBatch; generation counts batches begun and not released.
struct TableState {
    std::vector<std::unique_ptr<FileType>> types;
    std::vector<std::unique_ptr<FileTypeGroup>> groups;
    std::array<FileType*, FileTypeTable::kFixedTypeSlots> fixedTypes{};
    std::array<FileTypeGroup*, FileTypeTable::kFixedGroupSlots> fixedGroups{};
    std::mutex lock;
    bool built = false;
    int32_t generation = 0;
    int32_t openTypeCount = -1;
    int32_t openGroupCount = -1;
    FileTypeTable::tBatch builderBatch;
};

TableState& table() {
    static TableState state;
    return state;
}

bool batchOpen(const TableState& t) {
    return t.openTypeCount >= 0 || t.openGroupCount >= 0;
}

struct Row {
    const char* singular;
    const char* plural;
    const char* extensions[5]; // unused slots null
    uint32_t codes[3];         // unused slots 0
};

// The row index is the fixed type slot; the first extension and code go to addType, later ones are
// added while their slots are non-null or non-zero.
const Row kRows[FileTypeTable::kFixedTypeSlots] = {
    {"Unknown", "All Files", {"*"}, {kNoTypeCode}},
    {"Directory", "Directories", {"*"}, {kNoTypeCode}},
    {"Volume", "Volumes", {"*"}, {kNoTypeCode}},
    {"WAV File", "WAV Files", {"wav"}, {0x57415645, 0x57415620, 0x2E574156}},
    {"AIFF File", "AIFF Files", {"aif", "aiff"}, {0x41494646}},
    {"SD2 File", "SD2 Files", {"sd2"}, {0x53643266}},
    {"MIDI File", "MIDI Files", {"mid"}, {0x4D696469}},
    {"Executable File", "Executable Files", {"exe", "com"}, {0x4150504C}},
    {"Dynamic Link Library", "Dynamic Link Libraries", {"dll"}, {0x424E444C, 0x61506373}},
    {"GIF File", "GIF Files", {"gif"}, {0x47494620}},
    {"Bitmap File", "Bitmap Files", {"bmp"}, {0x424D5066}},
    {"Picture File", "Picture Files", {"pic"}, {0x50494354}},
    {"JPEG File", "JPEG Files", {"jpeg", "jpg", "jpe", "jfif", "jif"}, {0x4A504547}},
    {"PNG File", "PNG Files", {"png"}, {0x504E4766}},
    {"True Type Font", "True Type Fonts", {"ttf"}, {0x7466696C}},
    {"XML File", "XML Files", {"xml"}, {kNoTypeCode}},
};

// Slots of the rows that join groups in init.
enum { kWav = 3, kAiff = 4, kMidi = 6 };

// Lets additions ignore pointers the table no longer owns, such as ones kept across clear or
// releaseBatch.
bool inTypes(const TableState& t, const FileType* type) {
    return std::any_of(t.types.begin(), t.types.end(), [&](const auto& p) { return p.get() == type; });
}

bool sameText(std::string_view a, std::string_view b) {
    // Invalid UTF-8 never matches a table extension.
    try {
        // Equal when each text's common prefix with the other spans its whole length, so "jp" and
        // "jpg" differ.
        return commonPrefixLength(a, b, 0, false) == a.size() &&
               commonPrefixLength(b, a, 0, false) == b.size();
    } catch (const std::out_of_range&) {
        return false;
    }
}

} // namespace

bool FileTypeTable::init() {
    TableState& t = table();
    // A second init does nothing until clear resets built.
    if (t.built) return true;
    // Set before the batch opens, since addType and addGroup add nothing while built is false.
    t.built = true;
    t.builderBatch = beginBatch();

    for (int i = 0; i < kFixedTypeSlots; ++i) {
        const Row& row = kRows[i];
        FileType* type = addType(row.singular, row.plural, row.extensions[0], row.codes[0]);
        t.fixedTypes[i] = type;
        for (size_t c = 1; c < std::size(row.codes) && row.codes[c]; ++c)
            addCode(type, row.codes[c]);
        for (size_t e = 1; e < std::size(row.extensions) && row.extensions[e]; ++e)
            addExtension(type, row.extensions[e]);
    }

    // Slot 0 is the Unknown type's own group, not a new group.
    t.fixedGroups[0] = t.fixedTypes[kUnknown] ? t.fixedTypes[kUnknown]->ownGroup : nullptr;
    t.fixedGroups[1] = addGroup("Audio File", "Audio Files");
    t.fixedGroups[2] = addGroup("Sample File", "Sample Files");
    t.fixedGroups[3] = addGroup("Bitmap File", "Bitmap Files");
    t.fixedGroups[4] = addGroup("Midi Sequence", "Midi Sequences");
    addGroupMember(t.fixedGroups[1], t.fixedTypes[kWav]);
    addGroupMember(t.fixedGroups[1], t.fixedTypes[kAiff]);
    addGroupMember(t.fixedGroups[4], t.fixedTypes[kMidi]);

    // Closes the build batch only if it is still the latest: the recorded counts match the open
    // ones and no other batch moved the generation on. Once it is closed, addType and addGroup add
    // nothing until another beginBatch.
    const tBatch& b = t.builderBatch;
    if (b.generation >= 0 && b.typeCount == t.openTypeCount && b.groupCount == t.openGroupCount &&
        b.generation == t.generation - 1) {
        t.openTypeCount = -1;
        t.openGroupCount = -1;
    }
    return true;
}

void FileTypeTable::clear() {
    TableState& t = table();
    if (!t.built) return;
    // When the build batch is the latest and closed, releaseBatch truncates both lists and lowers
    // generation; the lists are cleared below either way.
    releaseBatch(t.builderBatch);
    t.builderBatch = tBatch{};
    std::lock_guard guard(t.lock);
    t.types.clear();
    t.types.shrink_to_fit();
    t.groups.clear();
    t.groups.shrink_to_fit();
    // The slots would otherwise point at destroyed entries until the next build.
    t.fixedTypes.fill(nullptr);
    t.fixedGroups.fill(nullptr);
    // An empty table has no batches, even when one was left open.
    t.openTypeCount = -1;
    t.openGroupCount = -1;
    t.generation = 0;
    t.built = false;
}

FileType* FileTypeTable::findByExtension(std::string_view extension) {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    FileType* found = nullptr;
    for (const auto& type : t.types) {
        bool match = std::any_of(type->extensions.begin(), type->extensions.end(),
                                 [&](const std::string& e) { return sameText(extension, e); });
        if (!match) continue;
        // An extension listed by two types is ambiguous and gives null: "*" is listed by Unknown,
        // Directory and Volume.
        if (found) return nullptr;
        found = type.get();
    }
    // With no match the Unknown type is returned, which is null before init.
    return found ? found : t.fixedTypes[kUnknown];
}

FileType* FileTypeTable::fixedType(int slot) {
    if (slot < 0 || slot >= kFixedTypeSlots) return nullptr;
    TableState& t = table();
    std::lock_guard guard(t.lock);
    return t.fixedTypes[slot];
}

FileTypeGroup* FileTypeTable::fixedGroup(int slot) {
    if (slot < 0 || slot >= kFixedGroupSlots) return nullptr;
    TableState& t = table();
    std::lock_guard guard(t.lock);
    return t.fixedGroups[slot];
}

FileTypeTable::tBatch FileTypeTable::beginBatch() {
    TableState& t = table();
    // Batches do not nest: while one is open an empty tBatch is returned and nothing is recorded.
    if (batchOpen(t)) return tBatch{};
    {
        std::lock_guard guard(t.lock);
        t.openTypeCount = static_cast<int32_t>(t.types.size());
        t.openGroupCount = static_cast<int32_t>(t.groups.size());
    }
    // The batch keeps the generation from before the increment; releaseBatch later expects the
    // table to be exactly one above it.
    tBatch batch{t.generation, t.openTypeCount, t.openGroupCount};
    ++t.generation;
    return batch;
}

void FileTypeTable::releaseBatch(const tBatch& batch) {
    TableState& t = table();
    // Only the latest batch can be released, and only once closed: a batch begun at generation 2
    // leaves the table at 3, passes this test, and brings it back to 2.
    if (batch.generation < 0 || batchOpen(t) || t.generation < 1 || t.generation != batch.generation + 1 ||
        batch.typeCount < 0 || batch.groupCount < 0)
        return;
    {
        std::lock_guard guard(t.lock);
        // Groups and types added after the batch began are destroyed here.
        if (static_cast<size_t>(batch.groupCount) < t.groups.size()) t.groups.resize(batch.groupCount);
        if (static_cast<size_t>(batch.typeCount) < t.types.size()) t.types.resize(batch.typeCount);
    }
    --t.generation;
}

FileType* FileTypeTable::addType(const char* singular, const char* plural, const char* extension,
                                 uint32_t code) {
    TableState& t = table();
    // Adds only to a built table with an open batch; otherwise null.
    if (!t.built || t.openTypeCount < 0) return nullptr;
    FileTypeGroup* group = addGroup(singular, plural);
    auto type = std::make_unique<FileType>();
    type->singularName = singular ? singular : "";
    type->pluralName = plural ? plural : "";
    type->ownGroup = group;
    FileType* raw = type.get();
    {
        std::lock_guard guard(t.lock);
        t.types.push_back(std::move(type));
    }
    // The type is already listed, so its first extension and code are stored outside the lock; a
    // null extension is stored as an empty string.
    raw->extensions.emplace_back(extension ? extension : "");
    raw->codes.push_back(code);
    addGroupMember(group, raw);
    return raw;
}

FileTypeGroup* FileTypeTable::addGroup(const char* singular, const char* plural) {
    TableState& t = table();
    if (!t.built || t.openTypeCount < 0) return nullptr;
    auto group = std::make_unique<FileTypeGroup>();
    group->singularName = singular ? singular : "";
    group->pluralName = plural ? plural : "";
    FileTypeGroup* raw = group.get();
    std::lock_guard guard(t.lock);
    t.groups.push_back(std::move(group));
    return raw;
}

void FileTypeTable::addExtension(FileType* type, const char* extension) {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    if (type && inTypes(t, type)) type->extensions.emplace_back(extension ? extension : "");
}

void FileTypeTable::addCode(FileType* type, uint32_t code) {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    if (type && inTypes(t, type)) type->codes.push_back(code);
}

void FileTypeTable::addGroupMember(FileTypeGroup* group, FileType* type) {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    // Only the group has to belong to the table; the type pointer is stored as given, null
    // included.
    bool known =
        std::any_of(t.groups.begin(), t.groups.end(), [&](const auto& p) { return p.get() == group; });
    if (group && known) group->members.push_back(type);
}

bool FileTypeTable::isBuilt() {
    return table().built;
}

size_t FileTypeTable::typeCount() {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    return t.types.size();
}

size_t FileTypeTable::groupCount() {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    return t.groups.size();
}

std::vector<const FileType*> FileTypeTable::types() {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    std::vector<const FileType*> out;
    for (const auto& p : t.types)
        out.push_back(p.get());
    return out;
}

std::vector<const FileTypeGroup*> FileTypeTable::groups() {
    TableState& t = table();
    std::lock_guard guard(t.lock);
    std::vector<const FileTypeGroup*> out;
    for (const auto& p : t.groups)
        out.push_back(p.get());
    return out;
}

int32_t FileTypeTable::generation() {
    return table().generation;
}

} // namespace Bk::GP
