// The text-bearing base of buttons and labels, and the single-line label.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "lum/src/line_breaking.h"
#include "lum/src/panel_drawer.h"
#include "lum/src/widget.h"
#include "uia/monolith/src/font.h"

namespace Bk::Lum {

template <class T> class TextPanel : public WidgetTemplate<T> {
public:
    // Cleaned as a multi-line text is: the paint cannot take invalid UTF-8. The same text again only
    // fits the widget to it.
    void setText(const std::string& newText) {
        if (newText != text) {
            std::string clean = DETAIL::sanitizeMultilineText(newText);
            if (clean != text) {
                text = std::move(clean);
                this->requestRepaint();
            }
        }
        fitToText();
    }
    const std::string& getText() const { return text; }

    void applyStyle() override {
        Widget::applyStyle();
        fitToText();
    }

    // Nothing in the toolkit turns fitting on; when on, the size follows the text's extent.
    void setFitToText(bool on) { fitText = on; }
    void fitToText();

    bool isVertical() const { return vertical != 0; }
    PanelDrawer& getPanelDrawer() { return panelDrawer; }
    const PanelDrawer& getPanelDrawer() const { return panelDrawer; }

protected:
    // The drawer's background and picture, then the text.
    static void paintTextPanel(const T& panel, PaintContext& context) {
        panel.panelDrawer.draw(panel, context);
        panel.panelDrawer.drawText(panel, panel.text, context, panel.vertical != 0);
    }

    std::string text;
    uint8_t fitText = 0;
    PanelDrawer panelDrawer;
    uint8_t vertical = 0;
};

template <class T> void TextPanel<T>::fitToText() {
    if (!fitText || !this->getPane()) return;
    const Bk::UIA::Font* font = panelDrawer.getFont(*this);
    if (!font) return;
    const float scale = this->getScale();
    font->selectSize(scale);
    const auto logical = [scale](int32_t pixels) {
        return static_cast<int32_t>(std::lroundf(static_cast<float>(pixels) / scale));
    };
    // setSize keeps both axes within their maximum (none below 1).
    const Margins& m = this->getMargins();
    this->setSize(logical(font->measureLines(text.c_str())) + m.left + m.right, this->getHeight());
    int32_t extent = 0;
    if (vertical) {
        extent = font->measureLines(text.c_str());
    } else {
        int32_t lines = 1;
        for (char c : text)
            lines += c == '\n';
        extent = font->getLineHeight() * lines;
    }
    this->setSize(this->getWidth(), logical(extent) + m.top + m.bottom);
}

class Label : public TextPanel<Label> {
public:
    std::string getClass() const override { return "Label"; }
    // Installs the paint function, sets the text and initialises the widget.
    virtual Label* init(const std::string& initialText, const char* styleName);
};

} // namespace Bk::Lum
