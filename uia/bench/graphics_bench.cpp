// Picture combining against pixman's OVER on a full window (627×335). The *Ratio rows time ours and
// pixman's alternately and report ours / pixman in the "ratio" counter.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "uia/monolith/src/picture.h"

using namespace Bk::UIA;

namespace {

// Both our pictures and the pixman images use this size; the pixman stride is kWidth * 4 bytes.
constexpr int32_t kWidth = 627;
constexpr int32_t kHeight = 335;

// Straight pixels with every kind of alpha: clear and opaque bands and a ramp between them.
uint32_t samplePixel(int32_t x, int32_t y) {
    // Bands 32 pixels wide repeat every 128: band 0 is clear, band 1 opaque, bands 2 and 3 ramp.
    // For example x = 70 falls in band 2, so at y = 0 alpha = 490 & 0xFF = 234.
    const uint32_t band = static_cast<uint32_t>(x / 32) % 4;
    const uint32_t alpha = band == 0 ? 0 : band == 1 ? 0xFF : static_cast<uint32_t>((x * 7 + y * 3) & 0xFF);
    const uint32_t r = static_cast<uint32_t>(x) & 0xFF;
    const uint32_t g = static_cast<uint32_t>(y) & 0xFF;
    const uint32_t b = static_cast<uint32_t>(x + y) & 0xFF;
    return alpha << 24 | r << 16 | g << 8 | b;
}

// pixman's a8r8g8b8 holds premultiplied colour, so its copy of the source is premultiplied with
// rounding. For example channel 200 at alpha 128: (25600 + 127) / 255 = 100.
uint32_t premultiply(uint32_t p) {
    const uint32_t a = p >> 24;
    auto channel = [&](int shift) { return (((p >> shift) & 0xFF) * a + 127) / 255 << shift; };
    return a << 24 | channel(16) | channel(8) | channel(0);
}

// Holds one scene for both sides: the same pixels and the same opaque grey destination, so the two
// results can be compared.
struct Scene {
    Picture source;   // full-window picture
    Picture panel;    // nine-patch source: 64×64, margins 16, rounded transparent corners
    Picture target;   // opaque destination
    std::vector<uint32_t> pixmanSource;
    std::vector<uint32_t> pixmanTarget;
    pixman_image_t* pixmanSourceImage = nullptr;
    pixman_image_t* pixmanTargetImage = nullptr;

    Scene() {
        source.resize(kWidth, kHeight);
        pixmanSource.resize(static_cast<size_t>(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint32_t p = samplePixel(x, y);
                source.getPixels()[y * kWidth + x] = p;
                pixmanSource[static_cast<size_t>(y) * kWidth + x] = premultiply(p);
            }
        panel.resize(64, 64);
        for (int32_t y = 0; y < 64; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                // cx and cy measure how far a pixel lies into a corner square. Pixels beyond
                // radius 16 (cx² + cy² > 256) are cleared: at (0, 0), 16² + 16² = 512, so that
                // pixel is clear. Inner pixels alternate between alpha 0xC0 and 0xFF by (x + y) %
                // 3.
                const int32_t cx = x < 16 ? 16 - x : x >= 48 ? x - 47 : 0;
                const int32_t cy = y < 16 ? 16 - y : y >= 48 ? y - 47 : 0;
                const uint32_t alpha = cx * cx + cy * cy > 256 ? 0 : (x + y) % 3 == 0 ? 0xC0 : 0xFF;
                panel.getPixels()[y * 64 + x] = alpha << 24 | 0x3060A0u;
            }
        panel.setHasTransparency(true);
        panel.setFixedVertical(true);
        panel.setFixedHorizontal(true);
        // The 16-pixel fixed margins match the corner radius, so the rounded corners stay unscaled
        // and only the middle bands stretch to the window.
        panel.setFixedTop(16);
        panel.setFixedBottom(16);
        panel.setFixedLeft(16);
        panel.setFixedRight(16);
        panel.findTransparentPatches();
        target.resize(kWidth, kHeight);
        // Opaque grey reads the same whether stored straight or premultiplied, so both
        // destinations start identical.
        target.fill(0xFF808080);
        pixmanTarget.assign(static_cast<size_t>(kWidth) * kHeight, 0xFF808080);
        // The pixman images work directly on the vectors' memory, so those vectors must not be
        // resized while the images exist.
        pixmanSourceImage =
            pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixmanSource.data(), kWidth * 4);
        pixmanTargetImage =
            pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight, pixmanTarget.data(), kWidth * 4);
    }
    ~Scene() {
        pixman_image_unref(pixmanSourceImage);
        pixman_image_unref(pixmanTargetImage);
    }

