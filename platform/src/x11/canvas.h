// Drawing for the platform's own dialogs: a BGRA pixel buffer, filled rectangles, anti-aliased
// shapes for the message-box icons, and text in fontconfig's default sans face through FreeType.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Bk::Platform::X11 {

// 0xAARRGGBB, as the pixels lie in memory (B, G, R, A).
using Colour = uint32_t;

class Canvas {
public:
    Canvas(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    const uint32_t* pixels() const { return pixels_.data(); }
    uint32_t pixel(int x, int y) const { return pixels_[size_t(y) * size_t(width_) + size_t(x)]; }

    void fill(int left, int top, int right, int bottom, Colour colour);
    // A one-pixel outline inside the rectangle; dotted draws every other pixel (a focus mark).
    void frame(int left, int top, int right, int bottom, Colour colour, bool dotted = false);
    // Blends `colour` at `coverage` (0..255) into one pixel.
    void blend(int x, int y, Colour colour, unsigned coverage);
    // Filled shapes with anti-aliased edges (4x4 samples a pixel).
    void disc(double cx, double cy, double radius, Colour colour);
    void triangle(double x0, double y0, double x1, double y1, double x2, double y2, Colour colour);

private:
    int width_, height_;
    std::vector<uint32_t> pixels_;
};

// One face at one pixel size. Thread-safe.
class Font {
public:
    // fontconfig's match for the family ("sans", "sans:bold", ...) at `pixelSize`; null when no
    // face can be loaded.
    static std::unique_ptr<Font> load(const char* pattern, int pixelSize);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    int ascent() const { return ascent_; }
    int lineHeight() const { return lineHeight_; }
    int width(std::u32string_view text);
    // Draws with the baseline at y.
    void draw(Canvas& canvas, int x, int y, std::u32string_view text, Colour colour);
    // Breaks the text into lines no wider than maxWidth: at line breaks, between words, and
    // inside a word that alone is too wide.
    std::vector<std::u32string> wrap(std::u32string_view text, int maxWidth);

private:
    struct Impl;
    explicit Font(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    int ascent_ = 0, lineHeight_ = 0;
};

std::u32string toUtf32(std::u16string_view text);

} // namespace Bk::Platform::X11
