// The paint cycle, device contexts and blits into a window's retained surface, and what the
// presenter hears.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>

#include "user32/presenter.h"
#include "window_fixture.h"

using namespace Bk::Platform;
using namespace WindowTesting;

namespace {

// Remembers what the window system told it.
class RecordingPresenter : public User::Presenter {
public:
    // Each callback's name in arrival order, such as "moved 294x171"; take() empties it.
    std::vector<std::string> calls;
    // Every rectangle handed to present. take() does not clear it, so a test can see every frame
    // presented since the window was made.
    std::vector<RECT> presented;
    User::PresentedWindow lastCreated;
    std::mutex lock;

    void note(std::string s) {
        std::lock_guard g(lock);
        calls.push_back(std::move(s));
    }
    void created(const User::PresentedWindow& w) override {
        lastCreated = w;
        note("created");
    }
    void destroyed(HWND) override { note("destroyed"); }
    void titleChanged(HWND, const std::u16string&) override { note("title"); }
    void iconChanged(HWND, HICON, HICON) override { note("icon"); }
    void showStateChanged(HWND, Windowing::ShowState s, bool activate) override {
        // Indexed by ShowState's integer value, so the order here must match that enum's order.
        static const char* names[] = {"hidden", "normal", "minimized", "maximized"};
        note(std::string("show ") + names[static_cast<int>(s)] + (activate ? " activate" : ""));
    }
    void moved(HWND, const RECT&, const RECT& client) override {
        note("moved " + std::to_string(client.right - client.left) + "x" + std::to_string(client.bottom - client.top));
    }
    void raised(HWND, bool activate) override { note(activate ? "raised activate" : "raised"); }
    void present(HWND, const std::vector<RECT>& rects) override {
        std::lock_guard g(lock);
        calls.push_back("present");
        presented.insert(presented.end(), rects.begin(), rects.end());
    }
    void captureChanged(HWND holder) override { note(holder ? "grab" : "ungrab"); }
    // Hands back the calls so far and leaves the list empty, so a test can drop setup calls before
    // the part it checks.
    std::vector<std::string> take() {
        std::lock_guard g(lock);
        return std::exchange(calls, {});
    }
};

class PaintTest : public WindowSystemTest {
protected:
    // The recorder is installed for every test and removed afterwards, so no presenter outlives
    // the fixture that installed it.
    PaintTest() { User::installPresenter(recorder); }
    ~PaintTest() override { User::installPresenter(nullptr); }

    // A client area of w x h at (100, 100) in a popup window.
    HWND window(int w, int h, Answer answer = {}, DWORD style = WS_POPUP | WS_VISIBLE) {
        // WS_POPUP adds no frame, so the rectangle given is also the client area.
        return make(style, {100, 100, 100 + w, 100 + h}, std::move(answer));
    }

    std::shared_ptr<RecordingPresenter> recorder = std::make_shared<RecordingPresenter>();
};

// A w x h 32-bit DIB whose row r (counted from the top of the picture) is filled with 0xFF000000 | r.
struct Picture {
    int w, h;
    bool bottomUp;
    std::vector<uint32_t> bits;
    BITMAPINFO info{};

    Picture(int w, int h, bool bottomUp, bool withBits = true)
        : w(w), h(h), bottomUp(bottomUp), bits(withBits ? static_cast<size_t>(w) * h : 0) {
        // Row r, counted from the top, is stored at memory row h - 1 - r when bottom-up, so each
        // picture row r reads 0xFF000000 | r in either layout. With h = 40, top row 0 is memory
        // row 39.
        for (int r = 0; withBits && r < h; ++r)
            for (int x = 0; x < w; ++x) bits[static_cast<size_t>(bottomUp ? h - 1 - r : r) * w + x] = 0xFF000000u | r;
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = bottomUp ? h : -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
    }
};

// Gives every surface two buffers, as a presenter sharing memory with its display server does, and
// plays that server: a present copies the rectangles into `screen` from the buffer given, which
// the server then reads until the buffer is waited for again.
class SharingPresenter : public User::Presenter {
public:
    struct Buffer : User::SurfaceBuffer {
        // The base starts with no memory and is then pointed at this buffer's own vector; the
        // vector is never resized, so words_ stays valid.
        explicit Buffer(size_t words) : SurfaceBuffer(nullptr), memory(words) { words_ = memory.data(); }
        // The server has finished reading: the snapshot is dropped, so later writes to this buffer
        // no longer count as spoiling it.
        void awaitServer() override { readFrom.reset(); }
        std::vector<uint32_t> memory;
        std::optional<std::vector<uint32_t>> readFrom; // as the server saw it, while it may read it
    };

    std::shared_ptr<User::Surface> surface;
    std::vector<uint32_t> screen;
    std::array<Buffer*, 2> buffers{};
    // Sticky: set once any put finds its buffer changed since the server began reading it, and
    // never cleared.
    bool spoiled = false;

