// The layout registry behind the keyboard calls: the layouts the program may use (xkb-data's and
// the groups of the user's keymap) and the one active for the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "user32/keyboard_xkb.h"
#include "win32/keyboard.h"

namespace Bk::Platform::Keyboard {

// One group of a keymap, with the virtual key of each physical key. Never changed once made.
struct Layout {
    HKL hkl = nullptr;
    std::shared_ptr<const Xkb::Keymap> keymap; // null when it could not be made: no characters then
    uint32_t group = 0;
    std::vector<int> vks;         // the layout's virtual key of each physical key
    std::array<int, 256> keyOfVk; // index into physicalKeys(), -1 for none
    bool hasLevelThree = false;

    Layout() { keyOfVk.fill(-1); }
    // The keysym of a physical key (its index) with these modifiers; 0 without a keymap.
    uint32_t symbol(size_t key, bool shift, bool capsLock, bool numLock, bool levelThree) const;
};

// The active layout (xkb-data's US one until another is chosen).
std::shared_ptr<const Layout> activeLayout();
// A layout the program may use, by handle (null: the active one); null when there is none.
std::shared_ptr<const Layout> layoutOf(HKL hkl);
// A layout by its name ("00000407"): the user's groups first, then xkb-data's; null for none.
std::shared_ptr<const Layout> layoutNamed(const std::u16string& name);
// The layout ActivateKeyboardLayout means: by handle, or the next or previous of those in use
// (HKL_NEXT, HKL_PREV); null for none.
std::shared_ptr<const Layout> layoutToActivate(HKL hkl);
// Makes a layout active; WM_INPUTLANGCHANGE goes to the program's top-level windows when that
// changes the layout. Returns the layout active before.
HKL activate(const std::shared_ptr<const Layout>& layout);
// A layout's name as GetKeyboardLayoutNameW gives it.
std::u16string layoutName(HKL hkl);
// Back to xkb-data's US layout without the user's keymap, telling no window.
void resetRegistry();

} // namespace Bk::Platform::Keyboard
