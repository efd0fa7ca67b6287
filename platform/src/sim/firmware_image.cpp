/*
 * Builds and checks firmware images made of a 20-byte little-endian header followed by a payload.
 * Small byte helpers read and write the header's u16 and u32 fields. readHeader accepts data only
 * when it carries the expected magic and format. makeFirmwareImage fills a payload from a seeded
 * generator and then writes a header with the payload's length and CRC. inspectFirmwareImage reads
 * the header back and reports the revision, and whether the size and CRC agree with it, so an
 * image made by the first passes the second's checks.
 */
#include <cstring>
#include <stdexcept>

#include <zlib.h>

#include "bkplatform/dfu_controller.h"
#include "sim/firmware_format.h"

namespace Bk::Platform::Usb {

namespace Firmware {

namespace {

constexpr char kMagic[6] = {'D', 'R', 'V', 'N', 'F', 'W'};

// Low byte first: bytes 0x34 0x12 give 0x1234. get32 composes two of these, low half then high
// half.
uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p) {
    return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, static_cast<uint16_t>(v));
    put16(p + 2, static_cast<uint16_t>(v >> 16));
}

} // namespace

// Starts from zlib's own initial CRC value, which is crc32_z of no data, so the result equals a
// one-shot zlib CRC-32 of the buffer.
uint32_t crc32(const uint8_t* data, size_t size) {
    return static_cast<uint32_t>(::crc32_z(::crc32_z(0, nullptr, 0), data, size));
}

// Checks only the magic and format. The reserved u16 at offset 10 is skipped, and whether the
// payload length matches `size` is left to inspectFirmwareImage.
std::optional<Header> readHeader(const uint8_t* data, size_t size) {
    if (!data || size < kHeaderSize || std::memcmp(data, kMagic, sizeof kMagic) != 0 ||
        get16(data + 6) != kFormat)
        return std::nullopt;
    return Header{get16(data + 8), get32(data + 12), get32(data + 16)};
}

} // namespace Firmware

std::vector<uint8_t> makeFirmwareImage(uint16_t revision, size_t totalSize, uint32_t seed) {
    using namespace Firmware;
    // The payload length must fit the header's u32 field, and the total must hold the header: a
    // totalSize of 19 throws.
    if (totalSize < kHeaderSize || totalSize - kHeaderSize > UINT32_MAX)
        throw std::invalid_argument("makeFirmwareImage: size out of range");
    std::vector<uint8_t> image(totalSize);
    // A fixed LCG keeps the payload identical on every build and host.
    uint32_t x = (seed * 2654435761u) ^ revision;
    for (size_t i = kHeaderSize; i < totalSize; ++i) {
        x = x * 1664525u + 1013904223u;
        // Each generator step yields one payload byte, taken from the top eight bits of the state.
        image[i] = static_cast<uint8_t>(x >> 24);
    }
    std::memcpy(image.data(), kMagic, sizeof kMagic);
    put16(&image[6], kFormat);
    put16(&image[8], revision);
    put16(&image[10], 0);
    auto payload = static_cast<uint32_t>(totalSize - kHeaderSize);
    put32(&image[12], payload);
    // The CRC is computed last, over exactly the payload bytes generated above, so it matches what
    // inspectFirmwareImage recomputes.
    put32(&image[16], crc32(image.data() + kHeaderSize, payload));
    return image;
}

FirmwareImageInfo inspectFirmwareImage(const uint8_t* data, size_t size) {
    using namespace Firmware;
    auto header = readHeader(data, size);
    // No recognisable header yields a default-constructed info.
    if (!header) return {};
    // The size test runs first, so a payloadLength larger than the buffer never reaches crc32.
    // Trailing bytes also make the image invalid.
    bool valid =
        header->totalSize() == size && crc32(data + kHeaderSize, header->payloadLength) == header->payloadCrc;
    return {header->revision, valid};
}

} // namespace Bk::Platform::Usb
