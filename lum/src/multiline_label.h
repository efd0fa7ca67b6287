// Text wrapped into lines at the widget's inner width, and the label that paints those lines and
// may size its height to them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lum/src/line_breaking.h"
#include "lum/src/panel_drawer.h"
#include "lum/src/widget.h"

namespace Bk::Lum {

namespace DETAIL {

class MultilineText : public WidgetTemplate<MultilineText> {
public:
    MultilineText();

    // Stores the text without invalid UTF-8 and control bytes (line feeds stay) and wraps it.
    virtual void setText(const std::string& newText);
    // Wraps the text at the inner width; only on a pane, so lines keep their old state until then.
    virtual void breakLines();

    void layout() override;
    void applyStyle() override;

    const std::string& getText() const { return text; }
    const std::vector<LineStart>& getLineStarts() const { return lineStarts; }
    // Entries less the final one.
    size_t getLineCount() const { return lineStarts.size() - 1; }
    // Line `index` without the line feed that ends it.
    std::string getLine(size_t index) const;
    int32_t getLineSpacing() const { return lineSpacing; }
    PanelDrawer& getPanelDrawer() { return panelDrawer; }

protected:
    // The style font's line height in logical units.
    int32_t getLineHeight() const;

    PanelDrawer panelDrawer;
    int32_t lineSpacing = 0;
    std::string text;
    std::vector<LineStart> lineStarts;
    int32_t lastInnerWidth = 0;
};

} // namespace DETAIL

class MultilineLabel : public DETAIL::MultilineText {
public:
    std::string getClass() const override { return "MultilineLabel"; }
    // With fit height the label becomes as high as its lines.
    void setFitHeight(bool on) { fitHeight = on; }

    void paint(PaintContext& context) override;
    void breakLines() override;
    Bk::GP::Rect getOpaqueRect(float scale) const override { return panelDrawer.getOpaqueRect(*this, scale); }

private:
    uint8_t fitHeight = 0;
};

} // namespace Bk::Lum
