// The surface widgets paint on, in logical units, and its one implementation: an off-screen
// 32-bit picture. A logical value v becomes lroundf(v * scale) device pixels; rectangles convert
// each edge on its own. Source rectangles inside pictures stay in the picture's own pixels.
#pragma once

#include <cstdint>
#include <string>

#include "common/region.h"
#include "lum/src/style_value.h"
#include "uia/monolith/src/picture.h"

namespace Bk::UIA {
class DeviceContext;
class Font;
} // namespace Bk::UIA

namespace Bk::Lum {

// Colours are 0xAARRGGBB.
class Canvas {
public:
    virtual ~Canvas() = default;

    // The background canvas passes this straight to its buffer.
    virtual void setHasTransparency(bool value) = 0;
    virtual void resetClip() = 0;
    // The rectangle is logical; the background canvas stores it in device pixels.
    virtual void setClipRect(const Bk::GP::Rect& rect) = 0;
    virtual void resetOrigin() = 0;
    // Replaces any earlier origin; getOrigin returns it in logical units.
    virtual void setOrigin(const Bk::GP::Point& point) = 0;
    virtual Bk::GP::Point getOrigin() const = 0;
    // The size is logical. The background canvas reallocates and clears only when the size changes
    // and it owns its buffer.
    virtual void setSize(int32_t width, int32_t height) = 0;
    // Puts the buffer on the screen through the paint event's device context.
    virtual void present(Bk::UIA::DeviceContext* context, bool flag) = 0;
    virtual void fill(uint32_t colour) = 0;
    virtual void plotPixel(const Bk::GP::Point& point, uint32_t colour) = 0;
    virtual void drawLine(const Bk::GP::Point& from, const Bk::GP::Point& to, uint32_t colour) = 0;
    virtual void drawVerticalLine(const Bk::GP::Point& point, int32_t length, uint32_t colour) = 0;
    virtual void drawHorizontalLine(const Bk::GP::Point& point, int32_t length, uint32_t colour) = 0;
    // The coordinates are logical floats, scaled without toDevice rounding.
    virtual void drawLineF(float x1, float y1, float x2, float y2, uint32_t colour) = 0;
    // Rectangles include left and top and exclude right and bottom: the width is right - left.
    virtual void drawFrame(const Bk::GP::Rect& rect, uint32_t colour) = 0;
    virtual void fillRect(const Bk::GP::Rect& rect, uint32_t colour) = 0;
    // No blending and no clip.
    virtual void fillRectDirect(const Bk::GP::Rect& rect, uint32_t colour) = 0;
    // Inverts the pixels of the device rectangle through the buffer.
    virtual void invertRect(const Bk::GP::Rect& rect) = 0;
    // `source` (frame-relative) defaults to the whole frame. Blend off copies the pixels, alpha
    // included.
    virtual void drawPicture(const Bk::GP::Point& point, const Bk::UIA::Picture& picture, uint32_t frameIndex,
                             const Bk::GP::Rect* source, bool blend) = 0;
    // Resolves for the canvas's scale and draws nothing when no picture results.
    virtual void drawPicture(const Bk::GP::Point& point, const LazyPicture& picture, uint32_t frameIndex,
                             const Bk::GP::Rect* source, bool blend) = 0;
    // Nine-patch over `dest`; `clip` narrows the drawing.
    virtual void drawPictureStretched(const Bk::GP::Rect& dest, const Bk::UIA::Picture& picture,
                                      uint32_t frameIndex, const Bk::GP::Rect* clip, bool blend) = 0;
    virtual void drawPictureStretched(const Bk::GP::Rect& dest, const LazyPicture& picture,
                                      uint32_t frameIndex, const Bk::GP::Rect* clip, bool blend) = 0;
    // The colour through the picture's alpha.
    virtual void dyePicture(const Bk::GP::Rect& dest, uint32_t colour, const Bk::UIA::Picture& picture,
                            uint32_t frameIndex, const Bk::GP::Rect* clip) = 0;
    virtual void dyePicture(const Bk::GP::Rect& dest, uint32_t colour, const LazyPicture& picture,
                            uint32_t frameIndex, const Bk::GP::Rect* clip) = 0;
    // Vertical text reads from bottom to top.
    virtual void drawText(const std::string& text, const Bk::GP::Rect& rect, const Bk::UIA::Font& font,
                          uint32_t colour, uint32_t flags, bool vertical) = 0;
    // In the background canvas a new scale resizes and clears the buffer.
    virtual void setScale(float scale) = 0;
    virtual float getScale() const = 0;
    virtual Bk::UIA::Picture& getBuffer() = 0;
    // Raw device pixels, one 32-bit word each, with rows packed at the buffer width.
    virtual uint32_t* getPixels() = 0;
};

class BackgroundDrawingCanvas : public Canvas {
public:
    // A Picture that adds only a defaulted virtual destructor.
    class BGDrawBuffer : public Bk::UIA::Picture {
    public:
        ~BGDrawBuffer() override = default;
    };

