// The widget itself: size limits, initialisation, attributes, timers, the tree and its registry
// bookkeeping, z order, marking, and the drop-target side.
#include <memory>
#include <string>
#include <vector>

#include "lum/src/style.h"
#include "probe_widget.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

using Test::Probe;

// Adds settle to the shared fixture; tests call it after setting up so that a later check of a
// dirty mask or a restyle flag sees only what the step under test marked.
class WidgetCoreTest : public Test::ToolkitTest {
protected:
    // A pass and the damage collection, so that nothing stays marked.
    void settle() {
        // The collected damage is dropped when settle returns; tests that need the damage run
        // updateWidgets themselves, as the hiding test does.
        Bk::GP::Region damage;
        pane.updateWidgets(damage);
    }
};

// The table shows the clamping order: a request first rises to the minimum of 18 that the probe
// has after initialize, then falls to the maximum if one is set. A maximum of 0 or -1 sets no
// limit, so 40 stays 40. With a maximum of 10 below the minimum, 5 becomes 18 and then 10, so the
// maximum wins. With 30, 40 becomes 30.
TEST_F(WidgetCoreTest, SizeIsClampedToTheMinimumThenTheMaximum) {
    struct Case {
        int32_t maximum;
        int32_t request;
        int32_t expected;
    } cases[] = {
        {0, 5, 18},  {0, 25, 25},  {0, 40, 40},  {-1, 5, 18}, {-1, 25, 25}, {-1, 40, 40},
        {10, 5, 10}, {10, 25, 10}, {10, 40, 10}, {30, 5, 18}, {30, 25, 25}, {30, 40, 30},
    };
    for (const Case& c : cases) {
        auto root = Probe::make("root");
        attach(root);
        auto probe = Probe::make("probe");
        root->addChild(probe, "probe");
        // Each case starts from a fresh probe under a fresh root, so limits and marks from the
        // previous case cannot leak in.
        probe->initialize(nullptr);
        probe->setMaximumSize(c.maximum, c.maximum);
        probe->setSize(c.request, c.request);
        EXPECT_EQ(probe->getWidth(), c.expected) << c.maximum << " " << c.request;
        EXPECT_EQ(probe->getHeight(), c.expected) << c.maximum << " " << c.request;

        settle();
        ASSERT_EQ(probe->getDirtyMask(), 0u);
        // The same request again clamps to the size already held, for example 40 under a maximum
        // of 30 stays 30, so the comparison must be made after clamping for nothing to be marked
        // or relaid out.
        probe->setSize(c.request, c.request);
        EXPECT_EQ(probe->getDirtyMask(), 0u) << "an unchanged clamped size marks nothing";
        EXPECT_FALSE(probe->isRelayoutRequested());
        // Detaching the root lets the next case attach a new tree to the same pane.
        pane.setRootWidget(nullptr, "");
    }
}

TEST_F(WidgetCoreTest, InitializeLeavesTheMinimumSizeWithinTheMaximum) {
    auto probe = Probe::make("probe");
    // Before initialize the minimum is 0, so a fresh probe has no floor on its size.
    EXPECT_EQ(probe->getMinWidth(), 0);
    probe->setSize(50, 7);
    // initialize overrides the earlier 50 by 7 request: both sides come out at 18, the style name
    // is stored and a restyle is queued.
    probe->initialize("panel");
    EXPECT_EQ(probe->getWidth(), 18);
    EXPECT_EQ(probe->getHeight(), 18);
    EXPECT_EQ(probe->getStyle(), "panel");
    EXPECT_TRUE(probe->getFlags() & kWidgetRestylePending);

    auto small = Probe::make("small");
    small->setMaximumSize(10, 10);
    small->setSize(40, 40);
    // With a maximum of 10 below the floor of 18, initialize yields 10 by 10, and a null style
    // name reads back as an empty string.
    small->initialize(nullptr);
    EXPECT_EQ(small->getWidth(), 10);
    EXPECT_EQ(small->getHeight(), 10);
    EXPECT_EQ(small->getStyle(), "");
}

