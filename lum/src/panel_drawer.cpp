/*
 * Paints a widget from its style data in three layers, each over the one before: background and
 * border fills, then a picture (stretched as a nine-patch or copied at its own size), then a dye
 * mask. It also draws text that is shortened and aligned inside the widget's margins. Every
 * drawing step goes through forEachPiece, which sets the canvas clip to each rectangle of the
 * context's paint region that meets the target, so only damaged parts are drawn. pictureCover
 * works out which part a picture fully replaces. draw uses that to skip the background beneath the
 * picture, and getOpaqueRect reports it as the widget's opaque area.
 */
#include "lum/src/panel_drawer.h"

#include <cmath>

#include <boost/regex/pending/unicode_iterator.hpp>

#include "lum/src/canvas.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/widget.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum {
namespace {

// Each piece of the paint region inside `target` (widget coordinates) becomes the canvas clip
// while `draw` runs with that piece.
template <class Draw>
void forEachPiece(const Widget& widget, PaintContext& context, const Bk::GP::Rect& target, Draw&& draw) {
    // Example: with origin (100, 50) and target (0, 0, 40, 20), absolute is (100, 50, 140, 70); a
    // region rect (120, 0, 200, 60) yields piece (120, 50, 140, 60), which becomes (20, 0, 40, 10)
    // in widget coordinates.
    const Bk::GP::Point origin = widget.getAbsoluteOrigin();
    Bk::GP::Rect absolute{target.left + origin.x, target.top + origin.y, target.right + origin.x,
                          target.bottom + origin.y};
    const auto drawPiece = [&](const Bk::GP::Rect& rect) {
        Bk::GP::Rect piece = rect;
        piece.intersect(absolute);
        if (piece.isEmpty()) return;
        piece = {piece.left - origin.x, piece.top - origin.y, piece.right - origin.x,
                 piece.bottom - origin.y};
        // The clip is reset after each piece; several callers ignore the piece they get and draw
        // their whole rectangle, relying on this clip.
        context.canvas.setClipRect(piece);
        draw(piece);
        context.canvas.resetClip();
    };
    forEachRectMeeting(context.region, absolute, drawPiece);
}

Bk::GP::Rect insetByMargins(const Widget& widget, const Bk::GP::Rect& rect) {
    const Margins& m = widget.getMargins();
    // Each side moves inward by its margin; margins larger than the rectangle leave left past
    // right or top past bottom.
    return {rect.left + m.left, rect.top + m.top, rect.right - m.right, rect.bottom - m.bottom};
}

Bk::GP::Rect displaced(const Bk::GP::Rect& rect, const Bk::GP::Point& by) {
    return {rect.left + by.x, rect.top + by.y, rect.right + by.x, rect.bottom + by.y};
}

bool hasAlpha(uint32_t colour) {
    // The top byte is read as alpha: 0x80FF0000 passes hasAlpha but not isOpaque, which needs
    // 0xFF.
    return (colour >> 24) != 0;
}

bool isOpaque(uint32_t colour) {
    return (colour >> 24) == 0xFF;
}

// Where the picture's own rectangle lies: the widget inset by its margins unless the picture
// includes them, moved by the displacement.
Bk::GP::Rect pictureRect(const Widget& widget, const StyleData& data) {
    const Bk::GP::Rect target{0, 0, widget.getWidth(), widget.getHeight()};
    // Margins are excluded unless the style says otherwise, since the default is false.
    const bool includesMargin = Style::getStateValue(data, data.pictureIncludesMargin, false);
    return displaced(includesMargin ? target : insetByMargins(widget, target),
                     Style::getStateValue(data, data.pictureDisplacement));
}

// The part of `rect` that `picture`, copied there as draw() copies it, replaces whatever lay
// beneath: only a picture without transparent pixels, and a picture drawn at its own size only at
// scale 1, where its logical size is its pixel size. Empty when unknown.
Bk::GP::Rect pictureCover(const Bk::UIA::Picture& picture, const Bk::GP::Rect& rect, float scale) {
    const int32_t frameWidth = picture.getAnimationFrameWidth();
    const int32_t frameHeight = picture.getAnimationFrameHeight();
    // A picture with transparency, without pixels, or with a frame side under 1 covers nothing.
    if (picture.getHasTransparency() || !picture.getPixels() || frameWidth < 1 || frameHeight < 1) return {};
    if (picture.getFixedFlags() != 0) {
        // Every patch is drawn, so the nine-patch fills the rectangle, as long as each patch's
        // tile lies inside the frame.
        const bool vertical = picture.getFixedFlags() & Bk::UIA::PictureProperties::kFixedVertical;
        const bool horizontal = picture.getFixedFlags() & Bk::UIA::PictureProperties::kFixedHorizontal;
        // Insets count only along the axes whose fixed flag is set.
        const int32_t top = vertical ? picture.getFixedTop() : 0;
        const int32_t bottom = vertical ? picture.getFixedBottom() : 0;
        const int32_t left = horizontal ? picture.getFixedLeft() : 0;
        const int32_t right = horizontal ? picture.getFixedRight() : 0;
        // The insets must leave a middle strip: a 10-wide frame with left 4 and right 5 passes (9
        // < 10), while left 5 and right 5 does not.
        if (top >= 0 && bottom >= 0 && left >= 0 && right >= 0 && int64_t{left} + right < frameWidth &&
            int64_t{top} + bottom < frameHeight)
            return rect;
        // Otherwise only a rectangle exactly the frame's size, at scale 1, counts as covered.
        const bool sameSize =
            int64_t{rect.right} - rect.left == frameWidth && int64_t{rect.bottom} - rect.top == frameHeight;
        return scale == 1.0f && sameSize ? rect : Bk::GP::Rect{};
    }
    if (scale != 1.0f) return {};
    // The picture is copied at the rectangle's top-left: rect (0, 0, 50, 50) with a 30 by 80 frame
    // gives (0, 0, 30, 50).
    Bk::GP::Rect frame{rect.left, rect.top, saturate(int64_t{rect.left} + frameWidth),
                       saturate(int64_t{rect.top} + frameHeight)};
    frame.intersect(rect);
    return frame;
}

// Fills `piece` less `hole`.
void fillAround(Canvas& canvas, const Bk::GP::Rect& piece, const Bk::GP::Rect& hole, uint32_t colour) {
    if (!piece.overlaps(hole)) {
        canvas.fillRect(piece, colour);
        return;
    }
    // The fill is split into bands above, left of, right of and below the hole. Example: piece (0,
    // 0, 100, 100) and hole (20, 30, 60, 70) give (0, 0, 100, 30), (0, 30, 20, 70), (60, 30, 100,
    // 70) and (0, 70, 100, 100).
    const int32_t top = std::max(piece.top, hole.top), bottom = std::min(piece.bottom, hole.bottom);
    for (const Bk::GP::Rect& part : {Bk::GP::Rect{piece.left, piece.top, piece.right, top},
                                     Bk::GP::Rect{piece.left, top, hole.left, bottom},
                                     Bk::GP::Rect{hole.right, top, piece.right, bottom},
                                     Bk::GP::Rect{piece.left, bottom, piece.right, piece.bottom}}) {
        if (!part.isEmpty()) canvas.fillRect(part, colour);
    }
}

} // namespace

