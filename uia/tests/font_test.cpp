// Fonts against a DejaVu face: every expected metric and advance comes from FreeType itself.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include "common/storage.h"
#include "common/stream.h"
#include "common/text_shortening.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace {

using Bk::GP::Rect;
using Bk::UIA::Font;
using Bk::UIA::FontDescription;
using Bk::UIA::GlyphCacheRegistry;
using Bk::UIA::Picture;

// A module that only holds the program's resources.
struct ResourceModule : Bk::UIA::AppModule {
    // Nothing needs to be set up or torn down here; the AppModule tests show that constructing a
    // module makes it current and gives access to the linked resources.
    bool initialize() override { return true; }
    void terminate(bool) override {}
};

// The tests read this file both directly and through FreeType, so every expected value comes from
// the same face that the fonts load.
const char* const kFacePath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Every text call must throw std::out_of_range with exactly this text when it meets malformed
// UTF-8.
const char* const kInvalidUtf8Message = "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character";
// The font linked into the tests as "TTFd" 7 (tests/resources/manifest.txt).
constexpr int32_t kLinkedFontId = 7;
// A CJK ideograph that DejaVu Sans does not map.
constexpr uint32_t kMissingCodePoint = 0x4E00;
// The same code point as kMissingCodePoint in three UTF-8 bytes, so the text path and the code
// point path can be compared.
const char* const kMissingUtf8 = "\xE4\xB8\x80";

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read once on first use and shared by all tests; callers that copy it get their own vector.
const std::vector<uint8_t>& faceBytes() {
    static const std::vector<uint8_t> bytes = readFile(kFacePath);
    return bytes;
}

// A read stream over its own copy of some bytes.
class BytesStream {
public:
    // bytes is declared before storage, so the vector is already filled when MemoryStorage is
    // built over its data pointer and size; stream, declared last, is attached to storage in the
    // body.
    explicit BytesStream(std::vector<uint8_t> data) : bytes(std::move(data)), storage(bytes.data(), size()) {
        stream.setStorage(&storage);
    }
    // The stream lives only as long as this object, so any font built from it that still works
    // later must have kept the bytes itself.
    Bk::GP::Stream& get() { return stream; }

private:
    uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
    std::vector<uint8_t> bytes;
    Bk::GP::MemoryStorage storage;
    Bk::GP::Stream stream;
};

// The same face opened by the test, for expected values.
class ReferenceFace {
public:
    // Failures use EXPECT, so a broken setup is reported in the test without aborting the
    // constructor.
    ReferenceFace(uint32_t pixelSize) {
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, kFacePath, 0, &face), 0);
        EXPECT_EQ(FT_Set_Pixel_Sizes(face, 0, pixelSize), 0);
        size = pixelSize;
    }
    ~ReferenceFace() {
        FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    // Converts font units to pixels at the chosen size; for example, with 2000 units per em at 12
    // pixels, 1000 units become 6.0.
    double scaled(double units) const { return units * size / face->units_per_EM; }
    // Uses FreeType's own hinter, never the autohinter, when hinting is on, and no hinting
    // otherwise; the 26.6 advance is divided by 64 and rounded, so 448 becomes 7.
    int32_t advance(uint32_t codePoint, bool hinting) const {
        const FT_Int32 flags = FT_LOAD_RENDER | (hinting ? FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_HINTING);
        EXPECT_EQ(FT_Load_Char(face, codePoint, flags), 0);
        return static_cast<int32_t>(std::rint(face->glyph->advance.x / 64.0));
    }

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    uint32_t size = 0;
};

// Treats the pixels as width times height contiguous values.
std::vector<uint32_t> pixelsOf(const Picture& picture) {
    const uint32_t* p = picture.getPixels();
    return std::vector<uint32_t>(p, p + picture.getWidth() * picture.getHeight());
}

// A picture filled with a different value in every pixel, so that any change shows.
void fillPattern(Picture& picture) {
    // Each pixel gets the top bit set plus a multiplied and shifted index, so neighbouring pixels
    // differ and any write shows.
    uint32_t* p = picture.getPixels();
    for (int32_t i = 0; i < picture.getWidth() * picture.getHeight(); ++i)
        p[i] = 0x80000000u | (static_cast<uint32_t>(i) * 2654435761u >> 8);
}

class FontTest : public ::testing::Test {
protected:
    // Every description points at the fixture's registry, so within a test the fonts share data
    // and caches only with each other.
    FontDescription describe(int32_t resourceId, const std::string& name, int32_t size, uint32_t flags = 0) {
        FontDescription description;
        description.name = name;
        description.resourceId = resourceId;
        description.size = size;
        description.flags = flags;
        description.registry = &registry;
        return description;
    }

