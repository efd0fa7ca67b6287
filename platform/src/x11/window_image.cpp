#include "x11/window_image.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace Bk::Platform::X11 {

namespace {

// Clips to the view; false when nothing is left.
bool clip(PixelRect& r, const PixelsView& view) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, view.width);
    r.bottom = std::min(r.bottom, view.height);
    return r.left < r.right && r.top < r.bottom;
}

} // namespace

WindowImage::WindowImage(Connection& connection, xcb_window_t window)
    : connection_(connection), window_(window), gc_(xcb_generate_id(connection.xcb())) {
    const uint32_t noExposures = 0;
    xcb_create_gc(connection.xcb(), gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

WindowImage::~WindowImage() {
    std::lock_guard g(lock_);
    waitLocked();
    releaseSegment();
    xcb_free_gc(connection_.xcb(), gc_);
}

void WindowImage::waitUntilIdle() {
    std::lock_guard g(lock_);
    waitLocked();
}

void WindowImage::waitLocked() {
    if (!pending_) return;
    pending_ = false;
    // An error in between (the server refused a put) still ends the wait; a broken connection
    // gives no answer, and the presenter thread ends the program.
    std::free(xcb_get_input_focus_reply(connection_.xcb(), fence_, nullptr));
    connection_.handOverEvents();
}

bool WindowImage::ensureSegment(int width, int height) {
    if (segment_ && segmentWidth_ == width && segmentHeight_ == height) return true;
    releaseSegment();
    if (!connection_.hasShm()) return false;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    int fd = memfd_create("bk-window-image", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* mapped = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return false;
    }
    xcb_connection_t* c = connection_.xcb();
    uint32_t segment = xcb_generate_id(c);
    // XCB closes the descriptor once it is sent. A server that cannot map it (a remote one)
    // refuses the attachment, and this window goes by PutImage.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, segment, fd, 1));
    connection_.handOverEvents();
    if (error) {
        std::free(error);
        munmap(mapped, bytes);
        return false;
    }
    segment_ = segment;
    mapped_ = static_cast<uint8_t*>(mapped);
    segmentWidth_ = width;
    segmentHeight_ = height;
    return true;
}

void WindowImage::releaseSegment() {
    if (!segment_) return;
    // The server reads requests in order: the puts before the detach are served first.
    xcb_shm_detach(connection_.xcb(), segment_);
    munmap(mapped_, size_t(segmentWidth_) * size_t(segmentHeight_) * 4);
    segment_ = 0;
    mapped_ = nullptr;
    segmentWidth_ = segmentHeight_ = 0;
}

void WindowImage::send(const PixelsView& view, std::span<const PixelRect> rects) {
    if (!view.pixels || view.width <= 0 || view.height <= 0) return;
    {
        std::lock_guard g(lock_);
        waitLocked();
        if (ensureSegment(view.width, view.height)) {
            xcb_connection_t* c = connection_.xcb();
            const size_t rowBytes = size_t(view.width) * 4;
            int sent = 0;
            for (size_t i = 0; i < rects.size(); ++i) {
                PixelRect r = rects[i];
                if (!clip(r, view)) continue;
                const size_t offset = size_t(r.left) * 4, bytes = size_t(r.right - r.left) * 4;
                for (int y = r.top; y < r.bottom; ++y)
                    std::memcpy(mapped_ + size_t(y) * rowBytes + offset,
                                view.pixels + size_t(y) * view.stride + offset, bytes);
                ++sent;
            }
            for (size_t i = 0; i < rects.size(); ++i) {
                PixelRect r = rects[i];
                if (!clip(r, view)) continue;
                xcb_shm_put_image(c, window_, gc_, uint16_t(view.width), uint16_t(view.height),
                                  uint16_t(r.left), uint16_t(r.top), uint16_t(r.right - r.left),
                                  uint16_t(r.bottom - r.top), int16_t(r.left), int16_t(r.top),
                                  connection_.depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_, 0);
            }
            if (sent) {
                fence_ = xcb_get_input_focus(c);
                pending_ = true;
                connection_.flush();
            }
            return;
        }
    }
    putImage(view, rects);
}

void WindowImage::putImage(const PixelsView& view, std::span<const PixelRect> rects) {
    if (!view.pixels || view.width <= 0 || view.height <= 0) return;
    xcb_connection_t* c = connection_.xcb();
    // The request's fixed part is 24 bytes; the rest of it carries rows.
    const size_t room = connection_.maxRequestBytes() - 24;
    std::vector<uint8_t> band;
    for (PixelRect r : rects) {
        if (!clip(r, view)) continue;
        const size_t rowBytes = size_t(r.right - r.left) * 4;
        const int rowsPerBand = std::max<int>(1, static_cast<int>(room / rowBytes));
        for (int top = r.top; top < r.bottom; top += rowsPerBand) {
            const int rows = std::min(rowsPerBand, r.bottom - top);
            const uint8_t* data;
            if (r.left == 0 && r.right == view.width && view.stride == rowBytes) {
                data = view.pixels + size_t(top) * view.stride;
            } else {
                band.resize(rowBytes * size_t(rows));
                for (int y = 0; y < rows; ++y)
                    std::memcpy(band.data() + size_t(y) * rowBytes,
                                view.pixels + size_t(top + y) * view.stride + size_t(r.left) * 4, rowBytes);
                data = band.data();
            }
            xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, uint16_t(r.right - r.left),
                          uint16_t(rows), int16_t(r.left), int16_t(top), 0, connection_.depth(),
                          uint32_t(rowBytes * size_t(rows)), data);
        }
    }
    connection_.flush();
}

} // namespace Bk::Platform::X11
