#include "x11/presenter.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xcb_cursor.h>
#include <xcb/xcb_icccm.h>
// The XKB header names a field `explicit`, which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "bkplatform/x11.h"
#include "core/utf.h"
#include "kernel32/process.h"
#include "user32/icons_internal.h"
#include "win32/user32.h"
#include "x11/connection.h"
#include "x11/keyboard.h"
#include "x11/window_image.h"

namespace Bk::Platform::X11 {

namespace {

using User::Input::closeRequested;
using Windowing::DesktopFacts;
using Windowing::MouseButton;
using Windowing::ShowState;

template <class T> struct FreeReply {
    void operator()(T* reply) const { std::free(reply); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

constexpr uint32_t kWindowEvents =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE |
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
    XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_KEY_PRESS |
    XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_PROPERTY_CHANGE;

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr uint32_t kMwmHintsFunctions = 1, kMwmHintsDecorations = 2;
constexpr uint32_t kMwmFuncResize = 2, kMwmFuncMove = 4, kMwmFuncMinimize = 8, kMwmFuncMaximize = 16,
                   kMwmFuncClose = 32;
constexpr uint32_t kMwmDecorBorder = 2, kMwmDecorResize = 4, kMwmDecorTitle = 8, kMwmDecorMenu = 16,
                   kMwmDecorMinimize = 32, kMwmDecorMaximize = 64;

constexpr uint32_t kNetWmStateRemove = 0, kNetWmStateAdd = 1;
constexpr uint32_t kIconicState = 3, kNormalState = 1;

// A window whose thread has not looked at its queue for this long (platform time) is hung: it
// loops or waits for ever, and its pings go unanswered so that the window manager may offer to end
// it. Longer than any fixed wait a program makes on its GUI thread, which is a few seconds.
constexpr int64_t kHungAfterMicros = 15'000'000;

// The window manager shows at most a line of a title: it gets this many bytes of UTF-8 (the
// window's text stays whole), far below the smallest request any server takes.
constexpr size_t kTitleBytes = 4096;

// How long a program whose display is gone may take to end by itself before it is ended (real
// time): its threads may be finishing device work that must not be cut short, such as a firmware
// download with its manifestation, which takes seconds.
std::atomic<int64_t> g_endingGraceMillis{5 * 60 * 1000};

// At most `bytes` of the title's UTF-8, cut between characters.
std::string titleText(const std::u16string& title, size_t bytes) {
    // Every UTF-16 unit makes at least one byte, so no more units than bytes are needed.
    std::u16string_view units(title);
    if (units.size() > bytes) {
        units = units.substr(0, bytes);
        if (units.back() >= 0xD800 && units.back() < 0xDC00) units.remove_suffix(1);
    }
    std::string utf8 = utf16ToUtf8(std::u16string(units));
    if (utf8.size() > bytes) {
        size_t end = bytes;
        while (end > 0 && (static_cast<uint8_t>(utf8[end]) & 0xC0) == 0x80)
            --end;
        utf8.resize(end);
    }
    return utf8;
}

bool fixedSize(DWORD style) {
    return !(style & WS_THICKFRAME);
}
// A pop-up without a caption gets no frame from the window manager.
bool undecorated(DWORD style) {
    return (style & WS_POPUP) && (style & WS_CAPTION) != WS_CAPTION;
}

int width(const RECT& r) {
    return std::max<int>(1, r.right - r.left);
}
int height(const RECT& r) {
    return std::max<int>(1, r.bottom - r.top);
}

bool sameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class Presenter final : public User::Presenter {
public:
    explicit Presenter(std::unique_ptr<Connection> connection);
    ~Presenter() override;

    bool onDisplay() const override { return !connection_->isLost(); }
    void created(const User::PresentedWindow& window) override;
    void destroyed(HWND hwnd) override;
    void titleChanged(HWND hwnd, const std::u16string& title) override;
    void iconChanged(HWND hwnd, HICON big, HICON small) override;
    void cursorChanged(HWND hwnd, HCURSOR cursor) override;
    void showStateChanged(HWND hwnd, ShowState state, bool activate) override;
    void moved(HWND hwnd, const RECT& window, const RECT& client) override;
    void raised(HWND hwnd, bool activate) override;
    void present(HWND hwnd, const std::vector<RECT>& changed) override;
    void captureChanged(HWND holder) override;
    void cursorPositionSet(POINT screen) override;

    void sync();
    uint32_t xWindowOf(HWND hwnd);

private:
    struct Window {
        HWND hwnd = nullptr;
        DWORD threadId = 0; // the owner
        xcb_window_t id = 0;
        DWORD style = 0;
        std::shared_ptr<User::Surface> surface;
        std::unique_ptr<WindowImage> image;
        // What the window system believes; reports from X that match it are not passed on. The
        // window's thread and the presenter thread both change them, under `fields`.
        std::mutex fields;
        RECT client{};
        ShowState state = ShowState::Hidden;
        bool mapped = false;     // the window's thread only
        xcb_window_t parent = 0; // the window manager's frame, or the root
        std::vector<PixelRect> exposed;
    };

    std::shared_ptr<Window> find(HWND hwnd);
    std::shared_ptr<Window> find(xcb_window_t id);

    void run();
    void handle(const xcb_generic_event_t* event);
    void expose(const xcb_expose_event_t& e);
    void configureNotify(const xcb_configure_notify_event_t& e);
    void stateChanged(Window& w);
    void clientMessage(const xcb_client_message_event_t& e);
    void keyboardEvent(const xcb_generic_event_t* event);
    POINT screenPoint(Window& w, int16_t x, int16_t y);
    void refreshDesktop(bool announce);
    void displayLost();

    void setSizeHints(const Window& w, int width, int height, bool positionChosen, int x, int y);
    void setTitle(xcb_window_t id, const std::u16string& title);
    void sendToRoot(xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1 = 0, uint32_t d2 = 0,
                    uint32_t d3 = 0);
    void setWmState(Window& w, ShowState state);
    void activate(Window& w);
    xcb_cursor_t cursorFor(HCURSOR cursor);

    std::unique_ptr<Connection> connection_;
    xcb_connection_t* c_;
    Keyboard keyboard_;

    std::mutex lock_; // the two maps, the threads told to quit and the cursor cache
    std::unordered_map<HWND, std::shared_ptr<Window>> byHandle_;
    std::unordered_map<xcb_window_t, std::shared_ptr<Window>> byId_;
    // Once the connection is lost: the threads posted WM_QUIT, each once, whether they had a window
    // then or made one later.
    bool quitPosted_ = false;
    std::unordered_set<DWORD> toldToQuit_;
    std::map<std::string, xcb_cursor_t> cursors_;
    xcb_cursor_t blankCursor_ = 0;
    // Cursor files are read under this lock, never under `lock_`, which every event needs.
    std::mutex cursorLoading_;
    xcb_cursor_context_t* cursorContext_ = nullptr;

    std::string host_;
    std::string wmClass_; // instance and class, each zero-terminated
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

Presenter::Presenter(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), c_(connection_->xcb()), keyboard_(*connection_) {
    char host[256] = {};
    if (gethostname(host, sizeof(host) - 1) == 0) host_ = host;
    // The program's name, as the window manager groups and names windows: "name\0Name\0".
    std::string name = program_invocation_short_name ? program_invocation_short_name : "program";
    std::string className = name;
    if (!className.empty()) className[0] = char(std::toupper(static_cast<unsigned char>(className[0])));
    wmClass_ = name + '\0' + className + '\0';

    xcb_cursor_context_new(c_, const_cast<xcb_screen_t*>(&connection_->screen()), &cursorContext_);
    refreshDesktop(false);
    connection_->flush();
    thread_ = std::thread([this] { run(); });
}

Presenter::~Presenter() {
    stopping_ = true;
    connection_->wake();
    thread_.join();
    std::lock_guard g(lock_);
    for (auto& [id, w] : byId_) {
        if (w->surface) w->image->release(*w->surface);
        w->image.reset();
    }
    if (cursorContext_) xcb_cursor_context_free(cursorContext_);
}

std::shared_ptr<Presenter::Window> Presenter::find(HWND hwnd) {
    std::lock_guard g(lock_);
    auto found = byHandle_.find(hwnd);
    return found == byHandle_.end() ? nullptr : found->second;
}

std::shared_ptr<Presenter::Window> Presenter::find(xcb_window_t id) {
    std::lock_guard g(lock_);
    auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : found->second;
}

// ---- from the window system ---------------------------------------------------------------------

void Presenter::created(const User::PresentedWindow& window) {
    auto w = std::make_shared<Window>();
    w->hwnd = window.hwnd;
    w->threadId = window.threadId;
    w->id = xcb_generate_id(c_);
    w->style = window.style;
    w->surface = window.surface;
    w->client = window.client;
    w->parent = connection_->root();
    const uint32_t mask =
        XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP;
    // No background: nothing flashes before the surface is put there.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, XCB_GRAVITY_NORTH_WEST, kWindowEvents,
                               connection_->colormap()};
    xcb_create_window(c_, connection_->depth(), w->id, connection_->root(), int16_t(window.client.left),
                      int16_t(window.client.top), uint16_t(width(window.client)),
                      uint16_t(height(window.client)), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      connection_->visual(), mask, values);

    const Atoms& atoms = connection_->atoms();
    xcb_icccm_set_wm_class(c_, w->id, uint32_t(wmClass_.size()), wmClass_.data());
    xcb_atom_t protocols[] = {atoms.WM_DELETE_WINDOW, atoms._NET_WM_PING};
    xcb_icccm_set_wm_protocols(c_, w->id, atoms.WM_PROTOCOLS, 2, protocols);
    const uint32_t pid = uint32_t(getpid());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, atoms._NET_WM_PID, XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_icccm_set_wm_client_machine(c_, w->id, XCB_ATOM_STRING, 8, uint32_t(host_.size()), host_.data());
    xcb_window_t owner = 0;
    if (window.owner)
        if (auto o = find(window.owner)) owner = o->id;
    if (owner) xcb_icccm_set_wm_transient_for(c_, w->id, owner);
    const bool dialog = owner || (window.exStyle & WS_EX_DLGMODALFRAME);
    const xcb_atom_t type = dialog ? atoms._NET_WM_WINDOW_TYPE_DIALOG : atoms._NET_WM_WINDOW_TYPE_NORMAL;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, atoms._NET_WM_WINDOW_TYPE, XCB_ATOM_ATOM, 32, 1,
                        &type);
    if (owner) {
        const xcb_atom_t modal = atoms._NET_WM_STATE_MODAL;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, atoms._NET_WM_STATE, XCB_ATOM_ATOM, 32, 1,
                            &modal);
    }
    xcb_icccm_wm_hints_t hints{};
    xcb_icccm_wm_hints_set_input(&hints, 1);
    xcb_icccm_wm_hints_set_normal(&hints);
    xcb_icccm_set_wm_hints(c_, w->id, &hints);
    setSizeHints(*w, width(window.client), height(window.client), window.positionChosen, window.client.left,
                 window.client.top);

    uint32_t motif[5] = {kMwmHintsFunctions | kMwmHintsDecorations, 0, 0, 0, 0};
    const DWORD style = window.style;
    if (!undecorated(style)) {
        motif[1] = kMwmFuncMove;
        motif[2] = kMwmDecorBorder | kMwmDecorTitle;
        if (style & WS_SYSMENU) motif[1] |= kMwmFuncClose, motif[2] |= kMwmDecorMenu;
        if (style & WS_MINIMIZEBOX) motif[1] |= kMwmFuncMinimize, motif[2] |= kMwmDecorMinimize;
        if (style & WS_THICKFRAME) motif[1] |= kMwmFuncResize, motif[2] |= kMwmDecorResize;
        if ((style & WS_MAXIMIZEBOX) && (style & WS_THICKFRAME))
            motif[1] |= kMwmFuncMaximize, motif[2] |= kMwmDecorMaximize;
    } else {
        motif[1] = kMwmFuncMove | kMwmFuncClose | kMwmFuncMinimize;
    }
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, atoms._MOTIF_WM_HINTS, atoms._MOTIF_WM_HINTS, 32, 5,
                        motif);
    setTitle(w->id, window.title);
    w->image = std::make_unique<WindowImage>(*connection_, w->id);
    bool quit;
    {
        std::lock_guard g(lock_);
        byHandle_[w->hwnd] = w;
        byId_[w->id] = w;
        // Under the same lock as displayLost's round: a window made before it is found there, one
        // made after it is told here, so no thread is left to the ending grace.
        quit = quitPosted_ && toldToQuit_.insert(w->threadId).second;
    }
    if (quit) PostThreadMessageW(w->threadId, WM_QUIT, 1, 0);
    if (window.bigIcon || window.smallIcon) iconChanged(window.hwnd, window.bigIcon, window.smallIcon);
    connection_->flush();
}

void Presenter::destroyed(HWND hwnd) {
    std::shared_ptr<Window> w;
    {
        std::lock_guard g(lock_);
        auto found = byHandle_.find(hwnd);
        if (found == byHandle_.end()) return;
        w = found->second;
        byHandle_.erase(found);
        byId_.erase(w->id);
    }
    // The image goes with the last holder: the presenter thread may be redrawing from it.
    if (w->surface) w->image->release(*w->surface);
    xcb_destroy_window(c_, w->id);
    connection_->flush();
}

void Presenter::setTitle(xcb_window_t id, const std::u16string& title) {
    const Atoms& atoms = connection_->atoms();
    const std::string utf8 = titleText(title, kTitleBytes);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atoms._NET_WM_NAME, atoms.UTF8_STRING, 8,
                        uint32_t(utf8.size()), utf8.data());
    // WM_NAME is Latin-1 text; a title beyond it goes as UTF-8 there too, as is common.
    const bool latin1 = std::all_of(title.begin(), title.end(), [](char16_t c) { return c <= 0xFF; });
    if (latin1) {
        std::string narrow(title.begin(), title.begin() + std::min(title.size(), kTitleBytes));
        xcb_icccm_set_wm_name(c_, id, XCB_ATOM_STRING, 8, uint32_t(narrow.size()), narrow.data());
    } else {
        xcb_icccm_set_wm_name(c_, id, atoms.UTF8_STRING, 8, uint32_t(utf8.size()), utf8.data());
    }
}

