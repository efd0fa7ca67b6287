/*
 * Unit tests for Picture, PictureProperties and PictureCombiner, written with GoogleTest. Small
 * helpers size and fill a picture, read or write one raw pixel, and collect the coordinates that
 * differ from a background, so most tests compare whole pictures against explicit sets of
 * coordinates. Many tests build a reference result one pixel at a time, using blendPixel or a
 * combiner functor called directly, and require the rectangle, row and tiling paths to match it
 * word for word. Origin, clip and blending stay set on a Picture between calls, so tests that
 * reuse a picture reset them before each case.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "common/storage.h"
#include "common/stream.h"
#include "uia/monolith/src/picture.h"

using namespace Bk::UIA;
using Bk::GP::Point;
using Bk::GP::Rect;

namespace {

// Resizes, then fills with one colour, and returns the same picture so a setter can be chained
// onto it. EXPECT_TRUE records a failed resize but lets the test carry on.
Picture& sized(Picture& picture, int32_t w, int32_t h, uint32_t colour) {
    EXPECT_TRUE(picture.resize(w, h));
    picture.fill(colour);
    return picture;
}

// at and put index the raw row-major buffer with a stride of getWidth(). They ignore origin and
// clip and check no bounds, so callers must keep x and y inside the picture.
uint32_t at(const Picture& p, int32_t x, int32_t y) { return p.getPixels()[y * p.getWidth() + x]; }
void put(Picture& p, int32_t x, int32_t y, uint32_t c) { p.getPixels()[y * p.getWidth() + x] = c; }

// The pixels that differ from `background`.
std::set<std::pair<int, int>> changed(const Picture& p, uint32_t background) {
    // An ordered set, so EXPECT_EQ compares it to an expected set no matter what order the pixels
    // were visited in.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < p.getHeight(); ++y)
        for (int x = 0; x < p.getWidth(); ++x)
            if (at(p, x, y) != background) out.insert({x, y});
    return out;
}

// ---- blend rules --------------------------------------------------------------------------------

struct BlendCase {
    const char* name;
    // The colour being drawn onto the single destination pixel.
    uint32_t colour;
    uint32_t destination;
    // Passed to setBlending before any drawing.
    bool blending;
    // Word expected after blendPixel. It differs from viaFillRect only in ClearOverClear:
    // blendPixel gives 0x00000000 there, while fillRect leaves the destination 0x00445566 alone.
    uint32_t viaBlendPixel;
    uint32_t viaFillRect; // fillRect ignores alpha 0
};

class BlendRule : public testing::TestWithParam<BlendCase> {};

TEST_P(BlendRule, GivesExactWord) {
    const BlendCase& c = GetParam();
    Picture p;
    // setBlending is chained onto the reference that sized returns.
    sized(p, 1, 1, c.destination).setBlending(c.blending);
    p.blendPixel(0, 0, c.colour);
    EXPECT_EQ(at(p, 0, 0), c.viaBlendPixel);
    // Each operation draws on the same pixel, so the destination is restored before the next one
    // is checked.
    p.fill(c.destination);
    p.fillRect(0, 0, 1, 1, c.colour);
    EXPECT_EQ(at(p, 0, 0), c.viaFillRect);
    p.fill(c.destination);
    // A one-pixel horizontal line must follow the same rule as fillRect.
    p.drawHorizontalLine(0, 0, 1, c.colour);
    EXPECT_EQ(at(p, 0, 0), c.viaFillRect);
}

// The name lambda turns each case's name into the test name. In HalfOverOpaque, colour 0x80FF0000
// over opaque blue 0xFF0000FF is expected to give 0xFF80007F: alpha stays 0xFF, red rises to 0x80
// and blue falls to 0x7F. BlendingDropsAlpha shows the same pair with blending on giving alpha 0.
// Over a destination of alpha 0, the colour is stored unchanged.
INSTANTIATE_TEST_SUITE_P(
    Picture, BlendRule,
    testing::Values(BlendCase{"ClearOverClear", 0x00112233, 0x00445566, false, 0x00000000, 0x00445566},
                    BlendCase{"ClearOverVisible", 0x00112233, 0x80445566, false, 0x80445566, 0x80445566},
                    BlendCase{"HalfOverOpaque", 0x80FF0000, 0xFF0000FF, false, 0xFF80007F, 0xFF80007F},
                    BlendCase{"HalfOverTransparent", 0x80FF8040, 0x00123456, false, 0x80FF8040, 0x80FF8040},
                    BlendCase{"OpaqueIsStored", 0xFF123456, 0x80ABCDEF, false, 0xFF123456, 0xFF123456},
                    BlendCase{"BlendingDropsAlpha", 0x80FF0000, 0xFF0000FF, true, 0x007F007F, 0x007F007F},
                    BlendCase{"BlendingClearKeeps", 0x00FF0000, 0xFF0000FF, true, 0xFF0000FF, 0xFF0000FF},
                    BlendCase{"BlendingOpaqueStored", 0xFF010203, 0x00000000, true, 0xFF010203, 0xFF010203}),
    [](const auto& info) { return std::string(info.param.name); });

// Alphas 0 and 255 often, so that every shortcut is met.
uint32_t randomPixel(std::mt19937& random) {
    // The top byte modulo 4 picks the alpha. 0 gives alpha 0, 1 gives 0xFF, and 2 or 3 keep the
    // byte itself. For example, a top byte of 0x85 gives alpha 0xFF and 0x86 gives alpha 0x86, so
    // about half the pixels hit the transparent or opaque cases.
    const uint32_t v = random();
    const uint32_t a = (v >> 24) % 4 == 0 ? 0 : (v >> 24) % 4 == 1 ? 0xFF : v >> 24;
    return a << 24 | (v & 0x00FFFFFF);
}

// Each rectangle through the origin and clip; fillRect must change what blendPixel would, pixel
// for pixel, and nothing else.
TEST(Picture, FillRectMatchesBlendPixelOnEveryPixel) {
    // Rectangle in origin-relative coordinates, plus the origin to set and an optional clip. The
    // cases cover a single pixel, widths 16 and 17, rectangles running off every edge, and clips
    // that reach past the picture.
    struct Case {
        int32_t x, y, w, h;
        Point origin;
        bool clipping;
        Rect clip;
    } cases[] = {
        {0, 0, 41, 23, {0, 0}, false, {}},     {3, 2, 1, 1, {0, 0}, false, {}},
        {5, 1, 16, 3, {0, 0}, false, {}},      {5, 1, 17, 3, {0, 0}, false, {}},
        {-7, -3, 33, 30, {2, 1}, false, {}},   {30, 20, 40, 40, {0, 0}, false, {}},
        {0, 0, 41, 23, {4, 3}, true, {-1, 0, 30, 19}}, {10, 5, 21, 9, {0, 0}, true, {11, 6, 12, 20}},
    };
    // One opaque alpha, then translucent alphas near 0, near 0xFF and in between.
    const uint32_t colours[] = {0xFF3A7BC4, 0x80FF8040, 0x01FFFFFF, 0xFE102030, 0x3C000000};
    std::mt19937 random(11);
    Picture before, p, reference;
    // All three pictures are 41×23. The memcpy and memcmp sizes below assume exactly that, at 4
    // bytes per pixel.
    for (Picture* q : {&before, &p, &reference}) sized(*q, 41, 23, 0);
    // Random, fixed-seed starting pixels, copied into p and reference before every combination.
    for (int i = 0; i < 41 * 23; ++i) before.getPixels()[i] = randomPixel(random);
    for (const Case& c : cases) {
        for (uint32_t colour : colours) {
            for (bool blending : {false, true}) {
                // Both pictures get identical pixels and state. Origin and clip left by the
                // previous case are cleared before this case's values are set.
                for (Picture* q : {&p, &reference}) {
                    std::memcpy(q->getPixels(), before.getPixels(), 41 * 23 * 4);
                    q->setBlending(blending);
                    q->resetOrigin();
                    q->resetClip();
                    q->setOrigin(c.origin);
                    if (c.clipping) q->setClipRect(c.clip);
                }
                p.fillRect(c.x, c.y, c.w, c.h, colour);
                // Without clipping, the drawable area in origin-relative coordinates is the
                // picture shifted by the origin. Origin (2,1) gives {-2,-1,39,22}. With clipping,
                // getClipRect already reports origin-relative bounds.
                const Rect drawable = c.clipping ? reference.getClipRect()
                                                 : Rect{-c.origin.x, -c.origin.y, 41 - c.origin.x, 23 - c.origin.y};
                // Reference result: blendPixel on each drawable pixel of the rectangle. Pixels
                // outside it must stay as they were.
                for (int32_t y = c.y; y < c.y + c.h; ++y)
                    for (int32_t x = c.x; x < c.x + c.w; ++x)
                        if (drawable.contains({x, y})) reference.blendPixel(x, y, colour);
                // Whole buffers are compared, so a stray write anywhere in the picture fails the
                // case.
                ASSERT_EQ(std::memcmp(p.getPixels(), reference.getPixels(), 41 * 23 * 4), 0)
                    << c.x << "," << c.y << " " << c.w << "x" << c.h << " colour " << std::hex << colour
                    << (blending ? " blending" : "");
            }
        }
    }
}

TEST(Picture, FillCoversOddSizes) {
    // Sizes from one pixel up to a wide odd row, with widths on either side of 16, so every pixel
    // of each row must be filled.
    for (const auto& [w, h] : {std::pair{1, 1}, {15, 1}, {16, 1}, {17, 3}, {627, 5}}) {
        Picture p;
        sized(p, w, h, 0x12345678);
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(p.getPixels()[i], 0x12345678u) << w << "x" << h << " at " << i;
    }
}

// ---- clip and origin ----------------------------------------------------------------------------

TEST(Picture, FillRectHonoursOriginAndClip) {
    Picture p;
    sized(p, 20, 20, 0);
    p.setOrigin({10, 10});
    p.setClipRect({-5, -5, 5, 5});
    // With origin (10,10), the rectangle covers pixels 0..11. The clip {-5,-5,5,5} covers pixels
    // 5..14, so only the 7×7 square 5..11 changes.
    p.fillRect(-10, -10, 12, 12, 0xFFFFFFFF);
    std::set<std::pair<int, int>> expected;
    for (int y = 5; y < 12; ++y)
        for (int x = 5; x < 12; ++x) expected.insert({x, y});
    EXPECT_EQ(changed(p, 0), expected);
}

TEST(Picture, ClipStaysOnItsPixelsWhenTheOriginMoves) {
    Picture p;
    sized(p, 20, 20, 0);
    p.setOrigin({10, 10});
    p.setClipRect({-5, -5, 5, 5});
    p.setOrigin({2, 3});
    // setOrigin is absolute, not cumulative, and the clip keeps its pixels 5..14. Seen from origin
    // (2,3), those pixels are x 3..12 and y 2..11.
    EXPECT_EQ(p.getClipRect(), (Rect{3, 2, 13, 12}));
    p.resetOrigin();
    EXPECT_EQ(p.getClipRect(), (Rect{5, 5, 15, 15}));
    EXPECT_TRUE(p.isClipping());
    // A clip reaching past the picture is clamped to it: {-100,8,100,100} becomes {0,8,20,20}.
    p.setClipRect({-100, 8, 100, 100});
    EXPECT_EQ(p.getClipRect(), (Rect{0, 8, 20, 20}));
    // Resizing drops both the clip and the origin, and the clip then reports the whole new
    // picture.
    p.resize(30, 10);
    EXPECT_FALSE(p.isClipping());
    EXPECT_EQ(p.getClipRect(), (Rect{0, 0, 30, 10}));
    EXPECT_EQ(p.getOrigin(), (Point{0, 0}));
}

TEST(Picture, ClipRectKeepsOrientationAndReportsMoves) {
    Picture p;
    sized(p, 10, 10, 0);
    // Right is less than left here. clipRect clamps each edge to the 10×10 picture but keeps the
    // reversed order, so 15 becomes 10 and -3 becomes 0.
    Rect r{15, 2, -3, 12};
    // Starting values of 99 show that clipRect writes both outputs. dy is 0 because the top edge,
    // 2, needs no clamping.
    int32_t dx = 99, dy = 99;
    EXPECT_TRUE(p.clipRect(r, &dx, &dy));
    EXPECT_EQ(r, (Rect{10, 2, 0, 10}));
    EXPECT_EQ(dx, -3);
    EXPECT_EQ(dy, 0);
    Rect outside{20, 20, 30, 30};
    EXPECT_FALSE(p.clipRect(outside));
}

// Operations the caller cannot clip stay inside the picture; in-bounds pixels behave as before.
TEST(Picture, UnclippedOperationsStayInsideThePicture) {
    Picture p;
    sized(p, 4, 4, 0);
    // The header sits just before the pixels in the same block, so filling it with 0xA5 lets the
    // check at the end catch writes that land before the first pixel.
    std::memset(p.getBlock(), 0xA5, p.getHeaderSize());
    // The rectangle covers the whole 4×4 picture and more, so every pixel must turn green and
    // nothing outside the pixel buffer may change.
    p.drawPoints({-2, -2, 6, 6}, 0xFF00FF00);
    EXPECT_EQ(changed(p, 0xFF00FF00).size(), 0u);
    p.fill(0);
    // Coordinates just past each edge, and one far negative, must write nothing.
    for (auto [x, y] : {std::pair{-1, 0}, {4, 0}, {0, -1}, {0, 4}, {-100000, 7}}) p.blendPixel(x, y, 0xFFFFFFFF);
    EXPECT_EQ(changed(p, 0).size(), 0u);
    p.setOrigin({2, 2});
    // With origin (2,2), (1,1) is pixel (3,3) and gets drawn, while (2,2) is pixel (4,4), outside
    // and ignored.
    p.blendPixel(1, 1, 0xFFFFFFFF);
    p.blendPixel(2, 2, 0xFFFFFFFF);
    // The rectangle covers pixel x -8..0 and y -8..1.
    p.fillRect(-10, -10, 9, 10, 0xFF0000FF); // only column 0, rows 0 and 1, are inside
    // At origin y 2, this line lies on pixel row 0 and runs from x -8 to 12, so only pixels 0..3
    // of row 0 change.
    p.drawIntegerLine(-10, -2, 10, -2, 0xFF00FF00);
    EXPECT_EQ(changed(p, 0), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {3, 3}}));
    for (uint32_t i = 0; i < p.getHeaderSize(); ++i) ASSERT_EQ(p.getBlock()[i], 0xA5) << i;
    // A picture never sized has no pixels. fill on it must simply return.
    Picture empty;
    empty.fill(0xFFFFFFFF);
}

// ---- storage ------------------------------------------------------------------------------------

TEST(Picture, AllocatePixelsKeepsOrReplacesTheBlock) {
    Picture p;
    ASSERT_TRUE(p.allocatePixels(4, 4, false));
    // 4×4 pixels at 4 bytes each add 64 bytes to the header. The pixels start 40 bytes into the
    // block.
    EXPECT_EQ(p.getCapacity(), Picture::kHeaderSize + 64);
    EXPECT_EQ(p.getHeaderSize(), 40u);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(p.getPixels()), p.getBlock() + 40);
    // A smaller request without force keeps the larger block.
    ASSERT_TRUE(p.allocatePixels(2, 2, false));
    EXPECT_EQ(p.getCapacity(), Picture::kHeaderSize + 64); // smaller, not forced: kept
    // With force, the block shrinks to exactly the 16 bytes that 2×2 pixels need.
    ASSERT_TRUE(p.allocatePixels(2, 2, true));
    EXPECT_EQ(p.getCapacity(), Picture::kHeaderSize + 16);
    // Growing past what the block holds reallocates to the exact size, 36 bytes for 3×3.
    ASSERT_TRUE(p.allocatePixels(3, 3, false));
    EXPECT_EQ(p.getCapacity(), Picture::kHeaderSize + 36);
    // A negative size fails and leaves no storage: capacity 0 and no pixel pointer.
    EXPECT_FALSE(p.allocatePixels(-1, 3, false));
    EXPECT_EQ(p.getCapacity(), 0u);
    EXPECT_EQ(p.getPixels(), nullptr);
}

// ---- primitives ---------------------------------------------------------------------------------

struct LineCase {
    const char* name;
    int x1, y1, x2, y2;
    Rect clip; // empty: clipping off
    // Exact set of pixels the line must change on an 8×8 black picture.
    std::set<std::pair<int, int>> pixels;
};

class IntegerLine : public testing::TestWithParam<LineCase> {};

TEST_P(IntegerLine, DrawsThesePixels) {
    const LineCase& c = GetParam();
    Picture p;
    sized(p, 8, 8, 0);
    // The clip is set only for cases that give one. Otherwise the whole picture is drawable.
    if (!c.clip.isEmpty()) p.setClipRect(c.clip);
    p.drawIntegerLine(c.x1, c.y1, c.x2, c.y2, 0xFFFFFFFF);
    EXPECT_EQ(changed(p, 0), c.pixels);
}

// The start pixel is drawn and the end pixel is not. XMajor from (0,0) to (5,2) stops at x 4,
// Backwards includes (5,2) but not (0,0), and a zero-length line draws nothing. ClampedToClip
// stops at x 2, one short of the clip's last column, 3.
INSTANTIATE_TEST_SUITE_P(
    Picture, IntegerLine,
    testing::Values(LineCase{"XMajor", 0, 0, 5, 2, {}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}}},
                    LineCase{"YMajor", 0, 0, 2, 5, {}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}}},
                    LineCase{"Backwards", 5, 2, 0, 0, {}, {{5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}}},
                    LineCase{"Point", 3, 3, 3, 3, {}, {}},
                    LineCase{"ClampedToClip", 0, 1, 8, 1, {0, 0, 4, 4}, {{0, 1}, {1, 1}, {2, 1}}},
                    LineCase{"WhollyOutsideClip", 5, 0, 7, 3, {0, 0, 4, 4}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Picture, InvertRectTwiceRestores) {
    Picture p;
    sized(p, 5, 5, 0x80123456);
    put(p, 2, 2, 0xFF000000);
    // Colour bits are inverted and alpha is kept: 0x80123456 becomes 0x80EDCBA9 and 0xFF000000
    // becomes 0xFFFFFFFF. Pixel (0,0) is outside the rectangle and stays the same.
    p.invertRect(1, 1, 3, 3);
    EXPECT_EQ(at(p, 1, 1), 0x80EDCBA9u);
    EXPECT_EQ(at(p, 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(at(p, 0, 0), 0x80123456u);
    // A second inversion restores every pixel, so only the pixel set by put still differs from the
    // fill.
    p.invertRect(1, 1, 3, 3);
    EXPECT_EQ(changed(p, 0x80123456), (std::set<std::pair<int, int>>{{2, 2}}));
    EXPECT_EQ(at(p, 2, 2), 0xFF000000u);
}

TEST(Picture, DrawFrameDrawsTheEdgesTheClipLeaves) {
    Picture p;
    sized(p, 8, 8, 0);
    // drawFrame takes x, y, width and height. This frame covers columns 1..5 and rows 1..4, and
    // its inside stays untouched.
    p.drawFrame(1, 1, 5, 4, 0xFFFFFFFF);
    std::set<std::pair<int, int>> outline;
    for (int x = 1; x < 6; ++x) outline.insert({x, 1}), outline.insert({x, 4});
    for (int y = 2; y < 4; ++y) outline.insert({1, y}), outline.insert({5, y});
    EXPECT_EQ(changed(p, 0), outline);

    p.fill(0);
    // The clip starts at row 2, so the top edge is left out while the sides and bottom remain.
    p.setClipRect({0, 2, 8, 8});
    p.drawFrame(1, 1, 5, 4, 0xFFFFFFFF);
    outline.erase({1, 1});
    for (int x = 1; x < 6; ++x) outline.erase({x, 1});
    EXPECT_EQ(changed(p, 0), outline);
}

TEST(Picture, AntiAliasedLineCoversItsPixels) {
    Picture p;
    sized(p, 8, 8, 0xFF000000);
    // A horizontal line from 1.0 to 6.0 at row 2 gives full colour on pixels 2..5. Each end pixel
    // gets half coverage, red 0x7F, so exactly 6 pixels change.
    p.drawLine(1.0f, 2.0f, 6.0f, 2.0f, 0xFFFF0000);
    for (int x = 2; x <= 5; ++x) EXPECT_EQ(at(p, x, 2), 0xFFFF0000u) << x;
    EXPECT_EQ(at(p, 1, 2), 0xFF7F0000u); // half the end pixel
    EXPECT_EQ(at(p, 6, 2), 0xFF7F0000u);
    EXPECT_EQ(changed(p, 0xFF000000).size(), 6u);

    // Steep, and never outside the clip.
    sized(p, 8, 8, 0xFF000000);
    // The clip keeps rows 0..3, so the vertical line may only touch column 3 above row 4.
    p.setClipRect({0, 0, 8, 4});
    p.drawLine(3.0f, 0.0f, 3.0f, 7.0f, 0xFF00FF00);
    for (auto [x, y] : changed(p, 0xFF000000)) {
        EXPECT_EQ(x, 3);
        EXPECT_LT(y, 4);
    }
    EXPECT_EQ(at(p, 3, 2), 0xFF00FF00u);
}

TEST(Picture, FlipVerticallySwapsRows) {
    Picture p;
    sized(p, 1, 3, 0);
    // Raw values 1, 2 and 3 mark the rows so that their reversed order can be checked.
    put(p, 0, 0, 1);
    put(p, 0, 1, 2);
    put(p, 0, 2, 3);
    p.flipVertically();
    EXPECT_EQ(at(p, 0, 0), 3u);
    EXPECT_EQ(at(p, 0, 1), 2u);
    EXPECT_EQ(at(p, 0, 2), 1u);
}

// ---- properties ---------------------------------------------------------------------------------

struct CountingProperties : PictureProperties {
    // Counts each call of onPropertiesChanged.
    int changes = 0;
    void onPropertiesChanged() override { ++changes; }
};

TEST(PictureProperties, FixedBitsAreIndependent) {
    CountingProperties p;
    // Each of the six setter calls here changes a value, and the count at the end expects one
    // notification for each.
    p.setFixedVertical(true);
    p.setFixedHorizontal(true);
    p.setFixedVertical(false);
    EXPECT_EQ(p.getFixedFlags(), PictureProperties::kFixedHorizontal);
    p.setFixedVertical(true);
    p.setFixedHorizontal(false);
    EXPECT_EQ(p.getFixedFlags(), PictureProperties::kFixedVertical);
    // Horizontal animations set layout 2. makeStrip below treats layout 1 as vertical.
    p.setAnimationsHorizontal(true);
    EXPECT_EQ(p.getAnimationLayout(), 2);
    EXPECT_EQ(p.changes, 6);
}

TEST(PictureProperties, StreamRoundTripInBothByteOrders) {
    // Runs once with kLittleEndian and once with order 0. The byte index checks treat order 1 as
    // little-endian.
    for (uint32_t order : {Bk::GP::Stream::kLittleEndian, 0u}) {
        CountingProperties in;
        in.setHasTransparency(true);
        in.setAnimationLayout(2);
        in.setAnimations(7);
        in.setFixedVertical(true);
        in.setFixedTop(-3);
        in.setFixedBottom(4);
        in.setFixedLeft(5);
        in.setFixedRight(0x01020304);
        Bk::GP::MemoryStorage storage(64, 2.0f);
        Bk::GP::Stream stream(&storage);
        stream.setByteOrder(order);
        ASSERT_TRUE(in.writeTo(stream));
        // 33 bytes in all. The 4-byte version comes first, then one byte for the transparency
        // flag, and fixedRight ends the record at byte 32.
        ASSERT_EQ(storage.getSize(), 33u);
        const uint8_t* bytes = storage.data();
        EXPECT_EQ(bytes[order == 1 ? 0 : 3], 1); // version
        EXPECT_EQ(bytes[4], 1);                  // the flag, one byte
        // The low byte of fixedRight, 0x04, comes first in little-endian order (byte 29) and last
        // otherwise (byte 32).
        EXPECT_EQ(bytes[order == 1 ? 29 : 32], 0x04);

        // The same stream reads back from the start of its storage.
        storage.seek(int64_t{0}, Bk::GP::IStorage::kBegin);
        CountingProperties out;
        ASSERT_TRUE(out.readFrom(stream));
        // Reading sets every property but sends one notification, not one per field.
        EXPECT_EQ(out.changes, 1);
        EXPECT_TRUE(out.getHasTransparency());
        EXPECT_EQ(out.getAnimationLayout(), 2);
        EXPECT_EQ(out.getAnimations(), 7u);
        EXPECT_EQ(out.getFixedFlags(), 1u);
        EXPECT_EQ(out.getFixedTop(), -3);
        EXPECT_EQ(out.getFixedBottom(), 4);
        EXPECT_EQ(out.getFixedLeft(), 5);
        EXPECT_EQ(out.getFixedRight(), 0x01020304);
    }
}

// ---- combiners ----------------------------------------------------------------------------------

enum class Kind { Blend, Copy, Dye };

// One combiner case. dye is used only for Kind::Dye, and the source and destination are single
// pixels.
struct CombineCase {
    const char* name;
    Kind kind;
    uint32_t dye;
    uint32_t destination;
    uint32_t source;
    uint32_t expected;
};

class CombinerRule : public testing::TestWithParam<CombineCase> {};

// Sends the call to one of the three combiner types. Only the dye combiner is built with a colour.
// A null rect is passed through as given.
void combineWith(Kind kind, uint32_t dye, Picture& dst, int x, int y, const Picture& src, uint32_t frame,
                 const Rect* rect = nullptr) {
    switch (kind) {
    case Kind::Blend:
        PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>().combine(dst, x, y, src, frame, rect);
        break;
    case Kind::Copy:
        PictureCombiner<PictureCombinerFunctors::CopySource>().combine(dst, x, y, src, frame, rect);
        break;
    case Kind::Dye:
        PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>(dye).combine(dst, x, y, src, frame, rect);
        break;
    }
}

TEST_P(CombinerRule, GivesExactWord) {
    const CombineCase& c = GetParam();
    Picture dst, src;
    sized(dst, 1, 1, c.destination);
    sized(src, 1, 1, c.source);
    combineWith(c.kind, c.dye, dst, 0, 0, src, 0);
    EXPECT_EQ(at(dst, 0, 0), c.expected);
}

// Blend keeps the destination alpha and leaves a transparent destination unchanged. Opaque green
// over a 0x80 destination is expected to give 0x80008000. Dye uses only the mask's alpha, scaled
// by the dye's own alpha: mask 0x80 with opaque red, or mask 0xFF with dye alpha 0x80, both give
// the 0xFF80007F seen in HalfOverOpaque. Into a transparent destination, the dye writes its colour
// but the alpha stays 0.
INSTANTIATE_TEST_SUITE_P(
    Picture, CombinerRule,
    testing::Values(CombineCase{"BlendOpaque", Kind::Blend, 0, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF},
                    CombineCase{"BlendHalf", Kind::Blend, 0, 0xFF0000FF, 0x80FF0000, 0xFF80007F},
                    CombineCase{"BlendKeepsDestinationAlpha", Kind::Blend, 0, 0x80000000, 0xFF00FF00, 0x80008000},
                    CombineCase{"BlendIntoTransparent", Kind::Blend, 0, 0x00123456, 0xFFFFFFFF, 0x00123456},
                    CombineCase{"BlendClearSource", Kind::Blend, 0, 0xFF123456, 0x00FFFFFF, 0xFF123456},
                    CombineCase{"CopyWholeWord", Kind::Copy, 0, 0xFF123456, 0x12345678, 0x12345678},
                    CombineCase{"CopyIntoTransparent", Kind::Copy, 0, 0x00000000, 0x80FFFFFF, 0x80FFFFFF},
                    CombineCase{"DyeHalfMask", Kind::Dye, 0xFFFF0000, 0xFF0000FF, 0x80FFFFFF, 0xFF80007F},
                    CombineCase{"DyeIgnoresSourceColour", Kind::Dye, 0xFFFF0000, 0xFF0000FF, 0x80000000, 0xFF80007F},
                    CombineCase{"DyeAlphaWeighs", Kind::Dye, 0x80FF0000, 0xFF0000FF, 0xFF000000, 0xFF80007F},
                    CombineCase{"DyeIntoTransparent", Kind::Dye, 0xFFFF0000, 0x00000000, 0xFF000000, 0x00FF0000}),
    [](const auto& info) { return std::string(info.param.name); });

// Whole rows go through wide paths; every pixel must still follow the one-pixel rule.
TEST(PictureCombiner, RowsFollowThePixelRule) {
    std::mt19937 random(5);
    Picture dst, src, before;
    for (Picture* p : {&dst, &src, &before}) sized(*p, 37, 9, 0);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 37; ++x) {
            // Alphas 0 and 255 often, so that every shortcut is met.
            auto pick = [&] {
                const uint32_t v = random();
                const uint32_t a = (v >> 24) % 4 == 0 ? 0 : (v >> 24) % 4 == 1 ? 0xFF : v >> 24;
                return a << 24 | (v & 0x00FFFFFF);
            };
            // Row 3 gets alpha 0 in every pixel, so a whole row of transparent source is covered.
            // The other rows mix 0, 0xFF and other alphas.
            put(src, x, y, y == 3 ? (random() & 0x00FFFFFF) : pick()); // row 3 wholly clear
            put(before, x, y, pick());
        }
    const PictureCombinerFunctors::BlendUsingAlpha blend;
    const PictureCombinerFunctors::DyeUsingAlphaMask dye(0xB0C08040);
    for (Kind kind : {Kind::Blend, Kind::Dye}) {
        for (int i = 0; i < 37 * 9; ++i) dst.getPixels()[i] = before.getPixels()[i];
        // A full-size combine at (0,0), compared against the functor applied to each pixel's saved
        // destination and source.
        combineWith(kind, dye.dye, dst, 0, 0, src, 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 37; ++x) {
                const uint32_t expected = kind == Kind::Blend ? blend(at(before, x, y), at(src, x, y))
                                                              : dye(at(before, x, y), at(src, x, y));
                ASSERT_EQ(at(dst, x, y), expected) << x << "," << y;
            }
    }
    // Over every source alpha: the destination alpha is kept, a transparent destination never changes.
    for (uint32_t a = 0; a < 256; ++a) {
        // Opaque destination alpha survives every source alpha, and a fully transparent
        // destination is never touched.
        ASSERT_EQ(blend(0xFF123456, a << 24 | 0x00ABCDEF) & 0xFF000000, 0xFF000000u);
        ASSERT_EQ(blend(0x00123456, a << 24 | 0x00ABCDEF), 0x00123456u);
    }
    EXPECT_EQ(blend(0xFF123456, 0x00ABCDEF), 0xFF123456u);
    EXPECT_EQ(blend(0xFF123456, 0xFFABCDEF), 0xFFABCDEFu);
}

TEST(PictureCombiner, CombineClipsAndShiftsTheSource) {
    Picture dst, src;
    sized(dst, 6, 6, 0);
    sized(src, 3, 3, 0);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) put(src, x, y, 0xFF000000u | (x << 8) | y);
    dst.setClipRect({0, 0, 6, 6});
    // Placed at (-1,-2), only source row 2, columns 1 and 2, falls inside. They land at (0,0) and
    // (1,0) as 0xFF000102 and 0xFF000202.
    combineWith(Kind::Copy, 0, dst, -1, -2, src, 0);
    EXPECT_EQ(changed(dst, 0), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}}));
    EXPECT_EQ(at(dst, 0, 0), 0xFF000102u);
    EXPECT_EQ(at(dst, 1, 0), 0xFF000202u);
    // Without clipping the picture's edge still holds; a source rectangle beyond the source is cut.
    dst.resetClip();
    dst.fill(0);
    // A source rectangle {1,1,9,9} is cut to source pixels 1..2 and placed at (4,4). Pixel (5,5)
    // therefore shows source (2,2).
    const Rect part{1, 1, 9, 9};
    combineWith(Kind::Copy, 0, dst, 4, 4, src, 0, &part);
    EXPECT_EQ(changed(dst, 0), (std::set<std::pair<int, int>>{{4, 4}, {5, 4}, {4, 5}, {5, 5}}));
    EXPECT_EQ(at(dst, 5, 5), 0xFF000202u);
}

// Frames of distinct colours; frame i has colour 0xFF000000 + i + 1.
void makeStrip(Picture& src, int32_t layout, uint32_t frames, int32_t frameSize) {
    // Layout 1 stacks frames vertically. Any other layout lays them out side by side.
    const bool vertical = layout == 1;
    sized(src, vertical ? frameSize : frameSize * static_cast<int32_t>(frames),
          vertical ? frameSize * static_cast<int32_t>(frames) : frameSize, 0);
    src.setAnimationLayout(layout);
    src.setAnimations(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const int32_t offset = static_cast<int32_t>(i) * frameSize;
        // drawPoints fills the frame's rectangle with its colour.
        src.drawPoints(vertical ? Rect{0, offset, frameSize, offset + frameSize}
                                : Rect{offset, 0, offset + frameSize, frameSize},
                       0xFF000000u + i + 1);
    }
}

TEST(PictureCombiner, FramesAreClampedAndOffsetByLayout) {
    for (int32_t layout : {1, 2}) {
        Picture src, dst;
        makeStrip(src, layout, 3, 4);
        EXPECT_EQ(src.getAnimationFrameWidth(), 4);
        EXPECT_EQ(src.getAnimationFrameHeight(), 4);
        // Frame 5 is past the last of 3 frames and is clamped to frame 2, colour 3.
        for (auto [frame, colour] : {std::pair{0u, 1u}, {1u, 2u}, {2u, 3u}, {5u, 3u}}) {
            sized(dst, 4, 4, 0);
            combineWith(Kind::Copy, 0, dst, 0, 0, src, frame);
            EXPECT_EQ(changed(dst, 0xFF000000u + colour).size(), 0u) << layout << " frame " << frame;
        }
    }
    // With 0 or 1 animations, a frame is the whole 3×6 picture.
    Picture zero, one;
    sized(zero, 3, 6, 0);
    sized(one, 3, 6, 0);
    one.setAnimations(1);
    EXPECT_EQ(zero.getAnimationFrameHeight(), one.getAnimationFrameHeight());
    EXPECT_EQ(zero.getAnimationFrameWidth(), one.getAnimationFrameWidth());
    EXPECT_EQ(one.getAnimationFrameHeight(), 6);
}

// ---- nine-patch ---------------------------------------------------------------------------------

// A 6×6 source with margins 2: every pixel names its own coordinates.
void makeNinePatch(Picture& src) {
    // Colours use the same x/y encoding as in CombineClipsAndShiftsTheSource. Margins of 2 on a
    // 6-pixel side leave a centre of 2 pixels.
    sized(src, 6, 6, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) put(src, x, y, 0xFF000000u | (x << 8) | y);
    src.setFixedVertical(true);
    src.setFixedHorizontal(true);
    src.setFixedTop(2);
    src.setFixedBottom(2);
    src.setFixedLeft(2);
    src.setFixedRight(2);
}

// Source coordinate of destination offset v along an axis of `size` with margins 2 and centre 2.
int sourceAt(int v, int size) { return v < 2 ? v : v >= size - 2 ? 6 - (size - v) : 2 + (v - 2) % 2; }

TEST(PictureCombiner, NinePatchPlacesCornersAndTilesEdgesAndCentre) {
    Picture src, dst;
    makeNinePatch(src);
    sized(dst, 24, 16, 0);
    // The 20×12 area at (2,2) keeps the 2-pixel corners and tiles the centre columns 2,3 and rows
    // 2,3. sourceAt maps destination offset 7 on a 20-wide axis to 2+(5%2)=3, and offset 19 to
    // 6-(20-19)=5.
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineStretched(dst, {2, 2, 22, 14}, src, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inside = x >= 2 && x < 22 && y >= 2 && y < 14;
            const uint32_t expected =
                inside ? 0xFF000000u | (sourceAt(x - 2, 20) << 8) | sourceAt(y - 2, 12) : 0u;
            ASSERT_EQ(at(dst, x, y), expected) << x << "," << y;
        }
    // The call must leave the destination with no clip, just as it started.
    EXPECT_FALSE(dst.isClipping());
}

TEST(PictureCombiner, ClippedNinePatchKeepsTilesAnchored) {
    Picture src, dst;
    makeNinePatch(src);
    sized(dst, 24, 16, 0);
    dst.setClipRect({0, 0, 24, 10});
    const Rect only{5, 5, 13, 13};
    // The extra rect and the clip only limit which pixels are written, to x 5..12 and y 5..9.
    // Tiles still count from the area's corner at (2,2), hence sourceAt(x - 2, ...).
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineStretched(dst, {2, 2, 22, 14}, src, 0, &only);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inside = x >= 5 && x < 13 && y >= 5 && y < 10;
            const uint32_t expected =
                inside ? 0xFF000000u | (sourceAt(x - 2, 20) << 8) | sourceAt(y - 2, 12) : 0u;
            ASSERT_EQ(at(dst, x, y), expected) << x << "," << y;
        }
    EXPECT_TRUE(dst.isClipping());
    // The caller's clip is back unchanged afterwards.
    EXPECT_EQ(dst.getClipRect(), (Rect{0, 0, 24, 10}));
}

TEST(PictureCombiner, NinePatchLeavesOutTransparentPatches) {
    Picture src, dst;
    makeNinePatch(src);
    // Makes the top-edge patch, x 2..3 and y 0..1, fully transparent.
    src.drawPoints({2, 0, 4, 2}, 0x00FFFFFF); // top edge: clear
    src.findTransparentPatches();
    // Without hasTransparency, no masks are recorded.
    EXPECT_TRUE(src.getTransparentPatchMasks().empty()); // only with hasTransparency
    src.setHasTransparency(true);
    src.findTransparentPatches();
    ASSERT_EQ(src.getTransparentPatchMasks().size(), 1u);
    // Bit 1 marks the top-edge patch as transparent. The next test treats bit 4 as the centre, out
    // of 9 bits.
    EXPECT_EQ(src.getTransparentPatchMask(0), 1u << 1);
    sized(dst, 20, 12, 0xFF0000FF);
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineStretched(dst, {0, 0, 20, 12}, src, 0);
    // The transparent top edge is skipped entirely, so the blue background stays. A Copy combiner
    // would otherwise have written the clear pixels.
    for (int x = 2; x < 18; ++x) EXPECT_EQ(at(dst, x, 0), 0xFF0000FFu) << x;
    EXPECT_EQ(at(dst, 0, 0), 0xFF000000u);
    EXPECT_EQ(at(dst, 2, 2), 0xFF000202u);
}

TEST(PictureCombiner, NegativeMarginsStayInsideTheSource) {
    Picture src, dst;
    sized(src, 4, 4, 0xFF00FF00);
    src.setHasTransparency(true);
    src.setFixedHorizontal(true);
    // Margins of -3 on a 4-wide source. The mask check shows every pixel counted in the centre,
    // with the other eight patches marked transparent.
    src.setFixedLeft(-3);
    src.setFixedRight(-3);
    src.findTransparentPatches();
    EXPECT_EQ(src.getTransparentPatchMask(0), 511u & ~(1u << 4)); // every pixel falls in the centre
    sized(dst, 10, 10, 0);
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineStretched(dst, {0, 0, 10, 10}, src, 0);
    // Whatever is drawn must come from the source's green, never from outside it.
    for (auto [x, y] : changed(dst, 0)) EXPECT_EQ(at(dst, x, y), 0xFF00FF00u);
}

TEST(PictureCombiner, NinePatchWithoutCentreDrawsNothing) {
    Picture src, dst;
    makeNinePatch(src);
    // Left and right margins of 3 use up all 6 columns, leaving no centre.
    src.setFixedLeft(3);
    src.setFixedRight(3);
    sized(dst, 20, 12, 0);
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineStretched(dst, {0, 0, 20, 12}, src, 0);
    EXPECT_EQ(changed(dst, 0).size(), 0u);
}

// A destination of the frame's own size is combined once: a half-transparent pixel is blended once.
TEST(PictureCombiner, SameSizeNinePatchBlendsOnce) {
    Picture src, dst, once;
    makeNinePatch(src);
    // Half-transparent white over opaque black gives 0xFF808080 when blended once.
    src.fill(0x80FFFFFF);
    sized(dst, 6, 6, 0xFF000000);
    sized(once, 6, 6, 0xFF000000);
    PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>().combineStretched(dst, {0, 0, 6, 6}, src, 0);
    combineWith(Kind::Blend, 0, once, 0, 0, src, 0);
    // Every stretched pixel must equal the result of a single plain blend.
    EXPECT_EQ(changed(dst, at(once, 0, 0)).size(), 0u);
    EXPECT_EQ(at(once, 0, 0), 0xFF808080u);
}

TEST(PictureCombiner, TilesStartAtTheNegativeClipOffset) {
    Picture src, dst;
    sized(src, 3, 1, 0);
    for (int x = 0; x < 3; ++x) put(src, x, 0, 0xFF000000u + x);
    sized(dst, 10, 1, 0);
    dst.setClipRect({4, 0, 10, 1});
    // The tile is anchored at x 0 even though the clip starts at 4, so pixel x shows source pixel
    // x % 3. Pixel 4 shows source 1.
    PictureCombiner<PictureCombinerFunctors::CopySource>().combineTiled(dst, 0, 0, 10, 1, src, 0, 0, 3, 1);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(at(dst, x, 0), 0u);
    for (int x = 4; x < 10; ++x) EXPECT_EQ(at(dst, x, 0), 0xFF000000u + x % 3) << x;
}

// Tiling against the plain rule: each drawable pixel of the area meets the tile pixel its
// distance from the anchor selects.
TEST(PictureCombiner, TiledMatchesThePixelRule) {
    // Area in origin-relative coordinates, a tile rectangle inside the 9×9 source, and the
    // destination's origin and clip.
    struct Case {
        int32_t x, y, w, h;
        int32_t sx, sy, tileW, tileH;
        Point origin;
        bool clipping;
        Rect clip;
    } cases[] = {
        {0, 0, 53, 19, 0, 0, 4, 3, {0, 0}, false, {}},      // narrow tile, many repeats
        {2, 1, 49, 17, 1, 2, 5, 1, {0, 0}, false, {}},      // one-row tile
        {0, 0, 53, 19, 3, 0, 1, 7, {0, 0}, false, {}},      // one-column tile
        {-5, -4, 60, 30, 2, 1, 6, 5, {0, 0}, false, {}},    // cut by the picture's edges
        {1, 1, 51, 17, 0, 0, 9, 9, {0, 0}, false, {}},      // tile as large as the source
        {3, 2, 7, 4, 0, 0, 9, 9, {0, 0}, false, {}},        // area smaller than the tile
        {-9, -7, 70, 40, 1, 1, 5, 4, {6, 5}, true, {-2, -3, 31, 9}},
        {0, 0, 53, 19, 2, 3, 7, 6, {0, 0}, true, {13, 5, 14, 19}}, // one clipped column
    };
    std::mt19937 random(23);
    Picture source, before, dst;
    sized(source, 9, 9, 0);
    sized(before, 53, 19, 0);
    sized(dst, 53, 19, 0);
    for (int i = 0; i < 9 * 9; ++i) source.getPixels()[i] = randomPixel(random);
    for (int i = 0; i < 53 * 19; ++i) before.getPixels()[i] = randomPixel(random);
    const PictureCombinerFunctors::BlendUsingAlpha blend;
    const PictureCombinerFunctors::DyeUsingAlphaMask dye(0xB0C08040);
    auto rule = [&](Kind kind, uint32_t d, uint32_t s) {
        return kind == Kind::Blend ? blend(d, s) : kind == Kind::Dye ? dye(d, s) : s;
    };
    // Modulo that never goes negative: wrap(-1, 4) is 3. This lets pixels left of or above the
    // anchor still find their tile pixel.
    auto wrap = [](int32_t v, int32_t m) { return ((v % m) + m) % m; };
    for (const Case& c : cases) {
        for (Kind kind : {Kind::Copy, Kind::Blend, Kind::Dye}) {
            std::memcpy(dst.getPixels(), before.getPixels(), 53 * 19 * 4);
            dst.resetOrigin();
            dst.resetClip();
            dst.setOrigin(c.origin);
            if (c.clipping) dst.setClipRect(c.clip);
            switch (kind) {
            case Kind::Blend:
                PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>().combineTiled(
                    dst, c.x, c.y, c.w, c.h, source, c.sx, c.sy, c.tileW, c.tileH);
                break;
            case Kind::Copy:
                PictureCombiner<PictureCombinerFunctors::CopySource>().combineTiled(dst, c.x, c.y, c.w, c.h, source,
                                                                                    c.sx, c.sy, c.tileW, c.tileH);
                break;
            case Kind::Dye:
                PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>(dye.dye).combineTiled(
                    dst, c.x, c.y, c.w, c.h, source, c.sx, c.sy, c.tileW, c.tileH);
                break;
            }
            // The same origin-relative drawable area as in FillRectMatchesBlendPixelOnEveryPixel.
            const Rect drawable = c.clipping ? dst.getClipRect()
                                             : Rect{-c.origin.x, -c.origin.y, 53 - c.origin.x, 19 - c.origin.y};
            for (int32_t py = 0; py < 19; ++py)
                for (int32_t px = 0; px < 53; ++px) {
                    const int32_t x = px - c.origin.x;
                    const int32_t y = py - c.origin.y;
                    // A pixel changes only if it lies both in the area and in the drawable region.
                    // It then meets the tile pixel at its offset from the area's corner, wrapped
                    // by the tile size.
                    uint32_t expected = at(before, px, py);
                    if (x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && drawable.contains({x, y}))
                        expected = rule(kind, expected,
                                        at(source, c.sx + wrap(x - c.x, c.tileW), c.sy + wrap(y - c.y, c.tileH)));
                    ASSERT_EQ(at(dst, px, py), expected) << "case at " << c.x << "," << c.y << " tile "
                                                         << c.tileW << "x" << c.tileH << " kind "
                                                         << static_cast<int>(kind) << " pixel " << px << "," << py;
                }
        }
    }
}

// ---- scaled copy --------------------------------------------------------------------------------

TEST(Picture, ScaledCopySamplesBilinearly) {
    Picture src;
    sized(src, 3, 3, 0);
    // Channel values divisible by 4 so that the half and quarter weights are exact.
    const uint32_t grid[3][3] = {{0xFF000000, 0xFF400000, 0xFF800000},
                                 {0xFF000040, 0xFF400040, 0xFF800040},
                                 {0xFF000080, 0xFF400080, 0xFF800080}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) put(src, x, y, grid[y][x]);
    // Transparency, animation count, fixed flags and margins should carry over to the copy. The
    // origin should not.
    src.setHasTransparency(true);
    src.setAnimations(3);
    src.setFixedHorizontal(true);
    src.setFixedLeft(3);
    src.setFixedTop(1);
    src.setOrigin({1, 1});
    // 3 × 5/3 gives 5 pixels a side. The margins scale too: left 3 becomes 5, and top 1 rounds to
    // 2.
    auto copy = src.createScaledCopy(5.0f / 3.0f);
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->getWidth(), 5);
    ASSERT_EQ(copy->getHeight(), 5);
    EXPECT_TRUE(copy->getHasTransparency());
    EXPECT_EQ(copy->getAnimations(), 3u);
    EXPECT_EQ(copy->getFixedFlags(), PictureProperties::kFixedHorizontal);
    EXPECT_EQ(copy->getFixedLeft(), 5);
    EXPECT_EQ(copy->getFixedTop(), 2);
    EXPECT_EQ(copy->getOrigin(), (Point{0, 0}));
    // Corner pixels land exactly on source corners. Copy pixel 1 falls halfway between source
    // columns 0 and 1, giving red 0x20. Pixel 3 falls halfway between columns 1 and 2, giving
    // 0x60.
    EXPECT_EQ(at(*copy, 0, 0), 0xFF000000u);
    EXPECT_EQ(at(*copy, 1, 0), 0xFF200000u);
    EXPECT_EQ(at(*copy, 1, 1), 0xFF200020u);
    EXPECT_EQ(at(*copy, 3, 3), 0xFF600060u);
    EXPECT_EQ(at(*copy, 4, 4), 0xFF800080u);
    // At scale 1.5, both the size 4.5 and the margin 4.5 round up to 5.
    auto half = src.createScaledCopy(1.5f);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->getWidth(), 5); // lroundf(4.5)
    EXPECT_EQ(half->getFixedLeft(), 5);
}

} // namespace
