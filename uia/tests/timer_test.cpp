// Logical timers: interval rounding, priorities, removal from inside a timer event and the Win32
// timer under them.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "layer_fixture.h"

using namespace LayerTesting;
using Bk::UIA::EventTimerManager;
using Bk::UIA::TimerHandle;

namespace {

// Handles only kEventTimer. Each firing records the tick number read through clock (0 when clock
// is unset) and a copy of the event data. It then runs onTick, so a test can act from inside the
// event.
struct TimerTarget : Bk::UIA::EventTarget {
    std::vector<int> firedAt; // tick numbers
    std::vector<Bk::UIA::TimerEventData> records;
    std::function<void()> onTick;
    int* clock = nullptr;

    bool handleEvent(uint32_t type, void* data) override {
        if (type != Bk::UIA::kEventTimer) return false;
        firedAt.push_back(clock ? *clock : 0);
        records.push_back(*static_cast<Bk::UIA::TimerEventData*>(data));
        if (onTick) onTick();
        return true;
    }
};

class TimerTest : public LayerTest {
protected:
    EventTimerManager& manager() { return application->getTimerManager(); }
    // Drives the manager by hand with one tick() per period. tickNumber is raised before each
    // call, so a target that fires in the n-th call records n.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            ++tickNumber;
            manager().tick();
        }
    }
    // Counts the linked entries by following next from getFirst. An entry that was removed but is
    // still linked is counted here.
    size_t entries() {
        size_t n = 0;
        for (auto* e = manager().getFirst(); e; e = e->next)
            ++n;
        return n;
    }
    int tickNumber = 0;
};

TEST_F(TimerTest, IntervalsRoundToWholePeriodsAndFireOnThem) {
    // Intervals are rounded to a whole number of 40-unit periods, with at least one period. Worked
    // examples: 61 is 1.525 periods, which rounds to 2 (80) and fires on ticks 2, 4 and 6. 100 is
    // exactly 2.5, which rounds down to 2. 101 rounds to 3 (120) and fires on ticks 3 and 6. Zero,
    // negative values and 60 all give 40.
    struct Case {
        int32_t asked;
        int32_t rounded;
        std::vector<int> firedAt;
    } cases[] = {
        {0, 40, {1, 2, 3, 4, 5, 6}},  {-5, 40, {1, 2, 3, 4, 5, 6}}, {40, 40, {1, 2, 3, 4, 5, 6}},
        {59, 40, {1, 2, 3, 4, 5, 6}}, {60, 40, {1, 2, 3, 4, 5, 6}}, {61, 80, {2, 4, 6}},
        {100, 80, {2, 4, 6}},         {101, 120, {3, 6}},
    };
    std::vector<TimerTarget> targets(std::size(cases));
    std::vector<TimerHandle> handles(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        targets[i].clock = &tickNumber;
        EventTimerManager::addTimer(targets[i], handles[i], cases[i].asked, 0);
        ASSERT_NE(handles[i], nullptr);
        EXPECT_EQ(handles[i]->interval, cases[i].rounded) << cases[i].asked;
    }
    ticks(6);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(targets[i].firedAt, cases[i].firedAt) << cases[i].asked;
        ASSERT_FALSE(targets[i].records.empty());
        // The event data carries the handle and the rounded interval, not the interval that was
        // asked for.
        EXPECT_EQ(targets[i].records[0].handle, handles[i]);
        EXPECT_EQ(targets[i].records[0].interval, cases[i].rounded);
        EventTimerManager::removeTimerOf(targets[i], handles[i]);
    }
    // Once every timer has been removed, no entry is left linked.
    EXPECT_EQ(entries(), 0u);
}

TEST_F(TimerTest, HigherPrioritiesFireFirstAndEqualOnesInOrder) {
    std::vector<std::string> order;
    TimerTarget first, second, urgent;
    first.onTick = [&] { order.push_back("first 5"); };
    second.onTick = [&] { order.push_back("second 5"); };
    urgent.onTick = [&] { order.push_back("7"); };
    TimerHandle a, b, c;
    EventTimerManager::addTimer(first, a, 40, 5);
    EventTimerManager::addTimer(second, b, 40, 5);
    EventTimerManager::addTimer(urgent, c, 40, 7);
    ticks(1);
    // Priority 7 fires before both 5s. The two equal priorities fire in the order they were added.
    EXPECT_EQ(order, (std::vector<std::string>{"7", "first 5", "second 5"}));
    EventTimerManager::removeTimerOf(first, a);
    EventTimerManager::removeTimerOf(second, b);
    EventTimerManager::removeTimerOf(urgent, c);
}