    // The stream is destroyed when this function returns, so the font must keep what it needs; by
    // default the bytes are a copy of the shared face bytes.
    std::unique_ptr<Font> makeFont(int32_t size, uint32_t flags = 0, std::vector<uint8_t> bytes = faceBytes()) {
        BytesStream stream(std::move(bytes));
        auto font = std::make_unique<Font>(describe(0, "DejaVu Sans", size, flags), stream.get());
        EXPECT_NE(font->getRenderCache(), nullptr);
        return font;
    }

    // Returns the picture so calls can nest, as in fillPattern(blank(...)); the default colour is
    // opaque black.
    static Picture& blank(Picture& picture, int32_t width, int32_t height, uint32_t colour = 0xFF000000u) {
        EXPECT_TRUE(picture.resize(width, height, true));
        picture.fill(colour);
        return picture;
    }

    GlyphCacheRegistry registry;
};

TEST_F(FontTest, MetricsFollowTheFaceAtEachPixelSize) {
    for (uint32_t size : {12u, 13u}) {
        for (uint32_t flags : {0u, FontDescription::kHinting}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " flags " << flags);
            ReferenceFace reference(size);
            const FT_Face face = reference.face;
            // The line height is the height of the face's bounding box, scaled and rounded.
            int32_t lineHeight = static_cast<int32_t>(std::lround(reference.scaled(face->bbox.yMax - face->bbox.yMin)));
            const auto ascent = static_cast<int32_t>(std::lround(reference.scaled(face->bbox.yMax)));
            const auto underlinePosition = static_cast<int32_t>(std::lround(reference.scaled(face->underline_position)));
            // Thickness is rounded up, so any fraction still gives at least one row.
            const auto underlineThickness = static_cast<int32_t>(std::ceil(reference.scaled(face->underline_thickness)));
            // One row is added when the underline would start at or below the last row; for
            // example, ascent 11, underline position -2 and line height 13 give 11 + 2 = 13, so
            // the line height becomes 14.
            if (ascent - underlinePosition >= lineHeight) ++lineHeight;

            // Made directly at the size, and selected from a 12-pixel font by scale.
            auto direct = makeFont(static_cast<int32_t>(size), flags);
            auto scaled = makeFont(12, flags);
            // Scaling a 12-pixel font by size/12, such as 13/12, must reach the same pixel size
            // and metrics as a font made at that size directly.
            scaled->selectSize(static_cast<float>(size) / 12.0f);
            for (const Font* font : {direct.get(), scaled.get()}) {
                const auto* cache = font->getRenderCache();
                ASSERT_NE(cache, nullptr);
                EXPECT_EQ(cache->getPixelSize(), size);
                EXPECT_EQ(font->getLineHeight(), lineHeight);
                EXPECT_EQ(cache->getAscent(), ascent);
                EXPECT_EQ(cache->getUnderlinePosition(), underlinePosition);
                EXPECT_EQ(cache->getUnderlineThickness(), underlineThickness);
                for (uint32_t codePoint : {uint32_t{'A'}, uint32_t{'g'}, uint32_t{'m'}, uint32_t{0xE9}})
                    EXPECT_EQ(font->getAdvance(codePoint), reference.advance(codePoint, flags != 0)) << codePoint;
            }
        }
    }
}

TEST_F(FontTest, FontWithoutDataMeasuresNothingAndDrawsNothing) {
    // A default Font has no data, so selecting a size creates no cache, the line height falls back
    // to 10 and every measurement is 0.
    Font font;
    font.selectSize(2.0f);
    EXPECT_EQ(font.getRenderCache(), nullptr);
    EXPECT_EQ(font.getLineHeight(), 10);
    EXPECT_EQ(font.getAdvance('A'), 0);
    EXPECT_EQ(font.getTextWidth("Hello"), 0);
    EXPECT_EQ(font.measureLines("Hello\nworld"), 0);
    Picture picture;
    // The patterned picture shows that drawText writes no pixel at all.
    fillPattern(blank(picture, 40, 20));
    const auto before = pixelsOf(picture);
    font.drawText(picture, Rect{0, 0, 40, 20}, "Hello", 0, 0xFFFFFFFFu, 0);
    EXPECT_EQ(pixelsOf(picture), before);
}

