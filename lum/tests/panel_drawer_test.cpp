// The panel drawer's layers read back from the canvas: only the dirty region is painted, the
// border runs round the whole widget, pictures go to the top-left corner or are stretched.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/text_panel.h"
#include "counting_canvas.h"
#include "toolkit_test_support.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {
namespace {

// Each test loads a stylesheet, adds widgets under a top-to-bottom Bar, attaches the Bar and
// paints. The pane, canvas, pixel reader, update and attach come from the ToolkitTest base.
class PanelDrawerTest : public Test::ToolkitTest {
protected:
    PanelDrawerTest() {
        root = std::make_shared<Bar>();
        root->init(Bar::kTopToBottom, nullptr);
    }
    // The id lets a "Label#id" rule in the test's stylesheet match this label; the label starts
    // with empty text.
    Label* addLabel(const char* id) {
        return root->addChild(std::make_shared<Label>(), id)->init("", nullptr);
    }

    // update() runs first so that styles and geometry are current before painting. Only pixels
    // inside the region are written; everything else keeps its earlier value, which is 0 on a
    // canvas nothing has painted yet.
    void paintRect(const Bk::GP::Rect& rect) {
        update();
        Bk::GP::Region region;
        region.setRect(rect);
        pane.paint(canvas, region, kPaintRoot);
    }

    // The widget's style picture at scale 1.
    std::shared_ptr<const Bk::UIA::Picture> pictureOf(const Label& label) {
        // The picture comes from the widget's computed style data, so it is the same object the
        // drawer used, and tests can compare canvas pixels with its pixels.
        const StyleData& data = PanelDrawer::getStyleData(label);
        return Style::getStateValue(data, data.picture).get(1.0f);
    }
    // Animation frames are stacked vertically in one row-major strip. With a frame height of 33,
    // frame 2, x 4, y 5 reads row 2*33+5 = 71, index 71*width+4.
    static uint32_t framePixel(const Bk::UIA::Picture& picture, int32_t frame, int32_t x, int32_t y) {
        const int32_t row = frame * picture.getAnimationFrameHeight() + y;
        return picture.getPixels()[row * picture.getWidth() + x];
    }

