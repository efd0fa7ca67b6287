// The window system's costs, run by hand: one full repaint of a 627x335 window that blits a
// picture, the blit alone, message round trips between two threads while other threads sleep in
// their own waits (which a post must not wake), and a send to another process's window.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bkplatform/desktop.h"
#include "bkplatform/windowing.h"
#include "windows.h"

namespace {

// The window system's own costs, unseen: no display, whatever DISPLAY says.
const bool g_unseen = [] { return setenv("BK_PRESENTER", "none", 1) == 0; }();

constexpr int kWidth = 627, kHeight = 335;

struct Picture {
    std::vector<uint32_t> bits = std::vector<uint32_t>(static_cast<size_t>(kWidth) * kHeight, 0xFF336699u);
    BITMAPINFO info{};
    Picture() {
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), kWidth, -kHeight, 1, 32, BI_RGB, 0, 1000, 1000, 0, 0};
    }
};

Picture& picture() {
    static Picture p;
    return p;
}

LRESULT CALLBACK paintingProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    if (m != WM_PAINT) return DefWindowProcW(hwnd, m, w, l);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    const RECT& r = ps.rcPaint;
    auto& p = picture();
    SetDIBitsToDevice(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, r.left, kHeight - r.top - (r.bottom - r.top),
                      0, kHeight, p.bits.data(), &p.info, DIB_RGB_COLORS);
    EndPaint(hwnd, &ps);
    return 0;
}

void BM_FullRepaint(benchmark::State& state) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = paintingProc;
    wc.lpszClassName = u"BkBenchPainted";
    RegisterClassW(&wc);
    RECT frame{0, 0, kWidth, kHeight};
    DWORD style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    HWND w = CreateWindowExW(0, u"BkBenchPainted", u"", style, 0, 0, frame.right - frame.left,
                             frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(w, SW_SHOWNA);
    Bk::Platform::Windowing::pumpUntilIdle();
    for (auto _ : state) {
        InvalidateRect(w, nullptr, FALSE);
        Bk::Platform::Windowing::pumpUntilIdle();
    }
    DestroyWindow(w);
    UnregisterClassW(u"BkBenchPainted", nullptr);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

// SetDIBitsToDevice of the whole picture alone: into a window's surface (which keeps its pixels
// opaque) and into a DIB section (which takes them as they are).
void BM_Blit(benchmark::State& state) {
    const bool toWindow = state.range(0) == 1;
    auto& p = picture();
    HWND w = nullptr;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    if (toWindow) {
        w = CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
        dc = GetDC(w);
    } else {
        void* bits = nullptr;
        bitmap = CreateDIBSection(nullptr, &p.info, DIB_RGB_COLORS, &bits, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        SelectObject(dc, bitmap);
    }
    for (auto _ : state)
        SetDIBitsToDevice(dc, 0, 0, kWidth, kHeight, 0, 0, 0, kHeight, p.bits.data(), &p.info, DIB_RGB_COLORS);
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
    if (toWindow) {
        ReleaseDC(w, dc);
        DestroyWindow(w);
    } else {
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
}
BENCHMARK(BM_Blit)->ArgName("window")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A post to another thread's window and its reply, while state.range(0) other threads sleep in
// GetMessageW on their own queues.
void BM_PostRoundTrip(benchmark::State& state) {
    std::vector<std::thread> sleepers;
    std::vector<DWORD> sleeperIds(static_cast<size_t>(state.range(0)));
    std::atomic<int> ready{0};
    for (auto& id : sleeperIds)
        sleepers.emplace_back([&id, &ready] {
            id = GetCurrentThreadId();
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            ++ready;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {}
        });
    DWORD self = GetCurrentThreadId();
    std::atomic<DWORD> echoId{0};
    std::thread echo([&] {
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        echoId = GetCurrentThreadId();
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) PostThreadMessageW(self, WM_USER, 0, 0);
    });
    while (!echoId || ready < state.range(0)) std::this_thread::yield();
    MSG msg;
    for (auto _ : state) {
        PostThreadMessageW(echoId, WM_USER, 0, 0);
        GetMessageW(&msg, nullptr, 0, 0);
    }
    PostThreadMessageW(echoId, WM_QUIT, 0, 0);
    echo.join();
    for (DWORD id : sleeperIds) PostThreadMessageW(id, WM_QUIT, 0, 0);
    for (auto& t : sleepers) t.join();
}
BENCHMARK(BM_PostRoundTrip)->Arg(0)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

// WM_COPYDATA with a path-sized block to a message-only window of another process, answered
// there on its GUI thread: the single-instance check's send.
void BM_CopyDataToAnotherProcess(benchmark::State& state) {
    Bk::Platform::Desktop::PrivateRuntimeDirectory runtime;
    int ready[2];
    if (pipe(ready) != 0) return state.SkipWithError("pipe");
    const pid_t child = fork();
    if (child == 0) {
        Bk::Platform::Desktop::useRuntimeDirectory(runtime.path);
        HWND w = CreateWindowExW(0, u"STATIC", u"BkBench.Instance", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const char byte = w ? 1 : 0;
        (void)!write(ready[1], &byte, 1);
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
        _exit(0);
    }
    char byte = 0;
    (void)!read(ready[0], &byte, 1);
    HWND other = FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", u"BkBench.Instance");
    if (!byte || !other) state.SkipWithError("no other process");
    std::u16string path = u"C:\\home\\user\\Downloads\\dravon-mk3-1.3.9.fw";
    COPYDATASTRUCT data{10003, static_cast<DWORD>((path.size() + 1) * 2), path.data()};
    for (auto _ : state) benchmark::DoNotOptimize(SendMessageW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}
BENCHMARK(BM_CopyDataToAnotherProcess)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
