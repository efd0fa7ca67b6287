// The window system's seam to whatever shows its windows: the presenter (the X11 one when a
// display is there, the null one otherwise), and the way back: input that the presenter, from its
// own thread, or a test injects into the window system.
//
// The presenter hears about top-level windows that are not message-only. The core calls it on the
// window's own thread with none of its locks held; a presenter must not call window procedures,
// and should hand the work to its own thread rather than block. Each such window keeps a retained
// client surface that painting writes on the window's thread and the presenter reads from its own,
// both under the surface's lock, so the presenter can redraw (Expose) from it at any time, also
// while the window's thread is busy.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bkplatform/windowing.h"
#include "user32/region.h"
#include "win32/gdi32.h"

namespace Bk::Platform::User {

using Windowing::DesktopFacts;
using Windowing::KeyEvent;
using Windowing::MouseButton;
using Windowing::ShowState;

// One buffer of a surface's pixels: rows top-down, the surface's width apart.
class SurfaceBuffer {
public:
    virtual ~SurfaceBuffer() = default;
    uint32_t* words() const { return words_; }
    // Returns once the display server reads this buffer no more. Called with the surface locked,
    // before a buffer that was shown is written again.
    virtual void awaitServer() {}

protected:
    explicit SurfaceBuffer(uint32_t* words) : words_(words) {}
    uint32_t* words_;
};

// The retained client surface of a top-level window: the client size, rows top-down, 0xAARRGGBB
// words. A layered window's pixels carry premultiplied alpha; elsewhere the alpha byte is the
// display's to ignore, and whatever reads the surface sees 0xFF there. It is reallocated (contents
// kept where the sizes overlap) before the presenter hears `moved` with a new client size.
//
// Drawing goes into the back buffer. A presenter that shares memory with its display server gives
// the surface a second buffer of that memory (useBuffers): a present then shows the frame from the
// buffer it was drawn in, which becomes the front one, and the next frame is drawn into the other,
// so the server never reads a half-drawn frame and nothing is copied to show one. A presenter that
// redraws from plain memory gives it a plain second buffer for the frame shown (keepShownFrame),
// and so does a new size while there are two. Without a presenter that shows it, the one buffer is
// plain memory.
class Surface {
public:
    std::mutex lock;
    // Everything below with `lock` held.
    bool layered = false;

    int width() const { return width_; }
    int height() const { return height_; }
    // A row of the back buffer.
    uint32_t* row(int y) const {
        return back_->words() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }

    // Plain memory for a surface of that size, opaque black; null when the system has none.
    static std::unique_ptr<SurfaceBuffer> plainBuffer(int width, int height);
    // Takes a plain buffer of a new size with the current frame where the sizes overlap; shared
    // buffers are given up. `shown`, plain memory of the new size, takes the frame last presented
    // where the sizes overlap when the surface keeps it apart, so that exposures until the next
    // present show it rather than the frame being drawn; without it the one buffer is all.
    void resize(std::unique_ptr<SurfaceBuffer> plain, std::unique_ptr<SurfaceBuffer> shown, int width,
                int height);

    // Before pixels of `r` (within the surface) are written into the back buffer; `whole`: every
    // one of them will be.
    void writing(const RECT& r, bool whole);
    // Copies `r` (within the surface) of the current frame, drawn whether presented or not, into
    // rows `stride` words apart.
    void read(const RECT& r, uint32_t* out, size_t stride) const;

    // Whether the presenter's own two buffers (useBuffers) are in use.
    bool doubleBuffered() const { return shared_; }
    // Two buffers of the surface's size: the current frame moves into the first, which is shown
    // now, and drawing goes on in the second.
    void useBuffers(std::unique_ptr<SurfaceBuffer> first, std::unique_ptr<SurfaceBuffer> second);
    // Whether the frame last presented is kept apart from the one being drawn.
    bool keepsShownFrame() const { return front_ != nullptr; }
    // Plain memory of the surface's size takes the current frame, which is shown now, and keeps
    // each frame presented from here on while the next is drawn.
    void keepShownFrame(std::unique_ptr<SurfaceBuffer> shown);
    // The buffer a present shows, which holds the frame drawn so far and is the front one from now
    // on: the back buffer, brought up to date, unless nothing was drawn since the last present.
    SurfaceBuffer& present();
    // The buffer with the last frame presented, for the display server to redraw from.
    SurfaceBuffer& shown() const { return front_ ? *front_ : *back_; }

private:
    void catchUp(const Region& area);

    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<SurfaceBuffer> back_ = plainBuffer(0, 0);
    // With two buffers: the front one, and where the back one lacks the frame that the front one
    // has; what was drawn since the last present; whether the back buffer may be written; whether
    // both are the presenter's.
    std::unique_ptr<SurfaceBuffer> front_;
    Region behind_;
    Region drawn_;
    bool backWritable_ = true;
    bool shared_ = false;
};

struct PresentedWindow {
    HWND hwnd = nullptr;
    DWORD threadId = 0;
    std::u16string className;
    std::u16string title;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT window{}; // screen coordinates, frame included
    RECT client{}; // screen coordinates
    // False when the program left the position to the system (CW_USEDEFAULT): the window manager
    // may place it.
    bool positionChosen = true;
    HWND owner = nullptr; // the top-level owner, if any
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    std::shared_ptr<Surface> surface;
};

class Presenter {
public:
    virtual ~Presenter() = default;

    // True when windows really appear somewhere (a real message box can then be shown).
    virtual bool onDisplay() const { return false; }

