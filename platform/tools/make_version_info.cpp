// bk_make_version_info <out> <major.minor.patch[.build]> [<name>=<value>]...
// Writes a program's version block (what GetFileVersionInfoW answers): the fixed part with the
// version as file and product version, and the texts in "\StringFileInfo\000004b0" with the
// translation 0x0000/0x04b0 (language neutral, UTF-16) in "\VarFileInfo\Translation".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/utf.h"
#include "win32/version.h"

namespace {

// One entry of the version block, holding a key, a value and child entries. The text flag sets the
// type word, and it makes the length word count the value in 16-bit units instead of bytes.
struct Node {
    std::u16string key;
    bool text = false;
    std::vector<uint8_t> value; // text: UTF-16 with its terminator
    std::vector<Node> children;
};

void pad(std::vector<uint8_t>& out) {
    while (out.size() % 4)
        out.push_back(0);
}

// Stores the low 16 bits of value little-endian at offset at, which must already exist in out.
void putWord(std::vector<uint8_t>& out, size_t at, size_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// Reserves a 6-byte header for total length, value length and type, then writes the NUL-terminated
// UTF-16 key. It pads to a 4-byte boundary before the value and before each child. The total
// length is filled in last, so it covers all children. For example, a text value "1.0" is 8 bytes
// with its terminator, so its value length is 4.
void write(std::vector<uint8_t>& out, const Node& node) {
    const size_t begin = out.size();
    out.resize(begin + 6);
    putWord(out, begin + 2, node.text ? node.value.size() / 2 : node.value.size());
    putWord(out, begin + 4, node.text ? 1 : 0);
    for (char16_t c : node.key) {
        out.push_back(static_cast<uint8_t>(c));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.insert(out.end(), {0, 0});
    pad(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const Node& child : node.children) {
        pad(out);
        write(out, child);
    }
    // This check has to come before putWord, which would otherwise silently keep only the low 16
    // bits of the length.
    if (out.size() - begin > 0xFFFF) throw std::length_error("version block above 64 KiB");
    putWord(out, begin, out.size() - begin);
}

Node textNode(const std::u16string& key, const std::u16string& value) {
    Node node{key, true, {}, {}};
    for (char16_t c : value) {
        node.value.push_back(static_cast<uint8_t>(c));
        node.value.push_back(static_cast<uint8_t>(c >> 8));
    }
    node.value.insert(node.value.end(), {0, 0});
    return node;
}

// The loop runs one past the end so that the end acts like a final dot. Each part must be 0 to
// 65535, and there must be three or four parts. An empty part, as in "1..2", a fifth part or any
// other character fails. A missing build number keeps the zero that main preset.
bool parseVersion(const std::string& text, uint16_t parts[4]) {
    int count = 0;
    unsigned long value = 0;
    bool digits = false;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value = value * 10 + static_cast<unsigned long>(text[i] - '0');
            if (value > 0xFFFF) return false;
            digits = true;
            continue;
        }
        if (!digits || count == 4 || (i < text.size() && text[i] != '.')) return false;
        parts[count++] = static_cast<uint16_t>(value);
        value = 0;
        digits = false;
    }
    return count >= 3;
}

} // namespace

int main(int argc, char** argv) {
    uint16_t v[4] = {0, 0, 0, 0};
    if (argc < 3 || !parseVersion(argv[2], v)) {
        std::fprintf(stderr, "usage: bk_make_version_info <out> <major.minor.patch[.build]> [name=value]...\n");
        return 2;
    }
    VS_FIXEDFILEINFO fixed{};
    fixed.dwSignature = VS_FFI_SIGNATURE;
    fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    fixed.dwFileVersionMS = fixed.dwProductVersionMS = static_cast<DWORD>(v[0]) << 16 | v[1];
    fixed.dwFileVersionLS = fixed.dwProductVersionLS = static_cast<DWORD>(v[2]) << 16 | v[3];
    fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_APP;

    Node table{u"000004b0", true, {}, {}};
    for (int i = 3; i < argc; ++i) {
        const std::string pair = argv[i];
        const size_t equals = pair.find('=');
        // The pair is split at the first '=', so a value may contain '=' or be empty, but the name
        // may not be empty.
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "bk_make_version_info: expected name=value: %s\n", argv[i]);
            return 2;
        }
        table.children.push_back(textNode(Bk::Platform::utf8ToUtf16(pair.substr(0, equals)),
                                          Bk::Platform::utf8ToUtf16(pair.substr(equals + 1))));
    }
    Node root{u"VS_VERSION_INFO", false, {}, {}};
    root.value.resize(sizeof fixed);
    std::memcpy(root.value.data(), &fixed, sizeof fixed);
    root.children.push_back(Node{u"StringFileInfo", true, {}, {table}});
    // The value is two little-endian words, 0x0000 and 0x04b0, stored as binary, so its length
    // counts 4 bytes.
    root.children.push_back(Node{u"VarFileInfo", true, {}, {Node{u"Translation", false, {0x00, 0x00, 0xB0, 0x04}, {}}}});

    std::vector<uint8_t> block;
    try {
        write(block, root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bk_make_version_info: %s\n", e.what());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    // Returns 1 if the stream failed to open or to write the block.
    return out ? 0 : 1;
}