    void created(const User::PresentedWindow& w) override { surface = w.surface; }
    // The first present to a single-buffered surface gives it two buffers of width x height words
    // and clears the screen. Every present then copies the given rectangles from the buffer that
    // surface->present() returns.
    void present(HWND, const std::vector<RECT>& rects) override {
        std::lock_guard g(surface->lock);
        if (!surface->doubleBuffered()) {
            const size_t words =
                static_cast<size_t>(surface->width()) * static_cast<size_t>(surface->height());
            auto first = std::make_unique<Buffer>(words), second = std::make_unique<Buffer>(words);
            buffers = {first.get(), second.get()};
            surface->useBuffers(std::move(first), std::move(second));
            screen.assign(words, 0);
        }
        put(surface->present(), rects);
    }
    // An Expose of the whole window.
    void expose() {
        // Redraws the whole window from the buffer that surface->shown() returns, without a new
        // present.
        std::lock_guard g(surface->lock);
        put(surface->shown(), {RECT{0, 0, surface->width(), surface->height()}});
    }
    // Whether a buffer changed while the server may have been reading it.
    bool writtenWhileRead() const {
        return spoiled || std::any_of(buffers.begin(), buffers.end(), [](Buffer* b) {
                   return b && b->readFrom && *b->readFrom != b->memory;
               });
    }

private:
    // If the buffer's snapshot is still held, meaning the server was not yet awaited, any change
    // since then sets spoiled. The rectangles are then copied into screen with alpha forced
    // opaque, and a fresh snapshot is taken.
    void put(User::SurfaceBuffer& from, const std::vector<RECT>& rects) {
        auto& buffer = static_cast<Buffer&>(from);
        spoiled |= buffer.readFrom && *buffer.readFrom != buffer.memory;
        const auto width = static_cast<size_t>(surface->width());
        for (const RECT& r : rects)
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x)
                    screen[static_cast<size_t>(y) * width + static_cast<size_t>(x)] =
                        buffer.memory[static_cast<size_t>(y) * width + static_cast<size_t>(x)] | 0xFF000000u;
        buffer.readFrom = buffer.memory;
    }
};

// A window painted by FillRect through GetDC, with the pixels it should show.
struct FilledWindow {
    HWND hwnd;
    int width, height;
    // Relies on width and height being declared before it, so an aggregate such as {hwnd, 40, 30}
    // sets them before this vector is sized.
    std::vector<uint32_t> expected =
        std::vector<uint32_t>(static_cast<size_t>(width) * static_cast<size_t>(height));

    // Fills through `dc`, presented when it is released.
    void fill(HDC dc, RECT r, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        for (LONG y = r.top; y < r.bottom; ++y)
            for (LONG x = r.left; x < r.right; ++x)
                expected[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                    0xFF000000u | static_cast<uint32_t>(GetRValue(color)) << 16 |
                    static_cast<uint32_t>(GetGValue(color)) << 8 | GetBValue(color);
    }
    void fill(RECT r, COLORREF color) {
        HDC dc = GetDC(hwnd);
        fill(dc, r, color);
        ReleaseDC(hwnd, dc);
    }
};

TEST_F(PaintTest, InvalidationsCoalesceIntoOnePaintOfTheirBounds) {
    std::vector<RECT> painted;
    HWND w = window(200, 100, [&](HWND h, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        painted.push_back(ps.rcPaint);
        EndPaint(h, &ps);
        return 0;
    });
    // The first pump delivers the paint the shown window asks for. It is cleared so that only the
    // two invalidations below count.
    Windowing::pumpUntilIdle();
    painted.clear();
    RECT a{10, 10, 20, 20}, b{50, 40, 60, 90};
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    RECT bounds;
    // The update rectangle is the bounds of both: a (10, 10, 20, 20) and b (50, 40, 60, 90) give
    // (10, 10, 60, 90).
    EXPECT_TRUE(GetUpdateRect(w, &bounds, FALSE));
    EXPECT_EQ(bounds.left, 10);
    EXPECT_EQ(bounds.bottom, 90);
    // Both invalidations come out as a single WM_PAINT whose rcPaint is those same bounds.
    EXPECT_EQ(Windowing::pumpUntilIdle(), 1u);
    ASSERT_EQ(painted.size(), 1u);
    EXPECT_EQ(painted[0].top, 10);
    EXPECT_EQ(painted[0].right, 60);
    EXPECT_FALSE(GetUpdateRect(w, &bounds, FALSE)) << "BeginPaint validated";

    // Validating a part leaves the rest; a rectangle outside the client area is cut to it.
    RECT all{-50, -50, 500, 500}, top{0, 0, 200, 50};
    // Cut to the client, all becomes (0, 0, 200, 100); with the top half validated, the bounds
    // left are (0, 50, 200, 100).
    InvalidateRect(w, &all, FALSE);
    ValidateRect(w, &top);
    GetUpdateRect(w, &bounds, FALSE);
    EXPECT_EQ(bounds.top, 50);
    EXPECT_EQ(bounds.right, 200);
    ValidateRect(w, nullptr);
    EXPECT_EQ(Windowing::pumpUntilIdle(), 0u);
}

TEST_F(PaintTest, HiddenWindowsCollectTheirRegionAndPaintOnceShown) {
    int paints = 0;
    HWND w = window(50, 50, [&](HWND, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m == WM_PAINT) ++paints;
        return std::nullopt;
    }, WS_POPUP);
    // The hidden window queues no paint, yet it keeps the region for when it is shown.
    InvalidateRect(w, nullptr, FALSE);
    EXPECT_EQ(Windowing::pumpUntilIdle(), 0u);
    ShowWindow(w, SW_SHOWNA);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(paints, 1) << "and the default procedure validated it";
    ShowWindow(w, SW_MINIMIZE);
    InvalidateRect(w, nullptr, FALSE);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(paints, 1) << "nor while minimised";
}

