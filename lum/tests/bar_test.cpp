// Bars on a 200 x 100 pane: arrangement in the four orientations, fitting, and the layout
// contradiction report.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/text_panel.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

// Roots are 200 x 100 once attached. addLabel returns the label its init gives back, and positions
// lists the children's positions in child order.
class BarTest : public Test::ToolkitTest {
protected:
    std::shared_ptr<Bar> makeRoot(int32_t orientation) {
        auto bar = std::make_shared<Bar>();
        bar->init(orientation, nullptr);
        return bar;
    }
    Label* addLabel(Widget& parent, const char* id) {
        return parent.addChild(std::make_shared<Label>(), id)->init("", nullptr);
    }
    std::vector<Bk::GP::Point> positions(const Widget& parent) {
        std::vector<Bk::GP::Point> result;
        for (const auto& child : parent.getChildren())
            result.push_back(child->getPosition());
        return result;
    }
};

// One orientation with the expected positions of labels a and b, in that order.
struct ArrangeCase {
    int32_t orientation;
    std::vector<Bk::GP::Point> positions;
    // The size across the bar that each child gets: the inner size.
    int32_t across;
};

TEST_F(BarTest, FourOrientationsPlaceTheChildrenInsideTheContentRectangle) {
    // Inner size 192 x 90; children 40 and 60 wide, 20 and 30 high.
    loadStyle("Bar#root { margin-left: 3; margin-top: 4; margin-right: 5; margin-bottom: 6; spacing: 5 }\n"
              "Bar[isHorizontal=yes] Label#a { width: 40 }\n"
              "Bar[isHorizontal=yes] Label#b { width: 60 }\n"
              "Bar[isHorizontal=no] Label#a { height: 20 }\n"
              "Bar[isHorizontal=no] Label#b { height: 30 }");
    // Inner size 192 x 90. Left to right: a at 0, b at 40 + 5 = 45. Right to left: a at 192 - 40 =
    // 152, b at 152 - 5 - 60 = 87. Top to bottom: a at 0, b at 20 + 5 = 25. Bottom to top: a at 90
    // - 20 = 70, b at 70 - 5 - 30 = 35. Horizontal bars give each child the inner height, vertical
    // ones the inner width.
    const ArrangeCase cases[] = {
        {Bar::kLeftToRight, {{0, 0}, {45, 0}}, 90},
        {Bar::kRightToLeft, {{152, 0}, {87, 0}}, 90},
        {Bar::kTopToBottom, {{0, 0}, {0, 25}}, 192},
        {Bar::kBottomToTop, {{0, 70}, {0, 35}}, 192},
    };
    for (const ArrangeCase& c : cases) {
        const auto root = makeRoot(c.orientation);
        Label* a = addLabel(*root, "a");
        Label* b = addLabel(*root, "b");
        attach(root);
        EXPECT_EQ(positions(*root), c.positions) << c.orientation;
        const bool horizontal = root->isHorizontal();
        EXPECT_EQ(horizontal ? a->getHeight() : a->getWidth(), c.across) << c.orientation;
        EXPECT_EQ(horizontal ? b->getHeight() : b->getWidth(), c.across) << c.orientation;
        const Bk::GP::Rect content = root->getContentRect();
        EXPECT_TRUE(content.containsRect(a->getRect())) << c.orientation;
        EXPECT_TRUE(content.containsRect(b->getRect())) << c.orientation;
    }
}

TEST_F(BarTest, SpacingWithoutMargins) {
    loadStyle("Bar#root { spacing: 5 }\nLabel#a { width: 40 }\nLabel#b { width: 60 }\n"
              "Label#c { width: 50 }\nLabel#d { width: 30 }");
    auto ltr = makeRoot(Bar::kLeftToRight);
    addLabel(*ltr, "a");
    addLabel(*ltr, "b");
    attach(ltr);
    // Without margins, b follows a's 40 plus the spacing of 5.
    EXPECT_EQ(positions(*ltr), (std::vector<Bk::GP::Point>{{0, 0}, {45, 0}}));

    auto rtl = makeRoot(Bar::kRightToLeft);
    addLabel(*rtl, "c");
    addLabel(*rtl, "d");
    attach(rtl);
    // c ends at the right edge, 200 - 50 = 150, and d sits 5 + 30 before it at 115.
    EXPECT_EQ(positions(*rtl), (std::vector<Bk::GP::Point>{{150, 0}, {115, 0}}));
}

TEST_F(BarTest, OuterMarginsOfTheChildren) {
    loadStyle(
        "Bar#root { spacing: 7; margin-left: 50; margin-right: 50 }\n"
        "Label { outer-margin-left: 2; outer-margin-top: 3; outer-margin-right: 4; outer-margin-bottom: 5;"
        " height: 10 }");
    auto root = makeRoot(Bar::kTopToBottom);
    Label* a = addLabel(*root, "a");
    Label* b = addLabel(*root, "b");
    attach(root);
    // The inner width is 200 - 50 - 50 = 100, so a spans 100 - 2 - 4 = 94 after its outer margins;
    // b starts after a's top margin 3, height 10, bottom margin 5, the spacing 7 and its own top
    // margin 3.
    EXPECT_EQ(a->getPosition(), (Bk::GP::Point{2, 3}));
    EXPECT_EQ(a->getWidth(), 94);
    EXPECT_EQ(b->getPosition(), (Bk::GP::Point{2, 3 + 10 + 5 + 7 + 3}));
}

