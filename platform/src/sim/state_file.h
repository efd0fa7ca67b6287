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
// Renames a corrupt file out of the way, beside it, without replacing anything kept before, also
// when another process takes a name at the same time; the name it now has, or empty with
// `problem` set.
std::string keepAside(const std::string& path, std::string& problem);
// Writes a temporary file beside `path`, syncs it, renames it over and syncs the folder, so that
// a reader never sees half a file and a crash after success does not lose it; false with
// `problem` set when a step fails (after a failed sync of the folder the new state may stand in
// place, but is not known to last).
bool save(const std::string& path, const Contents& contents, std::string& problem);

// Gives `from` the name `to` unless something stands there, a dangling symlink included: Taken
// leaves both as they were, Failed sets errno. Where the file system cannot rename that way, by
// a hard link and an unlink, which `moveByLink` does on its own.
enum class Move { Moved, Taken, Failed };
Move moveWithoutReplacing(const std::string& from, const std::string& to);
Move moveByLink(const std::string& from, const std::string& to);

} // namespace Bk::Platform::Usb::StateFile
