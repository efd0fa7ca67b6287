// The style model against a tree of fake widgets on a fake pane: states, attribute conditions,
// relations, precedence, resolution with its candidate cache, typed reads and the cached paint
// values of one widget.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/style.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "style_test_support.h"

namespace {

using namespace Bk::Lum;
using Bk::Lum::Test::ErrorLog;
using Bk::Lum::Test::FakePane;
using Bk::Lum::Test::FakeWidget;

// Bar#root > Bar#body.panel > Label#title, all on one pane whose stylesheet is `sheet`.
class StyleModelTest : public ::testing::Test {
protected:
    StyleModelTest() {
        root.pane = &pane;
        pane.root = &root;
        pane.styleSheet = &sheet;
        root.add(body).add(title);
    }

    void load(const char* text) {
        ErrorLog log;
        sheet.loadFromString(text);
        EXPECT_EQ(log.messages, std::vector<std::string>{}) << text;
    }

    // The int value resolved for the widget, or -999 when there is none.
    static int32_t resolveInt(const StyleWidgetView& widget, const char* name) {
        static const int32_t none = -999;
        return *StyleWidgetView::getStyleProperty<int32_t>(widget, name, &none);
    }

    StyleRecord record(const std::string& selector) {
        ErrorLog log;
        StyleParser2 parser;
        parser.processString(selector + " { x: 1 }");
        EXPECT_EQ(log.messages, std::vector<std::string>{}) << selector;
        return parser.getStatements().front().records.front();
    }

