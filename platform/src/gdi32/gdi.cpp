// GDI objects and drawing: DCs over window surfaces and DIB sections, 32-bit DIB blits, solid
// fills and layered windows.
#include "gdi32/gdi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <utility>

#include "core/kernel.h"
#include "user32/nonclient.h"

using namespace Bk::Platform;
using namespace Bk::Platform::User;

namespace {

struct Object {
    virtual ~Object() = default;
};

struct Bitmap : Object {
    int width = 0;
    int height = 0;
    bool topDown = false;
    std::vector<uint32_t> pixels; // memory order: bottom row first unless top-down
    HDC selectedInto = nullptr;

    uint32_t* row(int y) { return pixels.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * width; }
};

struct Brush : Object {
    COLORREF color = 0;
    bool hollow = false;
};

struct Dc : Object {
    enum class Kind { Screen, Window, Memory } kind = Kind::Screen;
    // Window DCs.
    HWND hwnd = nullptr;
    std::shared_ptr<WindowSurface> surface;
    POINT offset{};
    Region clip; // DC coordinates
    bool owned = false;
    // Memory DCs.
    HBITMAP bitmap = nullptr;
    std::shared_ptr<Bitmap> selected;
    HGDIOBJ brush = nullptr;
    int stretchMode = BLACKONWHITE;
};

struct Table {
    std::mutex lock;
    std::map<uintptr_t, std::shared_ptr<Object>> objects;
    uintptr_t next = 0x01000000;
    uintptr_t stockFirst = 0, stockLast = 0;
    HBITMAP defaultBitmap = nullptr;

    Table() {
        static constexpr COLORREF kStock[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128),
                                              RGB(64, 64, 64), RGB(0, 0, 0), 0};
        stockFirst = next;
        for (int i = 0; i <= NULL_BRUSH; ++i) {
            auto b = std::make_shared<Brush>();
            b->color = kStock[i];
            b->hollow = i == NULL_BRUSH;
            insertLocked(b);
        }
        // What a new memory DC draws into: one black pixel.
        auto bitmap = std::make_shared<Bitmap>();
        bitmap->width = bitmap->height = 1;
        bitmap->pixels.assign(1, 0);
        defaultBitmap = reinterpret_cast<HBITMAP>(insertLocked(bitmap));
        stockLast = next;
    }

    uintptr_t insertLocked(std::shared_ptr<Object> o) {
        uintptr_t h = next;
        next += 4;
        objects.emplace(h, std::move(o));
        return h;
    }
    bool isStock(uintptr_t h) const { return h >= stockFirst && h < stockLast; }
};

Table& table() {
    static Table t;
    return t;
}

template <class T> std::shared_ptr<T> lookup(const void* handle) {
    auto& t = table();
    std::lock_guard g(t.lock);
    auto found = t.objects.find(reinterpret_cast<uintptr_t>(handle));
    return found == t.objects.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
}

void* insert(std::shared_ptr<Object> o) {
    auto& t = table();
    std::lock_guard g(t.lock);
    return reinterpret_cast<void*>(t.insertLocked(std::move(o)));
}

void erase(const void* handle) {
    auto& t = table();
    std::lock_guard g(t.lock);
    t.objects.erase(reinterpret_cast<uintptr_t>(handle));
}

