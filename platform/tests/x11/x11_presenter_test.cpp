// The presenter on a private X server: windows appear there pixel for pixel and follow the window
// manager's conventions, XTest input reaches window procedures, the window manager's close and
// ping requests are answered, a message box is a window answered by keys, and a lost connection
// ends the program's message loop and then the program.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/windowing.h"
#include "bkplatform/x11.h"
#include "bkplatform/x_client.h"
#include "box_user.h"

namespace {

using namespace Bk::Platform;

// One server for the test program; the child of a death test (the program run again) uses its
// parent's.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (const char* inherited = std::getenv("BK_TEST_X_DISPLAY")) {
            display = inherited;
        } else {
            server = std::make_unique<X11::XvfbServer>();
            ASSERT_FALSE(server->display.empty()) << server->error;
            display = server->display;
            setenv("BK_TEST_X_DISPLAY", display.c_str(), 1);
        }
        setenv("DISPLAY", display.c_str(), 1);
        unsetenv("BK_PRESENTER");
    }
    void TearDown() override {
        X11::closePresenter();
        server.reset();
    }

    std::string display;
    std::unique_ptr<X11::XvfbServer> server;
};

XvfbEnvironment* const g_server =
    static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

template <class T> struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

// A second client of the server: what a window manager or the user's input would be.
class XClient : public X11::Client {
public:
    XClient() : Client(g_server->display), c(connection()) {
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }

    std::string text(xcb_window_t window, const char* name) {
        auto bytes = property(window, atom(name));
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<uint32_t> words(xcb_window_t window, xcb_atom_t property) {
        auto bytes = this->property(window, property);
        std::vector<uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }
    // The window's client origin on the screen.
    POINT origin(xcb_window_t window) {
        int x, y, width, height;
        return geometry(window, x, y, width, height) ? POINT{x, y} : POINT{-1, -1};
    }
    // The server's pixels of the window, 0x00RRGGBB; empty unless it has this size.
    std::vector<uint32_t> image(xcb_window_t window, int width, int height) {
        X11::Image image = Client::image(window);
        return image.width == width && image.height == height ? image.pixels : std::vector<uint32_t>{};
    }
    void fake(uint8_t type, uint8_t detail, int16_t x = 0, int16_t y = 0) {
        xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME,
                            type == XCB_MOTION_NOTIFY ? screen->root : xcb_window_t(XCB_NONE), x, y, 0);
    }
    void sendProtocol(xcb_window_t window, xcb_atom_t protocol, bool toRoot = false) {
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = window;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = protocol;
        e.data.data32[1] = XCB_CURRENT_TIME;
        e.data.data32[2] = window;
        xcb_send_event(c, 0, toRoot ? screen->root : window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&e));
        sync();
    }

    xcb_connection_t* c;
    xcb_screen_t* screen;
};

// X keycodes of the evdev rules Xvfb uses.
constexpr uint8_t kKeyEscape = 9, kKeyTab = 23, kKeyReturn = 36, kKeyA = 38;
using X11::Boxes::BoxUser;
using X11::Boxes::kClickLastButton;

uint32_t patternAt(int x, int y) {
    return 0xFF000000u | uint32_t((x * 7) & 0xFF) << 16 | uint32_t((y * 5) & 0xFF) << 8 |
           uint32_t((x ^ y) & 0xFF);
}

void paintPattern(HWND hwnd, HDC dc) {
    RECT client;
    GetClientRect(hwnd, &client);
    std::vector<uint32_t> picture(size_t(client.right) * size_t(client.bottom));
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x)
            picture[size_t(y) * size_t(client.right) + size_t(x)] = patternAt(x, y);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), client.right, -client.bottom, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    SetDIBitsToDevice(dc, 0, 0, DWORD(client.right), DWORD(client.bottom), 0, 0, 0, UINT(client.bottom),
                      picture.data(), &info, DIB_RGB_COLORS);
}

// WM_TIMER of the test windows, counted for another thread to wait for.
struct Ticks {
    std::mutex lock;
    std::condition_variable ticked;
    int count = 0;
} g_ticks;

