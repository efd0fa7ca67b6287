/*
 * Opens the X connection, checks that the screen can take 32-bit little-endian BGRA pixels
 * unchanged, and gathers what windows need: the visual, a colormap, the atoms, and the SHM, RandR
 * and XKB extensions. open() connects and walks to the requested screen, then setUp() sends every
 * atom and version query before it awaits the first reply. Threads that wait for replies move what
 * XCB read meanwhile into handedOver_ under eventLock_ and wake the presenter through the eventfd.
 * The presenter sleeps in waitForEvents() and drains both sources, oldest first, through
 * takeEvents(). lost() reports a broken connection once and wakes the presenter.
 */
#include "x11/connection.h"

#include <xcb/randr.h>
#include <xcb/shm.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Bk::Platform::X11 {

namespace {

// XCB hands out replies and events as malloc'd blocks, so they are released with std::free.
template <class T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

// A depth-24 or depth-32 TrueColor visual whose pixels are our BGRA words as they are.
bool findVisual(const xcb_screen_t& screen, xcb_visualid_t& visual, uint8_t& depth) {
    // With these masks blue is the lowest byte, so on an LSB-first server a pixel's bytes in
    // memory run B, G, R, then the unused byte.
    auto matches = [](const xcb_visualtype_t& v) {
        return v._class == XCB_VISUAL_CLASS_TRUE_COLOR && v.red_mask == 0xFF0000 && v.green_mask == 0xFF00 &&
               v.blue_mask == 0xFF;
    };
    // The root visual first: windows on it need no colormap of their own.
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            // The root visual is taken only at depth 24; a root of another depth falls through to
            // the search below.
            if (v.data->visual_id == screen.root_visual && d.data->depth == 24 && matches(*v.data)) {
                visual = v.data->visual_id;
                depth = 24;
                return true;
            }
        }
    }
    // Otherwise the first matching depth-24 visual, which setUp then gives a colormap of its own.
    for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem; xcb_depth_next(&d)) {
        if (d.data->depth != 24) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (matches(*v.data)) {
                visual = v.data->visual_id;
                depth = 24;
                return true;
            }
        }
    }
    return false;
}

// The first depth-24 pixmap format decides: only 32 bits per pixel lets each BGRA word go out
// unchanged, and a server with no depth-24 format fails.
bool depth24HasWordPixels(const xcb_setup_t& setup) {
    for (auto f = xcb_setup_pixmap_formats_iterator(&setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == 24) return f.data->bits_per_pixel == 32;
    return false;
}

void selectKeyboardEvents(xcb_connection_t* c, uint16_t device) {
    // Keymap and layout changes, and the modifier and group state the character lookup needs.
    constexpr uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                                XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
    constexpr uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                  XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                  XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                  XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    constexpr uint16_t stateParts = XCB_XKB_STATE_PART_MODIFIER_BASE | XCB_XKB_STATE_PART_MODIFIER_LATCH |
                                    XCB_XKB_STATE_PART_MODIFIER_LOCK | XCB_XKB_STATE_PART_GROUP_BASE |
                                    XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;
    xcb_xkb_select_events_details_t details{};
    // A new keyboard is reported only when its keycodes change; state notifications carry just the
    // modifier and group parts listed above.
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.affectState = stateParts;
    details.stateDetails = stateParts;
    // Map notifications cover every part in mapParts, both as the ones affected and the ones
    // reported.
    xcb_xkb_select_events_aux(c, device, events, 0, 0, mapParts, mapParts, &details);
    // Held keys repeat as presses alone, so a repeat is told from a new press.
    constexpr uint32_t repeat = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The reply is discarded, not awaited, so the flag costs no round trip.
    xcb_discard_reply(c, xcb_xkb_per_client_flags(c, device, repeat, repeat, 0, 0, 0).sequence);
}

} // namespace

