/*
 * Implements the window facade: each WindowBase call finds its Win32 implementation by
 * dynamic_cast and forwards to it, doing nothing or answering a default when there is none. The
 * destructor and WindowImplWin32::dispatchMessage together tie the facade's lifetime to the native
 * window's. A facade destroyed while its window lives detaches itself, and the dispatcher frees
 * the implementation once the window is gone. StandaloneWindow builds its implementation, becomes
 * the application's main window, and hands quit queries and drag events to the application while
 * holding a use on the implementation. The three window procedures all end in dispatchMessage, and
 * the last two filter a few messages first.
 */
#include "uia/monolith/src/window.h"

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/window_impl.h"

namespace Bk::UIA {

using DETAIL::WindowImplWin32;

// The bytes are stored with a terminating zero so the title can be read as a C string, and
// kTitleGiven tells create to use it.
void WindowCreationRecord::setTitle(const std::string& text) {
    title.assign(text.begin(), text.end());
    title.push_back(0);
    contentFlags |= kTitleGiven;
}

// The application's main window is cleared first so it never points at a facade being destroyed.
WindowBase::~WindowBase() {
    Application* application = AppModule::getApplication();
    if (application && application->getMainWindow() == this) application->setMainWindow(nullptr);
    WindowImplWin32* win32 = getWin32Impl();
    if (win32 && win32->getHandle()) {
        // The native window outlives no facade: it goes now, and its implementation with it (at
        // once, or when the call of the window procedure in progress returns).
        win32->owner = nullptr;
        // With owner and deleteOwner cleared, WM_NCDESTROY neither writes into this facade's impl
        // field nor deletes the facade a second time, and the dispatcher frees the implementation
        // after DestroyWindow.
        win32->deleteOwner = 0;
        impl = nullptr;
        // The handle comes from the local win32 pointer, because impl is already null and
        // getHandle would now answer null.
        DestroyWindow(win32->getHandle());
        return;
    }
    // With no native window the implementation is deleted here directly.
    delete impl;
    impl = nullptr;
}

// Null when there is no implementation or it is not a Win32 one; every forwarding method below
// checks for that null.
WindowImplWin32* WindowBase::getWin32Impl() const {
    return dynamic_cast<WindowImplWin32*>(impl);
}

HWND WindowBase::getHandle() const {
    WindowImplWin32* win32 = getWin32Impl();
    return win32 ? win32->getHandle() : nullptr;
}

void WindowBase::setCursor(HCURSOR cursor) {
    if (auto* win32 = getWin32Impl()) win32->setCursor(cursor);
}

void WindowBase::resetCursor() {
    if (auto* win32 = getWin32Impl()) win32->resetCursor();
}

float WindowBase::getScaleFactor() const {
    auto* win32 = getWin32Impl();
    return win32 ? win32->getScaleFactor() : 0.0f;
}

Size WindowBase::getSize(bool client) const {
    auto* win32 = getWin32Impl();
    return win32 ? win32->getSize(client) : Size{};
}

void WindowBase::invalidate() {
    if (auto* win32 = getWin32Impl()) win32->invalidate();
}

void WindowBase::invalidateRect(const Bk::GP::Rect& rect) {
    if (auto* win32 = getWin32Impl()) win32->invalidateRect(rect);
}

void WindowBase::invalidateRegion(const Bk::GP::Region& region) {
    if (auto* win32 = getWin32Impl()) win32->invalidateRegion(region);
}

void WindowBase::update() {
    if (auto* win32 = getWin32Impl()) win32->update();
}

bool WindowBase::isVisible() const {
    auto* win32 = getWin32Impl();
    return win32 && win32->isVisible();
}

void WindowBase::setFocus() {
    if (auto* win32 = getWin32Impl()) win32->setFocus();
}

void WindowBase::setIcon(AppModule* module, int32_t iconId) {
    if (auto* win32 = getWin32Impl()) win32->setIcon(module, iconId);
}

Bk::GP::Point WindowBase::clientToScreen(const Bk::GP::Point& point) const {
    auto* win32 = getWin32Impl();
    return win32 ? win32->clientToScreen(point) : Bk::GP::Point{};
}

Bk::GP::Point WindowBase::screenToClient(const Bk::GP::Point& point) const {
    auto* win32 = getWin32Impl();
    return win32 ? win32->screenToClient(point) : Bk::GP::Point{};
}

bool WindowBase::updateBackBuffer(const Picture& picture) {
    auto* win32 = getWin32Impl();
    return win32 && win32->updateBackBuffer(picture);
}

void WindowBase::close() {
    if (auto* win32 = getWin32Impl()) win32->close();
}

void WindowBase::setTitle(const char* title) {
    if (auto* win32 = getWin32Impl()) win32->setTitle(title);
}

void WindowBase::setModifiedMarker(bool on) {
    if (auto* win32 = getWin32Impl()) win32->setModifiedMarker(on);
}

void WindowBase::bringToTop() {
    if (auto* win32 = getWin32Impl()) win32->bringToTop();
}

void WindowBase::captureMouse() {
    if (auto* win32 = getWin32Impl()) win32->captureMouse();
}

void WindowBase::releaseMouse() {
    if (auto* win32 = getWin32Impl()) win32->releaseMouse();
}

void WindowBase::show(bool visible) {
    // The about-to-show event goes out only on a hidden-to-visible change and before the native
    // show, and scratch is a byte the handler may write, which is then dropped.
    if (visible && !isVisible()) {
        uint8_t scratch = 0;
        sendEvent(kEventAboutToShow, &scratch);
    }
    if (auto* win32 = getWin32Impl()) win32->show(visible);
}

void WindowBase::setDeleteWithWindow(bool on) {
    // The flag is kept on the facade, which create copies into a later implementation, and is also
    // pushed to the current one.
    deleteWithWindow = on ? 1 : 0;
    if (auto* win32 = getWin32Impl()) win32->deleteOwner = deleteWithWindow;
}

void StandaloneWindow::createImpl(const WindowCreationRecord& record) {
    // Does nothing when a native window already exists; any implementation without a window is
    // replaced.
    if (getHandle()) return;
    auto* created = new DETAIL::StandaloneWindowImpl(this);
    delete impl;
    impl = created;
    created->create(record);
    Application* application = AppModule::getApplication();
    if (!application) return;
    application->setMainWindow(this);
    // The application's menu bar is attached only when it has a menu handle.
    if (application->getMenuBar().getHandle()) created->setMenuBar(application->getMenuBar());
}

bool StandaloneWindow::handleEvent(uint32_t type, void* data) {
    Application* application = AppModule::getApplication();
    // Without an application every event stays unhandled.
    if (!application) return false;
    WindowImplWin32* win32 = getWin32Impl();
    // A use of the implementation keeps it alive while the application answers.
    struct Use {
        WindowImplWin32* impl;
        explicit Use(WindowImplWin32* impl) : impl(impl) {
            if (impl) impl->addUse();
        }
        ~Use() {
            if (impl) impl->releaseUse();
        }
    };
    if (type == kEventWindowDestroyed) {
        // Destroying the window requests a quit, unless the application is already quitting, in
        // which case the event is left unhandled.
        if (application->isQuitting()) return false;
        application->requestQuit();
        return true;
    }
    if (type == kEventCloseQuery) {
        Use use(win32);
        // quit starts as true, so it stays true unless the application sets it, and the answer is
        // written back through data only when data is given.
        bool quit = true;
        application->forwardEvent(kEventQuitQuery, &quit, this);
        if (data) *static_cast<bool*>(data) = quit;
        return true;
    }
    if (type >= kEventDragFirst && type <= kEventDragLast) {
        Use use(win32);
        return application->forwardEvent(type, data, this);
    }
    return false;
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return WindowImplWin32::dispatchMessage(hwnd, message, wParam, lParam, DefWindowProcW);
}

LRESULT CALLBACK framelessWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The whole window is client area, and there is no frame to paint.
    if (message == WM_NCCALCSIZE) return wParam ? 0x700 : 0;
    if (message == WM_NCPAINT) return 0;
    return WindowImplWin32::dispatchMessage(hwnd, message, wParam, lParam, DefWindowProcW);
}

// Clicking an overlay window never activates it, so activation stays with the window that had it.
LRESULT CALLBACK overlayWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;
    return WindowImplWin32::dispatchMessage(hwnd, message, wParam, lParam, DefWindowProcW);
}

} // namespace Bk::UIA
