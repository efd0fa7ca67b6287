// Wrapping with a fixed advance of 10 units a code point ("W" is 50 wide), and sanitising.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/line_breaking.h"

namespace Bk::Lum::DETAIL {
namespace {

std::vector<std::string> wrap(const std::string& text, int32_t width) {
    const auto measure = [&text](uint32_t begin, uint32_t end) {
        int32_t sum = 0;
        for (uint32_t i = begin; i < end; ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if ((byte & 0xC0) == 0x80) continue;
            sum += text[i] == 'W' ? 50 : 10;
        }
        return sum;
    };
    const std::vector<LineStart> starts = breakTextLines(text, width, measure);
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

TEST(LineBreaking, SanitiseDropsInvalidUtf8AndControlBytes) {
    EXPECT_EQ(sanitizeMultilineText("a\tb\r\nc\x01"
                                    "d\xFF"
                                    "e\xC3\xA4"),
              "ab\ncde\xC3\xA4");
    EXPECT_EQ(sanitizeMultilineText("\xC3"), "");
}

} // namespace
} // namespace Bk::Lum::DETAIL
