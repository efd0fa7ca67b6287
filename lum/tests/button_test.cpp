// Buttons driven through the pane: signal orders, repeat ticks, the hover delay and the Return key.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

// Fixture used by every button test. It builds a top-to-bottom bar holding the button and a label,
// attaches it to the pane, then connects every button signal so that each emission becomes one
// string in `signals`, in emission order.
class ButtonTest : public Test::ToolkitTest {
protected:
    // An 18 high button at (7, 3) and a label below it, at y 21 to 39.
    ButtonTest() {
        // The margins put the button's top-left at (7, 3). A pane point (10, 5) therefore reaches
        // the signals as (3, 2), which is where every "@3,2" in the expected lists comes from.
        loadStyle("Bar { margin-left: 7; margin-top: 3 }");
        auto root = std::make_shared<Bar>();
        root->init(Bar::kTopToBottom, nullptr);
        button = root->addChild(std::make_shared<Button>(), "button")->init("OK", nullptr);
        root->addChild(std::make_shared<Label>(), "other")->init("", nullptr);
        attach(root);
        // Connecting after attach means attaching emits nothing into `signals`, so every test
        // starts with an empty list.
        record();
    }

    // Formats the signal data as "{modifiers,first,doubleClick}". The tests compare against these
    // strings, so changing the format means changing every expected list.
    static std::string describe(const ButtonImpl::tSignalData* data) {
        return "{" + std::to_string(data->modifiers) + "," + std::to_string(data->first) + "," +
               std::to_string(data->doubleClick) + "}";
    }

    void record() {
        // The point is recorded relative to the button. A press at pane y 6 records y 3 (6 - 3).
        button->pressSignal.connect([this](const ButtonImpl::tSignalData* data, const Bk::GP::Point& point) {
            signals.push_back("press" + describe(data) + "@" + std::to_string(point.x) + "," +
                              std::to_string(point.y));
        });
        button->clickSignal.connect(
            [this](const ButtonImpl::tSignalData* data) { signals.push_back("click" + describe(data)); });
        button->alternateClickSignal.connect(
            [this](const ButtonImpl::tSignalData* data) { signals.push_back("alternate" + describe(data)); });
        button->rightClickSignal.connect([this](const Bk::UIA::MouseEventData* data) {
            signals.push_back("right@" + std::to_string(data->x) + "," + std::to_string(data->y));
        });
        button->releaseSignal.connect([this] { signals.push_back("release"); });
        button->repeatSignal.connect([this] { signals.push_back("repeat"); });
        button->hoverSignal.connect([this] { signals.push_back("hover"); });
        button->enterSignal.connect([this] { signals.push_back("enter"); });
        button->leaveSignal.connect([this] { signals.push_back("leave"); });
    }

    Button* button = nullptr;
    std::vector<std::string> signals;
};

// One pane event in a scripted case. `which` is the mouse button passed to press and release: 1 by
// default, 2 in the right-button cases. kDouble always uses the helper's own button.
struct Step {
    enum Kind { kMove, kPress, kRelease, kDouble } kind;
    int32_t y;
    int32_t which = 1;
};

struct OrderCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> signals;
};

TEST_F(ButtonTest, SignalOrders) {
    using S = Step;
    // Y 5 and 6 lie on the button (y 3 to 21), and y 25 lies on the label below it. A double click
    // yields a second plain press, then a press flagged as double, and its click comes before the
    // release. A right click yields only the right signal, with no press or release. A press that
    // starts off the button yields nothing, whatever it is released over.
    const OrderCase cases[] = {
        {"single click", {{S::kPress, 5}, {S::kRelease, 5}}, {"press{0,1,0}@3,2", "release", "click{0,1,0}"}},
        {"double click",
         {{S::kPress, 5}, {S::kRelease, 5}, {S::kDouble, 6}, {S::kRelease, 6}},
         {"press{0,1,0}@3,2", "release", "click{0,1,0}", "press{0,1,0}@3,3", "press{0,1,1}@3,3",
          "click{0,1,1}", "release"}},
        {"released over another widget",
         {{S::kPress, 5}, {S::kRelease, 25}},
         {"press{0,1,0}@3,2", "release"}},
        {"right click", {{S::kPress, 5, 2}, {S::kRelease, 5, 2}}, {"right@3,2"}},
        {"right press, released elsewhere", {{S::kPress, 5, 2}, {S::kRelease, 25, 2}}, {}},
        {"pressed elsewhere, released on the button", {{S::kPress, 25}, {S::kRelease, 5}}, {}},
    };
    for (const OrderCase& c : cases) {
        // Only the record is cleared between cases. The button's own state carries over, which
        // works because every case ends with a release.
        signals.clear();
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case S::kMove:
                move(10, step.y);
                break;
            case S::kPress:
                press(10, step.y, step.which);
                break;
            case S::kRelease:
                release(10, step.y, step.which);
                break;
            case S::kDouble:
                doubleClick(10, step.y);
                break;
            }
        }
        EXPECT_EQ(signals, c.signals) << c.what;
    }
}

TEST_F(ButtonTest, TheModifiersOfTheRecordReachTheSignals) {
    // The modifier word travels untouched: 0x20000000 is 536870912 in decimal, as std::to_string
    // prints it.
    mouseButton(10, 5, 1, Bk::UIA::kActionPress, 0x20000000);
    mouseButton(10, 5, 1, Bk::UIA::kActionRelease, 0x20000000);
    EXPECT_EQ(signals,
              (std::vector<std::string>{"press{536870912,1,0}@3,2", "release", "click{536870912,1,0}"}));
}

