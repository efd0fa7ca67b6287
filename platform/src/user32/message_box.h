// The buttons of a message box and the box the layer draws itself when windows are shown.
#pragma once

#include <string_view>

#include "win32/user32.h"

namespace Bk::Platform::User {

// The buttons of an MB_ type in Windows order, and which one is the default (MB_DEFBUTTONn,
// the first when the type names a button it does not have).
struct MessageBoxButtons {
    const int* ids = nullptr;
    UINT count = 0;
    UINT defaultIndex = 0;
};
MessageBoxButtons messageBoxButtons(UINT type);

// What Escape and the close box answer: Cancel when the box has it, OK for a box with OK alone,
// and 0 (nothing happens) otherwise.
int messageBoxCancelAnswer(UINT type);

} // namespace Bk::Platform::User

namespace Bk::Platform::X11 {

// Shows the box as a modal window of the calling thread and runs a nested message loop until a
// button is chosen. 0 when no box can be shown (no presenter, no font).
int showMessageBoxWindow(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);

} // namespace Bk::Platform::X11