void Presenter::titleChanged(HWND hwnd, const std::u16string& title) {
    if (auto w = find(hwnd)) {
        setTitle(w->id, title);
        connection_->flush();
    }
}

void Presenter::iconChanged(HWND hwnd, HICON big, HICON small) {
    auto w = find(hwnd);
    if (!w) return;
    // Width, height and the pixels of each size, the big one first; a size that would make the
    // request longer than the server takes is left out (32 bytes for the request's own fields).
    const size_t roomWords = (connection_->maxRequestBytes() - 32) / 4;
    std::vector<uint32_t> data;
    for (HICON icon : {big, small == big ? nullptr : small}) {
        if (!icon) continue;
        auto image = User::Icons::iconImage(icon);
        if (!image || image->width <= 0 || image->height <= 0) continue;
        if (2 + image->argb.size() > roomWords - data.size()) continue;
        data.push_back(uint32_t(image->width));
        data.push_back(uint32_t(image->height));
        data.insert(data.end(), image->argb.begin(), image->argb.end());
    }
    const xcb_atom_t property = connection_->atoms()._NET_WM_ICON;
    if (data.empty())
        xcb_delete_property(c_, w->id, property);
    else
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, property, XCB_ATOM_CARDINAL, 32,
                            uint32_t(data.size()), data.data());
    connection_->flush();
}

