// The desktop's wire formats: the entry a process publishes about its windows, and the requests
// other processes send it with their replies. All of it comes from another process, so every
// decoder checks the whole input and refuses anything it does not expect.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Bk::Platform::Desktop {

constexpr size_t kMaxCopyData = 1u << 20; // the bytes one WM_COPYDATA may carry to another process
constexpr size_t kMaxTitleUnits = 1024;   // a published title is cut beyond this
constexpr size_t kMaxClassUnits = 256;
constexpr size_t kMaxWindows = 1024;      // published per process
constexpr size_t kMaxEntryBytes = 16 + kMaxWindows * (12 + 2 * (kMaxTitleUnits + kMaxClassUnits));
constexpr size_t kRequestHeaderSize = 32;
constexpr size_t kReplySize = 16;

// One published window: a top-level or message-only window of the process.
struct WindowRecord {
    uint32_t handle = 0; // the window's handle inside its own process
    bool visible = false;
    bool minimised = false;
    bool messageOnly = false;
    std::u16string className;
    std::u16string title;

    bool operator==(const WindowRecord&) const = default;
};

struct Entry {
    uint32_t pid = 0;
    std::vector<WindowRecord> windows; // top-level windows in z-order, then message-only ones

    bool operator==(const Entry&) const = default;
};

// Titles and class names longer than the bounds are cut, windows beyond kMaxWindows left out.
std::vector<uint8_t> encodeEntry(const Entry& entry);
std::optional<Entry> decodeEntry(std::span<const uint8_t> bytes);

enum class RequestKind : uint16_t { CopyData = 1, Show = 2, Foreground = 3 };

struct Request {
    RequestKind kind = RequestKind::CopyData;
    uint32_t window = 0;   // the target, by its handle inside the receiving process
    uint32_t argument = 0; // Show: the SW_ command; CopyData: the sending window in its own process, or 0
    uint64_t copyDataId = 0; // COPYDATASTRUCT::dwData
    std::vector<uint8_t> data; // COPYDATASTRUCT's bytes; empty for the other kinds

    bool operator==(const Request&) const = default;
};

std::vector<uint8_t> encodeRequest(const Request& request);

// Decodes a request that may still be arriving. Incomplete says how many bytes the request has in
// all once its header is there (`needed`), so a reader never takes more than one request's bytes
// and refuses an oversized one before its payload arrives.
struct DecodedRequest {
    enum Status { Incomplete, Complete, Malformed } status = Incomplete;
    size_t needed = kRequestHeaderSize;
    Request request;
    std::string reason; // Malformed: why
};
DecodedRequest decodeRequest(std::span<const uint8_t> bytes);

struct Reply {
    enum Status : uint32_t { Done = 0, NoWindow = 1, Refused = 2 };
    Status status = Done;
    int64_t result = 0;

    bool operator==(const Reply&) const = default;
};

std::array<uint8_t, kReplySize> encodeReply(const Reply& reply);
std::optional<Reply> decodeReply(std::span<const uint8_t> bytes);

} // namespace Bk::Platform::Desktop
