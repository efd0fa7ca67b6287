/*
 * Implements the Win32 side of the window layer: binding a native window to its implementation,
 * dispatching its messages, and the painting, title, icon, geometry, focus and full-screen
 * operations the facade forwards. A window is bound during CreateWindowExW. create stores the
 * implementation in pending(), and the first message dispatchMessage sees for an unbound window
 * claims it and records it in GWLP_USERDATA. useCount counts calls in progress, and WM_NCDESTROY
 * unbinds the window and marks the implementation destroyed. It is deleted, with its owner when
 * deleteOwner is set, only when no call is in progress. Sizes the facade sees are logical: they
 * are multiplied by the window's scale going to Win32 and divided coming back.
 */
#include "uia/monolith/src/window_impl.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/text.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/drag_drop.h"
#include "uia/monolith/src/init_uia.h"
#include "uia/monolith/src/menu.h"
#include "uia/monolith/src/monitors.h"
#include "uia/monolith/src/picture.h"

namespace Bk::UIA::DETAIL {

namespace {

Bk::GP::Rect fromRECT(const RECT& r) {
    return {r.left, r.top, r.right, r.bottom};
}

// Rounds to the nearest integer, halves away from zero, e.g. 101 at scale 1.5 is 151.5, which
// gives 152.
int32_t scaled(int32_t value, float scale) {
    return static_cast<int32_t>(lroundf(static_cast<float>(value) * scale));
}

RECT scaledRect(const Bk::GP::Rect& r, float scale) {
    return {scaled(r.left, scale), scaled(r.top, scale), scaled(r.right, scale), scaled(r.bottom, scale)};
}

DWORD styleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
}
DWORD exStyleOf(HWND hwnd) {
    return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
}

} // namespace

// The one implementation waiting for its window to be created. Only one creation can be pending at
// a time, which is why create refuses while it is set.
WindowImplWin32*& WindowImplWin32::pending() {
    static WindowImplWin32* implementation = nullptr;
    return implementation;
}

WindowImplWin32::~WindowImplWin32() {
    // Clearing pending and the user data means a later message neither binds to nor finds this
    // freed implementation.
    if (pending() == this) pending() = nullptr;
    if (hwnd) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        setHandle(nullptr);
    }
    delete paintContext;
    if (background) DeleteObject(background);
    if (ownedSmallIcon) DestroyIcon(ownedSmallIcon);
}

// ---- binding and dispatch ------------------------------------------------------------------------

LRESULT WindowImplWin32::dispatchMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                         WNDPROC fallback) {
    // The implementation comes from the window's user data. An unbound window takes the pending
    // one, which happens for the first message CreateWindowExW sends, before it returns.
    auto* impl = reinterpret_cast<WindowImplWin32*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!impl) {
        impl = pending();
        if (!impl) return fallback(hwnd, message, wParam, lParam);
        pending() = nullptr;
        impl->setHandle(hwnd);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    }
    // An implementation no longer bound to this handle does not handle the message.
    if (impl->hwnd != hwnd) return fallback(hwnd, message, wParam, lParam);

    // The count blocks deletion while handleMessage runs, including nested messages sent from
    // inside it.
    ++impl->useCount;
    const LRESULT result = impl->handleMessage(message, wParam, lParam);
    --impl->useCount;

    // WM_NCDESTROY is the window's last message. Here the binding, brush and owned icon are
    // released, the facade loses its implementation, and destroyed marks the implementation for
    // deletion.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        impl->setHandle(nullptr);
        if (impl->background) DeleteObject(impl->background);
        impl->background = nullptr;
        if (impl->ownedSmallIcon) DestroyIcon(impl->ownedSmallIcon);
        impl->ownedSmallIcon = nullptr;
        if (impl->owner) {
            impl->owner->impl = nullptr;
            // The application must not keep pointing at a window that is gone.
            Application* application = AppModule::getApplication();
            if (application && application->getMainWindow() == impl->owner)
                application->setMainWindow(nullptr);
        }
        impl->destroyed = 1;
    }
    // A nested call (a message sent while another is handled) never deletes under the outer one.
    if (impl->destroyed && !impl->hwnd && impl->useCount <= 0) {
        impl->destroyed = 0;
        // The facade's impl field was cleared at WM_NCDESTROY, so deleting the owner leaves this
        // implementation to the delete that follows.
        if (impl->deleteOwner && impl->owner) {
            WindowBase* owner = impl->owner;
            impl->owner = nullptr;
            delete owner;
        }
        delete impl;
    }
    // result was saved before any deletion, so returning it reads nothing from the freed
    // implementation.
    return result;
}

