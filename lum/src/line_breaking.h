// Wrapping a UTF-8 text into lines of a given width.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Bk::Lum::DETAIL {

// A place in a text: its byte position, and the code point found there once decoded (-1 before).
struct LineStart {
    uint32_t position = 0;
    int32_t codePoint = -1;

    friend bool operator==(const LineStart&, const LineStart&) = default;
};

// The advance of one code point, in device pixels.
using MeasureCodePoint = std::function<int32_t(uint32_t codePoint)>;

// One entry per line start plus a final one at the end of the text. A line breaks after the last
// tab, space or hyphen that lies inside it, else before the code point that does not fit; a code
// point too wide on its own takes a line of its own. A line feed always ends its line. A line's
// width is the sum of its advances divided by `scale` to the nearest integer; each code point is
// measured once. `text` must be valid UTF-8.
std::vector<LineStart> breakTextLines(const std::string& text, int32_t innerWidth, float scale,
                                      const MeasureCodePoint& advance);

// `text` without invalid UTF-8 and without the bytes below 32 other than the line feed.
std::string sanitizeMultilineText(const std::string& text);

} // namespace Bk::Lum::DETAIL