TEST_F(TimerTest, ATargetRemovingItsOwnTimerIsNotCalledAgain) {
    TimerTarget self, other;
    TimerHandle own = nullptr, others = nullptr;
    EventTimerManager::addTimer(self, own, 40, 0);
    EventTimerManager::addTimer(other, others, 40, 0);
    // The timer removes itself from inside its own event. Its entry stays linked until the event
    // returns and is unlinked after that, so over 3 ticks it fires exactly once.
    self.onTick = [&] {
        EventTimerManager::removeTimerOf(self, own);
        // Still linked until its event returns.
        EXPECT_EQ(entries(), 2u);
    };
    ticks(3);
    EXPECT_EQ(self.firedAt.size(), 1u);
    EXPECT_EQ(other.firedAt.size(), 3u);
    EXPECT_EQ(entries(), 1u);
    EventTimerManager::removeTimerOf(other, others);
}

TEST_F(TimerTest, RemovingTheNextEntryFromACallbackKeepsTheWalkIntact) {
    TimerTarget a, b, c;
    TimerHandle ha, hb, hc;
    EventTimerManager::addTimer(a, ha, 40, 3);
    EventTimerManager::addTimer(b, hb, 40, 2);
    EventTimerManager::addTimer(c, hc, 40, 1);
    // a has the highest priority, so it fires first and removes b, the very next entry in the
    // walk. The walk must skip b and still reach c on both ticks.
    a.onTick = [&] { EventTimerManager::removeTimerOf(b, hb); };
    ticks(2);
    EXPECT_EQ(a.firedAt.size(), 2u);
    EXPECT_TRUE(b.firedAt.empty());
    EXPECT_EQ(c.firedAt.size(), 2u);
    EventTimerManager::removeTimerOf(a, ha);
    EventTimerManager::removeTimerOf(c, hc);
}

TEST_F(TimerTest, OnlyTheOwnerRemovesItsTimer) {
    TimerTarget owner, stranger;
    TimerHandle handle;
    EventTimerManager::addTimer(owner, handle, 40, 0);
    // Neither a target that does not own the handle nor a null handle removes anything; the count
    // stays at 1 and the owner still fires.
    EventTimerManager::removeTimerOf(stranger, handle);
    EventTimerManager::removeTimerOf(owner, nullptr);
    EXPECT_EQ(entries(), 1u);
    ticks(1);
    EXPECT_EQ(owner.firedAt.size(), 1u);
    EventTimerManager::removeTimerOf(owner, handle);
    EXPECT_EQ(entries(), 0u);
    // A handle already gone is not read again.
    EventTimerManager::removeTimerOf(owner, handle);
    EXPECT_EQ(entries(), 0u);
}

// The bridge keeps a single Win32 timer for all logical timers. The first addTimer starts it and a
// second adds none. Only removing the last timer stops it and resets the id to 0. A later start
// gets a new id.
TEST_F(TimerTest, TheWin32TimerRunsWhileTimersExist) {
    auto* bridge = static_cast<Bk::UIA::EventTimerManagerWinBridge*>(manager().getBridge());
    const size_t before = Bk::Platform::Windowing::activeTimers();
    TimerTarget a, b;
    TimerHandle ha, hb;
    EventTimerManager::addTimer(a, ha, 40, 0);
    const UINT_PTR firstId = bridge->getTimerId();
    EXPECT_NE(firstId, 0u);
    EXPECT_EQ(Bk::Platform::Windowing::activeTimers(), before + 1);
    EventTimerManager::addTimer(b, hb, 80, 0);
    EXPECT_EQ(bridge->getTimerId(), firstId);
    EXPECT_EQ(Bk::Platform::Windowing::activeTimers(), before + 1);
    EventTimerManager::removeTimerOf(a, ha);
    EXPECT_EQ(Bk::Platform::Windowing::activeTimers(), before + 1);
    EventTimerManager::removeTimerOf(b, hb);
    EXPECT_EQ(bridge->getTimerId(), 0u);
    EXPECT_EQ(Bk::Platform::Windowing::activeTimers(), before);
    EventTimerManager::addTimer(a, ha, 40, 0);
    EXPECT_NE(bridge->getTimerId(), 0u);
    EXPECT_NE(bridge->getTimerId(), firstId);
    EventTimerManager::removeTimerOf(a, ha);
}

