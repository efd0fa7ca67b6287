#include "sim/state_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace Bk::Platform::Usb::StateFile {

namespace {

// "DRVNSIM", a format byte, u16 revision, u32 flash length, the flash.
constexpr char kMagic[8] = {'D', 'R', 'V', 'N', 'S', 'I', 'M', 1};
constexpr size_t kHeaderSize = sizeof kMagic + 2 + 4;

} // namespace

std::optional<Contents> load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    const uint8_t* p = bytes.data() + sizeof kMagic;
    Contents contents;
    contents.installedRevision = static_cast<uint16_t>(p[0] | p[1] << 8);
    uint32_t length = p[2] | p[3] << 8 | p[4] << 16 | static_cast<uint32_t>(p[5]) << 24;
    if (bytes.size() - kHeaderSize != length) return std::nullopt;
    contents.flash.assign(bytes.begin() + kHeaderSize, bytes.end());
    return contents;
}

bool save(const std::string& path, const Contents& contents) {
    auto length = static_cast<uint32_t>(contents.flash.size());
    uint8_t header[kHeaderSize];
    std::memcpy(header, kMagic, sizeof kMagic);
    const uint8_t fields[6] = {static_cast<uint8_t>(contents.installedRevision),
                               static_cast<uint8_t>(contents.installedRevision >> 8),
                               static_cast<uint8_t>(length),
                               static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16),
                               static_cast<uint8_t>(length >> 24)};
    std::memcpy(header + sizeof kMagic, fields, sizeof fields);

    // Process id and counter keep writers of the same file off each other's temporary.
    static std::atomic<uint64_t> counter{0};
    std::string temporary =
        path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(header), sizeof header);
        out.write(reinterpret_cast<const char*>(contents.flash.data()),
                  static_cast<std::streamsize>(contents.flash.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace Bk::Platform::Usb::StateFile