uint32_t colorWord(COLORREF c) {
    return 0xFF000000u | (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}

// A DC's pixels, locked for one operation: rows addressed top-down in DC coordinates through the
// clip rectangles, which are already cut to the pixels.
class Target {
public:
    explicit Target(Dc& dc) : dc_(dc) {
        if (dc.kind == Dc::Kind::Window && dc.surface) {
            lock_ = std::unique_lock(dc.surface->pixels->lock);
            surface_ = dc.surface->pixels.get();
            width_ = surface_->width();
            height_ = surface_->height();
            origin_ = dc.offset;
            clips_ = dc.clip;
            clips_.offset(origin_.x, origin_.y);
            clips_.intersect(RECT{0, 0, width_, height_});
        } else if (dc.kind == Dc::Kind::Memory && dc.selected) {
            bitmap_ = dc.selected.get();
            width_ = bitmap_->width;
            height_ = bitmap_->height;
            clips_ = Region(RECT{0, 0, width_, height_});
        }
    }
    // The bounds of what may be drawn, and of the pixels there are, in DC coordinates.
    RECT reach() const { return offsetRect(clips_.bounds(), -origin_.x, -origin_.y); }
    RECT extent() const { return offsetRect(RECT{0, 0, width_, height_}, -origin_.x, -origin_.y); }
    // Surface coordinates of everything below.
    uint32_t* row(int y) { return bitmap_ ? bitmap_->row(y) : surface_->row(y); }
    POINT origin() const { return origin_; }
    // Before pixels of `r` are written; `whole`: every one of them will be.
    void writing(const RECT& r, bool whole) {
        if (surface_) surface_->writing(r, whole);
    }
    // Copies `r` (within the pixels), a window's as drawn so far, into rows `stride` words apart.
    void read(const RECT& r, uint32_t* out, size_t stride) {
        if (surface_) return surface_->read(r, out, stride);
        for (LONG y = r.top; y < r.bottom; ++y)
            std::copy(row(static_cast<int>(y)) + r.left, row(static_cast<int>(y)) + r.right,
                      out + static_cast<size_t>(y - r.top) * stride);
    }
    // The parts of a DC rectangle that may be drawn, in surface coordinates.
    std::vector<RECT> cut(const RECT& dcRect) const {
        std::vector<RECT> out;
        RECT r = offsetRect(dcRect, origin_.x, origin_.y);
        for (const auto& c : clips_.rects()) {
            RECT i = intersectRects(r, c);
            if (!isEmptyRect(i)) out.push_back(i);
        }
        return out;
    }
    // Records what was drawn (surface coordinates) for the presenter.
    void damaged(const RECT& r) {
        if (dc_.kind == Dc::Kind::Window && dc_.surface) {
            dc_.surface->damage.add(r);
            dirty_ = true;
        }
    }
    ~Target() {
        if (lock_.owns_lock()) lock_.unlock();
        if (dirty_) noteDamage(dc_.surface);
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    Dc& dc_;
    std::unique_lock<std::mutex> lock_;
    Surface* surface_ = nullptr;
    Bitmap* bitmap_ = nullptr;
    int width_ = 0, height_ = 0;
    POINT origin_{};
    bool dirty_ = false;
    Region clips_;
};

// A 32-bit BI_RGB DIB given by its header and bits; rows addressed by their index from the bottom,
// as the blit calls count them.
struct SourceDib {
    const uint32_t* bits = nullptr;
    int width = 0;
    int height = 0;
    bool topDown = false;
    // The band of scan lines the bits hold.
    int firstScan = 0;
    int scans = 0;

    // Row `r` counted from the bottom, or null outside the band.
    const uint32_t* rowFromBottom(int64_t r) const {
        if (r < 0 || r >= height) return nullptr;
        const int64_t scan = topDown ? height - 1 - r : r;
        if (scan < firstScan || scan >= int64_t{firstScan} + scans) return nullptr;
        return bits + static_cast<size_t>(scan - firstScan) * static_cast<size_t>(width);
    }
    // The rows counted from the bottom that the bits hold: [first, end).
    std::pair<int64_t, int64_t> rowsHeld() const {
        if (!topDown) return {firstScan, int64_t{firstScan} + scans};
        return {int64_t{height} - firstScan - scans, int64_t{height} - firstScan};
    }
};

bool readDib(const BITMAPINFO* bmi, const void* bits, SourceDib& dib) {
    if (!bmi || !bits) return false;
    const auto& h = bmi->bmiHeader;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB ||
        h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == std::numeric_limits<LONG>::min())
        return false;
    dib.bits = static_cast<const uint32_t*>(bits);
    dib.width = h.biWidth;
    dib.height = std::abs(h.biHeight);
    dib.topDown = h.biHeight < 0;
    dib.firstScan = 0;
    dib.scans = dib.height;
    return true;
}

} // namespace