void WindowImplWin32::setHandle(HWND handle) {
    // The same handle changes nothing. Unbinding releases the drop target and the paint context,
    // and binding creates a fresh paint context.
    if (handle == hwnd) return;
    if (!handle) {
        if (dropTarget) {
            // release gets the old handle, so it must run before hwnd is overwritten.
            dropTarget->release(hwnd);
            dropTarget = nullptr;
        }
        delete paintContext;
        paintContext = nullptr;
    } else {
        delete paintContext;
        paintContext = new DeviceContext;
    }
    hwnd = handle;
}

LRESULT WindowImplWin32::defaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Answers 0 once unbound; otherwise calls the stored default procedure, or DefWindowProcW when
    // none was set.
    if (!hwnd) return 0;
    return CallWindowProcW(defaultWindowProc ? defaultWindowProc : DefWindowProcW, hwnd, message, wParam,
                           lParam);
}

bool WindowImplWin32::sendEventToOwner(uint32_t type, void* data, bool passOn) {
    // Without structured exceptions there is no frame: the crash filter only lets the search go on.
    bool handled = owner && owner->sendEvent(type, data);
    // The application is asked only when the owner did not handle the event and passOn is set, and
    // it is also asked when there is no owner.
    if (!handled && passOn)
        if (Application* application = AppModule::getApplication())
            handled = application->sendEvent(type, data);
    return handled;
}

// ---- pictures ----------------------------------------------------------------------------------------

bool WindowImplBaseWin32::blitPicture(DeviceContext* context, Picture& picture) {
    // Pictures are in pixels at scaleFactor and are shown at monitorScale, so the target size is
    // size / factor * monitor; e.g. 400 px at factor 2 and monitor 1.5 gives 200, then 300.
    if (!context || !context->hdc || !context->paint || !picture.getBlock()) return false;
    const int32_t width = picture.getWidth(), height = picture.getHeight();
    if (width <= 0 || height <= 0) return false;
    const float factor = context->scaleFactor, monitor = context->monitorScale;
    const int32_t targetWidth = scaled(scaled(width, 1.0f / factor), monitor);
    const int32_t targetHeight = scaled(scaled(height, 1.0f / factor), monitor);

    RECT area = context->paint->rcPaint;
    // A paint rectangle whose right or bottom edge is 0 takes the target's edge there.
    if (area.right == 0) area.right = targetWidth;
    if (area.bottom == 0) area.bottom = targetHeight;
    const int32_t areaWidth = area.right - area.left, areaHeight = area.bottom - area.top;
    if (areaWidth <= 0 || areaHeight <= 0) return false;

    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = width;
    // A negative height makes the DIB top-down, with row 0 at the top as in the picture.
    header.biHeight = -height;
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
    header.biXPelsPerMeter = 1000;
    header.biYPelsPerMeter = 1000;
    static_assert(sizeof header == Picture::kHeaderSize);
    // The header is written into the picture's own block, whose size the static_assert ties to it,
    // so the block serves as the BITMAPINFO that the GDI calls read.
    std::memcpy(picture.getBlock(), &header, sizeof header);
    const auto* info = reinterpret_cast<const BITMAPINFO*>(picture.getBlock());

    // Equal sizes copy the pixels unscaled.
    if (targetWidth == width && targetHeight == height) {
        // The source row counts from the bottom of the picture whichever way its rows lie.
        return SetDIBitsToDevice(context->hdc, area.left, area.top, static_cast<DWORD>(areaWidth),
                                 static_cast<DWORD>(areaHeight), area.left, height - area.top - areaHeight, 0,
                                 static_cast<UINT>(height), picture.getPixels(), info, DIB_RGB_COLORS) > 0;
    }
    SetStretchBltMode(context->hdc, HALFTONE);
    // f maps device coordinates back to picture pixels, e.g. factor 2 and monitor 1.5 give f =
    // 4/3, so a paint area at x 30 reads from picture x 40.
    const float f = factor / monitor;
    return StretchDIBits(context->hdc, area.left, area.top, areaWidth, areaHeight, scaled(area.left, f),
                         height - scaled(area.bottom, f), scaled(areaWidth, f), scaled(areaHeight, f),
                         picture.getPixels(), info, DIB_RGB_COLORS, SRCCOPY) > 0;
}