    StyleSheet sheet;
    FakePane pane;
    FakeWidget root{"Bar", "root"};
    FakeWidget body{"Bar", "body", "panel"};
    FakeWidget title{"Label", "title"};
};

TEST_F(StyleModelTest, Specificity) {
    struct Row {
        std::string selector;
        uint32_t specificity;
    };
    std::string manyStyleNames;
    for (int i = 0; i < 254; ++i)
        manyStyleNames += "Bar.s ";
    const Row rows[] = {
        {"*", 0},
        {"Label", 1},
        {"*.s", 0x10000},
        {"*#i", 0x1000000},
        {"Label.s#i", 0x1010001},
        {"Label[a=b][a^=c][d=e]", 1 + 2 * 16},
        {"*:over:!enabled:nosuch", 2 * 256},
        {"A::B.s C", 0x10003},
        // An id outweighs any selector of fewer than 256 style names, states and all.
        {manyStyleNames + "Label.s[a=b][c=d]:enabled:selected:down:over:focus:input:dormant", 0xFF081F},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Selector::specificity(record(row.selector)), row.specificity) << row.selector;
}

TEST_F(StyleModelTest, PrecedenceTiesGoToTheFirstRule) {
    struct Row {
        const char* sheet;
        bool hovered;
        int32_t width;
    };
    const Row rows[] = {
        {"Label { width: 1 }\nLabel { width: 2 }", false, 1},
        {"*#title { width: 1 }\nLabel#title { width: 2 }", false, 2},
        {"Label { width: 1 }\nLabel:over { width: 2 }", true, 2},
        {"Label { width: 1 }\nLabel:over { width: 2 }", false, 1},
        {"Label:over { width: 2 }\nLabel { width: 1 }", true, 2},
        // The id beats style name, attributes and states together.
        {"*#title { width: 1 }\nBar.panel Label[k=v]:over:enabled:!selected { width: 2 }", true, 1},
        // A less specific rule still serves when the more specific one's state does not hold.
        {"Label:over:!enabled { width: 2 }\nLabel { width: 1 }", true, 1},
    };
    title.attributes["k"] = "v";
    for (const Row& row : rows) {
        load(row.sheet);
        pane.hover = row.hovered ? &title : nullptr;
        EXPECT_EQ(resolveInt(title, "width"), row.width) << row.sheet << (row.hovered ? " (hovered)" : "");
    }
}

TEST_F(StyleModelTest, States) {
    FakeWidget other("Label");
    body.add(other);
    struct Row {
        const char* selector;
        void (*setUp)(FakePane& pane, FakeWidget& title, FakeWidget& other);
        bool matches;
    };
    auto nothing = [](FakePane&, FakeWidget&, FakeWidget&) {};
    const Row rows[] = {
        {"Label:enabled", nothing, true},
        {"Label:!enabled", nothing, false},
        // Its own flag set, but its parent disabled.
        {"Label:!enabled", [](FakePane&, FakeWidget& title, FakeWidget&) { title.flags &= ~0x20u; }, true},
        {"Label:enabled", [](FakePane&, FakeWidget& title, FakeWidget&) { title.flags &= ~0x10u; }, false},
        {"Label:selected", [](FakePane&, FakeWidget& title, FakeWidget&) { title.flags |= 0x40u; }, true},
        {"Label:selected", nothing, false},
        {"Label:down", [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.pressed = &title; }, false},
        {"Label:down",
         [](FakePane& pane, FakeWidget& title, FakeWidget&) {
             pane.pressed = &title;
             pane.leftButtonDown = true;
         },
         true},
        {"Label:down",
         [](FakePane& pane, FakeWidget&, FakeWidget& other) {
             pane.pressed = &other;
             pane.leftButtonDown = true;
         },
         false},
        {"Label:over", [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.hover = &title; }, true},
        {"Label:over", [](FakePane& pane, FakeWidget&, FakeWidget& other) { pane.hover = &other; }, false},
        {"Label:focus", [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.focus = &title; }, true},
        {"Label:input", [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.input = &title; }, true},
        {"Label:!input", [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.input = &title; }, false},
        {"Label:dormant", [](FakePane&, FakeWidget& title, FakeWidget&) { title.dormant = true; }, true},
        {"Label:over:!focus",
         [](FakePane& pane, FakeWidget& title, FakeWidget&) { pane.hover = pane.focus = &title; }, false},
        {"Label:nosuch", nothing, true},
    };
    for (const Row& row : rows) {
        title.flags = 0x8303D;
        title.dormant = false;
        pane.pressed = pane.hover = pane.focus = pane.input = nullptr;
        pane.leftButtonDown = false;
        row.setUp(pane, title, other);
        EXPECT_EQ(record(row.selector).states.matches(title), row.matches) << row.selector;
    }

    // Off every pane no widget is down, over, focused or the input widget.
    FakeWidget free("Label");
    pane.pressed = pane.hover = pane.focus = pane.input = &free;
    pane.leftButtonDown = true;
    for (const char* selector : {"Label:down", "Label:over", "Label:focus", "Label:input"})
        EXPECT_FALSE(record(selector).states.matches(free)) << selector;
}

TEST_F(StyleModelTest, AttributeConditions) {
    FakeWidget horizontal("Bar"), vertical("Bar");
    horizontal.horizontal = true;
    vertical.horizontal = false;
    title.attributes["state"] = "success";
    struct Row {
        const char* selector;
        const FakeWidget* widget;
        bool matches;
    };
    const Row rows[] = {
        {"*[state=success]", &title, true},
        {"*[state=fail]", &title, false},
        {"*[state^=succ]", &title, true},
        {"*[state^=cess]", &title, false},
        {"*[state$=cess]", &title, true},
        {"*[state*=cce]", &title, true},
        {"*[state*=ccx]", &title, false},
        {"*[state!=fail]", &title, true},
        {"*[state!=success]", &title, false},
        {"*[state^=succ][state$=ess]", &title, true},
        {"*[state^=succ][state$=x]", &title, false},
        // A missing attribute fails every condition.
        {"*[missing!=x]", &title, false},
        {"*[getClass=Label]", &title, true},
        {"*[getStyle=panel]", &body, true},
        {"*[getId=title]", &title, true},
        // Bars tell their direction; a bool compares with "true" or "yes" whatever the operator.
        {"Bar[isHorizontal=yes]", &horizontal, true},
        {"Bar[isHorizontal=true]", &horizontal, true},
        {"Bar[isHorizontal=yes]", &vertical, false},
        {"Bar[isHorizontal=no]", &vertical, true},
        {"Bar[isHorizontal!=yes]", &horizontal, true},
        {"Bar[isHorizontal^=Y]", &vertical, true},
        {"*[isHorizontal=yes]", &title, false},
        {"*[isHorizontal=no]", &title, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Selector::matches(record(row.selector), *row.widget, true), row.matches) << row.selector;

    // The widget's own attribute shadows the getter of the same name.
    title.attributes["getId"] = "other";
    EXPECT_TRUE(Selector::matches(record("*[getId=other]"), title, true));
    EXPECT_FALSE(Selector::matches(record("*[getId=title]"), title, true));
    // Without the attribute check only type, style name, id and relations count.
    EXPECT_TRUE(Selector::matches(record("Label[getId=nothing]"), title, false));
}

TEST_F(StyleModelTest, TypesAndRelations) {
    FakeWidget templated("WidgetTemplate<Bar>");
    root.add(templated);
    // Bar#a > Bar#b > Bar#c > Label#x, beside the fixture's tree.
    FakeWidget a("Bar", "a"), b("Bar", "b"), c("Bar", "c"), x("Label", "x");
    a.pane = &pane;
    a.add(b).add(c).add(x);
    struct Row {
        const char* selector;
        const FakeWidget* widget;
        bool matches;
    };
    const Row rows[] = {
        {"WidgetTemplate", &templated, true},
        {"WidgetTemplate<Bar>", &templated, true},
        {"Widget", &templated, false},
        {"Bar", &templated, false},
        {"Bar::Label", &title, true},
        {"Bar#root::Label", &title, false},
        {"Bar#root Label", &title, true},
        {"Bar#root::Bar::Label", &title, true},
        {"*.panel::*#title", &title, true},
        {"Button Label", &title, false},
        // The nearest Bar above x is c, whose parent is not a; from one start higher, b is.
        {"Bar#a::Bar Label", &x, true},
        // A nearest part that must be the parent gets no second start.
        {"Bar#a::Bar::Label", &x, false},
        {"Bar#b::Bar Label", &x, true},
        {"Bar#a Bar#b Bar#c Label", &x, true},
        {"Bar#c Bar#b Label", &x, false},
        {"Bar Bar Bar Bar Label", &x, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Selector::matches(record(row.selector), *row.widget, true), row.matches) << row.selector;
}

TEST_F(StyleModelTest, ResolvingNeedsAPane) {
    load("Label { width: 5 }");
    EXPECT_EQ(resolveInt(title, "width"), 5);
    FakeWidget free("Label");
    EXPECT_EQ(Style::resolveProperty(free, "width"), nullptr);
    // Without a stylesheet of its own and with the toolkit not started, a pane has none.
    pane.styleSheet = nullptr;
    EXPECT_EQ(Style::resolveProperty(title, "width"), nullptr);
}

TEST_F(StyleModelTest, CandidatesStayUntilTheWidgetIsForgotten) {
    load("Label#title[mood=calm] { width: 1 }\nLabel#title { width: 2 }\nLabel#other { width: 3 }");
    EXPECT_EQ(resolveInt(title, "width"), 2);
    // Attribute and state conditions are tested again on every lookup.
    title.attributes["mood"] = "calm";
    EXPECT_EQ(resolveInt(title, "width"), 1);
    // What they were chosen by is not, until the widget is forgotten.
    title.attributes.clear();
    title.id = "other";
    EXPECT_EQ(resolveInt(title, "width"), 2);
    sheet.forgetWidget(title);
    EXPECT_EQ(resolveInt(title, "width"), 3);
    // A load clears every candidate list.
    title.id = "title";
    load("Label#title { width: 7 }");
    EXPECT_EQ(resolveInt(title, "width"), 7);
}

// The candidate lists live with the widget: they follow the stylesheet it is resolved in, and a
// widget made where another one was destroyed starts without any.
TEST_F(StyleModelTest, CandidatesLiveWithTheWidget) {
    load("Label { width: 1 }\nButton { width: 2 }");
    StyleSheet other;
    other.loadFromString("Label { width: 5 }");
    EXPECT_EQ(resolveInt(title, "width"), 1);
    pane.styleSheet = &other;
    EXPECT_EQ(resolveInt(title, "width"), 5);
    pane.styleSheet = &sheet;
    EXPECT_EQ(resolveInt(title, "width"), 1);

    alignas(FakeWidget) unsigned char place[sizeof(FakeWidget)];
    auto* label = new (place) FakeWidget("Label");
    body.add(*label);
    EXPECT_EQ(resolveInt(*label, "width"), 1);
    label->~FakeWidget();
    auto* button = new (place) FakeWidget("Button");
    body.add(*button);
    EXPECT_EQ(resolveInt(*button, "width"), 2);
    button->~FakeWidget();
}

TEST_F(StyleModelTest, TypedReads) {
    load("Label { a: 5px; b: #102030; c: no; d: 1.5; e: auto; f: yes; g: 0; h: true; i: 2; j: url('x') }\n"
         "Bar.panel Label { d: 100; e: 100 }");
    bool found = true;
    const int32_t fallback = -1;
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "a", &fallback, &found), 5);
    EXPECT_TRUE(found);
    const uint32_t colorFallback = 1;
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<uint32_t>(title, "b", &colorFallback), 0xFF102030u);
    // The word "no" is a found zero for every type.
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "c", &fallback, &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<uint32_t>(title, "c", &colorFallback, &found), 0u);
    const Bk::UIA::Font* const noFont = nullptr;
    found = false;
    EXPECT_NE(StyleWidgetView::getStyleProperty<const Bk::UIA::Font*>(title, "c", &noFont, &found), &noFont);
    EXPECT_TRUE(found);
    const LazyPicture noPicture;
    EXPECT_FALSE(StyleWidgetView::getStyleProperty<LazyPicture>(title, "c", &noPicture)->hasFunction());
    const bool yes = true;
    EXPECT_FALSE(*StyleWidgetView::getStyleProperty<bool>(title, "c", &yes, &found));
    EXPECT_TRUE(found);
    // The most specific rule wins even when its value is of the wrong kind; it then reads as
    // absent.
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "d", &fallback, &found), 100);
    load("Label { d: 100; e: 100 }\nBar.panel Label { d: 1.5; e: auto }");
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "d", &fallback, &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "e", &fallback, &found), -1);
    EXPECT_FALSE(found);
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "missing", &fallback, &found), -1);
    EXPECT_FALSE(found);
    // A colour is unsigned, never int.
    load("Label { b: #102030 }");
    EXPECT_EQ(*StyleWidgetView::getStyleProperty<int32_t>(title, "b", &fallback), -1);
}

