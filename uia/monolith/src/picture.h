// 32-bit pictures: straight 0xAARRGGBB pixels (bytes B, G, R, A in memory), rows top to bottom,
// stride = width. Drawing coordinates are relative to the origin and honour the clip rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/region.h"
#include "common/stream.h"

namespace Bk::UIA {

// What the stylesheet says about a picture: animation frames, fixed margins, transparency.
class PictureProperties {
public:
    // fixedFlags bits.
    static constexpr uint32_t kFixedVertical = 1;   // top and bottom margins
    static constexpr uint32_t kFixedHorizontal = 2; // left and right margins
    // animationLayout values.
    static constexpr int32_t kLayoutVertical = 1;
    static constexpr int32_t kLayoutHorizontal = 2;

    PictureProperties() = default;
    // Copies the flag and the seven words.
    PictureProperties(const PictureProperties& other);
    PictureProperties& operator=(const PictureProperties& other);
    virtual ~PictureProperties();

    virtual void setHasTransparency(bool value);
    virtual void setAnimationsHorizontal(bool value);
    virtual void setAnimationLayout(int32_t value);
    virtual void setAnimations(uint32_t value);
    virtual void setFixedVertical(bool value);
    virtual void setFixedHorizontal(bool value);
    virtual void setFixedTop(int32_t value);
    virtual void setFixedBottom(int32_t value);
    virtual void setFixedLeft(int32_t value);
    virtual void setFixedRight(int32_t value);
    // u32 version (1), one byte of transparency, then seven u32 words, in the stream's byte order.
    virtual bool readFrom(Bk::GP::Stream& stream);
    virtual bool writeTo(Bk::GP::Stream& stream);
    virtual void onPropertiesChanged();

    bool getHasTransparency() const { return hasTransparency; }
    int32_t getAnimationLayout() const { return animationLayout; }
    uint32_t getAnimations() const { return animations; }
    uint32_t getFixedFlags() const { return fixedFlags; }
    int32_t getFixedTop() const { return fixedTop; }
    int32_t getFixedBottom() const { return fixedBottom; }
    int32_t getFixedLeft() const { return fixedLeft; }
    int32_t getFixedRight() const { return fixedRight; }

protected:
    bool hasTransparency = false;
    int32_t animationLayout = kLayoutVertical;
    uint32_t animations = 0;
    uint32_t fixedFlags = 0;
    int32_t fixedTop = 0;
    int32_t fixedBottom = 0;
    int32_t fixedLeft = 0;
    int32_t fixedRight = 0;
};

class Picture : public PictureProperties {
public:
    // The device-independent bitmap header that the window writes in front of the pixels.
    struct DibHeader {
        uint32_t size;
        int32_t width;
        int32_t height;
        uint16_t planes;
        uint16_t bitCount;
        uint32_t compression;
        uint32_t sizeImage;
        int32_t xPelsPerMeter;
        int32_t yPelsPerMeter;
        uint32_t clrUsed;
        uint32_t clrImportant;
    };
    static constexpr uint32_t kHeaderSize = sizeof(DibHeader);
    static_assert(kHeaderSize == 40);

    Picture() = default;
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() override;

    // Keeps the block when its capacity equals the need, or exceeds it and !force. Never clears
    // the pixels. False (no block) when memory runs out.
    virtual bool allocatePixels(int32_t w, int32_t h, bool force);
    // allocatePixels, then the size; origin and clip reset.
    bool resize(int32_t w, int32_t h, bool force = false);

    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    uint32_t* getPixels() { return pixels; }
    const uint32_t* getPixels() const { return pixels; }
    // The header area in front of the pixels, null without a block.
    uint8_t* getBlock() { return block; }
    uint32_t getCapacity() const { return capacity; }
    uint32_t getHeaderSize() const { return headerSize; }

    int32_t getAnimationFrameWidth() const;
    int32_t getAnimationFrameHeight() const;

    bool isBlending() const { return blending; }
    void setBlending(bool value) { blending = value; }

    bool isClipping() const { return clipping; }
    const Bk::GP::Rect& getClipRect() const { return clip; }
    const Bk::GP::Point& getOrigin() const { return origin; }
    void resetClip();
    // (-origin, size - origin) ∩ rect; clipping on.
    void setClipRect(const Bk::GP::Rect& rect);
    // Keeps a clip on the same pixels.
    void setOrigin(const Bk::GP::Point& point);
    void resetOrigin();
    // Intersects rect (either orientation) with the clip, keeping its orientation; dx/dy get how
    // far the left and top edges moved (0 or negative). False when nothing is left.
    bool clipRect(Bk::GP::Rect& rect, int32_t* outDx = nullptr, int32_t* outDy = nullptr) const;