TEST_F(FontTest, SelectingAScaleKeepsEachSizesCache) {
    auto font = makeFont(12);
    auto* base = font->getRenderCache();
    // Scale 2 adds a 24-pixel cache, and going back to scale 1 returns the very first cache
    // object, so caches are kept per size, two in all.
    font->selectSize(2.0f);
    EXPECT_EQ(font->getRenderCache()->getPixelSize(), 24u);
    font->selectSize(1.0f);
    EXPECT_EQ(font->getRenderCache(), base);
    EXPECT_EQ(font->getRenderCaches().size(), 2u);
    // Scales that give no sensible pixel size are refused.
    for (float refused : {std::nanf(""), -1.0f, 0.0f, INFINITY}) {
        font->selectSize(refused);
        EXPECT_EQ(font->getScale(), 1.0f);
        EXPECT_EQ(font->getRenderCache(), base);
    }
    EXPECT_EQ(font->getRenderCaches().size(), 2u);
}

TEST_F(FontTest, FitTextCountsTheBytesThatFit) {
    auto font = makeFont(12);
    // Advances come from the font itself, so the cases follow the face; the lower bounds keep
    // widths such as a + w / 2 and e - 1 distinct.
    const int32_t a = font->getAdvance('A');
    const int32_t w = font->getAdvance('W');
    const int32_t e = font->getAdvance(0xE9);
    ASSERT_GE(w, 4);
    ASSERT_GE(e, 3);
    struct Case {
        const char* text;
        int32_t width;
        uint32_t nearest, inside, over; // modes 0, 1, 2
    };
    // With a width of 0 or less nothing fits, and the newline stops at 2 bytes; for W exactly half
    // inside, say a = 8 and w = 12, width 14 covers 6 of 12, so nearest stops at 1, while width 15
    // covers 7 and takes 2; kFitOver adds the character that crosses the edge, so é fitting
    // exactly gives 2 + 1 = 3 bytes.
    const Case cases[] = {
        {"AW", 0, 0, 0, 0},
        {"AW", -5, 0, 0, 0},
        {"AW\nWWWW", 1000, 2, 2, 2},
        {"AW", a + w, 2, 2, 2},
        // W more than half inside, less than half inside, half inside (not more).
        {"AW", a + w - 1, 2, 1, 2},
        {"AW", a + 1, 1, 1, 2},
        {"AW", a + w / 2, 1, 1, 2},
        {"AW", a + w / 2 + 1, 2, 1, 2},
        // A two-byte code point is counted whole.
        {"\xC3\xA9W", e, 2, 2, 3},
        {"\xC3\xA9W", e - 1, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " in " << c.width);
        EXPECT_EQ(font->fitText(c.text, c.width, Font::kFitNearest), c.nearest);
        EXPECT_EQ(font->fitText(c.text, c.width, Font::kFitInside), c.inside);
        EXPECT_EQ(font->fitText(c.text, c.width, Font::kFitOver), c.over);
        // The mode value 7 is expected to behave like kFitInside.
        EXPECT_EQ(font->fitText(c.text, c.width, 7), c.inside);
    }
}

TEST_F(FontTest, LineOffsetAlignsTheFirstLine) {
    auto font = makeFont(12);
    const char* text = "Line\nlonger second line";
    // getTextWidth stops at the newline, so line is the width of the first line and the offsets
    // depend on it alone.
    const int32_t line = font->getTextWidth(text);
    ASSERT_GT(line, 0);
    struct Case {
        int32_t width;
        uint32_t flags;
        int32_t offset;
    };
    // Without flags the spare space is halved and rounded up, so 70 gives 35 and 71 gives 36;
    // kAlignLeft wins even when kAlignRight is also set, and zero or negative spare space gives 0.
    const Case cases[] = {
        {line + 70, Font::kAlignRight, 70}, {line + 70, 0, 35},   {line + 71, 0, 36},
        {line + 70, Font::kAlignLeft, 0},   {line + 70, Font::kAlignLeft | Font::kAlignRight, 0},
        {line, Font::kAlignRight, 0},       {line, 0, 0},         {line - 1, 0, 0},
        {0, 0, 0},                          {-3, Font::kAlignRight, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(font->getLineOffset(text, c.flags, c.width), c.offset) << c.width << " flags " << c.flags;
}

TEST_F(FontTest, WidthsStopAtTheLengthOrTheLineEnd) {
    auto font = makeFont(12);
    // The length counts code points, not bytes, so length 1 covers the two-byte é; measureLines
    // returns the widest line, here BBB, ahead of AB and the empty line.
    const int32_t a = font->getAdvance('A'), b = font->getAdvance('B'), e = font->getAdvance(0xE9);
    EXPECT_EQ(font->getTextWidth("AB"), a + b);
    EXPECT_EQ(font->getTextWidth("AB", 1), a);
    EXPECT_EQ(font->getTextWidth("AB", 0), 0);
    EXPECT_EQ(font->getTextWidth("A\nB"), a);
    EXPECT_EQ(font->getTextWidth("\xC3\xA9" "A", 1), e);
    EXPECT_EQ(font->measureLines("A\nBBB\n\nAB"), 3 * b);
    EXPECT_EQ(font->measureLines(""), 0);
}

TEST_F(FontTest, InvalidUtf8Throws) {
    auto font = makeFont(12);
    Picture picture;
    blank(picture, 60, 30);
    // Each string breaks UTF-8 in a different way: a stray continuation byte, a sequence cut short
    // at the end, a continuation replaced by '(', and a lead byte outside the valid range.
    const std::string texts[] = {"\x80" "abc", "ab\xE2\x82", "a\xC3(", "\xF5\x80\x80\x80"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const char* t = text.c_str();
        auto expectThrow = [](auto&& call) {
            try {
                call();
                ADD_FAILURE() << "no exception";
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), kInvalidUtf8Message);
            }
        };
        expectThrow([&] { font->getTextWidth(t); });
        expectThrow([&] { font->fitText(t, 1000, 0); });
        expectThrow([&] { font->getLineOffset(t, 0, 1000); });
        expectThrow([&] { font->measureLines(t); });
        expectThrow([&] { font->drawText(picture, Rect{0, 0, 60, 30}, t, 0x1100, 0xFFFFFFFFu, 0); });
        // The picture must not be left clipping after drawText throws, so any clip set while
        // drawing is undone on the exception path too.
        EXPECT_FALSE(picture.isClipping());
    }
}