xcb_cursor_t Presenter::cursorFor(HCURSOR cursor) {
    if (!cursor) {
        std::lock_guard g(lock_);
        if (!blankCursor_) {
            xcb_pixmap_t empty = xcb_generate_id(c_);
            xcb_create_pixmap(c_, 1, empty, connection_->root(), 1, 1);
            blankCursor_ = xcb_generate_id(c_);
            xcb_create_cursor(c_, blankCursor_, empty, empty, 0, 0, 0, 0, 0, 0, 0, 0);
            xcb_free_pixmap(c_, empty);
        }
        return blankCursor_;
    }
    const char* themeName = User::Icons::cursorName(cursor);
    const std::string name = themeName ? themeName : "left_ptr";
    auto cached = [&]() -> std::optional<xcb_cursor_t> {
        std::lock_guard g(lock_);
        auto found = cursors_.find(name);
        return found == cursors_.end() ? std::nullopt : std::optional(found->second);
    };
    if (auto id = cached()) return *id;
    // The theme's files may be slow to read (a network folder, a FIFO): the presenter thread must
    // go on answering meanwhile.
    std::lock_guard loading(cursorLoading_);
    if (auto id = cached()) return *id;
    const xcb_cursor_t id = cursorContext_ ? xcb_cursor_load_cursor(cursorContext_, name.c_str()) : 0;
    std::lock_guard g(lock_);
    cursors_[name] = id;
    return id;
}