std::unique_ptr<Connection> Connection::open(const char* displayName, std::string& why) {
    // XCB writes without MSG_NOSIGNAL: a write after the server dropped us would end the program
    // by SIGPIPE, which no Windows program knows, instead of by the lost connection's own road.
    struct sigaction pipe {};
    // Only the default disposition is replaced, so a SIGPIPE handler the program installed stays.
    if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Connection> connection(new Connection());
    // With no name and no $DISPLAY, xcb_connect gets null and chooses itself; displayName_ is then
    // empty and serves only the messages.
    const char* name = displayName ? displayName : std::getenv("DISPLAY");
    connection->displayName_ = name ? name : "";
    int screenNumber = 0;
    // On failure xcb_connect still returns an errored connection, which the destructor disconnects
    // when the unique_ptr drops it.
    connection->connection_ = xcb_connect(name, &screenNumber);
    if (xcb_connection_has_error(connection->connection_)) {
        why = "cannot connect to the X display \"" + connection->displayName_ + "\"";
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection->connection_);
    auto screens = xcb_setup_roots_iterator(setup);
    // The screen number comes from the display string: ":0.1" gives 1, so the iterator steps once
    // past the first root.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        why = "the X display \"" + connection->displayName_ + "\" has no such screen";
        return nullptr;
    }
    connection->screen_ = screens.data;
    if (!connection->setUp(why)) return nullptr;
    return connection;
}

bool Connection::setUp(std::string& why) {
    xcb_connection_t* c = connection_;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // LSB-first image byte order makes a 32-bit word's low byte come first, which the blue-lowest
    // masks rely on.
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || !depth24HasWordPixels(*setup) ||
        !findVisual(*screen_, visual_, depth_)) {
        why = "the X display \"" + displayName_ +
              "\" offers no 24-bit TrueColor visual with 32-bit "
              "little-endian pixels";
        return false;
    }
    // Windows on a non-root visual need a colormap made for that visual.
    if (visual_ == screen_->root_visual) {
        colormap_ = screen_->default_colormap;
    } else {
        colormap_ = xcb_generate_id(c);
        xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen_->root, visual_);
    }
    // The server counts request length in 4-byte units: 65535 units allow 262140 bytes.
    maxRequestBytes_ = size_t{xcb_get_maximum_request_length(c)} * 4;
    // Non-blocking, so the drain in waitForEvents never sleeps on an empty counter.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        why = "no eventfd";
        return false;
    }

    // Every question goes out before the first answer is awaited: one round trip for all.
    constexpr const char* atomNames[] = {
#define BK_X11_ATOM_NAME(name) #name,
        BK_X11_ATOMS(BK_X11_ATOM_NAME)
#undef BK_X11_ATOM_NAME
    };
    constexpr size_t atomCount = sizeof(atomNames) / sizeof(atomNames[0]);
    xcb_intern_atom_cookie_t atomCookies[atomCount];
    for (size_t i = 0; i < atomCount; ++i)
        atomCookies[i] =
            xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(atomNames[i])), atomNames[i]);
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    xcb_shm_query_version_cookie_t shmCookie{};
    // The cookies stay zeroed when an extension is absent; their replies are awaited only under
    // the same test.
    if (shm && shm->present) shmCookie = xcb_shm_query_version(c);
    xcb_randr_query_version_cookie_t randrCookie{};
    if (randr && randr->present) randrCookie = xcb_randr_query_version(c, 1, 5);

    // Both arrays expand BK_X11_ATOMS in the same order, so index i pairs a name with its member.
    constexpr xcb_atom_t Atoms::*atomMembers[] = {
#define BK_X11_ATOM_MEMBER(name) &Atoms::name,
        BK_X11_ATOMS(BK_X11_ATOM_MEMBER)
#undef BK_X11_ATOM_MEMBER
    };
    for (size_t i = 0; i < atomCount; ++i) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, atomCookies[i], nullptr));
        // A null reply means the request failed or the connection broke; one such reply ends
        // setUp.
        if (!reply) {
            why = "the X display \"" + displayName_ + "\" does not answer";
            return false;
        }
        atoms_.*atomMembers[i] = reply->atom;
    }
    if (shm && shm->present) {
        Reply<xcb_shm_query_version_reply_t> version(xcb_shm_query_version_reply(c, shmCookie, nullptr));
        // Segments go to the server as file descriptors, which version 1.2 brought.
        if (version && (version->major_version > 1 || version->minor_version >= 2))
            shmEventBase_ = shm->first_event;
    }
    if (randr && randr->present) {
        Reply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, randrCookie, nullptr));
        // As with SHM: below 1.5, randrEventBase_ stays 0 and no RandR events are selected.
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            randrEventBase_ = randr->first_event;
            xcb_randr_select_input(c, screen_->root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
    }
    uint16_t xkbMajor = 0, xkbMinor = 0;
    uint8_t xkbError = 0;
    // On success this fills xkbEventBase_; the else branch resets it so 0 reliably means no XKB.
    if (xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &xkbMajor, &xkbMinor,
                                    &xkbEventBase_, &xkbError)) {
        keyboardDevice_ = xkb_x11_get_core_keyboard_device_id(c);
        // A negative device id selects nothing and leaves keyboardDevice_ negative, which
        // Keyboard::reload checks.
        if (keyboardDevice_ >= 0) selectKeyboardEvents(c, static_cast<uint16_t>(keyboardDevice_));
    } else {
        xkbEventBase_ = 0;
    }
    // The root tells us about monitors and the work area changing.
    const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, screen_->root, XCB_CW_EVENT_MASK, &rootEvents);
    // Sends the requests not waited on (colormap, event selections) and hands over events read
    // during the replies above.
    flush();
    return true;
}