// Copies the picture into a bottom-up 32-bit DIB section, flipping the rows and premultiplying
// each colour by alpha as UpdateLayeredWindow with AC_SRC_ALPHA expects, then sets it as the
// layered window's content. Answers true in every case, even with nothing to draw or when the
// section cannot be made.
bool WindowImplWin32::updateBackBuffer(const Picture& picture) {
    const int32_t width = picture.getWidth(), height = picture.getHeight();
    if (!hwnd || width <= 0 || height <= 0 || !picture.getPixels()) return true;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height; // bottom-up
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section) return true;
    auto* target = static_cast<uint32_t*>(bits);
    const uint32_t* source = picture.getPixels();
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* row = source + static_cast<size_t>(y) * width;
        // Picture row y goes to DIB row height-1-y, because a positive biHeight stores the bottom
        // row first.
        uint32_t* out = target + static_cast<size_t>(height - 1 - y) * width;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t p = row[x], a = p >> 24;
            // Truncating, e.g. channel 200 at alpha 128 gives 200*128/255 = 100.
            auto premultiplied = [a](uint32_t channel) { return channel * a / 255; };
            out[x] = (a << 24) | (premultiplied((p >> 16) & 0xFF) << 16) |
                     (premultiplied((p >> 8) & 0xFF) << 8) | premultiplied(p & 0xFF);
        }
    }
    HDC memory = CreateCompatibleDC(nullptr);
    HGDIOBJ previous = SelectObject(memory, section);
    POINT origin{0, 0};
    SIZE size{width, height};
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    // Null destination and screen DC leave the window where it is; the new size is the picture's
    // pixel size.
    UpdateLayeredWindow(hwnd, nullptr, nullptr, &size, memory, &origin, 0, &blend, ULW_ALPHA);
    // The previous bitmap is selected back before the DC and the section are freed.
    SelectObject(memory, previous);
    DeleteDC(memory);
    DeleteObject(section);
    return true;
}

// ---- title, menu, icon, cursor -----------------------------------------------------------------------

void WindowImplWin32::showTitle() {
    if (!hwnd) return;
    // The marker is an appended asterisk and the stored title never contains it, so turning the
    // marker off shows the plain title again.
    const std::u16string text = Bk::GP::toWideString(modifiedMarker ? title + "*" : title);
    SetWindowTextW(hwnd, text.c_str());
}

void WindowImplWin32::setTitle(const char* text) {
    title = text ? text : "";
    showTitle();
}

void WindowImplWin32::setModifiedMarker(bool on) {
    // An unchanged state skips the window-text update.
    if (modifiedMarker == (on ? 1 : 0)) return;
    modifiedMarker = on ? 1 : 0;
    showTitle();
}

void WindowImplWin32::setMenuBar(const HMenuBar& bar) {
    // Child windows get no menu bar, and neither does an implementation without a window.
    if (!hwnd || (styleOf(hwnd) & WS_CHILD)) return;
    HMENU previous = menuBar;
    menuBar = bar.getHandle();
    // The window manager's frame has no menu bar, so the client size stays as it is.
    SetMenu(hwnd, menuBar);
    DrawMenuBar(hwnd);
    // The previous menu is destroyed only when a different one replaces it, so setting the same
    // bar twice keeps it.
    if (previous && previous != menuBar) DestroyMenu(previous);
}

