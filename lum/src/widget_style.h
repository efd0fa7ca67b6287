// The toolkit's property vocabulary: every style property name that some part of the toolkit reads.
// Any other name is stored and resolvable, but nothing reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Bk::Lum {

enum class PropertyGroup : uint8_t {
    // Read by Widget::applyStyle into geometry and paint order.
    kGeometry,
    // Collected into the widget's StyleData for the panel drawer.
    kPaint,
    // Read by rule building to make "font", "picture", "dye-mask-picture" and the displacements.
    kRuleBuilding,
    // Read by one widget class: bars and multi-line texts.
    kWidgetSpecific,
};

struct VocabularyEntry {
    const char* name;
    PropertyGroup group;
};

// A name standing in two groups has a row in each; the paint palette names "palette<n>-color<m>"
// are a pattern and have no row.
extern const VocabularyEntry propertyVocabulary[];
extern const size_t propertyVocabularySize;

// True for a name of the table or of the palette pattern.
bool isVocabularyProperty(const std::string& name);

} // namespace Bk::Lum
