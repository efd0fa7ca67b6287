// The controller's persistent state: the installed revision and the flash, kept across processes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace Bk::Platform::Usb {

// A regular file of at most `maximum` bytes, read without blocking on whatever stands at `path`
// (a folder, a pipe); `info` describes the file opened, also when it is too long to read.
struct BoundedRead {
    enum Outcome { Missing, Read, TooLong, Unreadable };
    Outcome outcome = Missing;
    std::vector<uint8_t> bytes;
    std::string problem; // Unreadable: why
    struct stat info {};
};
BoundedRead readBounded(const std::string& path, size_t maximum);

} // namespace Bk::Platform::Usb

namespace Bk::Platform::Usb::StateFile {

struct Contents {
    uint16_t installedRevision = 0;
    std::vector<uint8_t> flash;
};

struct Loaded {
    enum Outcome {
        Missing,    // no file: a fresh unit's to create
        Read,       // `contents` holds it
        Corrupt,    // a file that is not a whole state file (garbage, truncated, empty)
        Unreadable, // something there that cannot be read as a file (a folder, say): `problem`
    };
    Outcome outcome = Missing;
    Contents contents;
    std::string problem;
};

Loaded load(const std::string& path);
// Renames a corrupt file out of the way, beside it, without replacing anything kept before; the
// name it now has, or empty with `problem` set.
std::string keepAside(const std::string& path, std::string& problem);
// Writes a temporary file beside `path` and renames it over, so that a reader never sees half a
// file; false with `problem` set when either step fails.
bool save(const std::string& path, const Contents& contents, std::string& problem);

} // namespace Bk::Platform::Usb::StateFile
