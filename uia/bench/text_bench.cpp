// One 40-character line of text drawn into a window-sized picture with a warm glyph cache (target
// under 20 µs), beside pixman compositing the same glyphs OVER the same destination. Ours also
// walks the UTF-8, looks each glyph up and measures the line to centre it; pixman gets the glyphs
// already placed. The ratio ours/pixman of the fastest runs is printed at exit.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "common/storage.h"
#include "common/stream.h"
#include "uia/monolith/src/font.h"
#include "uia/monolith/src/picture.h"

namespace {

// The same window size as the picture-combining benchmark.
constexpr int32_t kWidth = 627;
constexpr int32_t kHeight = 335;
// Opaque; the pixman row uses the same channels widened to 16 bits, so 0x20 becomes 0x2020.
constexpr uint32_t kColour = 0xFF202830u;
const char* const kLine = "The quick brown fox jumps over a lazy do"; // 40 characters
const Bk::GP::Rect kRect{0, 0, kWidth, kHeight};

// A 12-pixel DejaVu Sans, loaded once for every row.
Bk::UIA::Font& benchFont() {
    // Loaded on first use only. If the font file cannot be read, the font has no render cache and
    // both rows skip with "no font".
    static std::unique_ptr<Bk::UIA::Font> font = [] {
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Bk::GP::MemoryStorage storage(bytes.data(), static_cast<uint32_t>(bytes.size()));
        Bk::GP::Stream stream(&storage);
        Bk::UIA::FontDescription description;
        description.name = "bench";
        description.resourceId = 0;
        return std::make_unique<Bk::UIA::Font>(description, stream);
    }();
    return *font;
}

// The library may call a row several times while it settles the iteration count; this keeps the
// smallest per-iteration time of each side.
struct Fastest {
    double ours = 0;
    double pixman = 0;

    // Zero means nothing is recorded yet: keep(0, 18000) stores 18000, and a later keep with 17500
    // lowers it to 17500.
    static void keep(double& row, double ns) { row = row == 0 ? ns : std::min(row, ns); }
    // Runs at static destruction and prints only when both rows recorded a time.
    ~Fastest() {
        if (ours == 0 || pixman == 0) return;
        std::printf("\ntext line, fastest runs: ours %.0f ns  pixman %.0f ns  ratio %.2f (target: ours < 20000 ns)\n",
                    ours, pixman, ours / pixman);
    }
};
Fastest fastest;

// Thread CPU time in nanoseconds, so time the thread spends descheduled is not counted; 2 s plus 5
// ns gives 2e9 + 5.
double threadTime() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

void BM_TextLineWarm(benchmark::State& state) {
    Bk::UIA::Font& font = benchFont();
    if (!font.getRenderCache()) {
        state.SkipWithError("no font");
        return;
    }
    Bk::UIA::Picture picture;
    picture.resize(kWidth, kHeight, true);
    picture.fill(0xFFF0F0F0u);
    // An untimed first draw fills the glyph cache, so the loop measures only the warm path.
    font.drawText(picture, kRect, kLine, 0, kColour, 0);
    const double start = threadTime();
    for (auto _ : state) {
        font.drawText(picture, kRect, kLine, 0, kColour, 0);
        benchmark::DoNotOptimize(picture.getPixels());
    }
    // Mean nanoseconds per iteration over the whole loop.
    Fastest::keep(fastest.ours, (threadTime() - start) / double(state.iterations()));
}
BENCHMARK(BM_TextLineWarm);

void BM_TextLineWarmPixman(benchmark::State& state) {
    Bk::UIA::Font& font = benchFont();
    auto* cache = font.getRenderCache();
    if (!cache) {
        state.SkipWithError("no font");
        return;
    }
    // The same glyphs at the same places as the centred line above.
    pixman_glyph_cache_t* glyphCache = pixman_glyph_cache_create();
    std::vector<pixman_glyph_t> glyphs;
    const int32_t lineHeight = font.getLineHeight();
    // Centres the line vertically: with ascent 11 and line height 14, the baseline is 11 + (335 −
    // 14) / 2 = 171.
    const int32_t baseline = cache->getAscent() + (kHeight - lineHeight) / 2;
    // Starting pen x for the line within the width, which places pixman's glyphs where ours
    // centres them.
    int32_t pen = font.getLineOffset(kLine, 0, kWidth);
    // The pixman glyph cache must be frozen while it is looked up and filled, and thawed
    // afterwards.
    pixman_glyph_cache_freeze(glyphCache);
    for (const char* p = kLine; *p; ++p) {
        // Each byte is taken as a code point, which holds because the line is plain ASCII.
        const auto codePoint = static_cast<uint32_t>(static_cast<unsigned char>(*p));
        const Bk::UIA::DETAIL::Glyph* glyph = cache->getGlyph(codePoint);
        // Adding 1 keeps every key nonzero; the address of fastest serves only as a distinct font
        // key.
        void* key = reinterpret_cast<void*>(static_cast<uintptr_t>(codePoint) + 1);
        const void* cached = pixman_glyph_cache_lookup(glyphCache, &fastest, key);
        // Glyphs with zero width, such as the space, get no image and no entry, but the pen still
        // advances below.
        if (!cached && glyph->width > 0) {
            // pixman allocates the bits itself; rows are copied from the glyph's pitch into
            // pixman's stride.
            pixman_image_t* image = pixman_image_create_bits(PIXMAN_a8, glyph->width, glyph->rows, nullptr, 0);
            auto* bits = reinterpret_cast<uint8_t*>(pixman_image_get_data(image));
            const int stride = pixman_image_get_stride(image);
            for (int32_t row = 0; row < glyph->rows; ++row)
                std::copy_n(glyph->bitmap.data() + row * glyph->pitch, glyph->width, bits + row * stride);
            // The origin (−left, top) lines the bitmap's bearings up with the pen and baseline.
            // The cache holds its own reference, so the local one is released.
            cached = pixman_glyph_cache_insert(glyphCache, &fastest, key, -glyph->left, glyph->top, image);
            pixman_image_unref(image);
        }
        if (cached) glyphs.push_back({pen, baseline, cached});
        // The advance is in 64ths of a pixel, rounded to whole pixels: 448 becomes 7.
        pen += static_cast<int32_t>(std::rint(glyph->advance / 64.0));
    }
    pixman_glyph_cache_thaw(glyphCache);

    // Same background as the row above.
    std::vector<uint32_t> pixels(size_t{kWidth} * kHeight, 0xFFF0F0F0u);
    pixman_image_t* destination =
        pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixels.data(), kWidth * 4);
    const pixman_color_t colour{0x2020, 0x2828, 0x3030, 0xFFFF};
    pixman_image_t* source = pixman_image_create_solid_fill(&colour);
    const double start = threadTime();
    for (auto _ : state) {
        pixman_composite_glyphs_no_mask(PIXMAN_OP_OVER, source, destination, 0, 0, 0, 0, glyphCache,
                                        static_cast<int>(glyphs.size()), glyphs.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    Fastest::keep(fastest.pixman, (threadTime() - start) / double(state.iterations()));
    // The counter appears only once both rows have a time, so it needs the row above to have run
    // first.
    if (fastest.ours > 0 && fastest.pixman > 0) state.counters["ours/pixman"] = fastest.ours / fastest.pixman;
    pixman_image_unref(source);
    pixman_image_unref(destination);
    pixman_glyph_cache_destroy(glyphCache);
}
BENCHMARK(BM_TextLineWarmPixman);

} // namespace