void WindowImplWin32::setIcon(AppModule* module, int32_t iconId) {
    if (!hwnd) return;
    // With no module given, the current module is used.
    if (!module) module = AppModule::getCurrent();
    HINSTANCE instance = module ? module->getInstanceHandle() : nullptr;
    LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(iconId));
    HICON big = LoadIconW(instance, name);
    if (!big) return;
    // The small icon is loaded at the system's small-icon size; when that fails, the big icon
    // serves for both.
    auto small = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                               GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small ? small : big));
    // Only the small icon from LoadImageW is owned. It is destroyed on replacement or at
    // destruction, while the icon from LoadIconW is shared.
    if (ownedSmallIcon) DestroyIcon(ownedSmallIcon);
    ownedSmallIcon = small;
}

void WindowImplWin32::setCursor(HCURSOR value) {
    cursor = value;
    SetCursor(value);
}

void WindowImplWin32::resetCursor() {
    // Only a cursor set by setCursor is reset, and getStandardCursor(0) replaces it.
    if (!cursor) return;
    cursor = nullptr;
    SetCursor(getStandardCursor(0));
}

// ---- show state ----------------------------------------------------------------------------------------

bool WindowImplWin32::isVisible() const {
    return hwnd && IsWindowVisible(hwnd);
}

void WindowImplWin32::show(bool visible) {
    // SW_SHOWNA shows the window without activating it.
    if (hwnd) ShowWindow(hwnd, visible ? SW_SHOWNA : SW_HIDE);
}

void WindowImplWin32::bringToTop() {
    if (!hwnd) return;
    // Raises the window without moving, sizing or activating it, and windows created with
    // deferErase also skip WM_SYNCPAINT.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | (deferErase ? SWP_DEFERERASE : 0));
}

void WindowImplWin32::close() {
    // DestroyWindow sends no WM_CLOSE, so this path does not pass through a close message.
    if (hwnd) DestroyWindow(hwnd);
}

void WindowImplWin32::maximize() {
    if (hwnd) ShowWindow(hwnd, SW_MAXIMIZE);
}

void WindowImplWin32::minimize() {
    if (hwnd) ShowWindow(hwnd, SW_MINIMIZE);
}

void WindowImplWin32::restore() {
    if (hwnd) ShowWindow(hwnd, SW_RESTORE);
}

bool WindowImplWin32::isMaximized() const {
    return hwnd && IsZoomed(hwnd);
}
bool WindowImplWin32::isMinimized() const {
    return hwnd && IsIconic(hwnd);
}
bool WindowImplWin32::isNormal() const {
    return hwnd && !IsZoomed(hwnd) && !IsIconic(hwnd);
}

int32_t WindowImplWin32::state() const {
    // 0 is normal, 1 maximized and 2 minimized, and minimized is checked first.
    if (isMinimized()) return 2;
    return isMaximized() ? 1 : 0;
}

void WindowImplWin32::zoom() {
    // Only a normal window is zoomed. Only its owner is asked for a preferred size, and the client
    // area is resized to it when the owner answers.
    if (!isNormal()) return;
    PreferredSizeEventData preferred;
    if (sendEventToOwner(kEventPreferredSize, &preferred, false))
        setSize({preferred.width, preferred.height}, true);
}

bool WindowImplWin32::isAtPreferredSize() {
    if (!isNormal()) return false;
    PreferredSizeEventData preferred;
    // When the owner does not answer, the window counts as being at its preferred size.
    if (!sendEventToOwner(kEventPreferredSize, &preferred, false)) return true;
    return getSize(true) == Size{preferred.width, preferred.height};
}

// ---- painting ----------------------------------------------------------------------------------------