TEST_F(WidgetCoreTest, ANewWidgetCarriesTheInitialFlags) {
    auto probe = Probe::make("probe");
    // The whole initial flag word is pinned here, so any change to a widget's default flags must
    // be mirrored in this constant.
    EXPECT_EQ(probe->getFlags(), 0x8303Du);
    EXPECT_EQ(probe->getTooltipId(), -1);
    EXPECT_EQ(probe->getParent(), nullptr);
    EXPECT_EQ(probe->getPane(), nullptr);
    EXPECT_FLOAT_EQ(probe->getScale(), 1.0f);
}

TEST_F(WidgetCoreTest, TimersWithoutAPaneArePendingAndWithOneLiveInThePanesMap) {
    auto probe = Probe::make("probe");
    // With no pane the count is only held as pending; setting 0 or a negative count leaves 0
    // pending.
    probe->setTimer(5);
    EXPECT_EQ(probe->getPendingTimer(), 5);
    probe->setTimer(0);
    EXPECT_EQ(probe->getPendingTimer(), 0);
    probe->setTimer(5);
    probe->setTimer(-3);
    EXPECT_EQ(probe->getPendingTimer(), 0) << "a negative count counts as 0";

    // Set before attaching: the first update pass moves the pending 4 into the pane's timer map
    // and resets the pending value to 0.
    probe->setTimer(4);
    attach(probe);
    ASSERT_NE(pane.findTimer(probe.get()), nullptr) << "the first pass enters the pending timer";
    EXPECT_EQ(*pane.findTimer(probe.get()), 4);
    EXPECT_EQ(probe->getPendingTimer(), 0);
    // Once attached, setTimer writes the pane's map entry directly instead of the pending value.
    probe->setTimer(7);
    EXPECT_EQ(*pane.findTimer(probe.get()), 7);
    probe->setTimer(0);
    EXPECT_EQ(pane.findTimer(probe.get()), nullptr) << "0 erases the entry";
}

TEST_F(WidgetCoreTest, AnUnchangedAttributeNeitherRestylesNorMarks) {
    auto root = Probe::make("root");
    attach(root);
    // A new value queues a restyle on the widget.
    root->setAttribute("state", "on");
    EXPECT_TRUE(root->getFlags() & kWidgetRestylePending);
    settle();
    ASSERT_FALSE(root->getFlags() & kWidgetRestylePending);
    ASSERT_EQ(root->getDirtyMask(), 0u);

    // The same value again is compared with the stored one, so neither the widget nor the pane
    // gets any mark.
    root->setAttribute("state", "on");
    EXPECT_FALSE(root->getFlags() & kWidgetRestylePending);
    EXPECT_EQ(root->getDirtyMask(), 0u);
    EXPECT_EQ(pane.getDirtyFlags(), 0u);
}

TEST_F(WidgetCoreTest, AddingAChildThatHasAParentMovesIt) {
    auto first = Probe::make("first");
    auto second = Probe::make("second");
    auto child = Probe::make("child");
    first->addChild(child, "child");
    EXPECT_EQ(child->getId(), "child");
    // addChild on a widget that already has a parent detaches it from the old parent first, so
    // removeChild there returns false, and the child takes the new id.
    second->addChild(child, "moved");
    EXPECT_FALSE(first->removeChild(child.get()));
    EXPECT_TRUE(first->getChildren().empty());
    ASSERT_EQ(second->getChildren().size(), 1u);
    EXPECT_EQ(second->getChildren()[0], child);
    EXPECT_EQ(child->getParent(), second.get());
    EXPECT_EQ(child->getId(), "moved");
    EXPECT_TRUE(second->removeChild(child.get()));
    EXPECT_EQ(child->getParent(), nullptr);
}