namespace Bk::Platform::Gdi {

HDC createWindowDC(HWND hwnd, std::shared_ptr<WindowSurface> surface, POINT offset, const Region& clip, bool owned) {
    auto dc = std::make_shared<Dc>();
    dc->kind = surface ? Dc::Kind::Window : Dc::Kind::Screen;
    dc->hwnd = hwnd;
    dc->surface = std::move(surface);
    dc->offset = offset;
    dc->clip = clip;
    dc->owned = owned;
    return static_cast<HDC>(insert(dc));
}

void setWindowDCClip(HDC hdc, POINT offset, const Region& clip) {
    if (auto dc = lookup<Dc>(hdc)) {
        dc->offset = offset;
        dc->clip = clip;
    }
}

void releaseWindowDC(HDC hdc) {
    auto dc = lookup<Dc>(hdc);
    if (!dc) return;
    flushDamage();
    if (!dc->owned) erase(hdc);
}

size_t liveObjects() {
    auto& t = table();
    std::lock_guard g(t.lock);
    size_t n = 0;
    for (auto& [h, o] : t.objects)
        if (!t.isStock(h)) ++n;
    return n;
}

} // namespace Bk::Platform::Gdi

HDC WINAPI GetDC(HWND hWnd) {
    if (!hWnd) return Gdi::createWindowDC(nullptr, nullptr, {}, Region());
    std::shared_ptr<WindowSurface> surface;
    POINT offset{};
    Region clip;
    HDC own = nullptr;
    bool classDC = false;
    std::shared_ptr<Window> window;
    {
        UserLock g(userLock());
        window = findWindowLocked(hWnd);
        if (!window) {
            g.unlock();
            Kernel::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return nullptr;
        }
        if (window.get() == &desktopLocked()) return Gdi::createWindowDC(nullptr, nullptr, {}, Region());
        Window* top = topLevelOfLocked(window.get());
        if (top) surface = top->surface;
        offset = offsetInTopLevelLocked(*window);
        const RECT& c = window->clientRect;
        clip = Region(RECT{0, 0, c.right - c.left, c.bottom - c.top});
        classDC = (window->windowClass->style & CS_OWNDC) != 0;
        own = window->ownDC;
    }
    if (classDC) {
        if (own) {
            Gdi::setWindowDCClip(own, offset, clip);
            return own;
        }
        own = Gdi::createWindowDC(hWnd, surface, offset, clip, true);
        UserLock g(userLock());
        window->ownDC = own;
        return own;
    }
    return Gdi::createWindowDC(hWnd, surface, offset, clip);
}

HDC WINAPI GetWindowDC(HWND hWnd) {
    return GetDC(hWnd);
}

int WINAPI ReleaseDC(HWND, HDC hDC) {
    auto dc = lookup<Dc>(hDC);
    if (!dc || dc->kind == Dc::Kind::Memory) return 0;
    Gdi::releaseWindowDC(hDC);
    return 1;
}

HDC WINAPI CreateCompatibleDC(HDC) {
    auto dc = std::make_shared<Dc>();
    dc->kind = Dc::Kind::Memory;
    dc->bitmap = table().defaultBitmap;
    dc->selected = lookup<Bitmap>(dc->bitmap);
    dc->brush = GetStockObject(WHITE_BRUSH);
    return static_cast<HDC>(insert(dc));
}

