#include "x11/window_image.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace Bk::Platform::X11 {

// A memfd mapped here and attached by the server.
struct Segment {
    Segment(Connection& connection, uint32_t id, void* mapped, size_t bytes)
        : connection(connection), id(id), mapped(mapped), bytes(bytes) {}
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;
    ~Segment() {
        // The server reads requests in order: the puts before the detach are served first, and it
        // keeps its own mapping until then.
        xcb_shm_detach(connection.xcb(), id);
        munmap(mapped, bytes);
    }

    Connection& connection;
    const uint32_t id;
    void* const mapped;
    const size_t bytes;
};

class SharedBuffer final : public User::SurfaceBuffer {
public:
    SharedBuffer(std::shared_ptr<Segment> segment, size_t offset)
        : SurfaceBuffer(reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(segment->mapped) + offset)),
          segment_(std::move(segment)), offset_(static_cast<uint32_t>(offset)) {}
    ~SharedBuffer() override {
        if (pending_) xcb_discard_reply(segment_->connection.xcb(), fence_.sequence);
    }

    uint32_t segment() const { return segment_->id; }
    uint32_t offset() const { return offset_; }

    // Sent behind every request that reads the buffer: a round trip whose answer means the server
    // is done with them.
    void fence() {
        xcb_connection_t* c = segment_->connection.xcb();
        if (pending_) xcb_discard_reply(c, fence_.sequence);
        fence_ = xcb_get_input_focus(c);
        pending_ = true;
    }

    void awaitServer() override {
        if (!pending_) return;
        pending_ = false;
        // An error in between (the server refused a put) still ends the wait; a broken connection
        // gives no answer, and the presenter thread ends the program.
        std::free(xcb_get_input_focus_reply(segment_->connection.xcb(), fence_, nullptr));
        segment_->connection.handOverEvents();
    }

private:
    std::shared_ptr<Segment> segment_;
    uint32_t offset_;
    // Under the surface's lock, as the buffer is.
    bool pending_ = false;
    xcb_get_input_focus_cookie_t fence_{};
};

namespace {

// Clips to the surface; false when nothing is left.
bool clip(PixelRect& r, int width, int height) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    r.right = std::min(r.right, width);
    r.bottom = std::min(r.bottom, height);
    return r.left < r.right && r.top < r.bottom;
}

using BufferPair = std::pair<std::unique_ptr<SharedBuffer>, std::unique_ptr<SharedBuffer>>;

// Two buffers of width x height in one segment, one attachment for both; none when the server
// refuses it (`refused`) or the system has no memory for it.
BufferPair sharedBuffers(Connection& connection, int width, int height, bool& refused) {
    const size_t bytes = size_t(width) * size_t(height) * 4;
    int fd = memfd_create("bk-window-surface", MFD_CLOEXEC);
    if (fd < 0) return {};
    void* mapped = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(2 * bytes)) == 0)
        mapped = mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        return {};
    }
    xcb_connection_t* c = connection.xcb();
    const uint32_t id = xcb_generate_id(c);
    // XCB closes the descriptor once it is sent. A server that cannot map it (a remote one)
    // refuses the attachment, and this window goes by PutImage.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_fd_checked(c, id, fd, 1));
    connection.handOverEvents();
    if (error) {
        std::free(error);
        munmap(mapped, 2 * bytes);
        refused = true;
        return {};
    }
    auto segment = std::make_shared<Segment>(connection, id, mapped, 2 * bytes);
    return {std::make_unique<SharedBuffer>(segment, 0), std::make_unique<SharedBuffer>(segment, bytes)};
}

} // namespace