    // Allocates its own buffer, with blending turned off.
    BackgroundDrawingCanvas();
    ~BackgroundDrawingCanvas() override;
    // Copying is deleted because two canvases would share and both delete the same raw buffer.
    BackgroundDrawingCanvas(const BackgroundDrawingCanvas&) = delete;
    BackgroundDrawingCanvas& operator=(const BackgroundDrawingCanvas&) = delete;

    void setHasTransparency(bool value) override;
    void resetClip() override;
    void setClipRect(const Bk::GP::Rect& rect) override;
    void resetOrigin() override;
    void setOrigin(const Bk::GP::Point& point) override;
    Bk::GP::Point getOrigin() const override;
    void setSize(int32_t width, int32_t height) override;
    void present(Bk::UIA::DeviceContext* context, bool flag) override;
    void fill(uint32_t colour) override;
    void plotPixel(const Bk::GP::Point& point, uint32_t colour) override;
    void drawLine(const Bk::GP::Point& from, const Bk::GP::Point& to, uint32_t colour) override;
    void drawVerticalLine(const Bk::GP::Point& point, int32_t length, uint32_t colour) override;
    void drawHorizontalLine(const Bk::GP::Point& point, int32_t length, uint32_t colour) override;
    void drawLineF(float x1, float y1, float x2, float y2, uint32_t colour) override;
    void drawFrame(const Bk::GP::Rect& rect, uint32_t colour) override;
    void fillRect(const Bk::GP::Rect& rect, uint32_t colour) override;
    void fillRectDirect(const Bk::GP::Rect& rect, uint32_t colour) override;
    void invertRect(const Bk::GP::Rect& rect) override;
    void drawPicture(const Bk::GP::Point& point, const Bk::UIA::Picture& picture, uint32_t frameIndex,
                     const Bk::GP::Rect* source, bool blend) override;
    void drawPicture(const Bk::GP::Point& point, const LazyPicture& picture, uint32_t frameIndex,
                     const Bk::GP::Rect* source, bool blend) override;
    void drawPictureStretched(const Bk::GP::Rect& dest, const Bk::UIA::Picture& picture, uint32_t frameIndex,
                              const Bk::GP::Rect* clip, bool blend) override;
    void drawPictureStretched(const Bk::GP::Rect& dest, const LazyPicture& picture, uint32_t frameIndex,
                              const Bk::GP::Rect* clip, bool blend) override;
    void dyePicture(const Bk::GP::Rect& dest, uint32_t colour, const Bk::UIA::Picture& picture,
                    uint32_t frameIndex, const Bk::GP::Rect* clip) override;
    void dyePicture(const Bk::GP::Rect& dest, uint32_t colour, const LazyPicture& picture,
                    uint32_t frameIndex, const Bk::GP::Rect* clip) override;
    void drawText(const std::string& text, const Bk::GP::Rect& rect, const Bk::UIA::Font& font,
                  uint32_t colour, uint32_t flags, bool vertical) override;
    void setScale(float scale) override;
    float getScale() const override { return scale; }
    Bk::UIA::Picture& getBuffer() override { return *buffer; }
    uint32_t* getPixels() override { return buffer->getPixels(); }

    // The last size given to setSize; the buffer is toDevice of these.
    int32_t getLogicalWidth() const { return logicalWidth; }
    int32_t getLogicalHeight() const { return logicalHeight; }

    // lroundf(v * scale), each rectangle edge on its own.
    int32_t toDevice(int32_t value) const;
    Bk::GP::Point toDevice(const Bk::GP::Point& point) const;
    Bk::GP::Rect toDevice(const Bk::GP::Rect& rect) const;
    // A lazy picture for this canvas's scale; null when none can be had.
    std::shared_ptr<const Bk::UIA::Picture> resolve(const LazyPicture& picture) const;

private:
    // Lines at scale 1.0 (or NaN) use the picture's primitives, other scales the stroker.
    bool atUnitScale() const;
    void strokePath(float x1, float y1, float x2, float y2, uint32_t colour);

    // Heap-allocated in the constructor and deleted in the destructor while ownsBuffer is set.
    BGDrawBuffer* buffer;
    // The device origin that originOffset is added to; resetOrigin puts the buffer back here.
    Bk::GP::Point baseOrigin;
    // In device pixels, as converted by the last setOrigin.
    Bk::GP::Point originOffset;
    // Gates both deletion and setSize.
    uint8_t ownsBuffer = 1;
    int32_t logicalWidth = 0;
    int32_t logicalHeight = 0;
    // Reused across vertical drawText calls to hold the turned text and its background.
    Bk::UIA::Picture scratch;
    // A scale of 1.0 (or NaN) uses the picture's own line primitives.
    float scale = 1.0f;
};

} // namespace Bk::Lum