TEST_F(PaintTest, UpdateWindowPaintsAtOnceThroughASend) {
    HWND w = window(50, 50);
    Windowing::pumpUntilIdle();
    Windowing::logMessages(w);
    InvalidateRect(w, nullptr, FALSE);
    // UpdateWindow sends WM_PAINT at once instead of leaving it to the pump: the log holds one
    // WM_PAINT not marked dispatched. The second call finds the region already validated.
    UpdateWindow(w);
    auto log = Windowing::messageLog(w);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].message, static_cast<UINT>(WM_PAINT));
    EXPECT_FALSE(log[0].dispatched);
    UpdateWindow(w);
    EXPECT_EQ(Windowing::messageLog(w).size(), 1u) << "nothing left to paint";
    Windowing::clearMessageLog(w);
}

// BK_PAINT_LOG, read when a process first paints: each case runs in a child process.
TEST_F(PaintTest, PaintLogHasALinePerPaintAndTimerDispatch) {
    // The threadsafe style starts the child as a fresh process that reads BK_PAINT_LOG anew; the
    // parent may already have painted and read it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A path already set is kept. Otherwise a file in the temporary directory, named by process
    // id, is used, and the child inherits the variable.
    if (!std::getenv("BK_PAINT_LOG"))
        setenv("BK_PAINT_LOG", (testing::TempDir() + "bk_paint_log_" + std::to_string(getpid())).c_str(), 1);
    const std::string file = std::getenv("BK_PAINT_LOG");
    // Removing the file first ensures that only the child's lines are read.
    std::remove(file.c_str());
    // The child paints twice: the whole newly shown 40x30 window, then the 10x10 part that
    // UpdateWindow paints. It then dispatches a WM_TIMER. std::_Exit ends it without running
    // destructors or the fixture's cleanup.
    auto paintTwiceAndTick = [this] {
        HWND w = window(40, 30);
        Windowing::pumpUntilIdle();
        RECT part{5, 6, 15, 16};
        InvalidateRect(w, &part, FALSE);
        UpdateWindow(w);
        MSG tick{w, WM_TIMER, 1, 0, 0, {}};
        DispatchMessageW(&tick);
        DestroyWindow(w);
        std::_Exit(0);
    };
    EXPECT_EXIT(paintTwiceAndTick(), testing::ExitedWithCode(0), "");
    struct Line {
        char kind;
        std::array<long long, 6> v;
    };
    std::ifstream in(file);
    std::vector<Line> lines;
    Line l;
    // Each line is a kind letter and six numbers, the last four being a rectangle; reading stops
    // at the first line that does not parse.
    while (in >> l.kind >> l.v[0] >> l.v[1] >> l.v[2] >> l.v[3] >> l.v[4] >> l.v[5])
        lines.push_back(l);
    ASSERT_EQ(lines.size(), 3u);
    auto rect = [](const Line& l) { return std::array<long long, 4>{l.v[2], l.v[3], l.v[4], l.v[5]}; };
    EXPECT_EQ(lines[0].kind, 'P');
    EXPECT_EQ(rect(lines[0]), (std::array<long long, 4>{0, 0, 40, 30}));
    EXPECT_EQ(lines[1].kind, 'P');
    EXPECT_EQ(rect(lines[1]), (std::array<long long, 4>{5, 6, 15, 16}));
    EXPECT_EQ(lines[2].kind, 'T');
    EXPECT_EQ(rect(lines[2]), (std::array<long long, 4>{0, 0, 0, 0}));
    // The timer line's first number is not below the second paint's, and the second paint's second
    // number is not negative.
    EXPECT_GE(lines[2].v[0], lines[1].v[0]);
    EXPECT_GE(lines[1].v[1], 0);
    std::remove(file.c_str());
    unsetenv("BK_PAINT_LOG");
}

TEST_F(PaintTest, ErasingUsesTheClassBrushWithinTheUpdateRegion) {
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hbrBackground = red;
    wc.lpszClassName = u"BkBrushedWindow";
    ASSERT_NE(RegisterClassW(&wc), 0);
    HWND w = CreateWindowExW(0, u"BkBrushedWindow", u"", WS_POPUP | WS_VISIBLE, 0, 0, 40, 40, nullptr, nullptr,
                             nullptr, nullptr);
    Windowing::pumpUntilIdle();
    // The first paint erases the whole client with the class brush, so even the far corner (39,
    // 39) is opaque red.
    EXPECT_EQ(Windowing::clientPixels(w).at(39, 39), 0xFFFF0000u);

    // Paint the surface green, then invalidate two corners with erasing: only they turn red.
    HDC dc = GetDC(w);
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    RECT all{0, 0, 40, 40};
    FillRect(dc, &all, green);
    ReleaseDC(w, dc);
    RECT a{0, 0, 10, 10}, b{30, 30, 40, 40};
    // TRUE asks for erasing. The two corners' bounds cover the whole 40x40 client, but only the
    // region itself is erased.
    InvalidateRect(w, &a, TRUE);
    InvalidateRect(w, &b, TRUE);
    Windowing::pumpUntilIdle();
    auto pixels = Windowing::clientPixels(w);
    EXPECT_EQ(pixels.at(5, 5), 0xFFFF0000u);
    EXPECT_EQ(pixels.at(35, 35), 0xFFFF0000u);
    EXPECT_EQ(pixels.at(35, 5), 0xFF00FF00u) << "inside the bounds, outside the region";
    EXPECT_EQ(pixels.at(20, 20), 0xFF00FF00u);
    DestroyWindow(w);
    UnregisterClassW(u"BkBrushedWindow", nullptr);
    DeleteObject(red);
    DeleteObject(green);
}

