/*
 * Wraps Boost.Locale UTF conversions and a checked UTF-8 code-point iterator for the helpers
 * declared in the header. Case folding for comparisons goes through the Win32 CharUpperW, one
 * UTF-16 unit at a time. Number parsing runs a string stream over the ASCII-only copy of the text.
 */
#include "common/text.h"

#include <sstream>

#include <boost/locale/encoding_utf.hpp>
#include <boost/regex/pending/unicode_iterator.hpp>

#include <windows.h>

namespace Bk::GP {

namespace {

using boost::locale::conv::utf_to_utf;

char32_t upperCodePoint(char32_t c) {
    // Code points outside the Basic Multilingual Plane do not fit the low word that CharUpperW
    // reads, so they are returned unchanged and compared as they are.
    if (c >= 0x10000) return c;
    // CharUpperW takes a single character in the low word of its pointer argument.
    auto asPointer = reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(c));
    return static_cast<char32_t>(reinterpret_cast<uintptr_t>(CharUpperW(asPointer)) & 0xFFFF);
}

} // namespace

std::string toNarrowString(const char16_t* text) {
    return text ? toNarrowString(std::u16string_view(text)) : std::string();
}

std::string toNarrowString(std::u16string_view text) {
    return utf_to_utf<char>(text.data(), text.data() + text.size(), boost::locale::conv::skip);
}

std::u16string toWideString(std::string_view text) {
    return utf_to_utf<char16_t>(text.data(), text.data() + text.size(), boost::locale::conv::skip);
}

std::string sanitizeUtf8(std::string_view text) {
    return utf_to_utf<char>(text.data(), text.data() + text.size(), boost::locale::conv::skip);
}

std::string asciiOnly(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte == 0 || byte > 127) return std::string();
    }
    return std::string(text);
}

size_t commonPrefixLength(std::string_view a, std::string_view b, size_t offset, bool caseSensitive) {
    // An offset at or past the end of a, or an empty b, matches nothing.
    if (offset >= a.size() || b.empty()) return 0;
    using Iterator = boost::u8_to_u32_iterator<const char*>;
    const char* aBegin = a.data() + offset;
    const char* aEnd = a.data() + a.size();
    const char* bBegin = b.data();
    const char* bEnd = b.data() + b.size();
    Iterator ia(aBegin, aBegin, aEnd), iaEnd(aEnd, aBegin, aEnd);
    Iterator ib(bBegin, bBegin, bEnd), ibEnd(bEnd, bBegin, bEnd);
    for (; ia != iaEnd && ib != ibEnd; ++ia, ++ib) {
        char32_t ca = *ia, cb = *ib;
        if (!caseSensitive) {
            ca = upperCodePoint(ca);
            cb = upperCodePoint(cb);
        }
        if (ca != cb) break;
    }
    // The result counts bytes of a, not code points. For example, a = "éx" and b = "ÉY" without
    // case sensitivity match é and stop at x, giving 2.
    return static_cast<size_t>(ia.base() - aBegin);
}

void parseNumber(const std::string& text, uint32_t& value, bool* success, uint32_t& end, uint32_t start,
                 bool hex) {
    std::istringstream in(asciiOnly(text));
    // A start past the end of the stream's text makes the seek fail, so the read fails too and end
    // becomes 0xFFFFFFFF.
    if (start != 0) in.seekg(start);
    if (hex) in >> std::hex;
    in >> value;
    bool ok = !in.fail();
    if (success) *success = ok;
    // Once the read has hit the end of the text, tellg would report failure, so the text's size is
    // used instead. For example, "  42x" gives value 42 and end 4, while "42" gives end 2.
    if (!ok)
        end = 0xFFFFFFFF;
    else if (in.eof())
        end = static_cast<uint32_t>(text.size());
    else
        end = static_cast<uint32_t>(in.tellg());
}

} // namespace Bk::GP