TEST_F(StyleModelTest, BoolReadings) {
    struct Row {
        const char* value;
        int expected; // 1 true, 0 false, -1 no bool
    };
    const Row rows[] = {
        {"true", 1}, {"false", 0}, {"yes", 1},   {"no", 0},  {"1", 1},     {"0", 0},           {"7", 1},
        {"2px", -1}, {"1.0", -1},  {"True", -1}, {"on", -1}, {"#FFF", -1}, {"url('yes')", -1},
    };
    for (const Row& row : rows) {
        load((std::string("Label { flag: ") + row.value + " }").c_str());
        const Property* declaration = Style::resolveProperty(title, "flag");
        ASSERT_NE(declaration, nullptr) << row.value;
        const bool* value = StyleValue::toBool(*declaration);
        EXPECT_EQ(value ? int(*value) : -1, row.expected) << row.value;
    }
}

TEST_F(StyleModelTest, KeywordParsers) {
    EXPECT_EQ(parseFontStyle("bold"), 1u);
    EXPECT_EQ(parseFontStyle("italic"), 2u);
    EXPECT_EQ(parseFontStyle("underline"), 4u);
    EXPECT_EQ(parseFontStyle("Bold"), 0u);
    EXPECT_EQ(parseHorizontalAlignment("left"), 0x1000u);
    EXPECT_EQ(parseHorizontalAlignment("right"), 0x1u);
    EXPECT_EQ(parseHorizontalAlignment("center"), 0u);
    EXPECT_EQ(parseHorizontalAlignment("middle"), 0x1000u);
    EXPECT_EQ(parseVerticalAlignment("top"), 0x100u);
    EXPECT_EQ(parseVerticalAlignment("bottom"), 0x10u);
    EXPECT_EQ(parseVerticalAlignment("center"), 0u);
    EXPECT_EQ(parseVerticalAlignment("left"), 0u);
}

