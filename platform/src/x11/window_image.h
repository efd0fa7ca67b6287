// Shows a window's retained client surface in its X window: from the surface's own two buffers,
// which live in one shared-memory segment (MIT-SHM), or by PutImage in bands when the server
// cannot share memory with us, from a plain copy of the frame shown.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <span>

#include "user32/presenter.h"
#include "x11/connection.h"

namespace Bk::Platform::X11 {

class SharedBuffer;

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

    // Shows `rects` of the frame drawn into the surface, on the thread that drew it. The surface
    // gets shared buffers first when it has none, else a plain buffer for the frame shown.
    void present(User::Surface& surface, std::span<const PixelRect> rects);
    // Redraws `rects` from the last frame presented, for the presenter thread (Expose), which
    // must not wait for a reply it is the one to read.
    void expose(User::Surface& surface, std::span<const PixelRect> rects);
    // Gives the surface plain memory again for good, before the window or the connection goes.
    void release(User::Surface& surface);

private:
    // Puts `rects` of a buffer of the surface, which is locked, waiting for nothing.
    void put(User::Surface& surface, User::SurfaceBuffer& frame, std::span<const PixelRect> rects);
    void putShared(SharedBuffer& shared, int width, int height, std::span<const PixelRect> rects);
    void putImage(const uint32_t* pixels, int width, int height, std::span<const PixelRect> rects);

    Connection& connection_;
    xcb_window_t window_;
    xcb_gcontext_t gc_;
    // The server refused our memory (a remote one): every frame goes by PutImage.
    std::atomic<bool> shmRefused_{false};
    // The window or the connection is going: the surface keeps its plain memory.
    std::atomic<bool> released_{false};
};

} // namespace Bk::Platform::X11