void WindowImplWin32::invalidate() {
    // FALSE leaves the background unerased, and the whole client area is repainted.
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

void WindowImplWin32::invalidateRect(const Bk::GP::Rect& rect) {
    if (!hwnd) return;
    // Logical units become device pixels, e.g. left 10 and right 20 at scale 1.25 become 13 and
    // 25.
    const RECT r = scaledRect(rect, getScale());
    InvalidateRect(hwnd, &r, FALSE);
}

void WindowImplWin32::invalidateRegion(const Bk::GP::Region& region) {
    if (!hwnd) return;
    // A region without nodes is just its bounding rectangle, which is skipped when empty;
    // otherwise each node's rectangle is invalidated on its own.
    if (!region.getFirstNode()) {
        if (!region.getBoundingRect().isEmpty()) invalidateRect(region.getBoundingRect());
        return;
    }
    for (const auto* node = region.getFirstNode(); node; node = node->next)
        invalidateRect(node->rect);
}

void WindowImplWin32::update() {
    if (hwnd) UpdateWindow(hwnd);
}

// ---- geometry ------------------------------------------------------------------------------------------

void WindowImplWin32::setParent(WindowBase* parent) {
    if (hwnd) SetParent(hwnd, parent ? parent->getHandle() : nullptr);
}

float WindowImplWin32::getScale() const {
    return getWindowScale(hwnd);
}

float WindowImplWin32::getScaleFactor() const {
    // Rounded up to a whole number, e.g. 1.25 gives 2.
    return std::ceil(getScale());
}

Bk::GP::Rect WindowImplWin32::getFrame(bool client) const {
    if (!hwnd) return {};
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // The origin comes from the placement, so a minimized or maximized window reports its position
    // in that state. The size comes from the current window rectangle, and both are in device
    // pixels.
    GetWindowPlacement(hwnd, &placement);
    POINT origin{placement.rcNormalPosition.left, placement.rcNormalPosition.top};
    if (IsZoomed(hwnd))
        origin = {std::max<LONG>(placement.ptMaxPosition.x, 0), std::max<LONG>(placement.ptMaxPosition.y, 0)};
    else if (IsIconic(hwnd))
        origin = placement.ptMinPosition;
    RECT window{};
    GetWindowRect(hwnd, &window);
    LONG width = window.right - window.left, height = window.bottom - window.top;
    // For the client rectangle, the origin moves by the client corner's offset from the window's
    // top-left, e.g. by (8, 31) for an 8 px border and a 31 px caption.
    if (client) {
        RECT area{};
        GetClientRect(hwnd, &area);
        POINT corner{0, 0};
        ClientToScreen(hwnd, &corner);
        origin.x += corner.x - window.left;
        origin.y += corner.y - window.top;
        width = area.right;
        height = area.bottom;
    }
    return {origin.x, origin.y, origin.x + width, origin.y + height};
}

void WindowImplWin32::setFrame(const Bk::GP::Rect& frame) {
    if (!hwnd) return;
    // The normal position is set first so that a later restore returns to this frame; the frame is
    // passed in device pixels without scaling.
    setPlacement(frame);
    SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    SizeChangedEventData changed{state()};
    sendEventToOwner(kEventSizeChanged, &changed, false);
}

Bk::GP::Point WindowImplWin32::getFrameOrigin() const {
    const Bk::GP::Rect frame = getFrame(false);
    return {frame.left, frame.top};
}

void WindowImplWin32::setFrameOrigin(const Bk::GP::Point& origin) {
    if (hwnd)
        SetWindowPos(hwnd, nullptr, origin.x, origin.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Size WindowImplWin32::getSize(bool client) const {
    const Bk::GP::Rect frame = getFrame(client);
    const float scale = getScale();
    // Device pixels are divided by the scale, e.g. 1000 px at scale 1.25 gives 800.
    return {static_cast<int32_t>(lroundf(static_cast<float>(frame.right - frame.left) / scale)),
            static_cast<int32_t>(lroundf(static_cast<float>(frame.bottom - frame.top) / scale))};
}

void WindowImplWin32::setSize(const Size& size, bool client) {
    if (!hwnd) return;
    const float scale = getScale();
    Bk::GP::Rect rect{0, 0, scaled(size.width, scale), scaled(size.height, scale)};
    // A client size gains the borders for the window's style, extended style and menu bar.
    if (client) rect = clientRectToFrame(rect);
    // Only the adjusted width and height count, e.g. client 800x600 becomes -8,-31,808,608, so the
    // window gets 816x639.
    SetWindowPos(hwnd, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SizeChangedEventData changed{state()};
    sendEventToOwner(kEventSizeChanged, &changed, false);
}

Bk::GP::Rect WindowImplWin32::getClientRect() const {
    const Bk::GP::Rect client = getFrame(true);
    return {0, 0, client.right - client.left, client.bottom - client.top};
}

void WindowImplWin32::setPlacement(const Bk::GP::Rect& frame) {
    if (!hwnd) return;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    GetWindowPlacement(hwnd, &placement);
    placement.rcNormalPosition = {frame.left, frame.top, frame.right, frame.bottom};
    SetWindowPlacement(hwnd, &placement);
}

Bk::GP::Rect WindowImplWin32::clientRectToFrame(const Bk::GP::Rect& client) const {
    RECT r{client.left, client.top, client.right, client.bottom};
    // The menu bar counts only when this implementation has set one.
    if (hwnd) AdjustWindowRectEx(&r, styleOf(hwnd), menuBar != nullptr, exStyleOf(hwnd));
    return fromRECT(r);
}

Bk::GP::Rect WindowImplWin32::frameRectToClient(const Bk::GP::Rect& frame) const {
    RECT border{0, 0, 0, 0};
    // Adjusting an empty rectangle yields the border thicknesses, negative on the left and top and
    // positive on the right and bottom, so subtracting them moves each edge of frame inward.
    if (hwnd) AdjustWindowRectEx(&border, styleOf(hwnd), menuBar != nullptr, exStyleOf(hwnd));
    return {frame.left - border.left, frame.top - border.top, frame.right - border.right,
            frame.bottom - border.bottom};
}

Bk::GP::Rect WindowImplWin32::clientRectToScreen(const Bk::GP::Rect& rect) const {
    const Bk::GP::Point topLeft = clientToScreen({rect.left, rect.top});
    const Bk::GP::Point bottomRight = clientToScreen({rect.right, rect.bottom});
    return {topLeft.x, topLeft.y, bottomRight.x, bottomRight.y};
}

Bk::GP::Point WindowImplWin32::clientToScreen(const Bk::GP::Point& point) const {
    POINT p{point.x, point.y};
    if (hwnd) ClientToScreen(hwnd, &p);
    return {p.x, p.y};
}

Bk::GP::Point WindowImplWin32::screenToClient(const Bk::GP::Point& point) const {
    POINT p{point.x, point.y};
    if (hwnd) ScreenToClient(hwnd, &p);
    return {p.x, p.y};
}

void WindowImplWin32::setFixedSize(int32_t width, int32_t height) {
    fixedWidth = width;
    fixedHeight = height;
}

// ---- focus and capture ---------------------------------------------------------------------------------

void WindowImplWin32::setFocus() {
    if (hwnd) SetFocus(hwnd);
}

void WindowImplWin32::captureMouse() {
    if (!hwnd) return;
    SetCapture(hwnd);
    // Also registers raw mouse input aimed at this window; releaseMouse removes the registration.
    RAWINPUTDEVICE mouse{1, 2, 0, hwnd};
    RegisterRawInputDevices(&mouse, 1, sizeof mouse);
}

void WindowImplWin32::releaseMouse() {
    ReleaseCapture();
    // RIDEV_REMOVE takes a null target, so this runs even when unbound.
    RAWINPUTDEVICE mouse{1, 2, RIDEV_REMOVE, nullptr};
    RegisterRawInputDevices(&mouse, 1, sizeof mouse);
}

// ---- the standalone window -------------------------------------------------------------------------------

bool StandaloneWindowImpl::create(const WindowCreationRecord& record) {
    // Refused while another creation is pending, because binding through pending() serves one
    // window at a time.
    if (pending()) return false;
    using R = WindowCreationRecord;
    const bool frameless = record.optionFlags & R::kFrameless;
    DWORD style = WS_POPUP;
    // A fixed frame has a caption, a system menu and a minimize box but no sizing border or
    // maximize box; frameless windows stay plain popups.
    if (!frameless)
        style = (record.optionFlags & R::kFixedFrame)
                    ? WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
                    : WS_CLIPCHILDREN | WS_OVERLAPPEDWINDOW;
    DWORD exStyle = 0;
    if (record.optionFlags & R::kLayered) {
        exStyle |= WS_EX_LAYERED;
        owner->layeredFlag = owner->secondLayeredFlag = 1;
    }
    // Copying the flag from the facade means setDeleteWithWindow also counts when called before
    // create.
    deleteOwner = owner->deleteWithWindow;
    deferErase = (record.optionFlags & R::kDeferErase) ? 1 : 0;
    if (record.contentFlags & R::kBackgroundGiven)
        background = CreateSolidBrush(record.backgroundColour ? (record.backgroundColour & 0xFFFFFF)
                                                              : GetSysColor(COLOR_WINDOW));

    HWND parent = nullptr;
    if (record.contentFlags & R::kParentGiven) {
        parent = record.parent ? record.parent->getHandle() : nullptr;
        // A parent that was asked for but is not a live window fails creation before any window is
        // made; the brush stays until the implementation's destructor frees it.
        if (!IsWindow(parent)) return false;
    }

    int x = CW_USEDEFAULT, y = CW_USEDEFAULT, width = CW_USEDEFAULT, height = CW_USEDEFAULT;
    // The frame of a client area comes from the window's own style and extended style, so the
    // client area is exactly the size asked.
    auto frameOf = [&](RECT r, bool isClient) {
        // FALSE for the menu, because a window has no menu bar at creation.
        if (isClient) AdjustWindowRectEx(&r, style, FALSE, exStyle);
        return r;
    };
    if (record.contentFlags & R::kSizeGiven) {
        // Sizes are logical and scaled by the parent's scale, or 1 for a top-level window, e.g.
        // 400 at a parent scale of 1.5 gives 600 px.
        const float scale = parent ? getWindowScale(parent) : 1.0f;
        const int32_t w = scaled(record.rect.right - record.rect.left, scale);
        const int32_t h = scaled(record.rect.bottom - record.rect.top, scale);
        // The 50,50 origin has no effect: only the adjusted width and height are used.
        const RECT frame = frameOf({50, 50, 50 + w, 50 + h}, record.contentFlags & R::kClientSize);
        width = frame.right - frame.left;
        height = frame.bottom - frame.top;
    }
    if (record.contentFlags & R::kPositionGiven) {
        // A 1x1 rectangle at the given point, adjusted for a client position, gives the frame
        // top-left that puts the client corner at that point.
        const RECT frame =
            frameOf({record.rect.left, record.rect.top, record.rect.left + 1, record.rect.top + 1},
                    record.contentFlags & R::kClientPosition);
        x = frame.left;
        y = frame.top;
        RECT work;
        // A top-level origin is kept inside the work area, at least one pixel inside the far
        // edges; e.g. x -500 on a work area starting at 0 becomes 0.
        if (!(style & WS_CHILD) && SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) {
            x = std::clamp<int>(x, work.left, std::max(work.left, work.right - 1));
            y = std::clamp<int>(y, work.top, std::max(work.top, work.bottom - 1));
        }
    }

    title.clear();
    if (record.contentFlags & R::kTitleGiven)
        title.assign(reinterpret_cast<const char*>(record.title.data()),
                     strnlen(reinterpret_cast<const char*>(record.title.data()), record.title.size()));
    const std::u16string wideTitle = Bk::GP::toWideString(title);

    defaultWindowProc = DefWindowProcW;
    // Set just before CreateWindowExW so that its first message binds this implementation.
    pending() = this;
    AppModule* module = AppModule::getCurrent();
    const int32_t kind = frameless ? kFramelessWindowClass : kNormalWindowClass;
    // A use keeps this implementation alive should the window die inside its own creation.
    ++useCount;
    HWND created =
        CreateWindowExW(exStyle, getWindowClassName(kind), wideTitle.c_str(), style, x, y, width, height,
                        parent, nullptr, module ? module->getInstanceHandle() : nullptr, nullptr);
    --useCount;
    // Cleared in case no message claimed it, so a later window is not bound here.
    if (pending() == this) pending() = nullptr;
    // Failure covers both a window never made and one bound and then destroyed during creation,
    // which cleared hwnd.
    if (!created || hwnd != created) {
        if (destroyed) {
            // Bound and destroyed again already: the facade keeps an implementation without a window.
            destroyed = 0;
            // The held use kept dispatchMessage from deleting it, and WM_NCDESTROY had cleared the
            // facade's pointer, which is restored here.
            if (owner) owner->impl = this;
        }
        return false;
    }

    if (record.optionFlags & (R::kZoomItem | R::kToolbarItem)) {
        if (HMENU system = GetSystemMenu(hwnd, FALSE)) {
            // A separator and then the requested items go into the system menu, toolbar first,
            // with kCommandToolbar and kCommandZoom as their ids.
            AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
            if (record.optionFlags & R::kToolbarItem)
                AppendMenuW(system, MF_STRING, kCommandToolbar, u"Show &Toolbar");
            if (record.optionFlags & R::kZoomItem)
                AppendMenuW(system, MF_STRING, kCommandZoom, u"&Zoom Window");
        }
    }
    // Only when drops are asked for; setHandle releases the target when the window goes.
    if (record.optionFlags & R::kAcceptDrops) dropTarget = DropTargetImplWin32::create(this);
    return true;
}

void StandaloneWindowImpl::enterFullScreen() {
    // Frame, style and menu are saved first; when the monitor cannot be queried, the window is
    // left unchanged.
    if (!hwnd || fullScreen) return;
    GetWindowRect(hwnd, &savedFrame);
    savedStyle = GetWindowLongPtrW(hwnd, GWL_STYLE);
    savedMenu = GetMenu(hwnd);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return;
    SetMenu(hwnd, nullptr);
    // WS_CLIPCHILDREN is the only bit kept from the saved style, and the window becomes a visible
    // popup.
    SetWindowLongPtrW(hwnd, GWL_STYLE, (savedStyle & WS_CLIPCHILDREN) | WS_POPUP | WS_VISIBLE);
    const RECT& r = monitor.rcMonitor;
    // SWP_FRAMECHANGED makes Windows recompute the frame for the new style while the window covers
    // the nearest monitor.
    SetWindowPos(hwnd, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_FRAMECHANGED);
    fullScreen = 1;
}

void StandaloneWindowImpl::leaveFullScreen() {
    if (!hwnd || !fullScreen) return;
    // Style, menu and frame come back from what enterFullScreen saved, and SWP_FRAMECHANGED
    // applies the restored frame.
    SetWindowLongPtrW(hwnd, GWL_STYLE, savedStyle);
    SetMenu(hwnd, savedMenu);
    SetWindowPos(hwnd, nullptr, savedFrame.left, savedFrame.top, savedFrame.right - savedFrame.left,
                 savedFrame.bottom - savedFrame.top, SWP_NOZORDER | SWP_FRAMECHANGED);
    fullScreen = 0;
}

LRESULT StandaloneWindowImpl::defaultProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // On a resize that does not minimize, a visible child bar takes the new client width and the
    // message counts as handled; otherwise the base default procedure runs.
    if (message == WM_SIZE && wParam != SIZE_MINIMIZED && onClientResized(LOWORD(lParam), HIWORD(lParam)))
        return 0;
    return MainWindowImplWin32::defaultProc(message, wParam, lParam);
}

bool StandaloneWindowImpl::onClientResized(int32_t width, int32_t) {
    auto* bar = childBar ? childBar->getWin32Impl() : nullptr;
    if (!bar || !bar->isVisible()) return false;
    // The bar keeps its own height, and the owner is then told of the size change along with the
    // show state.
    bar->setSize({width, bar->getSize(false).height}, false);
    SizeChangedEventData changed{state()};
    sendEventToOwner(kEventSizeChanged, &changed, false);
    return true;
}

} // namespace Bk::UIA::DETAIL
