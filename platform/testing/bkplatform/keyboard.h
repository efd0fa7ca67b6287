// Test hooks of the keyboard: choosing the layout and typing keys by their scan codes.
#pragma once

#include <string>

#include <windows.h>

namespace Bk::Platform::Keyboard {

// Makes an xkb-data layout ("us", "de"; a variant such as "nodeadkeys") the active one, as when
// the user switches: WM_INPUTLANGCHANGE is posted to the program's top-level windows when the
// layout changes. Null when xkb-data has no such layout.
HKL selectLayout(const std::string& layout, const std::string& variant = {});
// Back to the US layout without telling any window, Num Lock off, and no dead key waiting on the
// calling thread.
void resetKeyboard();

// Types a key as the presenter would: its virtual key comes from the scan code through the
// active layout (the keypad's digit keys give VK_NUMPAD0 to VK_NUMPAD9 and VK_DECIMAL while Num
// Lock is on and no Shift key typed here is held), and the key goes into the window system as
// Windowing::key without a text of its own, so TranslateMessage asks the layout. Each press of
// Num Lock (0x45, extended) toggles it. Returns the virtual key, 0 for a scan code without key.
UINT typeKey(UINT scanCode, bool extended, bool down);
// Down then up.
UINT tapKey(UINT scanCode, bool extended = false);
void setNumLock(bool on);

} // namespace Bk::Platform::Keyboard