BOOL WINAPI DeleteDC(HDC hdc) {
    auto dc = lookup<Dc>(hdc);
    if (!dc) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (dc->kind == Dc::Kind::Window) flushDamage();
    if (dc->selected && dc->bitmap != table().defaultBitmap) dc->selected->selectedInto = nullptr;
    erase(hdc);
    return TRUE;
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    auto dc = lookup<Dc>(hdc);
    if (!dc || !h) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (auto bitmap = lookup<Bitmap>(h)) {
        if (dc->kind != Dc::Kind::Memory) return nullptr;
        bool isDefault = h == table().defaultBitmap;
        // A bitmap is in one DC at a time.
        if (!isDefault && bitmap->selectedInto && bitmap->selectedInto != hdc) return nullptr;
        if (dc->selected && dc->bitmap != table().defaultBitmap) dc->selected->selectedInto = nullptr;
        HGDIOBJ old = dc->bitmap;
        dc->bitmap = static_cast<HBITMAP>(h);
        dc->selected = bitmap;
        if (!isDefault) bitmap->selectedInto = hdc;
        return old;
    }
    if (lookup<Brush>(h)) return std::exchange(dc->brush, h);
    Kernel::setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    auto& t = table();
    if (t.isStock(reinterpret_cast<uintptr_t>(ho))) return TRUE;
    if (auto bitmap = lookup<Bitmap>(ho)) {
        if (bitmap->selectedInto) return FALSE;
        erase(ho);
        return TRUE;
    }
    if (lookup<Brush>(ho)) {
        erase(ho);
        return TRUE;
    }
    Kernel::setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

HGDIOBJ WINAPI GetStockObject(int i) {
    if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
    return reinterpret_cast<HGDIOBJ>(table().stockFirst + 4 * static_cast<uintptr_t>(i));
}

HBITMAP WINAPI CreateDIBSection(HDC, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection, DWORD) {
    if (ppvBits) *ppvBits = nullptr;
    if (!pbmi || usage != DIB_RGB_COLORS || hSection || pbmi->bmiHeader.biBitCount != 32 ||
        pbmi->bmiHeader.biCompression != BI_RGB || pbmi->bmiHeader.biWidth <= 0 ||
        pbmi->bmiHeader.biHeight == 0 || pbmi->bmiHeader.biHeight == std::numeric_limits<LONG>::min()) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = pbmi->bmiHeader.biWidth;
    bitmap->height = std::abs(pbmi->bmiHeader.biHeight);
    bitmap->topDown = pbmi->bmiHeader.biHeight < 0;
    const size_t count = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height);
    bool made = count <= kMaxSurfacePixels;
    if (made) try {
            bitmap->pixels.assign(count, 0);
        } catch (const std::bad_alloc&) {
            made = false;
        }
    if (!made) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (ppvBits) *ppvBits = bitmap->pixels.data();
    return static_cast<HBITMAP>(insert(bitmap));
}

BOOL WINAPI GdiFlush() {
    return TRUE;
}

namespace {

// A row of pixels, as it is: a window's surface takes 32-bit words whatever their alpha.
void copyRow(uint32_t* dst, const uint32_t* src, size_t count) {
    std::memcpy(dst, src, count * sizeof(uint32_t));
}

// Copies source rows to the destination rectangle (DC coordinates); `source(y)` gives the source
// row for destination row y (null: nothing there) and its first column lines up with dest.left.
template <class Source> void copyRows(Dc& dc, const RECT& dest, int sourceLeft, int sourceWidth, Source source) {
    Target t(dc);
    for (RECT r : t.cut(dest)) {
        // Only the columns the source has.
        const int64_t shift = int64_t{sourceLeft} - dest.left - t.origin().x; // source column = x + shift
        r.left = saturated(std::max<int64_t>(r.left, -shift));
        r.right = saturated(std::min<int64_t>(r.right, sourceWidth - shift));
        if (r.left >= r.right) continue;
        // The rows the source has are one run: with the first and the last, it has them all.
        t.writing(r, source(int64_t{r.top} - t.origin().y) && source(int64_t{r.bottom} - 1 - t.origin().y));
        for (LONG y = r.top; y < r.bottom; ++y) {
            const uint32_t* src = source(int64_t{y} - t.origin().y);
            if (!src) continue;
            copyRow(t.row(static_cast<int>(y)) + r.left, src + (r.left + shift),
                    static_cast<size_t>(r.right - r.left));
        }
        t.damaged(r);
    }
}

// The rectangle at (x, y) of cx by cy, its far edges saturating.
RECT rectAt(int x, int y, int64_t cx, int64_t cy) {
    return RECT{x, y, saturated(x + cx), saturated(y + cy)};
}

} // namespace

