/*
 * Implements a 32-bit ARGB bitmap with a drawing origin and an optional clip, its drawing
 * primitives, animation frames laid side by side or stacked, and nine-patch stretching by fixed
 * margins. PictureProperties holds the serialised settings, and each setter calls
 * onPropertiesChanged. Picture owns one malloc'd block holding a header followed by the pixels.
 * Drawing calls work in origin-relative coordinates, clip against drawableBounds and write through
 * pixelAt. PictureCombiner applies a per-pixel functor: combine copies a frame, combineTiled
 * repeats a tile, and combineStretched cuts a frame into nine patches, tiles each, and skips the
 * patches findTransparentPatches found wholly clear. Blend and dye rows run as scalar, SSE2 or,
 * when the processor reports it, AVX2 code.
 */
#include "uia/monolith/src/picture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace Bk::UIA {

using Bk::GP::Point;
using Bk::GP::Rect;

namespace {

// x / 255 for x <= 255 * 255, without a division.
inline uint32_t div255(uint32_t x) { return (x + 1 + (x >> 8)) >> 8; }

// 0xAARRGGBB spread into four 16-bit lanes 0x00AA00RR00GG00BB, so that one 64-bit multiply-add
// handles all channels (each lane stays below 65536 for products of two bytes).
constexpr uint64_t kLaneMask = 0x00FF00FF00FF00FFull;
// Adds 1 to each 16-bit lane at once; used for the +1 of the division and for the 127 rounding
// term.
constexpr uint64_t kLaneOnes = 0x0001000100010001ull;

// Example: 0x80FF0010 spreads to 0x008000FF00000010, giving the lanes 0x80, 0xFF, 0x00 and 0x10.
inline uint64_t spread(uint32_t p) {
    uint64_t v = p;
    v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
    return (v | (v << 8)) & kLaneMask;
}

// This reverses spread, keeping only the low byte of each lane, so callers must bring every lane
// below 256 first.
inline uint32_t gather(uint64_t v) {
    v &= kLaneMask;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFull;
    return static_cast<uint32_t>(v | (v >> 16));
}

// Per lane: x / 255 in the shift form, each lane below 65535.
inline uint32_t lanesOver255(uint64_t x) { return gather((x + kLaneOnes + ((x >> 8) & kLaneMask)) >> 8); }

// Per lane: (d × (255 − w) + s × w) / 255.
inline uint32_t mixLanes(uint64_t d, uint64_t s, uint32_t w) { return lanesOver255(d * (255 - w) + s * w); }

// The blend rules of the drawing primitives for a colour of alpha below 0xFF.
inline uint32_t blendRule(uint32_t d, uint32_t c, bool blending) {
    // With blending, each colour channel moves toward the colour by a/256, and a clear colour
    // leaves d unchanged. Example: a = 128, dc = 0, cc = 255 gives (255 × 128) >> 8 = 127.
    const uint32_t a = c >> 24;
    if (blending) {
        if (a == 0) return d;
        uint32_t out = 0;
        for (int shift = 0; shift < 24; shift += 8) {
            const uint32_t dc = (d >> shift) & 0xFF;
            const uint32_t cc = (c >> shift) & 0xFF;
            out |= (((dc * (256 - a) + cc * a) >> 8) & 0xFF) << shift;
        }
        return out;
    }
    // Without blending, this is source over on unpremultiplied pixels, with t as the destination's
    // share scaled by 255. Example: destination alpha 255 and a = 128 give t = 32385, outA = 127 +
    // 128 = 255. A black channel under 255 becomes (127 + 0 + 32640) / 255 = 128.
    const uint32_t t = (255 - a) * (d >> 24);
    const uint32_t outA = (t + 127) / 255 + a;
    // This happens only when both alphas are zero; the answer is then transparent black.
    if (outA == 0) return 0;
    uint32_t out = std::min(outA, 255u) << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t dc = (d >> shift) & 0xFF;
        const uint32_t cc = (c >> shift) & 0xFF;
        const uint32_t v = (outA / 2 + (dc * t + 127) / 255 + cc * a) / outA;
        out |= std::min(v, 255u) << shift;
    }
    return out;
}

// The alpha combiners four pixels at a time where SSE2 exists: dst = (dst × (255 − w) + colour ×
// w) / 255 per colour channel, destination alpha kept. Bit for bit the scalar rule, w 0 and 255
// included, so the scalar fast paths need no counterpart here.
#if defined(__SSE2__)
inline __m128i div255x8(__m128i x) {
    // The same formula as div255 on eight 16-bit lanes; 255 × 255 = 65025 still fits an unsigned
    // lane.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}

// Four pixels of d mixed with four of c under four weights (one per 32-bit lane, 0..255).
inline __m128i mix4(__m128i d, __m128i c, __m128i w32) {
    const __m128i zero = _mm_setzero_si128();
    // Each pixel's weight is copied into both 16-bit halves, then doubled by the unpack. Each
    // pixel's four channel lanes, unpacked from d and c, therefore meet that pixel's own weight.
    const __m128i w2 = _mm_or_si128(w32, _mm_slli_epi32(w32, 16));
    const __m128i wLo = _mm_unpacklo_epi32(w2, w2);
    const __m128i wHi = _mm_unpackhi_epi32(w2, w2);
    const __m128i full = _mm_set1_epi16(255);
    const __m128i dLo = _mm_unpacklo_epi8(d, zero);
    const __m128i dHi = _mm_unpackhi_epi8(d, zero);
    const __m128i cLo = _mm_unpacklo_epi8(c, zero);
    const __m128i cHi = _mm_unpackhi_epi8(c, zero);
    const __m128i lo = div255x8(
        _mm_add_epi16(_mm_mullo_epi16(dLo, _mm_sub_epi16(full, wLo)), _mm_mullo_epi16(cLo, wLo)));
    const __m128i hi = div255x8(
        _mm_add_epi16(_mm_mullo_epi16(dHi, _mm_sub_epi16(full, wHi)), _mm_mullo_epi16(cHi, wHi)));
    // packus clamps each lane to 0..255, and the alpha byte is then taken from the destination.
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)), _mm_and_si128(alpha, d));
}

