// A window's retained surface: its buffers, and which of them holds what of the frame.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "user32/presenter.h"

namespace Bk::Platform::User {

namespace {

class PlainBuffer final : public SurfaceBuffer {
public:
    explicit PlainBuffer(size_t count) : SurfaceBuffer(nullptr), storage_(count, 0xFF000000u) {
        words_ = storage_.data();
    }

private:
    std::vector<uint32_t> storage_;
};

size_t index(LONG x, LONG y, int width) {
    return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

} // namespace

std::unique_ptr<SurfaceBuffer> Surface::plainBuffer(int width, int height) {
    try {
        return std::make_unique<PlainBuffer>(static_cast<size_t>(std::max(width, 0)) *
                                             static_cast<size_t>(std::max(height, 0)));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Surface::resize(std::unique_ptr<SurfaceBuffer> plain, std::unique_ptr<SurfaceBuffer> shown, int width,
                     int height) {
    const int keepW = std::min(width, width_), keepH = std::min(height, height_);
    const RECT kept{0, 0, std::max(keepW, 0), std::max(keepH, 0)};
    if (keepW > 0 && keepH > 0) read(kept, plain->words(), static_cast<size_t>(width));
    if (front_ && shown) {
        // The front buffer holds the last frame presented whole; the two differ only where the
        // frame under way has drawn.
        for (LONG y = 0; y < kept.bottom; ++y)
            std::memcpy(shown->words() + index(0, y, width), front_->words() + index(0, y, width_),
                        static_cast<size_t>(kept.right) * sizeof(uint32_t));
        front_ = std::move(shown);
        drawn_.intersect(kept);
    } else {
        front_.reset();
        drawn_.clear();
    }
    back_ = std::move(plain);
    behind_.clear();
    backWritable_ = true;
    shared_ = false;
    width_ = width;
    height_ = height;
}

void Surface::writing(const RECT& r, bool whole) {
    if (!front_) return;
    if (!backWritable_) {
        back_->awaitServer();
        backWritable_ = true;
    }
    // What the drawing leaves alone must show the frame it is drawn over.
    if (!whole) {
        Region kept = behind_;
        kept.intersect(r);
        catchUp(kept);
    }
    behind_.subtract(r);
    drawn_.add(r);
}

void Surface::catchUp(const Region& area) {
    for (const RECT& r : area.rects())
        for (LONG y = r.top; y < r.bottom; ++y)
            std::memcpy(back_->words() + index(r.left, y, width_), front_->words() + index(r.left, y, width_),
                        static_cast<size_t>(r.right - r.left) * sizeof(uint32_t));
}

void Surface::read(const RECT& r, uint32_t* out, size_t stride) const {
    const auto columns = static_cast<size_t>(r.right - r.left);
    for (LONG y = r.top; y < r.bottom; ++y)
        std::memcpy(out + static_cast<size_t>(y - r.top) * stride, back_->words() + index(r.left, y, width_),
                    columns * sizeof(uint32_t));
    if (front_)
        for (const RECT& b : behind_.rects()) {
            const RECT i = intersectRects(b, r);
            for (LONG y = i.top; y < i.bottom; ++y)
                std::memcpy(out + static_cast<size_t>(y - r.top) * stride +
                                static_cast<size_t>(i.left - r.left),
                            front_->words() + index(i.left, y, width_),
                            static_cast<size_t>(i.right - i.left) * sizeof(uint32_t));
        }
    if (layered) return;
    for (LONG y = r.top; y < r.bottom; ++y) {
        uint32_t* row = out + static_cast<size_t>(y - r.top) * stride;
        for (size_t x = 0; x < columns; ++x)
            row[x] |= 0xFF000000u;
    }
}

void Surface::useBuffers(std::unique_ptr<SurfaceBuffer> first, std::unique_ptr<SurfaceBuffer> second) {
    read(RECT{0, 0, width_, height_}, first->words(), static_cast<size_t>(width_));
    front_ = std::move(first);
    back_ = std::move(second);
    // The second buffer is filled from the first as the frames drawn into it leave it behind.
    behind_ = Region(RECT{0, 0, width_, height_});
    drawn_.clear();
    backWritable_ = true;
    shared_ = true;
}

void Surface::keepShownFrame(std::unique_ptr<SurfaceBuffer> shown) {
    read(RECT{0, 0, width_, height_}, shown->words(), static_cast<size_t>(width_));
    front_ = std::move(shown);
    // Both hold the frame; what the next one draws goes into the back buffer alone.
    behind_.clear();
    drawn_.clear();
    backWritable_ = true;
}

SurfaceBuffer& Surface::present() {
    if (!front_) return *back_;
    if (drawn_.empty()) return *front_;
    // Only now is it known what the frame drew into the back buffer (a paint need not draw all of
    // its update region): the rest comes from the front buffer, so a part drawn in every frame (a
    // spinning wheel, a whole repaint) is never copied.
    catchUp(behind_);
    std::swap(back_, front_);
    // The two differ where the frame just shown was drawn (its damage, perhaps its bounds).
    behind_ = std::exchange(drawn_, Region());
    backWritable_ = false;
    return *front_;
}

} // namespace Bk::Platform::User
