// Test doubles and readable dumps for the style tests: a widget tree and pane made of plain
// fields, an error log that collects what the toolkit reports, and one-line forms of records and
// values to compare against tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lum/src/atom.h"
#include "lum/src/init_lum.h"
#include "lum/src/style.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "uia/monolith/src/app_module.h"

namespace Bk::Lum::Test {

// Each override returns the field of the same name, so by default the pane has no stylesheet and
// no pressed, hover, focus or input widget, and tests set the fields directly.
class FakePane : public StylePaneView {
public:
    StyleSheet* getStyleSheet() const override { return styleSheet; }
    const StyleWidgetView* getRootWidgetView() const override { return root; }
    const StyleWidgetView* getPressedWidgetView() const override { return pressed; }
    bool isLeftButtonDown() const override { return leftButtonDown; }
    const StyleWidgetView* getHoverWidgetView() const override { return hover; }
    const StyleWidgetView* getFocusWidgetView() const override { return focus; }
    const StyleWidgetView* getInputWidgetView() const override { return input; }

    StyleSheet* styleSheet = nullptr;
    const StyleWidgetView* root = nullptr;
    const StyleWidgetView* pressed = nullptr;
    bool leftButtonDown = false;
    const StyleWidgetView* hover = nullptr;
    const StyleWidgetView* focus = nullptr;
    const StyleWidgetView* input = nullptr;
};

class FakeWidget : public StyleWidgetView {
public:
    explicit FakeWidget(std::string className, const char* id = "", const char* style = "")
        : className(std::move(className)), id(id), style(style) {}

    std::string getClass() const override { return className; }
    Atom getIdAtom() const override { return id; }
    Atom getStyleAtom() const override { return style; }
    const std::map<std::string, std::string>& getAttributes() const override { return attributes; }
    const StyleWidgetView* getParentView() const override { return parent; }
    const StylePaneView* getPaneView() const override { return pane; }
    uint32_t getFlags() const override { return flags; }
    bool isDormant() const override { return dormant; }
    std::optional<bool> getHorizontalAttribute() const override { return horizontal; }

    // Makes `child` a child of this widget on this widget's pane.
    FakeWidget& add(FakeWidget& child) {
        child.parent = this;
        // The pane is copied when the child is added, so a parent's pane that is set later does
        // not reach children that were added earlier.
        child.pane = pane;
        return child;
    }

    std::string className;
    Atom id;
    Atom style;
    std::map<std::string, std::string> attributes;
    // These pointers do not own anything: parent and pane must outlive every style lookup made
    // through this widget.
    const FakeWidget* parent = nullptr;
    const FakePane* pane = nullptr;
    // Visible, drawable, enabled and effectively enabled, as a new widget is.
    uint32_t flags = 0x8303D;
    bool dormant = false;
    std::optional<bool> horizontal;
};

// The program module of a test: resources are the test program's own.
class TestModule : public Bk::UIA::AppModule {
public:
    bool initialize() override { return true; }
    void terminate(bool) override {}
};

// Collects every message the toolkit's error handlers receive while it lives.
class ErrorLog {
public:
    ErrorLog() {
        // Clearing the handlers first makes this log the only receiver of messages, and clearing
        // them again in the destructor removes the handler that captures this object.
        Testing::clearErrorHandlers();
        addErrorHandler([this](const std::string& message) { messages.push_back(message); });
    }
    ~ErrorLog() { Testing::clearErrorHandlers(); }
    // Copying is deleted because the registered handler captures this object's address, so a copy
    // would never receive any messages.
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    std::vector<std::string> messages;
};

inline std::string describeConditions(const AttibuteSelector::tConditions& conditions) {
    // The array is indexed by the condition's rule value; rules 0 and 1 add no operator text. For
    // example, name "state", rule 2 and value "fail" give "[state=fail]".
    static const char* const operators[] = {"", "", "=", "^=", "$=", "*=", "!="};
    std::string text;
    // Each attribute name can carry several rules, and each rule is written as its own bracket, in
    // the container's iteration order.
    for (const auto& [name, rules] : conditions) {
        for (const auto& [rule, value] : rules)
            text += "[" + name + operators[rule] + value + "]";
    }
    return text;
}

inline std::string describePart(Atom type, Atom style, Atom id,
                                const AttibuteSelector::tConditions& attributes) {
    // An empty type prints as "*", followed by ".style", "#id" and the conditions; body's part
    // would be "Bar.panel#body".
    std::string text = type.isEmpty() ? "*" : type.str();
    if (!style.isEmpty()) text += "." + style.str();
    if (!id.isEmpty()) text += "#" + id.str();
    return text + describeConditions(attributes);
}

// The subject with its states, then each ancestor part nearest first: " < A" for any ancestor,
// " << A" for the direct parent of the part before it; then "@line".
inline std::string describe(const StyleRecord& record) {
    std::string text = describePart(record.type, record.style, record.id, record.attributes);
    for (size_t i = 0; i < kStateCount; ++i) {
        // Each state is a tri-state value: an indeterminate state is left out, true prints ":name"
        // and false prints ":!name", with the name taken from stateTable.
        if (boost::logic::indeterminate(record.states.states[i])) continue;
        text += std::string(record.states.states[i] ? ":" : ":!") + stateTable[i].name;
    }
    for (const StyleRecord::RelationPart& part : record.relations)
        text += (part.directParent ? " << " : " < ") +
                describePart(part.type, part.style, part.id, part.attributes);
    return text + " @" + std::to_string(record.line);
}

inline std::string describe(const Property::tValue& value, Property::eUnit unit) {
    static const char* const units[] = {"",      " px",    " %",    " bool",    " url",
                                        " word", " color", " font", " picture", " point"};
    char number[32];
    std::string text;
    // The cases follow the variant's alternatives in order: 0 is empty, then float, uint32 in hex,
    // int32, bool and string, and any later alternative prints "made".
    switch (value.index()) {
    case 0:
        text = "empty";
        break;
    case 1:
        std::snprintf(number, sizeof number, "float %g", double(std::get<float>(value)));
        text = number;
        break;
    case 2:
        std::snprintf(number, sizeof number, "0x%08X", unsigned(std::get<uint32_t>(value)));
        text = number;
        break;
    case 3:
        text = "int " + std::to_string(std::get<int32_t>(value));
        break;
    case 4:
        text = std::get<bool>(value) ? "true" : "false";
        break;
    case 5:
        text = "'" + std::get<std::string>(value) + "'";
        break;
    default:
        text = "made";
        break;
    }
    // The unit suffix is indexed by the unit value, so an int 5 with unit 1 prints "int 5 px".
    return text + units[unit];
}

inline std::string describe(const Property& declaration) {
    return declaration.name.str() + ": " + describe(declaration.value, declaration.unit);
}

// Every statement as "records { declarations }", one a line.
inline std::vector<std::string> describe(const StyleParser2& parser) {
    std::vector<std::string> lines;
    for (const StyleParser2::tStatement& statement : parser.getStatements()) {
        std::string line;
        for (const StyleRecord& record : statement.records)
            line += (line.empty() ? "" : ", ") + describe(record);
        line += " {";
        for (const Property& declaration : statement.declarations)
            line += " " + describe(declaration) + ";";
        lines.push_back(line + " }");
    }
    return lines;
}

} // namespace Bk::Lum::Test