// a × b / 255 per 32-bit lane, both below 256.
inline __m128i weight4(__m128i a, __m128i b) {
    // mullo_epi16 gives the whole product because both inputs sit in the low half of each 32-bit
    // lane and a × b ≤ 65025 fits in 16 bits.
    const __m128i x = _mm_mullo_epi16(a, b);
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(x, _mm_set1_epi32(1)), _mm_srli_epi32(x, 8)), 8);
}
#endif

inline Rect makeRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    Rect r;
    r.fromPositionSize(x, y, w, h);
    return r;
}

// Clips rect to bounds; dx/dy as clipRect reports them. Rect must be normalised.
inline bool clipTo(Rect& rect, const Rect& bounds, int32_t* dx, int32_t* dy) {
    // Example: left = -5 clipped to bounds starting at 0 gives dx = -5; nothing is written when
    // the result is empty.
    const Rect original = rect;
    rect.intersect(bounds);
    if (rect.isEmpty()) return false;
    if (dx) *dx = original.left - rect.left;
    if (dy) *dy = original.top - rect.top;
    return true;
}

// The plain fill loop compiles to one store per pixel at -O2; a few pixels by hand, then the filled
// part copied onto the rest in doubling steps, lets memcpy move whole vectors.
void fillSpan(uint32_t* p, size_t n, uint32_t colour) {
    // Example: n = 100 fills 16 pixels by hand, then copies 16, 32 and 36. Each copy's source ends
    // where its destination starts, so the memcpy ranges never overlap.
    size_t filled = std::min<size_t>(n, 16);
    for (size_t i = 0; i < filled; ++i) p[i] = colour;
    while (filled < n) {
        const size_t step = std::min(filled, n - filled);
        std::memcpy(p + filled, p, step * 4);
        filled += step;
    }
}

// n pixels of the endless repetition of period pixels at s, starting start pixels into it. Past
// the first whole period the row repeats itself, so it copies from its own front, doubling.
void tileSpan(uint32_t* d, size_t n, const uint32_t* s, size_t period, size_t start) {
    // Example: period 3, start 1, n 10. First s[1..2] is copied (2 pixels), then a whole period
    // (5), then 3 pixels from 3 back (8), then 2 from 6 back (10). Copying from a multiple of the
    // period behind keeps the phase. start must be below period.
    size_t filled = std::min(n, period - start);
    std::memcpy(d, s + start, filled * 4);
    if (filled < n) {
        const size_t whole = std::min(n - filled, period);
        std::memcpy(d + filled, s, whole * 4);
        filled += whole;
    }
    while (filled < n) {
        const size_t back = filled / period * period;
        const size_t step = std::min(back, n - filled);
        std::memcpy(d + filled, d + filled - back, step * 4);
        filled += step;
    }
}

// Non-negative remainder.
inline int32_t wrap(int64_t value, int32_t modulus) {
    // C++ % truncates toward zero, so -5 % 3 is -2, which becomes 1; modulus must be positive.
    const int64_t r = value % modulus;
    return static_cast<int32_t>(r < 0 ? r + modulus : r);
}

} // namespace

// ---- properties ---------------------------------------------------------------------------------

PictureProperties::PictureProperties(const PictureProperties& other) = default;
PictureProperties& PictureProperties::operator=(const PictureProperties& other) = default;
PictureProperties::~PictureProperties() = default;

// Each setter below writes its field and then calls onPropertiesChanged.
void PictureProperties::setHasTransparency(bool value) {
    hasTransparency = value;
    onPropertiesChanged();
}

void PictureProperties::setAnimationsHorizontal(bool value) {
    animationLayout = value ? kLayoutHorizontal : kLayoutVertical;
    onPropertiesChanged();
}

void PictureProperties::setAnimationLayout(int32_t value) {
    animationLayout = value;
    onPropertiesChanged();
}

void PictureProperties::setAnimations(uint32_t value) {
    animations = value;
    onPropertiesChanged();
}

void PictureProperties::setFixedVertical(bool value) {
    // Only the one flag bit is set or cleared; the other flag is kept.
    fixedFlags = value ? (fixedFlags | kFixedVertical) : (fixedFlags & ~kFixedVertical);
    onPropertiesChanged();
}

void PictureProperties::setFixedHorizontal(bool value) {
    fixedFlags = value ? (fixedFlags | kFixedHorizontal) : (fixedFlags & ~kFixedHorizontal);
    onPropertiesChanged();
}

void PictureProperties::setFixedTop(int32_t value) {
    fixedTop = value;
    onPropertiesChanged();
}

void PictureProperties::setFixedBottom(int32_t value) {
    fixedBottom = value;
    onPropertiesChanged();
}

void PictureProperties::setFixedLeft(int32_t value) {
    fixedLeft = value;
    onPropertiesChanged();
}

void PictureProperties::setFixedRight(int32_t value) {
    fixedRight = value;
    onPropertiesChanged();
}

// Fields are read in the order writeTo writes them. The version is read and dropped, and the
// answer is true whatever the stream returned.
bool PictureProperties::readFrom(Bk::GP::Stream& stream) {
    stream.readUInt32(); // version
    hasTransparency = stream.readByte() != 0;
    animationLayout = static_cast<int32_t>(stream.readUInt32());
    animations = stream.readUInt32();
    fixedFlags = stream.readUInt32();
    fixedTop = static_cast<int32_t>(stream.readUInt32());
    fixedBottom = static_cast<int32_t>(stream.readUInt32());
    fixedLeft = static_cast<int32_t>(stream.readUInt32());
    fixedRight = static_cast<int32_t>(stream.readUInt32());
    onPropertiesChanged();
    return true;
}

// Writes version 1 first. Unlike readFrom, this does not call onPropertiesChanged.
bool PictureProperties::writeTo(Bk::GP::Stream& stream) {
    stream.writeUInt32(1);
    stream.writeBool(hasTransparency);
    stream.writeUInt32(static_cast<uint32_t>(animationLayout));
    stream.writeUInt32(animations);
    stream.writeUInt32(fixedFlags);
    stream.writeUInt32(static_cast<uint32_t>(fixedTop));
    stream.writeUInt32(static_cast<uint32_t>(fixedBottom));
    stream.writeUInt32(static_cast<uint32_t>(fixedLeft));
    stream.writeUInt32(static_cast<uint32_t>(fixedRight));
    return true;
}

void PictureProperties::onPropertiesChanged() {}