TEST_F(PaintTest, BlitsFollowTheBottomOriginSourceConvention) {
    const int h = 40;
    HWND w = window(30, h);
    Windowing::pumpUntilIdle();
    for (bool bottomUp : {false, true}) {
        SCOPED_TRACE(bottomUp ? "bottom-up" : "top-down");
        Picture picture(30, h, bottomUp);
        // Only rows 10 to 20 are painted, the way the windowing layer blits its picture: the source
        // y counts from the picture's bottom row.
        RECT area{0, 10, 30, 21};
        HDC dc = GetDC(w);
        HBRUSH black = CreateSolidBrush(0);
        RECT all{0, 0, 30, h};
        FillRect(dc, &all, black);
        // Source y counts from the picture's bottom row: 40 - 10 - 11 = 19. Source rows 19..29
        // from the bottom, which are rows 20 down to 10 from the top, land on window rows 10..20.
        int lines = SetDIBitsToDevice(dc, area.left, area.top, 30, area.bottom - area.top, area.left,
                                      h - area.top - (area.bottom - area.top), 0, h, picture.bits.data(),
                                      &picture.info, DIB_RGB_COLORS);
        // 11 is the number of rows copied, 21 - 10.
        EXPECT_EQ(lines, 11);
        ReleaseDC(w, dc);
        DeleteObject(black);
        auto pixels = Windowing::clientPixels(w);
        for (int y = 0; y < h; ++y) {
            // Rows outside the copy keep FillRect's opaque black; each copied row y carries
            // 0xFF000000 | y in both layouts.
            uint32_t expected = y >= 10 && y <= 20 ? 0xFF000000u | static_cast<uint32_t>(y) : 0xFF000000u;
            EXPECT_EQ(pixels.at(7, y), expected) << "row " << y;
        }
    }
}

TEST_F(PaintTest, BlitsCopyEveryColumnAndKeepAWindowOpaque) {
    HWND w = window(40, 4);
    Windowing::pumpUntilIdle();
    // Every pixel its own, with no alpha: a window's surface takes the colour and stays opaque,
    // at any width and offset (here 19 columns from column 3 of the picture).
    Picture picture(30, 4, false);
    // Multiplying i by 0x010203 and masking to 24 bits gives each pixel its own colour with zero
    // alpha.
    for (size_t i = 0; i < picture.bits.size(); ++i) picture.bits[i] = static_cast<uint32_t>(i * 0x010203u) & 0x00FFFFFFu;
    HDC dc = GetDC(w);
    // 19 columns of the 30-wide picture, starting at column 3, land on columns 5..23 of the
    // window.
    SetDIBitsToDevice(dc, 5, 0, 19, 4, 3, 0, 0, 4, picture.bits.data(), &picture.info, DIB_RGB_COLORS);
    ReleaseDC(w, dc);
    auto pixels = Windowing::clientPixels(w);
    for (int y = 0; y < 4; ++y)
        for (int x = 5; x < 24; ++x)
            ASSERT_EQ(pixels.at(x, y), picture.bits[static_cast<size_t>(y) * 30 + static_cast<size_t>(x - 5 + 3)] | 0xFF000000u)
                << x << "," << y;
    // Column 24 would have taken picture column 24 - 5 + 3 = 22 if one more column had been
    // copied.
    EXPECT_NE(pixels.at(24, 0), picture.bits[22] | 0xFF000000u) << "nothing beyond the width asked";
}

TEST_F(PaintTest, BlitsAreClippedToThePictureTheSurfaceAndThePaint) {
    Picture picture(8, 8, false);
    RECT paint{};
    HWND w = window(20, 20, [&](HWND hwnd, UINT m, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (m != WM_PAINT) return std::nullopt;
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paint = ps.rcPaint;
        // A paint rectangle larger than the picture: only the picture's pixels inside it are read.
        SetDIBitsToDevice(dc, 0, 0, 20, 20, 0, 8 - 0 - 20, 0, 8, picture.bits.data(), &picture.info, DIB_RGB_COLORS);
        EndPaint(hwnd, &ps);
        return 0;
    });
    Windowing::pumpUntilIdle();
    auto pixels = Windowing::clientPixels(w);
    EXPECT_EQ(pixels.at(3, 5), 0xFF000005u);
    EXPECT_EQ(pixels.at(10, 5), 0xFF000000u) << "right of the picture";
    EXPECT_EQ(paint.right, 20);

    // Drops the calls so far, so the list compared below holds only what the partial invalidation
    // causes.
    recorder->take();
    RECT part{0, 0, 4, 4};
    InvalidateRect(w, &part, FALSE);
    Windowing::pumpUntilIdle();
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"present"});
    // presented survives take(), so it holds the first paint's rectangle followed by the 4x4 part.
    ASSERT_EQ(recorder->presented.size(), 2u) << "the first paint, then the part";
    EXPECT_EQ(recorder->presented[1].right, 4) << "only the painted part reaches the presenter";
}