void Presenter::cursorChanged(HWND hwnd, HCURSOR cursor) {
    auto w = find(hwnd);
    if (!w) return;
    const uint32_t id = cursorFor(cursor);
    xcb_change_window_attributes(c_, w->id, XCB_CW_CURSOR, &id);
    connection_->flush();
}

void Presenter::setSizeHints(const Window& w, int width, int height, bool positionChosen, int x, int y) {
    xcb_size_hints_t hints{};
    if (positionChosen) xcb_icccm_size_hints_set_position(&hints, 0, x, y);
    xcb_icccm_size_hints_set_size(&hints, 0, width, height);
    if (fixedSize(w.style)) {
        xcb_icccm_size_hints_set_min_size(&hints, width, height);
        xcb_icccm_size_hints_set_max_size(&hints, width, height);
    }
    xcb_icccm_set_wm_normal_hints(c_, w.id, &hints);
}

void Presenter::sendToRoot(xcb_window_t window, xcb_atom_t type, uint32_t d0, uint32_t d1, uint32_t d2,
                           uint32_t d3) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = type;
    e.data.data32[0] = d0;
    e.data.data32[1] = d1;
    e.data.data32[2] = d2;
    e.data.data32[3] = d3;
    xcb_send_event(c_, 0, connection_->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&e));
}

void Presenter::activate(Window& w) {
    const Atoms& atoms = connection_->atoms();
    if (connection_->hasWindowManager()) {
        // Source 2: asked for on the user's behalf (another start of the program, a click).
        sendToRoot(w.id, atoms._NET_ACTIVE_WINDOW, 2, XCB_CURRENT_TIME, 0);
    } else if (w.mapped) {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, w.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_PARENT, w.id, XCB_CURRENT_TIME);
    }
}

void Presenter::setWmState(Window& w, ShowState state) {
    const Atoms& atoms = connection_->atoms();
    const bool maximized = state == ShowState::Maximized;
    if (w.mapped) {
        sendToRoot(w.id, atoms._NET_WM_STATE, maximized ? kNetWmStateAdd : kNetWmStateRemove,
                   atoms._NET_WM_STATE_MAXIMIZED_VERT, atoms._NET_WM_STATE_MAXIMIZED_HORZ, 2);
    } else if (maximized) {
        const xcb_atom_t both[] = {atoms._NET_WM_STATE_MAXIMIZED_VERT, atoms._NET_WM_STATE_MAXIMIZED_HORZ};
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, w.id, atoms._NET_WM_STATE, XCB_ATOM_ATOM, 32, 2, both);
    }
}

