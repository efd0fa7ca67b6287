// The pane: mouse, wheel and key routing through dispatchEvent, the roles it keeps (hover,
// pressed, focus, input) and what happens when their widgets leave, timers, the update-pass driver
// and painting.
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Boost.Signals2's connect trips a false maybe-uninitialized warning under the sanitizers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "probe_widget.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

using Test::Probe;

// root (0, 0, 200, 100) holds left (10, 10, 60, 60) and right (100, 10, 60, 60); left holds inner
// (20, 20, 20, 20), which may be disabled.
class PaneTest : public Test::ToolkitTest {
protected:
    // Probes log each event they get to journal; positions are relative to the parent, so inner
    // covers window points 30 to 50 on both axes. The journal is cleared after the first update so
    // each test sees only its own events.
    void SetUp() override {
        root = Probe::make("root", &journal);
        left = Probe::make("left", &journal);
        right = Probe::make("right", &journal);
        inner = Probe::make("inner", &journal);
        root->addChild(left, "left");
        root->addChild(right, "right");
        left->addChild(inner, "inner");
        attach(root);
        place(*left, 10, 10, 60, 60);
        place(*right, 100, 10, 60, 60);
        place(*inner, 20, 20, 20, 20);
        update();
        journal.clear();
    }
    static void place(Widget& widget, int32_t x, int32_t y, int32_t w, int32_t h) {
        widget.setPosition({x, y});
        widget.setSize(w, h);
    }
    // Dispatches one wheel record at a window point; the wheel tests show how its delta is logged
    // as steps.
    void wheel(int32_t x, int32_t y, int32_t delta) {
        Bk::UIA::MouseWheelEventData record{x, y, 0, delta, 1};
        pane.dispatchEvent(Bk::UIA::kEventMouseWheel, &record);
    }
    // The journal without the enter, leave and move lines.
    std::vector<std::string> buttonEvents() const {
        // Input-changed and shown lines go too, leaving the lines the button, wheel and capture
        // tests compare.
        std::vector<std::string> out;
        for (const std::string& line : journal) {
            if (line.find(" 1002@") == std::string::npos && line.find(" 1004@") == std::string::npos &&
                line.find(" 1005@") == std::string::npos && line.find("input changed") == std::string::npos &&
                line.find(" shown") == std::string::npos)
                out.push_back(line);
        }
        return out;
    }

    std::vector<std::string> journal;
    std::shared_ptr<Probe> root, left, right, inner;
};

TEST_F(PaneTest, MouseSequencesBecomeWidgetEvents) {
    struct Step {
        int32_t x, y, button, action;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool innerDisabled;
        std::vector<std::string> expected;
    };
    // Coordinates are the receiver's: window (15, 15) is (5, 5) in left. Button 1 logs 100002 on
    // press, 100008 on release and 100014 for a click, button 2 one higher each; a release over
    // another widget still goes to the pressed one with no click, a third action after a click
    // logs a press and 100020, a disabled child passes its press to its parent, and one release
    // after two presses ends both buttons, button 1 first.
    const Case cases[] = {
        {"click",
         {{15, 15, 1, 1}, {15, 15, 1, 2}},
         false,
         {"left 100002@5,5", "left 100008@5,5", "left 100014@5,5"}},
        {"double click",
         {{15, 15, 1, 1}, {15, 15, 1, 2}, {15, 15, 1, 3}, {16, 15, 1, 2}},
         false,
         {"left 100002@5,5", "left 100008@5,5", "left 100014@5,5", "left 100002@5,5", "left 100020@5,5",
          "left 100008@6,5"}},
        {"release over another widget",
         {{15, 15, 1, 1}, {110, 15, 1, 2}},
         false,
         {"left 100002@5,5", "left 100008@100,5"}},
        {"right click",
         {{15, 15, 2, 1}, {15, 15, 2, 2}},
         false,
         {"left 100003@5,5", "left 100009@5,5", "left 100015@5,5"}},
        {"button 0", {{15, 15, 0, 1}, {15, 15, 0, 2}}, false, {}},
        {"press on a disabled child",
         {{35, 35, 1, 1}, {35, 35, 1, 2}},
         true,
         {"left 100002@25,25", "left 100008@25,25", "left 100014@25,25"}},
        {"press on an enabled child",
         {{35, 35, 1, 1}, {35, 35, 1, 2}},
         false,
         {"inner 100002@5,5", "inner 100008@5,5", "inner 100014@5,5"}},
        {"two buttons, one release",
         {{15, 15, 1, 1}, {15, 15, 2, 1}, {15, 15, 2, 2}},
         false,
         {"left 100002@5,5", "left 100003@5,5", "left 100008@5,5", "left 100014@5,5", "left 100009@5,5",
          "left 100015@5,5"}},
    };
    // The enabled state carries across cases, so each case sets it and runs an update before
    // clearing the journal; after every sequence no widget may stay pressed.
    for (const Case& c : cases) {
        inner->setEnabled(!c.innerDisabled);
        update();
        journal.clear();
        for (const Step& s : c.steps)
            mouseButton(s.x, s.y, s.button, s.action);
        EXPECT_EQ(buttonEvents(), c.expected) << c.name;
        EXPECT_EQ(pane.getPressedWidget(), nullptr) << c.name;
    }
}

