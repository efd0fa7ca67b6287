// The display as something the program cannot take for granted (the server is x11_presenter_test's):
// a display that cannot be reached, one that goes away, a server that takes only short requests, a
// window thread that hangs, and cursor files that block.
#include <gtest/gtest.h>
#include <png.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/process.h"
#include "bkplatform/windowing.h"
#include "bkplatform/x11.h"
#include "bkplatform/x_client.h"

namespace {

using namespace Bk::Platform;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kWidth = 200, kHeight = 120;
constexpr const char16_t* kClass = u"BkDisplayTestWindow";

std::string display() {
    return std::getenv("DISPLAY");
}

// Waits (real time, as another process would) until `done`; false when the guard ran out first.
bool waitFor(const std::function<bool()>& done) {
    for (auto guard = std::chrono::steady_clock::now() + 20s; !done();) {
        if (std::chrono::steady_clock::now() > guard) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A white window of the calling thread, shown on the display.
class ShownWindow {
public:
    explicit ShownWindow(const std::u16string& title = u"Display test") {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        wc.lpszClassName = kClass;
        RegisterClassW(&wc);
        hwnd = CreateWindowExW(0, kClass, title.c_str(), WS_POPUP, 100, 80, kWidth, kHeight, nullptr, nullptr,
                               nullptr, nullptr);
        ShowWindow(hwnd, SW_SHOWNA);
        UpdateWindow(hwnd);
        Windowing::pumpUntilIdle();
        X11::syncPresenter();
        xid = X11::xWindowOf(hwnd);
    }
    ~ShownWindow() {
        DestroyWindow(hwnd);
        Windowing::pumpUntilIdle();
        UnregisterClassW(kClass, nullptr);
    }
    ShownWindow(const ShownWindow&) = delete;
    ShownWindow& operator=(const ShownWindow&) = delete;

    HWND hwnd = nullptr;
    uint32_t xid = 0;
};

// What a window manager does to the program's windows.
class WindowManager : public X11::Client {
public:
    explicit WindowManager(const std::string& display) : Client(display) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection(), root(), XCB_CW_EVENT_MASK, &mask);
        sync();
    }
    void ping(xcb_window_t window) {
        sendProtocol(window, "_NET_WM_PING", window);
    }
    // Whether the answer to a ping of `window` has come (read: with `wait`, waits for it).
    bool ponged(xcb_window_t window, bool wait) {
        const xcb_atom_t ping = atom("_NET_WM_PING");
        bool pong = false;
        auto look = [&] {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection())) {
                auto* e = reinterpret_cast<xcb_client_message_event_t*>(event);
                pong |= (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE && e->window == root() &&
                        e->data.data32[0] == ping && e->data.data32[2] == window;
                std::free(event);
            }
            return pong;
        };
        return wait ? waitFor(look) : look();
    }
    // Draws black over the window and asks for it to be exposed; true once the program has put
    // its white surface back.
    bool spoilAndWaitForRedraw(xcb_window_t window) {
        xcb_connection_t* c = connection();
        xcb_gcontext_t gc = xcb_generate_id(c);
        const uint32_t black = 0;
        xcb_create_gc(c, gc, window, XCB_GC_FOREGROUND, &black);
        const xcb_rectangle_t all{0, 0, kWidth, kHeight};
        xcb_poly_fill_rectangle(c, window, gc, 1, &all);
        xcb_clear_area(c, 1, window, 0, 0, kWidth, kHeight);
        xcb_free_gc(c, gc);
        return waitFor([&] { return pixel(window, kWidth / 2, kHeight / 2) == 0xFFFFFFu; });
    }
};

TEST(DisplayTest, WithoutAUsableDisplayTheProgramEndsAtItsFirstWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (fs::exists("/tmp/.X11-unix/X65123")) GTEST_SKIP() << "display :65123 exists here";
    struct Case {
        const char* display; // null: DISPLAY unset
        const char* why;
    } cases[] = {
        {":65123", "cannot connect to the X display .:65123."},
        {nullptr, "no X display .DISPLAY is not set."},
        {"", "no X display .DISPLAY is empty."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EXIT(
            {
                if (c.display)
                    setenv("DISPLAY", c.display, 1);
                else
                    unsetenv("DISPLAY");
                unsetenv("BK_PRESENTER");
                // A message box still says its text, on stderr; the first window ends the program.
                MessageBoxW(nullptr, u"Said before any window", u"Early", MB_OK);
                CreateWindowExW(0, u"STATIC", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                nullptr);
                std::exit(0); // not reached
            },
            ::testing::ExitedWithCode(1),
            std::string("MessageBox.Early.: Said before any window.*Cannot show the program's windows: ") +
                c.why + "; the program ends");
    }
}

TEST(DisplayTest, AProgramThatDoesNotEndAfterItsDisplayWasLostIsEndedAfterAGrace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            X11::setEndingGrace(100ms);
            ShownWindow window;
            X11::Client killer(display());
            xcb_kill_client(killer.connection(), window.xid);
            killer.sync();
            // The window's thread never looks at its queue again.
            for (;;)
                std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(1), "connection to the X server .* was lost");
}

// A write after the server dropped the connection raises SIGPIPE; the program ends by the lost
// connection's road (above), not by the signal.
TEST(DisplayTest, ABrokenPipeDoesNotEndTheProgram) {
    ShownWindow window;
    raise(SIGPIPE);
    SUCCEED();
}

