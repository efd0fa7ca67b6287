// Painting each pixel once: the pane's paint, which leaves out what widgets painted later cover
// opaque and the background under a widget's own opaque picture, gives the pixels of a paint of
// every widget over the whole region, on trees shaped like the wizard's screens and its About
// overlay, at scales 1 and 2.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "counting_canvas.h"
#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/text_panel.h"
#include "toolkit_test_support.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {
namespace {

// strip.png: seven opaque frames of 20 x 33 stacked.
constexpr const char* kStyle = R"(
Bar#root { background-color: rgb(242, 242, 242); spacing: 2 }
Bar#title { outer-margin: 2; height: 37; margin: 2 }
Label#headline { foreground-color: rgb(10, 20, 30); horizontal-alignment: center; width: 120 }
Button#about { image: url('strip.png'); animations: 7; animation-index: 4 }
Bar#body { background-color: rgb(200, 200, 200); image: url('strip.png'); animations: 7; fixed: 3;
           picture-includes-margin: true; margin: 5; spacing: 3; height: 57 }
Bar#panel { image: url('strip.png'); animations: 7; animation-index: 1; fixed: 2; margin: 3; spacing: 2;
            height: 40 }
Label#value { image: url('strip.png'); animations: 7; animation-index: 3; picture-includes-margin: true;
              foreground-color: rgb(0, 0, 0) }
Label#translucent { background-color: rgba(255, 0, 0, 100); foreground-color: rgb(0, 0, 0); width: 30 }
Label#framed { background-color: rgb(0, 0, 255); background-border-color: rgba(0, 255, 0, 128); width: 150 }
Label#moved { background-color: rgba(0, 0, 0, 60); image: url('strip.png'); animations: 7; relative-left: -4;
              relative-top: 2 }
Label#dyed { background-color: rgb(9, 9, 9); dye-mask: url('strip.png'); dye-mask-animations: 7;
             dye-color: rgba(0, 128, 0, 200); width: 40 }
Label#front { draw_foreground: true; background-color: rgb(50, 60, 70); width: 30 }
Label#under { background-color: rgb(255, 255, 0) }
Label#high { background-color: rgb(90, 0, 90); width: 230 }
Label#low { z-index: -1; background-color: rgb(1, 2, 3); x: 200; y: 0; width: 120 }
Label#hidden { background-color: rgb(255, 255, 255); width: 30 }
Button#overlay { background-color: rgba(0, 0, 0, 128) }
Bar#overlayPanel { image: url('strip.png'); animations: 7; fixed: 2; picture-includes-margin: true;
                   margin: 4 }
Label#aboutLine { foreground-color: rgb(0, 0, 0) }
)";

// Each check paints the same tree twice over identical scribbles: once through the pane, which
// leaves out what it may, and once through paintEverything into reference with every picture
// marked transparent, then compares the two buffers pixel by pixel.
class OpaquePaintTest : public Test::ToolkitTest {
protected:
    // Large enough that some opaque widgets cover more than is worth cutting out and some less.
    static constexpr int32_t kWidth = 400;
    static constexpr int32_t kHeight = 150;

    // The style is loaded before any tree is built, and pane, canvas and reference share one size
    // so pixel indices line up between the two buffers.
    OpaquePaintTest() {
        loadStyle(kStyle);
        pane.setSize(kWidth, kHeight);
        canvas.setSize(kWidth, kHeight);
        reference.setSize(kWidth, kHeight);
    }

    template <class T> static T* add(Widget& parent, const char* id) {
        return parent.addChild(std::make_shared<T>(), id);
    }
    static Label* label(Widget& parent, const char* id, const char* text = "") {
        return add<Label>(parent, id)->init(text, nullptr);
    }