TEST_F(FontTest, MissingCodePointMeasuresAndDrawsAsQuestionMark) {
    ReferenceFace reference(12);
    // Confirms the face really lacks the code point before its substitute is checked.
    ASSERT_EQ(FT_Get_Char_Index(reference.face, kMissingCodePoint), 0u);
    for (uint32_t flags : {0u, FontDescription::kHinting}) {
        auto font = makeFont(12, flags);
        EXPECT_EQ(font->getAdvance(kMissingCodePoint), font->getAdvance('?'));
        EXPECT_EQ(font->getTextWidth(kMissingUtf8), font->getAdvance('?'));
        Picture missing, question;
        blank(missing, 30, 20);
        blank(question, 30, 20);
        font->drawText(missing, Rect{0, 0, 30, 20}, kMissingUtf8, 0, 0xFFFFFFFFu, 0);
        font->drawText(question, Rect{0, 0, 30, 20}, "?", 0, 0xFFFFFFFFu, 0);
        // The missing glyph must draw exactly like '?', and the next check rules out both drawing
        // nothing.
        EXPECT_EQ(pixelsOf(missing), pixelsOf(question));
        EXPECT_NE(pixelsOf(question), std::vector<uint32_t>(30 * 20, 0xFF000000u));
    }
}

TEST_F(FontTest, GlyphsBlendByCoverageAndKeepTheDestinationAlpha) {
    auto font = makeFont(16);
    const auto* cache = font->getRenderCache();
    const auto* glyph = font->getRenderCache()->getGlyph('A');
    ASSERT_NE(glyph, nullptr);
    ASSERT_GT(glyph->rows, 0);
    // Both colours carry partial alpha, so the expected pixels show that the RGB channels blend
    // while the destination alpha 0x40 stays.
    const uint32_t background = 0x40102030u, colour = 0xC0F08040u;
    Picture picture;
    blank(picture, 40, 30, background);
    // Aligned left and top, the pen starts at x = 4 with the baseline at the ascent, so each
    // bitmap pixel lands at 4 + left + column, ascent - top + row.
    font->drawText(picture, Rect{4, 0, 40, 30}, "A", Font::kAlignLeft | Font::kAlignTop, colour, 0);

    std::vector<uint32_t> expected(40 * 30, background);
    for (int32_t row = 0; row < glyph->rows; ++row) {
        for (int32_t column = 0; column < glyph->width; ++column) {
            // Coverage is scaled by the colour's alpha 0xC0, so full coverage of 255 gives a
            // weight of 192; for red, (16 * 64 + 240 * 192) >> 8 gives 184.
            const uint32_t weight = glyph->bitmap[row * glyph->pitch + column] * 0xC0u / 255;
            // A weight of 0 leaves the background as it is, as at a glyph edge with no ink.
            if (weight == 0) continue;
            auto channel = [&](int shift) {
                return ((((background >> shift) & 0xFF) * (256 - weight) + ((colour >> shift) & 0xFF) * weight) >> 8)
                       << shift;
            };
            const int32_t x = 4 + glyph->left + column, y = cache->getAscent() - glyph->top + row;
            ASSERT_TRUE(x >= 0 && x < 40 && y >= 0 && y < 30);
            expected[y * 40 + x] = 0x40000000u | channel(16) | channel(8) | channel(0);
        }
    }
    EXPECT_EQ(pixelsOf(picture), expected);
}