// (35, 35) hits inner, which becomes pressed and hovered, while focus and input go up to left, the
// nearest widget at or above that is focusable and an input target.
TEST_F(PaneTest, APressGivesFocusInputAndThePressedRole) {
    left->setFocusable(true);
    left->setInputTarget(true);
    press(35, 35);
    EXPECT_EQ(pane.getPressedWidget(), inner.get());
    EXPECT_EQ(pane.getFocusWidget(), left.get()) << "the nearest focusable at or above";
    EXPECT_EQ(pane.getInputWidget(), left.get());
    EXPECT_EQ(pane.getHoverWidget(), inner.get());
    EXPECT_TRUE(pane.isButtonDown(1));
    EXPECT_TRUE(pane.isLeftButtonDown());
    release(35, 35);
    EXPECT_FALSE(pane.isButtonDown(1));
}

TEST_F(PaneTest, WheelStepsGoToTheTargetUnlessAWidgetIsPressed) {
    // Steps are the delta over 120 with its sign turned and the remainder dropped: 240 logs -2,
    // -120 logs 1 and 100 logs 0. While right is pressed, the wheel over left reaches no one.
    wheel(15, 15, 240);
    wheel(15, 15, -120);
    wheel(15, 15, 100);
    press(110, 15);
    wheel(15, 15, 120);
    release(110, 15);
    EXPECT_EQ(buttonEvents(),
              (std::vector<std::string>{"left wheel -2@5,5", "left wheel 1@5,5", "left wheel 0@5,5",
                                        "right 100002@10,5", "right 100008@10,5", "right 100014@10,5"}));
}

TEST_F(PaneTest, AWheelGoesUpToTheParentInItsCoordinates) {
    // inner logs the wheel and hands it to left, which gets the same point in its own coordinates:
    // window (35, 36) is (5, 6) in inner and (25, 26) in left.
    inner->passWheelUp = true;
    wheel(35, 36, -120);
    EXPECT_EQ(buttonEvents(), (std::vector<std::string>{"inner wheel 1@5,6", "left wheel 1@25,26"}));
}

TEST_F(PaneTest, TheHoverFollowsThePointerWithLeaveAndEnter) {
    // A newly hovered widget logs 1004 then 1002 at the pointer, and the widget it replaces logs
    // 1005 with the new pointer in its own coordinates: moving to (110, 15) gives inner (80, -15).
    // The mouse leave empties the hover.
    move(15, 15);
    move(35, 35);
    move(110, 15);
    Bk::UIA::MouseMoveEventData away{500, 500, 0};
    pane.dispatchEvent(Bk::UIA::kEventMouseLeave, &away);
    EXPECT_EQ(journal,
              (std::vector<std::string>{"left 1004@5,5", "left 1002@5,5", "left 1005@25,25", "inner 1004@5,5",
                                        "inner 1002@5,5", "inner 1005@80,-15", "right 1004@10,5",
                                        "right 1002@10,5", "right 1005@400,490"}));
    EXPECT_EQ(pane.getHoverWidget(), nullptr);
}

TEST_F(PaneTest, AClaimedPointIsHandledAsLeavingTheWindow) {
    // The first move makes left the hover; once right claims everything, the same point makes left
    // log 1005 and leaves no hover.
    move(15, 15);
    right->claimsEverything = true;
    journal.clear();
    move(15, 15);
    EXPECT_EQ(journal, (std::vector<std::string>{"left 1005@5,5"}));
    EXPECT_EQ(pane.getHoverWidget(), nullptr);
}

