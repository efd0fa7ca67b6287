// TrueType text through FreeType: fonts held once per key for the whole process, render caches
// per face and pixel size with their rasterised glyphs, measuring, fitting and drawing UTF-8 text.
// Every text is zero-terminated UTF-8; invalid UTF-8 throws std::out_of_range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/region.h"
#include "common/stream.h"
#include "common/text_shortening.h"

struct FT_LibraryRec_;
struct FT_FaceRec_;
struct hb_font_t;

namespace Bk::UIA {

class Picture;
class GlyphCacheRegistry;

// What the widget toolkit asks a font for. The default is the linked font 1 at 12 pixels.
struct FontDescription {
    static constexpr uint32_t kUnderline = 0x4;
    static constexpr uint32_t kHinting = 0x10;

    std::string name;
    int32_t resourceId = 1;
    int32_t size = 12;
    uint32_t flags = 0;
    // Null means the process-wide registry.
    GlyphCacheRegistry* registry = nullptr;
};

// A font file's bytes as FreeType reads them: a block that `owner` keeps alive, or a linked
// resource's bytes (no owner), which live as long as the program and so are read in place.
struct FontBytes {
    std::shared_ptr<const void> owner;
    std::span<const uint8_t> bytes;
};

// The resource id when not 0, else the name: id 5 and name "5" are different fonts.
using FontKey = std::variant<uint32_t, std::string>;
FontKey makeFontKey(int32_t resourceId, const std::string& name);

namespace DETAIL {

struct RenderCacheKey {
    uint32_t pixelSize = 0;
    uint8_t hinting = 0;

    friend bool operator==(const RenderCacheKey&, const RenderCacheKey&) = default;
};

struct RenderCacheKeyHash {
    size_t operator()(const RenderCacheKey& key) const;
};

// 32-bit FNV-1a over the code point's four bytes, lowest first.
struct CodePointHash {
    size_t operator()(uint32_t codePoint) const;
};

// One rasterised glyph: 8-bit coverage, rows top to bottom, `pitch` bytes a row.
struct Glyph {
    int32_t advance = 0; // 26.6
    int32_t top = 0;
    int32_t left = 0;
    int32_t width = 0;
    int32_t rows = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bitmap;
};

class FTRenderCache {
public:
    // Takes the face, already sized. The library and the bytes the face reads stay alive as long as
    // the cache does, whatever happens to the registry.
    FTRenderCache(const RenderCacheKey& key, FT_FaceRec_* face, std::shared_ptr<FT_LibraryRec_> library,
                  std::shared_ptr<const void> bytesOwner);
    FTRenderCache(const FTRenderCache&) = delete;
    FTRenderCache& operator=(const FTRenderCache&) = delete;
    ~FTRenderCache();

    // The glyph of "?" stands in for a code point the face lacks or cannot load; null when even
    // that fails. The record stays valid as long as the cache.
    const Glyph* getGlyph(uint32_t codePoint);

    const RenderCacheKey& getKey() const { return key; }
    FT_FaceRec_* getFace() const { return face; }
    hb_font_t* getHarfBuzzFont() const { return harfBuzzFont; }
    uint32_t getPixelSize() const { return pixelSize; }
    int32_t getLineHeight() const { return lineHeight; }
    int32_t getAscent() const { return ascent; }
    int32_t getUnderlinePosition() const { return underlinePosition; }
    int32_t getUnderlineThickness() const { return underlineThickness; }

private:
    bool loadGlyph(uint32_t codePoint, Glyph& glyph) const;

    RenderCacheKey key;
    std::shared_ptr<FT_LibraryRec_> library;
    std::shared_ptr<const void> bytesOwner;
    FT_FaceRec_* face = nullptr;
    hb_font_t* harfBuzzFont = nullptr;
    uint32_t pixelSize = 0;
    int32_t lineHeight = 0;
    int32_t ascent = 0;
    int32_t underlinePosition = 0;
    int32_t underlineThickness = 0;
    std::unordered_map<uint32_t, Glyph, CodePointHash> glyphs;
};

} // namespace DETAIL

// The font files of the process, one record per font key: the first bytes registered under a key
// serve every later font of that key. GUI thread only.
class GlyphCacheRegistry {
public:
    struct FontData {
        FontBytes file;
        std::unordered_map<DETAIL::RenderCacheKey, std::weak_ptr<DETAIL::FTRenderCache>, DETAIL::RenderCacheKeyHash>
            caches;
    };

    GlyphCacheRegistry();
    GlyphCacheRegistry(const GlyphCacheRegistry&) = delete;
    GlyphCacheRegistry& operator=(const GlyphCacheRegistry&) = delete;
    // Render caches still held elsewhere keep the FreeType library and their bytes.
    ~GlyphCacheRegistry();