// Paints a pattern with a different colour in every pixel, from a picture of the client size.
LRESULT CALLBACK patternProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER) {
        std::lock_guard g(g_ticks.lock);
        ++g_ticks.count;
        g_ticks.ticked.notify_all();
        return 0;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        paintPattern(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The next paint opens a message box between BeginPaint and EndPaint.
std::atomic<bool> g_boxInNextPaint{false};
std::atomic<int> g_answerInPaint{0};

LRESULT CALLBACK boxInPaintProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT && g_boxInNextPaint.exchange(false)) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        g_answerInPaint = MessageBoxW(hwnd, u"Opened inside a paint", u"Inside a paint", MB_OKCANCEL);
        paintPattern(hwnd, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return patternProc(hwnd, message, wParam, lParam);
}

// Runs the calling thread's message loop until `done` holds. The guard timer only ends a test
// that would otherwise hang: every wait here ends on the event it waits for.
bool pumpUntil(const std::function<bool()>& done) {
    const UINT_PTR guard = SetTimer(nullptr, 0, 20000, nullptr);
    MSG msg;
    bool reached = true;
    while (!done()) {
        if (GetMessageW(&msg, nullptr, 0, 0) <= 0) {
            reached = false;
            break;
        }
        if (msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == guard) {
            reached = false;
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    KillTimer(nullptr, guard);
    return reached;
}

class X11PresenterTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 200, kHeight = 120;
    static constexpr const char16_t* kClass = u"BkX11TestWindow";
    static constexpr DWORD kFixedFrame = WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

    void SetUp() override {
        ASSERT_TRUE(client_.ok());
        WNDCLASSW wc{};
        wc.lpfnWndProc = patternProc;
        wc.lpszClassName = kClass;
        ASSERT_NE(RegisterClassW(&wc), 0);
    }
    void TearDown() override {
        if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
        Windowing::pumpUntilIdle();
        UnregisterClassW(kClass, nullptr);
    }

    // A shown and painted window with a client area of kWidth x kHeight at (100, 80).
    void showWindow(const char16_t* title = u"Dravon MK3 Updater") {
        RECT frame{100, 80, 100 + kWidth, 80 + kHeight};
        AdjustWindowRectEx(&frame, kFixedFrame, FALSE, 0);
        hwnd_ =
            CreateWindowExW(0, kClass, title, kFixedFrame, frame.left, frame.top, frame.right - frame.left,
                            frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd_, nullptr);
        ASSERT_TRUE(X11::presenterOnDisplay());
        Windowing::logMessages(hwnd_);
        ShowWindow(hwnd_, SW_SHOWNA);
        UpdateWindow(hwnd_);
        Windowing::pumpUntilIdle();
        X11::syncPresenter();
        xid_ = X11::xWindowOf(hwnd_);
        ASSERT_NE(xid_, 0u);
        ASSERT_TRUE(client_.viewable(xid_));
    }

    // The server drops this program's connection, as when it ends; this thread's loop then runs
    // until it ends, with the WM_QUIT's code.
    int loseTheConnectionAndRunTheLoop() {
        XClient killer;
        xcb_kill_client(killer.c, xid_);
        killer.sync();
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0)
            DispatchMessageW(&msg);
        return int(msg.wParam);
    }

    std::vector<uint32_t> surface() {
        auto pixels = Windowing::clientPixels(hwnd_);
        for (auto& p : pixels.words)
            p &= 0xFFFFFF;
        return pixels.words;
    }

    // Another client paints the window black and asks for it to be exposed.
    void spoilAndExpose() {
        xcb_gcontext_t gc = xcb_generate_id(client_.c);
        const uint32_t black = 0;
        xcb_create_gc(client_.c, gc, xid_, XCB_GC_FOREGROUND, &black);
        xcb_rectangle_t all{0, 0, kWidth, kHeight};
        xcb_poly_fill_rectangle(client_.c, xid_, gc, 1, &all);
        xcb_clear_area(client_.c, 1, xid_, 0, 0, kWidth, kHeight);
        xcb_free_gc(client_.c, gc);
    }
    // Until the server shows `expected`. Each look is a round trip to the server; the presenter's
    // redraw lands between two of them.
    void waitForImage(const std::vector<uint32_t>& expected, int width = kWidth, int height = kHeight) {
        int looks = 0;
        while (client_.image(xid_, width, height) != expected)
            ASSERT_LT(++looks, 100000) << "never redrawn with what was expected";
    }
    void fill(HDC dc, RECT r, COLORREF color) {
        HBRUSH brush = CreateSolidBrush(color);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
    }

    // The log entries of one message.
    std::vector<Windowing::LoggedMessage> logged(UINT message) {
        std::vector<Windowing::LoggedMessage> out;
        for (auto& m : Windowing::messageLog(hwnd_))
            if (m.message == message) out.push_back(m);
        return out;
    }

    XClient client_;
    HWND hwnd_ = nullptr;
    xcb_window_t xid_ = 0;
};

TEST_F(X11PresenterTest, TheServerShowsTheClientSurfacePixelForPixel) {
    showWindow();
    auto pixels = surface();
    ASSERT_EQ(pixels.size(), size_t(kWidth * kHeight));
    EXPECT_EQ(pixels[size_t(7 * kWidth + 9)], patternAt(9, 7) & 0xFFFFFF); // the paint reached the surface
    EXPECT_EQ(client_.image(xid_, kWidth, kHeight), pixels);

    // Only the damaged part goes again, and the server has it too.
    RECT band{0, 40, kWidth, 50};
    InvalidateRect(hwnd_, &band, FALSE);
    Windowing::pumpUntilIdle();
    X11::syncPresenter();
    EXPECT_EQ(client_.image(xid_, kWidth, kHeight), surface());
}

TEST_F(X11PresenterTest, FramesOfDifferentPartsReachTheServerWholeAndSoDoesAnExposure) {
    showWindow();
    const RECT parts[] = {
        {0, 0, 100, kHeight}, {50, 30, kWidth, 60}, {0, 0, 100, kHeight}, {190, 110, kWidth, kHeight}};
    COLORREF color = RGB(40, 80, 120);
    for (const RECT& part : parts) {
        HDC dc = GetDC(hwnd_);
        fill(dc, part, color += RGB(30, 20, 10));
        ReleaseDC(hwnd_, dc);
        X11::syncPresenter();
        ASSERT_EQ(client_.image(xid_, kWidth, kHeight), surface());
    }
    spoilAndExpose();
    waitForImage(surface());
}

TEST_F(X11PresenterTest, AnExposureWhileAFrameIsHalfDrawnShowsTheLastFrameWhole) {
    // As shown, and at a new size that no present has shown yet (the last frame cut to it).
    for (const bool resized : {false, true}) {
        SCOPED_TRACE(resized ? "after a resize" : "as shown");
        showWindow();
        int width = kWidth, height = kHeight;
        if (resized) {
            width -= 40, height -= 20;
            RECT frame{0, 0, width, height};
            AdjustWindowRectEx(&frame, kFixedFrame, FALSE, 0);
            SetWindowPos(hwnd_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            X11::syncPresenter();
        }
        const auto lastFrame = surface();
        ASSERT_EQ(lastFrame.size(), size_t(width * height));
        HDC dc = GetDC(hwnd_);
        fill(dc, {20, 20, 120, 80}, RGB(255, 255, 255)); // not presented before ReleaseDC
        spoilAndExpose();
        waitForImage(lastFrame, width, height);
        ReleaseDC(hwnd_, dc);
        X11::syncPresenter();
        EXPECT_NE(surface(), lastFrame);
        EXPECT_EQ(client_.image(xid_, width, height), surface());
        DestroyWindow(hwnd_);
        Windowing::pumpUntilIdle();
    }
}

TEST_F(X11PresenterTest, TheWindowCarriesTheWindowManagerConventions) {
    showWindow(u"Dravon MK3 Updater \u00E9\u4E2D");
    EXPECT_EQ(client_.text(xid_, "_NET_WM_NAME"), "Dravon MK3 Updater \xC3\xA9\xE4\xB8\xAD");
    EXPECT_EQ(client_.words(xid_, client_.atom("_NET_WM_PID")), std::vector<uint32_t>{uint32_t(getpid())});
    const std::string wmClass = client_.text(xid_, "WM_CLASS");
    EXPECT_EQ(std::count(wmClass.begin(), wmClass.end(), '\0'), 2) << "instance and class";
    EXPECT_FALSE(client_.text(xid_, "WM_CLIENT_MACHINE").empty());

    auto protocols = client_.words(xid_, client_.atom("WM_PROTOCOLS"));
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), client_.atom("WM_DELETE_WINDOW")),
              protocols.end());
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), client_.atom("_NET_WM_PING")), protocols.end());

    // A fixed frame cannot be resized: minimum = maximum = the client size (WM_NORMAL_HINTS
    // words 5-8), and the window manager offers neither resizing nor maximising.
    auto hints = client_.words(xid_, XCB_ATOM_WM_NORMAL_HINTS);
    ASSERT_GE(hints.size(), 9u);
    EXPECT_EQ(std::vector<uint32_t>(hints.begin() + 5, hints.begin() + 9),
              (std::vector<uint32_t>{kWidth, kHeight, kWidth, kHeight}));
    auto motif = client_.words(xid_, client_.atom("_MOTIF_WM_HINTS"));
    ASSERT_EQ(motif.size(), 5u);
    EXPECT_EQ(motif[1] & (2u | 16u), 0u) << "no resize, no maximise";
    EXPECT_NE(motif[1] & 32u, 0u) << "close";

    SetWindowTextW(hwnd_, u"T*");
    // The icon: width, height and straight-alpha ARGB pixels.
    HICON icon = LoadIconW(nullptr, IDI_APPLICATION);
    ASSERT_NE(icon, nullptr);
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    X11::syncPresenter();
    EXPECT_EQ(client_.text(xid_, "_NET_WM_NAME"), "T*");
    EXPECT_EQ(client_.text(xid_, "WM_NAME"), "T*");
    // The desktop is the server's: Xvfb's one 1280x800 screen, without a window manager's work area.
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1280);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 800);
    auto iconWords = client_.words(xid_, client_.atom("_NET_WM_ICON"));
    ASSERT_GE(iconWords.size(), 2u);
    EXPECT_GT(iconWords[0], 0u);
    EXPECT_EQ(iconWords.size(), 2 + size_t(iconWords[0]) * iconWords[1]);
}

