// Bk::GP::Region beside pixman's region32 on the same inputs: unite, intersect and building a
// region rectangle by rectangle, for regions of 10, 100 and 1,000 rectangles. Each pixman row
// carries the ratio ours/pixman as a counter, and a summary of the ratios is printed at exit;
// run with --benchmark_repetitions=5 (or more) on a busy machine.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "common/region.h"

using Bk::GP::Rect;
using Bk::GP::Region;

namespace {

// Rows of aligned cells, each holding one jittered rectangle: a banded region of exactly n nodes.
// The second input is offset by half a cell so that its bands cut across the first one's.
std::vector<Rect> makeRects(int n, bool second) {
    const int rows = n == 10 ? 2 : n == 100 ? 10 : 25;
    const int columns = n / rows;
    std::mt19937 random(second ? 7u : 3u);
    auto jitter = [&](int range) { return std::uniform_int_distribution<int>(0, range)(random); };
    const int dx = second ? 15 : 0;
    const int dy = second ? 20 : 0;
    std::vector<Rect> rects;
    for (int row = 0; row < rows; ++row) {
        const int top = row * 40 + dy + jitter(5);
        const int bottom = row * 40 + dy + 30 + jitter(5);
        for (int column = 0; column < columns; ++column) {
            const int left = column * 40 + dx + jitter(8);
            rects.push_back({left, top, column * 40 + dx + 24 + jitter(10), bottom});
        }
    }
    return rects;
}

void fill(Region& region, const std::vector<Rect>& rects) {
    for (const Rect& r : rects)
        region.addRect(r);
}

void fill(pixman_region32_t& region, const std::vector<Rect>& rects) {
    std::vector<pixman_box32_t> boxes;
    for (const Rect& r : rects)
        boxes.push_back({r.left, r.top, r.right, r.bottom});
    pixman_region32_init_rects(&region, boxes.data(), static_cast<int>(boxes.size()));
}

// The fastest run of each row (nanoseconds per iteration, thread CPU time) over every run the
// framework makes, repetitions included, so that load elsewhere on the machine weighs little.
struct Fastest {
    std::map<std::string, double> ours;
    std::map<std::string, double> pixman;

    static void keep(std::map<std::string, double>& rows, const std::string& row, double ns) {
        auto [at, added] = rows.emplace(row, ns);
        if (!added) at->second = std::min(at->second, ns);
    }
    double ratio(const std::string& row) const {
        const auto o = ours.find(row);
        const auto p = pixman.find(row);
        return o == ours.end() || p == pixman.end() || p->second <= 0 ? 0 : o->second / p->second;
    }
    ~Fastest() {
        if (pixman.empty()) return;
        std::printf("\nours/pixman, fastest runs (target <= 2.0)\n");
        for (const auto& [row, ns] : pixman)
            std::printf("  %-16s ours %10.0f ns  pixman %10.0f ns  ratio %5.2f\n", row.c_str(),
                        ours.count(row) ? ours.at(row) : 0.0, ns, ratio(row));
    }
};
Fastest fastest;

// Times the loop itself in the thread's CPU time; the framework keeps its own figures.
class LoopTimer {
public:
    explicit LoopTimer(benchmark::State& state) : state(state), start(threadTime()) {}
    double nanosecondsPerIteration() const { return (threadTime() - start) / double(state.iterations()); }

private:
    static double threadTime() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
    }
    benchmark::State& state;
    double start;
};

std::string rowName(const char* operation, benchmark::State& state) {
    return std::string(operation) + "/" + std::to_string(state.range(0));
}

void recordOurs(const char* operation, benchmark::State& state, double ns) {
    Fastest::keep(fastest.ours, rowName(operation, state), ns);
}

void recordPixman(const char* operation, benchmark::State& state, double ns) {
    const std::string row = rowName(operation, state);
    Fastest::keep(fastest.pixman, row, ns);
    state.counters["ours/pixman"] = fastest.ratio(row);
}

struct PoolScope {
    PoolScope() { Region::acquirePool(); }
    ~PoolScope() { Region::releasePool(); }
};

template <bool Unite> void oursBinary(benchmark::State& state) {
    PoolScope pool;
    const int n = static_cast<int>(state.range(0));
    Region a;
    Region b;
    Region result;
    fill(a, makeRects(n, false));
    fill(b, makeRects(n, true));
    LoopTimer timer(state);
    for (auto _ : state) {
        if (Unite)
            Region::unite(result, a, b);
        else
            Region::intersect(result, a, b);
        benchmark::DoNotOptimize(result.getNodeCount());
    }
    recordOurs(Unite ? "unite" : "intersect", state, timer.nanosecondsPerIteration());
    state.counters["rects"] = result.getNodeCount();
}

