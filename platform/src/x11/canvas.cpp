/*
 * Canvas keeps width × height pixels row by row, and every drawing call clips to it, so callers
 * may pass shapes that lie partly or wholly outside. fill and frame write pixels directly, while
 * disc and triangle go through shade, which counts 4x4 samples per pixel and hands the count to
 * blend as coverage. Font wraps one FreeType face found through fontconfig, and Impl caches each
 * character's rendered glyph under a mutex. width, draw and wrap all take their advances from that
 * cache, so each character is rendered once per font.
 */
#include "x11/canvas.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

namespace Bk::Platform::X11 {

// Negative sizes clamp to 0, giving an empty buffer that every later call clips away.
Canvas::Canvas(int width, int height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), pixels_(size_t(width_) * size_t(height_)) {}

void Canvas::fill(int left, int top, int right, int bottom, Colour colour) {
    // After clamping, an inverted or off-canvas rectangle gives an empty row loop or a zero count.
    // For example, left -10 and right -5 become 0 and -5, and std::max makes the count 0.
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width_);
    bottom = std::min(bottom, height_);
    for (int y = top; y < bottom; ++y)
        std::fill_n(pixels_.begin() + std::ptrdiff_t(y) * width_ + left, std::max(right - left, 0), colour);
}

void Canvas::frame(int left, int top, int right, int bottom, Colour colour, bool dotted) {
    // Empty or inverted rectangles draw nothing.
    if (right <= left || bottom <= top) return;
    auto dot = [&](int x, int y) {
        // The bounds are checked before the parity test, so x + y is never negative. The dotted
        // pattern follows canvas coordinates, not the rectangle's corner.
        if (x >= 0 && y >= 0 && x < width_ && y < height_ && (!dotted || (x + y) % 2 == 0))
            pixels_[size_t(y) * size_t(width_) + size_t(x)] = colour;
    };
    for (int x = left; x < right; ++x) {
        dot(x, top);
        dot(x, bottom - 1);
    }
    // The top and bottom rows are already drawn, so the sides cover only the rows between them. A
    // rectangle one pixel tall gets just its top row.
    for (int y = top + 1; y < bottom - 1; ++y) {
        dot(left, y);
        dot(right - 1, y);
    }
}

void Canvas::blend(int x, int y, Colour colour, unsigned coverage) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_ || coverage == 0) return;
    uint32_t& p = pixels_[size_t(y) * size_t(width_) + size_t(x)];
    // Full coverage copies the colour whole, including its alpha byte.
    if (coverage >= 255) {
        p = colour;
        return;
    }
    // A partial blend always yields an opaque pixel and mixes B, G and R separately with rounding.
    // For example, from 0 to 255 at coverage 128 gives (0·127 + 255·128 + 127) / 255 = 128.
    uint32_t out = 0xFF000000;
    for (int shift = 0; shift < 24; shift += 8) {
        unsigned from = (p >> shift) & 0xFF, to = (colour >> shift) & 0xFF;
        out |= ((from * (255 - coverage) + to * coverage + 127) / 255) << shift;
    }
    p = out;
}

namespace {

// Coverage of each pixel of a shape's bounding box, from 4x4 samples.
template <class Inside>
void shade(Canvas& canvas, double left, double top, double right, double bottom, Colour colour,
           Inside inside) {
    // The box widens to whole pixels, so a fractional edge still gets its partial pixels.
    const int x0 = int(std::floor(left)), y0 = int(std::floor(top));
    const int x1 = int(std::ceil(right)), y1 = int(std::ceil(bottom));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            unsigned hits = 0;
            for (int sy = 0; sy < 4; ++sy)
                for (int sx = 0; sx < 4; ++sx)
                    hits += inside(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4) ? 1 : 0;
            // A count of 16 hits gives 255 and a plain copy, 8 hits give 127, and 0 hits leave the
            // pixel alone.
            canvas.blend(x, y, colour, hits * 255 / 16);
        }
    }
}

} // namespace

void Canvas::disc(double cx, double cy, double radius, Colour colour) {
    shade(*this, cx - radius, cy - radius, cx + radius, cy + radius, colour,
          [&](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; });
}