const StyleData& PanelDrawer::getStyleData(const Widget& widget) {
    // Looked up from the registry on every call; nothing here keeps it between calls.
    return getManagerContainer()->getRegistry().getStyleData(widget);
}

const Bk::UIA::Font* PanelDrawer::getFont(const Widget& widget) const {
    const StyleData& data = getStyleData(widget);
    return Style::getStateValue(data, data.fonts, data.defaultFont);
}

void PanelDrawer::draw(const Widget& widget, PaintContext& context) const {
    const StyleData& data = getStyleData(widget);
    const Bk::GP::Rect target{0, 0, widget.getWidth(), widget.getHeight()};
    Canvas& canvas = context.canvas;
    const Bk::GP::Rect rect = pictureRect(widget, data);
    const LazyPicture lazy = Style::getStateValue(data, data.picture);
    // The picture is fetched at the canvas's scale, and that same scale decides its cover.
    const std::shared_ptr<const Bk::UIA::Picture> picture = lazy.get(canvas.getScale());

    const uint32_t background = Style::getColor(data, 0, false, paletteColorIndex);
    const uint32_t border = Style::getColor(data, 0, true, paletteColorIndex);
    // Each fill is also gated by hasAlpha, so a colour whose top byte is zero draws nothing even
    // when it passes this test.
    if (background != 0 || border != 0) {
        // The picture's opaque part replaces the background there anyway.
        const Bk::GP::Rect covered =
            picture ? pictureCover(*picture, rect, canvas.getScale()) : Bk::GP::Rect{};
        forEachPiece(widget, context, target, [&](const Bk::GP::Rect& piece) {
            if (hasAlpha(background)) fillAround(canvas, piece, covered, background);
            // The frame runs round the whole widget; the clip keeps it to the dirty piece.
            if (hasAlpha(border)) canvas.drawFrame(target, border);
        });
    }

    if (picture) {
        // frameHook may change the style's frame index; the result is used for every piece.
        int32_t frame = Style::getStateValue(data, data.animationIndex);
        if (frameHook) frameHook(frame);
        forEachPiece(widget, context, rect, [&](const Bk::GP::Rect&) {
            // A nine-patch is stretched over the rectangle, and any other picture is copied at its
            // top-left at its own size; the clip limits each to the piece.
            if (picture->getFixedFlags() != 0)
                canvas.drawPictureStretched(rect, *picture, static_cast<uint32_t>(frame), nullptr, false);
            else
                canvas.drawPicture({rect.left, rect.top}, *picture, static_cast<uint32_t>(frame), nullptr,
                                   false);
        });
    }

    const LazyPicture mask = Style::getStateValue(data, data.dyeMaskPicture);
    if (!mask.hasFunction()) return;
    int32_t frame = Style::getStateValue(data, data.dyeMaskAnimationIndex);
    if (frameHook) frameHook(frame);
    const uint32_t dye = Style::getColor(data, 4, false, paletteColorIndex);
    // The mask is fetched at context.scale, and every piece draws the whole rectangle under its
    // clip.
    const std::shared_ptr<const Bk::UIA::Picture> maskPicture = mask.get(context.scale);
    if (!maskPicture) return;
    forEachPiece(widget, context, rect, [&](const Bk::GP::Rect&) {
        canvas.dyePicture(rect, dye, *maskPicture, static_cast<uint32_t>(frame), nullptr);
    });
}

