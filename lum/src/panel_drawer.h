// The standard look of a widget from its resolved style: background and border, a picture (frame,
// fixed margins, displacement), a picture dyed through an alpha mask, and the widget's text. Each
// layer is drawn once per rectangle of the paint's dirty region, clipped to that rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/region.h"
#include "common/text_shortening.h"
#include "lum/src/style.h"

namespace Bk::UIA {
class Font;
} // namespace Bk::UIA

namespace Bk::Lum {

class Widget;
struct PaintContext;

class PanelDrawer {
public:
    // Text, font and width in device pixels to the text to draw.
    using tShortenFunction =
        std::function<std::string(const std::string& text, const Bk::UIA::Font& font, int32_t width)>;
    // Gets the frame index of the picture, then of the dye mask, before that layer is drawn.
    using tFrameHook = std::function<void(int32_t& frameIndex)>;

    // Background and picture, then the dye layer.
    void draw(const Widget& widget, PaintContext& context) const;
    // The text inside the content rectangle, aligned by the style.
    void drawText(const Widget& widget, const std::string& text, PaintContext& context, bool vertical) const;
    // The text inside `rect` (widget coordinates) with the given alignment flags, for widgets that
    // place their lines themselves.
    void drawText(const Widget& widget, const std::string& text, PaintContext& context,
                  const Bk::GP::Rect& rect, uint32_t flags) const;
    // Where the text's first line starts inside `width` under the style's horizontal alignment, in
    // logical units.
    int32_t getAlignmentOffset(const Widget& widget, const std::string& text, int32_t width) const;
    // The part of the widget (widget coordinates) that draw() overwrites, whatever lay beneath:
    // the whole widget under an opaque background colour, else what its picture copies opaque, as
    // far as the picture is already loaded for the scale.
    Bk::GP::Rect getOpaqueRect(const Widget& widget, float scale) const;

    // The widget's record in the style registry. Looked up on each use rather than kept, so that a
    // record the registry drops and makes again is never read through a stale pointer.
    static const StyleData& getStyleData(const Widget& widget);
    // The style's font for the widget's states, else the default font; null without either.
    const Bk::UIA::Font* getFont(const Widget& widget) const;

    tShortenFunction shortenFunction;
    tFrameHook frameHook;
    Bk::GP::ShortenMode shortenMode;
    int32_t paletteColorIndex = 0;

private:
    // Shortened to `width` logical units.
    std::string shorten(const Widget& widget, const std::string& text, const Bk::UIA::Font& font,
                        int32_t width) const;
    void drawTextIn(const Widget& widget, const std::string& text, PaintContext& context,
                    const Bk::GP::Rect& rect, const Bk::UIA::Font& font, uint32_t colour, uint32_t flags,
                    bool vertical) const;
};

} // namespace Bk::Lum
