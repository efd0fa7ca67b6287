// The X11 presenter: every visible top-level window of the program is an X window showing the
// window's retained client surface, and X input goes back into the window system as Win32 input.
//
// Threads: the presenter thread alone reads the connection's events. It answers the window
// manager's pings (unless the window's thread is hung) and redraws exposed parts from the retained
// surfaces at once, so a window whose thread is busy (or asleep) stays drawn and is not taken for
// hung; it never calls a window procedure, it injects input into the owner thread's queue. The
// window threads send their own requests (create, map, present, ...) on the same connection: XCB
// is thread-safe and keeps the order of requests. An idle program sleeps: the presenter thread in
// poll() on the connection and its wake-up descriptor, the window threads on their queues.
//
// A lost connection ends the program through its message loops: WM_QUIT (exit code 1) to every
// thread that owns a window, or makes one afterwards, and exit code 1 for the process
// whatever its main returns.
#pragma once

#include <memory>
#include <string>

#include "user32/presenter.h"

namespace Bk::Platform::X11 {

// The presenter for a display (empty: $DISPLAY); null, with the reason, when it cannot be used.
std::shared_ptr<User::Presenter> makePresenter(const std::string& display, std::string& why);

// True when windows are shown on a display (so a message box can be a window); never ends the
// process for want of one.
bool presenterAvailable();

} // namespace Bk::Platform::X11