int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                             UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse) {
    auto dc = lookup<Dc>(hdc);
    SourceDib dib;
    if (!dc || ColorUse != DIB_RGB_COLORS || !readDib(lpbmi, lpvBits, dib)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The band of scan lines, within the picture.
    dib.firstScan = static_cast<int>(std::min<UINT>(StartScan, static_cast<UINT>(dib.height)));
    dib.scans = static_cast<int>(std::min<UINT>(cLines, static_cast<UINT>(dib.height - dib.firstScan)));
    // Destination row y shows the source row counted from the bottom: ySrc + h - 1 - (y - yDest).
    copyRows(*dc, rectAt(xDest, yDest, w, h), xSrc, dib.width,
             [&](int64_t y) { return dib.rowFromBottom(int64_t{ySrc} + h - 1 - (y - yDest)); });
    // The source rows asked for that the bits hold.
    const auto [first, end] = dib.rowsHeld();
    return static_cast<int>(
        std::max<int64_t>(0, std::min<int64_t>(end, int64_t{ySrc} + h) - std::max<int64_t>(first, ySrc)));
}

int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                         int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                         DWORD rop) {
    auto dc = lookup<Dc>(hdc);
    SourceDib dib;
    if (!dc || iUsage != DIB_RGB_COLORS || rop != SRCCOPY || !readDib(lpbmi, lpBits, dib) || DestWidth <= 0 ||
        DestHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (DestWidth == SrcWidth && DestHeight == SrcHeight)
        return SetDIBitsToDevice(hdc, xDest, yDest, static_cast<DWORD>(DestWidth), static_cast<DWORD>(DestHeight), xSrc,
                                 ySrc, 0, static_cast<UINT>(dib.height), lpBits, lpbmi, iUsage)
                   ? DestHeight
                   : 0;
    bool average = dc->stretchMode == HALFTONE;
    double fx = static_cast<double>(SrcWidth) / DestWidth, fy = static_cast<double>(SrcHeight) / DestHeight;
    // Source rows counted from the top of the source rectangle that the bits hold: [heldTop, heldEnd).
    const auto [first, end] = dib.rowsHeld();
    const int64_t base = int64_t{ySrc} + SrcHeight, heldTop = base - end, heldEnd = base - first;
    Target t(*dc);
    for (const RECT& r : t.cut(rectAt(xDest, yDest, DestWidth, DestHeight))) {
        t.writing(r, false); // pixels that cover nothing of the picture keep what they had
        for (LONG y = r.top; y < r.bottom; ++y) {
            const int64_t j = int64_t{y} - t.origin().y - yDest;
            // Destination row j covers source rows (from the top of the source rectangle) [j*fy, (j+1)*fy).
            double top0 = j * fy, top1 = (j + 1) * fy;
            uint32_t* dst = t.row(y);
            for (LONG x = r.left; x < r.right; ++x) {
                const int64_t i = int64_t{x} - t.origin().x - xDest;
                double left0 = i * fx, left1 = (i + 1) * fx;
                auto ax = static_cast<int64_t>(std::floor(left0)),
                     bx = std::max(ax + 1, static_cast<int64_t>(std::ceil(left1)));
                auto ay = static_cast<int64_t>(std::floor(top0)),
                     by = std::max(ay + 1, static_cast<int64_t>(std::ceil(top1)));
                if (!average) {
                    ax = static_cast<int64_t>((i + 0.5) * fx), bx = ax + 1;
                    ay = static_cast<int64_t>((j + 0.5) * fy), by = ay + 1;
                }
                // Only the covered pixels the picture has: however large the source rectangle, the
                // work and the sums stay within the bits there are.
                const int64_t fromX = std::max<int64_t>(xSrc + ax, 0),
                              toX = std::min<int64_t>(xSrc + bx, dib.width);
                uint64_t sum[4] = {0, 0, 0, 0}, n = 0;
                for (int64_t sy = std::max(ay, heldTop); sy < std::min(by, heldEnd); ++sy) {
                    const uint32_t* src = dib.rowFromBottom(base - 1 - sy);
                    for (int64_t sx = fromX; sx < toX; ++sx) {
                        uint32_t p = src[sx];
                        for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xFF;
                        ++n;
                    }
                }
                if (!n) continue;
                uint32_t p = 0;
                for (int c = 0; c < 4; ++c)
                    p |= static_cast<uint32_t>((sum[c] + n / 2) / n) << (8 * c);
                dst[x] = p;
            }
        }
        t.damaged(r);
    }
    return DestHeight;
}

int WINAPI SetStretchBltMode(HDC hdc, int mode) {
    auto dc = lookup<Dc>(hdc);
    if (!dc || mode < BLACKONWHITE || mode > HALFTONE) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return std::exchange(dc->stretchMode, mode);
}

int WINAPI GetStretchBltMode(HDC hdc) {
    auto dc = lookup<Dc>(hdc);
    return dc ? dc->stretchMode : 0;
}

BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    auto dst = lookup<Dc>(hdc);
    auto src = lookup<Dc>(hdcSrc);
    if (!dst || !src || rop != SRCCOPY || cx < 0 || cy < 0) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only what the destination may draw and the source has is copied, so the block is no larger
    // than the pixels there are, whatever the rectangle asked for.
    RECT area = rectAt(x, y, cx, cy);
    {
        Target t(*dst);
        area = intersectRects(area, t.reach());
    }
    // The block is taken under the source's lock alone and written under the destination's, so a
    // blit within one surface may overlap itself and two blits the opposite way cannot deadlock.
    const int64_t dx = int64_t{x1} - x, dy = int64_t{y1} - y;
    std::vector<uint32_t> block;
    RECT from;
    {
        Target s(*src);
        from = intersectRects(offsetRect(area, dx, dy), s.extent());
        if (isEmptyRect(from)) return TRUE;
        const auto w = static_cast<size_t>(from.right - from.left);
        block.resize(w * static_cast<size_t>(from.bottom - from.top));
        s.read(offsetRect(from, s.origin().x, s.origin().y), block.data(), w);
    }
    const RECT to = offsetRect(from, -dx, -dy);
    const auto w = static_cast<size_t>(to.right - to.left);
    Target t(*dst);
    for (const RECT& r : t.cut(to)) {
        t.writing(r, true);
        for (LONG yy = r.top; yy < r.bottom; ++yy) {
            const size_t j = static_cast<size_t>(yy - t.origin().y - to.top);
            copyRow(t.row(static_cast<int>(yy)) + r.left,
                    block.data() + j * w + static_cast<size_t>(r.left - t.origin().x - to.left),
                    static_cast<size_t>(r.right - r.left));
        }
        t.damaged(r);
    }
    return TRUE;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    auto brush = std::make_shared<Brush>();
    brush->color = color & 0x00FFFFFF;
    return static_cast<HBRUSH>(insert(brush));
}