TEST_F(BarTest, HiddenAndPositionedChildrenTakeNoRoom) {
    loadStyle("Label { width: 40 }\nLabel#fixed { x: 7; y: 9; width: 11; height: 12 }");
    auto root = makeRoot(Bar::kLeftToRight);
    Label* a = addLabel(*root, "a");
    Label* b = addLabel(*root, "b");
    Label* c = addLabel(*root, "c");
    Label* fixed = addLabel(*root, "fixed");
    attach(root);
    // "fixed" has x and y, so it is positioned and takes no room: c follows a and b at 80.
    EXPECT_EQ(c->getPosition(), (Bk::GP::Point{80, 0}));

    b->setVisible(false);
    update();
    EXPECT_EQ(a->getPosition(), (Bk::GP::Point{0, 0}));
    EXPECT_EQ(b->getPosition(), (Bk::GP::Point{40, 0}));
    // Hiding b closes its gap, so c moves to 40; b keeps its last position.
    EXPECT_EQ(c->getPosition(), (Bk::GP::Point{40, 0}));
    // A positioned child keeps its styled position and size, not the bar's arrangement.
    EXPECT_EQ(fixed->getPosition(), (Bk::GP::Point{7, 9}));
    EXPECT_EQ(fixed->getWidth(), 11);
    EXPECT_EQ(fixed->getHeight(), 12);
}

TEST_F(BarTest, AnOrientationOutsideTheFourArrangesNothing) {
    loadStyle("Label { width: 40 }");
    auto root = makeRoot(2);
    addLabel(*root, "a");
    Label* b = addLabel(*root, "b");
    attach(root);
    // An orientation of 2 is none of the four: b is not placed after a, and the bar does not count
    // as horizontal.
    EXPECT_EQ(b->getPosition(), (Bk::GP::Point{0, 0}));
    EXPECT_EQ(b->getHeight(), 18);
    EXPECT_FALSE(root->isHorizontal());
}

TEST_F(BarTest, AFittingBarWithNoVisibleChildIsAsHighAsItsMargins) {
    loadStyle("Bar#fit { min-height: 0; margin-top: 3; margin-bottom: 4 }");
    auto root = makeRoot(Bar::kTopToBottom);
    Bar* fit = root->addChild(std::make_shared<Bar>(), "fit")->init(Bar::kLeftToRight, nullptr);
    fit->enableFitToContents();
    Label* hidden = addLabel(*fit, "hidden");
    hidden->setVisible(false);
    attach(root);
    // min-height 0 lets a fitting bar with only a hidden child shrink to its margins, 3 + 4.
    EXPECT_EQ(fit->getHeight(), 7);

    hidden->setVisible(true);
    update();
    // Once visible, the label's height of 18 is added between the margins.
    EXPECT_EQ(fit->getHeight(), 3 + 18 + 4);
}

TEST_F(BarTest, AFittingBarFollowsItsWidestChild) {
    loadStyle("Bar#fit { margin-left: 2; margin-right: 3 }\nLabel#a { width: 30 }\n"
              "Label#b { width: 50; outer-margin-left: 4 }");
    auto root = makeRoot(Bar::kLeftToRight);
    Bar* fit = root->addChild(std::make_shared<Bar>(), "fit")->init(Bar::kTopToBottom, nullptr);
    fit->enableFitToContents();
    addLabel(*fit, "a");
    addLabel(*fit, "b");
    attach(root);
    // b is the widest child, counting its outer margin: 2 + (4 + 50) + 3 = 59; a's 30 does not
    // count.
    EXPECT_EQ(fit->getWidth(), 2 + 4 + 50 + 3);
}

TEST_F(BarTest, AStyledCrossSizeOfAFittingBarIsReportedOnEveryRestyle) {
    loadStyle("Label { width: 30 }\n\nBar#fit {\n  width: 80\n}");
    auto root = makeRoot(Bar::kLeftToRight);
    Bar* fit = root->addChild(std::make_shared<Bar>(), "fit")->init(Bar::kTopToBottom, nullptr);
    fit->enableFitToContents();
    addLabel(*fit, "a");
    log.messages.clear();
    attach(root);
    const std::string expected = "Layout contradiction - width of Bar fit is given at line "
                                 "(StyleParser2::processString):3 of the stylesheet but "
                                 "also computed automatically by styleBreadthXXX!!!";
    EXPECT_EQ(log.messages, std::vector<std::string>{expected});
    // The style's width fixes both limits, so fitting cannot change it.
    EXPECT_EQ(fit->getWidth(), 80);

    // Changing an attribute restyles the bar, and each restyle logs the contradiction again.
    fit->setAttribute("kind", "other");
    update();
    EXPECT_EQ(log.messages, (std::vector<std::string>{expected, expected}));
}

