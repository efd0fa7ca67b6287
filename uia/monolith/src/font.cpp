/*
 * Loads TrueType font bytes into a shared registry, builds per-size FreeType faces with cached
 * glyph bitmaps, and measures, fits and draws zero-terminated UTF-8 text with them. A Font
 * registers its bytes once under its key through registerFontData, then holds one render cache per
 * scale in `scales`; selectSize adds caches on demand, and getRenderCache picks the one every
 * measurement and draw uses. The registry keeps only weak references to caches, while each cache
 * owns its face and shares the FreeType library and the font bytes, so caches stay usable after
 * the registry lets go. Drawing clips to the rectangle, walks lines and code points, and blends
 * each glyph's coverage into the picture's pixels.
 */
#include "uia/monolith/src/font.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <boost/regex/pending/unicode_iterator.hpp>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/picture.h"

namespace Bk::UIA {

namespace {

using Utf8Iterator = boost::u8_to_u32_iterator<const char*>;
using DETAIL::FTRenderCache;
using DETAIL::Glyph;

// The code point at `p` and the position after it. The text is zero-terminated, so a truncated
// sequence meets the terminator and throws instead of reading past it.
uint32_t nextCodePoint(const char*& p) {
    Utf8Iterator it(p);
    const uint32_t codePoint = *it;
    ++it;
    p = it.base();
    return codePoint;
}

bool endsLine(const char* p) { return *p == 0 || *p == '\n'; }

// Advances are 26.6 fixed point; rint rounds to nearest with ties to even under the default
// rounding mode, so 832 gives 13 and 800 (12.5) gives 12.
int32_t roundedAdvance(const Glyph& glyph) { return static_cast<int32_t>(std::rint(glyph.advance / 64.0)); }

// A null cache or no glyph, not even '?', counts as zero width, so measuring never fails for lack
// of a glyph.
int32_t advanceOf(FTRenderCache* cache, uint32_t codePoint) {
    if (!cache) return 0;
    const Glyph* glyph = cache->getGlyph(codePoint);
    return glyph ? roundedAdvance(*glyph) : 0;
}

// Left alignment wins over right: with both flags the line starts at 0. Advances are summed only
// until they reach `width`, and a line that fills or overflows the width starts at 0 whatever the
// flags. Example: width 100 and a 37-pixel line give 63 right-aligned and (63 + 1) / 2 = 32
// centred.
int32_t lineOffset(FTRenderCache* cache, const char* text, uint32_t flags, int32_t width) {
    if (flags & Font::kAlignLeft) return 0;
    int64_t sum = 0;
    const char* p = text;
    for (;;) {
        if (sum >= width) return 0;
        if (endsLine(p)) break;
        sum += advanceOf(cache, nextCodePoint(p));
    }
    const int64_t d = width - sum;
    return static_cast<int32_t>((flags & Font::kAlignRight) ? d : (d + 1) / 2);
}

// The whole stream. A linked resource is read in place, as its bytes live as long as the program;
// anything else is copied into a block of its own: its size from the end, then one read from the
// start.
bool readAll(Bk::GP::Stream& stream, FontBytes& file) {
    Bk::GP::IStorage* storage = stream.getStorage();
    if (!storage) return false;
    if (const auto* resource = dynamic_cast<const Bk::GP::ResourceStorage*>(storage);
        resource && resource->inner()) {
        const Bk::GP::MemoryStorage& memory = *resource->inner();
        file = FontBytes{nullptr, {memory.data(), memory.getSize()}};
        return true;
    }
    storage->seek(int64_t{0}, Bk::GP::IStorage::kEnd);
    const int64_t size = storage->tell();
    storage->seek(int64_t{0}, Bk::GP::IStorage::kBegin);
    // The read takes a 32-bit count, so larger streams are refused, as is a negative size.
    if (size < 0 || size > std::numeric_limits<uint32_t>::max()) return false;
    auto block = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
    // An empty stream skips the read and yields empty bytes, which the registry accepts only for a
    // key it already holds.
    if (size != 0 && stream.read(block->data(), static_cast<uint32_t>(size)) != static_cast<uint32_t>(size))
        return false;
    // The span views the vector's storage, and the shared pointer to the vector becomes the owner
    // that keeps it alive for every face made from it.
    file = FontBytes{block, *block};
    return true;
}

// Restores the caller's clip whatever drawing does, exceptions included.
class ClipGuard {
public:
    explicit ClipGuard(Picture& picture)
        : picture(picture), wasClipping(picture.isClipping()), saved(picture.getClipRect()) {}
    ClipGuard(const ClipGuard&) = delete;
    ClipGuard& operator=(const ClipGuard&) = delete;
    ~ClipGuard() {
        if (wasClipping)
            picture.setClipRect(saved);
        else
            picture.resetClip();
    }

private:
    Picture& picture;
    bool wasClipping;
    Bk::GP::Rect saved;
};

} // namespace

FontKey makeFontKey(int32_t resourceId, const std::string& name) {
    if (resourceId != 0) return FontKey(std::in_place_index<0>, static_cast<uint32_t>(resourceId));
    return FontKey(std::in_place_index<1>, name);
}

namespace DETAIL {

size_t RenderCacheKeyHash::operator()(const RenderCacheKey& key) const {
    // Font sets hinting to 0 or 1 only, so it fills the low bit the shift leaves free, and keys
    // that differ in size or hinting hash apart while the shifted size fits in size_t.
    return (static_cast<size_t>(key.pixelSize) << 1) ^ key.hinting;
}

size_t CodePointHash::operator()(uint32_t codePoint) const {
    uint32_t hash = 0x811C9DC5u;
    for (int shift = 0; shift < 32; shift += 8) {
        hash ^= (codePoint >> shift) & 0xFFu;
        hash *= 16777619u;
    }
    return hash;
}

FTRenderCache::FTRenderCache(const RenderCacheKey& key, FT_FaceRec_* face,
                             std::shared_ptr<FT_LibraryRec_> library, std::shared_ptr<const void> bytesOwner)
    : key(key), library(std::move(library)), bytesOwner(std::move(bytesOwner)), face(face),
      pixelSize(key.pixelSize) {
    harfBuzzFont = hb_ft_font_create_referenced(face);
    // Metrics come from the face's bounding box in font units, scaled to pixels: with 2048 units
    // per EM at 16 pixels, a yMax of 1900 gives an ascent of lround(14.84) = 15.
    const double s = key.pixelSize;
    const double units = face->units_per_EM;
    lineHeight = static_cast<int32_t>(std::lround((face->bbox.yMax - face->bbox.yMin) * s / units));
    ascent = static_cast<int32_t>(std::lround(face->bbox.yMax * s / units));
    underlinePosition = static_cast<int32_t>(std::lround(face->underline_position * s / units));
    underlineThickness = static_cast<int32_t>(std::ceil(face->underline_thickness * s / units));
    // When the underline, at ascent minus its position below the line top, reaches the line's
    // bottom edge, the line grows by one row so the underline stays inside it.
    if (ascent - underlinePosition >= lineHeight) ++lineHeight;
}

// The destructor body runs before the members go, so the face is released while the shared library
// and font bytes it was made from are still held; the HarfBuzz font holds its own reference to the
// face and drops it first.
FTRenderCache::~FTRenderCache() {
    hb_font_destroy(harfBuzzFont);
    FT_Done_Face(face);
}

// Entries are created only on success, and std::unordered_map keeps node addresses across
// rehashing, so returned pointers stay valid as the map grows. A failed code point is not stored,
// so each request for it asks FreeType again and then returns the '?' entry; recursion goes one
// level at most, since '?' never falls back.
const Glyph* FTRenderCache::getGlyph(uint32_t codePoint) {
    const auto found = glyphs.find(codePoint);
    if (found != glyphs.end()) return &found->second;
    Glyph glyph;
    if (!loadGlyph(codePoint, glyph)) return codePoint == '?' ? nullptr : getGlyph('?');
    return &glyphs.emplace(codePoint, std::move(glyph)).first->second;
}

bool FTRenderCache::loadGlyph(uint32_t codePoint, Glyph& glyph) const {
    // FreeType loads glyph 0 (the "missing" box) without complaint: a code point the face does not
    // map counts as failing to load.
    const FT_UInt index = FT_Get_Char_Index(face, codePoint);
    if (index == 0) return false;
    // With hinting the face's own hinter is used and the autohinter is barred; without it glyphs
    // are rendered unhinted. FT_LOAD_RENDER leaves a bitmap in the slot.
    const FT_Int32 flags = FT_LOAD_RENDER | (key.hinting ? FT_LOAD_NO_AUTOHINT : FT_LOAD_NO_HINTING);
    if (FT_Load_Glyph(face, index, flags) != 0) return false;

    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bitmap = slot->bitmap;
    // Kept in 26.6 fixed point; callers round with roundedAdvance.
    glyph.advance = static_cast<int32_t>(slot->advance.x);
    glyph.top = slot->bitmap_top;
    glyph.left = slot->bitmap_left;
    const bool gray = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
    const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
    // A glyph with nothing to draw, such as a space, or in a pixel mode other than gray or mono,
    // keeps its advance and offsets with an empty bitmap, which drawGlyph skips.
    if (!bitmap.buffer || bitmap.width == 0 || bitmap.rows == 0 || !(gray || mono)) return true;

    // Kept top-down, one byte of coverage a pixel, whichever way FreeType laid the rows out.
    glyph.width = static_cast<int32_t>(bitmap.width);
    glyph.rows = static_cast<int32_t>(bitmap.rows);
    glyph.pitch = glyph.width;
    glyph.bitmap.resize(static_cast<size_t>(glyph.rows) * static_cast<size_t>(glyph.pitch));
    const ptrdiff_t pitch = bitmap.pitch;
    const unsigned char* row = bitmap.buffer;
    // A negative pitch means rows are stored bottom to top from `buffer`, so start at the last
    // stored row, the top one, and step backwards by the pitch.
    if (pitch < 0) row -= pitch * (glyph.rows - 1);
    uint8_t* out = glyph.bitmap.data();
    for (int32_t y = 0; y < glyph.rows; ++y, row += pitch, out += glyph.pitch) {
        if (gray) {
            std::memcpy(out, row, static_cast<size_t>(glyph.width));
        } else {
            // Mono rows pack eight pixels a byte, leftmost in the high bit: pixel 10 is bit 5 of
            // byte 1, expanded to coverage 0xFF or 0.
            for (int32_t x = 0; x < glyph.width; ++x)
                out[x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0xFF : 0;
        }
    }
    return true;
}

} // namespace DETAIL

GlyphCacheRegistry::GlyphCacheRegistry() {
    FT_Library raw = nullptr;
    // If FreeType fails to start, `library` stays empty and every later face request returns an
    // empty cache. The deleter runs once the registry and every cache holding the library have let
    // go.
    if (FT_Init_FreeType(&raw) == 0) library.reset(raw, [](FT_Library done) { FT_Done_FreeType(done); });
}

GlyphCacheRegistry::~GlyphCacheRegistry() = default;

std::shared_ptr<FTRenderCache> GlyphCacheRegistry::getRenderCache(const FontKey& fontKey,
                                                                  const DETAIL::RenderCacheKey& key,
                                                                  FontBytes file) {
    auto found = fontData.find(fontKey);
    if (found == fontData.end()) {
        // An unknown key without bytes records nothing, so a later call with bytes can still
        // register it; a known key ignores `file`.
        if (file.bytes.empty()) return {};
        FontData record;
        record.file = std::move(file);
        found = fontData.emplace(fontKey, std::move(record)).first;
    }
    return getRenderCache(found->second, key);
}

std::shared_ptr<FTRenderCache> GlyphCacheRegistry::getRenderCache(FontData& record,
                                                                  const DETAIL::RenderCacheKey& key) {
    const auto entry = record.caches.find(key);
    if (entry != record.caches.end()) {
        // Caches are held weakly: while any Font holds one it is shared, and once all let go the
        // stale entry is dropped and a new face is built.
        if (auto cache = entry->second.lock()) return cache;
        record.caches.erase(entry);
    }
    const std::span<const uint8_t> bytes = record.file.bytes;
    if (!library || bytes.empty()) return {};
    FT_Face face = nullptr;
    // The face reads the bytes in place, which is why the cache is handed the bytes' owner.
    if (FT_New_Memory_Face(library.get(), bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
        return {};
    // Metrics divide by the units per EM, which a face of bitmap strikes alone does not have.
    if (FT_Select_Charmap(face, FT_ENCODING_UNICODE) != 0 || FT_Set_Pixel_Sizes(face, 0, key.pixelSize) != 0 ||
        face->units_per_EM == 0) {
        FT_Done_Face(face);
        return {};
    }
    auto cache = std::make_shared<FTRenderCache>(key, face, library, record.file.owner);
    record.caches[key] = cache;
    return cache;
}

const GlyphCacheRegistry::FontData* GlyphCacheRegistry::findFontData(const FontKey& fontKey) const {
    const auto found = fontData.find(fontKey);
    return found == fontData.end() ? nullptr : &found->second;
}

GlyphCacheRegistry& getGlyphCacheRegistry() {
    // A function-local static: built on the first call, destroyed at program exit.
    static GlyphCacheRegistry registry;
    return registry;
}

Font::Font(const FontDescription& description, Bk::GP::Stream& stream) { load(description, stream); }

Font::Font(const FontDescription& description) { load(description); }

bool Font::load(const FontDescription& description, Bk::GP::Stream& stream) {
    // A non-empty `scales` means this font already loaded, so a second load is refused.
    if (!scales.empty()) return false;
    FontBytes file;
    if (!readAll(stream, file)) return false;
    return registerFontData(description, std::move(file));
}

bool Font::load(const FontDescription& description) {
    if (!scales.empty() || description.resourceId == 0) return false;
    const AppModule* module = AppModule::getCurrent();
    if (!module) return false;
    FontBytes file;
    // When the module has no such resource, empty bytes go on, and loading still succeeds if the
    // registry already holds a font of this id.
    if (auto stream = module->openResourceStream(description.resourceId, "TTFd", Bk::GP::Stream::kLittleEndian)) {
        if (!readAll(*stream, file)) return false;
    }
    return registerFontData(description, std::move(file));
}

bool Font::registerFontData(const FontDescription& description, FontBytes file) {
    registry = description.registry ? description.registry : &getGlyphCacheRegistry();
    resourceId = description.resourceId;
    name = description.name;
    baseSize = description.size;
    underline = (description.flags & FontDescription::kUnderline) ? 1 : 0;
    hinting = (description.flags & FontDescription::kHinting) ? 1 : 0;
    // The base size becomes the pixel size of the first cache, stored under scale 1.
    auto cache = registry->getRenderCache(makeFontKey(resourceId, name),
                                          DETAIL::RenderCacheKey{static_cast<uint32_t>(baseSize), hinting},
                                          std::move(file));
    if (!cache) return false;
    scales[1.0f] = std::move(cache);
    // The cache just made is the current one, whatever was selected before.
    scale = 1.0f;
    return true;
}

void Font::selectSize(float newScale) const {
    // A NaN would break the ordering of the scale map, and a size from a negative or infinite
    // scale would wrap to FreeType's largest.
    if (newScale == scale || !std::isfinite(newScale) || newScale <= 0.0f) return;
    scale = newScale;
    // A scale already held needs nothing more; when the registry cannot make the new size, the
    // scale stays current and getRenderCache falls back to another held size.
    if (scales.count(newScale) || !registry) return;
    // Example: base size 12 at scale 1.5 asks for 18 pixels. No bytes are passed, as the record
    // was made at load.
    const DETAIL::RenderCacheKey key{static_cast<uint32_t>(std::lroundf(static_cast<float>(baseSize) * newScale)),
                                     hinting};
    if (auto cache = registry->getRenderCache(makeFontKey(resourceId, name), key, {})) scales[newScale] = cache;
}

DETAIL::FTRenderCache* Font::getRenderCache() const {
    if (scales.empty()) return nullptr;
    // lower_bound finds the smallest held scale not below the current one: holding 1 and 2, scale
    // 1.5 picks 2, and scale 3 runs past the end and steps back to 2.
    auto found = scales.lower_bound(scale);
    if (found == scales.end()) --found;
    return found->second.get();
}

int32_t Font::getLineHeight() const {
    const FTRenderCache* cache = getRenderCache();
    return cache ? cache->getLineHeight() : 10;
}

int32_t Font::getAdvance(uint32_t codePoint) const { return advanceOf(getRenderCache(), codePoint); }

int32_t Font::getLineOffset(const char* text, uint32_t flags, int32_t width) const {
    return lineOffset(getRenderCache(), text ? text : "", flags, width);
}

int32_t Font::getTextWidth(const char* text, int32_t length) const {
    FTRenderCache* cache = getRenderCache();
    const char* p = text ? text : "";
    const char* start = p;
    int32_t sum = 0;
    // `length` counts bytes and is checked before each code point, so a multibyte sequence that
    // starts inside the limit is measured whole: with length 1, "é" still adds its full advance.
    while (!endsLine(p) && (length < 0 || p - start < length))
        sum += advanceOf(cache, nextCodePoint(p));
    return sum;
}

uint32_t Font::fitText(const char* text, int32_t width, int32_t mode) const {
    if (width < 1 || !text) return 0;
    FTRenderCache* cache = getRenderCache();
    const char* p = text;
    int64_t sum = 0;
    while (!endsLine(p)) {
        const char* before = p;
        const int64_t after = sum + advanceOf(cache, nextCodePoint(p));
        if (after > width) {
            // For the crossing code point: with 10-pixel advances and width 25, the third ends at
            // 30 against 20 before it; kFitNearest compares 5 over with 5 under and leaves it out,
            // since only a strict majority inside takes it, while kFitOver takes it. The result is
            // a byte count ending before or after that code point.
            const bool take = mode == kFitOver || (mode == kFitNearest && after - width < width - sum);
            return static_cast<uint32_t>((take ? p : before) - text);
        }
        sum = after;
    }
    // The whole first line fits: the count stops at the newline or terminator.
    return static_cast<uint32_t>(p - text);
}

int32_t Font::measureLines(const char* text) const {
    int32_t widest = 0;
    // getTextWidth stops at each newline and strchr moves to the next line; a trailing newline
    // adds an empty line of width 0.
    for (const char* line = text ? text : "";;) {
        widest = std::max(widest, getTextWidth(line));
        line = std::strchr(line, '\n');
        if (!line) return widest;
        ++line;
    }
}

void Font::drawText(Picture& picture, const Bk::GP::Rect& rect, const char* text, uint32_t flags, uint32_t colour,
                    int32_t lineSpacing) const {
    FTRenderCache* cache = getRenderCache();
    // Without a cache, text or area nothing is drawn, underline included.
    if (!cache || !text || !*text || rect.isEmpty()) return;
    Bk::GP::Rect narrowed = rect;
    // Drawing is limited to both the rectangle and any clip the caller set; the guard restores the
    // caller's clip on every exit.
    if (picture.isClipping()) narrowed.intersect(picture.getClipRect());
    if (narrowed.isEmpty()) return;
    ClipGuard guard(picture);
    picture.setClipRect(narrowed);

    const int32_t lineHeight = cache->getLineHeight();
    const int32_t ascent = cache->getAscent();
    int64_t lines = 1;
    // Lines are the newlines plus one, so a trailing newline counts an empty last line in the
    // block height.
    for (const char* p = text; (p = std::strchr(p, '\n')); ++p)
        ++lines;
    const int64_t block = lines * lineHeight + (lines - 1) * lineSpacing;
    int64_t baseline = int64_t{rect.top} + ascent;
    // Top alignment wins over bottom. Centring example: a rect from 0 to 100 with two 20-pixel
    // lines and spacing 4 gives a 44-pixel block, so the first baseline sits 28 below top plus
    // ascent.
    if (!(flags & kAlignTop)) {
        if (flags & kAlignBottom)
            baseline = rect.bottom - block + ascent;
        else
            baseline += (int64_t{rect.bottom} - rect.top - block) / 2;
    }

    // Horizontal offsets use the full rectangle width, not the clipped one, so clipping does not
    // move the text.
    const int32_t rectWidth = rect.right - rect.left;
    for (const char* line = text;;) {
        // Lines are laid out in order until a baseline passes the bottom; lines wholly above the
        // top are skipped but still move the baseline down.
        if (baseline > rect.bottom) break;
        if (baseline - ascent + lineHeight > rect.top) {
            int64_t pen = int64_t{rect.left} + lineOffset(cache, line, flags, rectWidth);
            // A line stops once the pen reaches the right edge; a glyph partly past it is cut by
            // the clip.
            for (const char* p = line; !endsLine(p) && pen < rect.right;) {
                const Glyph* glyph = cache->getGlyph(nextCodePoint(p));
                // No glyph, not even '?', means nothing drawn and no advance.
                if (!glyph) continue;
                drawGlyph(picture, *cache, *glyph, static_cast<int32_t>(pen), static_cast<int32_t>(baseline), colour);
                pen += roundedAdvance(*glyph);
            }
        }
        line = std::strchr(line, '\n');
        if (!line) break;
        ++line;
        baseline += int64_t{lineHeight} + lineSpacing;
    }
}

void Font::drawGlyph(Picture& picture, const FTRenderCache& cache, const Glyph& glyph, int32_t pen,
                     int32_t baseline, uint32_t colour) const {
    // The underline spans each glyph's rounded advance, so consecutive glyphs, spaces included,
    // join into one line; it is drawn before the alpha and bitmap checks.
    if (underline)
        picture.fillRect(pen, baseline - cache.getUnderlinePosition(), roundedAdvance(glyph),
                         cache.getUnderlineThickness(), colour);
    // Alpha is the colour's top byte; zero alpha leaves the glyph's pixels untouched.
    const uint32_t alpha = colour >> 24;
    if (alpha == 0 || glyph.bitmap.empty()) return;

    // The clip lies inside the picture: drawText always sets one.
    const Bk::GP::Rect& clip = picture.getClipRect();
    const int64_t x0 = int64_t{pen} + glyph.left;
    const int64_t y0 = int64_t{baseline} - glyph.top;
    // Glyph rows and columns are cut to the clip: a glyph starting 3 pixels above the clip top
    // begins at row 3.
    const int64_t rowBegin = std::max<int64_t>(0, clip.top - y0);
    const int64_t rowEnd = std::min<int64_t>(glyph.rows, clip.bottom - y0);
    const int64_t columnBegin = std::max<int64_t>(0, clip.left - x0);
    const int64_t columnEnd = std::min<int64_t>(glyph.width, clip.right - x0);
    if (rowBegin >= rowEnd || columnBegin >= columnEnd) return;

    // Red and blue go together: each channel's sum stays below 256 × 256, so neither carries
    // into the other and the result is the per-channel formula exactly.
    const uint32_t redBlue = colour & 0x00FF00FFu;
    const uint32_t green = colour & 0x0000FF00u;
    const Bk::GP::Point& origin = picture.getOrigin();
    const int64_t stride = picture.getWidth();
    uint32_t* pixels = picture.getPixels();
    for (int64_t row = rowBegin; row < rowEnd; ++row) {
        const uint8_t* coverage = glyph.bitmap.data() + row * glyph.pitch;
        // The picture's origin shifts drawing coordinates into its pixel buffer, `stride` pixels a
        // row.
        uint32_t* out = pixels + (origin.y + y0 + row) * stride + origin.x + x0;
        for (int64_t column = columnBegin; column < columnEnd; ++column) {
            // Coverage scaled by alpha, 0 to 255: coverage 128 at alpha 255 gives 128, an even
            // blend.
            const uint32_t weight = coverage[column] * alpha / 255;
            if (weight == 0) continue;
            // Weights are out of 256: full coverage at full alpha (255) keeps 1/256 of the
            // destination, so a black channel under white becomes (255 × 255) >> 8 = 254.
            const uint32_t keep = 256 - weight;
            const uint32_t d = out[column];
            const uint32_t rb = (((d & 0x00FF00FFu) * keep + redBlue * weight) >> 8) & 0x00FF00FFu;
            const uint32_t g = (((d & 0x0000FF00u) * keep + green * weight) >> 8) & 0x0000FF00u;
            // The destination keeps its alpha.
            out[column] = (d & 0xFF000000u) | rb | g;
        }
    }
}

std::string makeTextCallback(const Font& font, const std::string& text, int32_t width, const Bk::GP::ShortenMode& mode) {
    // Fit counts use kFitInside, so fitted first lines never run past `width`; the callbacks
    // borrow `font` only for this call.
    return Bk::GP::shortenText(
        mode, text, width, [&font](const char* t) { return font.getTextWidth(t); },
        [&font](const char* t, int32_t w) { return font.fitText(t, w, Font::kFitInside); });
}

} // namespace Bk::UIA
