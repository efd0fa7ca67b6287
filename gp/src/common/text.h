// UTF-8 text helpers: UTF-16 conversion for Win32 calls, code-point comparison, ASCII filtering
// and number parsing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Bk::GP {

// Invalid sequences are skipped. A null text gives an empty string.
std::string toNarrowString(const char16_t* text);
std::string toNarrowString(std::u16string_view text);
std::u16string toWideString(std::string_view text);
// A copy with the invalid sequences removed.
std::string sanitizeUtf8(std::string_view text);

// A copy when every byte lies in 1 to 127, else an empty string.
std::string asciiOnly(std::string_view text);

// Bytes of `a`, counted from `offset`, that match `b` code point by code point. Without case
// sensitivity, code points below 0x10000 are compared upper-cased. Throws std::out_of_range
// on invalid UTF-8 met on the way.
size_t commonPrefixLength(std::string_view a, std::string_view b, size_t offset, bool caseSensitive);

// Reads an unsigned 32-bit number with the rules of a string stream (leading white space
// skipped, a leading '-' negates modulo 2^32), from `start`, in base 16 when `hex`.
// `end` is the position after the number, or 0xFFFFFFFF when nothing could be read.
void parseNumber(const std::string& text, uint32_t& value, bool* success, uint32_t& end, uint32_t start = 0,
                 bool hex = false);

} // namespace Bk::GP
