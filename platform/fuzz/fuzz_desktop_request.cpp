// The desktop's decoders on arbitrary bytes from another process: a request (whole and as it
// arrives), a reply and a published entry. Whatever decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "user32/desktop_wire.h"

using namespace Bk::Platform::Desktop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);

    const DecodedRequest whole = decodeRequest(bytes);
    if (whole.needed < kRequestHeaderSize || whole.needed > kRequestHeaderSize + kMaxCopyData) std::abort();
    if (whole.status == DecodedRequest::Complete) {
        if (encodeRequest(whole.request) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
        // Any shorter part of it is still waiting for its bytes, never accepted or refused.
        for (size_t n : {size_t{0}, size / 2, size - 1})
            if (decodeRequest(bytes.first(n)).status != DecodedRequest::Incomplete) std::abort();
    } else if (whole.status == DecodedRequest::Incomplete && size >= whole.needed) {
        std::abort();
    }

    if (auto reply = decodeReply(bytes)) {
        const auto again = encodeReply(*reply);
        if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
    }
    if (auto entry = decodeEntry(bytes)) {
        if (encodeEntry(*entry) != std::vector<uint8_t>(bytes.begin(), bytes.end())) std::abort();
    }
    return 0;
}
