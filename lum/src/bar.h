// The layout container: stacks its visible children in one direction with a fixed spacing,
// keeps their outer margins and stretches each across its inner size; it may also fit itself
// across its direction to its largest child.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lum/src/panel_drawer.h"
#include "lum/src/widget.h"

namespace Bk::Lum {

class Bar : public WidgetTemplate<Bar> {
public:
    static constexpr int32_t kLeftToRight = 1;
    static constexpr int32_t kRightToLeft = 4096;
    static constexpr int32_t kTopToBottom = 16;
    static constexpr int32_t kBottomToTop = 256;

    std::string getClass() const override { return "Bar"; }

    // Stores the orientation, installs the drawer as paint function and initialises the widget.
    Bar* init(int32_t orientation, const char* styleName);
    // The bar fits itself before arranging its children and again after every update of them.
    Bar* enableFitToContents();
    // Only the size across the orientation follows the children.
    void fitToContents();
    // Positions relative to the content origin; any code but the four arranges nothing.
    void arrangeChildren(int32_t orientation, int32_t spacing) {
        arrangeChildren(*this, orientation, spacing);
    }
    // The same for the children of any widget, such as a button that holds a panel.
    static void arrangeChildren(Widget& container, int32_t orientation, int32_t spacing);

    void layout() override;
    void applyStyle() override;
    std::optional<bool> getHorizontalAttribute() const override { return isHorizontal(); }

    bool isHorizontal() const { return orientation == kLeftToRight || orientation == kRightToLeft; }
    int32_t getOrientation() const { return orientation; }
    int32_t getSpacing() const { return spacing; }
    void setLayoutFunction(std::function<void(Bar&)> function) { layoutFunction = std::move(function); }
    PanelDrawer& getPanelDrawer() { return panelDrawer; }

protected:
    int32_t orientation = kTopToBottom;
    int32_t spacing = 0;
    // Nothing in the toolkit names a flexible child; -1 is none.
    int32_t flexibleChildIndex = -1;
    std::function<void(Bar&)> layoutFunction;
    PanelDrawer panelDrawer;
};

} // namespace Bk::Lum
