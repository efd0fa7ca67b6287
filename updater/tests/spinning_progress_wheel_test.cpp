/*
 * Tests the timer of SpinningProgressWheel by setting its running, tickCount and step fields
 * directly and calling onTimer, then reading tickCount, step and the "step" attribute. As the
 * cases show, while running each tick adds one to tickCount and every second tick moves step on,
 * wrapping from 11 to 0 at the 24th tick, with the attribute naming the frame as S and the step; a
 * stopped wheel changes nothing.
 */
#include "updater/spinning_progress_wheel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Bk::SpinningProgressWheel;

std::string stepAttribute(const SpinningProgressWheel& wheel) {
    auto found = wheel.getAttributes().find("step");
    return found == wheel.getAttributes().end() ? "<none>" : found->second;
}

// Resets only the counters; the attribute keeps the last frame until the next step, as the restart
// test shows.
void start(SpinningProgressWheel& wheel) {
    wheel.running = true;
    wheel.tickCount = 0;
    wheel.step = 0;
}

void tick(SpinningProgressWheel& wheel, int times) {
    for (int i = 0; i < times; ++i)
        wheel.onTimer();
}

TEST(SpinningProgressWheelTest, TicksMoveTheFrameEverySecondCallWhileRunning) {
    struct Case {
        const char* name;
        bool started;
        int ticks;
        uint32_t tickCount;
        uint32_t step;
        const char* attribute;
    } cases[] = {
        {"stopped", false, 3, 0, 0, "<none>"},
        {"one tick", true, 1, 1, 0, "<none>"},
        {"two ticks", true, 2, 2, 1, "S1"},
        {"three ticks", true, 3, 3, 1, "S1"},
        {"eleven steps", true, 22, 22, 11, "S11"},
        {"the wrap", true, 24, 24, 0, "S0"},
        {"past the wrap", true, 26, 26, 1, "S1"},
    };
    for (const Case& c : cases) {
        auto wheel = std::make_shared<SpinningProgressWheel>();
        if (c.started) start(*wheel);
        tick(*wheel, c.ticks);
        EXPECT_EQ(wheel->tickCount, c.tickCount) << c.name;
        EXPECT_EQ(wheel->step, c.step) << c.name;
        EXPECT_EQ(stepAttribute(*wheel), c.attribute) << c.name;
    }
}

TEST(SpinningProgressWheelTest, AStoppedWheelKeepsItsFrameAndARestartBeginsAtS1) {
    auto wheel = std::make_shared<SpinningProgressWheel>();
    start(*wheel);
    tick(*wheel, 10);
    EXPECT_EQ(stepAttribute(*wheel), "S5");
    wheel->running = false;
    tick(*wheel, 7);
    EXPECT_EQ(wheel->tickCount, 10u);
    EXPECT_EQ(stepAttribute(*wheel), "S5");
    start(*wheel);
    tick(*wheel, 1);
    EXPECT_EQ(stepAttribute(*wheel), "S5");
    tick(*wheel, 1);
    EXPECT_EQ(stepAttribute(*wheel), "S1");
}

} // namespace