void Presenter::showStateChanged(HWND hwnd, ShowState state, bool activateIt) {
    auto w = find(hwnd);
    if (!w) return;
    const Atoms& atoms = connection_->atoms();
    ShowState before;
    {
        std::lock_guard g(w->fields);
        before = w->state;
        w->state = state;
    }
    switch (state) {
    case ShowState::Hidden:
        if (w->mapped) {
            xcb_unmap_window(c_, w->id);
            // Withdrawn, as the window manager is to be told (a synthetic UnmapNotify).
            xcb_unmap_notify_event_t e{};
            e.response_type = XCB_UNMAP_NOTIFY;
            e.event = connection_->root();
            e.window = w->id;
            xcb_send_event(c_, 0, connection_->root(),
                           XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                           reinterpret_cast<const char*>(&e));
            w->mapped = false;
        }
        break;
    case ShowState::Minimized:
        if (w->mapped) {
            sendToRoot(w->id, atoms.WM_CHANGE_STATE, kIconicState);
        } else {
            xcb_icccm_wm_hints_t hints{};
            xcb_icccm_wm_hints_set_input(&hints, 1);
            xcb_icccm_wm_hints_set_iconic(&hints);
            xcb_icccm_set_wm_hints(c_, w->id, &hints);
            xcb_map_window(c_, w->id);
            w->mapped = true;
        }
        break;
    case ShowState::Normal:
    case ShowState::Maximized:
        if (before == ShowState::Maximized || state == ShowState::Maximized) setWmState(*w, state);
        if (!w->mapped || before == ShowState::Minimized) {
            if (!w->mapped) {
                // Shown without activation: a user time of 0 asks the window manager not to
                // give it the focus.
                if (!activateIt) {
                    const uint32_t zero = 0;
                    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w->id, atoms._NET_WM_USER_TIME,
                                        XCB_ATOM_CARDINAL, 32, 1, &zero);
                }
                xcb_icccm_wm_hints_t hints{};
                xcb_icccm_wm_hints_set_input(&hints, 1);
                xcb_icccm_wm_hints_set_normal(&hints);
                xcb_icccm_set_wm_hints(c_, w->id, &hints);
            }
            xcb_map_window(c_, w->id);
            w->mapped = true;
        }
        if (activateIt) activate(*w);
        break;
    }
    connection_->flush();
}