TEST_F(FontTest, UnderlineIsABarUnderEachGlyph) {
    auto font = makeFont(16, FontDescription::kUnderline);
    ASSERT_TRUE(font->isUnderlined());
    const auto* cache = font->getRenderCache();
    ASSERT_GT(cache->getUnderlineThickness(), 0);
    // A space has no ink, so the only pixels that change are the underline bars.
    const int32_t advance = font->getAdvance(' ');
    Picture picture;
    blank(picture, 40, 30);
    // Two spaces: no ink of their own, only the bars, side by side.
    font->drawText(picture, Rect{3, 2, 40, 30}, "  ", Font::kAlignLeft | Font::kAlignTop, 0xFF00FF00u, 0);
    // The bar starts underline-position below the baseline; for example, ascent 15 and position -2
    // give top = 2 + 15 + 2 = 19.
    const int32_t top = 2 + cache->getAscent() - cache->getUnderlinePosition();
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            // The two bars meet with no gap, spanning 2 * advance from x = 3 and thickness rows
            // down, and every other pixel must stay black.
            const bool bar = x >= 3 && x < 3 + 2 * advance && y >= top && y < top + cache->getUnderlineThickness();
            ASSERT_EQ(picture.getPixels()[y * 40 + x], bar ? 0xFF00FF00u : 0xFF000000u) << x << "," << y;
        }
    }
}

// Alignment is checked by drawing the same text again at the place it should have gone, top-left.
TEST_F(FontTest, BottomAlignedBlockEndsAtTheBottom) {
    auto font = makeFont(12);
    const int32_t lineHeight = font->getLineHeight();
    struct Case {
        const char* text;
        int32_t lines, spacing;
    };
    for (const Case& c : {Case{"Bottom gj", 1, 0}, Case{"Two\nlines", 2, 3}}) {
        SCOPED_TRACE(c.text);
        const Rect rect{5, 4, 150, 70};
        // Spacing falls only between lines, so two lines of height h with spacing 3 take 2h + 3.
        const int32_t block = c.lines * lineHeight + (c.lines - 1) * c.spacing;
        Picture aligned, reference;
        blank(aligned, 160, 80);
        blank(reference, 160, 80);
        font->drawText(aligned, rect, c.text, Font::kAlignLeft | Font::kAlignBottom, 0xFFFFFFFFu, c.spacing);
        // Top-aligned text starting block pixels above the bottom must match the bottom-aligned
        // drawing pixel for pixel.
        font->drawText(reference, Rect{5, rect.bottom - block, 150, rect.bottom}, c.text,
                       Font::kAlignLeft | Font::kAlignTop, 0xFFFFFFFFu, c.spacing);
        EXPECT_EQ(pixelsOf(aligned), pixelsOf(reference));
        EXPECT_NE(pixelsOf(aligned), std::vector<uint32_t>(160 * 80, 0xFF000000u));
    }
}

TEST_F(FontTest, SingleLineIsCentredBothWays) {
    auto font = makeFont(12);
    const char* text = "Centred";
    const Rect rect{10, 6, 131, 47};
    const int32_t width = font->getTextWidth(text), height = font->getLineHeight();
    // Horizontal spare space is rounded up and vertical spare space down; with width 50 and height
    // 14, left = 10 + (121 - 50 + 1) / 2 = 46 and top = 6 + (41 - 14) / 2 = 19.
    const int32_t left = rect.left + (rect.right - rect.left - width + 1) / 2;
    const int32_t top = rect.top + (rect.bottom - rect.top - height) / 2;
    EXPECT_LE(std::abs((left - rect.left) - (rect.right - left - width)), 1);
    EXPECT_LE(std::abs((top - rect.top) - (rect.bottom - top - height)), 1);

    Picture centred, reference;
    blank(centred, 140, 50);
    blank(reference, 140, 50);
    font->drawText(centred, rect, text, 0, 0xFFFFFFFFu, 0);
    font->drawText(reference, Rect{left, top, rect.right, rect.bottom}, text, Font::kAlignLeft | Font::kAlignTop,
                   0xFFFFFFFFu, 0);
    EXPECT_EQ(pixelsOf(centred), pixelsOf(reference));
    // Right alignment moves the line by the whole difference.
    Picture right;
    blank(right, 140, 50);
    blank(reference, 140, 50);
    font->drawText(right, rect, text, Font::kAlignRight | Font::kAlignTop, 0xFFFFFFFFu, 0);
    font->drawText(reference, Rect{rect.right - width, rect.top, rect.right, rect.bottom}, text,
                   Font::kAlignLeft | Font::kAlignTop, 0xFFFFFFFFu, 0);
    EXPECT_EQ(pixelsOf(right), pixelsOf(reference));
}

