// The layout of a "Dravon MK3" firmware image, shared by the image functions and the controller,
// which needs to tell an incomplete image from a foreign or corrupt one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace Bk::Platform::Usb::Firmware {

// Little-endian header: magic[6] "DRVNFW", u16 format, u16 revision (bcd), u16 reserved (0),
// u32 payload length, u32 CRC-32 of the payload; the payload follows.
constexpr size_t kHeaderSize = 20;
constexpr uint16_t kFormat = 1;

struct Header {
    uint16_t revision = 0;
    uint32_t payloadLength = 0;
    uint32_t payloadCrc = 0;
    size_t totalSize() const { return kHeaderSize + payloadLength; }
};

// The header when `data` starts with one of a format this controller knows.
std::optional<Header> readHeader(const uint8_t* data, size_t size);

// CRC-32 as zlib and PNG compute it (reflected, polynomial 0xEDB88320).
uint32_t crc32(const uint8_t* data, size_t size);

} // namespace Bk::Platform::Usb::Firmware