    void fill(uint32_t colour);
    void fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    void blendPixel(int32_t x, int32_t y, uint32_t colour);
    void drawPoints(const Bk::GP::Rect& rect, uint32_t colour);
    void invertRect(int32_t x, int32_t y, int32_t w, int32_t h);
    void drawHorizontalLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void drawVerticalLine(int32_t x, int32_t y, int32_t length, uint32_t colour);
    void drawFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour);
    // The end point is not drawn.
    void drawIntegerLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour);
    // Anti-aliased.
    void drawLine(float x1, float y1, float x2, float y2, uint32_t colour);
    void flipVertically();

    // One mask per frame; bit k set = patch k (row-major 3×3) wholly transparent.
    void findTransparentPatches();
    const std::vector<uint32_t>& getTransparentPatchMasks() const { return transparentPatches; }
    // Mask of a frame index (clamped like the combiners), 0 when none was computed.
    uint32_t getTransparentPatchMask(uint32_t frameIndex) const;

    // Null when memory runs out.
    std::shared_ptr<Picture> createScaledCopy(float scale) const;

    // Decoding (picture_loading.cpp): PNG, then JPEG, then TGA, each from the stream's position
    // on entry. checkTransparency sets hasTransparency when a pixel is not opaque.
    bool load(const std::shared_ptr<Bk::GP::Stream>& stream, bool checkTransparency);
    bool loadPng(const std::shared_ptr<Bk::GP::Stream>& stream, bool checkTransparency);
    bool loadJpeg(const std::shared_ptr<Bk::GP::Stream>& stream, bool checkTransparency);
    bool loadTga(const std::shared_ptr<Bk::GP::Stream>& stream, bool checkTransparency);

private:
    template <class Functor> friend class PictureCombiner;

    // Margins in force under fixedFlags (0 where the bit is clear).
    struct Margins {
        int32_t left = 0, top = 0, right = 0, bottom = 0;
    };
    Margins fixedMargins() const;
    uint32_t clampFrame(uint32_t frameIndex) const;
    // Top-left of a frame within the pixels.
    Bk::GP::Point frameOffset(uint32_t frameIndex) const;

    // Where drawing may go, origin-relative: the clip when clipping, else the whole picture.
    Bk::GP::Rect drawableBounds() const;
    // rect (normalised) ∩ drawableBounds, dx/dy as clipRect gives them.
    bool clipToDrawable(Bk::GP::Rect& rect, int32_t* dx = nullptr, int32_t* dy = nullptr) const;
    // Clipped to the picture's pixels, for the operations that take no clip.
    bool clipToPicture(Bk::GP::Rect& rect) const;
    void fillRows(const Bk::GP::Rect& rect, uint32_t colour);
    void blendRows(const Bk::GP::Rect& rect, uint32_t colour);
    uint32_t* pixelAt(int32_t x, int32_t y) { return pixels + (int64_t)(origin.y + y) * width + origin.x + x; }

    uint8_t* block = nullptr;
    uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t capacity = 0;
    uint32_t headerSize = kHeaderSize;
    [[maybe_unused]] uint32_t reserved = 0;
    bool blending = false;
    bool clipping = false;
    Bk::GP::Rect clip;
    Bk::GP::Point origin;
    std::vector<uint32_t> transparentPatches;
};

// Per-pixel rules of the combiners.
namespace PictureCombinerFunctors {

// Source over destination, weight srcA × dstA / 255: a transparent destination stays; dst alpha kept.
struct BlendUsingAlpha {
    virtual ~BlendUsingAlpha() = default;
    uint32_t operator()(uint32_t dst, uint32_t src) const;
};

struct CopySource {
    virtual ~CopySource() = default;
    uint32_t operator()(uint32_t, uint32_t src) const { return src; }
};

// The dye colour through the source's alpha; the source colour is ignored. Dst alpha kept.
struct DyeUsingAlphaMask {
    explicit DyeUsingAlphaMask(uint32_t dye) : dye(dye) {}
    virtual ~DyeUsingAlphaMask() = default;
    uint32_t operator()(uint32_t dst, uint32_t src) const;
    uint32_t dye;
};

} // namespace PictureCombinerFunctors

// Made on the stack around one call.
template <class Functor> class PictureCombiner : public Functor {
public:
    using Functor::Functor;
    ~PictureCombiner() override = default;

    // One animation frame of source at (x, y); sourceRect (frame-relative) defaults to the frame.
    void combine(Picture& destination, int32_t x, int32_t y, const Picture& source, uint32_t frameIndex,
                 const Bk::GP::Rect* sourceRect = nullptr);
    // Nine-patch over destRect, honouring the fixed margins; clipRect narrows the drawing.
    void combineStretched(Picture& destination, const Bk::GP::Rect& destRect, const Picture& source,
                          uint32_t frameIndex, const Bk::GP::Rect* clipRect = nullptr);
    // Copies of the source area (sx, sy, tileW, tileH) anchored at (x, y), over w × h.
    void combineTiled(Picture& destination, int32_t x, int32_t y, int32_t w, int32_t h, const Picture& source,
                      int32_t sx, int32_t sy, int32_t tileW, int32_t tileH);

private:
    // Source pixels (sx, sy, w, h) onto destination pixels (dx, dy), both already in bounds.
    void combineRows(Picture& destination, int32_t dx, int32_t dy, const Picture& source, int32_t sx,
                     int32_t sy, int32_t w, int32_t h);
};

extern template class PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>;
extern template class PictureCombiner<PictureCombinerFunctors::CopySource>;
extern template class PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>;

} // namespace Bk::UIA