TEST_F(PaneTest, CapturedMovesGoToThePressedWidget) {
    // Captured moves during the press log 100026 at left's coordinates, (100, 10) for window (110,
    // 20); the hover stays on left until left has kWidgetHoverLeavesPressed, after which it
    // follows the pointer to right.
    const auto capturedMove = [this](int32_t x, int32_t y) {
        Bk::UIA::MouseMoveEventData record{x, y, 0};
        pane.dispatchEvent(Bk::UIA::kEventMouseCapturedMove, &record);
    };
    press(15, 15);
    capturedMove(110, 20);
    EXPECT_EQ(pane.getHoverWidget(), left.get()) << "the hover stays on the pressed widget";
    left->setFlagBits(kWidgetHoverLeavesPressed, true);
    capturedMove(111, 20);
    EXPECT_EQ(pane.getHoverWidget(), right.get());
    release(111, 20);
    EXPECT_EQ(buttonEvents(), (std::vector<std::string>{"left 100002@5,5", "left 100026@100,10",
                                                        "left 100026@101,10", "left 100008@101,10"}))
        << "no click: the pointer left the pressed widget";
}

TEST_F(PaneTest, TheHoverCallbackAndTheTooltipProviderFollowThePointer) {
    // Only id 7 has an entry. Hovering inner, which is given no id, shows left's id 7 for inner;
    // right's id 8 has no entry and so hides, as does the mouse leave. The hover callback gets
    // each new hover, then nullptr.
    class Tips : public TooltipProvider {
    public:
        bool hasEntry(int32_t id) const override { return id == 7; }
        void show(Widget* widget, int32_t id) override {
            shown.push_back(static_cast<Probe*>(widget)->name + " " + std::to_string(id));
        }
        void hide() override { shown.push_back("hide"); }
        std::vector<std::string> shown;
    } tips;
    std::vector<Widget*> hovered;
    pane.setTooltipProvider(&tips);
    pane.setHoverCallback([&hovered](Widget* widget) { hovered.push_back(widget); });
    left->setTooltipId(7);
    right->setTooltipId(8);
    move(35, 35);
    move(110, 20);
    Bk::UIA::MouseMoveEventData away{500, 500, 0};
    pane.dispatchEvent(Bk::UIA::kEventMouseLeave, &away);
    EXPECT_EQ(tips.shown, (std::vector<std::string>{"inner 7", "hide", "hide"}));
    EXPECT_EQ(hovered, (std::vector<Widget*>{inner.get(), right.get(), nullptr}));
    // The provider is a local, so it is removed before it goes out of scope.
    pane.setTooltipProvider(nullptr);
}

TEST_F(PaneTest, DragsGoToTheWidgetWhoseDropTargetAccepts) {
    // Accepts only drags with x below 50 in the record, and counts drops.
    class Target : public DropTarget {
    public:
        bool accepts(Bk::UIA::DragEventData& record) override { return record.x < 50; }
        bool drop(Bk::UIA::DragEventData&) override {
            ++drops;
            return true;
        }
        int drops = 0;
    };
    auto target = std::make_shared<Target>();
    int leaves = 0;
    target->onLeave = [&leaves] { ++leaves; };
    left->dropTargets.push_back(target);
    Bk::UIA::DragEventData record;
    record.x = 35;
    record.y = 35;
    // (35, 35) is over inner, which has no drop target, so the drag goes on to left, whose target
    // accepts.
    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventDragOver, &record))
        << "inner declines, its parent takes it";
    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventDrop, &record));
    EXPECT_EQ(target->drops, 1);
    // After a drop the drag is over, so a second drop finds no target.
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventDrop, &record)) << "the drag is over";

    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventDragOver, &record));
    record.x = 110;
    // Over right nothing accepts, so the event returns false and left's target gets onLeave once;
    // the leave that follows has no target to tell.
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventDragOver, &record));
    EXPECT_EQ(leaves, 1) << "the widget it left is told";
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventDragLeave, &record));
}