TEST_F(FontTest, DrawingStaysInsideRectAndRestoresTheClip) {
    // Underlined, spaced text too large for every rect, so clipping to the rect is always
    // exercised.
    auto font = makeFont(14, FontDescription::kUnderline);
    const char* text = "Far too wide a first line\ngjpqy second\nthird line\nfourth";
    struct Case {
        Rect rect;
        uint32_t flags;
        bool clipping;
        Rect clip;
        Bk::GP::Point origin;
    };
    // The cases cover a rect partly off the picture, a clip inside the rect, an origin that shifts
    // coordinates, and an empty clip that must allow no change.
    const Case cases[] = {
        {{8, 5, 50, 30}, 0, false, {}, {0, 0}},
        {{8, 5, 50, 30}, Font::kAlignBottom | Font::kAlignRight, false, {}, {0, 0}},
        {{-20, -10, 30, 25}, Font::kAlignTop, false, {}, {0, 0}},
        {{8, 5, 70, 45}, Font::kAlignLeft, true, {20, 0, 60, 40}, {0, 0}},
        {{-2, -3, 40, 20}, 0, true, {-5, -5, 30, 30}, {10, 7}},
        {{0, 0, 80, 60}, 0, true, {0, 0, 0, 0}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << " flags " << c.flags);
        Picture picture;
        fillPattern(blank(picture, 80, 60));
        picture.setOrigin(c.origin);
        if (c.clipping) picture.setClipRect(c.clip);
        // The clip state is recorded first, so drawText must restore it exactly, whether or not a
        // clip was set.
        const bool clipping = picture.isClipping();
        const Rect clip = picture.getClipRect();
        const auto before = pixelsOf(picture);
        font->drawText(picture, c.rect, text, c.flags, 0xFFFFFFFFu, 2);
        EXPECT_EQ(picture.isClipping(), clipping);
        EXPECT_EQ(picture.getClipRect(), clip);

        // Allowed pixels are those in the rect, narrowed by the clip if one was set; each changed
        // pixel is moved back by the origin before the check.
        Rect allowed = c.rect;
        if (clipping) allowed.intersect(clip);
        int32_t changed = 0;
        for (int32_t y = 0; y < 60; ++y) {
            for (int32_t x = 0; x < 80; ++x) {
                if (picture.getPixels()[y * 80 + x] == before[y * 80 + x]) continue;
                ++changed;
                const Bk::GP::Point at{x - c.origin.x, y - c.origin.y};
                ASSERT_TRUE(allowed.contains(at)) << at.x << "," << at.y;
            }
        }
        // Some pixel must change exactly when the allowed area is not empty, so the empty clip
        // means nothing is drawn.
        EXPECT_EQ(changed > 0, !allowed.isEmpty());
    }
}

TEST_F(FontTest, FontsOfOneKeyShareTheirData) {
    const uint32_t sizes[] = {12, 20};
    std::unique_ptr<Font> fonts[2];
    for (int i = 0; i < 2; ++i) {
        // The second font brings garbage; the first font's bytes serve both.
        BytesStream stream(i == 0 ? faceBytes() : std::vector<uint8_t>(64, 0xAB));
        fonts[i] = std::make_unique<Font>(describe(42, "ignored", static_cast<int32_t>(sizes[i])), stream.get());
        ASSERT_NE(fonts[i]->getRenderCache(), nullptr);
        EXPECT_EQ(fonts[i]->getRenderCache()->getPixelSize(), sizes[i]);
    }
    EXPECT_EQ(registry.getFontDataCount(), 1u);
    const auto* record = registry.findFontData(Bk::UIA::makeFontKey(42, "other"));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(std::ranges::equal(record->file.bytes, faceBytes()));
    // A stream that is not a linked resource is copied: the record keeps its block.
    EXPECT_NE(record->file.owner, nullptr);

    // Same key and size: the same cache.
    BytesStream empty({});
    // An empty stream is enough once key 42 is known, and the same key and size return the
    // existing cache object.
    Font again(describe(42, "", 20), empty.get());
    EXPECT_EQ(again.getRenderCache(), fonts[1]->getRenderCache());
    // A loaded font ignores a later load.
    BytesStream more(faceBytes());
    // A font that is already loaded returns false from load and changes neither its id nor the
    // registry.
    EXPECT_FALSE(again.load(describe(43, "", 12), more.get()));
    EXPECT_EQ(again.getResourceId(), 42);
    EXPECT_EQ(registry.getFontDataCount(), 1u);
}