    // Each run blends onto whatever earlier runs left in target.
    void blend() { PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>().combine(target, 0, 0, source, 0); }
    void ninePatch() {
        PictureCombiner<PictureCombinerFunctors::BlendUsingAlpha>().combineStretched(target, {0, 0, kWidth, kHeight},
                                                                                     panel, 0);
    }
    void pixmanOver() {
        pixman_image_composite32(PIXMAN_OP_OVER, pixmanSourceImage, nullptr, pixmanTargetImage, 0, 0, 0, 0, 0, 0,
                                 kWidth, kHeight);
    }
};

// A function-local static: the scene is built on first use and shared by every row, so targets
// keep the results of earlier rows.
Scene& scene() {
    static Scene instance;
    return instance;
}

void BM_BlendUsingAlpha(benchmark::State& state) {
    for (auto _ : state) {
        scene().blend();
        // Keeps the combined pixels observable, so the blend cannot be optimised away.
        benchmark::DoNotOptimize(scene().target.getPixels());
    }
}
BENCHMARK(BM_BlendUsingAlpha)->Unit(benchmark::kMicrosecond);

void BM_NinePatch(benchmark::State& state) {
    for (auto _ : state) {
        scene().ninePatch();
        benchmark::DoNotOptimize(scene().target.getPixels());
    }
}
BENCHMARK(BM_NinePatch)->Unit(benchmark::kMicrosecond);

void BM_PixmanOver(benchmark::State& state) {
    for (auto _ : state) {
        scene().pixmanOver();
        benchmark::DoNotOptimize(scene().pixmanTarget.data());
    }
}
BENCHMARK(BM_PixmanOver)->Unit(benchmark::kMicrosecond);

// Timing ours and pixman back to back in each iteration exposes both to the same cache and clock
// conditions. Each counter is a mean in microseconds, so ours 150 µs against pixman 100 µs gives a
// ratio of 1.5.
template <void (Scene::*ours)()> void ratioAgainstPixman(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    Scene& s = scene();
    Clock::duration oursTime{}, pixmanTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        (s.*ours)();
        const auto t1 = Clock::now();
        s.pixmanOver();
        const auto t2 = Clock::now();
        oursTime += t1 - t0;
        pixmanTime += t2 - t1;
        // Forces pending stores to memory, so neither side's writes are dropped or merged across
        // iterations.
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations());
    const double oursUs = std::chrono::duration<double, std::micro>(oursTime).count() / n;
    const double pixmanUs = std::chrono::duration<double, std::micro>(pixmanTime).count() / n;
    state.counters["ours_us"] = oursUs;
    state.counters["pixman_us"] = pixmanUs;
    state.counters["ratio"] = oursUs / pixmanUs;
}

// Each ratio row instantiates the shared timer with one of our combining methods.
void BM_BlendUsingAlphaRatio(benchmark::State& state) { ratioAgainstPixman<&Scene::blend>(state); }
BENCHMARK(BM_BlendUsingAlphaRatio)->Unit(benchmark::kMicrosecond);

void BM_NinePatchRatio(benchmark::State& state) { ratioAgainstPixman<&Scene::ninePatch>(state); }
BENCHMARK(BM_NinePatchRatio)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs every registered row.
BENCHMARK_MAIN();
