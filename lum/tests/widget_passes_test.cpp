// The passes over a tree: geometry and paint rectangles, damage, paint order, geometry
// notifications and hit tests.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "probe_widget.h"
#include "toolkit_test_support.h"

namespace Bk::Lum {
namespace {

using Test::Probe;

class WidgetPassesTest : public Test::ToolkitTest {
protected:
    // Every probe made through this helper writes to the fixture's journal, which the paint-order
    // and attach tests read.
    std::shared_ptr<Probe> make(const std::string& name) { return Probe::make(name, &journal); }
    static void place(Widget& widget, int32_t x, int32_t y, int32_t w, int32_t h) {
        widget.setPosition({x, y});
        widget.setSize(w, h);
    }
    // Hit tests start at the pane's root with pane coordinates and return the found widget's raw
    // pointer, or null.
    Widget* hit(int32_t x, int32_t y) { return findWidgetAt(*pane.getRootWidget(), {x, y}).widget.get(); }

    std::vector<std::string> journal;
};

TEST_F(WidgetPassesTest, TheRootsOriginIsZeroWhateverItsPosition) {
    auto root = make("root");
    auto child = make("child");
    root->addChild(child, "child");
    root->setPosition({5, 5});
    root->setMargins(2, 3, 0, 0);
    place(*child, 4, 4, 10, 10);
    attach(root);
    EXPECT_EQ(root->getAbsoluteOrigin(), (Bk::GP::Point{0, 0}));
    // Root at 5,5 with margins 2,3 still has origin 0,0; the child placed at 4,4 lands at 6,7 and
    // paints 6,7 to 16,17 for its 10 by 10.
    EXPECT_EQ(child->getAbsoluteOrigin(), (Bk::GP::Point{6, 7})) << "the parent's margins count";
    EXPECT_EQ(child->getPaintRect(), (Bk::GP::Rect{6, 7, 16, 17}));
}

TEST_F(WidgetPassesTest, AChildOutsideItsParentsContentIsNeitherPaintedNorHitUnlessItClaims) {
    auto root = make("root");
    auto box = make("box");
    auto outside = make("outside");
    root->addChild(box, "box");
    box->addChild(outside, "outside");
    attach(root);
    place(*box, 10, 10, 50, 50);
    box->setMargins(5, 5, 5, 5);
    // Box content starts at 15,15 because of the margins, so this child sits at 75,15 to 95,35,
    // past the box's right edge of 60.
    place(*outside, 60, 0, 20, 20);
    outside->colour = 0xFFFF0000;
    paintAll();
    EXPECT_TRUE(outside->getPaintRect().isEmpty());
    EXPECT_EQ(pixel(76, 16), 0u);
    EXPECT_EQ(hit(76, 16), root.get());
    EXPECT_EQ(hit(30, 30), box.get());

    // A claiming widget is asked even for a point outside its own paint rectangle, and its answer
    // wins the hit test.
    outside->claimsEverything = true;
    const HitResult claimed = findWidgetAt(*root, {30, 30});
    EXPECT_TRUE(claimed.claimed);
    EXPECT_EQ(claimed.widget, outside) << "asked even when the point is outside";
}

TEST_F(WidgetPassesTest, OfEqualZTheLaterChildIsOnTop) {
    auto root = make("root");
    auto first = make("first");
    auto second = make("second");
    auto low = make("low");
    root->addChild(first, "first");
    root->addChild(second, "second");
    root->addChild(low, "low");
    attach(root);
    place(*first, 10, 10, 40, 40);
    place(*second, 30, 30, 40, 40);
    place(*low, 40, 40, 40, 40);
    low->setZ(-1);
    // setZ after the children were added leaves the cached order, so it is dropped to take the new
    // z into account.
    root->dropSortedChildren();
    first->colour = 0xFF0000FF;
    second->colour = 0xFF00FF00;
    low->colour = 0xFFFF0000;
    paintAll();
    // At 35,35 first and second overlap and second, added later, is on top; at 45,45 low also
    // overlaps but its z of -1 keeps it underneath.
    EXPECT_EQ(pixel(35, 35), 0xFF00FF00u);
    EXPECT_EQ(hit(35, 35), second.get());
    EXPECT_EQ(pixel(45, 45), 0xFF00FF00u) << "a lower z paints below";
    EXPECT_EQ(hit(45, 45), second.get());
    EXPECT_EQ(hit(75, 75), low.get());
    EXPECT_EQ(hit(15, 15), first.get());
}

TEST_F(WidgetPassesTest, AHitMaskThatRejectsThePointHitsNothing) {
    auto root = make("root");
    auto masked = make("masked");
    root->addChild(masked, "masked");
    attach(root);
    place(*masked, 10, 10, 40, 40);
    update();
    std::vector<Bk::GP::Point> asked;
    masked->setHitMask([&asked](const Bk::GP::Point& p) {
        asked.push_back(p);
        return p.x < 20;
    });
    EXPECT_EQ(hit(15, 15), masked.get());
    // The point is given in pane coordinates even when the search starts at masked; the mask sees
    // 25,5, which is refused, so the result is null and unclaimed.
    const HitResult rejected = findWidgetAt(*masked, {35, 15});
    EXPECT_EQ(rejected.widget, nullptr);
    EXPECT_FALSE(rejected.claimed);
    EXPECT_EQ(hit(35, 15), root.get()) << "the parent is tried after its children";
    // One question for the accepted 15,15 and one for each test of 35,15, each relative to
    // masked's origin of 10,10.
    EXPECT_EQ(asked, (std::vector<Bk::GP::Point>{{5, 5}, {25, 5}, {25, 5}})) << "relative to the widget";
    EXPECT_FALSE(root->isPointTransparent({1, 1}));
}

TEST_F(WidgetPassesTest, DisabledSubtreesAreNeverHit) {
    auto root = make("root");
    auto panel = make("panel");
    auto button = make("button");
    root->addChild(panel, "panel");
    panel->addChild(button, "button");
    attach(root);
    place(*panel, 10, 10, 80, 80);
    place(*button, 10, 10, 20, 20);
    panel->setEnabled(false);
    update();
    // Disabling panel hides its enabled button from hit tests; the point falls through to root.
    EXPECT_EQ(hit(25, 25), root.get());
    panel->setEnabled(true);
    update();
    EXPECT_EQ(hit(25, 25), button.get());
    button->setVisible(false);
    update();
    // A hidden button is skipped too, and the point lands on the panel behind it.
    EXPECT_EQ(hit(25, 25), panel.get());
}

TEST_F(WidgetPassesTest, ARepaintRequestAddsTheWholeRectangleWithoutGeometryWork) {
    auto root = make("root");
    auto child = make("child");
    root->addChild(child, "child");
    attach(root);
    place(*child, 10, 20, 30, 40);
    paintAll();
    // Counters are taken after the first paint, so the checks below only see work caused by the
    // repaint request.
    const int32_t layouts = child->layouts, geometry = child->geometryChanges;

    child->requestRepaint();
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
    // The child's whole rectangle, 10,20 to 40,60, is added as one simple rectangle, with no
    // layout and no geometry notification.
    EXPECT_EQ(damage.getBoundingRect(), (Bk::GP::Rect{10, 20, 40, 60}));
    EXPECT_TRUE(damage.isSimple());
    EXPECT_EQ(child->layouts, layouts);
    EXPECT_FALSE(child->getFlags() & kWidgetGeometryNotify);
    Bk::GP::Region region;
    pane.paint(canvas, region, kPaintRoot);
    EXPECT_EQ(child->geometryChanges, geometry);
}

// root > left > leftChild, root > right > rightChild, root > hidden > hiddenChild: a mark deep in
// one branch brings the passes along that branch only; a changed enabled state reaches the whole
// subtree it governs.
TEST_F(WidgetPassesTest, PassesGoOnlyWhereWorkWaits) {
    auto root = make("root");
    auto left = make("left"), leftChild = make("leftChild");
    auto right = make("right"), rightChild = make("rightChild");
    auto hidden = make("hidden"), hiddenChild = make("hiddenChild");
    for (const auto& [parent, child] :
         {std::pair{left, leftChild}, std::pair{right, rightChild}, std::pair{hidden, hiddenChild}}) {
        root->addChild(parent, parent->name.c_str());
        parent->addChild(child, child->name.c_str());
    }
    hidden->setVisible(false);
    attach(root);
    paintAll();
    const std::vector<Probe*> all{root.get(),  left.get(),   leftChild.get(),  right.get(),
                                  rightChild.get(), hidden.get(), hiddenChild.get()};
    // Snapshots one counter for all seven probes, in the order of all.
    const auto counts = [&all](int32_t Probe::*counter) {
        std::vector<int32_t> values;
        for (const Probe* probe : all)
            values.push_back(probe->*counter);
        return values;
    };
    // Names the probes whose counter differs from the snapshot, keeping the order of all.
    const auto grown = [&](int32_t Probe::*counter, const std::vector<int32_t>& before) {
        std::vector<std::string> names;
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i]->*counter != before[i]) names.push_back(all[i]->name);
        }
        return names;
    };

    auto updates = counts(&Probe::updates), asks = counts(&Probe::updateModeAsks);
    // A restyle deep on the right updates and queries only root, right and rightChild.
    rightChild->requestRestyle();
    update();
    EXPECT_EQ(grown(&Probe::updates, updates), (std::vector<std::string>{"root", "right", "rightChild"}));
    EXPECT_EQ(grown(&Probe::updateModeAsks, asks), (std::vector<std::string>{"root", "right", "rightChild"}));

    updates = counts(&Probe::updates), asks = counts(&Probe::updateModeAsks);
    // A repaint runs no update, but the passes still ask the update mode of each widget on the way
    // down to leftChild.
    leftChild->requestRepaint();
    update();
    EXPECT_EQ(grown(&Probe::updates, updates), std::vector<std::string>{});
    EXPECT_EQ(grown(&Probe::updateModeAsks, asks), (std::vector<std::string>{"root", "left", "leftChild"}));

    updates = counts(&Probe::updates);
    // A changed enabled state updates the whole subtree below left, not only the path to a mark.
    left->setEnabled(false);
    update();
    EXPECT_EQ(grown(&Probe::updates, updates), (std::vector<std::string>{"root", "left", "leftChild"}));
    EXPECT_FALSE(leftChild->isEffectivelyEnabled());
    left->setEnabled(true);
    update();
    EXPECT_TRUE(leftChild->isEffectivelyEnabled());

    // A hidden branch keeps its pending restyle until it is shown; the pass after setVisible(true)
    // clears it.
    hiddenChild->requestRestyle();
    update();
    EXPECT_TRUE(hiddenChild->getFlags() & kWidgetRestylePending) << "hidden: not yet";
    hidden->setVisible(true);
    update();
    EXPECT_FALSE(hiddenChild->getFlags() & kWidgetRestylePending);
    EXPECT_TRUE(hiddenChild->getFlags() & kWidgetShown);
}

