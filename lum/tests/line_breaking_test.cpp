// Wrapping with a fixed advance of 10 units a code point ("W" is 50 wide), and sanitising.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/line_breaking.h"

namespace Bk::Lum::DETAIL {
namespace {

// Only 'W' is wider than the rest, so a width in the table counts code points: 35 holds three
// ordinary ones and never a 'W'.
int32_t advance(uint32_t codePoint) {
    return codePoint == 'W' ? 50 : 10;
}

// Wraps at scale 1 and cuts the text between consecutive line starts, so n lines come from n + 1
// starts; the final start only marks the end of the text, which is why an empty text, with starts
// at 0 and 0, yields one empty line.
std::vector<std::string> wrap(const std::string& text, int32_t width) {
    const std::vector<LineStart> starts = breakTextLines(text, width, 1.0f, advance);
    std::vector<std::string> lines;
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        EXPECT_EQ(starts[i].codePoint, -1);
        lines.push_back(text.substr(starts[i].position, starts[i + 1].position - starts[i].position));
    }
    EXPECT_EQ(starts.back().position, text.size());
    return lines;
}

struct WrapCase {
    const char* what;
    std::string text;
    int32_t width;
    std::vector<std::string> lines;
};

// Worked through: "abcdef" at 35 fits a, b and c (30), and d would make 40 with no break point, so
// the cut falls before d; in "a b cde" at 55, d brings the line to 60 and the later space wins
// over the first.
TEST(LineBreaking, Table) {
    const WrapCase cases[] = {
        {"space break: the space ends the first line", "ab cd", 40, {"ab ", "cd"}},
        {"a word too long is cut before what does not fit", "abcdef", 35, {"abc", "def"}},
        {"line feed, whatever the width", "a\nb", 1000, {"a\n", "b"}},
        {"hyphen ends the first line", "ab-cd", 35, {"ab-", "cd"}},
        {"a break at the line start is no break point", " abcd", 35, {" ab", "cd"}},
        {"the last break point wins", "a b cde", 55, {"a b ", "cde"}},
        {"tab breaks too", "ab\tcd", 40, {"ab\t", "cd"}},
        {"fits whole", "ab cd", 50, {"ab cd"}},
        {"a first code point wider than the line takes a line of its own", "Wab", 35, {"W", "ab"}},
        {"only such code points", "WW", 35, {"W", "W"}},
        {"a wide code point after others moves to the next line", "aW", 35, {"a", "W"}},
        {"a wide code point alone at the end", "W", 35, {"W"}},
        {"two-byte code points stay whole", "\xC3\xA4\xC3\xA4\xC3\xA4", 25, {"\xC3\xA4\xC3\xA4", "\xC3\xA4"}},
        {"the empty text is one empty line", "", 35, {""}},
        {"a final line feed opens an empty last line", "a\n", 35, {"a\n", ""}},
        {"zero width cuts at every code point", "abc", 0, {"a", "b", "c"}},
    };
    for (const WrapCase& c : cases)
        EXPECT_EQ(wrap(c.text, c.width), c.lines) << c.what;
}

// The rule as written: at every code point the line so far is measured again from its start.
std::vector<uint32_t> breakByRemeasuring(const std::string& text, int32_t innerWidth, float scale) {
    std::vector<uint32_t> starts{0};
    uint32_t lineStart = 0, lastBreak = 0;
    for (uint32_t position = 0; position < text.size();) {
        const auto byte = static_cast<unsigned char>(text[position]);
        // The lead byte gives the sequence length: one byte below 0x80, two below 0xE0, three
        // below 0xF0, else four; stepping by it keeps position on lead bytes.
        const uint32_t after = position + (byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4);
        if (byte == '\n') {
            // A line feed ends its line whatever the width; a final one pushes a start at the end,
            // and the closing push adds another, giving the empty last line.
            starts.push_back(lineStart = lastBreak = after);
            position = after;
            continue;
        }
        int64_t pixels = 0;
        // Only lead bytes are measured, so a two-byte code point weighs 10 once; summing from
        // lineStart again at every step makes this reference's cost grow with the square of the
        // line length.
        for (uint32_t i = lineStart; i < after; ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) pixels += text[i] == 'W' ? 50 : 10;
        }
        if (std::lroundf(static_cast<float>(pixels) / scale) > innerWidth) {
            // The new line starts after the last break point if the line has one, else before the
            // overflowing code point, else, when that code point is alone, after it: "Wab" at 35
            // gives W a line of its own and starts the next at 1.
            lineStart = lastBreak = lastBreak > lineStart ? lastBreak + 1
                                    : position > lineStart ? position
                                                           : after;
            // A lone over-wide last code point sets lineStart to the text size; only the closing
            // push adds that start, so "W" stays one line.
            if (lineStart < text.size()) starts.push_back(lineStart);
        }
        if (byte == ' ' || byte == '-' || byte == '\t') lastBreak = position;
        position = after;
    }
    starts.push_back(static_cast<uint32_t>(text.size()));
    return starts;
}

// Lines of thousands of code points: the same breaks as measuring each line again at every code
// point, with each code point measured once.
TEST(LineBreaking, LongLinesMeasureEachCodePointOnce) {
    std::string text;
    const char* const pieces[] = {"firmware ", "W", "update-mode ", "\xC3\xA4", "controller", "\n", "a b "};
    // Each step multiplies and adds to the seed, so the same mix of pieces, line feeds and break
    // points included, comes out on every run until the text reaches 8000 bytes.
    for (uint32_t seed = 1; text.size() < 8000; seed = seed * 1103515245 + 12345)
        text += pieces[(seed >> 16) % std::size(pieces)];
    // One 6000-byte word with no break point, where every cut is forced.
    std::string unbroken(6000, 'x');
    for (const std::string* sample : {&text, &unbroken}) {
        // Code points are counted by their lead bytes, leaving out line feeds, which end a line
        // without being measured.
        const auto counted = [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\n';
        };
        const auto codePoints = static_cast<int32_t>(std::count_if(sample->begin(), sample->end(), counted));
        // Width 0 puts each code point on its own line, and 1000000 leaves only the line feeds to
        // break.
        for (const int32_t width : {0, 35, 400, 1000000}) {
            for (const float scale : {1.0f, 1.5f}) {
                int32_t measured = 0;
                const std::vector<LineStart> starts =
                    breakTextLines(*sample, width, scale, [&measured](uint32_t codePoint) {
                        ++measured;
                        return advance(codePoint);
                    });
                std::vector<uint32_t> positions;
                for (const LineStart& start : starts)
                    positions.push_back(start.position);
                EXPECT_EQ(positions, breakByRemeasuring(*sample, width, scale)) << width << " at " << scale;
                // Equal to the count, so no code point is measured twice, not even one carried to
                // a new line by a cut.
                EXPECT_EQ(measured, codePoints) << width << " at " << scale;
            }
        }
    }
}

TEST(LineBreaking, SanitiseDropsInvalidUtf8AndControlBytes) {
    // Tab, carriage return and the 0x01 byte go as control bytes and the 0xFF byte as invalid,
    // while the line feed and the valid two-byte sequence stay.
    EXPECT_EQ(sanitizeMultilineText("a\tb\r\nc\x01"
                                    "d\xFF"
                                    "e\xC3\xA4"),
              "ab\ncde\xC3\xA4");
    // A lead byte with nothing after it is incomplete and dropped, leaving an empty text.
    EXPECT_EQ(sanitizeMultilineText("\xC3"), "");
}

} // namespace
} // namespace Bk::Lum::DETAIL