void Presenter::moved(HWND hwnd, const RECT& window, const RECT& client) {
    (void)window; // the X window is the client area; the window manager draws the frame
    auto w = find(hwnd);
    if (!w) return;
    bool resized;
    {
        std::lock_guard g(w->fields);
        resized = width(client) != width(w->client) || height(client) != height(w->client);
        w->client = client;
    }
    if (resized) setSizeHints(*w, width(client), height(client), true, client.left, client.top);
    const uint32_t values[] = {uint32_t(int32_t(client.left)), uint32_t(int32_t(client.top)),
                               uint32_t(width(client)), uint32_t(height(client))};
    xcb_configure_window(c_, w->id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    connection_->flush();
}

void Presenter::raised(HWND hwnd, bool activateIt) {
    auto w = find(hwnd);
    if (!w) return;
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, w->id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (activateIt) activate(*w);
    connection_->flush();
}

void Presenter::present(HWND hwnd, const std::vector<RECT>& changed) {
    auto w = find(hwnd);
    if (!w || !w->surface) return;
    std::vector<PixelRect> rects;
    rects.reserve(changed.size());
    for (const RECT& r : changed)
        rects.push_back({r.left, r.top, r.right, r.bottom});
    w->image->present(*w->surface, rects);
}

void Presenter::captureChanged(HWND holder) {
    if (!holder) {
        xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    } else if (auto w = find(holder)) {
        xcb_grab_pointer(c_, 1, w->id,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                             XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                             XCB_EVENT_MASK_LEAVE_WINDOW,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    }
    connection_->flush();
}

void Presenter::cursorPositionSet(POINT screen) {
    xcb_warp_pointer(c_, XCB_NONE, connection_->root(), 0, 0, 0, 0, int16_t(screen.x), int16_t(screen.y));
    connection_->flush();
}

void Presenter::sync() {
    // One round trip covers every request sent before it, the windows' last puts included.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    connection_->handOverEvents();
}

uint32_t Presenter::xWindowOf(HWND hwnd) {
    auto w = find(hwnd);
    return w ? w->id : 0;
}

// ---- from the X server ----------------------------------------------------------------------------

void Presenter::run() {
    bool ended = false;
    for (;;) {
        // The presenter thread sleeps in poll(), not inside XCB: a window thread waiting for a
        // reply then reads it itself, with no hop through this thread.
        auto events = connection_->takeEvents(true);
        for (xcb_generic_event_t* event : events) {
            handle(event);
            std::free(event);
        }
        // Once the program is told, this thread waits to be closed like any other.
        if (!ended && connection_->isLost()) {
            displayLost();
            ended = true;
        }
        if (stopping_) return;
        // Handling may have waited for replies and so read more events: look again first.
        if (events.empty()) connection_->waitForEvents();
    }
}

void Presenter::displayLost() {
    connection_->lost(); // says so, if no other thread has
    // The program ends through its own message loops, as on any quit, so that what its threads
    // are doing ends as it would then; its exit code is 1 whatever its main returns.
    Kernel::endProcessWith(1, std::chrono::milliseconds(g_endingGraceMillis.load()));
    std::vector<DWORD> threads;
    {
        std::lock_guard g(lock_);
        quitPosted_ = true;
        for (auto& [hwnd, w] : byHandle_)
            if (toldToQuit_.insert(w->threadId).second) threads.push_back(w->threadId);
    }
    for (DWORD thread : threads)
        PostThreadMessageW(thread, WM_QUIT, 1, 0);
}

POINT Presenter::screenPoint(Window& w, int16_t x, int16_t y) {
    // Through the window system's own idea of where the client area is, so that the window
    // procedure sees the point X reported relative to the window.
    std::lock_guard g(w.fields);
    return POINT{w.client.left + x, w.client.top + y};
}

void Presenter::handle(const xcb_generic_event_t* event) {
    const uint8_t type = event->response_type & 0x7F;
    switch (type) {
    case 0: // an error of a request that wanted no reply: the window is gone, say; nothing to do
        return;
    case XCB_EXPOSE:
        expose(*reinterpret_cast<const xcb_expose_event_t*>(event));
        return;
    case XCB_MOTION_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_motion_notify_event_t*>(event);
        if (auto w = find(e.event)) User::Input::pointerMoved(screenPoint(*w, e.event_x, e.event_y), w->hwnd);
        return;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto& e = *reinterpret_cast<const xcb_button_press_event_t*>(event);
        auto w = find(e.event);
        if (!w) return;
        const bool down = type == XCB_BUTTON_PRESS;
        const POINT pt = screenPoint(*w, e.event_x, e.event_y);
        switch (e.detail) {
        case 1:
            User::Input::pointerButton(MouseButton::Left, down, pt, w->hwnd);
            break;
        case 2:
            User::Input::pointerButton(MouseButton::Middle, down, pt, w->hwnd);
            break;
        case 3:
            User::Input::pointerButton(MouseButton::Right, down, pt, w->hwnd);
            break;
        case 4: // the wheel: one notch a press, its release means nothing
        case 5:
            if (down) User::Input::wheel(e.detail == 4 ? WHEEL_DELTA : -WHEEL_DELTA, false, pt, w->hwnd);
            break;
        case 6:
        case 7:
            if (down) User::Input::wheel(e.detail == 7 ? WHEEL_DELTA : -WHEEL_DELTA, true, pt, w->hwnd);
            break;
        case 8:
            User::Input::pointerButton(MouseButton::X1, down, pt, w->hwnd);
            break;
        case 9:
            User::Input::pointerButton(MouseButton::X2, down, pt, w->hwnd);
            break;
        }
        return;
    }
    case XCB_ENTER_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_enter_notify_event_t*>(event);
        if (auto w = find(e.event)) User::Input::pointerMoved(screenPoint(*w, e.event_x, e.event_y), w->hwnd);
        return;
    }
    case XCB_LEAVE_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_leave_notify_event_t*>(event);
        if (e.detail == XCB_NOTIFY_DETAIL_INFERIOR || e.mode == XCB_NOTIFY_MODE_UNGRAB) return;
        if (auto w = find(e.event)) User::Input::pointerLeft(w->hwnd);
        return;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto& e = *reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (find(e.event)) User::Input::key(keyboard_.keyEvent(e.detail, type == XCB_KEY_PRESS));
        return;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
        auto& e = *reinterpret_cast<const xcb_focus_in_event_t*>(event);
        // Back from another client or a grab: what was let go meanwhile never came here.
        if (type == XCB_FOCUS_IN && e.detail != XCB_NOTIFY_DETAIL_POINTER && find(e.event)) keyboard_.focusIn();
        // Grabs of the keyboard (a window manager's key binding) move no focus; nor does the
        // pointer's window when the focus is the root.
        if (e.mode == XCB_NOTIFY_MODE_GRAB || e.mode == XCB_NOTIFY_MODE_UNGRAB ||
            e.detail == XCB_NOTIFY_DETAIL_POINTER || e.detail == XCB_NOTIFY_DETAIL_INFERIOR)
            return;
        if (auto w = find(e.event)) User::Input::focusChanged(w->hwnd, type == XCB_FOCUS_IN);
        return;
    }
    case XCB_CONFIGURE_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (e.window == connection_->root())
            refreshDesktop(true);
        else
            configureNotify(e);
        return;
    }
    case XCB_REPARENT_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (auto w = find(e.window)) w->parent = e.parent;
        return;
    }
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
        return; // WM_STATE tells whether the window manager iconified it
    case XCB_PROPERTY_NOTIFY: {
        auto& e = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
        const Atoms& atoms = connection_->atoms();
        if (e.window == connection_->root()) {
            if (e.atom == atoms._NET_WORKAREA) refreshDesktop(true);
        } else if (e.atom == atoms.WM_STATE || e.atom == atoms._NET_WM_STATE) {
            if (auto w = find(e.window)) stateChanged(*w);
        }
        return;
    }
    case XCB_CLIENT_MESSAGE:
        clientMessage(*reinterpret_cast<const xcb_client_message_event_t*>(event));
        return;
    default:
        break;
    }
    if (connection_->randrEventBase() &&
        (type == connection_->randrEventBase() + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
         type == connection_->randrEventBase() + XCB_RANDR_NOTIFY)) {
        refreshDesktop(true);
        return;
    }
    if (connection_->xkbEventBase() && type == connection_->xkbEventBase()) keyboardEvent(event);
}