TEST_F(StyleModelTest, MarginFamilies) {
    load("Label { margin: 4; margin-left: 19px; outer-margin-top: 3; outer-margin-right: 50% }");
    int32_t inner[4] = {9, 9, 9, 9};
    StyleWidgetView::getStylePropertyOr(title, inner, 0);
    EXPECT_EQ(std::vector<int32_t>(inner, inner + 4), (std::vector<int32_t>{19, 4, 4, 4}));
    // Sides without a value keep what they had.
    int32_t outer[4] = {1, 2, 3, 4};
    StyleWidgetView::getStylePropertyOr(title, outer, 1);
    EXPECT_EQ(std::vector<int32_t>(outer, outer + 4), (std::vector<int32_t>{1, 3, 50, 4}));
}

TEST_F(StyleModelTest, PaintValuesFollowTheStates) {
    load("Label { background-color: #000001; foreground-color: #000002; animation-index: 1;\n"
         "        horizontal-alignment: center; vertical-alignment: top; picture-includes-margin: yes;\n"
         "        dye-mask-animation-index: 2px; background-border-color: #000005 }\n"
         "Label:over { background-color: #000011; animation-index: 4; vertical-alignment: sideways;\n"
         "             picture-includes-margin: 0 }\n"
         "Label:focus { background-color: no; horizontal-alignment: right }\n"
         "Label[mood=grey] { foreground-border-color: #000006 }");
    StyleData data;
    data.widget = &title;
    data.applyTextPictureStyle();

    EXPECT_EQ(Style::getColor(data, 0, false, 0), 0xFF000001u);
    EXPECT_EQ(Style::getColor(data, 2, false, 0), 0xFF000002u);
    EXPECT_EQ(Style::getColor(data, 1, false, 0), 0u);
    // The border flag turns id 0 into 5 and every other id into 6.
    EXPECT_EQ(Style::getColor(data, 0, true, 0), 0xFF000005u);
    EXPECT_EQ(Style::getColor(data, 3, true, 0), 0u);
    EXPECT_EQ(Style::getStateValue(data, data.animationIndex), 1);
    EXPECT_EQ(Style::getAlignment(data), 0x100u);
    EXPECT_TRUE(Style::getStateValue(data, data.pictureIncludesMargin));
    // Only values of the list's own unit are collected.
    EXPECT_TRUE(data.dyeMaskAnimationIndex.empty());

    // The lists hold conditions: a state change needs no new collection.
    pane.hover = &title;
    EXPECT_EQ(Style::getColor(data, 0, false, 0), 0xFF000011u);
    EXPECT_EQ(Style::getStateValue(data, data.animationIndex), 4);
    EXPECT_EQ(Style::getAlignment(data), 0u);
    EXPECT_FALSE(Style::getStateValue(data, data.pictureIncludesMargin));
    pane.hover = nullptr;
    pane.focus = &title;
    EXPECT_EQ(Style::getColor(data, 0, false, 0), 0u);
    EXPECT_EQ(Style::getAlignment(data), 0x1u | 0x100u);

    // Attribute conditions are taken at collection time.
    title.attributes["mood"] = "grey";
    EXPECT_EQ(Style::getColor(data, 4, true, 0), 0u);
    data.applyTextPictureStyle();
    EXPECT_EQ(Style::getColor(data, 4, true, 0), 0xFF000006u);
}

