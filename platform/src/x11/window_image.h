// Copies a window's retained client surface to its X window: through a shared-memory segment
// the size of the window (MIT-SHM), or by PutImage in bands when there is none.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <mutex>
#include <span>

#include "win32/types.h"
#include "x11/connection.h"

namespace Bk::Platform::X11 {

// The surface as it is read: 32-bit BGRA rows, top-down.
struct PixelsView {
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;
};

// A rectangle in client pixels, right and bottom exclusive.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class WindowImage {
public:
    WindowImage(Connection& connection, xcb_window_t window);
    ~WindowImage();
    WindowImage(const WindowImage&) = delete;
    WindowImage& operator=(const WindowImage&) = delete;

    // Shows `rects` of the surface, through the shared segment when there is one. Called with
    // the surface locked, by the window's owner thread. The segment is written only once the
    // server has read it for the previous present.
    void send(const PixelsView& view, std::span<const PixelRect> rects);
    // The same by PutImage, for the presenter thread (Expose), which must not wait for a
    // completion event it is the one to read. Called with the surface locked.
    void putImage(const PixelsView& view, std::span<const PixelRect> rects);

    // Waits until the server has served every present of this window sent so far.
    void waitUntilIdle();

private:
    bool ensureSegment(int width, int height);
    void releaseSegment();
    void waitLocked();

    Connection& connection_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;

    std::mutex lock_;
    // A round trip sent behind the last present: its answer means the server is done with it.
    bool pending_ = false;
    xcb_get_input_focus_cookie_t fence_{};
    uint32_t segment_ = 0;      // the server's name of our segment, 0 for none
    uint8_t* mapped_ = nullptr; // our mapping of it
    int segmentWidth_ = 0, segmentHeight_ = 0;
};

} // namespace Bk::Platform::X11
