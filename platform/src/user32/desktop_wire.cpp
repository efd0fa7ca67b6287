// Little-endian fixed layouts, written and read field by field.
#include "user32/desktop_wire.h"

#include <algorithm>
#include <cstring>

namespace Bk::Platform::Desktop {

namespace {

// Every encoded entry starts with these eight bytes; decodeEntry refuses any input whose first
// eight bytes differ.
constexpr char kEntryMagic[8] = {'B', 'K', 'D', 'E', 'S', 'K', '0', '1'};
constexpr uint32_t kRequestMagic = 0x51524B42; // "BKRQ"
constexpr uint32_t kReplyMagic = 0x50524B42;   // "BKRP"
constexpr uint16_t kVersion = 1;
constexpr uint32_t kLastShowCommand = 11; // SW_FORCEMINIMIZE
constexpr uint32_t kVisible = 1, kMinimised = 2, kMessageOnly = 4;

// Appends each value low byte first by shifting it through uint64_t, so put<uint16_t>(0x0102)
// pushes 0x02 then 0x01. A negative int64_t keeps its two's-complement bit pattern.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out(out) {}
    template <class T> void put(T value) {
        for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
    }
    // Writes only the first `units` code units, so `units` must not exceed text.size();
    // encodeEntry passes the clamped count.
    void putUnits(const std::u16string& text, size_t units) {
        for (size_t i = 0; i < units; ++i) put<uint16_t>(text[i]);
    }
    void putBytes(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    }

private:
    std::vector<uint8_t>& out;
};

// Walks the span with the cursor `at`, which never passes in.size(), so `in.size() - at` cannot
// wrap. A read that asks for more than remains fails and leaves the cursor where it was.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : in(in) {}
    template <class T> bool get(T& value) {
        if (in.size() - at < sizeof(T)) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
        at += sizeof(T);
        value = static_cast<T>(v);
        return true;
    }
    bool getUnits(std::u16string& text, size_t units) {
        // Dividing what remains by two avoids overflowing 2 * units, and a lone trailing byte
        // counts as too little.
        if ((in.size() - at) / 2 < units) return false;
        text.resize(units);
        for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(in[at + 2 * i] | (in[at + 2 * i + 1] << 8));
        at += 2 * units;
        return true;
    }
    bool atEnd() const { return at == in.size(); }

private:
    std::span<const uint8_t> in;
    size_t at = 0;
};

} // namespace

// The layout is magic, pid and window count (16 bytes), then for each window its handle, flags and
// two unit counts (12 bytes), then its class and title units. The clamping here keeps every count
// within what decodeEntry accepts.
std::vector<uint8_t> encodeEntry(const Entry& entry) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.putBytes(kEntryMagic, sizeof kEntryMagic);
    w.put<uint32_t>(entry.pid);
    const size_t count = std::min(entry.windows.size(), kMaxWindows);
    w.put<uint32_t>(static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        const WindowRecord& r = entry.windows[i];
        const size_t classUnits = std::min(r.className.size(), kMaxClassUnits);
        const size_t titleUnits = std::min(r.title.size(), kMaxTitleUnits);
        w.put<uint32_t>(r.handle);
        w.put<uint32_t>((r.visible ? kVisible : 0) | (r.minimised ? kMinimised : 0) | (r.messageOnly ? kMessageOnly : 0));
        w.put<uint16_t>(static_cast<uint16_t>(classUnits));
        w.put<uint16_t>(static_cast<uint16_t>(titleUnits));
        w.putUnits(r.className, classUnits);
        w.putUnits(r.title, titleUnits);
    }
    return out;
}

// The size cap is checked before anything is parsed, so an oversized file is refused without
// reading it.
std::optional<Entry> decodeEntry(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxEntryBytes || bytes.size() < sizeof kEntryMagic ||
        std::memcmp(bytes.data(), kEntryMagic, sizeof kEntryMagic) != 0)
        return std::nullopt;
    Reader r(bytes.subspan(sizeof kEntryMagic));
    Entry entry;
    uint32_t count = 0;
    // The count is bounded before reserve, so a forged count cannot force a large allocation.
    if (!r.get(entry.pid) || !r.get(count) || count > kMaxWindows) return std::nullopt;
    entry.windows.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        WindowRecord w;
        uint32_t flags = 0;
        uint16_t classUnits = 0, titleUnits = 0;
        if (!r.get(w.handle) || !r.get(flags) || !r.get(classUnits) || !r.get(titleUnits)) return std::nullopt;
        // A zero handle, any unknown flag bit, or a unit count above its bound refuses the whole
        // entry, not just that window.
        if (w.handle == 0 || (flags & ~(kVisible | kMinimised | kMessageOnly)) || classUnits > kMaxClassUnits ||
            titleUnits > kMaxTitleUnits)
            return std::nullopt;
        if (!r.getUnits(w.className, classUnits) || !r.getUnits(w.title, titleUnits)) return std::nullopt;
        w.visible = flags & kVisible;
        w.minimised = flags & kMinimised;
        w.messageOnly = flags & kMessageOnly;
        entry.windows.push_back(std::move(w));
    }
    // Trailing bytes refuse the entry, so the decoded entry accounts for every input byte.
    if (!r.atEnd()) return std::nullopt;
    return entry;
}

