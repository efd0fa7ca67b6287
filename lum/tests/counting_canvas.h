// A canvas that counts the pixels its fills, clears and pictures write (lines and text aside):
// each call's device rectangle within the clip and the buffer.
#pragma once

#include <cstdint>

#include "lum/src/canvas.h"
#include "uia/monolith/src/picture.h"

namespace Bk::Lum::Test {

// Each overridden call adds the device area it may write to `written` before passing the call on
// unchanged. The inherited overloads stay visible through the using-declarations.
class CountingCanvas : public BackgroundDrawingCanvas {
public:
    void fillRect(const Bk::GP::Rect& rect, uint32_t colour) override {
        // A colour with a zero alpha byte counts nothing, though the call still goes to the base.
        if (colour >> 24) count(toDevice(rect), true);
        BackgroundDrawingCanvas::fillRect(rect, colour);
    }
    void fillRectDirect(const Bk::GP::Rect& rect, uint32_t colour) override {
        // Direct fills are counted against the buffer alone, because the base does not clip them.
        count(toDevice(rect), false);
        BackgroundDrawingCanvas::fillRectDirect(rect, colour);
    }
    void drawPicture(const Bk::GP::Point& point, const Bk::UIA::Picture& picture, uint32_t frameIndex,
                     const Bk::GP::Rect* source, bool blend) override {
        // The area counted is the full animation frame at the device point, whatever the source
        // rectangle.
        const Bk::GP::Point at = toDevice(point);
        count({at.x, at.y, at.x + picture.getAnimationFrameWidth(), at.y + picture.getAnimationFrameHeight()},
              true);
        BackgroundDrawingCanvas::drawPicture(point, picture, frameIndex, source, blend);
    }
    using BackgroundDrawingCanvas::drawPicture;
    void drawPictureStretched(const Bk::GP::Rect& dest, const Bk::UIA::Picture& picture, uint32_t frameIndex,
                              const Bk::GP::Rect* clip, bool blend) override {
        count(toDevice(dest), true);
        BackgroundDrawingCanvas::drawPictureStretched(dest, picture, frameIndex, clip, blend);
    }
    using BackgroundDrawingCanvas::drawPictureStretched;
    void dyePicture(const Bk::GP::Rect& dest, uint32_t colour, const Bk::UIA::Picture& picture,
                    uint32_t frameIndex, const Bk::GP::Rect* clip) override {
        count(toDevice(dest), true);
        BackgroundDrawingCanvas::dyePicture(dest, colour, picture, frameIndex, clip);
    }
    using BackgroundDrawingCanvas::dyePicture;

    // Running total in device pixels. The class itself never resets it.
    int64_t written = 0;

private:
    // The rectangle is relative to the buffer origin, so the buffer's bounds are shifted by minus
    // the origin before intersecting. The product is formed in 64 bits.
    void count(Bk::GP::Rect rect, bool clipped) {
        const Bk::UIA::Picture& buffer = getBuffer();
        const Bk::GP::Point& origin = buffer.getOrigin();
        if (clipped && buffer.isClipping()) rect.intersect(buffer.getClipRect());
        rect.intersect({-origin.x, -origin.y, buffer.getWidth() - origin.x, buffer.getHeight() - origin.y});
        if (!rect.isEmpty()) written += int64_t{rect.right - rect.left} * (rect.bottom - rect.top);
    }
};

} // namespace Bk::Lum::Test
