// Update and damage regions, run by hand: 1,000 random rectangles added to a region the size of a
// 627x335 client area (the rectangles it ends with as a counter), and one frame of a window whose
// paint blits each of 1,000 invalidated rectangles (the rectangles the presenter is handed, one
// put each, as a counter).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "user32/presenter.h"
#include "user32/region.h"
#include "windows.h"

namespace {

using Bk::Platform::User::Region;

constexpr int kWidth = 627, kHeight = 335;

// Widget-sized rectangles anywhere in the client area, the same ones on every run.
std::vector<RECT> randomRects(size_t n) {
    std::mt19937 random(5);
    auto uniform = [&](int lo, int hi) { return static_cast<LONG>(std::uniform_int_distribution<int>(lo, hi)(random)); };
    std::vector<RECT> rects;
    for (size_t i = 0; i < n; ++i) {
        const LONG x = uniform(0, kWidth - 1), y = uniform(0, kHeight - 1);
        rects.push_back({x, y, std::min<LONG>(kWidth, x + uniform(1, 64)), std::min<LONG>(kHeight, y + uniform(1, 32))});
    }
    return rects;
}

void BM_RegionRandomAdds(benchmark::State& state) {
    const auto rects = randomRects(static_cast<size_t>(state.range(0)));
    size_t count = 0;
    for (auto _ : state) {
        Region region;
        for (const RECT& r : rects) region.add(r);
        count = region.rects().size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["rects"] = static_cast<double>(count);
}
BENCHMARK(BM_RegionRandomAdds)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Counts the rectangles of each present.
class CountingPresenter : public Bk::Platform::User::Presenter {
public:
    size_t presents = 0, rects = 0;
    void present(HWND, const std::vector<RECT>& changed) override {
        ++presents;
        rects += changed.size();
    }
};

LRESULT CALLBACK blittingProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProcW(hwnd, m, w, l);
    static const std::vector<uint32_t> bits(static_cast<size_t>(kWidth) * kHeight, 0xFF204080u);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    // Each damaged piece on its own, as a toolkit paints its dirty widgets.
    for (const RECT& r : randomRects(1000))
        SetDIBitsToDevice(dc, r.left, r.top, DWORD(r.right - r.left), DWORD(r.bottom - r.top), r.left,
                          kHeight - r.bottom, 0, kHeight, bits.data(), &info, DIB_RGB_COLORS);
    EndPaint(hwnd, &ps);
    return 0;
}

void BM_FramePuts(benchmark::State& state) {
    auto counting = std::make_shared<CountingPresenter>();
    Bk::Platform::User::installPresenter(counting);
    WNDCLASSW wc{};
    wc.lpfnWndProc = blittingProc;
    wc.lpszClassName = u"BkBenchBlitting";
    RegisterClassW(&wc);
    HWND w = CreateWindowExW(0, u"BkBenchBlitting", u"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr,
                             nullptr);
    ShowWindow(w, SW_SHOWNA);
    const auto invalid = randomRects(1000);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    counting->presents = counting->rects = 0;
    for (auto _ : state) {
        for (const RECT& r : invalid) InvalidateRect(w, &r, FALSE);
        UpdateWindow(w);
    }
    state.counters["puts/frame"] =
        counting->presents ? static_cast<double>(counting->rects) / static_cast<double>(counting->presents) : 0;
    DestroyWindow(w);
    UnregisterClassW(u"BkBenchBlitting", nullptr);
    Bk::Platform::User::installPresenter(nullptr);
}
BENCHMARK(BM_FramePuts)->Unit(benchmark::kMicrosecond);

} // namespace
