// UTF-8 <-> UTF-16 for the layer's own use (the libraries above have their own conversions).
// Invalid sequences are skipped.
#pragma once

#include <string>
#include <string_view>

namespace Bk::Platform {

std::string utf16ToUtf8(std::u16string_view text);
std::u16string utf8ToUtf16(std::string_view text);
// Length of a zero-terminated UTF-16 text.
size_t wideLength(const char16_t* text);

} // namespace Bk::Platform
