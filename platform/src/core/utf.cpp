/*
 * Converts between UTF-16 and UTF-8 one code point at a time, dropping anything that does not
 * decode instead of failing, so bad input yields shorter output rather than an error.
 */
#include "core/utf.h"

#include <cstdint>

namespace Bk::Platform {

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                // A high surrogate joins the next low one: D83D DE00 gives 0x10000 + (0x3D << 10)
                // + 0x200 = U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
                ++i;
            } else {
                // An unpaired high surrogate is dropped here, and a lone low one just below.
                continue;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<uint8_t>(text[i]);
        uint32_t c;
        size_t n;
        if (b < 0x80) {
            c = b, n = 1;
        } else if (b >= 0xC2 && b < 0xE0) {
            c = b & 0x1F, n = 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            c = b & 0x0F, n = 3;
        } else if (b >= 0xF0 && b < 0xF5) {
            c = b & 0x07, n = 4;
        } else {
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text loses only its lead byte; each following byte
        // is then examined on its own.
        if (i + n > text.size()) {
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; k < n; ++k) {
            auto t = static_cast<uint8_t>(text[i + k]);
            if ((t & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are invalid.
        static const uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || c < minimum[n] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            ++i;
            continue;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600, written as D800 + 0x3D and DC00 + 0x200.
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        i += n;
    }
    return out;
}

// Counts UTF-16 units, not code points; text must be non-null and terminated.
size_t wideLength(const char16_t* text) {
    size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

} // namespace Bk::Platform