TEST_F(X11PresenterTest, PingsAndExposuresAreAnsweredWhileTheWindowThreadIsBusy) {
    showWindow();
    // From here on this thread retrieves no message, as a program sleeping 5 s would not.
    const uint32_t root = client_.screen->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(client_.c, root, XCB_CW_EVENT_MASK, &mask);
    client_.sendProtocol(xid_, client_.atom("_NET_WM_PING"));
    bool pong = false;
    while (!pong) {
        Reply<xcb_generic_event_t> event(xcb_wait_for_event(client_.c));
        ASSERT_TRUE(event);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) continue;
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(event.get());
        pong = e->window == root && e->data.data32[0] == client_.atom("_NET_WM_PING") &&
               e->data.data32[2] == xid_;
    }

    // Another client spoils the window and asks for it to be exposed: the retained surface
    // comes back without this thread.
    spoilAndExpose();
    waitForImage(surface());
}

TEST_F(X11PresenterTest, XTestClickAndKeyReachTheWindowProcedure) {
    showWindow();
    SetForegroundWindow(hwnd_);
    X11::syncPresenter();
    const POINT origin = client_.origin(xid_);
    client_.fake(XCB_MOTION_NOTIFY, 0, int16_t(origin.x + 37), int16_t(origin.y + 21));
    client_.fake(XCB_BUTTON_PRESS, 1);
    client_.fake(XCB_BUTTON_RELEASE, 1);
    client_.key(kKeyA);
    ASSERT_TRUE(pumpUntil([&] { return !logged(WM_KEYUP).empty(); }));

    auto down = logged(WM_LBUTTONDOWN), up = logged(WM_LBUTTONUP);
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(GET_X_LPARAM(down[0].lParam), 37);
    EXPECT_EQ(GET_Y_LPARAM(down[0].lParam), 21);
    EXPECT_EQ(GET_X_LPARAM(up[0].lParam), 37);

    auto keyDown = logged(WM_KEYDOWN), chars = logged(WM_CHAR);
    ASSERT_EQ(keyDown.size(), 1u);
    EXPECT_EQ(keyDown[0].wParam, WPARAM('A'));
    EXPECT_EQ((keyDown[0].lParam >> 16) & 0xFF, 0x1E) << "the set-1 scan code of A";
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].wParam, WPARAM(u'a'));
}

