// Windows: a platform-independent facade (WindowBase ... StandaloneWindow) owning an implementation
// that owns the native window; one window procedure serves every window of the layer and turns
// messages into events for the facade.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <windows.h>

#include "common/region.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {

class AppModule;
class HMenuBar;
class Picture;
class WindowBase;

namespace DETAIL {
class WindowImpl;
class WindowImplWin32;
class StandaloneWindowImpl;
class DropTargetImplWin32;
} // namespace DETAIL

struct Size {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// The paint context handed to the owner with event 1000002 (as a pointer to a pointer to it).
class DeviceContext {
public:
    DeviceContext() : slot(new HDC(nullptr)) {}
    virtual ~DeviceContext() { delete slot; }
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    HDC hdc = nullptr; // while painting
    uint32_t reserved0 = 0;
    uint32_t reserved1 = 0;
    HDC* slot; // holds the device context while painting
    PAINTSTRUCT* paint = nullptr;
    float scaleFactor = 1.0f; // a whole number
    float monitorScale = 1.0f;
};

// What a window is created from.
struct WindowCreationRecord {
    // contentFlags
    static constexpr uint32_t kSizeGiven = 0x1;
    static constexpr uint32_t kPositionGiven = 0x2;
    static constexpr uint32_t kClientSize = 0x4;
    static constexpr uint32_t kClientPosition = 0x8;
    static constexpr uint32_t kTitleGiven = 0x10;
    static constexpr uint32_t kBackgroundGiven = 0x20;
    static constexpr uint32_t kParentGiven = 0x40;
    // optionFlags
    static constexpr uint32_t kFixedFrame = 0x1;
    static constexpr uint32_t kFrameless = 0x80;
    static constexpr uint32_t kAcceptDrops = 0x400;
    static constexpr uint32_t kLayered = 0x1000;
    static constexpr uint32_t kDeferErase = 0x4000;
    static constexpr uint32_t kZoomItem = 0x20000;
    static constexpr uint32_t kToolbarItem = 0x40000;

    uint32_t contentFlags = 0;
    uint32_t optionFlags = 0;
    // Position from left/top, size from right - left and bottom - top, in logical units.
    Bk::GP::Rect rect{};
    // Zero-terminated UTF-8.
    std::vector<uint8_t> title;
    // 0x00BBGGRR; 0 is the system's window colour.
    uint32_t backgroundColour = 0;
    WindowBase* parent = nullptr;

    void setTitle(const std::string& text);
};

class WindowBase : public EventTarget {
public:
    WindowBase() = default;
    // Deletes the implementation; a native window still open is destroyed first.
    ~WindowBase() override;
    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    virtual void setCursor(HCURSOR cursor);
    virtual void resetCursor();
    // When true, key messages go to the default procedure untranslated.
    virtual bool isKeyboardDisabled() const { return false; }

    // Each does nothing (or answers 0, false or the origin) without an implementation.
    float getScaleFactor() const;
    Size getSize(bool client) const;
    void invalidate();
    void invalidateRect(const Bk::GP::Rect& rect);
    void invalidateRegion(const Bk::GP::Region& region);
    void update();
    bool isVisible() const;
    void setFocus();
    void setIcon(AppModule* module, int32_t iconId);
    Bk::GP::Point clientToScreen(const Bk::GP::Point& point) const;
    Bk::GP::Point screenToClient(const Bk::GP::Point& point) const;
    bool updateBackBuffer(const Picture& picture);
    void close();
    void setTitle(const char* title);
    void setModifiedMarker(bool on);
    void bringToTop();
    void captureMouse();
    void releaseMouse();

    // Sends itself 1000013 first when the window is hidden and is to be shown.
    void show(bool visible);
    void setDeleteWithWindow(bool on);
    bool getDeleteWithWindow() const { return deleteWithWindow != 0; }
    bool getOptionFlag() const { return layeredFlag != 0; }
    bool getSecondLayeredFlag() const { return secondLayeredFlag != 0; }

    DETAIL::WindowImpl* getImpl() const { return impl; }
    DETAIL::WindowImplWin32* getWin32Impl() const;
    // Null without a native window.
    HWND getHandle() const;

protected:
    DETAIL::WindowImpl* impl = nullptr;
    uint8_t deleteWithWindow = 0;
    uint8_t layeredFlag = 0;
    uint8_t secondLayeredFlag = 0;

    friend class DETAIL::WindowImplWin32;
    friend class DETAIL::StandaloneWindowImpl;
};

class Window : public WindowBase {};

class MainWindow : public Window {};

class StandaloneWindow : public MainWindow {
public:
    // Creates the native window and makes it the application's main window.
    void createImpl(const WindowCreationRecord& record);
    // 1000001 asks to quit; 1000012 and the drag events go to the application.
    bool handleEvent(uint32_t type, void* data) override;
};

// The procedures of the layer's classes.
LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK framelessWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK overlayWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Bk::UIA