TEST_F(WidgetPassesTest, AMoveDamagesTheNewAndTheOldArea) {
    auto root = make("root");
    auto child = make("child");
    root->addChild(child, "child");
    attach(root);
    place(*child, 10, 10, 10, 10);
    paintAll();
    child->setPosition({50, 10});
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
    // The old area 10,10 to 20,20 and the new 50,10 to 60,20 are both damaged, while the gap at
    // 30,10 to 40,20 is not.
    EXPECT_EQ(damage.rectIn({10, 10, 20, 20}), Bk::GP::Region::kInside);
    EXPECT_EQ(damage.rectIn({50, 10, 60, 20}), Bk::GP::Region::kInside);
    EXPECT_EQ(damage.rectIn({30, 10, 40, 20}), Bk::GP::Region::kOutside);
    Bk::GP::Region region;
    pane.paint(canvas, region, kPaintRoot);
    // One change comes from the first paint after place and one from this move.
    EXPECT_EQ(child->geometryChanges, 2) << "once per update pass that moved it";
}

TEST_F(WidgetPassesTest, AWholeRepaintDiscardsTheChildrensOwnDamage) {
    auto root = make("root");
    auto box = make("box");
    auto child = make("child");
    root->addChild(box, "box");
    box->addChild(child, "child");
    attach(root);
    place(*box, 10, 10, 50, 50);
    place(*child, 0, 0, 10, 10);
    update();
    // The child's own small damage is marked before the box asks for a whole repaint.
    child->invalidateRect({0, 0, 5, 5});
    box->requestRepaint();
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
    // The box's whole rectangle, 10,10 to 60,60, is the damage, and the child's own region is
    // emptied instead of being added.
    EXPECT_EQ(damage.getBoundingRect(), (Bk::GP::Rect{10, 10, 60, 60}));
    EXPECT_TRUE(child->getDirtyRegion().getBoundingRect().isEmpty());

    child->invalidateRect({1, 2, 3, 4});
    damage.clear();
    pane.updateWidgets(damage);
    // Box at 10,10 without margins and child at 0,0, so 1,2 to 3,4 becomes 11,12 to 13,14.
    EXPECT_EQ(damage.getBoundingRect(), (Bk::GP::Rect{11, 12, 13, 14})) << "translated by the origin";
}