TEST_F(FontTest, RegistrationNeedsBytesOrAKnownKey) {
    Font unknown;
    BytesStream empty({});
    // An unknown name with no bytes registers nothing, but once known has registered "Sans", the
    // same font loads from an empty stream at a new size.
    EXPECT_FALSE(unknown.load(describe(0, "Sans", 12), empty.get()));
    EXPECT_EQ(registry.getFontDataCount(), 0u);

    BytesStream bytes(faceBytes());
    Font known;
    EXPECT_TRUE(known.load(describe(0, "Sans", 12), bytes.get()));
    BytesStream empty2({});
    EXPECT_TRUE(unknown.load(describe(0, "Sans", 15), empty2.get()));
    EXPECT_EQ(unknown.getRenderCache()->getPixelSize(), 15u);

    // Id 5 and name "5" are different keys.
    BytesStream bytes5(faceBytes());
    Font byId;
    EXPECT_TRUE(byId.load(describe(5, "", 12), bytes5.get()));
    BytesStream empty3({});
    Font byName;
    EXPECT_FALSE(byName.load(describe(0, "5", 12), empty3.get()));

    // Bytes FreeType cannot read give no cache.
    BytesStream garbage(std::vector<uint8_t>(100, 0x11));
    Font broken;
    // Unreadable bytes fail the load and leave the fallback line height of 10.
    EXPECT_FALSE(broken.load(describe(0, "Broken", 12), garbage.get()));
    EXPECT_EQ(broken.getLineHeight(), 10);

    // A description alone needs an id.
    Font noId(describe(0, "Sans", 12));
    EXPECT_EQ(noId.getRenderCache(), nullptr);
    EXPECT_FALSE(noId.load(describe(0, "Sans", 12)));
}

// A storage that promises more bytes than it delivers.
class ShortStorage : public Bk::GP::IStorage {
public:
    // Reports a good readable state, yet returns half the bytes asked for and position 1000
    // whatever seek does.
    ShortStorage() {
        mode = kModeRead;
        state = kStateGood;
    }
    uint32_t read(void*, uint32_t count) override { return count / 2; }
    uint32_t write(const void*, uint32_t) override { return 0; }
    int64_t tell() override { return 1000; }
    using IStorage::seek;
    void seek(int64_t, int32_t) override {}
};

TEST_F(FontTest, ShortReadLoadsNothing) {
    BytesStream bytes(faceBytes());
    Font known(describe(0, "Sans", 12), bytes.get());
    ShortStorage storage;
    Bk::GP::Stream stream(&storage);
    Font font;
    // Even with "Sans" registered, a short read or a stream without storage fails the load and
    // leaves no cache.
    EXPECT_FALSE(font.load(describe(0, "Sans", 12), stream));
    Bk::GP::Stream noStorage;
    EXPECT_FALSE(font.load(describe(0, "Sans", 12), noStorage));
    EXPECT_EQ(font.getRenderCache(), nullptr);
}

TEST_F(FontTest, RenderCachesOutliveTheirRegistry) {
    auto local = std::make_unique<GlyphCacheRegistry>();
    BytesStream stream(faceBytes());
    FontDescription description = describe(0, "Short-lived", 12);
    description.registry = local.get();
    Font font(description, stream.get());
    ASSERT_NE(font.getRenderCache(), nullptr);
    const int32_t before = font.getTextWidth("Wq");
    // With the registry gone, the font still measures and draws, and earlier glyphs keep the same
    // widths.
    local.reset();
    // New glyphs still rasterise: the face, its bytes and the library are still there.
    EXPECT_GT(font.getTextWidth("Zx"), 0);
    EXPECT_EQ(font.getTextWidth("Wq"), before);
    Picture picture;
    blank(picture, 30, 20);
    font.drawText(picture, Rect{0, 0, 30, 20}, "ok", 0, 0xFFFFFFFFu, 0);
    EXPECT_NE(pixelsOf(picture), std::vector<uint32_t>(30 * 20, 0xFF000000u));
}