// ---- storage and geometry -----------------------------------------------------------------------

Picture::~Picture() { std::free(block); }

// The size is computed in 64 bits so that w × h × 4 cannot wrap. A negative side yields
// UINT64_MAX, which the UINT32_MAX test refuses. An existing block is kept when the size matches,
// or when it is larger and force is unset; capacity then keeps the larger size.
bool Picture::allocatePixels(int32_t w, int32_t h, bool force) {
    const uint64_t needed =
        (w < 0 || h < 0) ? UINT64_MAX : headerSize + static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4;
    if (block && (needed == capacity || (needed < capacity && !force))) return true;
    std::free(block);
    block = nullptr;
    pixels = nullptr;
    capacity = 0;
    if (needed <= UINT32_MAX) block = static_cast<uint8_t*>(std::malloc(needed));
    if (!block) {
        // No pixels: nothing may address the old size.
        width = height = 0;
        return false;
    }
    capacity = static_cast<uint32_t>(needed);
    pixels = reinterpret_cast<uint32_t*>(block + headerSize);
    return true;
}

// Origin and clip reset to the whole new picture. Pixels are not cleared. On failure,
// allocatePixels has already zeroed width and height.
bool Picture::resize(int32_t w, int32_t h, bool force) {
    if (!allocatePixels(w, h, force)) return false;
    width = w;
    height = h;
    origin = {};
    clipping = false;
    clip = {0, 0, w, h};
    return true;
}

// A count of 0 counts as 1. Example: width 300 with 3 side-by-side frames gives 100; any remainder
// is dropped.
int32_t Picture::getAnimationFrameWidth() const {
    if (animationLayout == kLayoutVertical) return width;
    return width / static_cast<int32_t>(std::max<uint32_t>(1, animations));
}

int32_t Picture::getAnimationFrameHeight() const {
    if (animationLayout == kLayoutVertical) return height / static_cast<int32_t>(std::max<uint32_t>(1, animations));
    return height;
}

// ---- clip and origin ----------------------------------------------------------------------------

void Picture::resetClip() {
    clipping = false;
    clip = {0, 0, width, height};
}

// The clip is kept in origin-relative coordinates: the picture's rectangle shifted by -origin, cut
// by rect.
void Picture::setClipRect(const Rect& rect) {
    clip = {-origin.x, -origin.y, width - origin.x, height - origin.y};
    clip.intersect(rect);
    clipping = true;
}

// While clipping, the clip keeps covering the same pixels. It shifts by the change of origin and
// is cut to the picture again. Example: clip {10, 10, 20, 20} and origin moving from (0, 0) to (5,
// 0) gives {5, 10, 15, 20}.
void Picture::setOrigin(const Point& point) {
    if (!clipping) {
        origin = point;
        return;
    }
    Rect shifted = clip;
    const int32_t dx = origin.x - point.x;
    const int32_t dy = origin.y - point.y;
    shifted.left += dx;
    shifted.right += dx;
    shifted.top += dy;
    shifted.bottom += dy;
    origin = point;
    setClipRect(shifted);
}

void Picture::resetOrigin() { setOrigin({0, 0}); }

// A reversed rectangle is normalised for clipping and flipped back afterwards, so the caller's
// orientation survives. When nothing is left, dx and dy are 0.
bool Picture::clipRect(Rect& rect, int32_t* outDx, int32_t* outDy) const {
    const bool swapX = rect.left > rect.right;
    const bool swapY = rect.top > rect.bottom;
    if (swapX) std::swap(rect.left, rect.right);
    if (swapY) std::swap(rect.top, rect.bottom);
    int32_t dx = 0;
    int32_t dy = 0;
    const bool inside = clipTo(rect, clip, &dx, &dy);
    if (outDx) *outDx = dx;
    if (outDy) *outDy = dy;
    if (swapX) std::swap(rect.left, rect.right);
    if (swapY) std::swap(rect.top, rect.bottom);
    return inside;
}

// In origin-relative coordinates: the clip when one is set, else the whole picture.
Rect Picture::drawableBounds() const {
    if (clipping) return clip;
    return {-origin.x, -origin.y, width - origin.x, height - origin.y};
}

// Clips to the picture alone and ignores the clip rectangle.
bool Picture::clipToPicture(Rect& rect) const {
    return clipTo(rect, {-origin.x, -origin.y, width - origin.x, height - origin.y}, nullptr, nullptr);
}

bool Picture::clipToDrawable(Rect& rect, int32_t* dx, int32_t* dy) const {
    int32_t ignoredX = 0;
    int32_t ignoredY = 0;
    return clipTo(rect, drawableBounds(), dx ? dx : &ignoredX, dy ? dy : &ignoredY);
}

// ---- primitives ---------------------------------------------------------------------------------

void Picture::fillRows(const Rect& rect, uint32_t colour) {
    // The first row is filled through fillSpan, and every later row is a copy of it. rect must be
    // non-empty and already clipped.
    const size_t w = static_cast<size_t>(rect.right - rect.left);
    uint32_t* first = pixelAt(rect.left, rect.top);
    fillSpan(first, w, colour);
    for (int32_t y = rect.top + 1; y < rect.bottom; ++y) std::memcpy(pixelAt(rect.left, y), first, w * 4);
}

void Picture::blendRows(const Rect& rect, uint32_t colour) {
    // Without blending, the two destination alphas that dominate have short forms: over an opaque
    // pixel the rule reduces to a rounded mix that stays opaque, over a clear one to the colour.
    const uint32_t a = colour >> 24;
    // The colour's share is precomputed per lane as c × a plus 127 for rounding. Each lane stays
    // at most 255 × 255 + 127, below 65536.
    const uint64_t lanes = spread(colour) * a + 127 * kLaneOnes;
    auto over = [&](uint32_t d) {
        const uint32_t dA = d >> 24;
        if (blending || (dA != 0 && dA != 0xFF)) return blendRule(d, colour, blending);
        if (dA == 0) return colour;
        return 0xFF000000u | (lanesOver255(spread(d) * (255 - a) + lanes) & 0x00FFFFFF);
    };
    // Fills mostly lie over flat areas: a pixel equal to the one before gets the same result.
    const int32_t w = rect.right - rect.left;
    // The cache is primed with the first pixel and its result, so it never holds a mismatched
    // pair. A run of equal pixels costs a single blend.
    uint32_t lastIn = *pixelAt(rect.left, rect.top);
    uint32_t lastOut = over(lastIn);
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        uint32_t* row = pixelAt(rect.left, y);
        for (int32_t x = 0; x < w; ++x) {
            if (row[x] != lastIn) {
                lastIn = row[x];
                lastOut = over(lastIn);
            }
            row[x] = lastOut;
        }
    }
}

