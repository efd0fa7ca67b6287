// The top-level window that hosts a pane, on the windowing test kit: creation, painting onto the
// screen, ticks and their stop while idle, resizing, scale changes, input and destruction.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <windows.h>

#include "bkplatform/clock.h"
#include "bkplatform/windowing.h"
#include "common/init_gp.h"
#include "lum/src/init_lum.h"
#include "lum/src/window.h"
#include "probe_widget.h"
#include "style_test_support.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/init_uia.h"

namespace Bk::Lum {
namespace {

using Test::Probe;
using Windowing = Bk::Lum::Window<Bk::UIA::StandaloneWindow>;
namespace Kit = Bk::Platform::Windowing;

// The same flags go to both the GP and UIA initialisation in SetUp.
constexpr uint32_t kFlags = 0x000F0001;

// kClientSize makes the given size the client area, so open(160, 100) yields a 160x100 pane and
// canvas. The rect starts at screen point (40,30).
Bk::UIA::WindowCreationRecord clientRecord(int32_t width, int32_t height, uint32_t options = 0x1) {
    Bk::UIA::WindowCreationRecord record;
    record.contentFlags = Bk::UIA::WindowCreationRecord::kSizeGiven |
                          Bk::UIA::WindowCreationRecord::kClientSize |
                          Bk::UIA::WindowCreationRecord::kPositionGiven;
    record.optionFlags = options;
    record.rect = {40, 30, 40 + width, 30 + height};
    record.setTitle("Lum window");
    return record;
}

class LumWindowTest : public ::testing::Test {
protected:
    // Libraries come up in order: GP, the module handle, UIA, then the application and Lum init.
    // The probe tree is built last: child covers client pixels 10..29 on both axes, so (15,15)
    // shows the child's colour and (5,5) the root's.
    void SetUp() override {
        ASSERT_TRUE(Bk::GP::init(0x42524C57, "TEST APP", Bk::GP::kLibraryVersion, kFlags));
        Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
        ASSERT_TRUE(Bk::UIA::initialize(Bk::UIA::kInterfaceVersion, kFlags));
        ASSERT_TRUE(module.attachApplication(new Bk::UIA::Application));
        init();
        root = Probe::make("root", &journal);
        root->colour = 0xFF2040A0;
        child = Probe::make("child", &journal);
        child->colour = 0xFFA04020;
        root->addChild(child, "child");
        child->setPosition({10, 10});
        child->setSize(20, 20);
    }
    // The window is destroyed and its messages pumped and drained before the widgets and libraries
    // go, so no message reaches a widget or library already shut down. The order then reverses
    // SetUp.
    void TearDown() override {
        if (window && window->getHandle()) DestroyWindow(window->getHandle());
        Kit::pumpUntilIdle();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
        window.reset();
        root.reset();
        child.reset();
        shutdown();
        if (module.getAttachedApplication()) module.detachApplication();
        Bk::UIA::shutdown();
        Bk::GP::exit();
    }
    // The root widget is set before createImpl, because creation already lays out and fully
    // repaints the tree. The fixture owns the window, and the returned reference lives until
    // TearDown.
    Windowing& open(int32_t width = 160, int32_t height = 100, uint32_t options = 0x1) {
        window = std::make_unique<Windowing>();
        window->setRootWidget(root, "root");
        window->createImpl(clientRecord(width, height, options));
        return *window;
    }
    // The kit's pointer and configure calls take screen coordinates, so client points go through
    // ClientToScreen.
    POINT onScreen(int32_t x, int32_t y) {
        POINT point{x, y};
        ClientToScreen(window->getHandle(), &point);
        return point;
    }
    // Moves the platform clock by whole timer periods, delivering what falls due after each.
    size_t periods(int count) {
        // The sum of dispatched messages lets a test show an idle spell dispatched nothing at all.
        size_t dispatched = 0;
        for (int i = 0; i < count; ++i) {
            Bk::Platform::advanceClock(std::chrono::milliseconds(40));
            dispatched += Kit::pumpUntilIdle();
        }
        return dispatched;
    }
    size_t journalCount(const std::string& line) const {
        return size_t(std::count(journal.begin(), journal.end(), line));
    }
    // Each paint of the whole tree starts with the root's paint line, so counting those lines
    // counts paints.
    int paints() const {
        int n = 0;
        for (const std::string& line : journal)
            n += line == "root paint1";
        return n;
    }

