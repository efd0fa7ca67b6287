// A client of an X server that plays the user (and the absent window manager) for tests, tools
// and benchmarks: it finds top-level windows by title, reads their pixels, clicks and types
// through XTest, and saves pictures as PNG. It does not use the platform layer.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Bk::Platform::X11 {

// A window's pixels, rows top-down, 0x00RRGGBB.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    bool empty() const { return pixels.empty(); }
    uint32_t at(int x, int y) const {
        return x < 0 || y < 0 || x >= width || y >= height ? 0u
                                                           : pixels[size_t(y) * size_t(width) + size_t(x)];
    }
};

// Writes an 8-bit RGB PNG; false when the file cannot be written.
bool writePng(const std::string& path, const Image& image);

// X keycodes of the evdev rules Xvfb uses.
namespace Keycode {
constexpr uint8_t kEscape = 9, kTab = 23, kReturn = 36, kY = 29, kN = 57;
}

class Client {
public:
    explicit Client(const std::string& display);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool ok() const;
    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t atom(const char* name);
    std::vector<uint8_t> property(xcb_window_t window, xcb_atom_t property);
    // _NET_WM_NAME, else WM_NAME.
    std::string title(xcb_window_t window);
    // _NET_WM_PID; 0 when the window has none.
    uint32_t pidOf(xcb_window_t window);
    // The root's children, bottom to top.
    std::vector<xcb_window_t> topLevels();
    // The topmost viewable top-level window with exactly this title; 0 when there is none.
    xcb_window_t find(const std::string& title);
    bool viewable(xcb_window_t window);
    // The window's origin on the screen and its size; false when it is gone.
    bool geometry(xcb_window_t window, int& x, int& y, int& width, int& height);
    // The server's pixels of the whole window; empty when it cannot be read.
    Image image(xcb_window_t window);
    // One pixel of the window, 0x00RRGGBB; nothing when it cannot be read.
    std::optional<uint32_t> pixel(xcb_window_t window, int x, int y);
    xcb_window_t inputFocus();

    // Input as a user gives it (XTest), at a point of the window's client area.
    void movePointer(xcb_window_t window, int x, int y);
    void click(xcb_window_t window, int x, int y);
    void key(uint8_t keycode);
    void focus(xcb_window_t window);
    // What a window manager sends when the user closes the window.
    void requestClose(xcb_window_t window);
    // A WM_PROTOCOLS message as the window manager sends it (timestamp 0, then `argument`).
    void sendProtocol(xcb_window_t window, const char* protocol, uint32_t argument = 0);
    // Waits until the server has handled everything sent so far.
    void sync();

private:
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
};

} // namespace Bk::Platform::X11