std::string PanelDrawer::shorten(const Widget& widget, const std::string& text, const Bk::UIA::Font& font,
                                 int32_t width) const {
    // The logical width is turned into pixels at the widget's scale, e.g. 100 at 1.5 gives 150; a
    // shortenFunction, when set, replaces every built-in method.
    const int32_t pixels = static_cast<int32_t>(std::lroundf(static_cast<float>(width) * widget.getScale()));
    if (shortenFunction) return shortenFunction(text, font, pixels);
    // Method 0 (the toolkit's only one) leaves every text as it is.
    if (shortenMode.method < 1 || shortenMode.method > 11) return text;
    // The font size is selected before measuring so widths match the widget's scale.
    font.selectSize(widget.getScale());
    return Bk::UIA::makeTextCallback(font, text, pixels, shortenMode);
}

void PanelDrawer::drawTextIn(const Widget& widget, const std::string& text, PaintContext& context,
                             const Bk::GP::Rect& rect, const Bk::UIA::Font& font, uint32_t colour,
                             uint32_t flags, bool vertical) const {
    forEachPiece(widget, context, rect, [&](const Bk::GP::Rect&) {
        context.canvas.drawText(text, rect, font, colour, flags, vertical);
    });
}

void PanelDrawer::drawText(const Widget& widget, const std::string& text, PaintContext& context,
                           bool vertical) const {
    const StyleData& data = getStyleData(widget);
    const uint32_t colour = Style::getColor(data, 2, false, paletteColorIndex);
    if (colour == 0) return;
    const Bk::UIA::Font* font = Style::getStateValue(data, data.fonts, data.defaultFont);
    if (!font) return;
    const Bk::GP::Rect target = insetByMargins(widget, {0, 0, widget.getWidth(), widget.getHeight()});
    const Bk::GP::Point displacement = Style::getStateValue(data, data.textDisplacement);
    // The room along the text's direction shrinks by the displacement, e.g. a target 80 wide with
    // displacement x 6 leaves 74.
    const int32_t available =
        vertical ? target.bottom - displacement.y - target.top : target.right - displacement.x - target.left;
    const std::string shortened = shorten(widget, text, *font, available);
    drawTextIn(widget, shortened, context, displaced(target, displacement), *font, colour,
               Style::getAlignment(data), vertical);
}

