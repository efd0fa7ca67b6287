// Menu wrappers and the accelerator table.
#include <gtest/gtest.h>

#include <memory>

#include <windows.h>

#include "uia/monolith/src/event_target.h"
#include "uia/monolith/src/menu.h"

namespace UIA = Bk::UIA;

namespace {

// A lookup with kKeypadBit tries the exact key first, then the same key without the bit. A lookup
// without the bit never reaches a keypad entry, so ctrl+'5' stays 100 after the keypad entry is
// added. No match, including one with other modifiers, gives 0, as does everything after clear.
TEST(AcceleratorTest, AKeypadKeyFallsBackToTheSameKeyElsewhere) {
    // create returns a heap object that the unique_ptr owns and deletes.
    std::unique_ptr<UIA::AcceleratorManagerImpl> table(UIA::AcceleratorManagerImpl::create());
    const uint32_t ctrl = UIA::kModifierControl;
    EXPECT_EQ(table->findCommand(ctrl | '5'), 0) << "nothing stored";
    table->setAccelerator(ctrl | '5', 100);
    EXPECT_EQ(table->findCommand(ctrl | UIA::kKeypadBit | '5'), 100);
    table->setAccelerator(ctrl | UIA::kKeypadBit | '5', 200);
    EXPECT_EQ(table->findCommand(ctrl | UIA::kKeypadBit | '5'), 200) << "an exact entry wins";
    EXPECT_EQ(table->findCommand(ctrl | '5'), 100);
    EXPECT_EQ(table->findCommand(UIA::kModifierShift | '5'), 0);
    table->clear();
    EXPECT_EQ(table->findCommand(ctrl | UIA::kKeypadBit | '5'), 0);
}

// Command id 8 sits both in the submenu and as the last top-level item, so findItem's search order
// can be seen.
class MenuTest : public ::testing::Test {
protected:
    // [1, separator, [7, 8], 30301] with the submenu before the last item.
    void SetUp() override {
        top = CreatePopupMenu();
        sub = CreatePopupMenu();
        AppendMenuW(sub, MF_STRING, 7, u"seven");
        AppendMenuW(sub, MF_STRING, 8, u"eight");
        AppendMenuW(top, MF_STRING, 1, u"one");
        AppendMenuW(top, MF_SEPARATOR, 0, nullptr);
        // Attached with MF_POPUP, sub belongs to top, and DestroyMenu in TearDown destroys both.
        AppendMenuW(top, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"sub");
        AppendMenuW(top, MF_STRING, 8, u"eight again");
    }
    void TearDown() override { DestroyMenu(top); }
    HMENU top = nullptr;
    HMENU sub = nullptr;
};

TEST_F(MenuTest, ItemsHaveKindsByPosition) {
    UIA::HMenu menu(top);
    EXPECT_EQ(menu.getItemCount(), 4);
    EXPECT_EQ(menu.getItemKind(0), UIA::kMenuItemCommand);
    EXPECT_EQ(menu.getItemKind(1), UIA::kMenuItemSeparator);
    EXPECT_EQ(menu.getItemKind(2), UIA::kMenuItemSubmenu);
    EXPECT_EQ(menu.getSubMenu(2), sub);
    EXPECT_EQ(menu.getItemId(0), 1u);
}

// Id 8 is found at position 1 of sub, not at position 3 of top, because findItem descends into the
// submenu at position 2 before reaching the later item. found and position are outputs, and an
// unknown id returns false.
TEST_F(MenuTest, FindItemSearchesSubmenusFirst) {
    UIA::HMenu menu(top);
    HMENU found = nullptr;
    int32_t position = -1;
    ASSERT_TRUE(menu.findItem(8, found, position));
    EXPECT_EQ(found, sub);
    EXPECT_EQ(position, 1);
    ASSERT_TRUE(menu.findItem(1, found, position));
    EXPECT_EQ(found, top);
    EXPECT_EQ(position, 0);
    EXPECT_FALSE(menu.findItem(99, found, position));
}

// enableItem finds id 7 inside the submenu and grays or ungrays it there. For an id that is in no
// menu, the first item of each menu keeps its state.
TEST_F(MenuTest, EnablingAMissingItemChangesNothing) {
    UIA::HMenu menu(top);
    UIA::MenuItemRef seven{7, &menu};
    menu.enableItem(seven, false);
    EXPECT_TRUE(GetMenuState(sub, 7, MF_BYCOMMAND) & MF_GRAYED);
    menu.enableItem(seven, true);
    EXPECT_FALSE(GetMenuState(sub, 7, MF_BYCOMMAND) & MF_GRAYED);
    const UINT before[] = {GetMenuState(top, 0, MF_BYPOSITION), GetMenuState(sub, 0, MF_BYPOSITION)};
    menu.enableItem({99, &menu}, false);
    EXPECT_EQ(GetMenuState(top, 0, MF_BYPOSITION), before[0]);
    EXPECT_EQ(GetMenuState(sub, 0, MF_BYPOSITION), before[1]);
}

} // namespace