TEST_F(X11PresenterTest, TheWindowManagersCloseRequestBecomesWmClose) {
    showWindow();
    client_.sendProtocol(xid_, client_.atom("WM_DELETE_WINDOW"));
    ASSERT_TRUE(pumpUntil([&] { return !logged(WM_CLOSE).empty(); }));
    auto commands = logged(WM_SYSCOMMAND);
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands[0].wParam & 0xFFF0, WPARAM(SC_CLOSE));
    // The default procedure closed the window, and its X window went with it.
    EXPECT_FALSE(IsWindow(hwnd_));
    EXPECT_EQ(X11::xWindowOf(hwnd_), 0u);
}

TEST_F(X11PresenterTest, AMessageBoxIsAWindowAnsweredByKeysAndClicks) {
    showWindow();
    SetTimer(hwnd_, 1, 10, nullptr);
    struct Case {
        const char* caption;
        UINT type;
        std::vector<uint8_t> keys;
        int answer;
    } cases[] = {
        {"Return: the default",
         MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_TASKMODAL,
         {kKeyReturn},
         IDNO},
        {"Tab, then Return",
         MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION | MB_TASKMODAL,
         {kKeyTab, kKeyReturn},
         IDYES},
        {"Escape: Cancel", MB_OKCANCEL | MB_ICONWARNING, {kKeyEscape}, IDCANCEL},
        {"Escape: OK alone", MB_OK | MB_ICONERROR, {kKeyEscape}, IDOK},
        {"A click on No", MB_YESNO | MB_ICONINFORMATION, {kClickLastButton}, IDNO},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.caption);
        // The window behind the box still gets its timer ticks (the box's own loop).
        bool ticking = false;
        const auto waitForTick = [&ticking] {
            std::unique_lock g(g_ticks.lock);
            const int before = g_ticks.count;
            ticking =
                g_ticks.ticked.wait_for(g, std::chrono::seconds(20), [&] { return g_ticks.count > before; });
        };
        BoxUser user({{c.caption, c.keys, waitForTick}});
        std::u16string caption(c.caption, c.caption + std::strlen(c.caption));
        EXPECT_EQ(MessageBoxW(nullptr, u"An update is currently in progress.\nDo you really want to quit ?",
                              caption.c_str(), c.type),
                  c.answer);
        EXPECT_TRUE(user.seen(0).shown);
        EXPECT_TRUE(ticking);
        EXPECT_TRUE(IsWindowEnabled(hwnd_)) << "enabled again after the box";
    }
    KillTimer(hwnd_, 1);
}