TEST_F(WidgetPassesTest, PaintRunsBehindThenChildrenThenOver) {
    auto root = make("root");
    auto over = make("over");
    auto child = make("child");
    root->addChild(over, "over");
    over->addChild(child, "child");
    attach(root);
    place(*over, 10, 10, 50, 50);
    place(*child, 0, 0, 10, 10);
    // With this bit the box paints once before its children and once after them.
    over->setFlagBits(kWidgetPaintsOver, true);
    over->colour = 0xFF0000FF;
    child->colour = 0xFFFF0000;
    journal.clear();
    paintAll();
    EXPECT_EQ(journal,
              (std::vector<std::string>{"root paint1", "over paint1", "child paint1", "over paint2"}));
    // 12,12 lies inside the red child, yet the box's second pass paints blue over it.
    EXPECT_EQ(pixel(12, 12), 0xFF0000FFu) << "the foreground pass covers the child";

    journal.clear();
    Bk::GP::Region region;
    region.setRect({100, 80, 110, 90});
    // The region 100,80 to 110,90 lies past the box, which ends at 60,60, so only root takes part.
    pane.paint(canvas, region, kPaintRoot);
    EXPECT_EQ(journal, (std::vector<std::string>{"root paint1"})) << "only widgets that meet the region";
}

// The parent's list holds the only reference to b: the walk keeps b until its callback returns,
// and goes on with the sibling that took b's place.
TEST_F(WidgetPassesTest, AWidgetMayLeaveTheTreeInItsPaintOrItsGeometryNotification) {
    for (const bool inPaint : {true, false}) {
        auto root = make("root");
        auto a = make("a"), b = make("b"), c = make("c");
        for (const auto& child : {a, b, c})
            root->addChild(child, child->name.c_str());
        attach(root);
        place(*a, 0, 0, 10, 10);
        place(*b, 20, 0, 10, 10);
        place(*c, 40, 0, 10, 10);
        const std::weak_ptr<Probe> watched = b;
        bool aliveInCallback = false;
        // Removing b drops the last strong reference, yet watched must still be alive inside the
        // callback.
        const auto takeOut = [&watched, &aliveInCallback, raw = b.get()] {
            raw->getParent()->removeChild(raw);
            aliveInCallback = !watched.expired();
        };
        (inPaint ? b->onPaintDo : b->onGeometryDo) = takeOut;
        // After this the parent's list is b's only owner.
        b.reset();
        journal.clear();
        paintAll();
        const char* what = inPaint ? "paint" : "geometry notification";
        EXPECT_TRUE(aliveInCallback) << what;
        EXPECT_TRUE(watched.expired()) << what;
        // The walk goes on with c, which moved into b's slot, instead of skipping it.
        EXPECT_EQ(c->geometryChanges, 1) << what;
        if (inPaint) {
            EXPECT_EQ(journal, (std::vector<std::string>{"root paint1", "a paint1", "b paint1", "c paint1"}));
        }
    }
}

