// Resources of the program module from the table linked in at build time, and those a test adds.
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bkplatform/process.h"
#include "core/resource_table.h"
#include "core/kernel.h"
#include "core/utf.h"
#include "win32/kernel32.h"

using namespace Bk::Platform;

namespace {

// A resource name or type: an integer (MAKEINTRESOURCE or "#123") or a text.
struct Key {
    bool isId = false;
    uint16_t id = 0;
    // Upper case lets text names and types match without regard to the case of ASCII letters.
    std::string text; // upper case
};

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool parseId(std::string_view digits, uint16_t& id) {
    // At most five digits, then a range check, so "#65535" is an id while "#65536" fails and
    // becomes a text key.
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return false;
    id = static_cast<uint16_t>(value);
    return true;
}

Key makeKey(std::string text) {
    Key key;
    // "#12" becomes id 12. A bare "#" or any non-digit after it stays text.
    if (!text.empty() && text[0] == '#' && parseId(std::string_view(text).substr(1), key.id)) {
        key.isId = true;
        return key;
    }
    for (char& c : text)
        c = upper(c);
    key.text = std::move(text);
    return key;
}

Key keyOf(LPCSTR name) {
    // MAKEINTRESOURCE values carry the id in the low 16 bits of the pointer.
    if (IS_INTRESOURCE(name)) return Key{true, static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(name)), {}};
    return makeKey(name);
}

Key keyOf(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) return Key{true, static_cast<uint16_t>(reinterpret_cast<ULONG_PTR>(name)), {}};
    return makeKey(utf16ToUtf8(name));
}

bool matches(const Key& key, const char* text, uint16_t id) {
    // An id key matches only entries without a text name, and a text key matches only entries with
    // one. The entry's text is compared as stored against the upper-cased key.
    if (key.isId) return !text && id == key.id;
    return text && key.text == text;
}

const BkResourceTable* table() {
    return &bk_resource_table ? &bk_resource_table : nullptr;
}

// A test's resource: the entry's bytes are its own, and its address is its handle.
struct TestResource {
    // Entries live in a std::list so that each entry's address, which serves as its handle, stays
    // fixed while others are added or removed.
    BkResourceEntry entry;
    std::vector<uint8_t> bytes;
};

struct TestResources {
    std::mutex lock;
    std::list<TestResource> resources;
};

TestResources& testResources() {
    static TestResources r;
    return r;
}

const BkResourceEntry* entryOf(HMODULE module, HRSRC resource) {
    // Only the program module, given as null or as its own handle, has resources.
    if (!resource || (module && module != GetModuleHandleW(nullptr))) return nullptr;
    const auto* entry = reinterpret_cast<const BkResourceEntry*>(resource);
    {
        std::lock_guard g(testResources().lock);
        // A handle is accepted only if it is a live test entry or lies inside the linked table's
        // array, so a handle from a removed test resource is refused.
        for (const TestResource& r : testResources().resources)
            if (&r.entry == entry) return entry;
    }
    const BkResourceTable* t = table();
    if (!t || entry < t->entries || entry >= t->entries + t->count) return nullptr;
    return entry;
}

HRSRC find(HMODULE module, const Key& name, const Key& type) {
    const BkResourceTable* t = table();
    if (module && module != GetModuleHandleW(nullptr)) {
        Kernel::setLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    {
        std::lock_guard g(testResources().lock);
        // Test resources are checked first and match only integer type and id. They therefore
        // shadow a table entry with the same ids, and a text key never finds them.
        for (TestResource& r : testResources().resources)
            if (matches(type, nullptr, r.entry.typeId) && matches(name, nullptr, r.entry.id))
                return reinterpret_cast<HRSRC>(&r.entry);
    }
    bool typeFound = false;
    for (size_t i = 0; t && i < t->count; ++i) {
        const BkResourceEntry& e = t->entries[i];
        if (!matches(type, e.type, e.typeId)) continue;
        // Remembering that the type was seen distinguishes a missing name from a missing type in
        // the error set below.
        typeFound = true;
        if (matches(name, e.name, e.id)) return reinterpret_cast<HRSRC>(const_cast<BkResourceEntry*>(&e));
    }
    Kernel::setLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

} // namespace

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    if (!lpName || !lpType) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return find(hModule, keyOf(lpName), keyOf(lpType));
}

HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (!lpName || !lpType) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return find(hModule, keyOf(lpName), keyOf(lpType));
}

// The handle is the address of the bytes, which never move.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    const BkResourceEntry* entry = entryOf(hModule, hResInfo);
    if (!entry) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<unsigned char*>(entry->begin);
}

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    const BkResourceEntry* entry = entryOf(hModule, hResInfo);
    if (!entry) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // The byte count is the distance between the entry's end and begin pointers.
    return static_cast<DWORD>(entry->end - entry->begin);
}

LPVOID WINAPI LockResource(HGLOBAL hResData) {
    // The resource handle is already the address of the bytes, so locking has nothing to do.
    return hResData;
}

void Bk::Platform::addTestResource(WORD type, WORD id, std::vector<uint8_t> bytes) {
    std::lock_guard g(testResources().lock);
    // An earlier resource with the same type and id is replaced, and its handle is no longer
    // accepted.
    testResources().resources.remove_if(
        [&](const TestResource& r) { return r.entry.typeId == type && r.entry.id == id; });
    TestResource& r = testResources().resources.emplace_back(TestResource{{}, std::move(bytes)});
    // The entry is filled after insertion so that begin and end point into the vector held by the
    // list element.
    r.entry = BkResourceEntry{nullptr, type, nullptr, id, r.bytes.data(), r.bytes.data() + r.bytes.size()};
}

void Bk::Platform::removeTestResources() {
    std::lock_guard g(testResources().lock);
    // Every handle from a test resource becomes invalid.
    testResources().resources.clear();
}
