// The controller firmware this updater installs, linked into read-only data at build time. The
// program never looks inside it.
#pragma once

#include <cstdint>

extern "C" const uint8_t bk_firmware_image[];
extern "C" const uint8_t bk_firmware_image_end[];

namespace Bk {

constexpr uint32_t firmwareImageSize = 368544;
inline const uint8_t* const firmwareImage = bk_firmware_image;

} // namespace Bk
