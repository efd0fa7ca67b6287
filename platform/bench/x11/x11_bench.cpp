// The presenter on a private Xvfb, with a 627x335 window whose paint blits a picture:
// - FirstFrame: from the start of a new process to its first frame presented and synchronised
//   with the server (the process started anew for each iteration); PeakRSS_MiB at that moment;
// - FullRepaint: invalidate, WM_PAINT, blit, presented and synchronised with the server;
// - PartRepaint: the same for a 64x64 part;
// - Idle5s: five seconds with the window open: the process's CPU time and the repaints.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bkplatform/windowing.h"
#include "bkplatform/x11.h"

namespace {

using namespace Bk::Platform;

// The client area's size; openWindow grows the outer window around it so the client is exactly
// 627x335.
constexpr int kWidth = 627, kHeight = 335;
constexpr DWORD kFixedFrame = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Built once, on first use, as a lambda-initialised static and then shared by every paint. Each
// pixel's value is worked out from its x and y, each masked to its low 8 bits.
std::vector<uint32_t>& picture() {
    static std::vector<uint32_t> p = [] {
        std::vector<uint32_t> v(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                v[size_t(y) * kWidth + size_t(x)] =
                    0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x40;
        return v;
    }();
    return p;
}

// Counts WM_PAINT messages handled in this process; Idle5s reads it before and after its wait.
int g_paints = 0;

LRESULT CALLBACK pictureProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        ++g_paints;
        BITMAPINFO info{};
        // A negative height makes the bitmap top-down, so row 0 of the picture is the top row of
        // the window.
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        const RECT& r = ps.rcPaint;
        // Only the invalid rectangle is copied. The source row is counted from the picture's
        // bottom: a full repaint has r.bottom 335, giving 0, and PartRepaint's rectangle has
        // bottom 264, giving 71.
        SetDIBitsToDevice(dc, r.left, r.top, DWORD(r.right - r.left), DWORD(r.bottom - r.top), r.left,
                          kHeight - r.bottom, 0, kHeight, picture().data(), &info, DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Returning 1 reports the background as erased, so nothing is drawn before the blit.
    if (message == WM_ERASEBKGND) return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND openWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = pictureProc;
    wc.lpszClassName = u"BkBenchWindow";
    RegisterClassW(&wc);
    RECT frame{0, 0, kWidth, kHeight};
    // Turns the client rectangle into the outer window's size for this style, with no menu and no
    // extended style.
    AdjustWindowRectEx(&frame, kFixedFrame, FALSE, 0);
    HWND hwnd = CreateWindowExW(0, u"BkBenchWindow", u"Dravon MK3 Updater", kFixedFrame, CW_USEDEFAULT,
                                CW_USEDEFAULT, frame.right - frame.left, frame.bottom - frame.top, nullptr,
                                nullptr, nullptr, nullptr);
    // Shows the window without activating it. UpdateWindow then paints it at once, and
    // syncPresenter waits for the server, so the first frame is on screen on return.
    ShowWindow(hwnd, SW_SHOWNA);
    UpdateWindow(hwnd);
    X11::syncPresenter();
    return hwnd;
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB; for example, 51200 becomes
// 50.
double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The child of FirstFrame: opens the window, then reports its peak resident memory on fd 3.
int firstFrameChild() {
    openWindow();
    const double rss = peakResidentMiB();
    // Fd 3 is the write end of the parent's pipe, put there by posix_spawn_file_actions_adddup2. A
    // short write gives exit status 1.
    if (write(3, &rss, sizeof(rss)) != sizeof(rss)) return 1;
    return 0;
}

// Set from argv[0] in main and used as the path to spawn, so each child runs this same program.
std::string g_self;

void FirstFrame(benchmark::State& state) {
    double rss = 0;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, the pipe's write end becomes fd 3, where firstFrameChild writes.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        const char* argv[] = {g_self.c_str(), "--first-frame-child", nullptr};
        pid_t pid;
        // Timing starts before the spawn, so it covers process start-up, opening the window and
        // the synchronised first frame.
        const auto start = std::chrono::steady_clock::now();
        const int spawned =
            posix_spawn(&pid, g_self.c_str(), &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The parent closes its own write end, so a child that exits without writing ends the read
        // with 0 bytes rather than blocking on the parent's copy.
        close(fds[1]);
        const bool reported = spawned == 0 && read(fds[0], &rss, sizeof(rss)) == sizeof(rss);
        // The clock stops when the report arrives; the child's exit and waitpid are not timed.
        const auto end = std::chrono::steady_clock::now();
        close(fds[0]);
        int status = 0;
        // Reaps the child even when it reported nothing, but only if it was spawned.
        if (spawned == 0) waitpid(pid, &status, 0);
        if (!reported) {
            state.SkipWithError("the child presented no frame");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    // Only the last iteration's peak RSS is reported.
    state.counters["PeakRSS_MiB"] = rss;
}
BENCHMARK(FirstFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

HWND g_window = nullptr;

void FullRepaint(benchmark::State& state) {
    for (auto _ : state) {
        // A null rectangle invalidates the whole client area, and FALSE asks for no erase.
        // UpdateWindow delivers the WM_PAINT at once, and syncPresenter waits until the server has
        // the frame.
        InvalidateRect(g_window, nullptr, FALSE);
        UpdateWindow(g_window);
        X11::syncPresenter();
    }
}
BENCHMARK(FullRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same for a 64x64 part, the size of a progress wheel.
void PartRepaint(benchmark::State& state) {
    // 104 - 40 and 264 - 200 give a 64x64 square.
    const RECT part{40, 200, 104, 264};
    for (auto _ : state) {
        InvalidateRect(g_window, &part, FALSE);
        UpdateWindow(g_window);
        X11::syncPresenter();
    }
}
BENCHMARK(PartRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system time; the two microsecond fields are summed before being scaled to
    // seconds.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Idle5s(benchmark::State& state) {
    // Handles messages left by earlier benchmarks first, so they are not counted as idle repaints.
    Windowing::pumpUntilIdle();
    for (auto _ : state) {
        const int paints = g_paints;
        const double cpu = cpuSeconds();
        // The window thread waits for messages that do not come.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5000, QS_ALLINPUT);
        state.counters["CPU_ms"] = (cpuSeconds() - cpu) * 1000.0;
        state.counters["Repaints"] = g_paints - paints;
    }
}
BENCHMARK(Idle5s)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // This is checked before anything else, so a spawned child opens its window on the display
    // inherited through the environment.
    if (argc > 1 && std::strcmp(argv[1], "--first-frame-child") == 0) return firstFrameChild();
    g_self = argv[0];
    X11::XvfbServer server;
    if (server.display.empty()) {
        std::fprintf(stderr, "x11_bench: %s\n", server.error.c_str());
        return 1;
    }
    // Set in this process's environment before any benchmark runs, so FirstFrame's children
    // receive it through environ. The same is true of removing BK_PRESENTER.
    setenv("DISPLAY", server.display.c_str(), 1);
    unsetenv("BK_PRESENTER");
    // The shared window must exist before the benchmarks run; FullRepaint, PartRepaint and Idle5s
    // all use g_window.
    g_window = openWindow();
    if (!X11::presenterOnDisplay()) {
        std::fprintf(stderr, "x11_bench: the window is not on the display\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window is destroyed before the presenter is closed.
    DestroyWindow(g_window);
    X11::closePresenter();
    return 0;
}