TEST_F(PaneTest, KeysGoToTheInputChainThenTheFocusChain) {
    // setInputWidget on inner lands on left, the nearest input target at or above it; focus also
    // lands on left here and is then moved to inner directly.
    left->setInputTarget(true);
    left->setFocusable(true);
    inner->setFocusable(true);
    pane.setInputWidget(inner.get());
    EXPECT_EQ(pane.getInputWidget(), left.get());
    EXPECT_EQ(pane.getFocusWidget(), left.get());
    pane.setFocusWidget(inner.get());
    journal.clear();

    Bk::UIA::KeyEventData key{5, 0, 1};
    // A key goes to the input chain first (left), then along the focus chain from inner upward;
    // with no taker the dispatch returns false.
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventKeyDown, &key));
    EXPECT_EQ(journal, (std::vector<std::string>{"left key 1100", "inner key 1100", "left key 1100"}));

    journal.clear();
    inner->takesKeys = true;
    // Once inner takes the key, the focus chain stops there and the dispatch returns true.
    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventKeyDown, &key));
    EXPECT_EQ(journal, (std::vector<std::string>{"left key 1100", "inner key 1100"}));

    journal.clear();
    // With focus keys set to 0, only the input chain sees the key.
    pane.setFocusKeys(0);
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventKeyDown, &key));
    EXPECT_EQ(journal, (std::vector<std::string>{"left key 1100"}));
}

// Once the test's reference is dropped the tree holds the only one: the routing keeps the widget
// until its handler has returned.
TEST_F(PaneTest, AKeyOrTimerHandlerMayTakeItsWidgetOutOfTheTree) {
    Bk::UIA::KeyEventData key{5, 0, 1};
    // Run once with the removal in a key handler and once in a timer handler; after probe is
    // reset, left's child list is the only owner, so the removal would free the probe mid-handler
    // unless the routing keeps a reference.
    for (const bool byKey : {true, false}) {
        auto probe = Probe::make("probe", &journal);
        left->addChild(probe, "probe");
        update();
        const std::weak_ptr<Probe> watched = probe;
        bool aliveInHandler = false;
        const auto takeOut = [&watched, &aliveInHandler, raw = probe.get()] {
            raw->getParent()->removeChild(raw);
            aliveInHandler = !watched.expired();
        };
        if (byKey) {
            probe->setInputTarget(true);
            pane.setInputWidget(probe.get());
            probe->onKeyDo = takeOut;
        } else {
            probe->setTimer(1);
            probe->onTimerDo = takeOut;
        }
        probe.reset();
        if (byKey)
            pane.dispatchEvent(Bk::UIA::kEventKeyDown, &key);
        else
            pane.processTimers();
        // aliveInHandler shows the probe outlived its removal until the handler returned; expired
        // shows nothing holds it afterwards.
        EXPECT_TRUE(aliveInHandler) << (byKey ? "key" : "timer");
        EXPECT_TRUE(watched.expired()) << (byKey ? "key" : "timer");
    }
}

TEST_F(PaneTest, AWidgetLeavingThePaneLeavesNoRoleBehind) {
    left->setFocusable(true);
    inner->setFocusable(true);
    inner->setInputTarget(true);
    // inner ends up hovered, pressed, focused and the input target, with a timer pending, so its
    // removal must clear each role.
    move(35, 35);
    press(35, 35);
    inner->setTimer(3);
    ASSERT_EQ(pane.getPressedWidget(), inner.get());
    ASSERT_EQ(pane.getFocusWidget(), inner.get());
    ASSERT_EQ(pane.getInputWidget(), inner.get());

    std::weak_ptr<Probe> gone = inner;
    left->removeChild(inner.get());
    inner.reset();
    // expired shows that no role or timer kept a reference to the removed widget.
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(pane.getHoverWidget(), nullptr);
    EXPECT_EQ(pane.getPressedWidget(), nullptr);
    EXPECT_EQ(pane.getInputWidget(), nullptr);
    EXPECT_EQ(pane.getFocusWidget(), left.get()) << "the focus moves to the parent";
    EXPECT_EQ(pane.getPreviousFocusWidget(), nullptr);
    // The removed widget's timer, the release of its press and a later move must all run without
    // it; the move makes left the hover again.
    pane.processTimers();
    release(35, 35);
    move(36, 36);
    EXPECT_EQ(pane.getHoverWidget(), left.get());
}