    virtual void created(const PresentedWindow& window) { (void)window; }
    virtual void destroyed(HWND hwnd) { (void)hwnd; }
    virtual void titleChanged(HWND hwnd, const std::u16string& title) { (void)hwnd, (void)title; }
    // WM_SETICON: both icons as they stand after the change (either may be null).
    virtual void iconChanged(HWND hwnd, HICON big, HICON small) { (void)hwnd, (void)big, (void)small; }
    // The cursor to show while the pointer is over the window (null: none).
    virtual void cursorChanged(HWND hwnd, HCURSOR cursor) { (void)hwnd, (void)cursor; }
    // activate: whether the program asks for the input focus with it (not for SW_SHOWNA).
    virtual void showStateChanged(HWND hwnd, ShowState state, bool activate) {
        (void)hwnd, (void)state, (void)activate;
    }
    // Moved or resized by the program (screen coordinates); the surface has the new size already.
    virtual void moved(HWND hwnd, const RECT& window, const RECT& client) { (void)hwnd, (void)window, (void)client; }
    // Put on top of the z-order; activate: the program asks for the input focus too
    // (SetForegroundWindow, BringWindowToTop, SetActiveWindow).
    virtual void raised(HWND hwnd, bool activate) { (void)hwnd, (void)activate; }
    // The surface changed in these client rectangles (after EndPaint, a blit through GetDC,
    // UpdateLayeredWindow, ...).
    virtual void present(HWND hwnd, const std::vector<RECT>& changed) { (void)hwnd, (void)changed; }
    // The capture went to a window of this program without a button held (grab the pointer), or
    // was released (null).
    virtual void captureChanged(HWND holder) { (void)holder; }
    // SetCursorPos: warp the pointer.
    virtual void cursorPositionSet(POINT screen) { (void)screen; }
};

// Makes the presenter for a display name (DISPLAY); null, with the reason, when it cannot be used.
using DisplayPresenterFactory = std::shared_ptr<Presenter> (*)(const std::string& display, std::string& why);
// The X11 module registers itself here.
void setDisplayPresenterFactory(DisplayPresenterFactory factory);

// Puts a presenter in place (null: the null presenter), before the first top-level window is
// made. Otherwise the first top-level window chooses: the null presenter when BK_PRESENTER is
// "none" (or no factory is registered), else the display factory's presenter for DISPLAY.
void installPresenter(std::shared_ptr<Presenter> presenter);
// The presenter in use, chosen now if it was not yet. When no display can be used (DISPLAY unset,
// or naming no server that takes us) and windowless running was not chosen, says why on stderr and
// ends the process with exit code 1: a program whose windows cannot appear must not run unseen.
std::shared_ptr<Presenter> presenter();
// The same for a message box, which does not end the process: without a usable display it answers
// with the null presenter (the box then goes to stderr), and the next window ends the process.
std::shared_ptr<Presenter> presenterForMessageBox();

// Whether the thread took messages from its queue within `bound` of platform time, or waits on it
// now: false for a thread that is truly hung (or gone), which a window manager may offer to end.
bool retrievesMessages(DWORD threadId, int64_t boundMicros);

// ---- input into the window system ------------------------------------------------------------------
// Thread-safe; none waits for a window's thread. Each puts the input into the queue of the thread
// that owns the window it goes to (the capture window, the window under the pointer, the focus
// window) and wakes it; the messages are made when that thread retrieves them. Where `topLevel` is
// given, the pointer is over that window (the presenter knows what covers what on the screen);
// null lets the core find the window under the point among this program's windows.
namespace Input {

void pointerMoved(POINT screen, HWND topLevel = nullptr);
void pointerButton(MouseButton button, bool down, POINT screen, HWND topLevel = nullptr);
void wheel(int delta, bool horizontal, POINT screen, HWND topLevel = nullptr);
// The pointer left the top-level window for something that is not this program's.
void pointerLeft(HWND topLevel);
void key(const KeyEvent& event);
// The display's lock keys (from its modifier state): the toggled bits of VK_CAPITAL, VK_NUMLOCK
// and VK_SCROLL, which a thread's GetKeyState takes over when it next gains the foreground.
void keyLocks(bool capsLock, bool numLock, bool scrollLock);
// Focus in: the top-level window becomes the active and foreground window; out: it is no longer.
void focusChanged(HWND topLevel, bool in);
// The keyboard came back to the program: the keys (left and right apart by scan code and extended
// flag, as key events carry them) and buttons the display has down now. Every other key and
// button down in the key state was let go while another program had the keyboard, or a grab took
// its release: it is let go silently, in the async key state and in the foreground thread's.
void keysHeld(const std::vector<KeyEvent>& keys, const std::vector<MouseButton>& buttons);
// WM_DELETE_WINDOW: WM_SYSCOMMAND SC_CLOSE is posted to the window.
void closeRequested(HWND topLevel);
// The window manager moved, resized, minimised or restored the window (client rectangle in screen
// coordinates): the window's rectangles follow, with WM_WINDOWPOSCHANGED, WM_MOVE and WM_SIZE.
void configured(HWND topLevel, const RECT& client, ShowState state);
// The desktop changed: stored, and WM_DISPLAYCHANGE goes to every top-level window.
void desktopChanged(const DesktopFacts& facts);

} // namespace Input

// The desktop as the presenter last reported it (or the test kit set it).
DesktopFacts desktopFacts();
void setDesktopFacts(const DesktopFacts& facts);

// For TranslateMessage: the keysym the presenter looked up for the key message the calling thread
// retrieved last, when `msg` is that message and the presenter looked; nullopt otherwise.
std::optional<uint32_t> keyLookupOf(const MSG& msg);

} // namespace Bk::Platform::User