TEST_F(ButtonTest, DoubleClicksMayGiveTheAlternateClick) {
    // With this set, the double-click press emits alternateClick in place of click. The release
    // still follows.
    button->setDoubleClickGivesAlternateClick(true);
    doubleClick(10, 5);
    release(10, 5);
    EXPECT_EQ(signals, (std::vector<std::string>{"press{0,1,0}@3,2", "press{0,1,1}@3,2", "alternate{0,1,1}",
                                                 "release"}));
}

// Ticks, counted from the press, at which a repeat came.
TEST_F(ButtonTest, RepeatsComeAfterFiveTicksThenEveryTickUntilTheRelease) {
    // `tick` is captured by reference, so each repeat records the tick number current when the
    // pane fired the timer. The press counts as tick 0.
    std::vector<int> ticks;
    int tick = 0;
    button->repeatSignal.connect([&] { ticks.push_back(tick); });
    press(10, 5);
    for (tick = 1; tick <= 8; ++tick)
        pane.processTimers();
    EXPECT_EQ(ticks, (std::vector<int>{5, 6, 7, 8}));

    // Leaving does not stop it.
    move(10, 25);
    for (; tick <= 10; ++tick)
        pane.processTimers();
    EXPECT_EQ(ticks, (std::vector<int>{5, 6, 7, 8, 9, 10}));

    // The release ends the repeats even though the pointer is over the label. After it the pane
    // holds no timer for the button.
    release(10, 25);
    for (; tick <= 20; ++tick)
        pane.processTimers();
    EXPECT_EQ(ticks, (std::vector<int>{5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(pane.findTimer(button), nullptr);
}

TEST_F(ButtonTest, AClickBeforeTheFirstRepeatGivesNoRepeat) {
    press(10, 5);
    // A single tick is short of the five the first repeat needs, so the release cancels the timer
    // before it ever fires.
    pane.processTimers();
    release(10, 5);
    for (int tick = 0; tick < 10; ++tick)
        pane.processTimers();
    EXPECT_EQ(signals, (std::vector<std::string>{"press{0,1,0}@3,2", "release", "click{0,1,0}"}));
}

// The bar holds the only reference: the pane's timer tick keeps the button until onTimer returns.
TEST_F(ButtonTest, ARepeatHandlerMayTakeTheButtonOutOfTheTree) {
    const std::weak_ptr<Widget> watched = button->weak_from_this();
    int repeats = 0;
    bool aliveInHandler = false;
    button->repeatSignal.connect([&] {
        ++repeats;
        button->getParent()->removeChild(button);
        aliveInHandler = !watched.expired();
    });
    press(10, 5);
    for (int tick = 0; tick < 10; ++tick)
        pane.processTimers();
    EXPECT_EQ(repeats, 1);
    EXPECT_TRUE(aliveInHandler);
    EXPECT_TRUE(watched.expired());
    release(10, 5);
}

TEST_F(ButtonTest, TheHoverSignalComesAfterTheDelay) {
    // With a delay of 3, entry emits "enter" at once and "hover" only on the third timer tick.
    button->setHoverDelay(3);
    move(10, 5);
    pane.processTimers();
    pane.processTimers();
    EXPECT_EQ(signals, std::vector<std::string>{"enter"});
    pane.processTimers();
    EXPECT_EQ(signals, (std::vector<std::string>{"enter", "hover"}));
}

TEST_F(ButtonTest, APressEndsAPendingHoverAndLeavingDropsIt) {
    button->setHoverDelay(3);
    move(10, 5);
    // The press emits the pending hover at once, ahead of its own press signal. The later leave,
    // enter, leave sequence ends with the pointer outside, and five ticks bring no hover.
    press(10, 5);
    EXPECT_EQ(signals, (std::vector<std::string>{"enter", "hover", "press{0,1,0}@3,2"}));
    release(10, 5);

    signals.clear();
    move(10, 25);
    move(10, 5);
    move(10, 25);
    for (int tick = 0; tick < 5; ++tick)
        pane.processTimers();
    EXPECT_EQ(signals, (std::vector<std::string>{"leave", "enter", "leave"}));
}

TEST_F(ButtonTest, TheReturnKeyInEachKeyMode) {
    struct KeyCase {
        int32_t mode;
        std::vector<std::string> signals;
    };
    // Every mode consumes event 1100, even kKeyNothing, which emits nothing. Key-driven signals
    // carry first = 0, unlike the mouse's 1, while the modifier bits still pass through.
    const KeyCase cases[] = {
        {Button::kKeyNothing, {}},
        {Button::kKeyClick, {"click{536870912,0,0}"}},
        {Button::kKeyAlternateClick, {"alternate{536870912,0,0}"}},
    };
    for (const KeyCase& c : cases) {
        signals.clear();
        button->setKeyMode(c.mode);
        // Control held, an auto-repeat of the key.
        Bk::UIA::KeyEventData key{0x20000000u | 5u, 0, 0};
        EXPECT_TRUE(button->handleKeyEvent(1100, &key)) << c.mode;
        EXPECT_EQ(signals, c.signals) << c.mode;
    }
    // Key code 6 is not consumed. Neither is code 5 under event 1101, so the button reacts to just
    // this one code under event 1100.
    Bk::UIA::KeyEventData other{6, 0, 1};
    EXPECT_FALSE(button->handleKeyEvent(1100, &other));
    Bk::UIA::KeyEventData returnKey{5, 0, 1};
    EXPECT_FALSE(button->handleKeyEvent(1101, &returnKey));
}

} // namespace
} // namespace Bk::Lum
