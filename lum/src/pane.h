// The host of a widget tree: the root widget, the top-level widgets drawn over it, the hover,
// pressed, focus and input widgets, the widgets' timers, and the drivers of the update and paint
// passes. Turns the windowing layer's mouse and key events into widget events.
#pragma once

#include <array>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "common/region.h"
#include "lum/src/style.h"
#include "lum/src/widget.h"

namespace Bk::UIA {
class WindowBase;
} // namespace Bk::UIA

namespace Bk::Lum {

class Canvas;
class StyleSheet;

// Bits of the pane's dirty flags.
inline constexpr uint32_t kPaneRepaint = 0x1;
inline constexpr uint32_t kPaneUpdate = 0x2;
inline constexpr int32_t kMaxUpdatePasses = 5;
// Mouse buttons 0 to 4.
inline constexpr int32_t kMouseButtonCount = 5;

// Painting modes of Pane::paint.
inline constexpr int32_t kPaintRoot = 1;
inline constexpr int32_t kPaintTopLevel = 2;
inline constexpr int32_t kPaintAll = 3;

// Setting indices (timer ticks).
inline constexpr int32_t kSettingRepeatDelay = 0;
inline constexpr int32_t kSettingRepeatPeriod = 1;

class TooltipProvider {
public:
    virtual ~TooltipProvider() = default;
    // False when there is no entry under the id.
    virtual bool hasEntry(int32_t tooltipId) const = 0;
    virtual void show(Widget* widget, int32_t tooltipId) = 0;
    virtual void hide() = 0;
};

class Pane : public StylePaneView {
public:
    using tMouseFilter = std::function<bool(Widget* target, uint32_t eventNumber, void* data)>;
    using tHoverCallback = std::function<void(Widget* widget)>;

    Pane();
    virtual ~Pane();
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // ---- overridables ------------------------------------------------------------------------
    virtual Bk::GP::Rect getBounds() const;
    virtual void invalidateRoot();
    virtual Bk::GP::Point mapToScreen(const Bk::GP::Point& point) const;
    virtual Bk::GP::Point mapToWindow(const Bk::GP::Point& point) const;
    // The update passes over a fixed (0, 0, 100, 100) clip, then the root is marked again.
    virtual void update();
    virtual Bk::UIA::WindowBase* getHostWindow() const;
    virtual void addTopLevelWidget(std::shared_ptr<Widget> widget);
    virtual void removeTopLevelWidget(Widget* widget);
    virtual bool dispatchKeyEvent(uint32_t eventNumber, void* data);

    // ---- the tree ----------------------------------------------------------------------------
    void setRootWidget(std::shared_ptr<Widget> root, const char* id);
    Widget* getRootWidget() const { return root.get(); }
    const std::vector<std::shared_ptr<Widget>>& getTopLevelWidgets() const { return topLevelWidgets; }
    void dismissTopLevelWidgets();
    // The widget leaves the pane: no reference to it may stay behind.
    void forgetWidget(Widget* widget);

    void setSize(int32_t newWidth, int32_t newHeight);
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    float getScale() const { return scale; }

    // ---- roles -------------------------------------------------------------------------------
    void setHoverWidget(Widget* widget);
    void setPressedWidget(Widget* widget);
    void setFocusWidget(Widget* widget);
    void setInputWidget(Widget* widget);
    void clearHoverAndPressed();
    // Drops the focus without moving it anywhere.
    void clearFocusWidget() { focusWidget = nullptr; }
    Widget* getHoverWidget() const { return hoverWidget; }
    Widget* getPressedWidget() const { return pressedWidget; }
    Widget* getFocusWidget() const { return focusWidget; }
    Widget* getPreviousFocusWidget() const { return previousFocusWidget; }
    Widget* getInputWidget() const { return inputWidget; }
    bool isButtonDown(int32_t button) const;
    void setFocusKeys(int32_t on) { focusKeys = on; }

    // ---- timers and settings -----------------------------------------------------------------
    int32_t getSetting(int32_t index) const;
    // Inserts or sets the widget's count; from the window's thread, as a mark.
    void setTimerCount(Widget* widget, int32_t count);
    void removeTimer(Widget* widget);
    // Null when the widget has no entry.
    const int32_t* findTimer(Widget* widget) const;
    // One tick: counts the visible widgets' timers down and fires those that reach 0.
    void processTimers();

