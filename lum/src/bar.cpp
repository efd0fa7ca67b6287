/*
 * Lays a Bar's children out as one row or column. init sets the orientation and the panel drawer,
 * and layout runs an optional fit-to-contents step before arrangeChildren. applyStyle reads the
 * spacing from the stylesheet. Children keep their own length along the bar and are stretched
 * across it to the inner size, skipping hidden and positioned ones. The arithmetic runs in 64 bits
 * and is saturated back to 32.
 */
#include "lum/src/bar.h"

#include <algorithm>
#include <cstdint>

#include <boost/format.hpp>

#include "lum/src/init_lum.h"

namespace Bk::Lum {

Bar* Bar::init(int32_t newOrientation, const char* styleName) {
    if (orientation != newOrientation) {
        orientation = newOrientation;
        // Only a real change of orientation invalidates, so calling init again with the same value
        // does not mark the bar.
        invalidate();
    }
    setDrawerPaintFunction([](const Bar& bar, PaintContext& context) { bar.panelDrawer.draw(bar, context); },
                           panelDrawer);
    initialize(styleName);
    return this;
}

Bar* Bar::enableFitToContents() {
    // Fitting is installed both as the layout step and as an update hook; applyStyle takes a set
    // layoutFunction to mean that the cross size is computed.
    layoutFunction = [](Bar& bar) { bar.fitToContents(); };
    setUpdateHook([](Bar& bar) { bar.fitToContents(); });
    return this;
}

void Bar::layout() {
    if (layoutFunction) layoutFunction(*this);
    arrangeChildren(orientation, spacing);
}

void Bar::arrangeChildren(Widget& container, int32_t arrangeOrientation, int32_t arrangeSpacing) {
    const Margins& margins = container.getMargins();
    const int64_t innerWidth = int64_t{container.getWidth()} - margins.left - margins.right;
    const int64_t innerHeight = int64_t{container.getHeight()} - margins.top - margins.bottom;
    const bool horizontal = arrangeOrientation == kLeftToRight || arrangeOrientation == kRightToLeft;
    const bool backwards = arrangeOrientation == kRightToLeft || arrangeOrientation == kBottomToTop;
    // Any other orientation value leaves the children where they are.
    if (!horizontal && arrangeOrientation != kTopToBottom && arrangeOrientation != kBottomToTop) return;

    // Backwards bars start at the far edge of the content rectangle, not of the whole bar, so a
    // left or top margin cannot push the children out. The sums are wide: a child placed past the
    // int range stops at its edge instead of wrapping round.
    int64_t cursor = backwards ? (horizontal ? innerWidth : innerHeight) : 0;
    forEachChild(container, [&](Widget& child) {
        if (!child.isEffectivelyVisible() || child.hasFlags(kWidgetPositioned)) return;
        const Margins& outer = child.getOuterMargins();
        if (horizontal)
            child.setHeight(saturate(innerHeight - outer.top - outer.bottom));
        else
            child.setWidth(saturate(innerWidth - outer.left - outer.right));
        const int64_t length = horizontal ? int64_t{child.getWidth()} + outer.left + outer.right
                                          : int64_t{child.getHeight()} + outer.top + outer.bottom;
        if (backwards) cursor -= length;
        child.setPosition(horizontal ? Bk::GP::Point{saturate(outer.left + cursor), outer.top}
                                     : Bk::GP::Point{outer.left, saturate(outer.top + cursor)});
        // Example, kLeftToRight with spacing 4 and children 10 and 20 wide, no margins: cursor 0
        // places the first at 0, becomes 14, places the second at 14. kRightToLeft with inner
        // width 100: cursor 100 minus 10 places the first at 90, then 86 minus 20 places the
        // second at 66.
        cursor += backwards ? -int64_t{arrangeSpacing} : length + arrangeSpacing;
    });
}

void Bar::fitToContents() {
    const bool horizontal = isHorizontal();
    int64_t extent = 0;
    for (const std::shared_ptr<Widget>& child : children) {
        if (!child->isEffectivelyVisible()) continue;
        const Margins& outer = child->getOuterMargins();
        // The cross extent is the largest visible child plus its outer margins; the bar's own
        // length along its axis is kept.
        extent = std::max(extent, horizontal ? int64_t{child->getHeight()} + outer.top + outer.bottom
                                             : int64_t{child->getWidth()} + outer.left + outer.right);
    }
    if (horizontal)
        setSize(width, saturate(extent + margins.top + margins.bottom));
    else
        setSize(saturate(extent + margins.left + margins.right), height);
}

void Bar::applyStyle() {
    static const Atom kSpacing("spacing");
    spacing = clampStyleGeometry(*getStyleProperty<int32_t>(*this, kSpacing, &spacing));
    Widget::applyStyle();
    // Bars without a fit function take both sizes from the stylesheet freely; for fitting bars, a
    // stylesheet entry for the cross dimension is reported as a contradiction, after the style has
    // already been applied.
    if (!layoutFunction) return;
    const char* across = isHorizontal() ? "height" : "width";
    if (const StyleEntry* entry = Style::resolveEntry(*this, across)) {
        const std::string place =
            (boost::format("%1%:%2%") % entry->record.source.str() % entry->record.line).str();
        reportError(
            (boost::format("Layout contradiction - %1% of Bar %2% is given at line %3% of the stylesheet "
                           "but also computed automatically by styleBreadthXXX!!!") %
             across % getId() % place)
                .str());
    }
}

} // namespace Bk::Lum