Connection::~Connection() {
    // Events handed over but never taken are still owned here.
    for (auto* event : handedOver_)
        std::free(event);
    if (wakeFd_ >= 0) close(wakeFd_);
    if (connection_) xcb_disconnect(connection_);
}

std::vector<xcb_generic_event_t*> Connection::takeEvents(bool read) {
    std::vector<xcb_generic_event_t*> events;
    // Holding the lock across both sources keeps the handed-over events ahead of those XCB reads
    // later.
    std::lock_guard g(eventLock_);
    events.assign(handedOver_.begin(), handedOver_.end());
    handedOver_.clear();
    // With read, xcb_poll_for_event also reads the socket; otherwise only events XCB already
    // buffered are taken.
    while (xcb_generic_event_t* e =
               read ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_))
        events.push_back(e);
    return events;
}

void Connection::handOverEvents() {
    bool handed = false;
    {
        std::lock_guard g(eventLock_);
        // Only the buffered queue is drained; this never reads the socket, which the presenter
        // alone polls.
        while (xcb_generic_event_t* e = xcb_poll_for_queued_event(connection_)) {
            handedOver_.push_back(e);
            handed = true;
        }
    }
    // The presenter is woken only when something was actually moved.
    if (handed) wake();
}

void Connection::waitForEvents() {
    // A lost connection's socket would be ready for ever: only a wake-up ends the wait then.
    pollfd fds[2] = {{isLost() ? -1 : xcb_get_file_descriptor(connection_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    // A signal restarts the wait; any other poll error returns at once.
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    uint64_t count;
    // Reading resets the eventfd counter to zero, so the next poll blocks again; several wake()
    // calls collapse into one read.
    if (fds[1].revents & POLLIN) (void)!read(wakeFd_, &count, sizeof(count));
}

void Connection::wake() {
    // Each write adds 1 to the eventfd counter and makes it readable.
    const uint64_t one = 1;
    (void)!write(wakeFd_, &one, sizeof(one));
}

bool Connection::hasWindowManager() {
    xcb_connection_t* c = connection_;
    // An EWMH manager puts its check window's id here: one 32-bit value, hence a length of 4.
    auto cookie =
        xcb_get_property(c, 0, screen_->root, atoms_._NET_SUPPORTING_WM_CHECK, XCB_ATOM_WINDOW, 0, 1);
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
    // Waiting for the reply may have read events, which the presenter must still get.
    handOverEvents();
    return reply && xcb_get_property_value_length(reply.get()) == 4;
}

void Connection::flush() {
    // xcb_flush returns 0 or less once the connection has an error.
    if (xcb_flush(connection_) <= 0) lost();
    handOverEvents();
}

void Connection::lost() {
    // exchange lets exactly one thread, the first, print the message and wake the presenter.
    if (lost_.exchange(true)) return;
    const char* why = xcb_connection_has_error(connection_) == XCB_CONN_CLOSED_REQ_LEN_EXCEED
                          ? "a request was longer than the server takes"
                          : "the server ended or closed it";
    const std::string message =
        "The connection to the X server \"" + displayName_ + "\" was lost (" + why + "); the program ends.\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    wake();
}

} // namespace Bk::Platform::X11
