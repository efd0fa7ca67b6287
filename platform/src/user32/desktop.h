// The desktop between processes of one user session. Each process that has top-level or
// message-only windows publishes them in an entry under $XDG_RUNTIME_DIR/bk-desktop and listens
// on a socket of its own; other processes see those windows through foreign handles and send them
// requests (WM_COPYDATA, ShowWindow, SetForegroundWindow), which run on the window's thread as an
// incoming send. See platform/README.md.
//
// The registry of entries is desktop_registry.*, the serving side desktop_server.*, the sending
// side desktop_client.*; this file's own part is the process's desktop state, its thread and its
// entry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bkplatform/desktop.h"
#include "user32/desktop_registry.h"
#include "user32/desktop_wire.h"
#include "win32/user32.h"

namespace Bk::Platform::Desktop {

// ---- foreign handles -----------------------------------------------------------------------------
// A window of another process: its process id and its handle there, in a range no handle of this
// process ever takes.
bool isForeign(HWND hwnd);
HWND foreignHandle(uint32_t pid, uint32_t handle);
uint32_t pidOf(HWND foreign);

struct ForeignWindow {
    HWND hwnd = nullptr;
    WindowRecord record;
};

// The published windows of the other live processes (top-level and message-only alike), each
// process's in its own order; reading cleans the entries of processes that have ended.
std::vector<ForeignWindow> foreignWindows();
std::optional<ForeignWindow> foreignWindow(HWND hwnd);

// Sends a request to the foreign window's process and waits for its reply, serving the calling
// thread's incoming sends meanwhile. Empty (with the last error set) when there is no such window,
// the other process refused or did not answer in time.
std::optional<int64_t> sendRequest(HWND foreign, const Request& request);

// ---- this process's entry -------------------------------------------------------------------------
// The process's top-level or message-only windows may have changed (created, destroyed, titled,
// shown, hidden, minimised): brings the entry up to date, joining the desktop with the first such
// window. Cheap when nothing published changed. Call without any lock held.
void windowsChanged();

} // namespace Bk::Platform::Desktop
