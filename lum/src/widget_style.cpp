/*
 * Holds the table of style property names the toolkit reads, and the restyle step that turns a
 * widget's resolved style into margins, size limits, paint order, position and z-order.
 * isVocabularyProperty checks a name against the table first and then against the palette pattern.
 * Widget::applyStyle gets the widget's StyleData from its manager's registry and refreshes its
 * text and picture style. It applies the margins before the size limits, because a picture's size
 * is grown by those margins. It ends by requesting a relayout and clearing the pending-restyle
 * flag.
 */
#include "lum/src/widget_style.h"

#include <cstdint>
#include <cstdio>
#include <iterator>

#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/widget.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {

// Rows are grouped by who reads them; "picture" and "picture-includes-margin" each have one row in
// geometry and one in paint, so a scan that wants every group of a name must not stop at its first
// row.
const VocabularyEntry propertyVocabulary[] = {
    {"margin", PropertyGroup::kGeometry},
    {"margin-left", PropertyGroup::kGeometry},
    {"margin-right", PropertyGroup::kGeometry},
    {"margin-top", PropertyGroup::kGeometry},
    {"margin-bottom", PropertyGroup::kGeometry},
    {"outer-margin", PropertyGroup::kGeometry},
    {"outer-margin-left", PropertyGroup::kGeometry},
    {"outer-margin-right", PropertyGroup::kGeometry},
    {"outer-margin-top", PropertyGroup::kGeometry},
    {"outer-margin-bottom", PropertyGroup::kGeometry},
    {"min-width", PropertyGroup::kGeometry},
    {"max-width", PropertyGroup::kGeometry},
    {"min-height", PropertyGroup::kGeometry},
    {"max-height", PropertyGroup::kGeometry},
    {"width", PropertyGroup::kGeometry},
    {"height", PropertyGroup::kGeometry},
    {"x", PropertyGroup::kGeometry},
    {"y", PropertyGroup::kGeometry},
    {"z-index", PropertyGroup::kGeometry},
    {"draw_foreground", PropertyGroup::kGeometry},
    {"picture", PropertyGroup::kGeometry},
    {"picture-includes-margin", PropertyGroup::kGeometry},

    {"background-color", PropertyGroup::kPaint},
    {"selection-background-color", PropertyGroup::kPaint},
    {"foreground-color", PropertyGroup::kPaint},
    {"selection-foreground-color", PropertyGroup::kPaint},
    {"dye-color", PropertyGroup::kPaint},
    {"background-border-color", PropertyGroup::kPaint},
    {"foreground-border-color", PropertyGroup::kPaint},
    {"background-color-palette", PropertyGroup::kPaint},
    {"selection-background-color-palette", PropertyGroup::kPaint},
    {"foreground-color-palette", PropertyGroup::kPaint},
    {"selection-foreground-color-palette", PropertyGroup::kPaint},
    {"dye-color-palette", PropertyGroup::kPaint},
    {"background-border-color-palette", PropertyGroup::kPaint},
    {"foreground-border-color-palette", PropertyGroup::kPaint},
    {"font", PropertyGroup::kPaint},
    {"horizontal-alignment", PropertyGroup::kPaint},
    {"vertical-alignment", PropertyGroup::kPaint},
    {"picture", PropertyGroup::kPaint},
    {"animation-index", PropertyGroup::kPaint},
    {"dye-mask-picture", PropertyGroup::kPaint},
    {"dye-mask-animation-index", PropertyGroup::kPaint},
    {"picture-displacement", PropertyGroup::kPaint},
    {"text-displacement", PropertyGroup::kPaint},
    {"picture-includes-margin", PropertyGroup::kPaint},

    {"font-size", PropertyGroup::kRuleBuilding},
    {"font-hinting", PropertyGroup::kRuleBuilding},
    {"font-style", PropertyGroup::kRuleBuilding},
    {"font-resid", PropertyGroup::kRuleBuilding},
    {"font-name", PropertyGroup::kRuleBuilding},
    {"font-family", PropertyGroup::kRuleBuilding},
    {"image", PropertyGroup::kRuleBuilding},
    {"dye-mask", PropertyGroup::kRuleBuilding},
    {"animations", PropertyGroup::kRuleBuilding},
    {"dye-mask-animations", PropertyGroup::kRuleBuilding},
    {"fixed", PropertyGroup::kRuleBuilding},
    {"fixed-top", PropertyGroup::kRuleBuilding},
    {"fixed-bottom", PropertyGroup::kRuleBuilding},
    {"fixed-left", PropertyGroup::kRuleBuilding},
    {"fixed-right", PropertyGroup::kRuleBuilding},
    {"relative-left", PropertyGroup::kRuleBuilding},
    {"relative-top", PropertyGroup::kRuleBuilding},
    {"foreground-relative-left", PropertyGroup::kRuleBuilding},
    {"foreground-relative-top", PropertyGroup::kRuleBuilding},

    {"spacing", PropertyGroup::kWidgetSpecific},
    {"line-spacing", PropertyGroup::kWidgetSpecific},
};

