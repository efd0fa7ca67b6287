// The controller's persistent state: the installed revision and the flash, kept across processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Bk::Platform::Usb::StateFile {

struct Contents {
    uint16_t installedRevision = 0;
    std::vector<uint8_t> flash;
};

// Nothing when the file is missing or not one of ours.
std::optional<Contents> load(const std::string& path);
// Writes a temporary file beside `path` and renames it over, so that a reader never sees half a
// file; false when either step fails.
bool save(const std::string& path, const Contents& contents);

} // namespace Bk::Platform::Usb::StateFile