TEST_F(X11PresenterTest, AMessageBoxOpenedInsideAPaintIsAnsweredAndThePaintEnds) {
    showWindow();
    SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(boxInPaintProc));
    // Black first, so that the pattern seen afterwards is the paint that held the box.
    RECT all{0, 0, kWidth, kHeight};
    HDC dc = GetDC(hwnd_);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    ReleaseDC(hwnd_, dc);
    g_boxInNextPaint = true;
    {
        BoxUser user({{"Inside a paint", {kKeyEscape}}});
        InvalidateRect(hwnd_, nullptr, FALSE);
        UpdateWindow(hwnd_);
        EXPECT_TRUE(user.seen(0).shown);
    }
    EXPECT_EQ(g_answerInPaint, IDCANCEL);
    X11::syncPresenter();
    EXPECT_EQ(client_.image(xid_, kWidth, kHeight), surface());
    EXPECT_EQ(surface()[size_t(7 * kWidth + 9)], patternAt(9, 7) & 0xFFFFFF);
}

TEST_F(X11PresenterTest, ALostConnectionEndsTheMessageLoopAndThenTheProgramWithExitCode1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            showWindow();
            // Work the program finishes on its way out, as it would on any quit.
            std::atomic<bool> finish{false};
            std::thread worker([&] {
                while (!finish)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::fputs("the worker ended\n", stderr);
            });
            std::fprintf(stderr, "the loop ended with %d\n", loseTheConnectionAndRunTheLoop());
            finish = true;
            worker.join();
            std::exit(0); // the lost display decides the exit code
        },
        ::testing::ExitedWithCode(1),
        "connection to the X server .* was lost.*the loop ended with 1.*the worker ended");
}

