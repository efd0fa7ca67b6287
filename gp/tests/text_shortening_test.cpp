/*
 * Tests shortenText, findNoCase and the special folder label table. Fake metrics model a font:
 * unitMetric counts bytes, while fontMetric walks whole code points through a strict UTF-8 decoder
 * that throws on broken input, so any method that hands a callback a split character fails its
 * test. LabelTableTest empties the global specialFolderLabels table and marks it filled so the
 * path methods see only folders a test enters, then removes any folder source afterwards.
 * SpecialFolderTest instead leaves the table unfilled and fills it through fakeFolderSource. A
 * table of examples drives a parameterized suite, and further tests sweep methods, markers, maxima
 * and metrics.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/file_path.h"
#include "common/text_shortening.h"

using namespace Bk::GP;

namespace {

// The value findNoCase returns when the needle is not found.
constexpr uint32_t kNotFound = 0xFFFFFFFF;

using CodePoints = std::vector<std::pair<char32_t, size_t>>; // code point, byte length

// Strict decoder: false for anything that is not well-formed UTF-8.
bool decode(std::string_view text, CodePoints& out) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(text[i]);
        // The byte length comes from the lead byte: below 0x80 is one byte, 110xxxxx two, 1110xxxx
        // three and 11110xxx four. A continuation byte, or 0xF8 and above, gives 0 and is
        // rejected, as is a sequence that runs past the end.
        size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > text.size()) return false;
        // 0x7F >> n keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. For C3 A9 this gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        char32_t c = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            auto t = static_cast<unsigned char>(text[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            c = (c << 6) | (t & 0x3F);
        }
        // The smallest code point each length may carry, indexed by n, so overlong forms such as
        // C0 80 for zero fail. Values above 0x10FFFF and UTF-16 surrogates fail as well.
        static const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        out.emplace_back(c, n);
        i += n;
    }
    return true;
}

bool isValidUtf8(std::string_view text) {
    CodePoints ignored;
    return decode(text, ignored);
}

// What a font's callback would see; broken text makes the test fail loudly.
CodePoints codePoints(const char* text) {
    CodePoints out;
    // Throwing rather than returning lets ASSERT_NO_THROW and EXPECT_THROW in the tests catch a
    // callback that was given a split character.
    if (!decode(text, out)) throw std::invalid_argument("broken UTF-8 handed to a callback");
    return out;
}

struct Metric {
    MeasureTextFunction measure;
    FitCountFunction fitCount;
};

// One unit per byte; min(length, width) bytes fit.
Metric unitMetric() {
    return {[](const char* text) { return static_cast<int32_t>(std::strlen(text)); },
            [](const char* text, int32_t width) {
                // A negative width fits nothing; the int64_t min keeps the size_t length and the
                // int32_t width from mixing.
                return static_cast<uint32_t>(std::min<int64_t>(std::strlen(text), std::max(width, 0)));
            }};
}

// A font: each code point has its own width; only whole code points fit.
Metric fontMetric(std::function<int32_t(char32_t)> widthOf) {
    auto measure = [widthOf](const char* text) {
        int32_t total = 0;
        for (auto [c, n] : codePoints(text))
            total += widthOf(c);
        return total;
    };
    auto fitCount = [widthOf](const char* text, int32_t width) {
        // Adds whole code points while the running width stays within the limit, and stops at the
        // first one that would exceed it. With proportionalMetric, aWa at width 3 fits only the
        // first a, one byte, since 1 + 3 > 3.
        int32_t total = 0;
        uint32_t bytes = 0;
        for (auto [c, n] : codePoints(text)) {
            if (total + widthOf(c) > width) break;
            total += widthOf(c);
            bytes += static_cast<uint32_t>(n);
        }
        return bytes;
    };
    return {measure, fitCount};
}

bool startsWith(std::string_view text, std::string_view part) {
    // substr clamps to the text, so a part longer than the text compares unequal.
    return text.substr(0, part.size()) == part;
}
bool endsWith(std::string_view text, std::string_view part) {
    return text.size() >= part.size() && text.substr(text.size() - part.size()) == part;
}

// 'W' is three units wide, everything else one.
Metric proportionalMetric() {
    // Mixing one- and three-unit characters makes widths differ from byte counts, which unitMetric
    // cannot show.
    return fontMetric([](char32_t c) { return c == U'W' ? 3 : 1; });
}

// Wide CJK characters.
Metric cjkMetric() {
    // Code points from 0x3000 upward take two units, so these multi-byte characters are wider than
    // one unit yet indivisible.
    return fontMetric([](char32_t c) { return c >= 0x3000 ? 2 : 1; });
}

std::string shorten(int32_t method, std::string_view text, int32_t max, const Metric& metric,
                    std::string marker = "...", std::map<std::string, std::string> dictionary = {}) {
    // Only method, marker and dictionary are set; the rest of ShortenMode keeps its defaults.
    ShortenMode mode;
    mode.method = method;
    mode.marker = std::move(marker);
    mode.dictionary = std::move(dictionary);
    return shortenText(mode, text, max, metric.measure, metric.fitCount);
}

// Methods 4 and 6 see only the folders a test enters.
class LabelTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        specialFolderLabels.labels.clear();
        // filled = true keeps the path methods from filling the table from the shell during a
        // test.
        specialFolderLabels.filled = true;
    }
    void TearDown() override {
        specialFolderLabels.labels.clear();
        specialFolderLabels.filled = false;
        setSpecialFolderSource(nullptr);
    }
};

struct Example {
    int32_t method;
    std::string text;
    int32_t max;
    std::string expected;
    std::string marker = "...";
    std::map<std::string, std::string> dictionary = {};
};

// gtest calls this to print a failing parameter, including every dictionary pair.
void PrintTo(const Example& e, std::ostream* os) {
    *os << "method " << e.method << " on \"" << e.text << "\" max " << e.max << " marker \"" << e.marker
        << "\"";
    for (const auto& [key, value] : e.dictionary)
        *os << " \"" << key << "\"=\"" << value << "\"";
}

std::vector<Example> examples() {
    const std::string path = "D:\\aaaa\\bbbb\\cccc\\dddd\\eeee\\f.txt";
    // Methods 0, 12 and -1 return the text unchanged. Method 1 cuts the end and method 2 the
    // start, and an empty marker lets either keep all six units. Methods 3 and 4 keep a trailing
    // backslash while 5 and 6 drop it, and method 3 on text with no backslash gives method 2's
    // result. Method 9 matches keys without regard to case, skips an empty key, deletes on an
    // empty value, and gives method 8's result when no key matches.
    std::vector<Example> list = {
        {0, "abcdefghij", 3, "abcdefghij"},
        {12, "abcdefghij", 3, "abcdefghij"},
        {-1, "abcdefghij", 3, "abcdefghij"},
        {7, "abc", 0, ""},
        {1, "abcdefghij", 6, "abc..."},
        {1, "abcdefghij", 2, "ab"}, // the marker is wider than the maximum
        {1, "abcdefghij", 6, "abcdef", ""},
        {2, "abcdefghij", 6, "...hij"},
        {2, "abcdefghij", 6, "efghij", ""},
        {2, "abcdefghij", 2, "ij"},
        {3, path, 30, "D:\\aaaa\\...\\eeee\\f.txt"},
        {3, path, 12, "D:\\...\\f.txt"},
        {3, path, 5, "...xt"},
        {3, path, 40, path},
        {3, "D:\\aaaa\\bbbb\\cccc\\dddd\\eeee\\", 20, "D:\\...\\eeee\\"},
        {4, "D:\\aaaa\\bbbb\\cccc\\dddd\\eeee\\", 20, "D:\\...\\eeee\\"},
        {5, "D:\\aaaa\\bbbb\\cccc\\dddd\\eeee\\", 20, "D:\\...\\eeee"},
        {6, "D:\\aaaa\\bbbb\\cccc\\dddd\\eeee\\", 20, "D:\\...\\eeee"},
        {5, path + "\\", 30, "D:\\aaaa\\...\\eeee\\f.txt"},
        {6, path + "\\", 12, "D:\\...\\f.txt"},
        {3, "D:\\a\\", 10, "D:\\a\\"},
        {4, "D:\\a\\", 10, "D:\\a\\"},
        {5, "D:\\a\\", 10, "D:\\a"},
        {6, "D:\\a\\", 10, "D:\\a"},
        {5, "\\", 0, ""},
        {3, "abcdefghij", 6, "...hij"}, // no backslash: method 2
        {7, "Hello World", 7, "HlWrld"},
        {8, "hello world", 10, "HelloWorld"},
        {8, "hello world", 7, "HlWrld"},
        {8, "Sound Designer 2", 8, "SndDsgn2"},
        {9, "Hello WORLD", 7, "Hello W", "...", {{"world", "W"}}},
        {9, "Hello WORLD", 7, "Hello W", "...", {{"", ""}, {"world", "W"}}},
        {9, "aXbXc", 3, "abc", "...", {{"x", ""}}},
        {9, "hello world", 7, "HlWrld", "...", {{"xyz", "Q"}}}, // method 8 takes over
        {10, "abcdefghij", 6, "a...ij"},
        {11, "abcdefghij", 6, "..ghij"},
        {11, "one two three four", 12, "one...four"},
    };
    // A text exactly as wide as the maximum must come back unchanged from each of these methods.
    for (int32_t method : {1, 2, 3, 7, 8, 9, 10, 11})
        list.push_back({method, "abcdef", 6, "abcdef"});
    return list;
}

class ShortenExampleTest : public LabelTableTest, public ::testing::WithParamInterface<Example> {};

TEST_P(ShortenExampleTest, UnitMetric) {
    const Example& e = GetParam();
    EXPECT_EQ(shorten(e.method, e.text, e.max, unitMetric(), e.marker, e.dictionary), e.expected);
}

// Named by method and maximum; the row keeps examples of the same pair apart.
std::string exampleName(const ::testing::TestParamInfo<Example>& info) {
    // gtest names allow only letters, digits and underscores, so -1 becomes Minus1. The row index
    // keeps names unique when method and maximum repeat.
    const int32_t method = info.param.method;
    return "Method" + (method < 0 ? "Minus" + std::to_string(-method) : std::to_string(method)) + "_Max" +
           std::to_string(info.param.max) + "_Row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Examples, ShortenExampleTest, ::testing::ValuesIn(examples()), exampleName);

// Method numbers outside 1 to 11 return the text as given and never call measure or fitCount, so
// they also work with empty callbacks. A default ShortenMode has method 0.
TEST(ShortenText, OtherMethodNumbersNeverCallTheCallbacks) {
    int calls = 0;
    MeasureTextFunction measure = [&](const char*) { return ++calls, 100; };
    FitCountFunction fitCount = [&](const char*, int32_t) { return ++calls, 0u; };
    for (int32_t method : {0, 12, -1, 1000}) {
        ShortenMode mode;
        mode.method = method;
        mode.marker = "...";
        EXPECT_EQ(shortenText(mode, "abcdefghij", 3, measure, fitCount), "abcdefghij");
        EXPECT_EQ(shortenText(mode, "abc", 3, MeasureTextFunction(), FitCountFunction()), "abc");
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(ShortenMode().method, 0);
}

// For every marker, text and maximum from 0 to 24, the result must measure at most max. Method 1
// must give a prefix of the text, bare or followed by the marker, and method 2 a suffix, bare or
// after the marker. The marker W is three units wide, so it often cannot fit.
TEST(ShortenText, ProportionalCutsFitAndKeepTheirEnd) {
    const Metric metric = proportionalMetric();
    const std::string texts[] = {"WWWWaaaaWWWWaaaa", "aWaWaWaWaWaWaW", "The Wide World Wins", "Wa",
                                 "aaaaaaaaaaaaW"};
    for (const std::string marker : {"...", "", "W", "\xE2\x80\xA6"}) {
        for (const auto& text : texts) {
            for (int32_t max = 0; max <= 24; ++max) {
                for (int32_t method : {1, 2, 10, 11}) {
                    SCOPED_TRACE("method " + std::to_string(method) + " \"" + text + "\" max " +
                                 std::to_string(max) + " marker \"" + marker + "\"");
                    const std::string result = shorten(method, text, max, metric, marker);
                    EXPECT_LE(metric.measure(result.c_str()), max);
                    if (method == 1) {
                        EXPECT_TRUE(startsWith(text, result) ||
                                    (endsWith(result, marker) &&
                                     startsWith(text, result.substr(0, result.size() - marker.size()))));
                    } else if (method == 2) {
                        EXPECT_TRUE(endsWith(text, result) || (startsWith(result, marker) &&
                                                               endsWith(text, result.substr(marker.size()))));
                    }
                }
            }
        }
    }
}

// Without a marker the first cut can leave the rest wider than the maximum; it is measured too.
TEST(ShortenText, CutAtStartWithoutMarkerMeasuresTheRest) {
    // aaWWa measures 9, and cutting from the start to fit 5 leaves Wa, 3 + 1 = 4. For WWW at 2,
    // even one W of width 3 is too wide, so nothing remains.
    EXPECT_EQ(shorten(2, "aaWWa", 5, proportionalMetric(), ""), "Wa");
    EXPECT_EQ(shorten(2, "WWW", 2, proportionalMetric(), ""), "");
}

// The balanced cut must not split a character between head and tail.
TEST(ShortenText, BalancedCutKeepsCharactersWhole) {
    // Every code point is one unit, so only byte boundaries matter here: the two-byte and the
    // three-byte characters each count as one unit.
    const Metric metric = fontMetric([](char32_t) { return 1; });
    // At max 1 the three-unit marker cannot fit and one whole character remains, the three-byte
    // one. At max 2 with no marker, the last two whole characters remain.
    EXPECT_EQ(shorten(11, "\xC3\xA9\xE6\xBC\xA2", 1, metric), "\xE6\xBC\xA2");
    EXPECT_EQ(shorten(11, "\xC3\xA9\xE6\xBC\xA2\xC3\xA9", 2, metric, ""), "\xE6\xBC\xA2\xC3\xA9");
}

class NonAsciiTest : public LabelTableTest {};

TEST_F(NonAsciiTest, EveryMethodGivesValidText) {
    const std::string texts[] = {
        "caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65",              // café crème brûlée
        "\xE2\x82\xAC 100 \xE2\x82\xAC\xE2\x82\xAC",                     // € 100 €€
        "\xE6\xBC\xA2\xE5\xAD\x97 \xE6\xBC\xA2\xE5\xAD\x97\xE6\xBC\xA2", // 漢字 漢字漢
        "C:\\Donn\xC3\xA9\x65s\\\xC3\x89t\xC3\xA9\\\xE6\xBC\xA2\\fichier\xE2\x82\xAC.txt",
        "\xC3\xA9\xE6\xBC\xA2",
        "\xF0\x9F\x98\x80 smile \xF0\x9F\x98\x80",
    };
    // Non-ASCII dictionary keys and a non-ASCII folder label let methods 4, 6 and 9 take their
    // replacement paths too.
    const std::map<std::string, std::string> dictionary = {{"\xC3\x89T\xC3\x89", "E"}, {"\xE6\xBC\xA2", "K"}};
    specialFolderLabels.labels["C:\\Donn\xC3\xA9\x65s"] = "[Donn\xC3\xA9\x65s]";
    const Metric metrics[] = {unitMetric(), cjkMetric(), proportionalMetric()};
    // Every combination is run, with max from -1, so a negative limit is covered as well.
    for (const auto& metric : metrics)
        for (const std::string marker : {"...", "\xE2\x80\xA6", ""})
            for (const auto& text : texts)
                for (int32_t method = 1; method <= 11; ++method)
                    for (int32_t max = -1; max <= 30; ++max) {
                        SCOPED_TRACE("method " + std::to_string(method) + " \"" + text + "\" max " +
                                     std::to_string(max) + " marker \"" + marker + "\"");
                        std::string result;
                        // codePoints throws if a callback receives broken UTF-8, so this fails on
                        // any split character passed to the metric; the result itself must also
                        // decode cleanly.
                        ASSERT_NO_THROW(result = shorten(method, text, max, metric, marker, dictionary));
                        EXPECT_TRUE(isValidUtf8(result)) << result;
                    }
}

TEST(ShortenText, Failures) {
    const Metric unit = unitMetric();
    // Invalid UTF-8 met while stepping over code points.
    EXPECT_THROW(shorten(11, "abc\xFF\x64\x65\x66", 3, unit), std::out_of_range);
    // A lead byte with no continuation at the end of the text also throws out_of_range.
    EXPECT_THROW(shorten(1, "abcdef\xC3", 5, unit), std::out_of_range);
    // An empty callback that gets called.
    ShortenMode mode;
    mode.method = 1;
    mode.marker = "...";
    EXPECT_THROW(shortenText(mode, "abcdef", 3, MeasureTextFunction(), unit.fitCount),
                 std::bad_function_call);
    EXPECT_THROW(shortenText(mode, "abcdef", 3, unit.measure, FitCountFunction()), std::bad_function_call);
    // A fit count past the end at the final cut of methods 7 and 8.
    FitCountFunction tooMany = [](const char*, int32_t) { return 1000u; };
    for (int32_t method : {7, 8}) {
        mode.method = method;
        EXPECT_THROW(shortenText(mode, "1234567890", 2, unit.measure, tooMany), std::out_of_range);
    }
    // Elsewhere such a count is only an estimate, taken back to the text.
    for (int32_t method : {1, 2, 11}) {
        mode.method = method;
        // The result stays within 4 bytes even though the callback claims 1000 fit.
        EXPECT_LE(shortenText(mode, "abcdefghij", 4, unit.measure, tooMany).size(), 4u) << method;
    }
}

TEST(FindNoCase, Table) {
    struct Case {
        const char* text;
        const char* needle;
        uint32_t start;
        uint32_t expected;
    } cases[] = {
        {"Hello World", "world", 0, 6},
        {"Hello World", "WORLD", 7, kNotFound},
        {"Hello World", "o", 5, 7},
        {"Hello World", "xyz", 0, kNotFound},
        {"abc", "abcd", 0, kNotFound}, // would run past the end
        {"abc", "c", 2, 2},
        {"abc", "", 0, 0},
        {"abc", "", 2, 2},
        {"abc", "", 3, kNotFound},
        {"abc", "a", 9, kNotFound},
        {"", "", 0, kNotFound},
        {"\xC3\x89\x43OLE \xC3\xA9\x63ole", "\xC3\xA9\x63ole", 0, 0}, // ÉCOLE école
        {"\xC3\x89\x43OLE \xC3\xA9\x63ole", "\xC3\xA9\x63ole", 2, 7},
        {"a\xF0\x9F\x98\x80\x62", "\xF0\x9F\x98\x80\x42", 0, 1}, // a😀b, 😀B
        {"\xE6\xBC\xA2\xE5\xAD\x97", "\xE5\xAD\x97", 0, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findNoCase(c.text, c.needle, c.start), c.expected)
            << '"' << c.text << "\" \"" << c.needle << "\" from " << c.start;
    // Broken UTF-8 in the text throws out_of_range, as it does in shortenText.
    EXPECT_THROW(findNoCase("ab\xFF\x63", "c", 0), std::out_of_range);
}

// Folders as the shell would give them, by CSIDL value.
std::map<int, std::string> fakeFolders;
// Every folder number asked for, in order, so tests can check the sequence of queries.
std::vector<int> askedFolders;

// A plain function, because setSpecialFolderSource takes a function pointer; that is why the
// folders live in globals. An unmapped folder returns false and leaves path untouched.
bool fakeFolderSource(int folder, FilePath& path) {
    askedFolders.push_back(folder);
    auto it = fakeFolders.find(folder);
    if (it == fakeFolders.end()) return false;
    path = FilePath(it->second);
    return true;
}

class SpecialFolderTest : public LabelTableTest {
protected:
    void SetUp() override {
        // Calls the base SetUp for the empty table, then marks it unfilled so that
        // initSpecialFolderLabels or a path method fills it from the fake source.
        LabelTableTest::SetUp();
        specialFolderLabels.filled = false;
        askedFolders.clear();
        fakeFolders = {
            {0x26, "C:\\Program Files\\"},
            {0x2B, "C:\\Program Files (x86)\\"},
            {0x2E, "C:\\"}, // no folder name: left out
            {0x28, "C:\\Users\\bob\\"},
            {0x05, "C:\\Users\\bob\\Documents\\"},
        };
        setSpecialFolderSource(&fakeFolderSource);
    }
};

TEST_F(SpecialFolderTest, TableIsFilledOnceInOrder) {
    initSpecialFolderLabels();
    EXPECT_EQ(askedFolders, (std::vector<int>{0x26, 0x2B, 0x2E, 0x28, 0x05, 0x0D, 0x27}));
    const std::map<std::string, std::string> expected = {
        {"C:\\Program Files", "[Program Files]"},
        {"C:\\Program Files (x86)", "[Program Files (x86)]"},
        {"C:\\Users\\bob", "[bob]"},
        {"C:\\Users\\bob\\Documents", "[Documents]"},
    };
    EXPECT_EQ(specialFolderLabels.labels, expected);
    EXPECT_TRUE(specialFolderLabels.filled);

    // A second call asks for nothing more because filled is already true.
    initSpecialFolderLabels();
    EXPECT_EQ(askedFolders.size(), 7u);

    addSpecialFolderLabel(FilePath("D:\\Music\\Take 5.wav")); // the file's folder
    EXPECT_EQ(specialFolderLabels.labels["D:\\Music"], "[Music]");
    // A drive root has no folder name, so no entry keyed D: is added.
    addSpecialFolderLabel(FilePath("D:\\"));
    EXPECT_EQ(specialFolderLabels.labels.count("D:"), 0u);
}

// Method 4 replaces a labelled folder only when it matches a whole leading folder in the same
// case, and keeps the rest of the path and any trailing backslash. So Program Filesystem and the
// lower-case path stay as given, and when two labelled folders nest, the outer one is used.
// Methods 3 and 5 ignore labels, and method 6 labels and then shortens.
TEST_F(SpecialFolderTest, PathMethodsShowLabels) {
    struct Case {
        int32_t method;
        const char* text;
        int32_t max;
        const char* expected;
    } cases[] = {
        {4, "C:\\Program Files", 100, "[Program Files]"},
        {4, "C:\\Program Files\\", 100, "[Program Files]\\"},
        {6, "C:\\Program Files\\", 100, "[Program Files]"},
        {4, "C:\\Program Files\\Tool\\a.exe", 100, "[Program Files]\\Tool\\a.exe"},
        {4, "C:\\Program Files (x86)\\x", 100, "[Program Files (x86)]\\x"},
        {4, "C:\\Program Filesystem\\x", 100, "C:\\Program Filesystem\\x"},
        {4, "C:\\Users\\bob\\Documents\\a.txt", 100, "[bob]\\Documents\\a.txt"}, // the outer folder wins
        {4, "c:\\program files\\a", 100, "c:\\program files\\a"},
        {3, "C:\\Program Files\\a", 100, "C:\\Program Files\\a"},
        {5, "C:\\Program Files\\a\\", 100, "C:\\Program Files\\a"},
        {6, "C:\\Users\\bob\\Documents\\Letters\\2024\\a.txt", 20, "[bob]\\...\\a.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shorten(c.method, c.text, c.max, unitMetric()), c.expected) << c.method << ' ' << c.text;
    // The path methods filled the table on demand from the fake source.
    EXPECT_TRUE(specialFolderLabels.filled);
}

// The platform's shell puts program files at "/usr" and common program files below it.
TEST_F(LabelTableTest, ShellFoldersGiveLabels) {
    // With filled false and no folder source installed, method 4 fills the table from the
    // platform's shell. Every entry must be keyed without a trailing backslash and labelled with
    // its last folder name.
    specialFolderLabels.filled = false;
    EXPECT_EQ(shorten(4, "C:\\usr\\share\\doc", 100, unitMetric()), "[usr]\\share\\doc");
    EXPECT_EQ(specialFolderLabels.labels["C:\\usr"], "[usr]");
    EXPECT_EQ(specialFolderLabels.labels["C:\\usr\\share"], "[share]");
    for (const auto& [folder, label] : specialFolderLabels.labels) {
        EXPECT_NE(folder.back(), '\\') << folder;
        EXPECT_EQ(label, "[" + folder.substr(folder.rfind('\\') + 1) + "]") << folder;
    }
}

} // namespace