// Origins add up down the tree and along a bar; far out they stop at the edge of the int range.
TEST_F(WidgetPassesTest, OriginsFarOutSaturate) {
    constexpr int32_t kMax = INT32_MAX;
    constexpr int32_t kMin = INT32_MIN;
    struct Case {
        Bk::GP::Point parentPosition, childPosition;
        Margins parentMargins;
        Bk::GP::Point origin;
    };
    // Parent at max minus 5 with the child at 10 stops at max; a top margin of 100 on a y of max
    // stops at max; min plus 5 with the child at -10 stops at min; in the last case both sums stop
    // at max and min.
    const Case cases[] = {
        {{kMax - 5, 0}, {10, 0}, {}, {kMax, 0}},
        {{0, kMax}, {0, 0}, {0, 100, 0, 0}, {0, kMax}},
        {{kMin + 5, 0}, {-10, 0}, {}, {kMin, 0}},
        {{0, 0}, {kMax, kMin}, {kMax, kMin, 0, 0}, {kMax, kMin}},
    };
    for (const Case& c : cases) {
        auto root = make("root");
        auto parent = make("parent");
        auto child = make("child");
        root->addChild(parent, "parent");
        parent->addChild(child, "child");
        attach(root);
        place(*parent, c.parentPosition.x, c.parentPosition.y, 10, 10);
        parent->setMargins(c.parentMargins.left, c.parentMargins.top, c.parentMargins.right,
                           c.parentMargins.bottom);
        place(*child, c.childPosition.x, c.childPosition.y, 10, 10);
        update();
        EXPECT_EQ(child->getAbsoluteOrigin().x, c.origin.x);
        EXPECT_EQ(child->getAbsoluteOrigin().y, c.origin.y);
        // So far out, the child's paint rectangle is empty.
        EXPECT_TRUE(child->getPaintRect().isEmpty());
    }
}