// The style resolved for a moved subtree follows its new ancestors at once: the registry forgets
// the moved widget and everything below it, not the new parent.
TEST_F(WidgetCoreTest, AMovedSubtreeLeavesNoStaleStyleCandidates) {
    // The two rules differ only in the holder's id, so a child's weight shows which holder it was
    // last resolved under.
    loadStyle("Holder#a Probe { weight: 1 }\nHolder#b Probe { weight: 2 }");
    auto root = Probe::make("root", nullptr, "Holder");
    attach(root);
    auto a = Probe::make("a", nullptr, "Holder");
    auto b = Probe::make("b", nullptr, "Holder");
    root->addChild(a, "a");
    root->addChild(b, "b");
    auto child = Probe::make("child");
    auto grandChild = Probe::make("grandChild");
    a->addChild(child, "child");
    child->addChild(grandChild, "grandChild");
    settle();

    // Reads the resolved weight, falling back to 0 when no rule gives one; the fallback is static
    // so the returned pointer stays valid after the lambda returns.
    const auto weight = [](const Widget& widget) {
        static const int32_t none = 0;
        return *StyleWidgetView::getStyleProperty<int32_t>(widget, "weight", &none);
    };
    ASSERT_EQ(weight(*child), 1);
    ASSERT_EQ(weight(*grandChild), 1);

    // No settle after the move: the reads must already reflect b, so the candidates cached for
    // child and grandChild have to be dropped by addChild itself.
    b->addChild(child, "child");
    EXPECT_EQ(weight(*child), 2);
    EXPECT_EQ(weight(*grandChild), 2);
}

TEST_F(WidgetCoreTest, ANewStyleNameRestylesTheSubtreeByTheNewRules) {
    // Both rules match labels below the bar through its style name: A gives width 40, B gives 70,
    // for label and for the label nested in it.
    loadStyle("Bar.A Label { width: 40 }\nBar.B Label { width: 70 }");
    auto root = Probe::make("root");
    auto bar = Probe::make("bar", nullptr, "Bar");
    auto label = Probe::make("label", nullptr, "Label");
    auto inner = Probe::make("inner", nullptr, "Label");
    root->addChild(bar, "bar");
    bar->addChild(label, "label");
    label->addChild(inner, "inner");
    bar->initialize("A");
    attach(root);
    ASSERT_EQ(label->getWidth(), 40);
    ASSERT_EQ(inner->getWidth(), 40);

    // A second initialize with another name makes the next pass restyle all of bar's subtree, down
    // to inner.
    bar->initialize("B");
    settle();
    EXPECT_EQ(label->getWidth(), 70);
    EXPECT_EQ(inner->getWidth(), 70);
}

TEST_F(WidgetCoreTest, SortedChildrenGoByZThenInsertionOrder) {
    auto parent = Probe::make("parent");
    auto a = Probe::make("a"), b = Probe::make("b"), c = Probe::make("c");
    // The z of -1 puts b first although it was added second; a and c share the default z and keep
    // insertion order.
    b->setZ(-1);
    parent->addChild(a, "a");
    parent->addChild(b, "b");
    parent->addChild(c, "c");
    const auto& sorted = parent->sortedChildren();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(sorted[0], b);
    EXPECT_EQ(sorted[1], a);
    EXPECT_EQ(sorted[2], c);

    // Rebuilt only when the count changes or the list is dropped.
    a->setZ(5);
    // setZ alone leaves the cached order as it was, so c is still last.
    EXPECT_EQ(parent->sortedChildren()[2], c);
    parent->dropSortedChildren();
    // Once the cache is dropped, a's z of 5 sorts it last.
    EXPECT_EQ(parent->sortedChildren()[2], a);
}

TEST_F(WidgetCoreTest, InvalidateReplacesThePanesDirtyFlags) {
    auto root = Probe::make("root");
    attach(root);
    settle();
    // A foreign bit set first shows that invalidate replaces the pane's flags: afterwards 0x100 is
    // gone and exactly 3 remains.
    pane.addDirtyFlags(0x100);
    root->invalidate();
    EXPECT_EQ(pane.getDirtyFlags(), 3u);
    // invalidate sets every bit of the widget's mask and asks for a relayout.
    EXPECT_EQ(root->getDirtyMask(), 0xFFFFFFFFu);
    EXPECT_TRUE(root->isRelayoutRequested());

    settle();
    // A repaint request sets only the given bit, sets only the pane's repaint flag and asks for no
    // relayout.
    root->requestRepaint(0x4);
    EXPECT_EQ(root->getDirtyMask(), 0x4u);
    EXPECT_EQ(pane.getDirtyFlags(), kPaneRepaint);
    EXPECT_FALSE(root->isRelayoutRequested());
}