void Presenter::expose(const xcb_expose_event_t& e) {
    auto w = find(e.window);
    if (!w || !w->surface) return;
    w->exposed.push_back({e.x, e.y, e.x + e.width, e.y + e.height});
    if (e.count > 0) return; // more of the same exposure follows
    std::vector<PixelRect> rects;
    rects.swap(w->exposed);
    w->image->expose(*w->surface, rects);
}

void Presenter::configureNotify(const xcb_configure_notify_event_t& e) {
    auto w = find(e.window);
    if (!w) return;
    int x = e.x, y = e.y;
    // A real event under a window manager's frame is relative to the frame; its synthetic ones
    // (and all events without a frame) are relative to the root.
    if (!(e.response_type & 0x80) && w->parent != connection_->root()) {
        Reply<xcb_translate_coordinates_reply_t> reply(xcb_translate_coordinates_reply(
            c_, xcb_translate_coordinates(c_, w->id, connection_->root(), 0, 0), nullptr));
        if (!reply) return;
        x = reply->dst_x;
        y = reply->dst_y;
    }
    const RECT client{x, y, x + e.width, y + e.height};
    ShowState state;
    {
        std::lock_guard g(w->fields);
        if (sameRect(client, w->client)) return;
        w->client = client;
        state = w->state;
    }
    User::Input::configured(w->hwnd, client, state);
}

void Presenter::stateChanged(Window& w) {
    const Atoms& atoms = connection_->atoms();
    auto stateCookie = xcb_get_property(c_, 0, w.id, atoms.WM_STATE, atoms.WM_STATE, 0, 2);
    auto netCookie = xcb_get_property(c_, 0, w.id, atoms._NET_WM_STATE, XCB_ATOM_ATOM, 0, 32);
    Reply<xcb_get_property_reply_t> wmState(xcb_get_property_reply(c_, stateCookie, nullptr));
    Reply<xcb_get_property_reply_t> netState(xcb_get_property_reply(c_, netCookie, nullptr));
    if (!wmState || xcb_get_property_value_length(wmState.get()) < 4) return; // not managed (yet)
    const uint32_t icccm = *static_cast<const uint32_t*>(xcb_get_property_value(wmState.get()));
    bool vertical = false, horizontal = false;
    if (netState) {
        auto* atomsSet = static_cast<const xcb_atom_t*>(xcb_get_property_value(netState.get()));
        const int n = xcb_get_property_value_length(netState.get()) / 4;
        for (int i = 0; i < n; ++i) {
            vertical |= atomsSet[i] == atoms._NET_WM_STATE_MAXIMIZED_VERT;
            horizontal |= atomsSet[i] == atoms._NET_WM_STATE_MAXIMIZED_HORZ;
        }
    }
    RECT client;
    ShowState state;
    {
        std::lock_guard g(w.fields);
        state = icccm == kIconicState    ? ShowState::Minimized
                : icccm != kNormalState  ? w.state
                : vertical && horizontal ? ShowState::Maximized
                                         : ShowState::Normal;
        if (state == w.state || w.state == ShowState::Hidden) return;
        w.state = state;
        client = w.client;
    }
    User::Input::configured(w.hwnd, client, state);
}

void Presenter::clientMessage(const xcb_client_message_event_t& e) {
    const Atoms& atoms = connection_->atoms();
    if (e.type != atoms.WM_PROTOCOLS || e.format != 32) return;
    const xcb_atom_t protocol = e.data.data32[0];
    if (protocol == atoms._NET_WM_PING) {
        // Back to the root at once while the window's thread is busy or asleep, not while it is
        // hung.
        if (auto w = find(e.window); w && !User::retrievesMessages(w->threadId, kHungAfterMicros)) return;
        xcb_client_message_event_t pong = e;
        pong.response_type = XCB_CLIENT_MESSAGE;
        pong.window = connection_->root();
        xcb_send_event(c_, 0, connection_->root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&pong));
        connection_->flush();
    } else if (protocol == atoms.WM_DELETE_WINDOW) {
        if (auto w = find(e.window)) closeRequested(w->hwnd);
    }
}