TEST_F(FontTest, ShortenedTextFitsTheWidth) {
    auto font = makeFont(12);
    const std::string text = "A rather long label for a narrow button";
    // The default mode returns the text unchanged even at a width of 10.
    EXPECT_EQ(Bk::UIA::makeTextCallback(*font, text, 10, Bk::GP::ShortenMode{}), text);
    Bk::GP::ShortenMode cut;
    // Method 1 with a marker must fit half the full width, end with the marker and keep an
    // unchanged prefix of the text.
    cut.method = 1;
    cut.marker = "...";
    const int32_t width = font->getTextWidth(text.c_str()) / 2;
    const std::string shortened = Bk::UIA::makeTextCallback(*font, text, width, cut);
    EXPECT_LE(font->getTextWidth(shortened.c_str()), width);
    ASSERT_GT(shortened.size(), 3u);
    EXPECT_EQ(shortened.substr(shortened.size() - 3), "...");
    EXPECT_EQ(text.compare(0, shortened.size() - 3, shortened, 0, shortened.size() - 3), 0);
}

TEST(AppModuleTest, FirstModuleIsCurrentUntilItGoes) {
    // No module exists at the start; the first one constructed stays current while the second
    // exists, and none is current once both leave scope.
    ASSERT_EQ(Bk::UIA::AppModule::getCurrent(), nullptr);
    {
        ResourceModule first;
        ResourceModule second;
        EXPECT_EQ(Bk::UIA::AppModule::getCurrent(), &first);
    }
    EXPECT_EQ(Bk::UIA::AppModule::getCurrent(), nullptr);
}

TEST(AppModuleTest, OpensLinkedResourcesById) {
    ResourceModule module;
    auto stream = module.openResourceStream(kLinkedFontId, "TTFd", 1);
    ASSERT_NE(stream, nullptr);
    // The third argument becomes the stream's byte order; ids 0, -1, 0x10000 or one past the
    // linked id, and any other type name, give null.
    EXPECT_EQ(stream->getByteOrder(), 1u);
    ASSERT_NE(stream->getResourceStorage().inner(), nullptr);
    EXPECT_EQ(stream->getResourceStorage().inner()->getSize(), faceBytes().size());
    auto other = module.openResourceStream(kLinkedFontId, "TTFd", 2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getByteOrder(), 2u);
    for (int32_t id : {0, -1, 0x10000, kLinkedFontId + 1})
        EXPECT_EQ(module.openResourceStream(id, "TTFd", 1), nullptr) << id;
    EXPECT_EQ(module.openResourceStream(kLinkedFontId, "PICTURE", 1), nullptr);
}

TEST_F(FontTest, DescriptionAloneReadsTheLinkedFont) {
    // Without a current module nothing is read.
    Font orphan(describe(kLinkedFontId, "", 12));
    EXPECT_EQ(orphan.getRenderCache(), nullptr);

    ResourceModule module;
    Font font(describe(kLinkedFontId, "", 12));
    ASSERT_NE(font.getRenderCache(), nullptr);
    // The linked resource is read in place, not copied.
    const auto* record = registry.findFontData(Bk::UIA::makeFontKey(kLinkedFontId, ""));
    ASSERT_NE(record, nullptr);
    auto linked = module.openResourceStream(kLinkedFontId, "TTFd", 1);
    ASSERT_NE(linked, nullptr);
    // The record points at the resource's own memory with no owner block, unlike the copied
    // streams above.
    EXPECT_EQ(record->file.bytes.data(), linked->getResourceStorage().inner()->data());
    EXPECT_EQ(record->file.owner, nullptr);
    EXPECT_TRUE(std::ranges::equal(record->file.bytes, faceBytes()));
    EXPECT_EQ(font.getAdvance('A'), ReferenceFace(12).advance('A', false));
    // An id with no resource gives no bytes and so no font.
    Font missing(describe(kLinkedFontId + 1, "", 12));
    EXPECT_EQ(missing.getRenderCache(), nullptr);
}

TEST_F(FontTest, LinkedResourceStreamIsReadInPlace) {
    ResourceModule module;
    std::unique_ptr<Font> font;
    const uint8_t* resourceBytes = nullptr;
    {
        auto stream = module.openResourceStream(kLinkedFontId, "TTFd", 1);
        ASSERT_NE(stream, nullptr);
        resourceBytes = stream->getResourceStorage().inner()->data();
        // The stream is destroyed at the end of the block, yet the record still points at the
        // resource's memory, and scale 2 later rasterises from it at 24 pixels.
        font = std::make_unique<Font>(describe(0, "linked", 12), *stream);
    }
    // The stream is gone; the face still reads the resource's own bytes.
    const auto* record = registry.findFontData(Bk::UIA::makeFontKey(0, "linked"));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->file.bytes.data(), resourceBytes);
    EXPECT_EQ(record->file.bytes.size(), faceBytes().size());
    EXPECT_EQ(font->getAdvance('A'), ReferenceFace(12).advance('A', false));
    font->selectSize(2.0f);
    EXPECT_EQ(font->getAdvance('A'), ReferenceFace(24).advance('A', false));
}

} // namespace