    // Rebuilt for each case; the overlay is positioned over the whole pane and shown only when
    // aboutShown is set, and the sizes of overlay and panel are set after attach, before update()
    // runs.
    void build(bool aboutShown) {
        root = std::make_shared<Bar>();
        root->init(Bar::kTopToBottom, nullptr);
        Bar* title = add<Bar>(*root, "title")->init(Bar::kRightToLeft, nullptr);
        label(*title, "headline", "Dravon MK3 Updater");
        add<Button>(*title, "about")->init("", nullptr);
        Bar* body = add<Bar>(*root, "body")->init(Bar::kTopToBottom, nullptr);
        Bar* panel = add<Bar>(*body, "panel")->init(Bar::kLeftToRight, nullptr);
        label(*panel, "value", "1.3.9");
        label(*panel, "translucent", "half");
        label(*panel, "framed");
        label(*panel, "moved");
        label(*panel, "dyed", "dye");
        Bar* row = add<Bar>(*body, "row")->init(Bar::kLeftToRight, nullptr);
        // label returns the new label, so under becomes a child of front rather than of the row.
        label(*label(*row, "front", "over"), "under", "u");
        label(*row, "high", "high");
        label(*row, "low", "low");
        // A hidden label: paintEverything skips it by its flags, and the pane's paint must leave
        // it out too.
        label(*row, "hidden", "hidden")->setVisible(false);
        Button* overlay = add<Button>(*root, "overlay")->init("", nullptr);
        overlay->setPositioned(true);
        overlay->setVisible(aboutShown);
        Bar* about = add<Bar>(*overlay, "overlayPanel")->init(Bar::kTopToBottom, nullptr);
        about->setPositioned(true);
        label(*about, "aboutLine", "About this updater");
        attach(root);
        overlay->setSize(kWidth, kHeight);
        about->setPosition({60, 30});
        about->setSize(200, 80);
        update();
    }

    // Every picture of the tree's styles, at scale 1 and at the canvas's, is told whether it has
    // transparent pixels: with them nothing counts as opaque.
    void setTransparency(Widget& widget, bool on) {
        // Only pictures already loaded, found with peek at scale 1 and at the canvas's scale, are
        // flagged, and the const_cast is needed because peek gives a const picture. Turned on only
        // for the reference paint and off right after, so the pane's next paint still finds opaque
        // pictures.
        const StyleData& data = PanelDrawer::getStyleData(widget);
        for (const auto* list : {&data.picture, &data.dyeMaskPicture}) {
            for (const auto& entry : *list) {
                for (const float scale : {1.0f, canvas.getScale()}) {
                    if (const auto picture = entry.second.peek(scale))
                        const_cast<Bk::UIA::Picture&>(*picture).setHasTransparency(on);
                }
            }
        }
        for (const auto& child : widget.getChildren())
            setTransparency(*child, on);
    }

    // The paint as it was before anything was left out: every widget over the whole region.
    static void paintEverything(Canvas& target, Widget& widget, const Bk::GP::Region& region) {
        // A widget with an empty paint rect or lacking any of the visible, effectively visible and
        // drawable flags paints nothing, and neither do its children.
        if (widget.getPaintRect().isEmpty() ||
            !widget.hasFlags(kWidgetVisible | kWidgetEffectivelyVisible | kWidgetDrawable))
            return;
        PaintContext context{target, region, widget.getPaintRect(), target.getScale(), 1};
        // Each pass paints with the origin at the widget's absolute origin and then resets clip
        // and origin, so the next widget starts from a clean canvas state.
        const auto paintPass = [&](int32_t pass) {
            context.pass = pass;
            target.setOrigin(widget.getAbsoluteOrigin());
            widget.paint(context);
            target.resetClip();
            target.resetOrigin();
        };
        // Pass 1 paints behind the children and pass 2 over them; children go in sortedChildren
        // order, and only those whose paint rect meets the region.
        if (widget.getFlags() & kWidgetPaintsBehind) paintPass(1);
        for (const auto& child : widget.sortedChildren()) {
            if (meets(region, child->getPaintRect())) paintEverything(target, *child, region);
        }
        if (widget.getFlags() & kWidgetPaintsOver) paintPass(2);
    }

    // Both buffers get the same value at each pixel, one that changes from pixel to pixel, so any
    // pixel that one paint writes and the other leaves shows as a difference.
    static void scribble(BackgroundDrawingCanvas& target) {
        Bk::UIA::Picture& buffer = target.getBuffer();
        for (int32_t i = 0; i < buffer.getWidth() * buffer.getHeight(); ++i)
            buffer.getPixels()[i] = 0x9E3779B9u * static_cast<uint32_t>(i + 1);
    }

