/*
 * Implements the off-screen canvas. Each call turns logical coordinates into device pixels with
 * toDevice and hands them to the owned BGDrawBuffer picture. The origin is kept as a device offset
 * added to baseOrigin, and the clip rectangle is stored in device pixels, so every later primitive
 * on the buffer works in the same space. At a scale other than 1, lines go through the AGG stroker
 * with a width equal to the scale. Vertical text is drawn into a turned scratch picture that first
 * copies in the background, then blended back. setSize and setScale clear the buffer, so callers
 * must repaint afterwards.
 */
#include "lum/src/canvas.h"

#include <cmath>

#include <agg_conv_stroke.h>
#include <agg_path_storage.h>
#include <agg_pixfmt_rgba.h>
#include <agg_rasterizer_scanline_aa.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_scanline_u.h>

#include "uia/monolith/src/font.h"
#include "uia/monolith/src/window_impl.h"

namespace Bk::Lum {

namespace {

using Bk::UIA::PictureCombiner;
namespace Functors = Bk::UIA::PictureCombinerFunctors;
using Font = Bk::UIA::Font;

// Returns origin-relative coordinates, the space that callers of blendPixel use. With no clip, a
// 100x50 picture with origin (10,5) gives {-10,-5,90,45}.
Bk::GP::Rect drawableArea(const Bk::UIA::Picture& picture) {
    if (picture.isClipping()) return picture.getClipRect();
    const Bk::GP::Point& origin = picture.getOrigin();
    return {-origin.x, -origin.y, picture.getWidth() - origin.x, picture.getHeight() - origin.y};
}

} // namespace

BackgroundDrawingCanvas::BackgroundDrawingCanvas() : buffer(new BGDrawBuffer) {
    buffer->setBlending(false);
}

BackgroundDrawingCanvas::~BackgroundDrawingCanvas() {
    // The buffer is deleted only when this canvas owns it.
    if (ownsBuffer) delete buffer;
}

// ---- conversions -----------------------------------------------------------------------------

bool BackgroundDrawingCanvas::atUnitScale() const {
    // NaN counts as unit scale, so toDevice leaves values unchanged instead of multiplying by NaN.
    return scale == 1.0f || std::isnan(scale);
}

int32_t BackgroundDrawingCanvas::toDevice(int32_t value) const {
    if (atUnitScale()) return value;
    // lroundf rounds halves away from zero. At scale 1.5, 3 becomes 4.5 and then 5, and -3 becomes
    // -5.
    return static_cast<int32_t>(lroundf(static_cast<float>(value) * scale));
}

Bk::GP::Point BackgroundDrawingCanvas::toDevice(const Bk::GP::Point& point) const {
    return {toDevice(point.x), toDevice(point.y)};
}

Bk::GP::Rect BackgroundDrawingCanvas::toDevice(const Bk::GP::Rect& rect) const {
    // The edges are converted on their own, so a width can differ from toDevice of that width. At
    // 1.5, left 1 and right 4 become 2 and 6, a width of 4, while toDevice(3) is 5.
    return {toDevice(rect.left), toDevice(rect.top), toDevice(rect.right), toDevice(rect.bottom)};
}

std::shared_ptr<const Bk::UIA::Picture> BackgroundDrawingCanvas::resolve(const LazyPicture& picture) const {
    // The LazyPicture picks its picture for the current scale.
    return picture.get(scale);
}

// ---- state -----------------------------------------------------------------------------------

void BackgroundDrawingCanvas::setHasTransparency(bool value) {
    buffer->setHasTransparency(value);
}

void BackgroundDrawingCanvas::resetClip() {
    buffer->resetClip();
}

void BackgroundDrawingCanvas::setClipRect(const Bk::GP::Rect& rect) {
    // Stored in device pixels, relative to the origin in force when each primitive runs.
    buffer->setClipRect(toDevice(rect));
}

void BackgroundDrawingCanvas::resetOrigin() {
    originOffset = {0, 0};
    // Only the device offset is cleared; baseOrigin stays under it.
    buffer->setOrigin(baseOrigin);
}

void BackgroundDrawingCanvas::setOrigin(const Bk::GP::Point& point) {
    // Each call replaces the offset instead of adding to it, so nested origins must be summed by
    // the caller.
    originOffset = toDevice(point);
    buffer->setOrigin({baseOrigin.x + originOffset.x, baseOrigin.y + originOffset.y});
}

Bk::GP::Point BackgroundDrawingCanvas::getOrigin() const {
    // Converts the device offset back to logical units with rounding. At scale 1.5, setOrigin(3)
    // stores 5, and getOrigin gives 5/1.5 = 3.33, which rounds to 3.
    const float inverse = 1.0f / scale;
    return {static_cast<int32_t>(lroundf(static_cast<float>(originOffset.x) * inverse)),
            static_cast<int32_t>(lroundf(static_cast<float>(originOffset.y) * inverse))};
}

void BackgroundDrawingCanvas::setSize(int32_t width, int32_t height) {
    // A canvas that does not own its buffer never resizes, and an unchanged size keeps the pixels.
    if (!ownsBuffer || (width == logicalWidth && height == logicalHeight)) return;
    logicalWidth = width;
    logicalHeight = height;
    // The buffer is sized in device pixels and then cleared to 0, so the old content is lost.
    buffer->resize(toDevice(width), toDevice(height), true);
    buffer->fill(0);
}

void BackgroundDrawingCanvas::setScale(float newScale) {
    if (newScale == scale) return;
    scale = newScale;
    // The logical size stays the same while the device size follows the new scale. The cleared
    // buffer needs a full repaint.
    buffer->resize(toDevice(logicalWidth), toDevice(logicalHeight), true);
    buffer->fill(0);
}

void BackgroundDrawingCanvas::present(Bk::UIA::DeviceContext* context, bool) {
    // A null context presents nothing; the flag is ignored here.
    if (context) Bk::UIA::DETAIL::WindowImplBaseWin32::blitPicture(context, *buffer);
}

// ---- pixels and lines ------------------------------------------------------------------------

void BackgroundDrawingCanvas::fill(uint32_t colour) {
    buffer->fill(colour);
}

void BackgroundDrawingCanvas::plotPixel(const Bk::GP::Point& point, uint32_t colour) {
    const Bk::GP::Point at = toDevice(point);
    // Both `at` and the drawable area are origin-relative, so points outside the clip or the
    // picture are skipped.
    if (drawableArea(*buffer).contains(at)) buffer->blendPixel(at.x, at.y, colour);
}

void BackgroundDrawingCanvas::strokePath(float x1, float y1, float x2, float y2, uint32_t colour) {
    const int32_t width = buffer->getWidth(), height = buffer->getHeight();
    if (width <= 0 || height <= 0 || !buffer->getPixels()) return;
    // AGG writes straight into the buffer's pixels, at 4 bytes per pixel with rows packed at width
    // * 4.
    agg::rendering_buffer rows(reinterpret_cast<agg::int8u*>(buffer->getPixels()), width, height, width * 4);
    agg::pixfmt_bgra32 format(rows);
    agg::renderer_base<agg::pixfmt_bgra32> renderer(format);
    const Bk::GP::Point& origin = buffer->getOrigin();
    if (buffer->isClipping()) {
        const Bk::GP::Rect& clip = buffer->getClipRect();
        if (clip.isEmpty()) return;
        // The clip is origin-relative and AGG's box is inclusive, hence the origin added and the 1
        // taken off. A clip of {0,0,10,10} with origin (5,5) gives the box 5..14.
        renderer.clip_box(clip.left + origin.x, clip.top + origin.y, clip.right + origin.x - 1,
                          clip.bottom + origin.y - 1);
    }
    agg::path_storage path;
    // The endpoints arrive in origin-relative device units and are moved to absolute buffer
    // coordinates.
    path.move_to(x1 + static_cast<float>(origin.x), y1 + static_cast<float>(origin.y));
    path.line_to(x2 + static_cast<float>(origin.x), y2 + static_cast<float>(origin.y));
    agg::conv_stroke<agg::path_storage> stroke(path);
    stroke.line_cap(agg::butt_cap);
    stroke.line_join(agg::round_join);
    stroke.inner_join(agg::inner_round);
    stroke.inner_miter_limit(1.01);
    // A line one logical pixel wide becomes `scale` device pixels thick.
    stroke.width(scale);
    agg::rasterizer_scanline_aa<> rasterizer;
    rasterizer.add_path(stroke);
    agg::scanline_u8 scanline;
    // Splits 0xAARRGGBB into AGG's red, green, blue and alpha order.
    const agg::rgba8 solid((colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF, colour >> 24);
    agg::render_scanlines_aa_solid(rasterizer, scanline, renderer, solid);
}

void BackgroundDrawingCanvas::drawLine(const Bk::GP::Point& from, const Bk::GP::Point& to, uint32_t colour) {
    if (atUnitScale()) {
        const Bk::GP::Point a = toDevice(from), b = toDevice(to);
        buffer->drawIntegerLine(a.x, a.y, b.x, b.y, colour);
        return;
    }
    // The endpoints are scaled without rounding, unlike toDevice.
    strokePath(static_cast<float>(from.x) * scale, static_cast<float>(from.y) * scale,
               static_cast<float>(to.x) * scale, static_cast<float>(to.y) * scale, colour);
}

void BackgroundDrawingCanvas::drawVerticalLine(const Bk::GP::Point& point, int32_t length, uint32_t colour) {
    if (atUnitScale()) {
        const Bk::GP::Point at = toDevice(point);
        buffer->drawVerticalLine(at.x, at.y, toDevice(length), colour);
        return;
    }
    // Scales are whole numbers here; the length follows the truncated scale.
    const float x = static_cast<float>(point.x) * scale, y = static_cast<float>(point.y) * scale;
    // At scale 2.5 a length of 4 covers 2 * 4 = 8 device pixels, not 10, while the start point
    // uses the full 2.5.
    strokePath(x, y, x, y + std::trunc(scale) * static_cast<float>(length), colour);
}

void BackgroundDrawingCanvas::drawHorizontalLine(const Bk::GP::Point& point, int32_t length,
                                                 uint32_t colour) {
    if (atUnitScale()) {
        const Bk::GP::Point at = toDevice(point);
        buffer->drawHorizontalLine(at.x, at.y, toDevice(length), colour);
        return;
    }
    const float x = static_cast<float>(point.x) * scale, y = static_cast<float>(point.y) * scale;
    // The same rule as the vertical line: the length uses the truncated scale.
    strokePath(x, y, x + std::trunc(scale) * static_cast<float>(length), y, colour);
}

void BackgroundDrawingCanvas::drawLineF(float x1, float y1, float x2, float y2, uint32_t colour) {
    if (atUnitScale()) {
        // At unit scale the floats go to the picture's own float line.
        buffer->drawLine(x1, y1, x2, y2, colour);
        return;
    }
    // Unlike toDevice, the scaled endpoints are truncated toward zero: 1.3 at scale 2 gives 2.6
    // and then 2.
    strokePath(std::trunc(x1 * scale), std::trunc(y1 * scale), std::trunc(x2 * scale), std::trunc(y2 * scale),
               colour);
}

// ---- rectangles ------------------------------------------------------------------------------

void BackgroundDrawingCanvas::drawFrame(const Bk::GP::Rect& rect, uint32_t colour) {
    const Bk::GP::Rect at = toDevice(rect);
    // The picture takes x, y, width and height, so the width comes from the edges after
    // conversion.
    buffer->drawFrame(at.left, at.top, at.right - at.left, at.bottom - at.top, colour);
}

void BackgroundDrawingCanvas::fillRect(const Bk::GP::Rect& rect, uint32_t colour) {
    const Bk::GP::Rect at = toDevice(rect);
    buffer->fillRect(at.left, at.top, at.right - at.left, at.bottom - at.top, colour);
}

void BackgroundDrawingCanvas::fillRectDirect(const Bk::GP::Rect& rect, uint32_t colour) {
    // The whole device rectangle goes to drawPoints, with no width or height conversion.
    buffer->drawPoints(toDevice(rect), colour);
}

void BackgroundDrawingCanvas::invertRect(const Bk::GP::Rect& rect) {
    const Bk::GP::Rect at = toDevice(rect);
    buffer->invertRect(at.left, at.top, at.right - at.left, at.bottom - at.top);
}

// ---- pictures --------------------------------------------------------------------------------

void BackgroundDrawingCanvas::drawPicture(const Bk::GP::Point& point, const Bk::UIA::Picture& picture,
                                          uint32_t frameIndex, const Bk::GP::Rect* source, bool blend) {
    const Bk::GP::Point at = toDevice(point);
    if (blend) {
        // Blending mixes by source alpha; the other branch copies the source pixels as they are.
        PictureCombiner<Functors::BlendUsingAlpha>().combine(*buffer, at.x, at.y, picture, frameIndex,
                                                             source);
    } else {
        PictureCombiner<Functors::CopySource>().combine(*buffer, at.x, at.y, picture, frameIndex, source);
    }
}

void BackgroundDrawingCanvas::drawPicture(const Bk::GP::Point& point, const LazyPicture& picture,
                                          uint32_t frameIndex, const Bk::GP::Rect* source, bool blend) {
    // When no picture can be had for this scale, nothing is drawn.
    if (const auto resolved = resolve(picture)) drawPicture(point, *resolved, frameIndex, source, blend);
}

void BackgroundDrawingCanvas::drawPictureStretched(const Bk::GP::Rect& dest, const Bk::UIA::Picture& picture,
                                                   uint32_t frameIndex, const Bk::GP::Rect* clip,
                                                   bool blend) {
    const Bk::GP::Rect at = toDevice(dest);
    Bk::GP::Rect deviceClip;
    if (clip) deviceClip = toDevice(*clip);
    // The clip is converted only when one is given; otherwise a null pointer lets the combiner
    // draw over all of `dest`.
    const Bk::GP::Rect* clipAt = clip ? &deviceClip : nullptr;
    if (blend) {
        PictureCombiner<Functors::BlendUsingAlpha>().combineStretched(*buffer, at, picture, frameIndex,
                                                                      clipAt);
    } else {
        PictureCombiner<Functors::CopySource>().combineStretched(*buffer, at, picture, frameIndex, clipAt);
    }
}

void BackgroundDrawingCanvas::drawPictureStretched(const Bk::GP::Rect& dest, const LazyPicture& picture,
                                                   uint32_t frameIndex, const Bk::GP::Rect* clip,
                                                   bool blend) {
    if (const auto resolved = resolve(picture))
        drawPictureStretched(dest, *resolved, frameIndex, clip, blend);
}

void BackgroundDrawingCanvas::dyePicture(const Bk::GP::Rect& dest, uint32_t colour,
                                         const Bk::UIA::Picture& picture, uint32_t frameIndex,
                                         const Bk::GP::Rect* clip) {
    const Bk::GP::Rect at = toDevice(dest);
    Bk::GP::Rect deviceClip;
    if (clip) deviceClip = toDevice(*clip);
    // The colour is applied through the picture's alpha mask across the stretched `dest`.
    PictureCombiner<Functors::DyeUsingAlphaMask>(colour).combineStretched(*buffer, at, picture, frameIndex,
                                                                          clip ? &deviceClip : nullptr);
}

void BackgroundDrawingCanvas::dyePicture(const Bk::GP::Rect& dest, uint32_t colour,
                                         const LazyPicture& picture, uint32_t frameIndex,
                                         const Bk::GP::Rect* clip) {
    if (const auto resolved = resolve(picture)) dyePicture(dest, colour, *resolved, frameIndex, clip);
}

// ---- text ------------------------------------------------------------------------------------

void BackgroundDrawingCanvas::drawText(const std::string& text, const Bk::GP::Rect& rect,
                                       const Bk::UIA::Font& font, uint32_t colour, uint32_t flags,
                                       bool vertical) {
    // The font's size is chosen for the current scale before either branch draws.
    font.selectSize(scale);
    const Bk::GP::Rect at = toDevice(rect);
    if (!vertical) {
        font.drawText(*buffer, at, text.c_str(), flags, colour, 0);
        return;
    }
    // Read from bottom to top: the rectangle's left edge is the text's top.
    const uint32_t sides = Font::kAlignLeft | Font::kAlignRight | Font::kAlignTop | Font::kAlignBottom;
    // Left alignment becomes top and right becomes bottom, and the original top and bottom bits
    // are dropped. kAlignLeft with other flags gives those flags plus kAlignTop.
    const uint32_t turned = (flags & ~sides) | ((flags & Font::kAlignLeft) ? Font::kAlignTop : 0) |
                            ((flags & Font::kAlignRight) ? Font::kAlignBottom : 0);
    // The scratch picture is `along` wide and `across` tall: the rectangle turned a quarter.
    const int32_t across = at.right - at.left, along = at.bottom - at.top;
    if (across <= 0 || along <= 0 || buffer->getWidth() <= 0 || buffer->getHeight() <= 0) return;
    // If the scratch cannot be sized, the text is dropped.
    if (!scratch.resize(along, across)) return;
    const Bk::GP::Point& origin = buffer->getOrigin();
    const uint32_t* source = buffer->getPixels();
    uint32_t* turnedPixels = scratch.getPixels();
    const auto clampTo = [](int32_t value, int32_t size) {
        // Reads that fall outside the buffer repeat its edge pixels rather than leaving the
        // scratch unset.
        return value < 0 ? 0 : (value >= size ? size - 1 : value);
    };
    // scratch (x, y) = buffer (left + y, bottom - 1 - x), so the text blends over the real background.
    for (int32_t y = 0; y < across; ++y) {
        for (int32_t x = 0; x < along; ++x) {
            const int32_t bx = clampTo(origin.x + at.left + y, buffer->getWidth());
            // For a rectangle with left 10 and bottom 50, scratch (0,0) reads origin-relative
            // buffer (10,49).
            const int32_t by = clampTo(origin.y + at.bottom - 1 - x, buffer->getHeight());
            turnedPixels[static_cast<int64_t>(y) * along + x] =
                source[static_cast<int64_t>(by) * buffer->getWidth() + bx];
        }
    }
    // The text is drawn upright into the scratch, over the copied background.
    font.drawText(scratch, {0, 0, along, across}, text.c_str(), turned, colour, 0);
    // Only pixels inside the clip or the picture are written back.
    const Bk::GP::Rect area = drawableArea(*buffer);
    for (int32_t y = 0; y < across; ++y) {
        for (int32_t x = 0; x < along; ++x) {
            const Bk::GP::Point target{at.left + y, at.bottom - 1 - x};
            if (area.contains(target))
                buffer->blendPixel(target.x, target.y, turnedPixels[static_cast<int64_t>(y) * along + x]);
        }
    }
}

} // namespace Bk::Lum