void Picture::fill(uint32_t colour) {
    if (pixels) fillSpan(pixels, static_cast<size_t>(width) * static_cast<size_t>(height), colour);
}

void Picture::fillRect(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    // A clear colour or an empty size draws nothing. An opaque colour is stored as is; any other
    // is blended per pixel.
    if ((colour >> 24) == 0 || w <= 0 || h <= 0) return;
    Rect rect = makeRect(x, y, w, h);
    if (!clipToDrawable(rect)) return;
    if ((colour >> 24) == 0xFF)
        fillRows(rect, colour);
    else
        blendRows(rect, colour);
}

// The picture bounds are tested in 64 bits so that origin plus x cannot overflow; the clip is not
// applied here.
void Picture::blendPixel(int32_t x, int32_t y, uint32_t colour) {
    const int64_t px = static_cast<int64_t>(origin.x) + x;
    const int64_t py = static_cast<int64_t>(origin.y) + y;
    if (px < 0 || py < 0 || px >= width || py >= height) return;
    uint32_t* pixel = pixelAt(x, y);
    *pixel = (colour >> 24) == 0xFF ? colour : blendRule(*pixel, colour, blending);
}

// The clip is ignored and nothing is blended: the rectangle is cut to the picture and the colour
// stored as is.
void Picture::drawPoints(const Rect& rect, uint32_t colour) {
    Rect r = rect;
    if (r.isEmpty() || !clipToPicture(r)) return;
    fillRows(r, colour);
}

void Picture::invertRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    Rect rect = makeRect(x, y, w, h);
    if (!clipToDrawable(rect)) return;
    const int32_t n = rect.right - rect.left;
    for (int32_t row = rect.top; row < rect.bottom; ++row) {
        uint32_t* p = pixelAt(rect.left, row);
        // XOR flips the three colour channels and keeps alpha; inverting twice restores the
        // pixels.
        for (int32_t i = 0; i < n; ++i) p[i] ^= 0x00FFFFFFu;
    }
}

void Picture::drawHorizontalLine(int32_t x, int32_t y, int32_t length, uint32_t colour) {
    fillRect(x, y, length, 1, colour);
}

void Picture::drawVerticalLine(int32_t x, int32_t y, int32_t length, uint32_t colour) {
    fillRect(x, y, 1, length, colour);
}

void Picture::drawFrame(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t colour) {
    if (w <= 0 || h <= 0) return;
    // Each edge is a clipped line, so an edge the clip cuts away draws nothing. A one-pixel-high or
    // -wide frame draws its single row or column once.
    drawHorizontalLine(x, y, w, colour);
    // Example: h = 1 draws one row; h = 2 draws two rows and no sides; h = 3 draws sides one pixel
    // long.
    if (h > 1) drawHorizontalLine(x, y + h - 1, w, colour);
    if (h > 2) {
        drawVerticalLine(x, y + 1, h - 2, colour);
        if (w > 1) drawVerticalLine(x + w - 1, y + 1, h - 2, colour);
    }
}

// Integer line stepping on the longer axis in 64 bits. The end point itself is not plotted.
// Example: (0, 0) to (4, 2) plots (0, 0), (1, 1), (2, 1) and (3, 2). A zero-length line draws
// nothing.
void Picture::drawIntegerLine(int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint32_t colour) {
    if ((colour >> 24) == 0) return;
    if (clipping) {
        // Each range is clamped on its own, which may change the slope.
        if (std::max(x1, x2) < clip.left || std::min(x1, x2) >= clip.right) return;
        if (std::max(y1, y2) < clip.top || std::min(y1, y2) >= clip.bottom) return;
        x1 = std::clamp(x1, clip.left, clip.right - 1);
        x2 = std::clamp(x2, clip.left, clip.right - 1);
        y1 = std::clamp(y1, clip.top, clip.bottom - 1);
        y2 = std::clamp(y2, clip.top, clip.bottom - 1);
    }
    const int64_t dx = static_cast<int64_t>(x2) - x1;
    const int64_t dy = static_cast<int64_t>(y2) - y1;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t ady = dy < 0 ? -dy : dy;
    const int32_t sx = dx < 0 ? -1 : 1;
    const int32_t sy = dy < 0 ? -1 : 1;
    int32_t x = x1;
    int32_t y = y1;
    // blendPixel skips what lies outside the picture.
    if (2 * adx <= 2 * ady) {
        if (dy == 0) return;
        int64_t error = 2 * adx - ady;
        for (;;) {
            blendPixel(x, y, colour);
            y += sy;
            if (y == y2) break;
            if (error >= 0) {
                error -= 2 * ady;
                x += sx;
            }
            error += 2 * adx;
        }
    } else {
        int64_t error = 2 * ady - adx;
        for (;;) {
            blendPixel(x, y, colour);
            x += sx;
            if (x == x2) break;
            if (error >= 0) {
                error -= 2 * adx;
                y += sy;
            }
            error += 2 * ady;
        }
    }
}

