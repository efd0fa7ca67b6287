// Start-up and shut-down of the base library, and the application's identity.
#pragma once

#include <cstdint>

namespace Bk::GP {

// The library version this build is, and the flags rule: low half 1, high half 0x000F.
constexpr uint32_t kLibraryVersion = 0x02030000;

// Starts the library on the calling thread, which becomes the main thread. False when a step
// failed; the library is then shut down again. A second start-up is an assertion.
bool init(uint32_t code, const char* name, uint32_t version, uint32_t flags);
// Safe in any state; the code and name survive it.
void exit();
bool isInitialised();
// Each broken condition is an assertion failure.
void checkVersion(uint32_t version, uint32_t flags);

namespace Testing {
// Replaces OleInitialize for the start-up (null restores it), so that tests can make it fail.
using OleInitializeFunction = int32_t (*)(void*);
void setOleInitialize(OleInitializeFunction function);
} // namespace Testing

// Four 8-bit characters, the first in the most significant byte; "????" until set.
void setApplicationCode(uint32_t code);
uint32_t applicationCode();

// Copied into a 256-byte buffer, cut to 255 bytes; "Brellwick" until set. A null name is ignored.
void setApplicationName(const char* name);
// The name, zero-terminated UTF-8; the default caption of every message box.
const char* applicationName();

} // namespace Bk::GP