void Presenter::keyboardEvent(const xcb_generic_event_t* event) {
    // Every XKB event shares the second byte: its own type.
    const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
    if (xkbType == XCB_XKB_STATE_NOTIFY) {
        auto& e = *reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event);
        keyboard_.updateState(e.baseMods, e.latchedMods, e.lockedMods, e.baseGroup, e.latchedGroup,
                              e.lockedGroup);
    } else if (xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkbType == XCB_XKB_MAP_NOTIFY) {
        keyboard_.reload();
    }
}

// ---- the desktop ------------------------------------------------------------------------------------

void Presenter::refreshDesktop(bool announce) {
    const xcb_screen_t& screen = connection_->screen();
    DesktopFacts facts;
    facts.virtualScreen = RECT{0, 0, screen.width_in_pixels, screen.height_in_pixels};
    // The root's size may have changed since the connection was made.
    Reply<xcb_get_geometry_reply_t> root(
        xcb_get_geometry_reply(c_, xcb_get_geometry(c_, connection_->root()), nullptr));
    if (root) facts.virtualScreen = RECT{0, 0, root->width, root->height};
    RECT work = facts.virtualScreen;
    auto workCookie = xcb_get_property(c_, 0, connection_->root(), connection_->atoms()._NET_WORKAREA,
                                       XCB_ATOM_CARDINAL, 0, 4);
    Reply<xcb_get_property_reply_t> workArea(xcb_get_property_reply(c_, workCookie, nullptr));
    if (workArea && xcb_get_property_value_length(workArea.get()) >= 16) {
        auto* v = static_cast<const uint32_t*>(xcb_get_property_value(workArea.get()));
        work = RECT{LONG(v[0]), LONG(v[1]), LONG(v[0] + v[2]), LONG(v[1] + v[3])};
    }
    if (connection_->hasRandr()) {
        Reply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c_, xcb_randr_get_monitors(c_, connection_->root(), 1), nullptr));
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                Windowing::Monitor m;
                m.monitor =
                    RECT{it.data->x, it.data->y, it.data->x + it.data->width, it.data->y + it.data->height};
                // The desktop's work area, where it lies on this monitor.
                m.work = RECT{std::max(m.monitor.left, work.left), std::max(m.monitor.top, work.top),
                              std::min(m.monitor.right, work.right), std::min(m.monitor.bottom, work.bottom)};
                if (m.work.left >= m.work.right || m.work.top >= m.work.bottom) m.work = m.monitor;
                m.primary = it.data->primary;
                facts.monitors.push_back(m);
            }
        }
    }
    if (facts.monitors.empty()) facts.monitors.push_back({facts.virtualScreen, work, true});
    if (std::none_of(facts.monitors.begin(), facts.monitors.end(), [](auto& m) { return m.primary; }))
        facts.monitors.front().primary = true;
    for (auto& m : facts.monitors)
        if (m.primary) facts.screen = m.monitor;
    facts.bitsPerPixel = 32;
    if (announce)
        User::Input::desktopChanged(facts);
    else
        User::setDesktopFacts(facts);
}

} // namespace

std::shared_ptr<User::Presenter> makePresenter(const std::string& display, std::string& why) {
    auto connection = Connection::open(display.empty() ? nullptr : display.c_str(), why);
    return connection ? std::make_shared<Presenter>(std::move(connection)) : nullptr;
}

bool presenterAvailable() {
    return User::presenterForMessageBox()->onDisplay();
}

bool presenterOnDisplay() {
    return presenterAvailable();
}

void syncPresenter() {
    if (auto p = std::dynamic_pointer_cast<Presenter>(User::presenter())) p->sync();
}

uint32_t xWindowOf(HWND hwnd) {
    auto p = std::dynamic_pointer_cast<Presenter>(User::presenter());
    return p ? p->xWindowOf(hwnd) : 0;
}

void closePresenter() {
    User::installPresenter(nullptr);
}

bool openPresenter(const std::string& display) {
    std::string why;
    auto presenter = makePresenter(display, why);
    if (presenter) User::installPresenter(presenter);
    return presenter != nullptr;
}

void setEndingGrace(std::chrono::milliseconds grace) {
    g_endingGraceMillis = grace.count();
}

} // namespace Bk::Platform::X11

// Linked in by name (platform/CMakeLists.txt), so that the registration below is part of every
// program even though nothing calls into this file first.
extern "C" const bool bk_x11_presenter_registered = [] {
    Bk::Platform::User::setDisplayPresenterFactory(&Bk::Platform::X11::makePresenter);
    return true;
}();