TEST_F(WidgetCoreTest, SetEnabledComparesWithTheEffectiveState) {
    auto root = Probe::make("root");
    auto child = Probe::make("child");
    root->addChild(child, "child");
    attach(root);
    root->setEnabled(false);
    settle();
    EXPECT_FALSE(child->isEffectivelyEnabled());
    // The child's own enabled flag stays set; only its effective state follows the disabled root.
    EXPECT_TRUE(child->getFlags() & kWidgetEnabled);
    child->setEnabled(false) /* already effectively disabled: nothing */;
    // Because the request matched the effective state, the own flag is kept, which is why
    // re-enabling the root enables the child again.
    EXPECT_TRUE(child->getFlags() & kWidgetEnabled);
    root->setEnabled(true);
    settle();
    EXPECT_TRUE(child->isEffectivelyEnabled());
}

// Hiding a child whose parent stays visible must still reach the next pass and repaint its area.
TEST_F(WidgetCoreTest, HidingAChildOfAVisibleParentRepaintsItsArea) {
    auto root = Probe::make("root");
    auto child = Probe::make("child");
    root->addChild(child, "child");
    attach(root);
    child->setPosition({20, 10});
    child->setSize(30, 30);
    settle();
    ASSERT_TRUE(child->getFlags() & kWidgetShown);

    child->setVisible(false);
    // setVisible must mark the pane for update, or the pass that clears kWidgetShown would never
    // reach a child whose parent is unchanged.
    EXPECT_NE(pane.getDirtyFlags() & kPaneUpdate, 0u);
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
    EXPECT_FALSE(child->getFlags() & kWidgetShown);
    // The old area, 20,10 to 50,40 for a 30 by 30 child at 20,10, must lie wholly in the damage.
    EXPECT_EQ(damage.rectIn({20, 10, 50, 40}), Bk::GP::Region::kInside);
}

TEST_F(WidgetCoreTest, APositionedWidgetsResizeRepaintsItsOldAreaInTheParent) {
    auto root = Probe::make("root");
    auto child = Probe::make("child");
    root->addChild(child, "child");
    attach(root);
    child->setPosition({20, 10});
    child->setSize(40, 30);
    child->setPositioned(true);
    settle();

    child->setSize(20, 20);
    // The parent receives the old rectangle, 20,10 to 60,40 from position 20,10 and size 40 by 30,
    // as its dirty region; since the child is positioned, the parent's layout mask stays clear
    // while the child itself is marked.
    EXPECT_EQ(root->getDirtyRegion().getBoundingRect(), (Bk::GP::Rect{20, 10, 60, 40}));
    EXPECT_EQ(root->getDirtyMask(), 0u) << "nobody is laid out again";
    EXPECT_NE(child->getDirtyMask(), 0u);
}

TEST_F(WidgetCoreTest, DestroyingAWidgetDetachesItsChildren) {
    auto root = Probe::make("root");
    attach(root);
    auto parent = Probe::make("parent");
    auto child = Probe::make("child");
    root->addChild(parent, "parent");
    parent->addChild(child, "child");
    settle();
    ASSERT_EQ(child->getPane(), &pane);
    // Detaching parent from the attached tree also clears the grandchild's pane.
    root->removeChild(parent.get());
    EXPECT_EQ(child->getPane(), nullptr);
    // The test still holds child, so only parent is destroyed here, and its destruction clears the
    // child's parent pointer.
    parent.reset();
    EXPECT_EQ(child->getParent(), nullptr);
}

