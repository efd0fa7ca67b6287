// A top-level window that hosts a pane: it owns the background canvas, runs one logical timer
// that drives the widget timers and the repaint, collects the damage and hands the painted
// picture to the windowing layer. The timer is removed while a tick would find nothing to do and
// added again at the next mark or armed widget timer, so an idle window is never woken.
#pragma once

#include <memory>

#include "common/region.h"
#include "lum/src/canvas.h"
#include "lum/src/pane.h"
#include "uia/monolith/src/timer_manager.h"
#include "uia/monolith/src/window.h"

namespace Bk::Lum {

template <class WindowType> class Window;

template <> class Window<Bk::UIA::StandaloneWindow> : public Bk::UIA::StandaloneWindow, public Pane {
public:
    Window();
    ~Window() override;

    bool handleEvent(uint32_t type, void* data) override;
    Bk::UIA::WindowBase* getHostWindow() const override;

    BackgroundDrawingCanvas& getCanvas() { return *canvas; }
    const Bk::GP::Region& getDamage() const { return damage; }
    Bk::UIA::TimerHandle getTimer() const { return timer; }

    // updateWidgets into the damage; a non-empty damage is invalidated and painted.
    void repaint();
    // As repaint, but the whole root is painted.
    void repaintFully();

    // True while the tick is stopped because it had nothing to do.
    bool isAsleep() const { return asleep; }

private:
    void paintWindow(bool force);
    // Stops the tick when no widget timer is armed, nothing is marked and no damage waits.
    void sleepWhenIdle();
    void onWake() override;

    Bk::UIA::TimerHandle timer = nullptr;
    std::unique_ptr<BackgroundDrawingCanvas> canvas;
    Bk::GP::Region damage;
};

} // namespace Bk::Lum