    std::shared_ptr<Bar> root;
};

// The dirty rectangle covers x 0 to 49 and y 0 to 9. Pixel (49, 9) is its last pixel and is red;
// (50, 5) and (10, 10) lie just past it and stay 0.
TEST_F(PanelDrawerTest, TheBackgroundIsFilledOnlyInsideTheDirtyRegion) {
    loadStyle("Label#bg { background-color: rgb(255, 0, 0) }");
    addLabel("bg");
    attach(root);
    paintRect({0, 0, 50, 10});
    EXPECT_EQ(pixel(10, 5), 0xFFFF0000u);
    EXPECT_EQ(pixel(49, 9), 0xFFFF0000u);
    EXPECT_EQ(pixel(50, 5), 0u);
    EXPECT_EQ(pixel(10, 10), 0u);
}

// The label spans the pane's 200-pixel width and is 18 pixels high. The border is a one-pixel
// outline at rows 0 and 17 and columns 0 and 199. With no background colour, the interior stays 0.
TEST_F(PanelDrawerTest, TheBorderRunsRoundTheWholeWidgetWhereItIsDirty) {
    loadStyle("Label#framed { background-border-color: rgb(0, 0, 255) }");
    addLabel("framed");
    attach(root);
    paintRect({0, 0, 50, 18});
    EXPECT_EQ(pixel(10, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(10, 17), 0xFF0000FFu);
    EXPECT_EQ(pixel(0, 8), 0xFF0000FFu);
    EXPECT_EQ(pixel(10, 8), 0u);
    // The right edge lies outside the dirty region.
    EXPECT_EQ(pixel(199, 8), 0u);
    // A second paint dirties only the right part. The outline is computed for the whole widget and
    // clipped to this region, so the right edge appears now while the interior stays empty.
    paintRect({150, 0, 200, 18});
    EXPECT_EQ(pixel(199, 8), 0xFF0000FFu);
    EXPECT_EQ(pixel(160, 8), 0u);
}

// A zero alpha makes both the background fill and the border write nothing. The canvas keeps 0
// along the top row and in the interior.
TEST_F(PanelDrawerTest, ColoursWithoutAlphaPaintNothing) {
    loadStyle(
        "Label#clear { background-color: rgba(255, 0, 0, 0); background-border-color: rgba(0, 0, 255, 0) }");
    addLabel("clear");
    attach(root);
    paintRect({0, 0, 200, 100});
    for (int32_t x : {0, 10, 199})
        EXPECT_EQ(pixel(x, 0), 0u) << x;
    EXPECT_EQ(pixel(10, 8), 0u);
}

// The frame is 20 by 33, so the width of 26 is 20 plus the 3-pixel margin on each side.
// animation-index 2 selects frame 2, drawn unscaled from (3, 3). The margin pixel (1, 1) stays
// unpainted.
TEST_F(PanelDrawerTest, APictureWithoutFixedMarginsIsDrawnOnceInsideTheMargins) {
    loadStyle("Label#pic { image: url('strip.png'); animations: 7; animation-index: 2; margin: 3 }");
    Label* label = addLabel("pic");
    attach(root);
    paintRect({0, 0, 200, 100});
    const auto picture = pictureOf(*label);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(label->getWidth(), 26);
    for (int32_t y = 0; y < 33; ++y) {
        for (int32_t x = 0; x < 20; ++x)
            ASSERT_EQ(pixel(3 + x, 3 + y), framePixel(*picture, 2, x, y)) << x << "," << y;
    }
    EXPECT_EQ(pixel(1, 1), 0u);
}

// With fixed margins and picture-includes-margin, the frame is stretched over the whole 200 by 40
// widget. Each widget corner shows the matching corner of the 20 by 33 frame 0: (0,0), (19,0),
// (0,32) and (19,32).
TEST_F(PanelDrawerTest, APictureWithFixedMarginsIsStretchedOverTheWidget) {
    loadStyle("Label#nine { image: url('strip.png'); animations: 7; fixed: 2; picture-includes-margin: true;"
              " margin: 5; height: 40 }");
    Label* label = addLabel("nine");
    attach(root);
    paintRect({0, 0, 200, 100});
    const auto picture = pictureOf(*label);
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(label->getWidth(), 200);
    ASSERT_EQ(label->getHeight(), 40);
    // The corners keep the picture's own corners; the margins do not inset it.
    EXPECT_EQ(pixel(0, 0), framePixel(*picture, 0, 0, 0));
    EXPECT_EQ(pixel(199, 0), framePixel(*picture, 0, 19, 0));
    EXPECT_EQ(pixel(0, 39), framePixel(*picture, 0, 0, 32));
    EXPECT_EQ(pixel(199, 39), framePixel(*picture, 0, 19, 32));
}

// Under the widget's own opaque picture the background is not filled: each pixel is written once.
TEST_F(PanelDrawerTest, TheBackgroundIsNotFilledUnderTheWidgetsOwnOpaquePicture) {
    loadStyle(
        "Label#pic { background-color: rgb(255, 0, 0); image: url('strip.png'); animations: 7; margin: 3 }");
    Label* label = addLabel("pic");
    attach(root);
    paintRect({0, 0, 200, 100});
    // The counting canvas counts every pixel write. Painting the label alone into it shows whether
    // any pixel was written twice.
    Lum::Test::CountingCanvas counting;
    counting.setSize(kPaneWidth, kPaneHeight);
    Bk::GP::Region region;
    region.setRect(label->getRect());
    PaintContext context{counting, region, label->getPaintRect(), 1.0f, 1};
    counting.setOrigin(label->getAbsoluteOrigin());
    label->paint(context);
    // The label is 26 by 39 (33 plus 3 plus 3). If the background were also filled under the
    // picture, the count would exceed the 1014 pixels of the widget.
    EXPECT_EQ(counting.written, label->getWidth() * label->getHeight());
    const Bk::UIA::Picture& buffer = counting.getBuffer();
    const auto at = [&buffer](int32_t x, int32_t y) { return buffer.getPixels()[y * buffer.getWidth() + x]; };
    const auto picture = pictureOf(*label);
    ASSERT_NE(picture, nullptr);
    // The picture's corners land at (3, 3) and (3+19, 3+32) = (22, 35). The four pixels checked
    // next lie one step outside it, in the red margin ring.
    EXPECT_EQ(at(3, 3), framePixel(*picture, 0, 0, 0));
    EXPECT_EQ(at(22, 35), framePixel(*picture, 0, 19, 32));
    for (const auto& [x, y] : {std::pair{2, 3}, std::pair{23, 10}, std::pair{10, 2}, std::pair{10, 36}})
        EXPECT_EQ(at(x, y), 0xFFFF0000u) << x << "," << y;
}

TEST_F(PanelDrawerTest, TheFrameHookMayChangeTheFrame) {
    loadStyle("Label#pic { image: url('strip.png'); animations: 7; picture-includes-margin: true }");
    Label* label = addLabel("pic");
    // The hook receives the frame index by reference before drawing. Overriding it to 4 beats the
    // style's default frame 0.
    label->getPanelDrawer().frameHook = [](int32_t& frame) { frame = 4; };
    attach(root);
    paintRect({0, 0, 200, 100});
    const auto picture = pictureOf(*label);
    ASSERT_NE(picture, nullptr);
    // With picture-includes-margin the frame is drawn from (0, 0), so canvas and frame coordinates
    // coincide. (19, 32) is the frame's bottom-right pixel.
    EXPECT_EQ(pixel(5, 5), framePixel(*picture, 4, 5, 5));
    EXPECT_EQ(pixel(19, 32), framePixel(*picture, 4, 19, 32));
}

TEST_F(PanelDrawerTest, TheDyeLayerColoursThroughTheMask) {
    loadStyle("Label#dyed { dye-mask: url('strip.png'); dye-mask-animations: 7; dye-color: rgb(0, 255, 0);"
              " background-color: rgb(255, 0, 0); width: 20; height: 33 }");
    Label* label = addLabel("dyed");
    attach(root);
    paintRect({0, 0, 200, 100});
    const StyleData& data = PanelDrawer::getStyleData(*label);
    const auto mask = Style::getStateValue(data, data.dyeMaskPicture).get(1.0f);
    ASSERT_NE(mask, nullptr);
    // Where the mask is opaque the dye replaces the background, where it is clear the red stays.
    int32_t opaque = 0;
    int32_t clear = 0;
    for (int32_t y = 0; y < 33; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            // Colours are 0xAARRGGBB, so the top byte is alpha. Partly transparent mask pixels are
            // blends and are skipped here.
            const uint32_t alpha = framePixel(*mask, 0, x, y) >> 24;
            if (alpha == 0xFF) {
                ++opaque;
                EXPECT_EQ(pixel(x, y), 0xFF00FF00u) << x << "," << y;
            } else if (alpha == 0) {
                ++clear;
                EXPECT_EQ(pixel(x, y), 0xFFFF0000u) << x << "," << y;
            }
        }
    }
    // This guards against a mask with no opaque pixel, which would let the loop pass without
    // checking the dye at all.
    EXPECT_GT(opaque, 0);
}

// Paint lists are read at every paint, so a state change needs no restyle. "down" comes first:
// a pressed button is hovered too, and of equal rules the first wins.
TEST_F(PanelDrawerTest, TheFrameFollowsTheWidgetsStates) {
    loadStyle("Button#b { image: url('strip.png'); animations: 7; picture-includes-margin: true }\n"
              "Button#b:down { animation-index: 5 }\nButton#b:over { animation-index: 3 }");
    auto* button = root->addChild(std::make_shared<Button>(), "b")->init("", nullptr);
    attach(root);
    const StyleData& data = PanelDrawer::getStyleData(*button);
    const auto picture = Style::getStateValue(data, data.picture).get(1.0f);
    ASSERT_NE(picture, nullptr);
    // The lambda repaints only what updateWidgets reports as damaged, then returns the first of
    // the 7 frames whose 20 by 33 pixels match the top-left of the canvas. If frames were
    // identical, the lower index would win; -1 means none matched.
    const auto frameShown = [&] {
        Bk::GP::Region damage;
        pane.updateWidgets(damage);
        // An empty damage rectangle means no state change needs painting, so the paint is skipped.
        if (!damage.getBoundingRect().isEmpty()) pane.paint(canvas, damage, kPaintRoot);
        for (int32_t frame = 0; frame < 7; ++frame) {
            bool same = true;
            for (int32_t y = 0; y < 33 && same; ++y) {
                for (int32_t x = 0; x < 20 && same; ++x)
                    same = pixel(x, y) == framePixel(*picture, frame, x, y);
            }
            if (same) return frame;
        }
        return -1;
    };
    paintRect({0, 0, 200, 100});
    EXPECT_EQ(frameShown(), 0);
    move(5, 5);
    EXPECT_EQ(frameShown(), 3);
    // Pressing keeps the hover as well, and the ":down" rule, listed first, supplies frame 5.
    press(5, 5);
    EXPECT_EQ(frameShown(), 5);
    // After release the pointer still hovers, so the ":over" frame 3 returns rather than frame 0.
    release(5, 5);
    EXPECT_EQ(frameShown(), 3);
    move(150, 80);
    EXPECT_EQ(frameShown(), 0);
}

// The entry point of widgets that place their own lines: the rectangle and the flags are the
// caller's, the clip keeps the text inside the rectangle.
TEST_F(PanelDrawerTest, TextIntoARectangleWithGivenFlags) {
    loadStyle("Label { font-name: url('mono.ttf'); font-size: 12; foreground-color: #000000;"
              " background-color: #FFFFFF; horizontal-alignment: right }");
    Label* label = addLabel("it");
    attach(root);
    paintRect({0, 0, 200, 100});
    Bk::GP::Region region;
    region.setRect({0, 0, 200, 100});
    PaintContext context{canvas, region, label->getPaintRect(), 1.0f, 1};
    // The ten W's are wider than the rectangle from x 50 to 80. The flags are passed through
    // unchanged and override the style's right alignment.
    label->getPanelDrawer().drawText(*label, "WWWWWWWWWW", context, {50, 0, 80, 18}, 0x1100);

    // The bounds start outside the scanned range, so any non-white pixel in rows 0 to 17 moves
    // them.
    int32_t left = 200;
    int32_t right = -1;
    for (int32_t y = 0; y < 18; ++y) {
        for (int32_t x = 0; x < 200; ++x) {
            if (pixel(x, y) == 0xFFFFFFFFu) continue;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    }
    const Bk::UIA::Font* font = label->getPanelDrawer().getFont(*label);
    ASSERT_NE(font, nullptr);
    // Left-aligned by the flags, though the style aligns right.
    EXPECT_GE(left, 50);
    // The first ink lies within one glyph advance of x 50, so the text starts at the rectangle's
    // left edge.
    EXPECT_LT(left, 50 + font->getAdvance('W'));
    EXPECT_LT(right, 80);
    // The last ink lies within one advance before x 80 and never reaches it. The text was
    // therefore cut at the edge, not ended early.
    EXPECT_GE(right, 80 - font->getAdvance('W'));
}

} // namespace
} // namespace Bk::Lum