void Canvas::triangle(double x0, double y0, double x1, double y1, double x2, double y2, Colour colour) {
    auto edge = [](double ax, double ay, double bx, double by, double px, double py) {
        return (bx - ax) * (py - ay) - (by - ay) * (px - ax);
    };
    // The sign of area gives the winding, so both orders of vertices fill. A sample is inside when
    // all three edge values share that sign or are zero.
    const double area = edge(x0, y0, x1, y1, x2, y2);
    shade(*this, std::min({x0, x1, x2}), std::min({y0, y1, y2}), std::max({x0, x1, x2}),
          std::max({y0, y1, y2}), colour, [&](double x, double y) {
              double a = edge(x0, y0, x1, y1, x, y), b = edge(x1, y1, x2, y2, x, y),
                     c = edge(x2, y2, x0, y0, x, y);
              return area > 0 ? a >= 0 && b >= 0 && c >= 0 : a <= 0 && b <= 0 && c <= 0;
          });
}

std::u32string toUtf32(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // For example, the pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low surrogate with no high one before it also lands here.
            c = 0xFFFD; // a lone surrogate
        }
        out.push_back(c);
    }
    return out;
}

struct Font::Impl {
    std::mutex lock;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    struct Glyph {
        int left = 0, top = 0, width = 0, rows = 0, advance = 0;
        std::vector<uint8_t> coverage;
    };
    std::unordered_map<char32_t, Glyph> glyphs;

    ~Impl() {
        if (face) FT_Done_Face(face);
        if (library) FT_Done_FreeType(library);
    }

    // Under `lock`.
    const Glyph& glyph(char32_t c) {
        auto found = glyphs.find(c);
        if (found != glyphs.end()) return found->second;
        Glyph g;
        // When loading fails, an empty glyph with zero advance is cached, so that character draws
        // nothing, takes no width and is never tried again.
        if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
            FT_GlyphSlot slot = face->glyph;
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            g.width = int(slot->bitmap.width);
            g.rows = int(slot->bitmap.rows);
            // The advance is in 26.6 fixed point; adding 32 before the shift rounds it to the
            // nearest pixel.
            g.advance = int((slot->advance.x + 32) >> 6);
            if (slot->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
                g.coverage.resize(size_t(g.width) * size_t(g.rows));
                for (int y = 0; y < g.rows; ++y)
                    std::copy_n(slot->bitmap.buffer + std::ptrdiff_t(y) * slot->bitmap.pitch, g.width,
                                g.coverage.begin() + std::ptrdiff_t(y) * g.width);
            } else {
                // Bitmaps that are not 8-bit grey are dropped, but their advance is kept.
                g.width = g.rows = 0;
            }
        }
        // References into an unordered_map survive rehashing, so earlier references returned by
        // this method stay valid as more glyphs are added.
        return glyphs.emplace(c, std::move(g)).first->second;
    }
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    FT_Size_Metrics& m = impl_->face->size->metrics;
    // Adding 63 before the shift rounds the 26.6 metrics up to whole pixels.
    ascent_ = int((m.ascender + 63) >> 6);
    lineHeight_ = int((m.height + 63) >> 6);
}

Font::~Font() = default;

std::unique_ptr<Font> Font::load(const char* pattern, int pixelSize) {
    std::string file;
    int index = 0;
    // A configuration of our own, released after the look-up, rather than fontconfig's global one.
    if (FcConfig* config = FcInitLoadConfigAndFonts()) {
        if (FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(pattern))) {
            FcConfigSubstitute(config, wanted, FcMatchPattern);
            FcDefaultSubstitute(wanted);
            FcResult result;
            FcPattern* match = FcFontMatch(config, wanted, &result);
            FcChar8* path = nullptr;
            if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch) {
                file = reinterpret_cast<const char*>(path);
                // index stays 0 when the match has no face index.
                FcPatternGetInteger(match, FC_INDEX, 0, &index);
            }
            if (match) FcPatternDestroy(match);
            FcPatternDestroy(wanted);
        }
        FcConfigDestroy(config);
    }
    if (file.empty()) return nullptr;
    auto impl = std::make_unique<Impl>();
    // On any failure impl is destroyed, and its destructor releases whatever was created.
    if (FT_Init_FreeType(&impl->library) != 0 ||
        FT_New_Face(impl->library, file.c_str(), index, &impl->face) != 0 ||
        FT_Set_Pixel_Sizes(impl->face, 0, FT_UInt(pixelSize)) != 0)
        return nullptr;
    return std::unique_ptr<Font>(new Font(std::move(impl)));
}