std::vector<uint8_t> iconFile(int size, uint32_t argb) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(size);
    image.height = png_uint_32(size);
    image.format = PNG_FORMAT_BGRA;
    const std::vector<uint32_t> pixels(size_t(size) * size_t(size), argb);
    png_alloc_size_t bytes = 0;
    png_image_write_to_memory(&image, nullptr, &bytes, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> png(bytes);
    png_image_write_to_memory(&image, png.data(), &bytes, 0, pixels.data(), 0, nullptr);
    png.resize(bytes);
    // One image in the .ico directory; the byte sizes say 0 (256 and more).
    const uint32_t length = uint32_t(png.size()), offset = 22;
    std::vector<uint8_t> file = {0, 0, 1, 0, 1,  0, uint8_t(size & 0xFF), uint8_t(size & 0xFF),
                                 0, 0, 1, 0, 32, 0};
    for (uint32_t v : {length, offset})
        for (int i = 0; i < 4; ++i)
            file.push_back(uint8_t(v >> (8 * i)));
    file.insert(file.end(), png.begin(), png.end());
    return file;
}

TEST(DisplayTest, ATitleOrIconBeyondTheServersRequestLimitKeepsTheConnection) {
    // Requests of at most 4 MiB: a 1024x1024 icon does not fit, nor does this title.
    X11::XvfbServer server({"-maxbigreqsize", "1"});
    ASSERT_FALSE(server.display.empty()) << server.error;
    ASSERT_TRUE(X11::openPresenter(server.display));
    addTestResource(14, 71, iconFile(1024, 0xFF204060));
    addTestResource(14, 72, iconFile(32, 0xFF604020));
    const HINSTANCE program = GetModuleHandleW(nullptr);
    HICON big = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(71), IMAGE_ICON, 1024, 1024, 0));
    HICON small = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(72), IMAGE_ICON, 32, 32, 0));
    ASSERT_NE(big, nullptr);
    ASSERT_NE(small, nullptr);
    {
        const std::u16string title(1'500'000, u'\u4E2D'); // 4.5 MB of UTF-8
        ShownWindow window(title);
        SendMessageW(window.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
        SendMessageW(window.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
        X11::syncPresenter();
        EXPECT_TRUE(X11::presenterOnDisplay()) << "the connection was lost";

        X11::Client client(server.display);
        // As much of the title as a line could show, cut between characters.
        std::string shown;
        while (shown.size() + 3 <= 4096)
            shown += "\xE4\xB8\xAD";
        auto name = client.property(window.xid, client.atom("_NET_WM_NAME"));
        EXPECT_EQ(std::string(name.begin(), name.end()), shown);
        // The small icon alone: width, height and its pixels.
        auto icon = client.property(window.xid, client.atom("_NET_WM_ICON"));
        ASSERT_EQ(icon.size(), (2 + 32 * 32) * 4u);
        EXPECT_EQ(icon[0], 32);
        EXPECT_EQ(icon[4], 32);
    }
    DestroyIcon(big);
    DestroyIcon(small);
    removeTestResources();
    ASSERT_TRUE(X11::openPresenter(display()));
}

TEST(DisplayTest, PingsGoUnansweredWhileTheWindowsThreadIsHungAndAreAnsweredAgainAfter) {
    ShownWindow window;
    ASSERT_NE(window.xid, 0u);
    WindowManager wm(display());
    ScopedClock clock(ClockMode::Manual);
    Windowing::pumpUntilIdle(); // the thread looks at its queue now
    advanceClock(16s);          // and then not for longer than any wait of a working program

    wm.ping(window.xid);
    // The presenter handles events in order: once it has redrawn after the ping, it has had it.
    ASSERT_TRUE(wm.spoilAndWaitForRedraw(window.xid)) << "not redrawn while the thread is hung";
    EXPECT_FALSE(wm.ponged(window.xid, false)) << "a hung thread was passed off as alive";

    Windowing::pumpUntilIdle();
    wm.ping(window.xid);
    EXPECT_TRUE(wm.ponged(window.xid, true));
}

TEST(DisplayTest, ACursorFileThatBlocksHoldsUpOnlyTheThreadThatAskedForIt) {
    // A cursor theme whose "xterm" never comes: a FIFO nobody writes.
    const fs::path theme = fs::temp_directory_path() / ("bk-cursors-" + std::to_string(getpid()));
    fs::create_directories(theme / "default" / "cursors");
    const std::string fifo = (theme / "default" / "cursors" / "xterm").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    setenv("XCURSOR_PATH", theme.c_str(), 1);
    ASSERT_TRUE(X11::openPresenter(display())); // it reads the path at its first cursor

    std::atomic<uint32_t> xid{0};
    std::atomic<bool> asking{false};
    std::thread owner([&] {
        ShownWindow window;
        xid = window.xid;
        SetCapture(window.hwnd); // the cursor is the capture window's
        asking = true;
        SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
        ReleaseCapture();
    });
    ASSERT_TRUE(waitFor([&] { return asking.load(); }));
    // The thread is inside the theme once the FIFO has a reader; with a writer that says nothing
    // it then waits in its read.
    int writer = -1;
    ASSERT_TRUE(
        waitFor([&] { return (writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));

    WindowManager wm(display());
    EXPECT_TRUE(wm.spoilAndWaitForRedraw(xid)) << "the presenter thread waited for the cursor file";
    wm.ping(xid);
    EXPECT_TRUE(wm.ponged(xid, true));

    close(writer);
    owner.join();
    unsetenv("XCURSOR_PATH");
    fs::remove_all(theme);
    ASSERT_TRUE(X11::openPresenter(display()));
}

} // namespace