TEST_F(X11PresenterTest, AThreadWhoseFirstWindowComesAfterTheConnectionWasLostIsToldToQuit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            showWindow();
            // This thread's WM_QUIT comes once the presenter has told the threads it knew of.
            loseTheConnectionAndRunTheLoop();
            std::thread late([] {
                HWND hwnd = CreateWindowExW(0, kClass, u"Late", kFixedFrame, 0, 0, kWidth, kHeight, nullptr,
                                            nullptr, nullptr, nullptr);
                // The guard only ends a loop that would otherwise wait for the ending grace.
                const UINT_PTR guard = SetTimer(nullptr, 0, 20000, nullptr);
                MSG m;
                while (GetMessageW(&m, nullptr, 0, 0) > 0 && !(m.message == WM_TIMER && m.wParam == guard))
                    DispatchMessageW(&m);
                if (m.message == WM_QUIT)
                    std::fprintf(stderr, "the late thread's loop ended with %d\n", int(m.wParam));
                KillTimer(nullptr, guard);
                DestroyWindow(hwnd);
            });
            late.join();
            std::exit(0); // the lost display decides the exit code
        },
        ::testing::ExitedWithCode(1), "the late thread's loop ended with 1");
}

// ---- the keyboard: characters by the layer's one rule, the key state when the focus returns ----

// X keycodes of the keys these tests press (evdev).
constexpr uint8_t kKeyControlL = 37, kKeyAltL = 64, kKeyAcute = 21, kKeyC = 54, kKeyF1 = 67;
constexpr uint8_t kKey1 = 10, kKey2 = 11, kKey3 = 12, kKey8 = 17;

class X11KeyboardTest : public X11PresenterTest {
protected:
    // A window that has the keyboard, its log empty.
    void showFocusedWindow() {
        showWindow();
        SetForegroundWindow(hwnd_);
        X11::syncPresenter();
        typeEndMark();
    }
    // Taps F1 and waits until the window has its key up: X delivers the events before it first.
    void typeEndMark() {
        const size_t before = keyUpsOfF1();
        client_.key(kKeyF1);
        ASSERT_TRUE(pumpUntil([&] { return keyUpsOfF1() > before; }));
    }
    size_t keyUpsOfF1() {
        size_t n = 0;
        for (UINT message : {UINT(WM_KEYUP), UINT(WM_SYSKEYUP)})
            for (auto& m : logged(message))
                n += m.wParam == VK_F1;
        return n;
    }
    // Moves the pointer in the window and waits for its WM_MOUSEMOVE: by then the presenter has
    // handled every event before it, and the window's thread the work they gave it.
    void settle() {
        moves_ = moves_ % 2 + 1;
        const LPARAM at = MAKELPARAM(10 + moves_, 30);
        auto seen = [&] {
            size_t n = 0;
            for (auto& m : logged(WM_MOUSEMOVE))
                n += m.lParam == at;
            return n;
        };
        const size_t before = seen();
        const POINT origin = client_.origin(xid_);
        client_.fake(XCB_MOTION_NOTIFY, 0, int16_t(origin.x + 10 + moves_), int16_t(origin.y + 30));
        client_.sync();
        ASSERT_TRUE(pumpUntil([&] { return seen() > before; }));
    }
    int moves_ = 0;
    // The character messages since the last call, as (message, unit).
    std::vector<std::pair<UINT, WPARAM>> characters() {
        std::vector<std::pair<UINT, WPARAM>> out;
        for (auto& m : Windowing::messageLog(hwnd_))
            if (m.message == WM_CHAR || m.message == WM_DEADCHAR || m.message == WM_SYSCHAR ||
                m.message == WM_SYSDEADCHAR)
                out.emplace_back(m.message, m.wParam);
        Windowing::clearMessageLog(hwnd_);
        return out;
    }
};

using Chars = std::vector<std::pair<UINT, WPARAM>>;