void PanelDrawer::drawText(const Widget& widget, const std::string& text, PaintContext& context,
                           const Bk::GP::Rect& rect, uint32_t flags) const {
    const StyleData& data = getStyleData(widget);
    const uint32_t colour = Style::getColor(data, 2, false, paletteColorIndex);
    if (colour == 0) return;
    const Bk::UIA::Font* font = Style::getStateValue(data, data.fonts, data.defaultFont);
    if (!font) return;
    // The text is shortened to the rectangle's width, drawn horizontally, with the caller's flags
    // in place of the style's alignment.
    drawTextIn(widget, shorten(widget, text, *font, rect.right - rect.left), context, rect, *font, colour,
               flags, false);
}

Bk::GP::Rect PanelDrawer::getOpaqueRect(const Widget& widget, float scale) const {
    const StyleData& data = getStyleData(widget);
    // A fully opaque background makes the whole widget opaque; otherwise only the picture's cover
    // counts, looked up with peek instead of get.
    if (isOpaque(Style::getColor(data, 0, false, paletteColorIndex)))
        return {0, 0, widget.getWidth(), widget.getHeight()};
    const std::shared_ptr<const Bk::UIA::Picture> picture =
        Style::getStateValue(data, data.picture).peek(scale);
    return picture ? pictureCover(*picture, pictureRect(widget, data), scale) : Bk::GP::Rect{};
}

int32_t PanelDrawer::getAlignmentOffset(const Widget& widget, const std::string& text, int32_t width) const {
    const StyleData& data = getStyleData(widget);
    const uint32_t flags = Style::getAlignment(data);
    // Measures the first line, up to the end, a NUL or a newline. If it fills or overflows the
    // room it gets offset 0; otherwise it is centred, rounding up, or pushed right.
    if (flags & Bk::UIA::Font::kAlignLeft) return 0;
    const Bk::UIA::Font* font = Style::getStateValue(data, data.fonts, data.defaultFont);
    if (!font) return 0;
    const float scale = widget.getScale();
    font->selectSize(scale);
    // Example: width 100 at scale 2 gives 200 pixels; advances summing 150 leave 50, centring
    // gives 25, and 25 / 2 = 12.5 rounds to 13.
    const int32_t available = static_cast<int32_t>(std::lroundf(static_cast<float>(width) * scale));

    using Iterator = boost::u8_to_u32_iterator<const char*>;
    const char* begin = text.data();
    const char* end = begin + text.size();
    int32_t sum = 0;
    for (Iterator it(begin, begin, end), stop(end, begin, end); it != stop; ++it) {
        const uint32_t codePoint = *it;
        if (codePoint == 0 || codePoint == 10) break;
        if (sum >= available) return 0;
        sum += font->getAdvance(codePoint);
    }
    if (sum >= available) return 0;
    const int32_t remaining = available - sum;
    const int32_t offset = (flags & Bk::UIA::Font::kAlignRight) ? remaining : (remaining + 1) / 2;
    return static_cast<int32_t>(std::lroundf(static_cast<float>(offset) / scale));
}

} // namespace Bk::Lum