int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr) {
    auto dc = lookup<Dc>(hDC);
    auto brush = lookup<Brush>(hbr);
    if (!dc || !lprc || !brush) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (brush->hollow) return 1;
    uint32_t word = colorWord(brush->color);
    Target t(*dc);
    for (const RECT& r : t.cut(*lprc)) {
        t.writing(r, true);
        for (LONG y = r.top; y < r.bottom; ++y) std::fill(t.row(static_cast<int>(y)) + r.left, t.row(static_cast<int>(y)) + r.right, word);
        t.damaged(r);
    }
    return 1;
}

int WINAPI GetClipBox(HDC hdc, LPRECT lprect) {
    auto dc = lookup<Dc>(hdc);
    if (!dc || !lprect) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return RGN_ERROR;
    }
    Region clip;
    if (dc->kind == Dc::Kind::Memory && dc->selected)
        clip = Region(RECT{0, 0, dc->selected->width, dc->selected->height});
    else if (dc->kind == Dc::Kind::Window)
        clip = dc->clip;
    else
        clip = Region(desktopFacts().screen);
    *lprect = clip.bounds();
    if (clip.empty()) return NULLREGION;
    return clip.rects().size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    if (!lookup<Dc>(hdc)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto facts = desktopFacts();
    int w = facts.screen.right - facts.screen.left, h = facts.screen.bottom - facts.screen.top;
    switch (index) {
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZSIZE:
        return static_cast<int>(std::lround(w * 25.4 / facts.dpiX));
    case VERTSIZE:
        return static_cast<int>(std::lround(h * 25.4 / facts.dpiY));
    case HORZRES:
    case DESKTOPHORZRES:
        return w;
    case VERTRES:
    case DESKTOPVERTRES:
        return h;
    case BITSPIXEL:
        return facts.bitsPerPixel;
    case PLANES:
        return 1;
    case LOGPIXELSX:
        return facts.dpiX;
    case LOGPIXELSY:
        return facts.dpiY;
    case VREFRESH:
        return 60;
    default:
        return 0;
    }
}

BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc, COLORREF crKey,
                                BLENDFUNCTION* pblend, DWORD dwFlags) {
    if (!(GetWindowLongW(hWnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pptDst || psize) {
        RECT r;
        GetWindowRect(hWnd, &r);
        int x = pptDst ? pptDst->x : r.left, y = pptDst ? pptDst->y : r.top;
        int cx = psize ? psize->cx : r.right - r.left, cy = psize ? psize->cy : r.bottom - r.top;
        SetWindowPos(hWnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!hdcSrc) return TRUE;
    auto src = lookup<Dc>(hdcSrc);
    if (!src) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::shared_ptr<WindowSurface> surface;
    {
        UserLock g(userLock());
        auto window = findWindowLocked(hWnd);
        Window* top = window ? topLevelOfLocked(window.get()) : nullptr;
        if (top) surface = top->surface;
    }
    if (!surface) return TRUE;
    POINT from = pptSrc ? *pptSrc : POINT{0, 0};
    BYTE constant = pblend ? pblend->SourceConstantAlpha : 255;
    bool perPixel = (dwFlags & ULW_ALPHA) && pblend && (pblend->AlphaFormat & AC_SRC_ALPHA);
    auto& pixels = *surface->pixels;
    // The source is read under its own lock alone, then the surface written under its: the source
    // may be this window's own DC, or another thread may pass this one's the other way round.
    int w, h;
    {
        std::lock_guard g(pixels.lock);
        w = pixels.width();
        h = pixels.height();
    }
    const auto cols = static_cast<size_t>(w);
    std::vector<uint32_t> block(cols * static_cast<size_t>(h), 0);
    {
        Target s(*src);
        // The part of the surface that the source covers.
        const int64_t left = std::max<int64_t>(0, -int64_t{from.x});
        const int64_t right = std::min<int64_t>(w, int64_t{s.width()} - from.x);
        const int64_t top = std::max<int64_t>(0, -int64_t{from.y});
        const int64_t bottom = std::min<int64_t>(h, int64_t{s.height()} - from.y);
        if (left < right && top < bottom)
            s.read(RECT{static_cast<LONG>(from.x + left), static_cast<LONG>(from.y + top),
                        static_cast<LONG>(from.x + right), static_cast<LONG>(from.y + bottom)},
                   block.data() + static_cast<size_t>(top) * cols + static_cast<size_t>(left), cols);
    }
    {
        std::lock_guard g(pixels.lock);
        pixels.layered = (dwFlags & ULW_ALPHA) != 0;
        const RECT all{0, 0, pixels.width(), pixels.height()};
        pixels.writing(all, true);
        for (int y = 0; y < pixels.height(); ++y) {
            uint32_t* dst = pixels.row(y);
            for (int x = 0; x < pixels.width(); ++x) {
                // The surface may have been resized meanwhile by its own thread.
                uint32_t p =
                    y < h && x < w ? block[static_cast<size_t>(y) * cols + static_cast<size_t>(x)] : 0;
                if (dwFlags & ULW_COLORKEY) {
                    p = (p & 0x00FFFFFF) == (colorWord(crKey) & 0x00FFFFFF) ? 0 : p | 0xFF000000u;
                } else if (perPixel) {
                    // Premultiplied: every channel scales with the constant alpha.
                    uint32_t q = 0;
                    for (int c = 0; c < 4; ++c) q |= ((((p >> (8 * c)) & 0xFF) * constant + 127) / 255) << (8 * c);
                    p = q;
                } else if (dwFlags & ULW_ALPHA) {
                    uint32_t q = 0;
                    for (int c = 0; c < 3; ++c) q |= ((((p >> (8 * c)) & 0xFF) * constant + 127) / 255) << (8 * c);
                    p = q | (static_cast<uint32_t>(constant) << 24);
                } else {
                    p |= 0xFF000000u;
                }
                dst[x] = p;
            }
        }
        surface->damage.add(all);
    }
    noteDamage(surface);
    flushDamage();
    return TRUE;
}