// On a vertical bar the height lies along it, so fitting does not compute it and nothing is
// logged.
TEST_F(BarTest, ALengthGivenByTheStyleIsNoContradiction) {
    loadStyle("Bar#fit { height: 40 }");
    auto root = makeRoot(Bar::kLeftToRight);
    Bar* fit = root->addChild(std::make_shared<Bar>(), "fit")->init(Bar::kTopToBottom, nullptr);
    fit->enableFitToContents();
    log.messages.clear();
    attach(root);
    EXPECT_EQ(log.messages, std::vector<std::string>{});
    EXPECT_EQ(fit->getHeight(), 40);
}

// Any int a stylesheet gives: the children still follow each other along the bar, get at least
// the cross size the margins leave them, and a fitting bar stays as wide as its widest child.
TEST_F(BarTest, HugeStyleValuesNeitherWrapNorOverflow) {
    // minAcross is the least cross size each label must still get.
    struct Case {
        const char* style;
        int32_t orientation;
        bool fit;
        int32_t minAcross;
    };
    const Case cases[] = {
        {"Label { outer-margin-left: 2147483647 }", Bar::kLeftToRight, false, 0},
        {"Label { width: 2147483647 }", Bar::kLeftToRight, false, 0},
        {"Label { width: 2147483647 }", Bar::kRightToLeft, false, 0},
        {"Label { height: 2147483647; outer-margin-bottom: 2147483647 }", Bar::kBottomToTop, false, 0},
        {"Bar#root { spacing: 2147483647 }", Bar::kTopToBottom, false, 0},
        {"Bar#root { margin-left: 2147483647; margin-top: 2147483647 }", Bar::kLeftToRight, false, 0},
        {"Bar#root { margin-right: -2147483647 }", Bar::kTopToBottom, false, 200},
        {"Label { outer-margin-top: -2147483647; outer-margin-bottom: -2147483647 }", Bar::kLeftToRight,
         false, 100},
        {"Label { width: 2147483647; outer-margin-left: 2147483647 }", Bar::kTopToBottom, true, 0},
        {"Label { min-height: 2147483647; outer-margin-top: 2147483647 }", Bar::kLeftToRight, true, 0},
    };
    for (const Case& c : cases) {
        loadStyle(c.style);
        const auto root = makeRoot(c.orientation);
        if (c.fit) root->enableFitToContents();
        const std::vector<Label*> labels{addLabel(*root, "a"), addLabel(*root, "b"), addLabel(*root, "c")};
        attach(root);
        const bool horizontal = root->isHorizontal();
        const bool backwards = c.orientation == Bar::kRightToLeft || c.orientation == Bar::kBottomToTop;
        // Absolute origins along the bar must strictly rise, or fall for the backward
        // orientations, which a wrapped sum would break.
        const auto along = [horizontal](const Widget& w) {
            return horizontal ? w.getAbsoluteOrigin().x : w.getAbsoluteOrigin().y;
        };
        const auto across = [horizontal](const Widget& w) {
            return horizontal ? w.getHeight() : w.getWidth();
        };
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_GE(across(*labels[i]), c.minAcross) << c.style << " " << i;
            if (c.fit) {
                // A fitting bar must stay at least as wide across as each of its labels.
                EXPECT_GE(across(*root), across(*labels[i])) << c.style << " " << i;
            }
            if (i == 0) continue;
            if (backwards) {
                EXPECT_LT(along(*labels[i]), along(*labels[i - 1])) << c.style << " " << i;
            } else {
                EXPECT_GT(along(*labels[i]), along(*labels[i - 1])) << c.style << " " << i;
            }
        }
    }
}

TEST_F(BarTest, TheChildrenOfAnyWidgetCanBeArranged) {
    loadStyle("Button#overlay { margin-left: 88; margin-top: 30; margin-right: 89; margin-bottom: 31;"
              " x: 0; y: 0 }\nBar#panel { width: 40 }");
    auto root = makeRoot(0);
    Button* overlay = root->addChild(std::make_shared<Button>(), "overlay")->init("", nullptr);
    Bar* panel = overlay->addChild(std::make_shared<Bar>(), "panel")->init(Bar::kTopToBottom, nullptr);
    Label* second = addLabel(*overlay, "second");
    attach(root);
    overlay->setSize(627, 335);
    // The overlay is a Button, not a Bar. Its inner height is 335 - 30 - 31 = 274, so panel fills
    // it across, and second follows panel's styled width of 40 with no spacing.
    Bar::arrangeChildren(*overlay, Bar::kLeftToRight, 0);
    EXPECT_EQ(panel->getPosition(), (Bk::GP::Point{0, 0}));
    EXPECT_EQ(panel->getHeight(), 335 - 30 - 31);
    EXPECT_EQ(second->getPosition(), (Bk::GP::Point{40, 0}));
}

} // namespace
} // namespace Bk::Lum