TEST_F(StyleModelTest, PaintValueDefaults) {
    load("Bar { background-color: #000001 }");
    StyleData data;
    data.widget = &title;
    data.applyTextPictureStyle();
    EXPECT_EQ(Style::getColor(data, 0, false, 0), 0u);
    EXPECT_EQ(Style::getAlignment(data), 0x1000u);
    EXPECT_EQ(Style::getStateValue(data, data.animationIndex), 0);
    EXPECT_EQ(Style::getStateValue(data, data.palettes[0]), 0);
    EXPECT_EQ(Style::getStateValue(data, data.fonts), nullptr);
    EXPECT_FALSE(Style::getStateValue(data, data.picture).hasFunction());
    EXPECT_EQ(Style::getStateValue(data, data.textDisplacement), (Bk::GP::Point{0, 0}));
    EXPECT_FALSE(Style::getStateValue(data, data.pictureIncludesMargin));

    // A widget off every pane collects nothing.
    FakeWidget free("Bar");
    StyleData freeData;
    freeData.widget = &free;
    freeData.applyTextPictureStyle();
    EXPECT_TRUE(freeData.colors[0].empty());
}

TEST_F(StyleModelTest, PalettesRedirectToTheRootWidget) {
    load("Label { foreground-color: #000002; foreground-color-palette: 2; background-color-palette: 3;\n"
         "        selection-foreground-color-palette: 2px }\n"
         "Bar#root { palette2-color7: #123456; palette3-color0: rgba(1, 2, 3, 4) }");
    StyleData data;
    data.widget = &title;
    data.applyTextPictureStyle();
    EXPECT_EQ(Style::getColor(data, 2, false, 7), 0xFF123456u);
    // A palette entry the root lacks leaves the colour of the list.
    EXPECT_EQ(Style::getColor(data, 2, false, 6), 0xFF000002u);
    EXPECT_EQ(Style::getColor(data, 0, false, 0), 0x04010203u);
    // Palette numbers must be plain numbers.
    EXPECT_TRUE(data.palettes[3].empty());
}

} // namespace