// Antialiased line. The axes are swapped so that the line runs along x from left to right. Each
// end column is weighted by how much of its pixel the line covers (gap). Each interior column
// splits its coverage between the two pixels around the exact y.
void Picture::drawLine(float x1, float y1, float x2, float y2, uint32_t colour) {
    const uint32_t alpha = colour >> 24;
    if (alpha == 0 || !pixels) return;
    const uint32_t rgb = colour & 0x00FFFFFF;
    const bool steep = std::fabs(y2 - y1) > std::fabs(x2 - x1);
    if (steep) {
        std::swap(x1, y1);
        std::swap(x2, y2);
    }
    if (x1 > x2) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    const Rect bounds = drawableBounds();
    // Coverage in 1/256 steps, multiplied by the colour's alpha.
    auto plot = [&](int32_t major, int32_t minor, float coverage) {
        const int32_t px = steep ? minor : major;
        const int32_t py = steep ? major : minor;
        if (px < bounds.left || px >= bounds.right || py < bounds.top || py >= bounds.bottom) return;
        // Example: coverage 1.0 gives 256, so alpha × 256 >> 8 keeps alpha; coverage 0.5 with
        // alpha 255 gives 127.
        const uint32_t fixed = static_cast<uint32_t>(std::clamp(coverage, 0.0f, 1.0f) * 256.0f);
        const uint32_t a = (alpha * fixed) >> 8;
        if (a != 0) blendPixel(px, py, (a << 24) | rgb);
    };
    auto fpart = [](float v) { return v - std::floor(v); };
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // dx can be 0 only when both points coincide, because the major axis is the longer one; the
    // gradient then falls back to 1.
    const float gradient = dx == 0.0f ? 1.0f : dy / dx;

    float xEnd = std::floor(x1 + 0.5f);
    float yEnd = y1 + gradient * (xEnd - x1);
    float gap = 1.0f - fpart(x1 + 0.5f);
    const int32_t xStart = static_cast<int32_t>(xEnd);
    int32_t yPixel = static_cast<int32_t>(std::floor(yEnd));
    plot(xStart, yPixel, (1.0f - fpart(yEnd)) * gap);
    plot(xStart, yPixel + 1, fpart(yEnd) * gap);
    float intery = yEnd + gradient;

    xEnd = std::floor(x2 + 0.5f);
    yEnd = y2 + gradient * (xEnd - x2);
    gap = fpart(x2 + 0.5f);
    const int32_t xStop = static_cast<int32_t>(xEnd);
    yPixel = static_cast<int32_t>(std::floor(yEnd));
    // When both ends round to the same column, only the first end is drawn.
    if (xStop != xStart) {
        plot(xStop, yPixel, (1.0f - fpart(yEnd)) * gap);
        plot(xStop, yPixel + 1, fpart(yEnd) * gap);
    }

    for (int32_t x = xStart + 1; x < xStop; ++x) {
        const int32_t y = static_cast<int32_t>(std::floor(intery));
        plot(x, y, 1.0f - fpart(intery));
        plot(x, y + 1, fpart(intery));
        intery += gradient;
    }
}

// Row i is swapped with row height - 1 - i; the middle row of an odd height stays.
void Picture::flipVertically() {
    if (!pixels) return;
    for (int32_t i = 0; i < height / 2; ++i)
        std::swap_ranges(pixels + static_cast<size_t>(i) * width, pixels + static_cast<size_t>(i + 1) * width,
                         pixels + static_cast<size_t>(height - 1 - i) * width);
}

// ---- frames and transparent patches -------------------------------------------------------------

uint32_t Picture::clampFrame(uint32_t frameIndex) const {
    // Example: with 4 frames, index 9 becomes 3; a picture with fewer than 2 frames always uses
    // frame 0.
    return animations >= 2 ? std::min(frameIndex, animations - 1) : 0;
}

Point Picture::frameOffset(uint32_t frameIndex) const {
    const int32_t index = static_cast<int32_t>(clampFrame(frameIndex));
    if (animationLayout == kLayoutVertical) return {0, index * getAnimationFrameHeight()};
    return {index * getAnimationFrameWidth(), 0};
}

// Only the directions whose fixed flag is set take the stored margins; the others keep the
// defaults of Margins.
Picture::Margins Picture::fixedMargins() const {
    Margins m;
    if (fixedFlags & kFixedHorizontal) {
        m.left = fixedLeft;
        m.right = fixedRight;
    }
    if (fixedFlags & kFixedVertical) {
        m.top = fixedTop;
        m.bottom = fixedBottom;
    }
    return m;
}

// Bit band × 3 + column, with bands top, middle and bottom and columns left, centre and right,
// stays set when every pixel of that patch has alpha 0. Example: a frame whose whole left column
// is clear keeps bits 0, 3 and 6. A patch of zero width keeps its bit. There is one mask per
// frame.
void Picture::findTransparentPatches() {
    transparentPatches.clear();
    if (!pixels || fixedFlags == 0 || !hasTransparency) return;
    const Margins m = fixedMargins();
    const int32_t fw = getAnimationFrameWidth();
    const int32_t fh = getAnimationFrameHeight();
    // Without a centre of at least one pixel no masks are kept, and getTransparentPatchMask then
    // answers 0.
    if (fw - m.left - m.right < 1 || fh - m.top - m.bottom < 1) return;
    // Negative margins must not carry the scan outside the frame.
    const int32_t columnStart[3] = {0, std::clamp(m.left, 0, fw), std::clamp(fw - m.right, 0, fw)};
    const int32_t columnEnd[3] = {columnStart[1], columnStart[2], fw};
    const uint32_t frames = std::max<uint32_t>(1, animations);
    transparentPatches.reserve(frames);
    for (uint32_t frame = 0; frame < frames; ++frame) {
        const Point offset = frameOffset(frame);
        uint32_t mask = 511;
        for (int32_t row = 0; row < fh; ++row) {
            // The band value is the bit offset of the row's patch: 0 above the top margin, 3 in
            // the middle, 6 below.
            const int32_t band = row < m.top ? 0 : (row < fh - m.bottom ? 3 : 6);
            const uint32_t* line = pixels + static_cast<size_t>(offset.y + row) * width + offset.x;
            for (int32_t column = 0; column < 3; ++column) {
                const uint32_t bit = 1u << (band + column);
                if (!(mask & bit)) continue;
                for (int32_t x = columnStart[column]; x < columnEnd[column]; ++x) {
                    if (line[x] >> 24) {
                        mask &= ~bit;
                        break;
                    }
                }
            }
        }
        transparentPatches.push_back(mask);
    }
}

uint32_t Picture::getTransparentPatchMask(uint32_t frameIndex) const {
    if (transparentPatches.empty()) return 0;
    // The index is clamped again so that it never passes the stored masks.
    return transparentPatches[std::min<size_t>(clampFrame(frameIndex), transparentPatches.size() - 1)];
}

// ---- scaled copy --------------------------------------------------------------------------------

