// The platform side of a window: the native window, its binding to the facade, dispatch with a use
// count and deferred deletion, and the message table.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "common/region.h"
#include "uia/monolith/src/window.h"

namespace Bk::UIA {

class HMenuBar;
class Picture;

namespace DETAIL {

class DropTargetImplWin32;

class WindowImpl {
public:
    virtual ~WindowImpl() = default;
};

// The operations every implementation offers.
class WindowImplBaseWin32 : public WindowImpl {
public:
    virtual bool updateBackBuffer(const Picture& picture) = 0;
    virtual bool isVisible() const = 0;
    virtual void setTitle(const char* title) = 0;
    virtual void setMenuBar(const HMenuBar& menuBar) = 0;
    virtual void setIcon(AppModule* module, int32_t iconId) = 0;
    virtual void setCursor(HCURSOR cursor) = 0;
    virtual void resetCursor() = 0;
    virtual void show(bool visible) = 0;
    virtual void bringToTop() = 0;
    virtual void close() = 0;
    virtual void maximize() = 0;
    virtual void minimize() = 0;
    virtual void restore() = 0;
    virtual void zoom() = 0;
    virtual bool isMaximized() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isNormal() const = 0;
    virtual bool isAtPreferredSize() = 0;
    virtual void invalidate() = 0;
    virtual void invalidateRect(const Bk::GP::Rect& rect) = 0;
    virtual void invalidateRegion(const Bk::GP::Region& region) = 0;
    virtual void update() = 0;
    virtual void setParent(WindowBase* parent) = 0;
    // Pixels.
    virtual Bk::GP::Rect getFrame(bool client) const = 0;
    virtual void setFrame(const Bk::GP::Rect& frame) = 0;
    virtual Bk::GP::Point getFrameOrigin() const = 0;
    virtual void setFrameOrigin(const Bk::GP::Point& origin) = 0;
    // Logical units.
    virtual Size getSize(bool client) const = 0;
    virtual void setSize(const Size& size, bool client) = 0;
    virtual float getScaleFactor() const = 0;
    virtual Bk::GP::Rect getClientRect() const = 0;
    virtual void setPlacement(const Bk::GP::Rect& frame) = 0;
    virtual Bk::GP::Rect clientRectToFrame(const Bk::GP::Rect& client) const = 0;
    virtual Bk::GP::Rect frameRectToClient(const Bk::GP::Rect& frame) const = 0;
    virtual void enterFullScreen() = 0;
    virtual bool isFullScreen() const = 0;
    virtual void leaveFullScreen() = 0;
    virtual Bk::GP::Rect clientRectToScreen(const Bk::GP::Rect& rect) const = 0;
    virtual Bk::GP::Point clientToScreen(const Bk::GP::Point& point) const = 0;
    virtual Bk::GP::Point screenToClient(const Bk::GP::Point& point) const = 0;
    virtual void setFocus() = 0;
    virtual void setNonClientMouse(bool on) = 0;
    virtual void captureMouse() = 0;
    virtual void releaseMouse() = 0;
    virtual void setAltAccelerators(bool on) = 0;
    virtual void setModifiedMarker(bool on) = 0;
    // The owner's sendEvent; unhandled and passOn: the application's.
    virtual bool sendEventToOwner(uint32_t type, void* data, bool passOn) = 0;
    virtual void setHandle(HWND hwnd) = 0;
    virtual LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) = 0;

    // Puts the picture into the paint in progress (the canvas calls it while handling 1000002).
    // Fills the bitmap header in front of the picture's pixels.
    static bool blitPicture(DeviceContext* context, Picture& picture);
};

class WindowImplWin32 : public WindowImplBaseWin32 {
public:
    explicit WindowImplWin32(WindowBase* owner) : owner(owner) {}
    ~WindowImplWin32() override;

