// Start-up and shut-down of the base library, and the application's identity.
#pragma once

#include <cstdint>

namespace Bk::GP {

// Four 8-bit characters, the first in the most significant byte; "????" until set.
void setApplicationCode(uint32_t code);
uint32_t applicationCode();

// Copied into a 256-byte buffer, cut to 255 bytes; "Brellwick" until set. A null name is ignored.
void setApplicationName(const char* name);
// The name, zero-terminated UTF-8; the default caption of every message box.
const char* applicationName();

} // namespace Bk::GP
