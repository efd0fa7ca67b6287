/*
 * Keeps a sanitized text and its line starts, rewrapping when the text, the inner width or the
 * style changes, and paints the label line by line. breakLines runs only while the widget is on a
 * pane and measures with the style font at the current scale. MultilineLabel's override then may
 * set the height to the line count times the line step, capped by a maximum height of 1 or more.
 */
#include "lum/src/multiline_label.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "uia/monolith/src/font.h"

namespace Bk::Lum {
namespace DETAIL {

// Two entries at 0 make one empty line until the first wrap.
MultilineText::MultilineText() : lineStarts{{0, -1}, {0, -1}} {}

void MultilineText::setText(const std::string& newText) {
    // Compares the raw input with the stored text, which is already cleaned.
    if (newText == text) return;
    text = sanitizeMultilineText(newText);
    breakLines();
}

void MultilineText::breakLines() {
    if (!getPane()) return;
    const Bk::UIA::Font* font = panelDrawer.getFont(*this);
    const float scale = getScale();
    // Selects the font size for the scale before advances are measured. Without a font every
    // advance is 0, so with an inner width of 0 or more only line feeds break lines.
    if (font) font->selectSize(scale);
    const int32_t innerWidth = saturate(int64_t{width} - margins.left - margins.right);
    lineStarts = breakTextLines(text, innerWidth, scale, [font](uint32_t codePoint) {
        return font ? font->getAdvance(codePoint) : 0;
    });
    requestRepaint();
}

void MultilineText::layout() {
    const int32_t innerWidth = saturate(int64_t{width} - margins.left - margins.right);
    // Rewraps only when the inner width differs from the one seen at the last layout.
    if (innerWidth == lastInnerWidth) return;
    lastInnerWidth = innerWidth;
    breakLines();
}

void MultilineText::applyStyle() {
    static const int32_t kNoSpacing = 0;
    // A missing line-spacing property counts as 0.
    lineSpacing = clampStyleGeometry(*getStyleProperty<int32_t>(*this, "line-spacing", &kNoSpacing));
    Widget::applyStyle();
    // Rewraps because the new style may bring another font.
    breakLines();
    requestRepaint();
}

std::string MultilineText::getLine(size_t index) const {
    // Off a pane the lines may still be those of an earlier, longer text.
    const size_t size = text.size();
    // Both ends are clamped to the text size, and the end never lies before the start.
    const size_t begin = std::min<size_t>(lineStarts[index].position, size);
    size_t end = std::clamp<size_t>(lineStarts[index + 1].position, begin, size);
    // Only a trailing line feed is dropped; a line cut at a space or hyphen keeps that character
    // at its end.
    if (end > begin && text[end - 1] == '\n') --end;
    return text.substr(begin, end - begin);
}

int32_t MultilineText::getLineHeight() const {
    const Bk::UIA::Font* font = panelDrawer.getFont(*this);
    if (!font) return 0;
    const float scale = getScale();
    font->selectSize(scale);
    // Converts the device line height to logical units, e.g. 30 at scale 2 gives 15.
    return static_cast<int32_t>(std::lroundf(static_cast<float>(font->getLineHeight()) / scale));
}

} // namespace DETAIL

void MultilineLabel::breakLines() {
    if (!getPane()) return;
    MultilineText::breakLines();
    if (!fitHeight) return;
    int32_t fitted =
        saturate((int64_t{lineSpacing} + getLineHeight()) * static_cast<int64_t>(getLineCount()));
    // A maximum below 1 means no maximum, as it does for the widget's own limits.
    if (maxHeight >= 1) fitted = std::min(fitted, maxHeight);
    setSize(width, fitted);
}

void MultilineLabel::paint(PaintContext& context) {
    panelDrawer.draw(*this, context);
    const int32_t innerWidth = saturate(int64_t{width} - margins.left - margins.right);
    const int32_t lineHeight = getLineHeight();
    // One offset for every line, measured on the whole text.
    const int32_t offset = panelDrawer.getAlignmentOffset(*this, text, innerWidth);
    const Bk::GP::Rect content{margins.left, margins.top, width - margins.right, height - margins.bottom};
    const int32_t step = lineSpacing + lineHeight;
    for (size_t i = 0; i < getLineCount(); ++i) {
        const int32_t left = margins.left + offset;
        // Row i starts at the top margin plus i steps; rows that are empty or lie outside the
        // content rectangle are skipped.
        const int32_t top = saturate(margins.top + static_cast<int64_t>(i) * step);
        const Bk::GP::Rect rect{left, top, saturate(int64_t{left} + innerWidth),
                                saturate(int64_t{top} + step)};
        if (rect.isEmpty() || !rect.overlaps(content)) continue;
        panelDrawer.drawText(*this, getLine(i), context, rect,
                             Bk::UIA::Font::kAlignLeft | Bk::UIA::Font::kAlignTop);
    }
}

} // namespace Bk::Lum