    bool updateBackBuffer(const Picture& picture) override;
    bool isVisible() const override;
    void setTitle(const char* title) override;
    void setMenuBar(const HMenuBar& menuBar) override;
    void setIcon(AppModule* module, int32_t iconId) override;
    void setCursor(HCURSOR cursor) override;
    void resetCursor() override;
    void show(bool visible) override;
    void bringToTop() override;
    void close() override;
    void maximize() override;
    void minimize() override;
    void restore() override;
    void zoom() override;
    bool isMaximized() const override;
    bool isMinimized() const override;
    bool isNormal() const override;
    bool isAtPreferredSize() override;
    void invalidate() override;
    void invalidateRect(const Bk::GP::Rect& rect) override;
    void invalidateRegion(const Bk::GP::Region& region) override;
    void update() override;
    void setParent(WindowBase* parent) override;
    Bk::GP::Rect getFrame(bool client) const override;
    void setFrame(const Bk::GP::Rect& frame) override;
    Bk::GP::Point getFrameOrigin() const override;
    void setFrameOrigin(const Bk::GP::Point& origin) override;
    Size getSize(bool client) const override;
    void setSize(const Size& size, bool client) override;
    float getScaleFactor() const override;
    Bk::GP::Rect getClientRect() const override;
    void setPlacement(const Bk::GP::Rect& frame) override;
    Bk::GP::Rect clientRectToFrame(const Bk::GP::Rect& client) const override;
    Bk::GP::Rect frameRectToClient(const Bk::GP::Rect& frame) const override;
    void enterFullScreen() override {}
    bool isFullScreen() const override { return false; }
    void leaveFullScreen() override {}
    Bk::GP::Rect clientRectToScreen(const Bk::GP::Rect& rect) const override;
    Bk::GP::Point clientToScreen(const Bk::GP::Point& point) const override;
    Bk::GP::Point screenToClient(const Bk::GP::Point& point) const override;
    void setFocus() override;
    void setNonClientMouse(bool on) override { nonClientMouse = on; }
    void captureMouse() override;
    void releaseMouse() override;
    void setAltAccelerators(bool on) override { altAccelerators = on; }
    void setModifiedMarker(bool on) override;
    bool sendEventToOwner(uint32_t type, void* data, bool passOn) override;
    void setHandle(HWND hwnd) override;
    LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Binds the pending implementation at a window's first message, runs the message table under
    // a use, unbinds at WM_NCDESTROY and deletes the implementation (and, when flagged, its owner)
    // once no call is in progress.
    static LRESULT dispatchMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, WNDPROC fallback);
    // The message table.
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // The scale between logical units and pixels.
    float getScale() const;
    WindowBase* getOwner() const { return owner; }
    HWND getHandle() const { return hwnd; }
    int32_t getUseCount() const { return useCount; }
    void addUse() { ++useCount; }
    void releaseUse() { --useCount; }
    DeviceContext* getPaintContext() const { return paintContext; }
    DropTargetImplWin32* getDropTarget() const { return dropTarget; }
    HCURSOR getCursor() const { return cursor; }
    // A size that WM_GETMINMAXINFO makes both the least and the most (logical units; -1: none).
    void setFixedSize(int32_t width, int32_t height);

protected:
    friend class Bk::UIA::WindowBase;

    // The implementation the next window created on the GUI thread binds to.
    static WindowImplWin32*& pending();
    void showTitle();
    int32_t state() const;
    // Message groups of the table.
    LRESULT onPaint(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMouseButton(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onMouseMove(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onRawInput(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onKeyDown(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onKeyUp(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onCharacter(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT onInitMenuPopup(UINT message, WPARAM wParam, LPARAM lParam);
    // 1103 when the modifier word changed since the last key message.
    void checkModifiers();
    // Looks the pending key up; true (answer 0) when a command was run and handled.
    bool runAccelerator();

    WindowBase* owner;
    uint8_t deleteOwner = 0;
    int32_t useCount = 0;
    HWND hwnd = nullptr;
    HCURSOR cursor = nullptr;
    HMENU menuBar = nullptr;
    uint8_t destroyed = 0;
    uint8_t captured = 0;
    uint8_t modifiedMarker = 0;
    uint8_t deferErase = 0;
    int32_t bringToTopOnRightClick = 1;
    std::string title;
    DeviceContext* paintContext = nullptr;
    HBRUSH background = nullptr;
    WNDPROC defaultWindowProc = nullptr;
    int32_t fixedWidth = -1;
    int32_t fixedHeight = -1;
    int32_t lastMouseX = 0;
    int32_t lastMouseY = 0;
    uint8_t mouseInside = 0;
    DropTargetImplWin32* dropTarget = nullptr;
    uint32_t pendingAccelerator = 0;
    uint32_t lastModifiers = 0;
    int32_t mouseOffsetX = 0;
    int32_t mouseOffsetY = 0;
    uint8_t nonClientMouse = 0;
    uint8_t altAccelerators = 0;
    // A high surrogate waiting for the low one of its pair.
    WCHAR highSurrogate = 0;
    // The small icon loaded without sharing, destroyed with the window.
    HICON ownedSmallIcon = nullptr;
};

class MainWindowImplWin32 : public WindowImplWin32 {
public:
    using WindowImplWin32::WindowImplWin32;
};

class StandaloneWindowImpl : public MainWindowImplWin32 {
public:
    using MainWindowImplWin32::MainWindowImplWin32;

    // Creates the native window, unless another creation is pending; false when none was made.
    bool create(const WindowCreationRecord& record);

    void enterFullScreen() override;
    bool isFullScreen() const override { return fullScreen != 0; }
    void leaveFullScreen() override;
    // Offers a WM_SIZE that is not a minimise to onClientResized first.
    LRESULT defaultProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Stretches a visible child bar to the width; false without one.
    bool onClientResized(int32_t width, int32_t height);

private:
    WindowBase* childBar = nullptr;
    HMENU savedMenu = nullptr;
    LONG_PTR savedStyle = 0;
    uint8_t fullScreen = 0;
    RECT savedFrame{};
};

} // namespace DETAIL
} // namespace Bk::UIA