// Taken from the array itself, so adding or removing a row needs no count change.
const size_t propertyVocabularySize = std::size(propertyVocabulary);

bool isVocabularyProperty(const std::string& name) {
    for (const VocabularyEntry& entry : propertyVocabulary) {
        if (name == entry.name) return true;
    }
    // Otherwise the whole name must read as "palette<int>-color<int>". %n stores how many
    // characters were read and is not counted as a conversion, so a result of 2 together with
    // consumed equal to the length rejects trailing text: "palette2-color3" reads 15 of 15
    // characters and passes, while "palette2-color3x" reads 15 of 16 and fails.
    int palette = 0;
    int color = 0;
    int consumed = 0;
    return std::sscanf(name.c_str(), "palette%d-color%d%n", &palette, &color, &consumed) == 2 &&
           static_cast<size_t>(consumed) == name.size();
}

void Widget::applyStyle() {
    // Every restyle reads these: the names are made atoms once.
    static const struct {
        Atom minWidth{"min-width"}, maxWidth{"max-width"}, minHeight{"min-height"}, maxHeight{"max-height"},
            width{"width"}, height{"height"}, drawForeground{"draw_foreground"}, picture{"picture"},
            pictureIncludesMargin{"picture-includes-margin"}, x{"x"}, y{"y"}, zIndex{"z-index"};
    } names;
    // The widget's StyleData is held by the registry of its manager container; its text and
    // picture style is refreshed before any geometry property is read.
    StyleData& data = getManagerContainer()->getRegistry().getStyleData(*this);
    data.applyTextPictureStyle();

    // The order is left, top, right, bottom. The array starts with the current margins and is
    // passed to getStylePropertyOr with selector 0 here and 1 for the outer margins below. Each
    // side is clamped before it is stored.
    int32_t inner[4] = {margins.left, margins.top, margins.right, margins.bottom};
    getStylePropertyOr(*this, inner, 0);
    // Margins are set ahead of the picture sizing below, which adds margins.top + bottom and left
    // + right to the frame size.
    setMargins(clampStyleGeometry(inner[0]), clampStyleGeometry(inner[1]), clampStyleGeometry(inner[2]),
               clampStyleGeometry(inner[3]));
    int32_t outer[4] = {outerMargins.left, outerMargins.top, outerMargins.right, outerMargins.bottom};
    getStylePropertyOr(*this, outer, 1);
    outerMargins = {clampStyleGeometry(outer[0]), clampStyleGeometry(outer[1]), clampStyleGeometry(outer[2]),
                    clampStyleGeometry(outer[3])};

    // Each limit falls back to its current value when the style gives no such property.
    int32_t newMinWidth = *getStyleProperty<int32_t>(*this, names.minWidth, &minWidth);
    int32_t newMaxWidth = *getStyleProperty<int32_t>(*this, names.maxWidth, &maxWidth);
    int32_t newMinHeight = *getStyleProperty<int32_t>(*this, names.minHeight, &minHeight);
    int32_t newMaxHeight = *getStyleProperty<int32_t>(*this, names.maxHeight, &maxHeight);
    // width and height pin both limits of their axis, so "width: 40" beside "min-width: 10" gives
    // min = max = 40.
    if (const int32_t* value = getStyleProperty<int32_t>(*this, names.width, nullptr))
        newMinWidth = newMaxWidth = *value;
    if (const int32_t* value = getStyleProperty<int32_t>(*this, names.height, nullptr))
        newMinHeight = newMaxHeight = *value;

    // Only a given draw_foreground touches the paint-order flags, and it sets exactly one of the
    // two; without it, both keep their state.
    if (const bool* foreground = getStyleProperty<bool>(*this, names.drawForeground, nullptr)) {
        setFlag(kWidgetPaintsOver, *foreground);
        setFlag(kWidgetPaintsBehind, !*foreground);
    }

    // A function-level static default keeps the returned pointer valid when no picture is styled;
    // a LazyPicture that yields no picture leaves the limits as computed above.
    static const LazyPicture noPicture;
    const LazyPicture* lazy = getStyleProperty<LazyPicture>(*this, names.picture, &noPicture);
    if (std::shared_ptr<const Bk::UIA::Picture> picture = lazy->get(1.0f)) {
        static const bool kFalse = false;
        const bool includesMargin = *getStyleProperty<bool>(*this, names.pictureIncludesMargin, &kFalse);
        const uint32_t fixed = picture->getFixedFlags();
        // A picture with fixed margins on an axis stretches along it, so that axis stays free.
        if (!(fixed & Bk::UIA::PictureProperties::kFixedVertical)) {
            // An unfixed axis pins both limits to the frame size plus the inner margins, unless
            // picture-includes-margin is set. For example, a 20-high frame with margin-top 3 and
            // margin-bottom 4 gives 27. The frame size is widened to 64 bits before the add and
            // passed through saturate. This overrides a styled width or height.
            newMinHeight = newMaxHeight = saturate(int64_t{picture->getAnimationFrameHeight()} +
                                                   (includesMargin ? 0 : margins.top + margins.bottom));
        }
        if (!(fixed & Bk::UIA::PictureProperties::kFixedHorizontal)) {
            newMinWidth = newMaxWidth = saturate(int64_t{picture->getAnimationFrameWidth()} +
                                                 (includesMargin ? 0 : margins.left + margins.right));
        }
    }
    // The limits are set before setSize, so the current size is passed back in against the new
    // limits.
    setMinimumSize(clampStyleGeometry(newMinWidth), clampStyleGeometry(newMinHeight));
    setMaximumSize(clampStyleGeometry(newMaxWidth), clampStyleGeometry(newMaxHeight));
    setSize(width, height);

    // x and y default to 0, and hasX/hasY report whether the style gave them. Either one alone
    // positions the widget, so "x: 7" without y gives (7, 0). This method never clears
    // kWidgetPositioned.
    static const int32_t kZero = 0;
    bool hasX = false;
    bool hasY = false;
    const int32_t x = *getStyleProperty<int32_t>(*this, names.x, &kZero, &hasX);
    const int32_t y = *getStyleProperty<int32_t>(*this, names.y, &kZero, &hasY);
    if (hasX || hasY) {
        setPosition({clampStyleGeometry(x), clampStyleGeometry(y)});
        setFlag(kWidgetPositioned, true);
    }

    // Nothing happens unless z-index is given and differs. With a parent, the layout is
    // invalidated and the parent's sorted child order is dropped so it is rebuilt with the new
    // index; a parentless widget only stores the value.
    if (const int32_t* z = getStyleProperty<int32_t>(*this, names.zIndex, nullptr); z && *z != zIndex) {
        zIndex = *z;
        if (parent) {
            invalidateLayout();
            parent->dropSortedChildren();
        }
    }

    // Marks the widget for relayout and clears the restyle flag last, once every property has been
    // applied.
    relayoutRequest.store(1);
    setFlag(kWidgetRestylePending, false);
}

} // namespace Bk::Lum