TEST_F(TimerTest, TheWin32TimerTicksThroughTheMessageLoop) {
    // With the manual clock, time moves only through advanceClock. Each 40 ms step followed by a
    // pump therefore yields exactly one tick.
    Bk::Platform::ScopedClock clock(Bk::Platform::ClockMode::Manual);
    TimerTarget target;
    TimerHandle handle;
    EventTimerManager::addTimer(target, handle, 40, 0);
    Bk::Platform::advanceClock(std::chrono::milliseconds(40));
    Bk::Platform::Windowing::pumpUntilIdle();
    EXPECT_EQ(target.firedAt.size(), 1u);
    Bk::Platform::advanceClock(std::chrono::milliseconds(40));
    Bk::Platform::Windowing::pumpUntilIdle();
    EXPECT_EQ(target.firedAt.size(), 2u);
    EventTimerManager::removeTimerOf(target, handle);
}

// Stopped and started again, the Win32 timer keeps the grid of its ticks: the first comes at the
// next boundary (at the system's shortest timer, 10 ms, when that is nearer), the rest a whole
// period apart.
TEST_F(TimerTest, ARestartTicksOnTheGridTheTimerKept) {
    Bk::Platform::ScopedClock clock(Bk::Platform::ClockMode::Manual);
    // Worked cases: with phase 25, the restart comes 105 ms after a grid tick, and the next
    // boundary at 120 is 15 ms away; the second tick follows 40 ms later. With 35 the boundary is
    // only 5 ms away, so the first tick waits the 10 ms minimum instead. Phase 0 falls on a
    // boundary and waits a whole period.
    struct Case {
        int phase;              // ms past a tick of the grid, after two quiet periods
        std::vector<int> ticks; // ms after the restart
    } cases[] = {
        {0, {40, 80}}, {1, {39, 79}}, {25, {15, 55}}, {30, {10, 50}}, {35, {10, 50}}, {39, {10, 50}},
    };
    int ms = 0;
    // Steps 1 ms at a time and pumps after each step, so ms holds the exact time of each tick. The
    // limit of 200 steps ends the loop if the timer never fires.
    auto stepUntil = [&](TimerTarget& target, size_t fired) {
        for (int limit = 0; target.firedAt.size() < fired && limit < 200; ++limit) {
            Bk::Platform::advanceClock(std::chrono::milliseconds(1));
            ++ms;
            Bk::Platform::Windowing::pumpUntilIdle();
        }
    };
    for (const Case& c : cases) {
        TimerTarget target;
        target.clock = &ms;
        TimerHandle handle;
        // A tick lays the grid; the timer stops right after it.
        EventTimerManager::addTimer(target, handle, 40, 0);
        stepUntil(target, 1);
        ASSERT_EQ(target.firedAt.size(), 1u);
        EventTimerManager::removeTimerOf(target, handle);
        // Lets two quiet periods pass plus the phase. ms is then reset, so the expected ticks are
        // counted from the restart.
        Bk::Platform::advanceClock(std::chrono::milliseconds(80 + c.phase));
        ms = 0;
        target.firedAt.clear();
        EventTimerManager::addTimer(target, handle, 40, 0);
        stepUntil(target, 2);
        EXPECT_EQ(target.firedAt, c.ticks) << "phase " << c.phase;
        EventTimerManager::removeTimerOf(target, handle);
    }
}

TEST_F(TimerTest, WithoutAnApplicationNoTimerIsMade) {
    module.detachApplication();
    TimerTarget target;
    // The handle is preset to a nonzero value, which shows that addTimer writes nullptr when there
    // is no application rather than leaving the handle untouched.
    TimerHandle handle = reinterpret_cast<TimerHandle>(1);
    EventTimerManager::addTimer(target, handle, 40, 0);
    EXPECT_EQ(handle, nullptr);
    application = new TestApplication;
    module.attachApplication(application);
}

} // namespace