    // Registers `file` under a new key (an unknown key with no bytes registers nothing). Empty
    // when there is no record or the face cannot be made.
    std::shared_ptr<DETAIL::FTRenderCache> getRenderCache(const FontKey& fontKey,
                                                          const DETAIL::RenderCacheKey& key, FontBytes file);
    std::shared_ptr<DETAIL::FTRenderCache> getRenderCache(FontData& record, const DETAIL::RenderCacheKey& key);

    const FontData* findFontData(const FontKey& fontKey) const;
    size_t getFontDataCount() const { return fontData.size(); }

private:
    std::shared_ptr<FT_LibraryRec_> library;
    std::unordered_map<FontKey, FontData> fontData;
};

// The process-wide registry, made on first use.
GlyphCacheRegistry& getGlyphCacheRegistry();

class Font {
public:
    // Alignment flags of getLineOffset and drawText; without 1 or 0x1000 lines are centred, without
    // 0x100 or 16 the block is centred.
    static constexpr uint32_t kAlignRight = 0x1;
    static constexpr uint32_t kAlignBottom = 0x10;
    static constexpr uint32_t kAlignTop = 0x100;
    static constexpr uint32_t kAlignLeft = 0x1000;

    // fitText modes for the code point that crosses the width.
    static constexpr int32_t kFitNearest = 0; // taken when more than half of it is inside
    static constexpr int32_t kFitInside = 1;  // never taken
    static constexpr int32_t kFitOver = 2;    // always taken

    Font() = default;
    Font(const FontDescription& description, Bk::GP::Stream& stream);
    explicit Font(const FontDescription& description);
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // Load only while the font has no render cache; true when one came. From the whole stream, or
    // from the current module's "TTFd" resource of the description's id.
    bool load(const FontDescription& description, Bk::GP::Stream& stream);
    bool load(const FontDescription& description);

    // Makes `scale` current, rasterising at lroundf(base size × scale) pixels; a scale that is not
    // a positive number is ignored. A const font may select: the scale picks among sizes, it
    // changes no measurement of any one size.
    void selectSize(float scale) const;

    // The cache of the current scale. When that scale has none, the cache of the next larger
    // scale the font holds, else of the largest; null when the font holds none.
    DETAIL::FTRenderCache* getRenderCache() const;
    const std::map<float, std::shared_ptr<DETAIL::FTRenderCache>>& getRenderCaches() const { return scales; }

    GlyphCacheRegistry* getRegistry() const { return registry; }
    int32_t getResourceId() const { return resourceId; }
    const std::string& getName() const { return name; }
    int32_t getBaseSize() const { return baseSize; }
    float getScale() const { return scale; }
    bool isUnderlined() const { return underline != 0; }
    bool isHinting() const { return hinting != 0; }

    // 10 without a render cache.
    int32_t getLineHeight() const;
    // Whole pixels; 0 without a glyph.
    int32_t getAdvance(uint32_t codePoint) const;
    // Where a line of `text` starts within `width` under the alignment flags.
    int32_t getLineOffset(const char* text, uint32_t flags, int32_t width) const;
    // Up to `length` bytes (-1: all), a NUL or a newline.
    int32_t getTextWidth(const char* text, int32_t length = -1) const;
    // Bytes of the first line of `text` that fit `width`.
    uint32_t fitText(const char* text, int32_t width, int32_t mode) const;
    // The widest line.
    int32_t measureLines(const char* text) const;
    // Lines split at newlines, aligned inside rect by the flags; nothing outside rect changes.
    void drawText(Picture& picture, const Bk::GP::Rect& rect, const char* text, uint32_t flags, uint32_t colour,
                  int32_t lineSpacing) const;

private:
    bool registerFontData(const FontDescription& description, FontBytes file);
    void drawGlyph(Picture& picture, const DETAIL::FTRenderCache& cache, const DETAIL::Glyph& glyph, int32_t pen,
                   int32_t baseline, uint32_t colour) const;

    GlyphCacheRegistry* registry = nullptr;
    mutable std::map<float, std::shared_ptr<DETAIL::FTRenderCache>> scales;
    int32_t resourceId = 0;
    std::string name;
    int32_t baseSize = 0;
    mutable float scale = 1.0f;
    uint8_t underline = 0;
    uint8_t hinting = 0;
};

// shortenText over `font`: widths of whole texts and fit counts of first lines, in pixels.
std::string makeTextCallback(const Font& font, const std::string& text, int32_t width, const Bk::GP::ShortenMode& mode);

} // namespace Bk::UIA