    Bk::Lum::Test::TestModule module;
    std::vector<std::string> journal;
    std::shared_ptr<Probe> root, child;
    std::unique_ptr<Windowing> window;
};

// The created event already paints the full tree once, before show or any tick.
TEST_F(LumWindowTest, CreationSizesThePaneAndTheCanvasAndStartsTheTimer) {
    Windowing& w = open();
    EXPECT_EQ(w.getWidth(), 160);
    EXPECT_EQ(w.getHeight(), 100);
    EXPECT_EQ(root->getWidth(), 160);
    EXPECT_EQ(w.getCanvas().getBuffer().getWidth(), 160);
    EXPECT_EQ(w.getCanvas().getBuffer().getHeight(), 100);
    EXPECT_FLOAT_EQ(w.getCanvas().getScale(), 1.0f);
    EXPECT_NE(w.getTimer(), nullptr);
    EXPECT_EQ(w.getHostWindow(), static_cast<Bk::UIA::WindowBase*>(&w));
    EXPECT_GE(paints(), 1) << "the full repaint of the created event";
}

// The alpha byte is masked off, so only the colour is compared. Pixel (159,99), the last one,
// shows the root colour, so the pane covers the whole client area.
TEST_F(LumWindowTest, ThePaintedTreeReachesTheScreen) {
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    const Kit::Pixels pixels = Kit::clientPixels(w.getHandle());
    ASSERT_EQ(pixels.width, 160);
    EXPECT_EQ(pixels.at(5, 5) & 0xFFFFFF, 0x2040A0u);
    EXPECT_EQ(pixels.at(15, 15) & 0xFFFFFF, 0xA04020u);
    EXPECT_EQ(pixels.at(159, 99) & 0xFFFFFF, 0x2040A0u);

    // A change shows after the next tick.
    child->colour = 0xFF30C030;
    child->requestRepaint();
    // The timer event is built by hand with the window's own timer, so the tick is delivered
    // without moving any clock.
    Bk::UIA::TimerEventData tick{w.getTimer(), 0};
    EXPECT_TRUE(w.handleEvent(Bk::UIA::kEventTimer, &tick));
    Kit::pumpUntilIdle();
    EXPECT_EQ(Kit::clientPixels(w.getHandle()).at(15, 15) & 0xFFFFFF, 0x30C030u);
}

// With options 0x1080 the whole 32-bit pixel, alpha included, is compared. The buffer is handed
// over at creation; a tick while hidden changes nothing on screen, and after show the next tick
// does.
TEST_F(LumWindowTest, ALayeredWindowTakesTheBufferAsItsBackBuffer) {
    Windowing& w = open(160, 100, 0x1080);
    ASSERT_TRUE(w.getOptionFlag());
    const Kit::Pixels pixels = Kit::clientPixels(w.getHandle());
    ASSERT_EQ(pixels.width, 160);
    EXPECT_EQ(pixels.at(15, 15), 0xFFA04020u) << "handed over at creation, before any paint event";
    child->colour = 0xFF30C030;
    child->requestRepaint();
    Bk::UIA::TimerEventData tick{w.getTimer(), 0};
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    EXPECT_EQ(Kit::clientPixels(w.getHandle()).at(15, 15), 0xFFA04020u) << "hidden: kept until it is shown";
    w.show(true);
    Kit::pumpUntilIdle();
    child->requestRepaint();
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    EXPECT_EQ(Kit::clientPixels(w.getHandle()).at(15, 15), 0xFF30C030u);
}

// The first tick after arming is followed by a journal clear, so only the next two ticks are
// recorded. Those two together yield exactly one child timer line and no paint. A requested
// repaint then paints root before child and empties the damage.
TEST_F(LumWindowTest, ATickDrivesTheWidgetTimersAndPaintsOnlyTheDamage) {
    Windowing& w = open();
    child->setTimer(2);
    Bk::UIA::TimerEventData tick{w.getTimer(), 0};
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    journal.clear();
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    EXPECT_EQ(journal, (std::vector<std::string>{"child timer"})) << "nothing damaged, nothing painted";

    journal.clear();
    child->requestRepaint();
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    EXPECT_EQ(journal, (std::vector<std::string>{"root paint1", "child paint1"}));
    EXPECT_TRUE(w.getDamage().getBoundingRect().isEmpty()) << "painted and cleared";
}

// An idle tick leaves no update region. A repaint of the child invalidates only its bounds,
// (10,10) to (30,30) = position plus size 20, and the pump then paints it.
TEST_F(LumWindowTest, AnIdleTickInvalidatesNothingAndASmallDamageOnlyItsRectangle) {
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    journal.clear();
    Bk::UIA::TimerEventData tick{w.getTimer(), 0};
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    RECT update{};
    EXPECT_FALSE(GetUpdateRect(w.getHandle(), &update, FALSE));
    EXPECT_TRUE(journal.empty());

    child->requestRepaint();
    w.handleEvent(Bk::UIA::kEventTimer, &tick);
    ASSERT_TRUE(GetUpdateRect(w.getHandle(), &update, FALSE));
    EXPECT_EQ(update.left, 10);
    EXPECT_EQ(update.top, 10);
    EXPECT_EQ(update.right, 30);
    EXPECT_EQ(update.bottom, 30);
    Kit::pumpUntilIdle();
    EXPECT_FALSE(GetUpdateRect(w.getHandle(), &update, FALSE));
}

// The manual clock makes periods exact. activeTimers is compared with the count taken before open,
// so timers held elsewhere do not matter. 125 periods of 40 ms are the five seconds.
TEST_F(LumWindowTest, AnIdleWindowStopsItsTimerUntilTheNextMark) {
    Bk::Platform::ScopedClock clock(Bk::Platform::ClockMode::Manual);
    const size_t timersBefore = Kit::activeTimers();
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    periods(1);
    EXPECT_TRUE(w.isAsleep()) << "the first tick found nothing to do";
    EXPECT_EQ(w.getTimer(), nullptr);
    EXPECT_EQ(Kit::activeTimers(), timersBefore);
    EXPECT_EQ(periods(125), 0u) << "five idle seconds without a single message";

    // Marked between two ticks of the grid the window kept: painted at the next of them.
    Bk::Platform::advanceClock(std::chrono::milliseconds(15));
    child->colour = 0xFF30C030;
    child->requestRepaint();
    EXPECT_FALSE(w.isAsleep());
    EXPECT_NE(w.getTimer(), nullptr);
    EXPECT_EQ(Kit::activeTimers(), timersBefore + 1);
    journal.clear();
    Bk::Platform::advanceClock(std::chrono::milliseconds(24));
    Kit::pumpUntilIdle();
    EXPECT_EQ(journalCount("child paint1"), 0u) << "painted at the tick, not at the mark";
    Bk::Platform::advanceClock(std::chrono::milliseconds(1));
    Kit::pumpUntilIdle();
    EXPECT_EQ(journalCount("child paint1"), 1u);
    EXPECT_EQ(Kit::clientPixels(w.getHandle()).at(15, 15) & 0xFFFFFF, 0x30C030u);
    periods(1);
    EXPECT_TRUE(w.isAsleep());

    // Destroyed while asleep: a later mark starts nothing.
    DestroyWindow(w.getHandle());
    Kit::pumpUntilIdle();
    child->requestRepaint();
    EXPECT_EQ(w.getTimer(), nullptr);
    EXPECT_EQ(Kit::activeTimers(), timersBefore);
}

// A mark or a widget timer armed after a quiet spell is served at the ticks of a tick that never
// stopped: the first at the next boundary of the grid the window kept (at the system's shortest
// timer, 10 ms, when that boundary is nearer).
TEST_F(LumWindowTest, AWakeAfterAQuietSpellIsServedOnTheOldGrid) {
    Bk::Platform::ScopedClock clock(Bk::Platform::ClockMode::Manual);
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    // Worked from the table: a mark at phase 22 is 18 ms from the next boundary, so it is served
    // in 18. At phase 36 the boundary is 4 ms away, under 10, so it is served in 10. Phase 0 waits
    // a whole period, 40. A two-tick widget timer adds one period: phase 1 gives 39+40 = 79, phase
    // 36 gives 10+40 = 50.
    struct Case {
        int phase;  // ms past a tick of the grid, after two quiet periods
        bool timer; // a widget timer of two ticks armed, else a mark
        int served; // ms from the wake to the paint or the widget timer's firing
    } cases[] = {
        {0, false, 40},  {1, false, 39}, {22, false, 18}, {30, false, 10},
        {36, false, 10}, {0, true, 80},  {1, true, 79},   {36, true, 50},
    };
    auto step = [] {
        Bk::Platform::advanceClock(std::chrono::milliseconds(1));
        Kit::pumpUntilIdle();
    };
    for (const Case& c : cases) {
        // The tick that puts the window to sleep is on the grid.
        for (int limit = 0; !w.isAsleep() && limit < 200; ++limit)
            step();
        // The sleeping tick fell on the grid, so the clock now sits exactly on a boundary.
        ASSERT_TRUE(w.isAsleep());
        // 80 ms is two quiet periods; the phase then offsets the wake from the grid.
        Bk::Platform::advanceClock(std::chrono::milliseconds(80 + c.phase));
        Kit::pumpUntilIdle();
        journal.clear();
        if (c.timer)
            child->setTimer(2);
        else
            child->requestRepaint();
        const std::string served = c.timer ? "child timer" : "child paint1";
        int ms = 0;
        // Counts 1 ms steps until the served line appears, capped at 200 so a missed wake fails
        // the check instead of looping forever.
        while (journalCount(served) == 0 && ms < 200) {
            step();
            ++ms;
        }
        EXPECT_EQ(ms, c.served) << "phase " << c.phase << (c.timer ? ", widget timer" : ", mark");
    }
}

// Widget timers armed while the window sleeps, re-armed from their own tick (as the wizard's
// wheel is), frozen while hidden: each fires on the same period as with a tick that never stops.
TEST_F(LumWindowTest, WidgetTimersCountTheSameTicksWhetherTheWindowSleptOrNot) {
    // Trace of the expected firings. setTimer(3) at period 0 fires at 3. setTimer(1) at 10 fires
    // at 11, and the handler re-arms four times, giving 12 to 15. setTimer(3) at 20 counts period
    // 21, then freezes over the hidden periods 22..25, then counts 26 and 27, so it fires at 27
    // instead of 23. The repaint at 30 adds no firing, and the window ends asleep.
    Bk::Platform::ScopedClock clock(Bk::Platform::ClockMode::Manual);
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    int period = 0;
    int rearms = 0;
    std::vector<int> fired;
    // Records the period in which each firing happens and re-arms for one tick while rearms stays
    // above zero.
    child->onTimerDo = [&] {
        fired.push_back(period);
        if (rearms > 0) {
            --rearms;
            child->setTimer(1);
        }
    };
    auto until = [&](int end) {
        while (period < end) {
            ++period;
            periods(1);
        }
    };
    child->setTimer(3);
    until(10);
    rearms = 4;
    child->setTimer(1);
    until(20);
    child->setTimer(3);
    until(21);
    child->setVisible(false);
    until(25);
    child->setVisible(true);
    until(30);
    root->requestRepaint();
    until(40);
    EXPECT_EQ(fired, (std::vector<int>{3, 11, 12, 13, 14, 15, 27}));
    EXPECT_TRUE(w.isAsleep());
}

// The overlay is both a child of the root and a top-level widget. The new rect keeps the client's
// screen corner and makes it 190x120, so pane and buffer follow the new size, and the overlay
// leaves the top-level list and its parent.
TEST_F(LumWindowTest, ResizingDismissesTheTopLevelWidgets) {
    Windowing& w = open();
    auto overlay = Probe::make("overlay", &journal);
    root->addChild(overlay, "overlay");
    w.addTopLevelWidget(overlay);
    const POINT corner = onScreen(0, 0);
    Kit::configureWindow(w.getHandle(), {corner.x, corner.y, corner.x + 190, corner.y + 120},
                         Kit::ShowState::Normal);
    Kit::pumpUntilIdle();
    EXPECT_EQ(w.getWidth(), 190);
    EXPECT_EQ(w.getHeight(), 120);
    EXPECT_EQ(root->getWidth(), 190);
    EXPECT_EQ(w.getCanvas().getBuffer().getWidth(), 190);
    EXPECT_TRUE(w.getTopLevelWidgets().empty());
    EXPECT_EQ(overlay->getParent(), nullptr);
}

// The canvas buffer is scaled, not the logical size: 160 at scale 2 gives a 320-pixel-wide buffer.
TEST_F(LumWindowTest, ADpiChangeRescalesTheCanvas) {
    Windowing& w = open();
    float scale = 2.0f;
    w.handleEvent(Bk::UIA::kEventDpiChanged, &scale);
    EXPECT_FLOAT_EQ(w.getCanvas().getScale(), 2.0f);
    EXPECT_EQ(w.getCanvas().getBuffer().getWidth(), 320);
}

// Screen points are taken from client (15,16). The child sits at (10,10), so each of its button
// entries carries the child-local point 5,6. Only lines starting "child 1000" are kept, which
// drops the child's other journal lines.
TEST_F(LumWindowTest, MouseInputReachesTheWidgetUnderThePointer) {
    Windowing& w = open();
    w.show(true);
    Kit::pumpUntilIdle();
    journal.clear();
    Kit::movePointer(onScreen(15, 16));
    Kit::pressButton(Kit::MouseButton::Left, onScreen(15, 16));
    Kit::releaseButton(Kit::MouseButton::Left, onScreen(15, 16));
    Kit::pumpUntilIdle();
    std::vector<std::string> buttons;
    for (const std::string& line : journal)
        if (line.rfind("child 1000", 0) == 0) buttons.push_back(line);
    EXPECT_EQ(buttons,
              (std::vector<std::string>{"child 100002@5,6", "child 100008@5,6", "child 100014@5,6"}));
}

// No createImpl: the window has no area, yet both events are handled (true returned), and nothing
// is painted.
TEST_F(LumWindowTest, AWindowWithoutAreaPaintsNothing) {
    window = std::make_unique<Windowing>();
    window->setRootWidget(root, "root");
    Bk::UIA::SizeChangedEventData state;
    journal.clear();
    EXPECT_TRUE(window->handleEvent(Bk::UIA::kEventSizeChanged, &state));
    EXPECT_TRUE(window->handleEvent(Bk::UIA::kEventAboutToShow, nullptr));
    EXPECT_EQ(window->getWidth(), 0);
    EXPECT_EQ(paints(), 0);
}

// Destroying the window takes its timer with it.
TEST_F(LumWindowTest, DestructionRemovesTheTimer) {
    Windowing& w = open();
    ASSERT_NE(w.getTimer(), nullptr);
    DestroyWindow(w.getHandle());
    Kit::pumpUntilIdle();
    EXPECT_EQ(w.getTimer(), nullptr);
}

} // namespace
} // namespace Bk::Lum