std::shared_ptr<Picture> Picture::createScaledCopy(float scale) const {
    // The copy takes every property, then its margins are scaled through the setters. Sampling
    // maps the first and last source pixels to the first and last destination pixels. Example:
    // width 3 scaled to 5 gives step 0.5 and samples at 0, 0.5, 1, 1.5 and 2. Taps outside the
    // source are skipped together with their weight, and channels are truncated.
    auto copy = std::make_shared<Picture>();
    static_cast<PictureProperties&>(*copy) = *this;
    const int32_t dw = std::max<int32_t>(0, static_cast<int32_t>(std::lroundf(static_cast<float>(width) * scale)));
    const int32_t dh = std::max<int32_t>(0, static_cast<int32_t>(std::lroundf(static_cast<float>(height) * scale)));
    if (!copy->resize(dw, dh, false)) return nullptr;
    copy->setFixedTop(static_cast<int32_t>(std::lroundf(static_cast<float>(fixedTop) * scale)));
    copy->setFixedBottom(static_cast<int32_t>(std::lroundf(static_cast<float>(fixedBottom) * scale)));
    copy->setFixedLeft(static_cast<int32_t>(std::lroundf(static_cast<float>(fixedLeft) * scale)));
    copy->setFixedRight(static_cast<int32_t>(std::lroundf(static_cast<float>(fixedRight) * scale)));
    if (!pixels || width == 0 || height == 0) {
        copy->fill(0);
        return copy;
    }
    const double stepX = static_cast<double>(std::max(1, width - 1)) / std::max(1, dw - 1);
    const double stepY = static_cast<double>(std::max(1, height - 1)) / std::max(1, dh - 1);
    uint32_t* out = copy->getPixels();
    for (int32_t y = 0; y < dh; ++y) {
        const double sy = y * stepY;
        const int32_t y0 = static_cast<int32_t>(sy);
        const double fy = sy - y0;
        for (int32_t x = 0; x < dw; ++x) {
            const double sx = x * stepX;
            const int32_t x0 = static_cast<int32_t>(sx);
            const double fx = sx - x0;
            const struct {
                int32_t x, y;
                double weight;
            } taps[4] = {{x0, y0, (1 - fx) * (1 - fy)},
                         {x0 + 1, y0, fx * (1 - fy)},
                         {x0, y0 + 1, (1 - fx) * fy},
                         {x0 + 1, y0 + 1, fx * fy}};
            double sum[4] = {};
            for (const auto& tap : taps) {
                if (tap.x >= width || tap.y >= height) continue;
                const uint32_t p = pixels[static_cast<size_t>(tap.y) * width + tap.x];
                for (int c = 0; c < 4; ++c) sum[c] += ((p >> (8 * c)) & 0xFF) * tap.weight;
            }
            uint32_t value = 0;
            for (int c = 0; c < 4; ++c)
                value |= std::min<uint32_t>(static_cast<uint32_t>(sum[c]), 255) << (8 * c);
            out[static_cast<size_t>(y) * dw + x] = value;
        }
    }
    return copy;
}

// ---- combiners ----------------------------------------------------------------------------------

namespace PictureCombinerFunctors {

// The weight is source alpha times destination alpha over 255, so nothing changes over a clear
// destination, and the destination alpha is kept. Example: alphas 255 and 128 give w = 128.
uint32_t BlendUsingAlpha::operator()(uint32_t dst, uint32_t src) const {
    const uint32_t w = div255((src >> 24) * (dst >> 24));
    if (w == 0) return dst;
    if (w == 255) return (src & 0x00FFFFFF) | (dst & 0xFF000000);
    return (mixLanes(spread(dst), spread(src), w) & 0x00FFFFFF) | (dst & 0xFF000000);
}

// The colour comes from dye and the weight from source alpha × dye alpha; the source's own colour
// is ignored.
uint32_t DyeUsingAlphaMask::operator()(uint32_t dst, uint32_t src) const {
    const uint32_t w = div255((src >> 24) * (dye >> 24));
    if (w == 0) return dst;
    return (mixLanes(spread(dst), spread(dye), w) & 0x00FFFFFF) | (dst & 0xFF000000);
}

} // namespace PictureCombinerFunctors

namespace {

void blendRowPortable(uint32_t* d, const uint32_t* s, int32_t n) {
    const PictureCombinerFunctors::BlendUsingAlpha f;
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        const __m128i srcA = _mm_srli_epi32(src, 24);
        // Wholly clear sources leave the destination as it is.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(srcA, _mm_setzero_si128())) == 0xFFFF) continue;
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i w = weight4(srcA, _mm_srli_epi32(dst, 24));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), mix4(dst, src, w));
    }
#endif
    // Handles the tail of fewer than four pixels, or the whole row without SSE2.
    for (; i < n; ++i) d[i] = f(d[i], s[i]);
}

void dyeRowPortable(uint32_t* d, const uint32_t* s, int32_t n, uint32_t dye) {
    const PictureCombinerFunctors::DyeUsingAlphaMask f(dye);
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i dyeV = _mm_set1_epi32(static_cast<int>(dye));
    const __m128i dyeA = _mm_set1_epi32(static_cast<int>(dye >> 24));
    for (; i + 4 <= n; i += 4) {
        const __m128i srcA = _mm_srli_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), 24);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(srcA, _mm_setzero_si128())) == 0xFFFF) continue;
        const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), mix4(dst, dyeV, weight4(srcA, dyeA)));
    }
#endif
    for (; i < n; ++i) d[i] = f(d[i], s[i]);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same arithmetic eight pixels at a time; unpacking works per 128-bit half, and the weights
// are spread the same way, so each pixel meets its own weight.
#define BK_AVX2 __attribute__((target("avx2")))

BK_AVX2 inline __m256i div255x16(__m256i x) {
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, _mm256_set1_epi16(1)), _mm256_srli_epi16(x, 8)),
                             8);
}

BK_AVX2 inline __m256i mix8(__m256i d, __m256i c, __m256i w32) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i w2 = _mm256_or_si256(w32, _mm256_slli_epi32(w32, 16));
    const __m256i wLo = _mm256_unpacklo_epi32(w2, w2);
    const __m256i wHi = _mm256_unpackhi_epi32(w2, w2);
    const __m256i full = _mm256_set1_epi16(255);
    const __m256i lo = div255x16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), _mm256_sub_epi16(full, wLo)),
                         _mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), wLo)));
    const __m256i hi = div255x16(
        _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), _mm256_sub_epi16(full, wHi)),
                         _mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), wHi)));
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    return _mm256_or_si256(_mm256_andnot_si256(alpha, _mm256_packus_epi16(lo, hi)), _mm256_and_si256(alpha, d));
}

