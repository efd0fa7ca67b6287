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

// Width, in logical units, of the bytes [begin, end) of the text.
using MeasureRange = std::function<int32_t(uint32_t begin, uint32_t end)>;

// One entry per line start plus a final one at the end of the text. A line breaks after the last
// tab, space or hyphen that lies inside it, else before the code point that does not fit; a code
// point too wide on its own takes a line of its own. A line feed always ends its line. `text`
// must be valid UTF-8.
std::vector<LineStart> breakTextLines(const std::string& text, int32_t innerWidth,
                                      const MeasureRange& measure);

// `text` without invalid UTF-8 and without the bytes below 32 other than the line feed.
std::string sanitizeMultilineText(const std::string& text);

} // namespace Bk::Lum::DETAIL
