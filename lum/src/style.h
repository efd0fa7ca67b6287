// The style model: widget states, attribute conditions, selectors and their specificity, and the
// resolution of a property for a widget. The model reads widgets and panes through the two views
// below, which the widget toolkit's Widget and Pane implement.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/logic/tribool.hpp>

#include "lum/src/atom.h"
#include "lum/src/style_value.h"

namespace Bk::Lum {

class StyleSheet;
class StyleWidgetView;
struct StyleEntry;

// Widget flag bits that the states read.
inline constexpr uint32_t kWidgetEnabled = 0x10;
inline constexpr uint32_t kWidgetEffectivelyEnabled = 0x20;
inline constexpr uint32_t kWidgetSelected = 0x40;

// A stylesheet may give any int, and in development mode a skin folder replaces the linked one:
// geometry read from a style stays within this many logical units either way.
inline constexpr int32_t kStyleGeometryLimit = 1000000;
inline int32_t clampStyleGeometry(int32_t value) {
    return std::clamp(value, -kStyleGeometryLimit, kStyleGeometryLimit);
}

// What style resolution reads of a pane. Pointers are null when the pane has no such widget.
class StylePaneView {
public:
    virtual ~StylePaneView() = default;

    // Null while the pane has no stylesheet of its own: the registry's default one serves.
    virtual StyleSheet* getStyleSheet() const = 0;
    virtual const StyleWidgetView* getRootWidgetView() const = 0;
    virtual const StyleWidgetView* getPressedWidgetView() const = 0;
    // The state byte of mouse button 1 (the left button).
    virtual bool isLeftButtonDown() const = 0;
    virtual const StyleWidgetView* getHoverWidgetView() const = 0;
    virtual const StyleWidgetView* getFocusWidgetView() const = 0;
    virtual const StyleWidgetView* getInputWidgetView() const = 0;
};

// What selector matching and style resolution read of a widget.
class StyleWidgetView {
public:
    virtual ~StyleWidgetView() = default;

    // The class name type selectors match, e.g. "Bar" or "WidgetTemplate<Bar>".
    virtual std::string getClass() const = 0;
    virtual Atom getIdAtom() const = 0;
    virtual Atom getStyleAtom() const = 0;
    virtual const std::map<std::string, std::string>& getAttributes() const = 0;
    virtual const StyleWidgetView* getParentView() const = 0;
    virtual const StylePaneView* getPaneView() const = 0;
    virtual uint32_t getFlags() const = 0;
    virtual bool isDormant() const { return false; }
    // Bars (and sliders) tell whether they run horizontally; other widgets have no such attribute.
    virtual std::optional<bool> getHorizontalAttribute() const { return std::nullopt; }

    // The resolved property when its value holds a T (the word "no" reads as a zero T); else
    // `fallback`. T is int32_t, uint32_t, const Bk::UIA::Font*, LazyPicture or bool (which
    // reads through StyleValue::toBool).
    template <class T>
    static const T* getStyleProperty(const StyleWidgetView& widget, Atom name, const T* fallback,
                                     bool* found = nullptr);
    template <class T>
    static const T* getStyleProperty(const StyleWidgetView& widget, const char* name, const T* fallback,
                                     bool* found = nullptr) {
        return getStyleProperty<T>(widget, Atom(name), fallback, found);
    }
    // One margin family into {left, top, right, bottom}: family 0 the "margin" names, 1 the
    // "outer-margin" names. The whole-family name first, then each side with the value so far.
    static void getStylePropertyOr(const StyleWidgetView& widget, int32_t values[4], int family);

    // Drops the candidate lists a stylesheet made for this widget (StyleSheet::getCandidates).
    void forgetStyleCandidates() const {
        candidates.lists.clear();
        candidates.pool.clear();
    }

private:
    friend class StyleSheet;

    // Per property name, the entries of one stylesheet (at one load) that may match the widget.
    // A copy starts without any.
    struct CandidateCache {
        CandidateCache() = default;
        CandidateCache(const CandidateCache&) {}
        CandidateCache& operator=(const CandidateCache&) {
            lists.clear();
            pool.clear();
            return *this;
        }

        // Sorted by name, each list a range of `pool`: a restyle asks for some fifty names, and
        // two flat arrays keep that to a few cache lines where a map of vectors is a node each.
        struct List {
            Atom name;
            uint32_t start = 0, count = 0;
        };
        const StyleSheet* styleSheet = nullptr;
        uint64_t generation = 0;
        std::vector<List> lists;
        std::vector<const StyleEntry*> pool;
    };
    mutable CandidateCache candidates;
};

// ---- states ----------------------------------------------------------------------------------

inline constexpr size_t kStateCount = 7;

struct StateTableRow {
    const char* name;
    bool (*predicate)(const StyleWidgetView& widget);
};

// "enabled", "selected", "down", "over", "focus", "input", "dormant": the index is the position.
extern const StateTableRow stateTable[kStateCount];

// The index of a state name, -1 when there is none.
int32_t findState(const std::string& name);

class StateCondition {
public:
    // No constraint on any state.
    StateCondition();

    // Every constrained state must equal the widget's; unconstrained ones are not evaluated.
    bool matches(const StyleWidgetView& widget) const;
    uint32_t constrainedCount() const;
    bool isConstrained() const { return constrainedCount() != 0; }

    std::array<boost::logic::tribool, kStateCount> states;
};

// ---- attribute conditions --------------------------------------------------------------------

struct AttibuteSelector {
    enum eRule : uint8_t { kEqual = 2, kBeginsWith = 3, kEndsWith = 4, kContains = 5, kNotEqual = 6 };

