/*
 * Implements the test X client over xcb: each query sends its request and waits for the reply at
 * once, and the Reply alias frees that reply whichever way the method returns. The reading methods
 * build on one another: find walks topLevels from the top down and checks viewable and title,
 * title reads property under an interned atom, and image and movePointer take the window's screen
 * origin from geometry. Input goes through XTest's fake input in root coordinates, and every input
 * method ends with sync, so the server has handled it before the caller looks at the result.
 * writePng turns an Image into 8-bit RGB rows.
 */
#include "bkplatform/x_client.h"

#include <png.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace Bk::Platform::X11 {

namespace {

// xcb hands each reply to the caller as a malloc'd block; this deleter lets unique_ptr release it
// on every return path.
template <class T> struct FreeReply {
    void operator()(T* p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply<T>>;

} // namespace

bool writePng(const std::string& path, const Image& image) {
    if (image.empty()) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool written = false;
    // One row buffer of 3 bytes per pixel, reused for every row.
    std::vector<uint8_t> row(size_t(image.width) * 3);
    // libpng reports an error by jumping back here, and setjmp then returns nonzero, so written
    // stays false and the cleanup below still runs.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const uint32_t p = image.at(x, y);
                // The channels are split from 0x00RRGGBB: 0x00112233 becomes the bytes 0x11, 0x22,
                // 0x33.
                row[size_t(x) * 3] = uint8_t(p >> 16);
                row[size_t(x) * 3 + 1] = uint8_t(p >> 8);
                row[size_t(x) * 3 + 2] = uint8_t(p);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    // A failing fclose also counts as failure, since data buffered until the close may fail to
    // reach the file.
    return std::fclose(file) == 0 && written;
}

// xcb_connect returns a connection object even when it fails, with its error flag set; root_ then
// stays 0, and otherwise it is the first screen's root.
Client::Client(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (!xcb_connection_has_error(c_)) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

Client::~Client() {
    xcb_disconnect(c_);
}

bool Client::ok() const {
    return !xcb_connection_has_error(c_);
}

// only_if_exists is 0, so the server creates the atom when it is not yet interned; XCB_ATOM_NONE
// when no reply comes.
xcb_atom_t Client::atom(const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads from offset 0 at most 4096 units of 32 bits (16 KiB) of any type; a longer value is cut
// off, and an absent property gives an empty vector.
std::vector<uint8_t> Client::property(xcb_window_t window, xcb_atom_t property) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr));
    if (!r) return {};
    auto* data = static_cast<const uint8_t*>(xcb_get_property_value(r.get()));
    return std::vector<uint8_t>(data, data + xcb_get_property_value_length(r.get()));
}

std::string Client::title(xcb_window_t window) {
    auto bytes = property(window, atom("_NET_WM_NAME"));
    // An empty or absent _NET_WM_NAME falls back to WM_NAME.
    if (bytes.empty()) bytes = property(window, XCB_ATOM_WM_NAME);
    return std::string(bytes.begin(), bytes.end());
}

uint32_t Client::pidOf(xcb_window_t window) {
    auto bytes = property(window, atom("_NET_WM_PID"));
    uint32_t pid = 0;
    // Only a value of exactly 4 bytes, one 32-bit item, is taken; the server delivers 32-bit
    // property data in the client's byte order, so a plain copy gives the number.
    if (bytes.size() == 4) std::memcpy(&pid, bytes.data(), 4);
    return pid;
}

std::vector<xcb_window_t> Client::topLevels() {
    // The server lists the root's children in stacking order, bottom first.
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
    if (!r) return {};
    const xcb_window_t* children = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(r.get()));
}

xcb_window_t Client::find(const std::string& wanted) {
    const auto all = topLevels();
    // Walks backwards so that the topmost matching window wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (viewable(*it) && title(*it) == wanted) return *it;
    return 0;
}

bool Client::viewable(xcb_window_t window) {
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// get_geometry gives a position relative to the parent, so the window's (0, 0) is translated to
// root coordinates to get its place on the screen; width and height do not include the border.
bool Client::geometry(xcb_window_t window, int& x, int& y, int& width, int& height) {
    Reply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
    Reply<xcb_translate_coordinates_reply_t> t(
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr));
    if (!g || !t) return false;
    x = t->dst_x;
    y = t->dst_y;
    width = g->width;
    height = g->height;
    return true;
}

Image Client::image(xcb_window_t window) {
    Image out;
    int x, y, width, height;
    if (!geometry(window, x, y, width, height)) return out;
    // A Z-pixmap of all planes for the whole window; the server refuses it when the window is not
    // viewable or not wholly on the screen, and the reply is then null.
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr));
    // Expects 4 bytes per pixel: a 200 by 100 window must return exactly 80000 bytes, or the image
    // stays empty.
    if (!r || xcb_get_image_data_length(r.get()) != width * height * 4) return out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * size_t(height));
    std::memcpy(out.pixels.data(), xcb_get_image_data(r.get()), out.pixels.size() * 4);
    for (auto& p : out.pixels)
        p &= 0xFFFFFF;
    return out;
}

std::optional<uint32_t> Client::pixel(xcb_window_t window, int x, int y) {
    Reply<xcb_get_image_reply_t> r(xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(x), int16_t(y), 1, 1, ~0u),
        nullptr));
    // The same request for one pixel at (x, y); anything but 4 bytes of data gives nothing.
    if (!r || xcb_get_image_data_length(r.get()) != 4) return std::nullopt;
    uint32_t p;
    std::memcpy(&p, xcb_get_image_data(r.get()), 4);
    return p & 0xFFFFFF;
}

xcb_window_t Client::inputFocus() {
    Reply<xcb_get_input_focus_reply_t> r(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return r ? r->focus : xcb_window_t(XCB_NONE);
}

void Client::movePointer(xcb_window_t window, int x, int y) {
    int ox = 0, oy = 0, w, h;
    // When geometry fails, the origin stays 0, 0 and the point is taken as root coordinates.
    geometry(window, ox, oy, w, h);
    // An absolute motion (detail 0) to the point on the root window.
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(ox + x), int16_t(oy + y),
                        0);
    sync();
}

void Client::click(xcb_window_t window, int x, int y) {
    movePointer(window, x, y);
    // Press and release of button 1 wherever the pointer now is, which the move above has set.
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void Client::key(uint8_t keycode) {
    // A press and a release with no modifiers held.
    xcb_test_fake_input(c_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
}

void Client::focus(xcb_window_t window) {
    // Sets the focus directly, as a window manager would; it reverts to PointerRoot when the
    // window goes away.
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

void Client::requestClose(xcb_window_t window) {
    sendProtocol(window, "WM_DELETE_WINDOW");
}

void Client::sendProtocol(xcb_window_t window, const char* protocol, uint32_t argument) {
    // A format-32 ClientMessage of type WM_PROTOCOLS: the protocol atom in data[0], the timestamp
    // in data[1], and the argument in data[2].
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = window;
    e.type = atom("WM_PROTOCOLS");
    e.data.data32[0] = atom(protocol);
    e.data.data32[1] = XCB_CURRENT_TIME;
    e.data.data32[2] = argument;
    // With an empty event mask and no propagation, the server delivers the event to the client
    // that created the window.
    xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
    sync();
}

void Client::sync() {
    // A round trip: replies come back in order, so once this one arrives, every earlier request
    // has been handled; the reply itself is not needed.
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
}

} // namespace Bk::Platform::X11