// a's detach notification takes b away while the parent walks its children.
TEST_F(WidgetCoreTest, AChildMayRemoveASiblingWhenItIsDetached) {
    for (const bool all : {true, false}) {
        auto root = Probe::make("root");
        attach(root);
        auto parent = Probe::make("parent");
        auto a = Probe::make("a"), b = Probe::make("b"), c = Probe::make("c");
        root->addChild(parent, "parent");
        for (const auto& child : {a, b, c})
            parent->addChild(child, child->name.c_str());
        settle();
        // During the detach, a's callback removes b from the list that parent is walking.
        a->onAttachedDo = [&](bool attached) {
            if (!attached) parent->removeChild(b.get());
        };
        if (all)
            parent->removeAllChildren();
        else
            root->removeChild(parent.get());
        const char* what = all ? "removeAllChildren" : "removeChild";
        for (const auto& child : {a, b, c})
            EXPECT_EQ(child->getPane(), nullptr) << what << " " << child->name;
        EXPECT_EQ(b->getParent(), nullptr) << what;
        // removeAllChildren leaves every child parentless; removeChild of parent only detaches the
        // subtree from the pane, so a and c stay under parent and only b is gone, leaving 2.
        EXPECT_EQ(a->getParent(), all ? nullptr : parent.get()) << what;
        EXPECT_EQ(c->getParent(), all ? nullptr : parent.get()) << what;
        EXPECT_EQ(parent->getChildren().size(), all ? 0u : 2u) << what;
    }
}

// ---- drop targets ----------------------------------------------------------------------------

class RecordingDropTarget : public DropTarget {
public:
    // The answer to accepts is fixed at construction; every drop is counted and reported as
    // handled.
    explicit RecordingDropTarget(bool accepting) : accepting(accepting) {}
    bool accepts(Bk::UIA::DragEventData&) override { return accepting; }
    bool drop(Bk::UIA::DragEventData&) override {
        ++drops;
        return true;
    }
    bool accepting;
    int drops = 0;
};

TEST_F(WidgetCoreTest, TheFirstAcceptingDropTargetTakesTheDrag) {
    auto probe = Probe::make("probe");
    auto refusing = std::make_shared<RecordingDropTarget>(false);
    auto accepting = std::make_shared<RecordingDropTarget>(true);
    int leaves = 0;
    accepting->onLeave = [&leaves] { ++leaves; };
    probe->dropTargets = {refusing, accepting};

    Bk::UIA::DragEventData record;
    // Before any drag-over there is no current target, so drop and drag-leave both return false.
    EXPECT_FALSE(probe->handleEvent(Bk::UIA::kEventDrop, &record)) << "no current target yet";
    EXPECT_FALSE(probe->handleEvent(Bk::UIA::kEventDragLeave, &record));
    // Drag-over asks the targets in list order; refusing declines and accepting becomes the
    // current target.
    EXPECT_TRUE(probe->handleEvent(Bk::UIA::kEventDragOver, &record));
    EXPECT_TRUE(probe->handleEvent(Bk::UIA::kEventDrop, &record));
    EXPECT_EQ(accepting->drops, 1);
    // Leave runs the current target's onLeave once and forgets the target, so a second leave
    // returns false; a mouse move is not handled at all.
    EXPECT_TRUE(probe->handleEvent(Bk::UIA::kEventDragLeave, &record));
    EXPECT_EQ(leaves, 1);
    EXPECT_FALSE(probe->handleEvent(Bk::UIA::kEventDragLeave, &record));
    EXPECT_FALSE(probe->handleEvent(Bk::UIA::kEventMouseMove, &record));

    probe->dropTargets = {refusing};
    // With only a refusing target, drag-over finds no taker and returns false.
    EXPECT_FALSE(probe->handleEvent(Bk::UIA::kEventDragOver, &record));
}

TEST_F(WidgetCoreTest, DragListenersHearTheDragLeave) {
    auto probe = Probe::make("probe");
    std::vector<int> heard;
    auto first = std::make_shared<RecordingDropTarget>(true);
    auto second = std::make_shared<RecordingDropTarget>(true);
    auto silent = std::make_shared<RecordingDropTarget>(true);
    first->onLeave = [&heard] { heard.push_back(1); };
    second->onLeave = [&heard] { heard.push_back(2); };
    // silent gets no onLeave, so it must add nothing to heard; the list order is first, silent,
    // second.
    probe->dragListeners = {first, silent, second};
    // handleEvent2 takes a null record here; a drag-over notifies no listener.
    probe->handleEvent2(Bk::UIA::kEventDragOver, nullptr);
    EXPECT_TRUE(heard.empty());
    probe->handleEvent2(Bk::UIA::kEventDragLeave, nullptr);
    // Leave reaches the listeners in list order.
    EXPECT_EQ(heard, (std::vector<int>{1, 2}));
}

} // namespace
} // namespace Bk::Lum