TEST_F(PaintTest, StretchingHalftoneAveragesTheCoveredPixels) {
    HWND w = window(2, 2);
    Windowing::pumpUntilIdle();
    Picture picture(4, 4, true); // rows 0..3 from the top
    HDC dc = GetDC(w);
    EXPECT_EQ(SetStretchBltMode(dc, HALFTONE), BLACKONWHITE);
    // 4x4 into 2x2: each destination pixel covers a 2x2 block, and the call reports 2 rows.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 2, 2, 0, 0, 4, 4, picture.bits.data(), &picture.info, DIB_RGB_COLORS, SRCCOPY), 2);
    ReleaseDC(w, dc);
    auto pixels = Windowing::clientPixels(w);
    // Destination row 0 covers source rows 0 and 1: their blue channels average to 0.5, rounded up.
    EXPECT_EQ(pixels.at(0, 0), 0xFF000001u);
    // Row 1 covers source rows 2 and 3, whose blue values average 2.5 and round up to 3.
    EXPECT_EQ(pixels.at(1, 1), 0xFF000003u);
}

TEST_F(PaintTest, StretchingSumsEveryCoveredPixelOfAHugePictureAndOnlyThePicture) {
    HWND w = window(1, 1);
    Windowing::pumpUntilIdle();
    // More white pixels than a 32-bit sum of one channel holds.
    Picture picture(4113, 4096, false);
    std::fill(picture.bits.begin(), picture.bits.end(), 0xFFFFFFFFu);
    HDC dc = GetDC(w);
    SetStretchBltMode(dc, HALFTONE);
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, 0, picture.w, picture.h, picture.bits.data(), &picture.info,
                            DIB_RGB_COLORS, SRCCOPY),
              1);
    EXPECT_EQ(Windowing::clientPixels(w).at(0, 0), 0xFFFFFFFFu);
    // A source rectangle far larger than the picture costs what the picture has.
    Picture small(4, 4, false);
    std::fill(small.bits.begin(), small.bits.end(), 0xFF102030u);
    // The INT_MAX by INT_MAX source is cut to the 4x4 picture, so only its 16 pixels are averaged,
    // giving their shared colour.
    EXPECT_EQ(StretchDIBits(dc, 0, 0, 1, 1, 0, 0, INT_MAX, INT_MAX, small.bits.data(), &small.info,
                            DIB_RGB_COLORS, SRCCOPY),
              1);
    EXPECT_EQ(Windowing::clientPixels(w).at(0, 0), 0xFF102030u);
    ReleaseDC(w, dc);
}