// The server's keyboard layout for as long as it lives, set as the user would (setxkbmap, which
// comes with every X server), then US again.
class ServerLayout {
public:
    explicit ServerLayout(const char* layout) { ok = set(layout); }
    ~ServerLayout() { set("us"); }
    bool ok = false;

private:
    static bool set(const char* layout) {
        const char* argv[] = {"setxkbmap", "-display", g_server->display.c_str(), "-layout", layout, nullptr};
        pid_t pid;
        if (posix_spawnp(&pid, "setxkbmap", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
            return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
};

TEST_F(X11KeyboardTest, ControlWithADigitTypesNothingAsOnWindows) {
    showFocusedWindow();
    characters();
    client_.fake(XCB_KEY_PRESS, kKeyControlL);
    for (uint8_t key : {kKey1, kKey2, kKey3, kKey8, kKeyA})
        client_.key(key);
    client_.fake(XCB_KEY_RELEASE, kKeyControlL);
    client_.key(kKeyA);
    typeEndMark();
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, 0x01}, {WM_CHAR, u'a'}}));
}

TEST_F(X11KeyboardTest, ADeadKeyOfTheDisplaysOwnStateWaitsForTheNextKey) {
    showFocusedWindow();
    ServerLayout german("de");
    ASSERT_TRUE(german.ok);
    typeEndMark(); // the presenter has the new keymap
    characters();
    // Level three locked (as ISO_Level3_Lock does) makes the acute key a dead cedilla: only the
    // display's state knows it, the window system's key state has no modifier down.
    Reply<xcb_xkb_use_extension_reply_t> xkb(
        xcb_xkb_use_extension_reply(client_.c, xcb_xkb_use_extension(client_.c, 1, 0), nullptr));
    ASSERT_TRUE(xkb && xkb->supported);
    auto lockLevelThree = [&](bool on) {
        xcb_xkb_latch_lock_state(client_.c, XCB_XKB_ID_USE_CORE_KBD, XCB_MOD_MASK_5, on ? XCB_MOD_MASK_5 : 0, 0, 0,
                                 0, 0, 0);
    };
    lockLevelThree(true);
    client_.key(kKeyAcute);
    lockLevelThree(false);
    client_.key(kKeyC);
    typeEndMark();
    EXPECT_EQ(characters(), (Chars{{WM_DEADCHAR, 0xB8}, {WM_CHAR, 0xE7}}));
}

TEST_F(X11KeyboardTest, WhatWasLetGoWhileAnotherClientHadTheFocusIsUpWhenItReturns) {
    showFocusedWindow();
    const xcb_window_t other = xcb_generate_id(client_.c);
    xcb_create_window(client_.c, XCB_COPY_FROM_PARENT, other, client_.screen->root, 0, 0, 40, 40, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(client_.c, other);
    // Alt goes down in the window; so does a button whose release a grab took (the server never
    // had it down: the press is sent by a client).
    client_.fake(XCB_KEY_PRESS, kKeyAltL);
    xcb_button_press_event_t press{};
    press.response_type = XCB_BUTTON_PRESS;
    press.detail = 1;
    press.root = client_.screen->root;
    press.event = xid_;
    press.event_x = press.event_y = 10;
    press.same_screen = 1;
    xcb_send_event(client_.c, 0, xid_, XCB_EVENT_MASK_BUTTON_PRESS, reinterpret_cast<const char*>(&press));
    client_.sync();
    ASSERT_TRUE(pumpUntil([&] { return !logged(WM_SYSKEYDOWN).empty() && !logged(WM_LBUTTONDOWN).empty(); }));
    ASSERT_LT(GetAsyncKeyState(VK_MENU), 0);
    ASSERT_LT(GetAsyncKeyState(VK_LBUTTON), 0);

    // The focus goes to another client, Alt is let go there, and the focus comes back.
    client_.focus(other);
    settle();
    ASSERT_FALSE(logged(WM_KILLFOCUS).empty());
    Windowing::clearMessageLog(hwnd_);
    client_.fake(XCB_KEY_RELEASE, kKeyAltL);
    client_.focus(xid_);
    settle();
    ASSERT_FALSE(logged(WM_SETFOCUS).empty());
    EXPECT_EQ(GetAsyncKeyState(VK_MENU), 0);
    EXPECT_EQ(GetAsyncKeyState(VK_LBUTTON), 0);

    // A key typed now is no system key.
    Windowing::clearMessageLog(hwnd_);
    client_.key(kKeyA);
    typeEndMark();
    EXPECT_TRUE(logged(WM_SYSKEYDOWN).empty());
    EXPECT_EQ(characters(), (Chars{{WM_CHAR, u'a'}}));
    xcb_destroy_window(client_.c, other);
    client_.sync();
}

} // namespace