WindowImage::WindowImage(Connection& connection, xcb_window_t window)
    : connection_(connection), window_(window), gc_(xcb_generate_id(connection.xcb())) {
    const uint32_t noExposures = 0;
    xcb_create_gc(connection.xcb(), gc_, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

WindowImage::~WindowImage() {
    xcb_free_gc(connection_.xcb(), gc_);
}

void WindowImage::present(User::Surface& surface, std::span<const PixelRect> rects) {
    int width, height;
    bool shared, kept;
    {
        std::lock_guard g(surface.lock);
        shared = surface.doubleBuffered();
        kept = surface.keepsShownFrame();
        width = surface.width();
        height = surface.height();
    }
    // Made outside the surface's lock, as attaching asks the server and an Expose on the presenter
    // thread may need the lock meanwhile; those not taken go outside it too.
    if (!shared && !shmRefused_ && !released_ && connection_.hasShm() && width > 0 && height > 0) {
        bool refused = false;
        BufferPair buffers = sharedBuffers(connection_, width, height, refused);
        if (refused) shmRefused_ = true;
        std::lock_guard g(surface.lock);
        if (buffers.first && !released_ && !surface.doubleBuffered() && surface.width() == width &&
            surface.height() == height) {
            surface.useBuffers(std::move(buffers.first), std::move(buffers.second));
            kept = true;
        }
    }
    // Without shared memory the frame shown is kept in plain memory, so that an Expose while the
    // next one is drawn shows it whole.
    if (!kept && !released_ && width > 0 && height > 0) {
        auto shown = User::Surface::plainBuffer(width, height);
        std::lock_guard g(surface.lock);
        if (shown && !released_ && !surface.keepsShownFrame() && surface.width() == width &&
            surface.height() == height)
            surface.keepShownFrame(std::move(shown));
    }
    std::lock_guard g(surface.lock);
    put(surface, surface.present(), rects);
}

void WindowImage::expose(User::Surface& surface, std::span<const PixelRect> rects) {
    std::lock_guard g(surface.lock);
    put(surface, surface.shown(), rects);
}

void WindowImage::release(User::Surface& surface) {
    std::lock_guard g(surface.lock);
    released_ = true;
    if (!surface.keepsShownFrame()) return;
    int width = surface.width(), height = surface.height();
    auto plain = User::Surface::plainBuffer(width, height);
    if (!plain) {
        if (!surface.doubleBuffered()) return; // plain already: it may keep its two buffers
        width = height = 0;
        plain = User::Surface::plainBuffer(0, 0);
    }
    surface.resize(std::move(plain), nullptr, width, height);
}

void WindowImage::put(User::Surface& surface, User::SurfaceBuffer& frame, std::span<const PixelRect> rects) {
    if (surface.doubleBuffered())
        putShared(static_cast<SharedBuffer&>(frame), surface.width(), surface.height(), rects);
    else
        putImage(frame.words(), surface.width(), surface.height(), rects);
}

void WindowImage::putShared(SharedBuffer& shared, int width, int height, std::span<const PixelRect> rects) {
    xcb_connection_t* c = connection_.xcb();
    bool sent = false;
    for (PixelRect r : rects) {
        if (!clip(r, width, height)) continue;
        xcb_shm_put_image(c, window_, gc_, uint16_t(width), uint16_t(height), uint16_t(r.left),
                          uint16_t(r.top), uint16_t(r.right - r.left), uint16_t(r.bottom - r.top),
                          int16_t(r.left), int16_t(r.top), connection_.depth(), XCB_IMAGE_FORMAT_Z_PIXMAP, 0,
                          shared.segment(), shared.offset());
        sent = true;
    }
    if (!sent) return;
    shared.fence();
    connection_.flush();
}

void WindowImage::putImage(const uint32_t* pixels, int width, int height, std::span<const PixelRect> rects) {
    if (!pixels || width <= 0 || height <= 0) return;
    xcb_connection_t* c = connection_.xcb();
    const auto* bytes = reinterpret_cast<const uint8_t*>(pixels);
    const size_t stride = size_t(width) * 4;
    // The request's fixed part is 24 bytes; the rest of it carries rows.
    const size_t room = connection_.maxRequestBytes() - 24;
    std::vector<uint8_t> band;
    for (PixelRect r : rects) {
        if (!clip(r, width, height)) continue;
        const size_t rowBytes = size_t(r.right - r.left) * 4;
        const int rowsPerBand = std::max<int>(1, static_cast<int>(room / rowBytes));
        for (int top = r.top; top < r.bottom; top += rowsPerBand) {
            const int rows = std::min(rowsPerBand, r.bottom - top);
            const uint8_t* data;
            if (rowBytes == stride) {
                data = bytes + size_t(top) * stride;
            } else {
                band.resize(rowBytes * size_t(rows));
                for (int y = 0; y < rows; ++y)
                    std::memcpy(band.data() + size_t(y) * rowBytes,
                                bytes + size_t(top + y) * stride + size_t(r.left) * 4, rowBytes);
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