TEST_F(PaintTest, BlitsOfHugeRectanglesCopyWhatThereIs) {
    HWND w = window(20, 10);
    Windowing::pumpUntilIdle();
    Picture picture(8, 8, false);
    HDC dc = GetDC(w);
    // Sizes far beyond the picture: what it has is drawn, and its rows counted once.
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 0xFFFFFFFFu, 8, 0, 0, 0, 8, picture.bits.data(), &picture.info,
                                DIB_RGB_COLORS),
              8);
    EXPECT_EQ(Windowing::clientPixels(w).at(3, 5), 0xFF000005u);
    EXPECT_EQ(Windowing::clientPixels(w).at(9, 5), 0xFF000000u);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 8, 0xFFFFFFFFu, 0, 5, 0, 8, picture.bits.data(), &picture.info,
                                DIB_RGB_COLORS),
              3)
        << "source rows 5 to 7 counted from the bottom";

    HDC memory = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &picture.info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(memory, bitmap);
    std::fill_n(static_cast<uint32_t*>(bits), 64, 0xFF00FF00u);
    // The INT_MAX by INT_MAX copy is cut to the 8x8 bitmap, so only columns and rows 0..7 turn
    // green.
    EXPECT_TRUE(BitBlt(dc, 0, 0, INT_MAX, INT_MAX, memory, 0, 0, SRCCOPY));
    auto pixels = Windowing::clientPixels(w);
    EXPECT_EQ(pixels.at(7, 7), 0xFF00FF00u);
    EXPECT_EQ(pixels.at(8, 7), 0xFF000000u) << "beyond the bitmap nothing is written";
    // These offsets and sizes at the ends of int's range leave no overlap between bitmap and
    // window; both calls still succeed and change no pixel.
    EXPECT_TRUE(BitBlt(dc, INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX, memory, INT_MIN, INT_MIN, SRCCOPY));
    EXPECT_TRUE(BitBlt(dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, memory, INT_MAX, INT_MAX, SRCCOPY));
    EXPECT_EQ(Windowing::clientPixels(w).words, pixels.words) << "nothing there to copy";
    ReleaseDC(w, dc);

    // Cleared first so that the error checked is the one the failing call sets.
    SetLastError(0);
    // 65536 x 65536 x 4 bytes is 16 GiB; withBits false means the test never allocates it itself.
    Picture huge(65536, 65536, false, false);
    EXPECT_EQ(CreateDIBSection(memory, &huge.info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // The DC is deleted first because a bitmap still selected into a DC cannot be deleted.
    DeleteDC(memory);
    DeleteObject(bitmap);
}

TEST_F(PaintTest, MemoryDCsDrawIntoDibSectionsAndBlitToWindows) {
    HWND w = window(10, 10);
    Windowing::pumpUntilIdle();
    HDC memory = CreateCompatibleDC(nullptr);
    // Only layout's header is used, as a 10x10 bottom-up 32-bit format for the section.
    Picture layout(10, 10, true);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &layout.info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(bits, nullptr);
    // Selecting returns the DC's previous bitmap, which must be put back before this one can be
    // deleted.
    HGDIOBJ old = SelectObject(memory, bitmap);
    EXPECT_NE(old, nullptr);
    EXPECT_FALSE(DeleteObject(bitmap)) << "still selected";
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT r{2, 0, 4, 1};
    FillRect(memory, &r, blue);
    // A bottom-up section: the top row of the picture is the last row in memory.
    auto* words = static_cast<uint32_t*>(bits);
    // Picture row 0, columns 2 and 3, is memory row 9 in a bottom-up section, so index 9 * 10 + 3
    // is blue. Index 3, in the bottom row, is still zero.
    EXPECT_EQ(words[9 * 10 + 3], 0xFF0000FFu);
    EXPECT_EQ(words[3], 0u);

    HDC dc = GetDC(w);
    // The 5x5 block from (0, 0) lands at (5, 5), so the blue at source (2..3, 0) shows at (7..8,
    // 5). Source row 1, still zero, arrives as opaque black.
    EXPECT_TRUE(BitBlt(dc, 5, 5, 5, 5, memory, 0, 0, SRCCOPY));
    ReleaseDC(w, dc);
    auto pixels = Windowing::clientPixels(w);
    EXPECT_EQ(pixels.at(7, 5), 0xFF0000FFu);
    EXPECT_EQ(pixels.at(7, 6), 0xFF000000u);
    RECT box;
    EXPECT_EQ(GetClipBox(memory, &box), SIMPLEREGION);
    EXPECT_EQ(box.right, 10);

    // Putting the old object back deselects the bitmap, so it can now be deleted.
    EXPECT_EQ(SelectObject(memory, old), bitmap);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_TRUE(DeleteDC(memory));
    DeleteObject(blue);
}

TEST_F(PaintTest, LayeredWindowsTakeTheirPixelsWithAlpha) {
    HWND w = make(WS_POPUP | WS_VISIBLE, {0, 0, 4, 4}, {}, nullptr, kPlain, WS_EX_LAYERED);
    Windowing::pumpUntilIdle();
    HDC memory = CreateCompatibleDC(nullptr);
    Picture layout(8, 2, true);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &layout.info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(memory, bitmap);
    auto* words = static_cast<uint32_t*>(bits);
    for (int i = 0; i < 16; ++i) words[i] = 0x80402010u; // premultiplied, half transparent
    POINT to{30, 40}, from{0, 0};
    SIZE size{8, 2};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 128, AC_SRC_ALPHA};
    recorder->take();
    // The window moves to (30, 40) and takes the 8x2 size, so its surface grows to 8 wide.
    EXPECT_TRUE(UpdateLayeredWindow(w, nullptr, &to, &size, memory, &from, 0, &blend, ULW_ALPHA));
    RECT r;
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, 30);
    EXPECT_EQ(r.right, 38);
    auto pixels = Windowing::clientPixels(w);
    ASSERT_EQ(pixels.width, 8);
    // The constant alpha of 128 scales each premultiplied channel: 0x80 * 128 / 255 gives about
    // 0x40, and 0x10 gives about 0x08. The alpha stays in the surface rather than being forced
    // opaque.
    EXPECT_EQ(pixels.at(7, 1), 0x40201008u) << "every channel scaled by the constant alpha";
    auto calls = recorder->take();
    EXPECT_EQ(calls.back(), "present");
    EXPECT_FALSE(UpdateLayeredWindow(make(WS_POPUP, {0, 0, 1, 1}), nullptr, nullptr, nullptr, memory, &from, 0, &blend,
                                     ULW_ALPHA))
        << "only layered windows";
    DeleteDC(memory);
    DeleteObject(bitmap);
}

TEST_F(PaintTest, ALayeredWindowMayTakeItsOwnDCAsSource) {
    // On a thread of its own, so that a deadlock fails the test rather than hanging the suite.
    std::packaged_task<uint32_t()> task([] {
        // The window is made, filled through its own DC, and updated with that same DC as source,
        // all before the DC is released. A failed update yields 0, which the final check rejects.
        HWND w = CreateWindowExW(WS_EX_LAYERED, kPlain, u"", WS_POPUP, 0, 0, 4, 4, nullptr, nullptr, nullptr,
                                 nullptr);
        HDC own = GetDC(w);
        HBRUSH brush = CreateSolidBrush(RGB(0x10, 0x20, 0x30));
        RECT all{0, 0, 4, 4};
        FillRect(own, &all, brush);
        POINT from{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        const BOOL done = UpdateLayeredWindow(w, nullptr, nullptr, nullptr, own, &from, 0, &blend, ULW_ALPHA);
        const uint32_t pixel = done ? Windowing::clientPixels(w).at(3, 3) : 0;
        ReleaseDC(w, own);
        DeleteObject(brush);
        DestroyWindow(w);
        return pixel;
    });
    auto result = task.get_future();
    std::thread thread(std::move(task));
    // After 60 seconds the thread is detached, so the test fails instead of waiting on it forever.
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        thread.detach();
        FAIL() << "UpdateLayeredWindow did not return";
    }
    thread.join();
    // FillRect wrote opaque pixels and the constant alpha is 255, so the colour comes back
    // unchanged.
    EXPECT_EQ(result.get(), 0xFF102030u);
}