int Font::width(std::u32string_view text) {
    std::lock_guard g(impl_->lock);
    int w = 0;
    // The width is the plain sum of advances, with no kerning.
    for (char32_t c : text)
        w += impl_->glyph(c).advance;
    return w;
}

void Font::draw(Canvas& canvas, int x, int y, std::u32string_view text, Colour colour) {
    std::lock_guard g(impl_->lock);
    for (char32_t c : text) {
        const Impl::Glyph& glyph = impl_->glyph(c);
        for (int row = 0; row < glyph.rows; ++row)
            for (int col = 0; col < glyph.width; ++col)
                canvas.blend(x + glyph.left + col, y - glyph.top + row, colour,
                             glyph.coverage[size_t(row) * size_t(glyph.width) + size_t(col)]);
        x += glyph.advance;
    }
}

std::vector<std::u32string> Font::wrap(std::u32string_view text, int maxWidth) {
    std::vector<std::u32string> lines;
    size_t start = 0;
    // Using <= means a trailing newline yields a final empty line, and empty text yields one empty
    // line.
    while (start <= text.size()) {
        size_t end = text.find(U'\n', start);
        std::u32string_view paragraph =
            text.substr(start, end == std::u32string_view::npos ? end : end - start);
        // A CR before the LF is dropped, so CRLF text wraps like LF text.
        if (!paragraph.empty() && paragraph.back() == U'\r') paragraph.remove_suffix(1);
        // The width of paragraph[a, b) is x[b] - x[a]: each character is measured once, so a long
        // word costs no more than a short text of the same length.
        std::vector<int64_t> x(paragraph.size() + 1, 0);
        {
            std::lock_guard g(impl_->lock);
            for (size_t k = 0; k < paragraph.size(); ++k)
                x[k + 1] = x[k] + impl_->glyph(paragraph[k]).advance;
        }
        auto width = [&](size_t from, size_t to) { return x[to] - x[from]; };
        size_t lineStart = 0; // the line is paragraph[lineStart, i)
        size_t i = 0, wordEnd = 0;
        while (i < paragraph.size()) {
            // The next word with the blanks in front of it; the rest of the same word after a line
            // ended inside it or before it.
            if (i >= wordEnd) {
                // A word group takes its leading blanks with it, so a fitting line keeps the
                // spaces between its words.
                wordEnd = i;
                while (wordEnd < paragraph.size() && paragraph[wordEnd] == U' ')
                    ++wordEnd;
                while (wordEnd < paragraph.size() && paragraph[wordEnd] != U' ')
                    ++wordEnd;
            }
            // As an example, with every advance 10 and maxWidth 50, "aa bbbbbbb" emits "aa" here
            // and at 452, then the word is split at 462 into "bbbbb", and 465 emits "bb".
            if (width(lineStart, wordEnd) <= maxWidth) {
                i = wordEnd;
                continue;
            }
            if (lineStart < i) {
                lines.emplace_back(paragraph.substr(lineStart, i - lineStart));
                // Blanks at a break are skipped, so the next line does not start with them.
                while (i < paragraph.size() && paragraph[i] == U' ')
                    ++i;
                lineStart = i;
                continue;
            }
            // A word wider than a line: as many characters as fit, at least one.
            size_t fit = i + 1;
            while (fit < wordEnd && width(i, fit + 1) <= maxWidth)
                ++fit;
            lines.emplace_back(paragraph.substr(i, fit - i));
            i = lineStart = fit;
        }
        // A paragraph always ends with one line, which may be empty.
        lines.emplace_back(paragraph.substr(lineStart, i - lineStart));
        if (end == std::u32string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

} // namespace Bk::Platform::X11