// The header is 4+2+2+4+4+8+4+4 = 32 bytes, equal to kRequestHeaderSize. The final zero is the
// reserved field that decodeRequest requires to be zero.
std::vector<uint8_t> encodeRequest(const Request& request) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.put<uint32_t>(kRequestMagic);
    w.put<uint16_t>(kVersion);
    w.put<uint16_t>(static_cast<uint16_t>(request.kind));
    w.put<uint32_t>(request.window);
    w.put<uint32_t>(request.argument);
    w.put<uint64_t>(request.copyDataId);
    w.put<uint32_t>(static_cast<uint32_t>(request.data.size()));
    w.put<uint32_t>(0);
    w.putBytes(request.data.data(), request.data.size());
    return out;
}

DecodedRequest decodeRequest(std::span<const uint8_t> bytes) {
    DecodedRequest d;
    // Each refusal returns a copy of `d` with its status and reason set.
    auto malformed = [&d](const char* why) {
        d.status = DecodedRequest::Malformed;
        d.reason = why;
        return d;
    };
    Reader r(bytes);
    uint32_t magic = 0;
    // Refused as early as the bytes show it, so a stranger does not hold a connection for long.
    if (r.get(magic) && magic != kRequestMagic) return malformed("not a request");
    // Until the header is whole, `needed` stays 32. Server::read then asks for no more than 32
    // bytes, so it never reads past the header.
    if (bytes.size() < kRequestHeaderSize) return d;
    uint16_t version = 0, kind = 0;
    uint32_t size = 0, reserved = 0;
    Request& q = d.request;
    // These gets cannot fail, since at least 32 bytes are present.
    r.get(version);
    r.get(kind);
    r.get(q.window);
    r.get(q.argument);
    r.get(q.copyDataId);
    r.get(size);
    r.get(reserved);
    if (version != kVersion) return malformed("unknown version");
    if (kind < 1 || kind > 3) return malformed("unknown kind");
    q.kind = static_cast<RequestKind>(kind);
    if (reserved != 0) return malformed("reserved field set");
    if (q.window == 0) return malformed("no window");
    if (q.kind != RequestKind::CopyData && (size != 0 || q.copyDataId != 0)) return malformed("data with a request that takes none");
    if (q.kind == RequestKind::Show && q.argument > kLastShowCommand) return malformed("unknown show command");
    if (q.kind == RequestKind::Foreground && q.argument != 0) return malformed("argument with a request that takes none");
    // Size is bounded before `needed` is computed, so `needed` is at most 32 + 2^20. For example,
    // a CopyData request of 100 bytes gives needed = 132: 131 bytes stay Incomplete, 132 are
    // Complete and 133 are Malformed.
    if (size > kMaxCopyData) return malformed("data too large");
    d.needed = kRequestHeaderSize + size;
    if (bytes.size() < d.needed) return d;
    if (bytes.size() > d.needed) return malformed("bytes after the request");
    q.data.assign(bytes.begin() + kRequestHeaderSize, bytes.end());
    d.status = DecodedRequest::Complete;
    return d;
}

// Produces 4+4+8 = 16 bytes, filling the kReplySize array exactly.
std::array<uint8_t, kReplySize> encodeReply(const Reply& reply) {
    std::vector<uint8_t> out;
    Writer w(out);
    w.put<uint32_t>(kReplyMagic);
    w.put<uint32_t>(reply.status);
    w.put<int64_t>(reply.result);
    std::array<uint8_t, kReplySize> bytes{};
    std::copy(out.begin(), out.end(), bytes.begin());
    return bytes;
}

std::optional<Reply> decodeReply(std::span<const uint8_t> bytes) {
    // With the exact size required, none of the three gets below can fail.
    if (bytes.size() != kReplySize) return std::nullopt;
    Reader r(bytes);
    uint32_t magic = 0, status = 0;
    Reply reply;
    r.get(magic);
    r.get(status);
    r.get(reply.result);
    // Statuses above Refused (2) are refused before the cast, so the enum never holds a value
    // outside its three members.
    if (magic != kReplyMagic || status > Reply::Refused) return std::nullopt;
    reply.status = static_cast<Reply::Status>(status);
    return reply;
}

} // namespace Bk::Platform::Desktop
