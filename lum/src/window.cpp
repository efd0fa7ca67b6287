/*
 * Implements the standalone window. The base window's event handling runs first; timer ticks then
 * process widget timers, repaint and may stop the tick, while create, resize and show events
 * resize the pane and canvas and repaint fully. Painting goes into the background canvas, which is
 * either presented in the paint event or pushed to the back buffer, depending on the option flag.
 */
#include "lum/src/window.h"

namespace Bk::Lum {

namespace {

// One tick of the application's timer.
constexpr int32_t kTimerInterval = 0;
constexpr int32_t kTimerPriority = -10;

} // namespace

Window<Bk::UIA::StandaloneWindow>::Window() : canvas(std::make_unique<BackgroundDrawingCanvas>()) {}

Window<Bk::UIA::StandaloneWindow>::~Window() {
    if (timer) Bk::UIA::EventTimerManager::removeTimerOf(*this, timer);
    timer = nullptr;
}

Bk::UIA::WindowBase* Window<Bk::UIA::StandaloneWindow>::getHostWindow() const {
    return const_cast<Window*>(this);
}

bool Window<Bk::UIA::StandaloneWindow>::handleEvent(uint32_t type, void* data) {
    if (type == Bk::UIA::kEventWindowDestroyed) {
        // A destroyed window drops its tick and clears asleep, since no stopped tick remains to be
        // woken.
        if (timer) Bk::UIA::EventTimerManager::removeTimerOf(*this, timer);
        timer = nullptr;
        asleep = false;
    }
    // The base handler sees every event first. Its answer is returned only by the cases below that
    // use it, and the default case dispatches to the widgets only when the base handler returned
    // false.
    const bool answer = StandaloneWindow::handleEvent(type, data);
    switch (type) {
    case Bk::UIA::kEventTimer:
        processTimers();
        repaint();
        sleepWhenIdle();
        return true;
    // Creation sets the scale, starts the tick and falls through to the size handling, so the pane
    // and canvas take the new size.
    case Bk::UIA::kEventWindowCreated:
        canvas->setScale(getScaleFactor());
        invalidate();
        Bk::UIA::EventTimerManager::addTimer(*this, timer, kTimerInterval, kTimerPriority);
        [[fallthrough]];
    case Bk::UIA::kEventSizeChanged: {
        const Bk::UIA::Size size = getSize(true);
        // Top-level widgets are dismissed only when the size really changed; the canvas is resized
        // and fully repainted either way.
        if (size.width != Pane::getWidth() || size.height != Pane::getHeight()) {
            Pane::setSize(size.width, size.height);
            dismissTopLevelWidgets();
        }
        canvas->setSize(Pane::getWidth(), Pane::getHeight());
        repaintFully();
        return true;
    }
    case Bk::UIA::kEventPaint:
        // With the option flag set, paintWindow hands the canvas over through updateBackBuffer
        // instead; here data points to a DeviceContext pointer.
        if (!getOptionFlag() && data)
            canvas->present(*static_cast<Bk::UIA::DeviceContext**>(data), getSecondLayeredFlag());
        return true;
    case Bk::UIA::kEventSizeLimits:
    case Bk::UIA::kEventPreferredSize:
        return answer;
    case Bk::UIA::kEventAboutToShow:
        repaintFully();
        return true;
    case Bk::UIA::kEventDpiChanged:
        if (data) canvas->setScale(*static_cast<const float*>(data));
        return answer;
    default:
        return answer || dispatchEvent(type, data);
    }
}

void Window<Bk::UIA::StandaloneWindow>::repaint() {
    // Most ticks find nothing marked: no pass, no region work.
    if (getDirtyFlags() == 0 && damage.getBoundingRect().isEmpty()) return;
    updateWidgets(damage);
    // updateWidgets may have added nothing, and then there is nothing to paint.
    if (damage.getBoundingRect().isEmpty()) return;
    invalidateRegion(damage);
    paintWindow(false);
}

void Window<Bk::UIA::StandaloneWindow>::repaintFully() {
    updateWidgets(damage);
    if (!damage.getBoundingRect().isEmpty()) invalidateRegion(damage);
    // An empty damage paints the whole root.
    damage.clear();
    paintWindow(true);
}

void Window<Bk::UIA::StandaloneWindow>::sleepWhenIdle() {
    // Any one of these keeps the tick running: an armed widget timer, a marked widget, or damage
    // still waiting.
    if (!timer || !timers.empty() || getDirtyFlags() != 0 || !damage.getBoundingRect().isEmpty()) return;
    // Removed from inside its own tick: the manager frees it once the tick has returned.
    Bk::UIA::EventTimerManager::removeTimerOf(*this, timer);
    timer = nullptr;
    asleep = true;
}

void Window<Bk::UIA::StandaloneWindow>::onWake() {
    Bk::UIA::EventTimerManager::addTimer(*this, timer, kTimerInterval, kTimerPriority);
}

void Window<Bk::UIA::StandaloneWindow>::paintWindow(bool force) {
    // An empty pane returns before clearing, so its damage is kept for a later paint.
    if (Pane::getWidth() < 1 || Pane::getHeight() < 1) return;
    paint(*canvas, damage, kPaintAll);
    damage.clear();
    // force lets repaintFully push the buffer even while the window is not visible.
    if (getOptionFlag() && (force || isVisible())) updateBackBuffer(canvas->getBuffer());
}

} // namespace Bk::Lum