template <bool Unite> void pixmanBinary(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    pixman_region32_t a;
    pixman_region32_t b;
    pixman_region32_t result;
    fill(a, makeRects(n, false));
    fill(b, makeRects(n, true));
    pixman_region32_init(&result);
    LoopTimer timer(state);
    for (auto _ : state) {
        if (Unite)
            pixman_region32_union(&result, &a, &b);
        else
            pixman_region32_intersect(&result, &a, &b);
        benchmark::DoNotOptimize(result.data);
    }
    recordPixman(Unite ? "unite" : "intersect", state, timer.nanosecondsPerIteration());
    state.counters["rects"] = pixman_region32_n_rects(&result);
    pixman_region32_fini(&result);
    pixman_region32_fini(&b);
    pixman_region32_fini(&a);
}

// The rectangles of the first input in a shuffled order, added one at a time to an empty region.
std::vector<Rect> shuffledRects(int n) {
    std::vector<Rect> rects = makeRects(n, false);
    std::shuffle(rects.begin(), rects.end(), std::mt19937(11u));
    return rects;
}

void BM_AddRect_Ours(benchmark::State& state) {
    PoolScope pool;
    const std::vector<Rect> rects = shuffledRects(static_cast<int>(state.range(0)));
    uint32_t nodes = 0;
    LoopTimer timer(state);
    for (auto _ : state) {
        Region region;
        for (const Rect& r : rects)
            region.addRect(r);
        nodes = region.getNodeCount();
        benchmark::DoNotOptimize(nodes);
    }
    recordOurs("addRect", state, timer.nanosecondsPerIteration());
    state.counters["rects"] = nodes;
}

void BM_AddRect_Pixman(benchmark::State& state) {
    const std::vector<Rect> rects = shuffledRects(static_cast<int>(state.range(0)));
    int boxes = 0;
    LoopTimer timer(state);
    for (auto _ : state) {
        pixman_region32_t region;
        pixman_region32_init(&region);
        for (const Rect& r : rects)
            pixman_region32_union_rect(&region, &region, r.left, r.top, uint32_t(r.right - r.left),
                                       uint32_t(r.bottom - r.top));
        boxes = pixman_region32_n_rects(&region);
        benchmark::DoNotOptimize(boxes);
        pixman_region32_fini(&region);
    }
    recordPixman("addRect", state, timer.nanosecondsPerIteration());
    state.counters["rects"] = boxes;
}

void BM_Unite_Ours(benchmark::State& state) {
    oursBinary<true>(state);
}
void BM_Unite_Pixman(benchmark::State& state) {
    pixmanBinary<true>(state);
}
void BM_Intersect_Ours(benchmark::State& state) {
    oursBinary<false>(state);
}
void BM_Intersect_Pixman(benchmark::State& state) {
    pixmanBinary<false>(state);
}

} // namespace

// Each pixman row right after ours, so that it can report the ratio.
BENCHMARK(BM_Unite_Ours)->Arg(10);
BENCHMARK(BM_Unite_Pixman)->Arg(10);
BENCHMARK(BM_Unite_Ours)->Arg(100);
BENCHMARK(BM_Unite_Pixman)->Arg(100);
BENCHMARK(BM_Unite_Ours)->Arg(1000);
BENCHMARK(BM_Unite_Pixman)->Arg(1000);
BENCHMARK(BM_Intersect_Ours)->Arg(10);
BENCHMARK(BM_Intersect_Pixman)->Arg(10);
BENCHMARK(BM_Intersect_Ours)->Arg(100);
BENCHMARK(BM_Intersect_Pixman)->Arg(100);
BENCHMARK(BM_Intersect_Ours)->Arg(1000);
BENCHMARK(BM_Intersect_Pixman)->Arg(1000);
BENCHMARK(BM_AddRect_Ours)->Arg(10);
BENCHMARK(BM_AddRect_Pixman)->Arg(10);
BENCHMARK(BM_AddRect_Ours)->Arg(100);
BENCHMARK(BM_AddRect_Pixman)->Arg(100);
BENCHMARK(BM_AddRect_Ours)->Arg(1000);
BENCHMARK(BM_AddRect_Pixman)->Arg(1000);