BK_AVX2 inline __m256i weight8(__m256i a, __m256i b) {
    const __m256i x = _mm256_mullo_epi16(a, b);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(x, _mm256_set1_epi32(1)), _mm256_srli_epi32(x, 8)), 8);
}

BK_AVX2 void blendRowAvx2(uint32_t* d, const uint32_t* s, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i src = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
        const __m256i srcA = _mm256_srli_epi32(src, 24);
        // testz answers true when all eight source alphas are zero.
        if (_mm256_testz_si256(srcA, srcA)) continue;
        const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i),
                            mix8(dst, src, weight8(srcA, _mm256_srli_epi32(dst, 24))));
    }
    // The tail of fewer than eight pixels goes through the SSE2 and scalar path.
    blendRowPortable(d + i, s + i, n - i);
}

BK_AVX2 void dyeRowAvx2(uint32_t* d, const uint32_t* s, int32_t n, uint32_t dye) {
    const __m256i dyeV = _mm256_set1_epi32(static_cast<int>(dye));
    const __m256i dyeA = _mm256_set1_epi32(static_cast<int>(dye >> 24));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i srcA = _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), 24);
        if (_mm256_testz_si256(srcA, srcA)) continue;
        const __m256i dst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), mix8(dst, dyeV, weight8(srcA, dyeA)));
    }
    dyeRowPortable(d + i, s + i, n - i, dye);
}

#undef BK_AVX2

// Evaluated once during static initialisation; blendRow and dyeRow then choose a path on each
// call.
const bool hasAvx2 = [] {
    __builtin_cpu_init(); // may run before libgcc's own constructor
    return __builtin_cpu_supports("avx2") != 0;
}();

void blendRow(uint32_t* d, const uint32_t* s, int32_t n) {
    if (hasAvx2)
        blendRowAvx2(d, s, n);
    else
        blendRowPortable(d, s, n);
}

void dyeRow(uint32_t* d, const uint32_t* s, int32_t n, uint32_t dye) {
    if (hasAvx2)
        dyeRowAvx2(d, s, n, dye);
    else
        dyeRowPortable(d, s, n, dye);
}
#else
void blendRow(uint32_t* d, const uint32_t* s, int32_t n) { blendRowPortable(d, s, n); }
void dyeRow(uint32_t* d, const uint32_t* s, int32_t n, uint32_t dye) { dyeRowPortable(d, s, n, dye); }
#endif

template <class Functor>
void combineSpan([[maybe_unused]] const Functor& f, uint32_t* d, const uint32_t* s, int32_t n) {
    // The path is chosen at compile time; any other functor runs per pixel.
    if constexpr (std::is_same_v<Functor, PictureCombinerFunctors::CopySource>) {
        std::memcpy(d, s, static_cast<size_t>(n) * 4);
    } else if constexpr (std::is_same_v<Functor, PictureCombinerFunctors::BlendUsingAlpha>) {
        blendRow(d, s, n);
    } else if constexpr (std::is_same_v<Functor, PictureCombinerFunctors::DyeUsingAlphaMask>) {
        dyeRow(d, s, n, f.dye);
    } else {
        for (int32_t i = 0; i < n; ++i) d[i] = f(d[i], s[i]);
    }
}

} // namespace

// No clipping here: both starting points and w × h must already lie inside their pictures.
template <class Functor>
void PictureCombiner<Functor>::combineRows(Picture& destination, int32_t dx, int32_t dy, const Picture& source,
                                           int32_t sx, int32_t sy, int32_t w, int32_t h) {
    const Functor& f = *this;
    const int32_t dStride = destination.getWidth();
    const int32_t sStride = source.getWidth();
    uint32_t* d = destination.getPixels() + static_cast<size_t>(dy) * dStride + dx;
    const uint32_t* s = source.getPixels() + static_cast<size_t>(sy) * sStride + sx;
    for (int32_t row = 0; row < h; ++row, d += dStride, s += sStride) combineSpan(f, d, s, w);
}

template <class Functor>
void PictureCombiner<Functor>::combine(Picture& destination, int32_t x, int32_t y, const Picture& source,
                                       uint32_t frameIndex, const Rect* sourceRect) {
    if (!destination.getPixels() || !source.getPixels()) return;
    // For an animated source, a given sourceRect is relative to the frame, and without one the
    // whole frame is used.
    Rect src = sourceRect ? *sourceRect : Rect{0, 0, source.getWidth(), source.getHeight()};
    if (source.getAnimations() >= 2) {
        const Point offset = source.frameOffset(frameIndex);
        // A frame lying beyond the source draws nothing.
        if (offset.x >= source.getWidth() || offset.y >= source.getHeight()) return;
        if (!sourceRect) src = {0, 0, source.getAnimationFrameWidth(), source.getAnimationFrameHeight()};
        src.left += offset.x;
        src.right += offset.x;
        src.top += offset.y;
        src.bottom += offset.y;
    }
    // Never read outside the source: what is cut off moves the destination along.
    const Rect wanted = src;
    src.intersect({0, 0, source.getWidth(), source.getHeight()});
    if (src.isEmpty()) return;
    // Example: wanted {-3, 0, 10, 10} cut to {0, 0, 10, 10} moves x on by 3.
    x += src.left - wanted.left;
    y += src.top - wanted.top;
    Rect dst = makeRect(x, y, src.right - src.left, src.bottom - src.top);
    int32_t moveX = 0;
    int32_t moveY = 0;
    if (!destination.clipToDrawable(dst, &moveX, &moveY)) return;
    const Point origin = destination.getOrigin();
    // moveX is negative when the clip cut the left edge, so subtracting it advances the source by
    // the same amount.
    combineRows(destination, origin.x + dst.left, origin.y + dst.top, source, src.left - moveX, src.top - moveY,
                dst.right - dst.left, dst.bottom - dst.top);
}

