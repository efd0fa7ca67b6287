/*
 * Checks the text helpers from common/text.h against tables of inputs and expected outputs. They
 * cover UTF-8/UTF-16 conversion in both directions with invalid sequences dropped, the
 * all-or-nothing ASCII filter, and the code-point-wise common prefix length with and without case
 * folding. They also cover parseNumber's reading of unsigned decimal and hex values. Each
 * table-driven loop streams its row into the failure message so a failing row can be told apart
 * from the others.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/text.h"

using namespace Bk::GP;

TEST(TextConversions, RoundTripAndSkipInvalidSequences) {
    const std::string utf8 = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"; // a, ä, €, U+1F600
    const std::u16string utf16 = u"a\u00E4\u20AC\U0001F600";
    // One text is converted three ways, and the pointer and string_view overloads of
    // toNarrowString must give the same result as each other and round-trip to the original bytes.
    EXPECT_EQ(toWideString(utf8), utf16);
    EXPECT_EQ(toNarrowString(utf16.c_str()), utf8);
    EXPECT_EQ(toNarrowString(std::u16string_view(utf16)), utf8);

    // A stray byte and a lead byte cut off by the end of input both vanish while the letters
    // around them survive; splitting the literal keeps the hex escape from swallowing the
    // following letter b.
    EXPECT_EQ(toWideString("a\xFF"
                           "b\xC3"),
              u"ab");
    // Both bytes of the over-long pair are dropped together, not just the lead byte.
    EXPECT_EQ(toWideString("a\xC0\xAF"
                           "b"),
              u"ab"); // over-long encoding of '/'
    // Unpaired surrogates of either kind are dropped on the way to UTF-8; the trailing 0 ends the
    // input for the pointer overload.
    const char16_t loneSurrogates[] = {u'a', 0xDC00, u'b', 0xD800, 0};
    EXPECT_EQ(toNarrowString(loneSurrogates), "ab");
    // A null pointer yields an empty string.
    EXPECT_EQ(toNarrowString(static_cast<const char16_t*>(nullptr)), "");
    // sanitizeUtf8 removes the lone continuation byte and the three-byte sequence cut short at the
    // end, and keeps the complete two-byte sequence unchanged.
    EXPECT_EQ(sanitizeUtf8("a\x80"
                           "b\xC3\xA4\xE2\x82"),
              "ab\xC3\xA4");
}

TEST(TextAsciiOnly, KeepsOnlyTextsOfBytesOneTo127) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"abc 123", "abc 123"}, {"\x01\x7F", "\x01\x7F"},     {"", ""},
        {"a\xC3", ""},          {std::string("a\0b", 3), ""},
    };
    // One byte above 127 or an embedded NUL empties the whole result rather than being filtered
    // out; the length-3 std::string constructor is what keeps the NUL inside the text.
    for (const auto& c : cases)
        EXPECT_EQ(asciiOnly(c.text), c.expected) << c.text;
}

TEST(TextCommonPrefixLength, CountsBytesOfMatchingCodePoints) {
    struct Case {
        const char* a;
        const char* b;
        size_t offset;
        bool caseSensitive;
        size_t expected;
    } cases[] = {
        {"Stra\xC3\x9F"
         "e",
         "STRA", 0, false, 4},
        {"Stra\xC3\x9F"
         "e",
         "STRA", 0, true, 1},
        {"Stra\xC3\x9F"
         "e",
         "STRASSE", 0, false, 4}, // ß has no upper-case form of its own
        {"xxStra\xC3\x9F"
         "e",
         "stra\xC3\x9F", 2, false, 6},
        {"\xC3\xA4x", "\xC3\x84X", 0, false, 3}, // ä against Ä
        {"\xC3\xA4x", "\xC3\x84X", 0, true, 0},
        {"abc", "abcdef", 0, true, 3}, // a runs out first
        {"abcdef", "abc", 0, true, 3}, // b runs out first
        {"abc", "", 0, false, 0},
        {"abc", "abc", 3, false, 0},
        {"abc", "abc", 7, false, 0},
        {"\xF0\x90\x90\xA8"
         "a",
         "\xF0\x90\x90\x80"
         "A",
         0, false, 0}, // Deseret 𐐨 and 𐐀 differ
        {"\xF0\x90\x90\xA8"
         "a",
         "\xF0\x90\x90\xA8"
         "A",
         0, false, 5},
    };
    // The result counts bytes of a from offset. For example, "xxStraß" from 2 against "straß"
    // folded matches 4 ASCII bytes plus the 2 bytes of ß, giving 6, and ä against Ä folded gives 2
    // + 1 = 3. An offset at or past the end of a gives 0, and folding leaves the two differing
    // four-byte characters unequal, so that row gives 0.
    for (const auto& c : cases)
        EXPECT_EQ(commonPrefixLength(c.a, c.b, c.offset, c.caseSensitive), c.expected)
            << c.a << " / " << c.b << " from " << c.offset;
}

TEST(TextCommonPrefixLength, InvalidUtf8MetOnTheWayThrows) {
    struct Case {
        const char* a;
        const char* b;
    } cases[] = {
        {"ab\xC3", "ab"},     // a ends inside a sequence
        {"abc", "a\x80"},     // b steps onto a continuation byte
        {"a\xC3(", "a\xC3("}, // a lead byte without its continuation
    };
    for (const auto& c : cases) {
        // Invalid UTF-8 raises std::out_of_range with a fixed message; a call that returns instead
        // is recorded with ADD_FAILURE so the loop still checks the remaining rows.
        try {
            commonPrefixLength(c.a, c.b, 0, false);
            ADD_FAILURE() << "no error for " << c.a << " / " << c.b;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(),
                         "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character");
        }
    }
}

TEST(TextParseNumber, ReadsWithStreamRules) {
    // On failure parseNumber is expected to set end to all ones, and this constant names that
    // value.
    constexpr uint32_t kFailed = 0xFFFFFFFF;
    struct Case {
        std::string text;
        uint32_t start;
        bool hex;
        bool ok;
        uint32_t value; // checked only on success
        uint32_t end;
    } cases[] = {
        {"1f", 0, true, true, 31, 2},
        {"x1", 0, false, false, 0, kFailed},
        {"12", 0, false, true, 12, 2},
        {"12 ", 0, false, true, 12, 2},
        {"  42;", 0, false, true, 42, 4},
        {"ab12cd", 2, false, true, 12, 4},
        {"ab12", 2, false, true, 12, 4},
        {"12", 5, false, false, 0, kFailed},
        {"-1", 0, false, true, 0xFFFFFFFF, 2},
        {"4294967295", 0, false, true, 0xFFFFFFFF, 10},
        {"4294967296", 0, false, false, 0, kFailed},
        {"FF", 0, false, false, 0, kFailed},
        {"", 0, false, false, 0, kFailed},
        {"12\xC3\xA4", 0, false, false, 0, kFailed},
    };
    // Leading spaces are skipped and reading stops at the first non-digit ("  42;" ends at 4).
    // "-1" wraps to 0xFFFFFFFF while "4294967296" fails. A start past the end, an empty text, and
    // a trailing non-ASCII byte all fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " from " + std::to_string(c.start) + (c.hex ? " hex" : ""));
        uint32_t value = 0, end = 0;
        // ok starts as the opposite of the expected flag, so the check proves parseNumber actually
        // wrote it.
        bool ok = !c.ok;
        parseNumber(c.text, value, &ok, end, c.start, c.hex);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(end, c.end);
        if (c.ok) {
            EXPECT_EQ(value, c.value);
        }
    }
    uint32_t value = 0, end = 0;
    // A null ok pointer is accepted, and the defaulted start and hex arguments read decimal from
    // position 0.
    parseNumber("7", value, nullptr, end);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(end, 1u);
}
