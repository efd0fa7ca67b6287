// version.dll over the program's RT_VERSION resource.
//
// A block is a tree of nodes, each {WORD wLength, WORD wValueLength, WORD wType, UTF-16 key with
// its terminator, padding to 4 bytes, the value, padding to 4 bytes, the children}; wLength
// covers the node with its children, and wValueLength counts characters for text values
// (wType 1) and bytes for binary ones.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/kernel.h"
#include "core/paths.h"
#include "core/utf.h"
#include "win32/version.h"

using namespace Bk::Platform;

namespace {

size_t align4(size_t n) {
    return (n + 3) & ~size_t{3};
}

uint16_t readWord(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

struct Node {
    size_t begin = 0, end = 0;         // the node, within the block
    std::u16string key;
    size_t value = 0, valueBytes = 0;  // where the value lies and how long it is
    uint16_t valueLength = 0;          // as stored
    size_t children = 0;
};

// The node at `at`, inside [at, limit); nothing when it does not fit.
std::optional<Node> readNode(const uint8_t* block, size_t at, size_t limit) {
    if (at + 6 > limit) return std::nullopt;
    Node node;
    node.begin = at;
    node.end = at + readWord(block + at);
    if (node.end > limit || node.end < at + 6) return std::nullopt;
    node.valueLength = readWord(block + at + 2);
    const bool text = readWord(block + at + 4) == 1;
    size_t p = at + 6;
    for (;; p += 2) {
        if (p + 2 > node.end) return std::nullopt;
        const char16_t c = readWord(block + p);
        if (c == 0) break;
        node.key += c;
    }
    node.value = align4(p + 2);
    node.valueBytes = text ? size_t{node.valueLength} * 2 : node.valueLength;
    if (node.value + node.valueBytes > node.end) {
        if (node.valueBytes != 0) return std::nullopt;
        node.value = node.end;
    }
    node.children = align4(node.value + node.valueBytes);
    return node;
}

bool sameKey(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// The node that `path` ("\StringFileInfo\000004b0\FileVersion", "\" for the root) names.
std::optional<Node> find(const uint8_t* block, std::u16string_view path) {
    auto node = readNode(block, 0, readWord(block));
    size_t at = 0;
    while (node) {
        while (at < path.size() && path[at] == u'\\')
            ++at;
        if (at == path.size()) return node;
        size_t next = path.find(u'\\', at);
        if (next == std::u16string_view::npos) next = path.size();
        const std::u16string_view name = path.substr(at, next - at);
        at = next;
        std::optional<Node> found;
        for (size_t child = node->children; child < node->end;) {
            auto c = readNode(block, child, node->end);
            if (!c) return std::nullopt;
            if (sameKey(c->key, name)) {
                found = c;
                break;
            }
            child = align4(c->end);
        }
        node = found;
    }
    return std::nullopt;
}

bool isText(const uint8_t* block, const Node& node) {
    return readWord(block + node.begin + 4) == 1;
}

std::optional<std::string> realPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

// The program's version block, when `file` names the program's own file.
const uint8_t* blockOf(LPCWSTR file, DWORD& size) {
    if (!file) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto posix = toPosixPath(file);
    struct stat info {};
    if (!posix || stat(posix->c_str(), &info) != 0) {
        Kernel::setLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    const auto self = realPath("/proc/self/exe");
    HRSRC resource = nullptr;
    if (self && realPath(*posix) == self)
        resource = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_VERSION);
    const auto* bytes = resource ? static_cast<const uint8_t*>(LockResource(LoadResource(nullptr, resource))) : nullptr;
    const DWORD bytesSize = resource ? SizeofResource(nullptr, resource) : 0;
    if (!bytes || bytesSize < 6 || readWord(bytes) > bytesSize || readWord(bytes) < 6) {
        Kernel::setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Room for the block, then twice its size for the narrow copies of its texts.
    size = static_cast<DWORD>(align4(readWord(bytes)) * 3);
    return bytes;
}

} // namespace

DWORD WINAPI GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle) *lpdwHandle = 0;
    DWORD size = 0;
    return blockOf(lptstrFilename, size) ? size : 0;
}

BOOL WINAPI GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    DWORD size = 0;
    const uint8_t* block = blockOf(lptstrFilename, size);
    if (!block) return FALSE;
    if (!lpData || dwLen < size) {
        Kernel::setLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memset(lpData, 0, size);
    std::memcpy(lpData, block, readWord(block));
    return TRUE;
}

BOOL WINAPI VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const auto* block = static_cast<const uint8_t*>(pBlock);
    const auto node = find(block, lpSubBlock);
    if (!node || node->valueBytes == 0) {
        Kernel::setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    *lplpBuffer = const_cast<uint8_t*>(block + node->value);
    if (puLen) *puLen = node->valueLength;
    return TRUE;
}

BOOL WINAPI VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen) {
    if (!pBlock || !lpSubBlock || !lplpBuffer) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* block = static_cast<uint8_t*>(const_cast<void*>(pBlock));
    const auto node = find(block, utf8ToUtf16(lpSubBlock));
    if (!node || node->valueBytes == 0) {
        Kernel::setLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (!isText(block, *node)) {
        *lplpBuffer = block + node->value;
        if (puLen) *puLen = node->valueLength;
        return TRUE;
    }
    // The narrow copy of the text at offset o lies at spare + 2o: twice the UTF-16 size is room
    // enough for UTF-8 and its terminator, and no two copies overlap.
    std::u16string text(node->valueLength, u'\0');
    std::memcpy(text.data(), block + node->value, node->valueBytes);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    const std::string narrow = utf16ToUtf8(text);
    char* copy = reinterpret_cast<char*>(block + align4(readWord(block)) + 2 * node->value);
    std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    *lplpBuffer = copy;
    if (puLen) *puLen = static_cast<UINT>(narrow.size() + 1);
    return TRUE;
}