TEST_F(PaintTest, ThePresenterHearsAboutTopLevelWindowsOnly) {
    RECT frame{10, 20, 10 + 627, 20 + 335};
    // Turns a 627x335 client at (10, 20) into a window rectangle, so the presenter's client and
    // surface width can be checked against 627.
    AdjustWindowRectEx(&frame, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, FALSE, 0);
    HWND w = make(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, frame);
    EXPECT_EQ(recorder->take(), std::vector<std::string>{"created"});
    EXPECT_EQ(recorder->lastCreated.hwnd, w);
    EXPECT_EQ(recorder->lastCreated.client.right - recorder->lastCreated.client.left, 627);
    EXPECT_EQ(recorder->lastCreated.surface->width(), 627);
    EXPECT_EQ(recorder->lastCreated.className, kPlain);

    make(WS_CHILD | WS_VISIBLE, {0, 0, 10, 10}, {}, w);
    CreateWindowExW(0, kPlain, u"m", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    created_.push_back(FindWindowExW(HWND_MESSAGE, nullptr, kPlain, u"m"));
    EXPECT_TRUE(recorder->take().empty()) << "children and message-only windows are not shown by it";

    ShowWindow(w, SW_SHOWNA);
    SetWindowTextW(w, u"Dravon MK3 Updater");
    SendMessageW(w, WM_SETICON, ICON_BIG, 0x10);
    // The fixed frame takes 3 a side plus the 23 caption, so the 300x200 window reports a client
    // of 300 - 2 x 3 = 294 by 200 - 23 - 2 x 3 = 171.
    SetWindowPos(w, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_RESTORE);
    SetCapture(w);
    ReleaseCapture();
    DestroyWindow(w);
    // Restoring reports an activation, and destroying a shown window reports it hidden before
    // destroyed.
    EXPECT_EQ(recorder->take(), (std::vector<std::string>{"show normal", "title", "icon", "moved 294x171",
                                                          "show minimized", "show normal activate", "grab", "ungrab",
                                                          "show hidden", "destroyed"}));
}

TEST_F(PaintTest, AConfigureBeyondTheSurfacesMemoryLeavesTheWindowAsItWas) {
    HWND w = window(100, 100);
    Windowing::pumpUntilIdle();
    // 200000 x 200000 is more than the surface may take, so this configure is dropped: nothing
    // throws, and the client and surface stay 100 wide.
    Windowing::configureWindow(w, {0, 0, 200000, 200000}, Windowing::ShowState::Normal);
    EXPECT_NO_THROW(Windowing::pumpUntilIdle());
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(Windowing::clientPixels(w).width, 100);
    // One X can show, in memory the surface may take: followed, up to X's limit.
    Windowing::configureWindow(w, {0, 0, 40000, 16}, Windowing::ShowState::Normal);
    Windowing::pumpUntilIdle();
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 32767);
    EXPECT_EQ(Windowing::clientPixels(w).height, 16);
}

TEST_F(PaintTest, TheWindowManagersChangesComeBackAsMessagesWithoutAnEcho) {
    HWND w = window(100, 100);
    Windowing::pumpUntilIdle();
    // Clears what showing the window produced, so that only what the configure causes is compared
    // below.
    take(w);
    recorder->take();
    Windowing::configureWindow(w, {200, 300, 500, 400}, Windowing::ShowState::Normal);
    Windowing::pumpUntilIdle();
    // Paint, erase and non-client sizing messages are left out of the comparison.
    Names log = taken(w, {WM_PAINT, WM_ERASEBKGND, WM_NCCALCSIZE});
    EXPECT_EQ(log, (Names{"WINDOWPOSCHANGING", "WINDOWPOSCHANGED", "MOVE", "SIZE"}));
    RECT r;
    GetClientRect(w, &r);
    EXPECT_EQ(r.right, 300);
    EXPECT_EQ(Windowing::clientPixels(w).width, 300);
    Windowing::configureWindow(w, {200, 300, 500, 400}, Windowing::ShowState::Minimized);
    Windowing::pumpUntilIdle();
    EXPECT_TRUE(IsIconic(w));
    EXPECT_EQ(recorder->lastCreated.surface->width(), 300) << "the surface keeps the last frame";
    EXPECT_TRUE(recorder->take().empty()) << "what the window manager did is not sent back to it";

    Windowing::requestClose(w);
    Windowing::pumpUntilIdle();
    EXPECT_FALSE(IsWindow(w)) << "SC_CLOSE, WM_CLOSE, destruction";
}