TEST_F(PaneTest, CaptureAndFocusLossClearTheirRoles) {
    left->setFocusable(true);
    press(15, 15);
    ASSERT_EQ(pane.getFocusWidget(), left.get());
    // Losing the capture drops the pressed and hover roles and losing the focus drops the focus; a
    // command is not handled and returns false.
    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventCaptureLost, nullptr));
    EXPECT_EQ(pane.getPressedWidget(), nullptr);
    EXPECT_EQ(pane.getHoverWidget(), nullptr);
    EXPECT_TRUE(pane.dispatchEvent(Bk::UIA::kEventFocusLost, nullptr));
    EXPECT_EQ(pane.getFocusWidget(), nullptr);
    EXPECT_FALSE(pane.dispatchEvent(Bk::UIA::kEventCommand, nullptr));
}

TEST_F(PaneTest, HiddenWidgetsTimersStayFrozen) {
    // Both timers count 2 ticks, and hiding left hides inner too, which logs as well. After two
    // ticks only right fires and its entry is gone, while left's is still 2: a hidden widget's
    // timer does not count down.
    left->setTimer(2);
    right->setTimer(2);
    left->setVisible(false);
    update();
    pane.processTimers();
    pane.processTimers();
    EXPECT_EQ(journal, (std::vector<std::string>{"left hidden", "inner hidden", "right timer"}));
    ASSERT_NE(pane.findTimer(left.get()), nullptr);
    EXPECT_EQ(*pane.findTimer(left.get()), 2);
    EXPECT_EQ(pane.findTimer(right.get()), nullptr) << "a timer fires once";

    // Shown again, left needs two fresh ticks: nothing on the first, its timer on the second.
    left->setVisible(true);
    update();
    journal.clear();
    pane.processTimers();
    EXPECT_TRUE(journal.empty());
    pane.processTimers();
    EXPECT_EQ(journal, (std::vector<std::string>{"left timer"}));
}

TEST_F(PaneTest, AnOnTimerMayReArmAndRemoveOtherTimers) {
    left->setTimer(1);
    right->setTimer(5);
    // left's handler re-arms itself for one tick and sets right's timer to 0 while the timer loop
    // is running.
    left->onTimerDo = [this] {
        left->setTimer(1);
        right->setTimer(0);
    };
    pane.processTimers();
    EXPECT_EQ(journal, (std::vector<std::string>{"left timer"}));
    // Emptied during the call; erased once no onTimer runs (in this tick or the next, by key order).
    const int32_t* emptied = pane.findTimer(right.get());
    EXPECT_TRUE(!emptied || *emptied == 0);
    pane.processTimers();
    EXPECT_EQ(journal, (std::vector<std::string>{"left timer", "left timer"}));
    EXPECT_EQ(pane.findTimer(right.get()), nullptr);
}

// Marks come from the thread that made the pane; a debug build stops at one from another thread.
TEST_F(PaneTest, AMarkFromAnotherThreadStopsADebugBuild) {
    // The threadsafe style runs the death test in a fresh process of the test binary, as a thread
    // is started inside it; in a release build the statement just runs and nothing is expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEBUG_DEATH(std::thread([this] { left->requestRepaint(); }).join(), "marked from another thread");
}

TEST_F(PaneTest, AtMostFiveUpdatePassesRun) {
    // right raises a relayout during its own layout, so each pass asks for another; the pane stops
    // after five and clears the dirty flags, so the next update runs none.
    right->relayoutInLayout = true;
    right->invalidate();
    const int32_t before = root->updates;
    update();
    EXPECT_EQ(root->updates - before, 5);
    EXPECT_EQ(pane.getDirtyFlags(), 0u) << "the relayout raised in the fifth pass is dropped";
    update();
    EXPECT_EQ(root->updates - before, 5);
}

TEST_F(PaneTest, UpdateClipsToTheFixedSquare) {
    // The first update clips the root's new 150 by 150 paint rect to 100 by 100 and asks for a
    // relayout; the next clips only the height, to 100.
    root->setSize(150, 150);
    pane.update();
    EXPECT_EQ(root->getPaintRect(), (Bk::GP::Rect{0, 0, 100, 100}));
    EXPECT_TRUE(root->isRelayoutRequested());
    update();
    EXPECT_EQ(root->getPaintRect(), (Bk::GP::Rect{0, 0, 150, 100}));
}

