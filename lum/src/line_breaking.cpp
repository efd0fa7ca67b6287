/*
 * Splits UTF-8 text into line starts and strips control bytes from multiline text. The breaker
 * walks the code points once and keeps two sums per line: the running width, and the width through
 * the last tab, space or hyphen. It compares the running width, scaled to logical units, with the
 * inner width. On overflow it cuts after that break point, before the current code point, or after
 * a code point that is too wide alone.
 */
#include "lum/src/line_breaking.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <boost/regex/pending/unicode_iterator.hpp>

#include "common/text.h"

namespace Bk::Lum::DETAIL {

std::vector<LineStart> breakTextLines(const std::string& text, int32_t innerWidth, float scale,
                                      const MeasureCodePoint& advance) {
    using Iterator = boost::u8_to_u32_iterator<const char*>;
    const char* begin = text.data();
    const char* end = begin + text.size();

    // The first line starts at byte 0 even for an empty text, which then yields two entries at 0.
    std::vector<LineStart> starts{{0, -1}};
    uint32_t lineStart = 0;
    uint32_t lastBreak = 0;
    // Device pixels of [lineStart, current end), and of [lineStart, lastBreak + 1) once a break
    // point lies inside the line.
    int64_t lineWidth = 0;
    int64_t widthThroughBreak = 0;
    for (Iterator it(begin, begin, end), stop(end, begin, end); it != stop;) {
        const uint32_t codePoint = *it;
        const auto position = static_cast<uint32_t>(it.base() - begin);
        ++it;
        const auto after = static_cast<uint32_t>(it.base() - begin);
        if (codePoint == 10) {
            starts.push_back({after, -1});
            lineStart = lastBreak = after;
            lineWidth = 0;
            continue;
        }
        const int32_t own = advance(codePoint);
        lineWidth += own;
        const auto pixels = static_cast<float>(std::clamp<int64_t>(lineWidth, INT32_MIN, INT32_MAX));
        const int32_t width = static_cast<int32_t>(std::lroundf(pixels / scale));
        if (width > innerWidth) {
            if (lastBreak > lineStart) {
                // Every break character is one byte long.
                lineStart = lastBreak = lastBreak + 1;
                // Keeps only the width after the break character. Example at scale 1 with 10 px
                // per code point and room for 40: in "ab cd" the space records 30, and "d" brings
                // the width to 50. The new line starts at "c" and carries 20.
                lineWidth -= widthThroughBreak;
            } else if (position > lineStart) {
                // Cuts before this code point, so it opens the new line alone.
                lineStart = lastBreak = position;
                lineWidth = own;
            } else {
                // Alone wider than the line: cutting before it would leave an empty line.
                lineStart = lastBreak = after;
                lineWidth = 0;
            }
            // No entry at the very end of the text; the final entry pushed below already marks it.
            if (lineStart < text.size()) starts.push_back({lineStart, -1});
        }
        // Recorded after the overflow test, so a break point found here serves only the code
        // points that follow it.
        if (codePoint == 9 || codePoint == 32 || codePoint == 45) {
            lastBreak = position;
            widthThroughBreak = lineWidth;
        }
    }
    starts.push_back({static_cast<uint32_t>(text.size()), -1});
    return starts;
}

std::string sanitizeMultilineText(const std::string& text) {
    std::string clean = Bk::GP::sanitizeUtf8(text);
    // Runs after the UTF-8 cleaning. Bytes of a multibyte sequence are all 128 or above, so
    // dropping single bytes below 32 cannot split one.
    std::erase_if(clean, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 32 && byte != 10;
    });
    return clean;
}

} // namespace Bk::Lum::DETAIL
