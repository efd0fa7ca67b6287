/*
 * Implements the state predicates, attribute conditions, selector matching, specificity and
 * property resolution that style.h declares. Style::resolveEntry takes the candidates the widget's
 * stylesheet gives for a name, which were matched without attribute conditions. It re-checks those
 * that have attribute conditions, then checks their state condition, and returns the first that
 * passes. StyleData::applyTextPictureStyle instead keeps every candidate that holds with its
 * attributes, together with its state condition, so that Style::getStateValue picks among them at
 * paint time from the widget's current states.
 */
#include "lum/src/style.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "lum/src/manager_container.h"
#include "lum/src/style_sheet.h"

namespace Bk::Lum {

namespace {

// Both bits must be set: flags holding only 0x10 (enabled but not effectively enabled) read as not
// enabled.
bool isEnabled(const StyleWidgetView& widget) {
    const uint32_t flags = widget.getFlags();
    return (flags & kWidgetEnabled) && (flags & kWidgetEffectivelyEnabled);
}

bool isSelected(const StyleWidgetView& widget) {
    return widget.getFlags() & kWidgetSelected;
}

bool isDown(const StyleWidgetView& widget) {
    const StylePaneView* pane = widget.getPaneView();
    // A widget that is still the pane's pressed widget after the left button is released is not
    // "down".
    return pane && pane->getPressedWidgetView() == &widget && pane->isLeftButtonDown();
}

bool isOver(const StyleWidgetView& widget) {
    const StylePaneView* pane = widget.getPaneView();
    return pane && pane->getHoverWidgetView() == &widget;
}

bool hasFocus(const StyleWidgetView& widget) {
    const StylePaneView* pane = widget.getPaneView();
    return pane && pane->getFocusWidgetView() == &widget;
}

bool isInput(const StyleWidgetView& widget) {
    const StylePaneView* pane = widget.getPaneView();
    return pane && pane->getInputWidgetView() == &widget;
}

bool isDormant(const StyleWidgetView& widget) {
    return widget.isDormant();
}

// A type matches its class name, or a template's class name up to its first "<".
bool typeMatches(Atom type, const StyleWidgetView& widget) {
    // The empty atom is the wildcard, so an untyped part matches any class.
    if (type.isEmpty()) return true;
    const std::string className = widget.getClass();
    if (className == type.str()) return true;
    // For "WidgetTemplate<Bar>" the bracket sits at 14, and compare(0, 14, "WidgetTemplate") is 0,
    // so the type "WidgetTemplate" matches; the type "Bar" matches neither way.
    const size_t bracket = className.find('<');
    return bracket != std::string::npos && className.compare(0, bracket, type.str()) == 0;
}

bool partMatches(Atom type, Atom style, Atom id, const AttibuteSelector::tConditions& attributes,
                 const StyleWidgetView& widget, bool checkAttributes) {
    // Empty parts do not restrict. With checkAttributes false the attribute conditions are not
    // looked at at all.
    if (!id.isEmpty() && !(id == widget.getIdAtom())) return false;
    if (!style.isEmpty() && !(style == widget.getStyleAtom())) return false;
    if (!typeMatches(type, widget)) return false;
    return !checkAttributes || AttibuteSelector::matches(attributes, widget);
}

// One pass over the relation list from `start`, each part found at or above the parent of the
// widget the part before it matched. Greedy: a part takes the nearest ancestor that fits.
bool relationsMatch(const StyleRecord& record, const StyleWidgetView& start, bool checkAttributes) {
    // The first part is searched from the parent of `start`, and each later part from the parent
    // of the ancestor the previous part took.
    const StyleWidgetView* last = &start;
    for (const StyleRecord::RelationPart& part : record.relations) {
        const StyleWidgetView* candidate = last->getParentView();
        for (;;) {
            if (!candidate) return false;
            if (partMatches(part.type, part.style, part.id, part.attributes, *candidate, checkAttributes))
                break;
            // A direct-parent part may only be the immediate parent, so a miss there ends the
            // match instead of climbing.
            if (part.directParent) return false;
            candidate = candidate->getParentView();
        }
        last = candidate;
    }
    return true;
}

bool hasAttributeConditions(const StyleRecord& record) {
    if (!record.attributes.empty()) return true;
    for (const StyleRecord::RelationPart& part : record.relations) {
        if (!part.attributes.empty()) return true;
    }
    return false;
}

// The candidates were matched without attribute conditions; only a record that has some must
// be matched again.
bool holdsWithAttributes(const StyleEntry& entry, const StyleWidgetView& widget) {
    // A record with no attribute conditions already passed when the stylesheet chose it as a
    // candidate, so it is not matched again.
    return !hasAttributeConditions(entry.record) || Selector::matches(entry.record, widget, true);
}

StyleSheet* styleSheetOf(const StyleWidgetView& widget) {
    const StylePaneView* pane = widget.getPaneView();
    if (!pane) return nullptr;
    StyleSheet* styleSheet = pane->getStyleSheet();
    // A widget on no pane gets no stylesheet, and every lookup through it finds nothing.
    return styleSheet ? styleSheet : getDefaultStyleSheet();
}

uint32_t specificityOf(Atom type, Atom style, Atom id, const AttibuteSelector::tConditions& attributes) {
    // Weights per part are id 0x1000000, style 0x10000, type 1 and 16 per attribute name; a part
    // with id, style, type and two attribute names scores 0x1000000 + 0x10000 + 1 + 32 =
    // 0x1010021.
    return (id.isEmpty() ? 0 : 0x1000000u) + (style.isEmpty() ? 0 : 0x10000u) + (type.isEmpty() ? 0 : 1u) +
           16u * static_cast<uint32_t>(attributes.size());
}

// Fills one list: entries that hold with their attribute conditions, whose value `convert`
// accepts; the word "no" gives a zero value whatever the list asks for.
template <class T, class Convert>
void collect(const StyleWidgetView& widget, StyleSheet* styleSheet, Atom name, StyleData::tStateList<T>& list,
             Convert convert) {
    // Cleared first, so a widget whose stylesheet is gone ends with empty lists, not stale ones.
    list.clear();
    if (!styleSheet) return;
    for (const StyleEntry* entry : styleSheet->getCandidates(widget, name)) {
        if (!holdsWithAttributes(*entry, widget)) continue;
        // "no" is tested before `convert`, so it yields a zero colour, a null font, false or an
        // empty picture whatever the list's type.
        if (entry->declaration.isNo()) {
            list.emplace_back(entry->record.states, T{});
        } else if (std::optional<T> value = convert(entry->declaration)) {
            list.emplace_back(entry->record.states, std::move(*value));
        }
    }
}

template <class T> auto ofUnit(Property::eUnit unit) {
    return [unit](const Property& declaration) -> std::optional<T> {
        const T* value = std::get_if<T>(&declaration.value);
        // Both the unit and the held type must agree: a uint32_t declared with the colour unit is
        // rejected by a list that asks for no unit.
        if (declaration.unit != unit || !value) return std::nullopt;
        return *value;
    };
}

auto throughKeywords(uint32_t (*parser)(const std::string&)) {
    return [parser](const Property& declaration) -> std::optional<uint32_t> {
        const std::string* text = std::get_if<std::string>(&declaration.value);
        // Only string declarations count; the parser turns the keyword into its numeric code.
        if (declaration.unit != Property::kUnitString || !text) return std::nullopt;
        return parser(*text);
    };
}

std::optional<bool> asBool(const Property& declaration) {
    const bool* value = StyleValue::toBool(declaration);
    return value ? std::optional<bool>(*value) : std::nullopt;
}

} // namespace

// The position of each row is its index in StateCondition::states, which findState and
// StateCondition::matches both rely on.
const StateTableRow stateTable[kStateCount] = {
    {"enabled", &isEnabled}, {"selected", &isSelected}, {"down", &isDown},       {"over", &isOver},
    {"focus", &hasFocus},    {"input", &isInput},       {"dormant", &isDormant},
};

int32_t findState(const std::string& name) {
    for (size_t i = 0; i < kStateCount; ++i) {
        if (name == stateTable[i].name) return static_cast<int32_t>(i);
    }
    return -1;
}

StateCondition::StateCondition() {
    // Indeterminate means unconstrained, so a default condition matches every widget.
    states.fill(boost::logic::indeterminate);
}

bool StateCondition::matches(const StyleWidgetView& widget) const {
    for (size_t i = 0; i < kStateCount; ++i) {
        if (boost::logic::indeterminate(states[i])) continue;
        // A state set to false requires the predicate to be false; for example "down" false
        // matches a widget that is not pressed.
        if (static_cast<bool>(states[i]) != stateTable[i].predicate(widget)) return false;
    }
    return true;
}

uint32_t StateCondition::constrainedCount() const {
    uint32_t count = 0;
    for (const boost::logic::tribool& state : states)
        count += !boost::logic::indeterminate(state);
    return count;
}

// ---- attribute conditions --------------------------------------------------------------------

const AttributeGetter attributeGetterTable[] = {
    {"getClass", [](const StyleWidgetView& widget) -> AttibuteSelector::tValue { return widget.getClass(); }},
    {"getStyle",
     [](const StyleWidgetView& widget) -> AttibuteSelector::tValue { return widget.getStyleAtom().str(); }},
    {"getId",
     [](const StyleWidgetView& widget) -> AttibuteSelector::tValue { return widget.getIdAtom().str(); }},
    {"isHorizontal",
     [](const StyleWidgetView& widget) -> AttibuteSelector::tValue {
         if (std::optional<bool> horizontal = widget.getHorizontalAttribute()) return *horizontal;
         // Widgets that report no orientation yield tDoesntExist, which fails any condition on
         // "isHorizontal".
         return AttibuteSelector::tDoesntExist{};
     }},
    {nullptr, nullptr},
};

bool AttibuteSelector::matchString(const tCondition& condition, const std::string& value) {
    const std::string& text = condition.second;
    switch (condition.first) {
    case kEqual:
        return value == text;
    case kBeginsWith:
        return value.starts_with(text);
    case kEndsWith:
        return value.ends_with(text);
    case kContains:
        return value.find(text) != std::string::npos;
    case kNotEqual:
        return value != text;
    }
    // A rule value outside the enumerators matches nothing.
    return false;
}

bool AttibuteSelector::matchBool(const tCondition& condition, bool value) {
    // Any other text is false, so "no", "1" and "True" all match a widget whose value is false.
    const bool wanted = condition.second == "true" || condition.second == "yes";
    return wanted == value;
}

AttibuteSelector::tValue AttibuteSelector::getAttribute(const StyleWidgetView& widget,
                                                        const std::string& name) {
    // An attribute the widget carries itself shadows a getter of the same name, for example a
    // widget attribute named "getClass".
    const std::map<std::string, std::string>& attributes = widget.getAttributes();
    const auto found = attributes.find(name);
    if (found != attributes.end()) return found->second;
    // A linear scan that stops at the row whose name is null.
    for (const AttributeGetter* getter = attributeGetterTable; getter->name; ++getter) {
        if (name == getter->name) return getter->get(widget);
    }
    return tDoesntExist{};
}

bool AttibuteSelector::matches(const tConditions& conditions, const StyleWidgetView& widget) {
    // Every attribute name and every rule under it must hold; the conditions are joined by AND.
    for (const auto& [name, rules] : conditions) {
        const tValue value = getAttribute(widget, name);
        for (const tCondition& condition : rules) {
            if (const bool* flag = std::get_if<bool>(&value)) {
                if (!matchBool(condition, *flag)) return false;
            } else if (const std::string* text = std::get_if<std::string>(&value)) {
                if (!matchString(condition, *text)) return false;
            } else {
                // An attribute the widget lacks fails any rule, kNotEqual included.
                return false;
            }
        }
    }
    return true;
}

// ---- selectors -------------------------------------------------------------------------------

bool Selector::matches(const StyleRecord& record, const StyleWidgetView& widget, bool checkAttributes) {
    // The record's own part must fit the widget itself before any relation is tried.
    if (!partMatches(record.type, record.style, record.id, record.attributes, widget, checkAttributes))
        return false;
    if (record.relations.empty()) return true;
    if (relationsMatch(record, widget, checkAttributes)) return true;
    // A nearest part that may be any ancestor gets one more chance from each higher start.
    if (record.relations.front().directParent) return false;
    // Each restart treats `start` as the matched widget, so the nearest relation part is then
    // sought from the grandparent of `widget` upward.
    for (const StyleWidgetView* start = widget.getParentView(); start; start = start->getParentView()) {
        if (relationsMatch(record, *start, checkAttributes)) return true;
    }
    return false;
}

uint32_t Selector::specificity(const StyleRecord& record) {
    // The record's own part plus every relation part, then 256 per constrained state.
    uint32_t sum = specificityOf(record.type, record.style, record.id, record.attributes);
    for (const StyleRecord::RelationPart& part : record.relations)
        sum += specificityOf(part.type, part.style, part.id, part.attributes);
    return sum + 256u * record.states.constrainedCount();
}

const bool* StyleValue::toBool(const Property& declaration) {
    // Static, so the pointer returned for a converted value stays valid after the call.
    static const bool kTrue = true;
    static const bool kFalse = false;
    if (const bool* value = std::get_if<bool>(&declaration.value)) return value;
    if (declaration.unit == Property::kUnitNone) {
        // Only without a unit: 0 reads as false and 3 as true.
        if (const int32_t* value = std::get_if<int32_t>(&declaration.value)) return *value ? &kTrue : &kFalse;
        if (const uint32_t* value = std::get_if<uint32_t>(&declaration.value))
            return *value ? &kTrue : &kFalse;
    }
    if (declaration.unit == Property::kUnitString) {
        if (const std::string* text = std::get_if<std::string>(&declaration.value)) {
            if (*text == "yes" || *text == "true") return &kTrue;
            if (*text == "no" || *text == "false") return &kFalse;
        }
    }
    return nullptr;
}

// ---- keyword parsers -------------------------------------------------------------------------

uint32_t parseFontStyle(const std::string& text) {
    // A single keyword only; a combination such as "bold italic" gives 0.
    if (text == "bold") return 1;
    if (text == "italic") return 2;
    if (text == "underline") return 4;
    return 0;
}

uint32_t parseHorizontalAlignment(const std::string& text) {
    if (text == "right") return 0x1;
    if (text == "center") return 0;
    // "left" and any unknown word share the default 0x1000.
    return 0x1000;
}

uint32_t parseVerticalAlignment(const std::string& text) {
    if (text == "top") return 0x100;
    if (text == "bottom") return 0x10;
    return 0;
}

// ---- resolution ------------------------------------------------------------------------------

const StyleEntry* Style::resolveEntry(const StyleWidgetView& widget, Atom name) {
    StyleSheet* styleSheet = styleSheetOf(widget);
    if (!styleSheet) return nullptr;
    for (const StyleEntry* entry : styleSheet->getCandidates(widget, name)) {
        // The first candidate that passes wins, so the order getCandidates returns is the
        // precedence.
        if (holdsWithAttributes(*entry, widget) && entry->record.states.matches(widget)) return entry;
    }
    return nullptr;
}

const Property* Style::resolveProperty(const StyleWidgetView& widget, Atom name) {
    const StyleEntry* entry = resolveEntry(widget, name);
    return entry ? &entry->declaration : nullptr;
}

void StyleWidgetView::getStylePropertyOr(const StyleWidgetView& widget, int32_t values[4], int family) {
    // Sides in the order of the array: left, top, right, bottom.
    static const Atom names[2][5] = {
        {Atom("margin"), Atom("margin-left"), Atom("margin-top"), Atom("margin-right"), Atom("margin-bottom")},
        {Atom("outer-margin"), Atom("outer-margin-left"), Atom("outer-margin-top"), Atom("outer-margin-right"),
         Atom("outer-margin-bottom")},
    };
    // Any non-zero family selects the "outer-margin" names.
    const Atom* familyNames = names[family ? 1 : 0];
    // The whole-family value seeds all four sides; without it the caller's initial values stay.
    if (const int32_t* all = getStyleProperty<int32_t>(widget, familyNames[0], nullptr)) {
        for (int i = 0; i < 4; ++i)
            values[i] = *all;
    }
    // Each side passes its value so far as the fallback, so the result is never null: "margin" 4
    // with "margin-top" 8 gives {4, 8, 4, 4}.
    for (int i = 0; i < 4; ++i)
        values[i] = *getStyleProperty<int32_t>(widget, familyNames[1 + i], &values[i]);
}

uint32_t Style::getAlignment(const StyleData& data) {
    // The defaults give left and centred; "right" with "top" gives 0x1 | 0x100 = 0x101.
    return getStateValue(data, data.horizontalAlignment, 0x1000u) |
           getStateValue(data, data.verticalAlignment);
}

uint32_t Style::getColor(const StyleData& data, uint32_t colorId, bool border, int32_t paletteColorIndex) {
    // The border mapping happens before the range check, so any id turns into a valid border id.
    if (border) colorId = colorId == 0 ? 5 : 6;
    // An id of 7 or more yields 0 (a zero colour).
    if (colorId >= kColorIdCount) return 0;
    const uint32_t color = getStateValue(data, data.colors[colorId]);
    const int32_t palette = getStateValue(data, data.palettes[colorId]);
    // Palette 0 means the direct colour is used as it stands.
    if (palette == 0) return color;
    const StylePaneView* pane = data.widget->getPaneView();
    const StyleWidgetView* root = pane ? pane->getRootWidgetView() : nullptr;
    // Without a pane or root widget there is no palette to read, and the direct colour is
    // returned.
    if (!root) return color;
    char name[48];
    // Palette 2 with colour index 3 gives "palette2-color3"; snprintf cuts longer names at 47
    // characters.
    std::snprintf(name, sizeof name, "palette%d-color%d", palette, paletteColorIndex);
    // The direct colour is the fallback, so a palette entry the root lacks keeps it and the result
    // is never null.
    return *StyleWidgetView::getStyleProperty<uint32_t>(*root, name, &color);
}

void StyleData::applyTextPictureStyle() {
    static const char* const colorNames[kColorIdCount] = {
        "background-color",
        "selection-background-color",
        "foreground-color",
        "selection-foreground-color",
        "dye-color",
        "background-border-color",
        "foreground-border-color",
    };
    // Every restyle reads all of these: the names are made atoms once.
    struct Names {
        Atom colors[kColorIdCount], palettes[kColorIdCount];
        Atom font{"font"}, horizontalAlignment{"horizontal-alignment"}, verticalAlignment{"vertical-alignment"},
            picture{"picture"}, animationIndex{"animation-index"}, dyeMaskPicture{"dye-mask-picture"},
            dyeMaskAnimationIndex{"dye-mask-animation-index"}, pictureDisplacement{"picture-displacement"},
            textDisplacement{"text-displacement"}, pictureIncludesMargin{"picture-includes-margin"};
        Names() {
            for (size_t id = 0; id < kColorIdCount; ++id) {
                colors[id] = Atom(colorNames[id]);
                // Each palette name is the colour name plus "-palette", e.g. "dye-color-palette".
                palettes[id] = Atom(std::string(colorNames[id]) + "-palette");
            }
        }
    };
    // A function-local static, built once on the first restyle; its initialisation is thread-safe
    // under C++11.
    static const Names names;
    const StyleWidgetView& self = *widget;
    StyleSheet* styleSheet = styleSheetOf(self);
    // Each id is visited once, and each call writes only colors[id] and palettes[id], so the
    // visiting order does not change the result.
    for (uint32_t id : {0u, 2u, 1u, 3u, 4u, 5u, 6u}) {
        collect(self, styleSheet, names.colors[id], colors[id], ofUnit<uint32_t>(Property::kUnitColor));
        collect(self, styleSheet, names.palettes[id], palettes[id], ofUnit<int32_t>(Property::kUnitNone));
    }
    // Only the style fonts are refilled; defaultFont is left as it was.
    collect(self, styleSheet, names.font, fonts, ofUnit<const Bk::UIA::Font*>(Property::kUnitFont));
    collect(self, styleSheet, names.horizontalAlignment, horizontalAlignment,
            throughKeywords(&parseHorizontalAlignment));
    collect(self, styleSheet, names.verticalAlignment, verticalAlignment,
            throughKeywords(&parseVerticalAlignment));
    collect(self, styleSheet, names.picture, picture, ofUnit<LazyPicture>(Property::kUnitPicture));
    collect(self, styleSheet, names.animationIndex, animationIndex, ofUnit<int32_t>(Property::kUnitNone));
    collect(self, styleSheet, names.dyeMaskPicture, dyeMaskPicture, ofUnit<LazyPicture>(Property::kUnitPicture));
    collect(self, styleSheet, names.dyeMaskAnimationIndex, dyeMaskAnimationIndex,
            ofUnit<int32_t>(Property::kUnitNone));
    collect(self, styleSheet, names.pictureDisplacement, pictureDisplacement,
            ofUnit<Bk::GP::Point>(Property::kUnitDisplacement));
    collect(self, styleSheet, names.textDisplacement, textDisplacement,
            ofUnit<Bk::GP::Point>(Property::kUnitDisplacement));
    // Read through StyleValue::toBool, so a bool, a non-zero number without unit, or "yes"/"true"
    // all give true.
    collect(self, styleSheet, names.pictureIncludesMargin, pictureIncludesMargin, &asBool);
}

} // namespace Bk::Lum