TEST_F(PaintTest, TwoBuffersShowEveryFrameWholeAndNeitherIsWrittenWhileTheServerReadsIt) {
    // This presenter replaces the recorder for the rest of the test; the fixture's destructor
    // removes it.
    auto sharing = std::make_shared<SharingPresenter>();
    User::installPresenter(sharing);
    FilledWindow w{window(40, 30), 40, 30};
    Windowing::pumpUntilIdle();
    // Frames of different parts, each presented from the buffer it was drawn in, and the buffer
    // drawn next brought up to date with the frames it missed.
    const struct {
        RECT area;
        COLORREF color;
    } frames[] = {{{0, 0, 40, 30}, RGB(200, 0, 0)},
                  {{0, 0, 20, 30}, RGB(0, 200, 0)},
                  {{10, 10, 40, 20}, RGB(0, 0, 200)},
                  {{0, 0, 20, 30}, RGB(0, 100, 0)},
                  {{35, 0, 40, 5}, RGB(9, 9, 9)}};
    // After each release, the server's screen, the surface as read back and the expected pixels
    // all agree, and no buffer was written while the server held a snapshot of it.
    for (const auto& frame : frames) {
        w.fill(frame.area, frame.color);
        // The first present switched the surface to two buffers.
        ASSERT_TRUE(sharing->surface->doubleBuffered());
        EXPECT_EQ(sharing->screen, w.expected);
        EXPECT_EQ(Windowing::clientPixels(w.hwnd).words, w.expected);
        EXPECT_FALSE(sharing->writtenWhileRead());
    }

    // Half drawn: whatever reads the surface sees the drawing, the server still the last frame.
    const auto lastFrame = w.expected;
    // The DC is held, so the fill below is drawn but not presented.
    HDC dc = GetDC(w.hwnd);
    w.fill(dc, {5, 5, 15, 25}, RGB(1, 2, 3));
    EXPECT_EQ(Windowing::clientPixels(w.hwnd).words, w.expected);
    HDC memory = CreateCompatibleDC(nullptr);
    Picture layout(40, 30, false);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &layout.info, DIB_RGB_COLORS, &bits, nullptr, 0);
    SelectObject(memory, bitmap);
    // Reading the window back through its DC into a section gives the half-drawn pixels too.
    BitBlt(memory, 0, 0, 40, 30, dc, 0, 0, SRCCOPY);
    EXPECT_EQ(std::vector<uint32_t>(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + 40 * 30),
              w.expected);
    // An expose redraws from the buffer last shown, so the screen keeps the last whole frame.
    sharing->expose();
    EXPECT_EQ(sharing->screen, lastFrame);
    // Releasing the DC presents the fill, and the screen catches up.
    ReleaseDC(w.hwnd, dc);
    EXPECT_EQ(sharing->screen, w.expected);
    EXPECT_FALSE(sharing->writtenWhileRead());
    DeleteDC(memory);
    DeleteObject(bitmap);

    // A new size takes the frame into plain memory again.
    SetWindowPos(w.hwnd, nullptr, 0, 0, 50, 30, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Resizing to 50 wide ends double buffering but keeps the old frame in place: (39, 29) holds
    // the last fill's colour, and (7, 7) holds the RGB(1, 2, 3) drawn half-way.
    EXPECT_FALSE(sharing->surface->doubleBuffered());
    auto pixels = Windowing::clientPixels(w.hwnd);
    ASSERT_EQ(pixels.width, 50);
    EXPECT_EQ(pixels.at(39, 29), w.expected.back());
    EXPECT_EQ(pixels.at(7, 7), 0xFF010203u);
}

TEST_F(PaintTest, RowsABlitLeavesAloneKeepTheFrameBeneathInTheOtherBuffer) {
    auto sharing = std::make_shared<SharingPresenter>();
    User::installPresenter(sharing);
    FilledWindow w{window(40, 30), 40, 30};
    Windowing::pumpUntilIdle();
    w.fill({0, 0, 40, 30}, RGB(200, 0, 0));
    // Drawn into the second buffer only, which is shown and leaves the first one behind there.
    w.fill({0, 10, 20, 30}, RGB(0, 200, 0));
    // A picture of ten rows blitted over the whole window writes its ten rows and no more.
    Picture picture(40, 10, false);
    // A ySrc of 10 - 30 = -20 asks for 30 rows of a 10-row picture, so only the picture's 10 rows
    // reach window rows 0..9.
    HDC dc = GetDC(w.hwnd);
    EXPECT_EQ(SetDIBitsToDevice(dc, 0, 0, 40, 30, 0, 10 - 30, 0, 10, picture.bits.data(), &picture.info,
                                DIB_RGB_COLORS),
              10);
    ReleaseDC(w.hwnd, dc);
    // Rows 10..29 are not written by the blit, so expected keeps the red and green frames there;
    // the surface must carry them into the buffer drawn in.
    for (size_t y = 0; y < 10; ++y)
        std::fill_n(w.expected.begin() + static_cast<ptrdiff_t>(y * 40), 40,
                    0xFF000000u | static_cast<uint32_t>(y));
    EXPECT_EQ(sharing->screen, w.expected);
    EXPECT_EQ(Windowing::clientPixels(w.hwnd).words, w.expected);
}

} // namespace
