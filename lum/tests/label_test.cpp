// Labels and multi-line labels with a fixed-advance face (DejaVu Sans Mono, linked as "mono.ttf"):
// wrapping on the widget, fit height, the alignment offset and its sharing by every line.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/multiline_label.h"
#include "lum/src/text_panel.h"
#include "toolkit_test_support.h"
#include "uia/monolith/src/font.h"

namespace Bk::Lum {
namespace {

// A face with one advance for every code point, which lets column counts become pixel widths.
const char* const kMonoStyle = "font-name: url('mono.ttf'); font-size: 12; foreground-color: #000000;";
// Text keeps the alpha it is drawn over, so painted tests give it an opaque ground.
const char* const kWhiteBar = "Bar { background-color: #FFFFFF }";

class LabelTest : public Test::ToolkitTest {
protected:
    // The bar is built but not attached, so each test can load styles and add children before the
    // first layout.
    LabelTest() {
        root = std::make_shared<Bar>();
        root->init(Bar::kTopToBottom, nullptr);
    }

    // The face's advance, the same for every code point used here.
    int32_t advance(const Widget& widget, const PanelDrawer& drawer) {
        const Bk::UIA::Font* font = drawer.getFont(widget);
        EXPECT_NE(font, nullptr);
        if (!font) return 0;
        EXPECT_EQ(font->getAdvance('a'), font->getAdvance('W'));
        return font->getAdvance('a');
    }
    void style(const std::string& rules) { loadStyle(rules.c_str()); }

    std::vector<std::string> lines(const MultilineLabel& label) {
        std::vector<std::string> result;
        for (size_t i = 0; i < label.getLineCount(); ++i)
            result.push_back(label.getLine(i));
        return result;
    }

    MultilineLabel* addMultiline(const char* id) {
        auto* label = root->addChild(std::make_shared<MultilineLabel>(), id);
        label->initialize(nullptr);
        return label;
    }

    // The leftmost column in rows [top, bottom) that is not the white of the bar, or -1.
    int32_t leftmostInk(int32_t top, int32_t bottom) {
        for (int32_t x = 0; x < kPaneWidth; ++x) {
            for (int32_t y = top; y < bottom; ++y) {
                if (pixel(x, y) != 0xFFFFFFFFu) return x;
            }
        }
        return -1;
    }