    // The pane's paint and the full one, each over the same scribble: "" when every pixel agrees,
    // else the first that does not.
    std::string compare(const Bk::GP::Region& region) {
        scribble(canvas);
        scribble(reference);
        Bk::GP::Region forPane;
        // The pane gets its own copy because its paint may change the region, as an empty region
        // is grown to the root's rect.
        region.copyTo(forPane);
        pane.paint(canvas, forPane, kPaintAll);

        setTransparency(*root, true);
        Bk::GP::Region whole;
        region.copyTo(whole);
        // As with the pane, an empty region stands for the whole root; each rect is then clipped
        // to the root's paint rect and filled with zero, so the reference starts from a zero fill
        // over the painted area.
        if (whole.getBoundingRect().isEmpty()) whole.setRect({0, 0, root->getWidth(), root->getHeight()});
        forEachRectMeeting(whole, root->getPaintRect(), [&](Bk::GP::Rect rect) {
            rect.intersect(root->getPaintRect());
            reference.fillRectDirect(rect, 0);
        });
        paintEverything(reference, *root, whole);
        setTransparency(*root, false);

        const Bk::UIA::Picture& got = canvas.getBuffer();
        const Bk::UIA::Picture& want = reference.getBuffer();
        const int32_t width = got.getWidth();
        // Index to coordinates: with a width of 400, index 805 is pixel (5, 2).
        for (int32_t i = 0; i < width * got.getHeight(); ++i) {
            if (got.getPixels()[i] != want.getPixels()[i])
                return "pixel (" + std::to_string(i % width) + ", " + std::to_string(i / width) + ")";
        }
        return "";
    }

    BackgroundDrawingCanvas reference;
    std::shared_ptr<Bar> root;
};

TEST_F(OpaquePaintTest, PaintsWhatAPaintOfEveryWidgetPaints) {
    // An empty region (the whole root), one large rect, two rects apart and two small ones, each
    // rect given as left, top, right, bottom.
    const Bk::GP::Rect regions[][2] = {
        {{}, {}},
        {{15, 10, 320, 120}, {}},
        {{0, 0, 50, 30}, {100, 40, 400, 150}},
        {{60, 50, 70, 55}, {}},
        {{250, 100, 260, 110}, {}},
    };
    for (const bool aboutShown : {false, true}) {
        for (const float scale : {1.0f, 2.0f}) {
            build(aboutShown);
            canvas.setScale(scale);
            reference.setScale(scale);
            Bk::GP::Region warmUp;
            // The first paint loads the pictures; only pictures at hand count as opaque.
            pane.paint(canvas, warmUp, kPaintAll);
            for (const auto& rects : regions) {
                Bk::GP::Region region;
                for (const Bk::GP::Rect& rect : rects)
                    region.addRect(rect);
                EXPECT_EQ(compare(region), "") << "About " << aboutShown << ", scale " << scale << ", region "
                                               << rects[0].left << "," << rects[0].top << " ...";
            }
        }
    }
}

// With the About overlay about twice: its translucent background lies over the whole window.
TEST_F(OpaquePaintTest, AFullRepaintWritesEachPixelAboutOnce) {
    for (const bool aboutShown : {false, true}) {
        build(aboutShown);
        // The counting canvas adds to written for each pixel it writes; the first paint loads the
        // pictures, so only the second is counted.
        Lum::Test::CountingCanvas counting;
        counting.setSize(kWidth, kHeight);
        Bk::GP::Region whole;
        pane.paint(counting, whole, kPaintAll);
        counting.written = 0;
        // Cleared because the first paint grows an empty region to the root's rect; an empty
        // region again asks for the whole root.
        whole.clear();
        pane.paint(counting, whole, kPaintAll);
        // Over 400 by 150, or 60000 pixels, 1.3 allows 78000 writes; the overlay's translucent
        // background is a second layer over every pixel, hence 2.0.
        const double perPixel = static_cast<double>(counting.written) / (kWidth * kHeight);
        EXPECT_LE(perPixel, aboutShown ? 2.0 : 1.3) << "About " << aboutShown;
    }
}

} // namespace
} // namespace Bk::Lum