template <class Functor>
void PictureCombiner<Functor>::combineTiled(Picture& destination, int32_t x, int32_t y, int32_t w, int32_t h,
                                            const Picture& source, int32_t sx, int32_t sy, int32_t tileW,
                                            int32_t tileH) {
    if (w <= 0 || h <= 0 || tileW <= 0 || tileH <= 0) return;
    if (!destination.getPixels() || !source.getPixels()) return;
    // The tile must lie inside the source.
    if (sx < 0 || sy < 0 || tileW > source.getWidth() - sx || tileH > source.getHeight() - sy) return;
    Rect dst = makeRect(x, y, w, h);
    int32_t moveX = 0;
    int32_t moveY = 0;
    if (!destination.clipToDrawable(dst, &moveX, &moveY)) return;
    const Point origin = destination.getOrigin();
    // The phase keeps the pattern anchored at x. Example: a clip cutting 4 pixels with tileW 3
    // gives startX = 1.
    const int32_t startX = wrap(-static_cast<int64_t>(moveX), tileW);
    const int32_t startY = wrap(-static_cast<int64_t>(moveY), tileH);
    const int32_t width = dst.right - dst.left;
    const int32_t height = dst.bottom - dst.top;
    const Functor& f = *this;
    constexpr bool copying = std::is_same_v<Functor, PictureCombinerFunctors::CopySource>;
    const size_t dStride = static_cast<size_t>(destination.getWidth());
    const size_t sStride = static_cast<size_t>(source.getWidth());
    uint32_t* d = destination.getPixels() + (origin.y + dst.top) * dStride + origin.x + dst.left;
    const uint32_t* tile = source.getPixels() + sy * sStride + sx;
    // Tiles are often a few pixels wide: each row is combined whole, from the tile's row repeated
    // across the width. Copied rows repeat every tileH rows, so those are copied from above.
    std::vector<uint32_t> tiled;
    // The repeated row is built only when the row runs past the tile's end from startX; otherwise
    // the tile row is combined directly.
    if (!copying && tileW - startX < width) tiled.resize(static_cast<size_t>(width));
    int32_t tileRow = startY;
    for (int32_t row = 0; row < height; ++row, d += dStride) {
        const uint32_t* s = tile + tileRow * sStride;
        tileRow = tileRow + 1 == tileH ? 0 : tileRow + 1;
        // When copying, row r equals row r - tileH, so it is copied from the destination itself.
        if (copying && row >= tileH) {
            std::memcpy(d, d - tileH * dStride, static_cast<size_t>(width) * 4);
        } else if (copying) {
            tileSpan(d, static_cast<size_t>(width), s, static_cast<size_t>(tileW), static_cast<size_t>(startX));
        } else if (tiled.empty()) {
            combineSpan(f, d, s + startX, width);
        } else {
            tileSpan(tiled.data(), tiled.size(), s, static_cast<size_t>(tileW), static_cast<size_t>(startX));
            combineSpan(f, d, tiled.data(), width);
        }
    }
}

template <class Functor>
void PictureCombiner<Functor>::combineStretched(Picture& destination, const Rect& destRect, const Picture& source,
                                                uint32_t frameIndex, const Rect* clipRect) {
    if (!destination.getPixels() || !source.getPixels()) return;
    // The clip is restored at every exit that follows a change to it.
    const bool wasClipping = destination.isClipping();
    const Rect savedClip = destination.getClipRect();
    auto restoreClip = [&] {
        if (wasClipping)
            destination.setClipRect(savedClip);
        else
            destination.resetClip();
    };
    const int32_t fw = source.getAnimationFrameWidth();
    const int32_t fh = source.getAnimationFrameHeight();
    const int32_t dw = destRect.right - destRect.left;
    const int32_t dh = destRect.bottom - destRect.top;
    // When the frame is drawn at its own size, there is nothing to stretch.
    const bool sameSize = dw == fw && dh == fh &&
                          (!clipRect || (clipRect->right - clipRect->left == fw && clipRect->bottom - clipRect->top == fh));
    if (source.getFixedFlags() == 0 || sameSize) {
        // Nothing to stretch: one combine, so partly transparent pixels are never blended twice.
        if (clipRect) destination.setClipRect(*clipRect);
        combine(destination, destRect.left, destRect.top, source, frameIndex);
        if (clipRect) restoreClip();
        return;
    }
    const Picture::Margins m = source.fixedMargins();
    const int32_t cw = fw - m.left - m.right;
    const int32_t ch = fh - m.top - m.bottom;
    if (cw < 1 || ch < 1) return;

    // The patches are clipped to clipRect, or else destRect, within any clip already set.
    Rect narrowed = clipRect ? *clipRect : destRect;
    if (wasClipping) narrowed.intersect(savedClip);
    destination.setClipRect(narrowed);

    const Point frame = source.frameOffset(frameIndex);
    const uint32_t mask = source.getTransparentPatchMask(frameIndex);
    // Nine patches: the margin columns and rows keep their width, and the centre is tiled, not
    // scaled. Example: a frame 30 wide with margins 10 and 10 drawn 100 wide gives columns 10, 80
    // and 10, the centre repeating 10 source columns 8 times.
    const int32_t columnX[3] = {destRect.left, destRect.left + m.left, destRect.right - m.right};
    const int32_t columnW[3] = {m.left, dw - m.left - m.right, m.right};
    const int32_t sourceX[3] = {frame.x, frame.x + m.left, frame.x + fw - m.right};
    const int32_t sourceW[3] = {m.left, cw, m.right};
    const int32_t rowY[3] = {destRect.top, destRect.top + m.top, destRect.bottom - m.bottom};
    const int32_t rowH[3] = {m.top, dh - m.top - m.bottom, m.bottom};
    const int32_t sourceY[3] = {frame.y, frame.y + m.top, frame.y + fh - m.bottom};
    const int32_t sourceH[3] = {m.top, ch, m.bottom};
    for (int32_t band = 0; band < 3; ++band) {
        for (int32_t column = 0; column < 3; ++column) {
            // A patch that is wholly clear in this frame is skipped.
            if (mask & (1u << (band * 3 + column))) continue;
            combineTiled(destination, columnX[column], rowY[band], columnW[column], rowH[band], source,
                         sourceX[column], sourceY[band], sourceW[column], sourceH[band]);
        }
    }
    restoreClip();
}

// Instantiated here for the three functors.
template class PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>;
template class PictureCombiner<PictureCombinerFunctors::CopySource>;
template class PictureCombiner<PictureCombinerFunctors::DyeUsingAlphaMask>;

} // namespace Bk::UIA