    std::shared_ptr<Bar> root;
};

TEST_F(LabelTest, WrappingAtTheInnerWidth) {
    style(std::string("MultilineLabel {") + kMonoStyle + " margin-left: 3; margin-right: 4 }");
    MultilineLabel* label = addMultiline("text");
    attach(root);
    const int32_t a = advance(*label, label->getPanelDrawer());
    ASSERT_GT(a, 0);

    struct WrapCase {
        const char* what;
        const char* text;
        int32_t columns;
        std::vector<std::string> lines;
    };
    const WrapCase cases[] = {
        {"after the space", "ab cdef", 5, {"ab ", "cdef"}},
        {"a long word is cut", "abcdefgh", 5, {"abcde", "fgh"}},
        {"line feed", "a\nb", 5, {"a", "b"}},
        {"after the hyphen", "abc-defg", 5, {"abc-", "defg"}},
    };
    for (const WrapCase& c : cases) {
        // The style's width goes through the widget's limits; the bar stretches it otherwise.
        style(std::string("MultilineLabel {") + kMonoStyle +
              " margin-left: 3; margin-right: 4; width: " + std::to_string(c.columns * a + 7) + " }");
        // Without a restyle the label keeps the width from the previous style.
        label->requestRestyle();
        label->setText(c.text);
        update();
        EXPECT_EQ(lines(*label), c.lines) << c.what;
    }
}

TEST_F(LabelTest, ACodePointWiderThanTheLabelTakesALineOfItsOwn) {
    style(std::string("MultilineLabel {") + kMonoStyle + " min-width: 0; width: 3; line-spacing: 2 }");
    MultilineLabel* label = addMultiline("text");
    label->setFitHeight(true);
    label->setText("ab");
    attach(root);
    EXPECT_EQ(label->getWidth(), 3);
    EXPECT_EQ(lines(*label), (std::vector<std::string>{"a", "b"}));
    const Bk::UIA::Font* font = label->getPanelDrawer().getFont(*label);
    ASSERT_NE(font, nullptr);
    // Spacing is added to each line, so two lines need 2 * (2 + line height).
    EXPECT_EQ(label->getHeight(), 2 * (2 + font->getLineHeight()));
}

TEST_F(LabelTest, SetTextOffAPaneKeepsTheLinesUntilTheLabelIsOnOne) {
    style(std::string("MultilineLabel {") + kMonoStyle + " }");
    MultilineLabel* label = addMultiline("text");
    label->setText("a\nb\nc");
    EXPECT_EQ(label->getText(), "a\nb\nc");
    // Off a pane the text is stored but the line starts are not recomputed. Two entries remain
    // until attach splits the text into three lines.
    EXPECT_EQ(label->getLineStarts(), (std::vector<DETAIL::LineStart>{{0, -1}, {0, -1}}));
    attach(root);
    EXPECT_EQ(lines(*label), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(LabelTest, LinesLeftFromALongerTextReadSafelyOffThePane) {
    style(std::string("MultilineLabel {") + kMonoStyle + " }");
    auto label = std::make_shared<MultilineLabel>();
    root->addChild(label, "text")->initialize(nullptr);
    label->setText("first line\nsecond line");
    attach(root);
    ASSERT_EQ(label->getLineCount(), 2u);
    // The shared_ptr keeps the label alive after removal. The stale line count of 2 stays, and the
    // line beyond the new text reads as empty.
    ASSERT_TRUE(root->removeChild(label.get()));
    label->setText("x");
    ASSERT_EQ(label->getLineCount(), 2u);
    EXPECT_EQ(label->getLine(0), "x");
    EXPECT_EQ(label->getLine(1), "");
}

TEST_F(LabelTest, FitHeightCountsLineHeightAndSpacing) {
    // The face is 14 high at 10 pixels.
    style(std::string("MultilineLabel {") + kMonoStyle +
          " font-size: 10; line-spacing: 2; margin-top: 5 }\n" +
          "MultilineLabel#capped { max-height: 30 }\nMultilineLabel#negative { max-height: -1 }");
    MultilineLabel* label = addMultiline("text");
    MultilineLabel* capped = addMultiline("capped");
    MultilineLabel* negative = addMultiline("negative");
    for (MultilineLabel* each : {label, capped, negative}) {
        each->setFitHeight(true);
        each->setText("a\nb\nc");
    }
    attach(root);
    const Bk::UIA::Font* font = label->getPanelDrawer().getFont(*label);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->getLineHeight(), 14);
    // The margins are not added.
    EXPECT_EQ(label->getHeight(), 48);
    EXPECT_EQ(capped->getHeight(), 30);
    // A negative maximum is no maximum, as for the widget's own limits.
    EXPECT_EQ(negative->getHeight(), 48);
}

TEST_F(LabelTest, ControlBytesAndInvalidUtf8AreStripped) {
    MultilineLabel* label = addMultiline("text");
    // The control bytes, tab, carriage return and the lone 0xFF are dropped, while the line feed
    // and the valid two-byte sequence stay.
    label->setText("a\x01\tb\r\n\xFF"
                   "c\xC3\xA4");
    EXPECT_EQ(label->getText(), "ab\nc\xC3\xA4");
}

TEST_F(LabelTest, LabelsAndButtonsDropInvalidUtf8AsMultiLineTextDoes) {
    style(std::string("Label, Button {") + kMonoStyle + " horizontal-alignment: center }\n" + kWhiteBar);
    // The truncated lead byte at the end is dropped as well, leaving "az". The button's incomplete
    // three-byte sequence is dropped the same way.
    Label* label = root->addChild(std::make_shared<Label>(), "label")->init("a\xFF\x01z\xC3", nullptr);
    Button* button = root->addChild(std::make_shared<Button>(), "button")->init("OK\xE2\x82", nullptr);
    attach(root);
    EXPECT_EQ(label->getText(), "az");
    EXPECT_EQ(button->getText(), "OK");
    EXPECT_NO_THROW(paintAll());
    EXPECT_GE(leftmostInk(0, 36), 0);

    // A lone lead byte after the line feed is removed, and the line feed kept.
    label->setText("\xC3\xA4\n\xC3");
    EXPECT_EQ(label->getText(), "\xC3\xA4\n");
}

TEST_F(LabelTest, AlignmentOffsets) {
    style(std::string("Label {") + kMonoStyle + " }\nLabel#left { horizontal-alignment: left }\n" +
          "Label#right { horizontal-alignment: right }\nLabel#center { horizontal-alignment: center }");
    Label* left = root->addChild(std::make_shared<Label>(), "left")->init("", nullptr);
    Label* right = root->addChild(std::make_shared<Label>(), "right")->init("", nullptr);
    Label* center = root->addChild(std::make_shared<Label>(), "center")->init("", nullptr);
    attach(root);
    const int32_t a = advance(*left, left->getPanelDrawer());
    const std::string text = "abcdefg";
    const int32_t textWidth = 7 * a;

    struct OffsetCase {
        Label* label;
        int32_t width;
        int32_t offset;
    };
    // Offsets are the spare width for right alignment and half of it for centring, with the half
    // rounded up: 49 gives 25 and 1 gives 1. A width narrower than the text gives 0, never a
    // negative offset.
    const OffsetCase cases[] = {
        {left, textWidth + 49, 0}, {right, textWidth + 49, 49}, {center, textWidth + 49, 25},
        {left, textWidth, 0},      {right, textWidth, 0},       {center, textWidth, 0},
        {right, textWidth - 1, 0}, {center, textWidth + 1, 1},
    };
    for (const OffsetCase& c : cases) {
        EXPECT_EQ(c.label->getPanelDrawer().getAlignmentOffset(*c.label, text, c.width), c.offset)
            << c.label->getId() << " " << c.width;
    }
    // Only the first line counts.
    EXPECT_EQ(right->getPanelDrawer().getAlignmentOffset(*right, text + "\nabcdefghijklmnop", textWidth + 49),
              49);
}

TEST_F(LabelTest, CentredLinesAllStartWhereTheFirstOneDoes) {
    style(std::string("MultilineLabel {") + kMonoStyle + " horizontal-alignment: center }\n" + kWhiteBar);
    MultilineLabel* label = addMultiline("text");
    label->setFitHeight(true);
    label->setText("ab\nabcdefghij");
    attach(root);
    paintAll();
    const int32_t a = advance(*label, label->getPanelDrawer());
    // The centre offset of the two-advance first line, with the half rounded up. The longer second
    // line must start in the same column.
    const int32_t expected = (kPaneWidth - 2 * a + 1) / 2;
    const int32_t first = leftmostInk(0, 14);
    const int32_t second = leftmostInk(14, 28);
    EXPECT_GE(first, expected);
    EXPECT_LT(first, expected + a);
    EXPECT_EQ(first, second);
}

TEST_F(LabelTest, SettingTheSameTextAgainMarksNothing) {
    style(std::string("Label {") + kMonoStyle + " }");
    Label* label = root->addChild(std::make_shared<Label>(), "label")->init("same", nullptr);
    attach(root);
    EXPECT_EQ(label->getText(), "same");
    // Attaching leaves the mask clear. Setting equal text must keep it clear, and only a change
    // may set bits.
    EXPECT_EQ(label->getDirtyMask(), 0u);
    label->setText("same");
    EXPECT_EQ(label->getDirtyMask(), 0u);
    label->setText("other");
    EXPECT_NE(label->getDirtyMask(), 0u);
}

TEST_F(LabelTest, FitToTextSizesTheLabelToItsText) {
    style(std::string("Label {") + kMonoStyle + " margin: 2 }");
    auto free = std::make_shared<Bar>();
    free->init(0, nullptr);
    Label* label = free->addChild(std::make_shared<Label>(), "label")->init("abcd\nab", nullptr);
    label->setFitToText(true);
    attach(free);
    const Bk::UIA::Font* font = label->getPanelDrawer().getFont(*label);
    ASSERT_NE(font, nullptr);
    // The widest line, "abcd", gives four advances plus margins of 2 on each side. The two lines
    // give twice the line height plus 4.
    EXPECT_EQ(label->getWidth(), 4 * font->getAdvance('a') + 4);
    EXPECT_EQ(label->getHeight(), 2 * font->getLineHeight() + 4);
}

TEST_F(LabelTest, TheLabelPaintsItsText) {
    // The "plain" label has no foreground colour. Its rows, 18 to 36, must stay white while the
    // first label's rows show ink.
    style(std::string("Label {") + kMonoStyle + " }\nLabel#plain { foreground-color: no }\n" + kWhiteBar);
    root->addChild(std::make_shared<Label>(), "label")->init("Hello", nullptr);
    root->addChild(std::make_shared<Label>(), "plain")->init("Hello", nullptr);
    attach(root);
    paintAll();
    // Without a text colour nothing is drawn.
    EXPECT_GE(leftmostInk(0, 18), 0);
    EXPECT_EQ(leftmostInk(18, 36), -1);
}

} // namespace
} // namespace Bk::Lum