    // ---- passes ------------------------------------------------------------------------------
    // Runs at most kMaxUpdatePasses passes; returns the dirty flags of the last.
    uint32_t runUpdatePasses(const Bk::GP::Rect& clip, Bk::GP::Region& damage);
    void updateWidgets(Bk::GP::Region& damage);
    // Mode kPaintRoot, kPaintTopLevel or kPaintAll; an empty region paints the whole root.
    void paint(Canvas& canvas, Bk::GP::Region& region, int32_t mode);
    bool dispatchEvent(uint32_t eventNumber, void* data);

    // Marking from the widgets. Marks come from the window's thread, the one that made the pane:
    // a mark may wake the window, whose timer belongs to that thread, and `asleep` is read and
    // cleared unguarded. Debug builds check it.
    void setDirtyFlags(uint32_t value) {
        assertOwnThread();
        dirtyFlags.store(value);
        if (value) wake();
    }
    void addDirtyFlags(uint32_t bits) {
        assertOwnThread();
        dirtyFlags.fetch_or(bits);
        wake();
    }
    uint32_t getDirtyFlags() const { return dirtyFlags.load(); }

    // ---- optional hooks ----------------------------------------------------------------------
    void setMouseFilter(Widget* widget, tMouseFilter filter);
    void setHoverCallback(tHoverCallback callback) { hoverCallback = std::move(callback); }
    void setTooltipProvider(TooltipProvider* provider) { tooltipProvider = provider; }

    boost::signals2::signal<void(bool)> topLevelSignal;

    // ---- what the style engine reads ---------------------------------------------------------
    StyleSheet* getStyleSheet() const override { return styleSheet; }
    const StyleWidgetView* getRootWidgetView() const override { return root.get(); }
    const StyleWidgetView* getPressedWidgetView() const override { return pressedWidget; }
    bool isLeftButtonDown() const override { return buttonStates[1] != 0; }
    const StyleWidgetView* getHoverWidgetView() const override { return hoverWidget; }
    const StyleWidgetView* getFocusWidgetView() const override { return focusWidget; }
    const StyleWidgetView* getInputWidgetView() const override { return inputWidget; }

protected:
    // A host that stopped its tick while nothing was marked or timed sets `asleep`; the next
    // mark or armed widget timer clears it and calls onWake.
    virtual void onWake() {}
    void wake() {
        if (asleep) {
            asleep = false;
            onWake();
        }
    }
    bool asleep = false;
    void assertOwnThread() const {
        assert(std::this_thread::get_id() == ownThread && "marked from another thread");
    }
    const std::thread::id ownThread = std::this_thread::get_id();

    bool dispatchMouseEvent(uint32_t eventNumber, void* data);
    bool dispatchDragEvent(uint32_t eventNumber, void* data);
    HitResult findTarget(const Bk::GP::Point& point, bool forDrop);
    // The hover follows `target` with leave and enter events.
    void moveHover(Widget* target, uint32_t modifiers);
    void feedTooltipProvider();
    // Through the widget's drag source first.
    void deliverMouseEvent(Widget* widget, uint32_t type, const void* data);

    int32_t width = 0;
    int32_t height = 0;
    StyleSheet* styleSheet = nullptr;
    std::shared_ptr<Widget> root;
    std::vector<std::shared_ptr<Widget>> topLevelWidgets;
    Widget* hoverWidget = nullptr;
    Widget* notifiedHoverWidget = nullptr;
    Widget* pressedWidget = nullptr;
    uint8_t doubleClick = 0;
    Widget* focusWidget = nullptr;
    Widget* previousFocusWidget = nullptr;
    Widget* inputWidget = nullptr;
    int32_t focusKeys = 1;
    std::atomic<uint32_t> dirtyFlags{0};
    std::array<uint8_t, kMouseButtonCount> buttonStates{};
    Bk::GP::Point lastMousePosition;
    std::map<Widget*, int32_t> timers;
    int32_t timerCallDepth = 0;
    Widget* mouseFilterWidget = nullptr;
    tMouseFilter mouseFilter;
    tHoverCallback hoverCallback;
    TooltipProvider* tooltipProvider = nullptr;
    // The widget whose drop target took the current drag.
    Widget* dropWidget = nullptr;
    float scale = 1.0f;
    std::array<int32_t, 5> settings{5, 1, 5, 10, 5};
};

} // namespace Bk::Lum
