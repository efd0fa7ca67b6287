// Applying styles to widgets: margins, limits, picture sizes, position, paint order and z-index,
// and the wizard's own stylesheet on widgets named as the wizard names them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/multiline_label.h"
#include "lum/src/text_panel.h"
#include "lum/src/widget_style.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

// Fixture whose root bar every test attaches; each label added through addLabel becomes a direct
// child of that root, so sibling order and z-index tests see them side by side.
class WidgetStyleTest : public Test::ToolkitTest {
protected:
    WidgetStyleTest() {
        root = std::make_shared<Bar>();
        root->init(0, nullptr);
    }
    // Adds an empty-text label under the root with the given id; the id is what the `Label#id`
    // selectors in the loaded styles match.
    Label* addLabel(const char* id) {
        return root->addChild(std::make_shared<Label>(), id)->init("", nullptr);
    }

    std::shared_ptr<Bar> root;
};

// All seven sizing results in one value, so a table row is checked with one comparison and a
// mismatch prints every field through the stream operator below.
struct Geometry {
    Margins margins;
    int32_t minWidth, maxWidth, minHeight, maxHeight, width, height;

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

// Margins print in the order left, top, right, bottom, the same order the brace-initialised
// Margins in the expectations use.
std::ostream& operator<<(std::ostream& out, const Geometry& g) {
    return out << "margins (" << g.margins.left << "," << g.margins.top << "," << g.margins.right << ","
               << g.margins.bottom << ") width " << g.minWidth << ".." << g.maxWidth << " = " << g.width
               << " height " << g.minHeight << ".." << g.maxHeight << " = " << g.height;
}

// Fields are read in Geometry's declaration order, so the brace list must keep that order.
Geometry geometryOf(const Widget& w) {
    return {w.getMargins(),   w.getMinWidth(), w.getMaxWidth(), w.getMinHeight(),
            w.getMaxHeight(), w.getWidth(),    w.getHeight()};
}

struct GeometryCase {
    const char* style;
    Geometry expected;
};

// Each row's label gets only the style of that row. Width rules: `width: 628px` fixes min, max and
// width at 628 and overrides `min-width: 10`, whether in the same rule or from a `Label#it` rule.
// A side set on its own wins over the shorthand whichever comes first: `margin: 4; margin-left:
// 19` gives (19,4,4,4), and `margin-top: 2; margin: 4` gives (4,2,4,4). With no size rule the
// label keeps width 18 and height 18, and each maximum the row does not set shows as 0.
TEST_F(WidgetStyleTest, GeometryTable) {
    // strip.png: 7 frames of 20 x 33, stacked top to bottom.
    const GeometryCase cases[] = {
        {"Label { width: 628px; min-width: 10 }", {{}, 628, 628, 18, 0, 628, 18}},
        {"Label { min-width: 10 }\nLabel#it { width: 628px }", {{}, 628, 628, 18, 0, 628, 18}},
        {"Label { margin: 4; margin-left: 19 }", {{19, 4, 4, 4}, 18, 0, 18, 0, 18, 18}},
        {"Label { margin-top: 2; margin: 4 }", {{4, 2, 4, 4}, 18, 0, 18, 0, 18, 18}},
        {"Label { height: 50%; max-width: 30; min-width: 25 }", {{}, 25, 30, 50, 50, 25, 50}},
        {"Label { max-height: 10 }", {{}, 18, 0, 18, 10, 18, 10}},
        {"Label { image: url('strip.png'); animations: 7; margin: 3; picture-includes-margin: true }",
         {{3, 3, 3, 3}, 20, 20, 33, 33, 20, 33}},
        {"Label { image: url('strip.png'); animations: 7; margin: 3 }",
         {{3, 3, 3, 3}, 26, 26, 39, 39, 26, 39}},
        {"Label { image: url('strip.png'); animations: 7; margin: 3; fixed-left: 2; fixed-right: 2 }",
         {{3, 3, 3, 3}, 18, 0, 39, 39, 18, 39}},
        {"Label { image: url('strip.png'); animations: 7; fixed-top: 2; width: 40 }",
         {{}, 20, 20, 18, 0, 20, 18}},
        {"Label { image: url('missing.png'); width: 40 }", {{}, 40, 40, 18, 0, 40, 18}},
        {"Label#it { width: 10.5 }\nLabel { width: 100 }", {{}, 18, 0, 18, 0, 18, 18}},
        {"Label { width: wide }", {{}, 18, 0, 18, 0, 18, 18}},
        {"Label { width: no; height: 30 }", {{}, 0, 0, 30, 30, 18, 30}},
    };
    // Picture rows: one 20x33 frame plus margin 3 on each side gives 26x39, or just 20x33 when
    // picture-includes-margin is set. With fixed-left and fixed-right the width falls back to
    // 18..0 while the height stays 39. A missing picture leaves `width: 40` in force. Values 10.5,
    // wide and no are not taken as widths: the 10.5 row also keeps the plainer rule's 100 away and
    // ends at the default 18. `width: no` zeroes both width limits.
    for (const GeometryCase& c : cases) {
        // Loaded before the tree is built, so attaching it applies this row's sheet.
        loadStyle(c.style);
        // A new bar per row, because values already applied stay on a widget when a later restyle
        // finds none, as ValuesStayWhenALaterRestyleFindsNone shows; reusing one label would leak
        // the previous row.
        auto fresh = std::make_shared<Bar>();
        fresh->init(0, nullptr);
        Label* label = fresh->addChild(std::make_shared<Label>(), "it")->init("", nullptr);
        attach(fresh);
        // Streaming the style names the failing row.
        EXPECT_EQ(geometryOf(*label), c.expected) << c.style;
    }
}

// The shorthand sets all four outer sides to 9 and outer-margin-top then replaces only the top:
// (9,2,9,9).
TEST_F(WidgetStyleTest, OuterMargins) {
    loadStyle("Label { outer-margin: 9px; outer-margin-top: 2 }");
    Label* label = addLabel("it");
    attach(root);
    EXPECT_EQ(label->getOuterMargins(), (Margins{9, 2, 9, 9}));
}

// Only the kind=a rule sets anything. Once the attribute changes to b and update() restyles, no
// rule matches, yet every earlier value stays: margins, outer margins, width, the x position and
// the positioned flag.
TEST_F(WidgetStyleTest, ValuesStayWhenALaterRestyleFindsNone) {
    loadStyle("Label[kind=a] { margin: 5; outer-margin: 6; width: 40; x: 3 }");
    Label* label = addLabel("it");
    label->setAttribute("kind", "a");
    attach(root);
    EXPECT_EQ(label->getMargins(), (Margins{5, 5, 5, 5}));
    label->setAttribute("kind", "b");
    update();
    EXPECT_EQ(label->getMargins(), (Margins{5, 5, 5, 5}));
    EXPECT_EQ(label->getOuterMargins(), (Margins{6, 6, 6, 6}));
    EXPECT_EQ(label->getWidth(), 40);
    EXPECT_EQ(label->getPosition(), (Bk::GP::Point{3, 0}));
    EXPECT_TRUE(label->hasFlags(kWidgetPositioned));
}

// In a left-to-right bar of 30-wide labels, x alone places the label at (70,0) with y left at 0.
// Layout then skips that label, so last sits at 30, right after first, rather than at 60.
TEST_F(WidgetStyleTest, XAloneMovesToXZeroAndLayoutLeavesTheWidgetThere) {
    loadStyle("Label { width: 30 }\nLabel#moved { x: 70 }");
    auto bar = std::make_shared<Bar>();
    bar->init(Bar::kLeftToRight, nullptr);
    Label* first = bar->addChild(std::make_shared<Label>(), "first")->init("", nullptr);
    Label* moved = bar->addChild(std::make_shared<Label>(), "moved")->init("", nullptr);
    Label* last = bar->addChild(std::make_shared<Label>(), "last")->init("", nullptr);
    attach(bar);
    EXPECT_EQ(moved->getPosition(), (Bk::GP::Point{70, 0}));
    EXPECT_TRUE(moved->hasFlags(kWidgetPositioned));
    EXPECT_EQ(first->getPosition(), (Bk::GP::Point{0, 0}));
    EXPECT_EQ(last->getPosition(), (Bk::GP::Point{30, 0}));
}

TEST_F(WidgetStyleTest, DrawForegroundChoosesThePaintOrder) {
    // The plain label has no rule and ends up like the false case: behind, not over.
    loadStyle("Label#over { draw_foreground: true }\nLabel#behind { draw_foreground: false }");
    Label* over = addLabel("over");
    Label* behind = addLabel("behind");
    Label* plain = addLabel("plain");
    attach(root);
    EXPECT_TRUE(over->hasFlags(kWidgetPaintsOver));
    EXPECT_FALSE(over->hasFlags(kWidgetPaintsBehind));
    EXPECT_TRUE(behind->hasFlags(kWidgetPaintsBehind));
    EXPECT_FALSE(behind->hasFlags(kWidgetPaintsOver));
    EXPECT_TRUE(plain->hasFlags(kWidgetPaintsBehind));
    EXPECT_FALSE(plain->hasFlags(kWidgetPaintsOver));
}

// Siblings with equal z-index keep their insertion order a, b. Raising a to z-index 2 through the
// attribute rule sorts it after b once update() restyles.
TEST_F(WidgetStyleTest, AChangedZIndexReordersTheSiblings) {
    loadStyle("Label[top=yes] { z-index: 2 }");
    Label* a = addLabel("a");
    addLabel("b");
    attach(root);
    // Collects the ids in the order sortedChildren gives, so each check compares the whole order
    // at once.
    const auto order = [&] {
        std::vector<std::string> ids;
        for (const auto& child : root->sortedChildren())
            ids.push_back(child->getId());
        return ids;
    };
    EXPECT_EQ(order(), (std::vector<std::string>{"a", "b"}));
    a->setAttribute("top", "yes");
    update();
    EXPECT_EQ(a->getZIndex(), 2);
    EXPECT_EQ(order(), (std::vector<std::string>{"b", "a"}));
}

// requestRestyle only sets the pending flag. applyStyle clears it and asks for a relayout, because
// new style values can change sizes.
TEST_F(WidgetStyleTest, TheRestyleClearsItsFlagAndAsksForALayout) {
    Label* label = addLabel("it");
    attach(root);
    EXPECT_FALSE(label->hasFlags(kWidgetRestylePending));
    label->requestRestyle();
    EXPECT_TRUE(label->hasFlags(kWidgetRestylePending));
    label->applyStyle();
    EXPECT_FALSE(label->hasFlags(kWidgetRestylePending));
    EXPECT_TRUE(label->isRelayoutRequested());
}

// The wizard's stylesheet as the program loads it, on widgets with the wizard's ids and style
// names. Its pictures are not linked into the test program, so only the geometry the rules give
// is checked.
class WizardStyleTest : public WidgetStyleTest {
protected:
    // Each test in this fixture starts with the wizard's sheet loaded into the default sheet,
    // which later attaches read.
    WizardStyleTest() { defaultSheet().load("FirmwareUpdaterStyles.txt"); }
};

// The log is cleared first, so the loop at the end sees only messages from building and attaching
// this tree.
TEST_F(WizardStyleTest, PanelsAndLabelsTakeTheirGeometry) {
    log.messages.clear();
    Bar* body = root->addChild(std::make_shared<Bar>(), "FirmwareUpdaterBodyPanel")
                    ->init(Bar::kTopToBottom, "FirmwareUpdaterBodyPanel");
    Bar* buttons = body->addChild(std::make_shared<Bar>(), "FirmwareUpdaterButtonPanel")
                       ->init(Bar::kRightToLeft, "Panel");
    Button* action =
        buttons->addChild(std::make_shared<Button>(), "FirmwareUpdaterButtonAction")->init("GO", nullptr);
    auto* message = root->addChild(std::make_shared<MultilineLabel>(), "FirmwareUpdaterInfoPanelLabel");
    message->initialize(nullptr);
    Label* headline =
        root->addChild(std::make_shared<Label>(), "FirmwareUpdaterTitlePanelHeadline")->init("T", nullptr);
    // The id here is plain Value; the wizard's name for this label is passed as init's second
    // argument.
    Label* serial =
        root->addChild(std::make_shared<Label>(), "Value")->init("", "FirmwareUpdaterSerialNumberValue");
    attach(root);

    // The body panel's margins are (19,19,18,0), its width is held at 609 and its height at 270,
    // as the wizard's rules give.
    EXPECT_EQ(geometryOf(*body), (Geometry{{19, 19, 18, 0}, 609, 609, 270, 270, 609, 270}));
    EXPECT_EQ(body->getOuterMargins(), (Margins{9, 0, 9, 9}));
    EXPECT_EQ(body->getSpacing(), 18);
    EXPECT_EQ(geometryOf(*buttons).width, 571);
    EXPECT_EQ(geometryOf(*buttons).height, 33);
    EXPECT_EQ(buttons->getSpacing(), 7);
    EXPECT_EQ(buttons->getOuterMargins(), (Margins{0, 6, 0, 0}));
    EXPECT_EQ(action->getMargins(), (Margins{-1, 1, 0, 0}));
    EXPECT_EQ(geometryOf(*message), (Geometry{{0, 1, 0, 0}, 520, 520, 18, 0, 520, 18}));
    EXPECT_EQ(headline->getWidth(), 609);
    EXPECT_EQ(serial->getMargins(), (Margins{0, 1, 0, 0}));
    EXPECT_EQ(serial->getWidth(), 200);

    // Only the missing pictures are reported.
    for (const std::string& message : log.messages)
        EXPECT_NE(message.find(".png"), std::string::npos) << message;
}

// The sheet must hold entries first, or the loop below would pass on an empty sheet.
TEST_F(WizardStyleTest, EveryPropertyItUsesBelongsToTheVocabulary) {
    const StyleSheet& sheet = defaultSheet();
    ASSERT_FALSE(sheet.getEntries().empty());
    for (const auto& [name, entries] : sheet.getEntries())
        EXPECT_TRUE(isVocabularyProperty(name.str())) << name.str();
}

// A palette property needs a number after "color", with nothing after it: color13 passes, while a
// bare "color" and "3x" do not. Names outside the vocabulary, such as colour, are rejected.
TEST(PropertyVocabulary, NamesAndThePalettePattern) {
    EXPECT_TRUE(isVocabularyProperty("margin-left"));
    EXPECT_TRUE(isVocabularyProperty("dye-color-palette"));
    EXPECT_TRUE(isVocabularyProperty("line-spacing"));
    EXPECT_TRUE(isVocabularyProperty("palette2-color13"));
    EXPECT_FALSE(isVocabularyProperty("palette2-color"));
    EXPECT_FALSE(isVocabularyProperty("palette2-color3x"));
    EXPECT_FALSE(isVocabularyProperty("colour"));
}

} // namespace
} // namespace Bk::Lum
