// The background canvas: size and scale, coordinate conversion, origins and clips, lines at scale
// 1 and through the stroker, pictures (plain, stretched, dyed, lazy) and vertical text.
#include <cmath>
#include <memory>
#include <vector>

#include "lum/src/manager_container.h"
#include "probe_widget.h"
#include "toolkit_test_support.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {
namespace {

// Colours are 0xAARRGGBB words, with alpha in the top byte.
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;

// Fixture over the pane's background canvas. The helpers read raw device pixels of the buffer by
// row and column, so origins, clips and scale play no part in them.
class CanvasTest : public Test::ToolkitTest {
protected:
    uint32_t at(int32_t x, int32_t y) {
        Bk::UIA::Picture& buffer = canvas.getBuffer();
        return buffer.getPixels()[y * buffer.getWidth() + x];
    }
    // Device pixels of `colour` inside `area`.
    int count(const Bk::GP::Rect& area, uint32_t colour) {
        int n = 0;
        for (int32_t y = area.top; y < area.bottom; ++y)
            for (int32_t x = area.left; x < area.right; ++x)
                n += at(x, y) == colour;
        return n;
    }
    // Builds a w by h picture filled with one colour, for use as a drawing source or as a dye
    // mask.
    static std::shared_ptr<Bk::UIA::Picture> solid(int32_t w, int32_t h, uint32_t colour) {
        auto picture = std::make_shared<Bk::UIA::Picture>();
        picture->resize(w, h, true);
        picture->fill(colour);
        return picture;
    }
};

TEST_F(CanvasTest, SetSizeClearsOnlyWhenTheSizeChanges) {
    // Red fills the whole buffer first. Setting the current pane size keeps it, while a new size
    // yields a buffer cleared to 0.
    canvas.fill(kRed);
    canvas.setSize(kPaneWidth, kPaneHeight);
    EXPECT_EQ(at(5, 5), kRed);
    canvas.setSize(50, 40);
    EXPECT_EQ(canvas.getBuffer().getWidth(), 50);
    EXPECT_EQ(canvas.getBuffer().getHeight(), 40);
    EXPECT_EQ(at(5, 5), 0u);
}

TEST_F(CanvasTest, ScaleResizesTheBufferAndOriginsReadBackInLogicalUnits) {
    canvas.fill(kRed);
    // Changing the scale resizes the buffer to scale times the pane and clears it. Origins are
    // stored in device pixels but read back in logical units: (3, 5) at scale 2 is (6, 10) in the
    // buffer.
    canvas.setScale(2.0f);
    EXPECT_EQ(canvas.getBuffer().getWidth(), 2 * kPaneWidth);
    EXPECT_EQ(canvas.getBuffer().getHeight(), 2 * kPaneHeight);
    EXPECT_EQ(at(5, 5), 0u);
    canvas.setOrigin({3, 5});
    EXPECT_EQ(canvas.getOrigin(), (Bk::GP::Point{3, 5}));
    EXPECT_EQ(canvas.getBuffer().getOrigin(), (Bk::GP::Point{6, 10}));
    canvas.resetOrigin();
    EXPECT_EQ(canvas.getOrigin(), (Bk::GP::Point{0, 0}));

    canvas.setScale(1.5f);
    canvas.setOrigin({3, 5});
    EXPECT_EQ(canvas.getBuffer().getOrigin(), (Bk::GP::Point{5, 8})) << "lroundf of 4.5 and 7.5";
    EXPECT_EQ(canvas.getOrigin(), (Bk::GP::Point{3, 5}));
}

TEST_F(CanvasTest, RectanglesConvertEachEdgeOnItsOwn) {
    canvas.setScale(1.5f);
    // At scale 1.5, (1, 1, 3, 3) becomes (1.5, 1.5, 4.5, 4.5) and rounds to (2, 2, 5, 5). That
    // gives nine pixels, with (4, 4) the last one.
    canvas.fillRect({1, 1, 2, 2}, kRed);
    EXPECT_EQ(count({0, 0, 10, 10}, kRed), 1) << "(1.5, 1.5, 3, 3) rounds to (2, 2, 3, 3)";
    EXPECT_EQ(at(2, 2), kRed);
    canvas.fill(0);
    canvas.fillRect({1, 1, 3, 3}, kRed);
    EXPECT_EQ(count({0, 0, 10, 10}, kRed), 9);
    EXPECT_EQ(at(4, 4), kRed);
}

TEST_F(CanvasTest, ClipsAndOriginsAreLogicalAndFillRectDirectIgnoresTheClip) {
    // The origin (10, 10) and the clip (0, 0, 5, 5) are both logical. The 20-square fill therefore
    // lands only in device (10, 10) to (15, 15), which is 25 pixels.
    canvas.setOrigin({10, 10});
    canvas.setClipRect({0, 0, 5, 5});
    canvas.fillRect({0, 0, 20, 20}, kRed);
    EXPECT_EQ(count({0, 0, 40, 40}, kRed), 25);
    EXPECT_EQ(at(10, 10), kRed);
    canvas.plotPixel({6, 6}, 0xFF00FF00);
    EXPECT_EQ(at(16, 16), 0u) << "outside the clip";
    canvas.plotPixel({4, 4}, 0xFF00FF00);
    EXPECT_EQ(at(14, 14), 0xFF00FF00u);
    // Logical (10, 10, 12, 12) plus the origin is device (20, 20, 22, 22). The half-alpha colour
    // is stored exactly as given.
    canvas.fillRectDirect({10, 10, 12, 12}, 0x80112233);
    EXPECT_EQ(at(20, 20), 0x80112233u) << "no clip and no blend";
    canvas.resetClip();
    canvas.resetOrigin();
    // (0, 0) still holds 0 here, so inverting it must set all 24 colour bits.
    canvas.invertRect({0, 0, 1, 1});
    EXPECT_EQ(at(0, 0) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(CanvasTest, LinesAtScaleOneUseThePicturesPrimitives) {
    canvas.drawLine({2, 2}, {8, 2}, kRed);
    EXPECT_EQ(count({0, 0, 20, 5}, kRed), 6) << "the end point is not drawn";
    canvas.drawVerticalLine({1, 10}, 5, kRed);
    EXPECT_EQ(count({1, 10, 2, 15}, kRed), 5);
    EXPECT_EQ(at(1, 15), 0u);
    canvas.drawHorizontalLine({3, 20}, 4, kRed);
    EXPECT_EQ(count({0, 20, 20, 21}, kRed), 4);
    // The 10 by 10 frame is its outline within the rectangle: 100 - 8 * 8 = 36 pixels.
    canvas.drawFrame({30, 30, 40, 40}, kRed);
    EXPECT_EQ(count({30, 30, 40, 40}, kRed), 36);
}

TEST_F(CanvasTest, OtherScalesStrokeLinesAsWideAsTheScale) {
    canvas.fill(0xFF000000);
    canvas.setScale(2.0f);
    canvas.fill(0xFF000000);
    // At scale 2 the logical (1, 1), length 3, becomes device x 2 to 8 at y 2. It is stroked 2
    // wide across rows 1 and 2, and the butt caps leave x 1 and x 8 black.
    canvas.drawHorizontalLine({1, 1}, 3, kRed);
    // (2, 2) to (8, 2), two pixels wide, butt caps.
    EXPECT_EQ(count({0, 0, 12, 6}, kRed), 12);
    EXPECT_EQ(at(2, 1), kRed);
    EXPECT_EQ(at(7, 2), kRed);
    EXPECT_EQ(at(8, 2), 0xFF000000u);
    EXPECT_EQ(at(1, 2), 0xFF000000u);

    // At 1.5 the start (2, 2) maps to device (3, 3), so column 3 carries the stroke.
    canvas.setScale(1.5f);
    canvas.fill(0xFF000000);
    // The length follows the truncated scale: from y 3 to 7, not to 9.
    canvas.drawVerticalLine({2, 2}, 4, kRed);
    EXPECT_NE(at(3, 5), 0xFF000000u);
    EXPECT_NE(at(3, 6), 0xFF000000u);
    EXPECT_EQ(at(3, 7), 0xFF000000u);
    EXPECT_EQ(at(3, 8), 0xFF000000u);
}

TEST_F(CanvasTest, StrokesHonourTheOriginAndTheClip) {
    canvas.setScale(2.0f);
    canvas.fill(0xFF000000);
    canvas.setOrigin({10, 10});
    // The clip is logical: x 0 to 2 past the origin is device x 20 to 24. The line's device row is
    // 2 * (10 + 1) = 22, stroked over rows 21 and 22, so 4 * 2 pixels survive.
    canvas.setClipRect({0, 0, 2, 10});
    canvas.drawLine({0, 1}, {10, 1}, kRed);
    canvas.resetClip();
    canvas.resetOrigin();
    EXPECT_EQ(count({0, 0, 400, 200}, kRed), 8) << "four pixels long inside the clip, two wide";
    EXPECT_EQ(at(21, 22), kRed);
    EXPECT_EQ(at(24, 22), 0xFF000000u);
}

TEST_F(CanvasTest, FloatLinesTruncateAtOtherScales) {
    canvas.setScale(2.0f);
    canvas.fill(0xFF000000);
    canvas.drawLineF(1.3f, 1.0f, 1.3f, 4.0f, kRed);
    // x = trunc(2.6) = 2: the two columns either side of x 2.
    EXPECT_EQ(at(1, 4), kRed);
    EXPECT_EQ(at(2, 4), kRed);
    EXPECT_EQ(at(3, 4), 0xFF000000u);
}

TEST_F(CanvasTest, PicturesAreCopiedOrBlended) {
    auto picture = solid(4, 4, 0x80FF0000);
    canvas.fill(0xFF0000FF);
    canvas.drawPicture({1, 1}, *picture, 0, nullptr, false);
    EXPECT_EQ(at(1, 1), 0x80FF0000u) << "a copy replaces alpha too";
    EXPECT_EQ(at(5, 5), 0xFF0000FFu);
    canvas.drawPicture({10, 1}, *picture, 0, nullptr, true);
    EXPECT_NE(at(10, 1), 0x80FF0000u);
    EXPECT_NE(at(10, 1), 0xFF0000FFu);

    const Bk::GP::Rect source{0, 0, 2, 2};
    canvas.fill(0);
    // The source rectangle limits the copy to its 2 by 2 corner.
    canvas.drawPicture({0, 0}, *picture, 0, &source, false);
    EXPECT_EQ(count({0, 0, 10, 10}, 0x80FF0000), 4);

    canvas.setScale(2.0f);
    // Fixed one-pixel borders on every side. The stretched draw must still cover the whole scaled
    // destination, 8 by 8 device pixels.
    picture->setFixedVertical(true);
    picture->setFixedHorizontal(true);
    picture->setFixedTop(1);
    picture->setFixedBottom(1);
    picture->setFixedLeft(1);
    picture->setFixedRight(1);
    canvas.drawPictureStretched({1, 1, 5, 5}, *picture, 0, nullptr, false);
    EXPECT_EQ(count({0, 0, 12, 12}, 0x80FF0000), 64) << "(2, 2, 10, 10) in device pixels";
    canvas.fill(0xFF000000);
    auto mask = solid(4, 4, 0xFF000000);
    // The opaque mask dyes the full scaled rectangle, (0, 0, 4, 4) in device pixels, with the
    // colour.
    canvas.dyePicture({0, 0, 2, 2}, 0xFF00FF00, *mask, 0, nullptr);
    EXPECT_EQ(count({0, 0, 8, 8}, 0xFF00FF00), 16);
}

TEST_F(CanvasTest, LazyPicturesPreferTheirOwnPictureForAScaleAndElseResampleOnce) {
    auto unit = solid(3, 2, kRed);
    auto doubled = solid(6, 4, 0xFF00FF00);
    std::vector<float> asked;
    LazyPicture withDoubled([&](float scale) -> std::shared_ptr<const Bk::UIA::Picture> {
        asked.push_back(scale);
        return scale == 1.0f ? unit : doubled;
    });
    canvas.setScale(2.0f);
    EXPECT_EQ(canvas.resolve(withDoubled), doubled);
    EXPECT_EQ(canvas.resolve(withDoubled), doubled);
    EXPECT_EQ(asked, std::vector<float>{2.0f});

    asked.clear();
    LazyPicture onlyUnit([&](float scale) -> std::shared_ptr<const Bk::UIA::Picture> {
        asked.push_back(scale);
        return scale == 1.0f ? unit : nullptr;
    });
    // When the loader has no picture for 2.0, it is asked for 1.0 next. That 3 by 2 picture is
    // resampled once to 6 by 4 and then reused.
    const auto resampled = canvas.resolve(onlyUnit);
    ASSERT_NE(resampled, nullptr);
    EXPECT_EQ(resampled->getWidth(), 6);
    EXPECT_EQ(canvas.resolve(onlyUnit), resampled);
    EXPECT_EQ(asked, (std::vector<float>{2.0f, 1.0f}));

    const LazyPicture noLoader{std::shared_ptr<const Bk::UIA::Picture>(unit)};
    const auto fromUnit = canvas.resolve(noLoader);
    ASSERT_NE(fromUnit, nullptr);
    EXPECT_EQ(fromUnit->getHeight(), 4);
    EXPECT_EQ(canvas.resolve(noLoader), fromUnit);

    LazyPicture failing([&](float) -> std::shared_ptr<const Bk::UIA::Picture> { return nullptr; });
    EXPECT_EQ(canvas.resolve(failing), nullptr);
    EXPECT_EQ(LazyPicture().get(1.0f), nullptr);

    canvas.fill(0);
    // Drawing a lazy picture resolves it at the canvas scale, so the cached 6 by 4 resample writes
    // 24 red pixels.
    canvas.drawPicture({0, 0}, onlyUnit, 0, nullptr, false);
    EXPECT_EQ(count({0, 0, 10, 10}, kRed), 24);
}

// Vertical text is the horizontal text of the turned rectangle, turned a quarter back: it reads
// upwards, and flag 0x1000 puts it along the left edge.
TEST_F(CanvasTest, VerticalTextIsTurnedAQuarterAndReadsUpwards) {
    const Bk::UIA::Font* font = getManagerContainer()->getFont(defaultFontSpec()).get();
    ASSERT_NE(font, nullptr);
    const Bk::GP::Rect rect{10, 10, 40, 90};
    canvas.fill(kWhite);
    canvas.drawText("Ab", rect, *font, 0xFF000000, 0x1000, true);

    BackgroundDrawingCanvas reference;
    reference.setSize(80, 30);
    reference.fill(kWhite);
    // The reference is the rectangle turned: 80 wide and 30 high against the 30 by 80 target.
    reference.drawText("Ab", {0, 0, 80, 30}, *font, 0xFF000000, 0x100, false);

    // Starts inverted, so the first ink pixel found sets all four edges.
    Bk::GP::Rect ink{1000, 1000, -1, -1};
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 80; ++x) {
            const uint32_t expected = reference.getBuffer().getPixels()[y * 80 + x];
            // Reference pixel (x, y) must sit at (left + y, bottom - 1 - x). Reference (0, 0)
            // lands at (10, 89), so text that runs right in the reference runs up the target.
            ASSERT_EQ(at(rect.left + y, rect.bottom - 1 - x), expected) << x << "," << y;
        }
    }
    for (int32_t y = 0; y < kPaneHeight; ++y) {
        for (int32_t x = 0; x < kPaneWidth; ++x) {
            if (at(x, y) == kWhite) continue;
            ink = {std::min(ink.left, x), std::min(ink.top, y), std::max(ink.right, x + 1),
                   std::max(ink.bottom, y + 1)};
        }
    }
    EXPECT_GE(ink.left, rect.left);
    EXPECT_LT(ink.right, rect.left + 20) << "along the left edge";
    EXPECT_NEAR((ink.top + ink.bottom) / 2.0, (rect.top + rect.bottom) / 2.0, 2.0) << "centred along";
}

TEST_F(CanvasTest, TextIsDrawnAtTheCanvasScale) {
    const Bk::UIA::Font* font = getManagerContainer()->getFont(defaultFontSpec()).get();
    ASSERT_NE(font, nullptr);
    canvas.fill(kWhite);
    canvas.drawText("H", {0, 0, 40, 40}, *font, 0xFF000000, 0x1100, false);
    // At scale 1 the 40 by 40 area holds 1600 pixels. At scale 2 the same logical area holds 6400,
    // and the ink should grow about fourfold, within one scale-1 ink count.
    const int atOne = 1600 - count({0, 0, 40, 40}, kWhite);
    canvas.setScale(2.0f);
    canvas.fill(kWhite);
    canvas.drawText("H", {0, 0, 40, 40}, *font, 0xFF000000, 0x1100, false);
    const int atTwo = 6400 - count({0, 0, 80, 80}, kWhite);
    EXPECT_GT(atOne, 0);
    EXPECT_NEAR(atTwo, 4 * atOne, atOne);
}

} // namespace
} // namespace Bk::Lum