TEST_F(PaneTest, AFirstPaintWithAnEmptyRegionPaintsTheWholeRoot) {
    // The canvas is prefilled so unpainted pixels would show; with an empty region the pane paints
    // the whole 200 by 100 root, with right over it at (120, 30), and grows the region to the
    // root's rect.
    canvas.fill(0xFF123456);
    root->colour = 0xFF0000FF;
    right->colour = 0xFF00FF00;
    Bk::GP::Region region;
    pane.paint(canvas, region, kPaintAll);
    EXPECT_EQ(pixel(0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(199, 99), 0xFF0000FFu);
    EXPECT_EQ(pixel(120, 30), 0xFF00FF00u);
    EXPECT_EQ(region.getBoundingRect(), (Bk::GP::Rect{0, 0, 200, 100}));
}

TEST_F(PaneTest, PaintFillsTheRegionWithZeroFirstUnlessOnlyTopLevelWidgetsArePainted) {
    // The rect runs from (10, 10) to (20, 20). kPaintTopLevel leaves (15, 15) as it was, while
    // kPaintRoot fills the region with zero first, leaving (25, 25), outside it, untouched.
    canvas.fill(0xFF123456);
    Bk::GP::Region region;
    region.setRect({10, 10, 20, 20});
    pane.paint(canvas, region, kPaintTopLevel);
    EXPECT_EQ(pixel(15, 15), 0xFF123456u);
    pane.paint(canvas, region, kPaintRoot);
    EXPECT_EQ(pixel(15, 15), 0u);
    EXPECT_EQ(pixel(25, 25), 0xFF123456u);
}

TEST_F(PaneTest, TopLevelWidgetsComeFirstInHitTestsAndGoWithDismiss) {
    std::vector<bool> signals;
    pane.topLevelSignal.connect([&signals](bool any) { signals.push_back(any); });
    auto overlay = Probe::make("overlay", &journal);
    root->addChild(overlay, "overlay");
    place(*overlay, 0, 0, 200, 100);
    // The overlay covers the root at z -5, and root's sorted children are dropped after the
    // change; hit tests still reach the overlay first because it is added as a top-level widget.
    overlay->setZ(-5);
    root->dropSortedChildren();
    update();
    pane.addTopLevelWidget(overlay);
    // Adding nullptr changes nothing: the signal has fired only once, with true.
    pane.addTopLevelWidget(nullptr);
    EXPECT_EQ(signals, (std::vector<bool>{true}));

    press(15, 15);
    release(15, 15);
    EXPECT_EQ(buttonEvents(), (std::vector<std::string>{"overlay 100002@15,15", "overlay 100008@15,15",
                                                        "overlay 100014@15,15"}));
    // Dismissing empties the list, takes the overlay out of the tree and signals false.
    pane.dismissTopLevelWidgets();
    EXPECT_TRUE(pane.getTopLevelWidgets().empty());
    EXPECT_EQ(overlay->getParent(), nullptr);
    EXPECT_EQ(signals, (std::vector<bool>{true, false}));
}

TEST_F(PaneTest, ALayoutMayReplaceTheRootDuringThePass) {
    auto other = Probe::make("other", &journal);
    std::weak_ptr<Probe> oldRoot = root;
    bool replaced = false;
    // replaced keeps a second layout call from replacing the root again. The test drops its own
    // references first, so after setRootWidget only the running pass could keep the old tree; it
    // is freed once update returns, and the new root is shown after the next update.
    right->onLayoutDo = [this, other, &replaced] {
        if (replaced) return;
        replaced = true;
        pane.setRootWidget(other, "other");
    };
    right->invalidate();
    root.reset();
    left.reset();
    right.reset();
    inner.reset();
    update();
    EXPECT_TRUE(oldRoot.expired());
    EXPECT_EQ(pane.getRootWidget(), other.get());
    update();
    EXPECT_TRUE(other->getFlags() & kWidgetShown);
}

TEST_F(PaneTest, ReplacingTheRootDetachesTheOldTree) {
    auto other = Probe::make("other", &journal);
    std::weak_ptr<Probe> oldRoot = root;
    // Every widget of the old tree loses its pane, and the new root gets the pane, its id and the
    // pane's width; the old root goes once the test's reference is dropped.
    pane.setRootWidget(other, "other");
    EXPECT_EQ(root->getPane(), nullptr);
    EXPECT_EQ(inner->getPane(), nullptr);
    EXPECT_EQ(other->getPane(), &pane);
    EXPECT_EQ(other->getId(), "other");
    EXPECT_EQ(other->getWidth(), kPaneWidth);
    root.reset();
    EXPECT_TRUE(oldRoot.expired());
}

} // namespace
} // namespace Bk::Lum