    struct tDoesntExist {};
    using tValue = std::variant<tDoesntExist, bool, std::string>;
    // Attribute name -> operator -> value text; a later (name, operator) replaces the earlier.
    using tConditions = std::map<std::string, std::map<eRule, std::string>>;
    using tCondition = std::pair<const eRule, std::string>;

    static bool matchString(const tCondition& condition, const std::string& value);
    // "true" and "yes" stand for true, any other text for false; the operator does not matter.
    static bool matchBool(const tCondition& condition, bool value);
    // The widget's own attribute when it has one by that name, else the getter's value.
    static tValue getAttribute(const StyleWidgetView& widget, const std::string& name);
    static bool matches(const tConditions& conditions, const StyleWidgetView& widget);
};

struct AttributeGetter {
    const char* name;
    AttibuteSelector::tValue (*get)(const StyleWidgetView& widget);
};

// "getClass", "getStyle", "getId", "isHorizontal", then a row with a null name.
extern const AttributeGetter attributeGetterTable[];

// ---- selectors -------------------------------------------------------------------------------

// One selector as the grammar builds it. The wildcard type ("*") and every part not given are
// the empty atom.
struct StyleRecord {
    struct RelationPart {
        Atom type;
        Atom style;
        Atom id;
        AttibuteSelector::tConditions attributes;
        // Set when the part must be the direct parent of the one after it ("::").
        uint8_t directParent = 0;
    };

    Atom type;
    Atom style;
    Atom id;
    AttibuteSelector::tConditions attributes;
    // Nearest ancestor first.
    std::vector<RelationPart> relations;
    StateCondition states;
    // The stylesheet text the selector came from and the line its selector list begins on.
    Atom source;
    uint32_t line = 0;
};

// One selector paired with one declaration.
struct StyleEntry {
    StyleRecord record;
    Property declaration;
};

struct Selector {
    // The state condition is not part of it.
    static bool matches(const StyleRecord& record, const StyleWidgetView& widget, bool checkAttributes);
    static uint32_t specificity(const StyleRecord& record);
};

namespace StyleValue {
// A bool gives itself; a whole number of no unit gives value != 0; the words "yes" and "true",
// "no" and "false" give true and false; anything else is no bool (null).
const bool* toBool(const Property& declaration);
} // namespace StyleValue

// ---- keyword parsers -------------------------------------------------------------------------

// "bold" 1, "italic" 2, "underline" 4, else 0.
uint32_t parseFontStyle(const std::string& text);
// "left" 0x1000, "right" 1, "center" 0, else 0x1000.
uint32_t parseHorizontalAlignment(const std::string& text);
// "top" 0x100, "bottom" 0x10, "center" 0; any other word centres too, so that it never adds a
// bit of the horizontal codes to the combined alignment word.
uint32_t parseVerticalAlignment(const std::string& text);

// ---- cached paint values of one widget -------------------------------------------------------

inline constexpr uint32_t kColorIdCount = 7;

struct StyleData {
    template <class T> using tStateList = std::vector<std::pair<StateCondition, T>>;

    const StyleWidgetView* widget = nullptr;
    // By colour id: 0 background, 1 selection background, 2 foreground, 3 selection foreground,
    // 4 dye, 5 background border, 6 foreground border.
    std::array<tStateList<uint32_t>, kColorIdCount> colors;
    std::array<tStateList<int32_t>, kColorIdCount> palettes;
    tStateList<const Bk::UIA::Font*> fonts;
    const Bk::UIA::Font* defaultFont = nullptr;
    tStateList<uint32_t> horizontalAlignment;
    tStateList<uint32_t> verticalAlignment;
    tStateList<LazyPicture> picture;
    tStateList<LazyPicture> dyeMaskPicture;
    tStateList<int32_t> animationIndex;
    tStateList<int32_t> dyeMaskAnimationIndex;
    tStateList<Bk::GP::Point> pictureDisplacement;
    tStateList<Bk::GP::Point> textDisplacement;
    tStateList<bool> pictureIncludesMargin;

    // Refills every list from the widget's matching entries, in precedence order.
    void applyTextPictureStyle();
};

namespace Style {

// The declaration of the winning entry, or null; never anything for a widget on no pane.
const Property* resolveProperty(const StyleWidgetView& widget, Atom name);
// The winning entry itself, for those who report where a value came from (its record's source
// and line).
const StyleEntry* resolveEntry(const StyleWidgetView& widget, Atom name);

// The value of the first element whose state condition holds for the data's widget now.
template <class T>
T getStateValue(const StyleData& data, const StyleData::tStateList<T>& list, const T& fallback = T{}) {
    for (const auto& [condition, value] : list) {
        if (condition.matches(*data.widget)) return value;
    }
    return fallback;
}

// Horizontal (default 0x1000) and vertical (default 0) alignment OR-ed.
uint32_t getAlignment(const StyleData& data);

// With `border`, id 0 becomes 5 and any other id 6. A palette number other than 0 redirects to
// the unsigned property "palette<n>-color<paletteColorIndex>" of the pane's root widget.
uint32_t getColor(const StyleData& data, uint32_t colorId, bool border, int32_t paletteColorIndex);

} // namespace Style

template <class T>
const T* StyleWidgetView::getStyleProperty(const StyleWidgetView& widget, Atom name, const T* fallback,
                                           bool* found) {
    const Property* declaration = Style::resolveProperty(widget, name);
    const T* result = nullptr;
    if (declaration) {
        if constexpr (std::is_same_v<T, bool>) {
            result = StyleValue::toBool(*declaration);
        } else if (const T* value = std::get_if<T>(&declaration->value)) {
            result = value;
        } else if (declaration->isNo()) {
            static const T zero{};
            result = &zero;
        }
    }
    if (found) *found = result != nullptr;
    return result ? result : fallback;
}

} // namespace Bk::Lum
