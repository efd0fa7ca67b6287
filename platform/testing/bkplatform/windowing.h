// Test hooks of the window system: driving it without a display. Tests pump the calling thread's
// queue, inject pointer and keyboard input as the presenter would, read a window's client surface
// as pixels, read a per-window log of the messages its procedure received, set the desktop
// (monitors, work areas, DPI) and make window creation fail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace Bk::Platform::Windowing {

// ---- value types shared with the presenter ----------------------------------------------------
enum class MouseButton { Left, Right, Middle, X1, X2 };

// A top-level window as the window manager shows it.
enum class ShowState { Hidden, Normal, Minimized, Maximized };

struct Monitor {
    RECT monitor{};
    RECT work{};
    bool primary = false;
};

// What the display reports. Without a display: one 1280x800 monitor whose work area is the whole
// monitor, 96 DPI, 32 bits per pixel.
struct DesktopFacts {
    std::vector<Monitor> monitors; // may be empty
    RECT screen{};                 // the primary screen (SM_CXSCREEN, SM_CYSCREEN)
    RECT virtualScreen{};          // the bounding box of every monitor
    int dpiX = 96;
    int dpiY = 96;
    int bitsPerPixel = 32;
};

// A key as the presenter saw it: the virtual key, the set-1 scan code with the extended flag, and
// the XKB keysym its own keyboard state gave for a press (nullopt when it did not look: the layout
// of the keyboard calls evaluates the key). Either way TranslateMessage's rule makes the characters.
struct KeyEvent {
    KeyEvent() = default;
    KeyEvent(UINT vk, UINT scanCode, bool extended = false, bool down = true,
             std::optional<uint32_t> keysym = std::nullopt)
        : vk(vk), scanCode(scanCode), extended(extended), down(down), keysym(keysym) {}

    UINT vk = 0;
    UINT scanCode = 0;
    bool extended = false;
    bool down = true;
    std::optional<uint32_t> keysym;
};

// ---- pumping ------------------------------------------------------------------------------------
// Retrieves and dispatches (with TranslateMessage) whatever the calling thread's queue offers now:
// sends, posted messages, input, paint and timers already due; returns how many messages were
// dispatched. Stops before WM_QUIT, which stays queued.
size_t pumpUntilIdle();

// ---- input, as the presenter injects it (screen coordinates) -------------------------------------
void movePointer(POINT screen);
void pressButton(MouseButton button, POINT screen);
void releaseButton(MouseButton button, POINT screen);
// delta: multiples of WHEEL_DELTA, positive away from the user (or to the right).
void turnWheel(int delta, POINT screen, bool horizontal = false);
// The pointer left the top-level window for something that is not this program's.
void pointerLeaves(HWND topLevel);
void key(const KeyEvent& event);
// The window manager gave the top-level window the input focus, or took it away.
void focusWindow(HWND topLevel, bool in);
// The window manager's close button (WM_SYSCOMMAND SC_CLOSE follows).
void requestClose(HWND topLevel);
// The window manager moved, resized, minimised, maximised or restored the window (client
// rectangle in screen coordinates).
void configureWindow(HWND topLevel, RECT client, ShowState state);
// New desktop facts: stored, and WM_DISPLAYCHANGE goes to every top-level window.
void changeDesktop(const DesktopFacts& facts);

// ---- desktop --------------------------------------------------------------------------------------
DesktopFacts desktopFacts();
// Sets the facts quietly (no WM_DISPLAYCHANGE); resetDesktopFacts restores the default.
void setDesktopFacts(const DesktopFacts& facts);
void resetDesktopFacts();

// ---- surfaces -------------------------------------------------------------------------------------
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> words; // rows top-down, 0xAARRGGBB
    uint32_t at(int x, int y) const { return words[static_cast<size_t>(y) * static_cast<size_t>(width) + x]; }
};
// A copy of the window's client area as it stands in its top-level window's retained surface
// (empty for a message-only window).
Pixels clientPixels(HWND hwnd);

// ---- message log ----------------------------------------------------------------------------------
struct LoggedMessage {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool dispatched = false; // through DispatchMessageW; false: sent (by a call or by the system)
};
// While on, every message the window's procedure receives is appended to its log, in order; the
// log outlives the window until cleared.
void logMessages(HWND hwnd, bool on = true);
std::vector<LoggedMessage> messageLog(HWND hwnd);
// Just the message numbers of the log.
std::vector<UINT> loggedMessages(HWND hwnd);
void clearMessageLog(HWND hwnd);
// "WM_PAINT", "WM_USER+3", ... for readable failures.
std::string messageName(UINT message);

// ---- faults ---------------------------------------------------------------------------------------
// The next `count` calls fail (ERROR_NOT_ENOUGH_MEMORY), without any message sent.
void failNextRegisterClass(int count = 1);
void failNextCreateWindow(int count = 1);

// ---- what a test leaves behind ------------------------------------------------------------------
// Windows alive, classes registered (the built-in "STATIC" excluded), timers set and GDI objects
// (DCs, bitmaps, brushes; the stock ones excluded), in the whole process.
size_t liveWindows();
size_t registeredClasses();
size_t activeTimers();
size_t gdiObjects();

} // namespace Bk::Platform::Windowing
