// The presenter's X connection. XCB is thread-safe and keeps the order of requests across
// threads, so a window's thread sends its own requests (create, map, present) and waits for its
// own replies, while the presenter thread alone handles events.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Bk::Platform::X11 {

#define BK_X11_ATOMS(X)                                                                                      \
    X(WM_PROTOCOLS)                                                                                          \
    X(WM_DELETE_WINDOW)                                                                                      \
    X(WM_STATE)                                                                                              \
    X(WM_CHANGE_STATE)                                                                                       \
    X(UTF8_STRING)                                                                                           \
    X(_NET_WM_NAME)                                                                                          \
    X(_NET_WM_ICON)                                                                                          \
    X(_NET_WM_PID)                                                                                           \
    X(_NET_WM_PING)                                                                                          \
    X(_NET_WM_USER_TIME)                                                                                     \
    X(_NET_WM_WINDOW_TYPE)                                                                                   \
    X(_NET_WM_WINDOW_TYPE_NORMAL)                                                                            \
    X(_NET_WM_WINDOW_TYPE_DIALOG)                                                                            \
    X(_NET_WM_STATE)                                                                                         \
    X(_NET_WM_STATE_MAXIMIZED_VERT)                                                                          \
    X(_NET_WM_STATE_MAXIMIZED_HORZ)                                                                          \
    X(_NET_WM_STATE_MODAL)                                                                                   \
    X(_NET_ACTIVE_WINDOW)                                                                                    \
    X(_NET_SUPPORTING_WM_CHECK)                                                                              \
    X(_NET_WORKAREA)                                                                                         \
    X(_MOTIF_WM_HINTS)

struct Atoms {
#define BK_X11_DECLARE_ATOM(name) xcb_atom_t name = XCB_ATOM_NONE;
    BK_X11_ATOMS(BK_X11_DECLARE_ATOM)
#undef BK_X11_DECLARE_ATOM
};

class Connection {
public:
    // Connects to the display (null: $DISPLAY) and checks that its screen can show our 32-bit
    // BGRA surfaces unchanged. Null, with the reason in `why`, when it cannot.
    static std::unique_ptr<Connection> open(const char* displayName, std::string& why);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* xcb() const { return connection_; }
    const xcb_screen_t& screen() const { return *screen_; }
    xcb_window_t root() const { return screen_->root; }
    const Atoms& atoms() const { return atoms_; }
    const std::string& displayName() const { return displayName_; }

    // The TrueColor visual (masks 0xFF0000/0xFF00/0xFF) our windows use, its depth and colormap.
    xcb_visualid_t visual() const { return visual_; }
    uint8_t depth() const { return depth_; }
    xcb_colormap_t colormap() const { return colormap_; }

    // MIT-SHM 1.2 (segments passed as file descriptors); else images go by PutImage.
    bool hasShm() const { return shmEventBase_ != 0; }
    uint8_t shmEventBase() const { return shmEventBase_; }
    // RandR 1.5 (monitors) and its first event code, or 0.
    bool hasRandr() const { return randrEventBase_ != 0; }
    uint8_t randrEventBase() const { return randrEventBase_; }
    // The XKB extension's first event code and the core keyboard's device id, or 0 / -1.
    uint8_t xkbEventBase() const { return xkbEventBase_; }
    int32_t keyboardDevice() const { return keyboardDevice_; }

    // The largest request in bytes: images above it go in bands.
    size_t maxRequestBytes() const { return maxRequestBytes_; }

    // True while a window manager following the EWMH runs (none under a bare Xvfb).
    bool hasWindowManager();

    // Sends what is buffered (and hands over events read meanwhile); notices a broken connection.
    void flush();

    // The connection is gone (the server ended or dropped us): says so on stderr, once, whichever
    // thread notices first, and wakes the presenter thread, which ends the program. Requests sent
    // afterwards go nowhere and replies never come, so no thread is held up on its way out.
    void lost();
    bool isLost() const { return lost_ || xcb_connection_has_error(connection_); }

    // Events for the presenter thread, oldest first (free each): those other threads found while
    // waiting for their replies, then those XCB has read, then with `read` those waiting on the
    // socket.
    std::vector<xcb_generic_event_t*> takeEvents(bool read);
    // After a thread other than the presenter's waited for a reply or sent requests: XCB may
    // have read events on the way, which the presenter thread, asleep in poll(), would not
    // notice. They are handed to it, and it is woken.
    void handOverEvents();
    // Blocks the presenter thread until the socket has data (not watched once the connection is
    // lost), events were handed over, or wake() was called.
    void waitForEvents();
    void wake();

private:
    Connection() = default;
    bool setUp(std::string& why);

    xcb_connection_t* connection_ = nullptr;
    const xcb_screen_t* screen_ = nullptr;
    Atoms atoms_;
    std::string displayName_;
    xcb_visualid_t visual_ = 0;
    uint8_t depth_ = 0;
    xcb_colormap_t colormap_ = 0;
    uint8_t shmEventBase_ = 0;
    uint8_t randrEventBase_ = 0;
    uint8_t xkbEventBase_ = 0;
    int32_t keyboardDevice_ = -1;
    size_t maxRequestBytes_ = 0;

    std::mutex eventLock_; // the hand-over queue, and taking events out of XCB, in order
    std::deque<xcb_generic_event_t*> handedOver_;
    int wakeFd_ = -1;               // an eventfd
    std::atomic<bool> lost_{false}; // said so
};

} // namespace Bk::Platform::X11