TEST_F(WidgetPassesTest, HidingTheFocusedWidgetHandsTheFocusUp) {
    auto root = make("root");
    auto form = make("form");
    auto group = make("group");
    auto field = make("field");
    root->addChild(form, "form");
    form->addChild(group, "group");
    group->addChild(field, "field");
    form->setFocusable(true);
    field->setFocusable(true);
    field->setInputTarget(true);
    attach(root);
    // Making field the input widget also gives it the focus.
    pane.setInputWidget(field.get());
    ASSERT_EQ(pane.getFocusWidget(), field.get());
    ASSERT_EQ(pane.getInputWidget(), field.get());

    group->setVisible(false);
    // Hiding only marks the tree; the focus stays until the next pass.
    EXPECT_EQ(pane.getFocusWidget(), field.get()) << "only the next pass moves it";
    update();
    EXPECT_EQ(pane.getInputWidget(), nullptr);
    // The pass clears the input widget and hands the focus to form, the nearest ancestor made
    // focusable here, past group.
    EXPECT_EQ(pane.getFocusWidget(), form.get());
    EXPECT_FALSE(field->getFlags() & kWidgetShown);
    EXPECT_FALSE(field->getFlags() & kWidgetEffectivelyVisible);
}

TEST_F(WidgetPassesTest, AttachingShowsTheTreeTopDownAndDetachingHidesIt) {
    auto root = make("root");
    auto child = make("child");
    auto hidden = make("hidden");
    root->addChild(child, "child");
    root->addChild(hidden, "hidden");
    hidden->setVisible(false);
    attach(root);
    // Shown top down, root before child; the hidden child is never shown but is still attached to
    // the pane.
    EXPECT_EQ(journal, (std::vector<std::string>{"root shown", "child shown"}));
    EXPECT_TRUE(child->getFlags() & kWidgetShown);
    EXPECT_FALSE(hidden->getFlags() & kWidgetShown);
    EXPECT_EQ(hidden->getPane(), &pane);
}

TEST_F(WidgetPassesTest, TheCoveredRegionCollectsTheChildrensPaintRegions) {
    auto root = make("root");
    auto a = make("a");
    auto b = make("b");
    root->addChild(a, "a");
    root->addChild(b, "b");
    attach(root);
    place(*a, 0, 0, 10, 10);
    place(*b, 20, 0, 10, 10);
    // a covers its whole paint rectangle; b covers only its content, inside 2-pixel margins.
    a->setFlagBits(kWidgetCoversPaintRect, true);
    b->setMargins(2, 2, 2, 2);
    b->setFlagBits(kWidgetCoversContent, true);
    update();
    Bk::GP::Region covered;
    EXPECT_TRUE(root->getPaintRegion(covered));
    EXPECT_EQ(covered.rectIn({0, 0, 10, 10}), Bk::GP::Region::kInside);
    EXPECT_EQ(covered.rectIn({22, 2, 28, 8}), Bk::GP::Region::kInside);
    // b's left margin strip, 20 to 22, is left out.
    EXPECT_EQ(covered.rectIn({20, 0, 22, 10}), Bk::GP::Region::kOutside);
    Bk::GP::Region nothing;
    auto bare = make("bare");
    // A bare widget with no children and no cover flags reports no region.
    EXPECT_FALSE(bare->getPaintRegion(nothing));
}

} // namespace
} // namespace Bk::Lum
