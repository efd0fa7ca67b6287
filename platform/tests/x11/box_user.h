// Plays the user of the message boxes that appear on the test program's X server: waits for each
// caption's box to be shown and answers them, in the order given, with keys or a click.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/x_client.h"

namespace Bk::Platform::X11::Boxes {

// Not a key: a click on the box's last button (right-aligned in the band at the bottom).
inline constexpr uint8_t kClickLastButton = 0;

class BoxUser {
public:
    struct Answer {
        std::string caption;
        std::vector<uint8_t> keys;
        // Run once the box is seen, before it is answered.
        std::function<void()> beforeAnswering = {};
    };
    struct Seen {
        bool shown = false;
        std::vector<uint32_t> type, motif;
    };

    explicit BoxUser(std::vector<Answer> answers) : answers_(std::move(answers)), seen_(answers_.size()) {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(client_.connection(), client_.root(), XCB_CW_EVENT_MASK, &mask);
        client_.sync();
        thread_ = std::thread([this] { run(); });
    }
    ~BoxUser() { thread_.join(); }

    // Read once the box has been answered (after the call that showed it returned).
    const Seen& seen(size_t i) const { return seen_[i]; }

private:
    static std::vector<uint32_t> words(const std::vector<uint8_t>& bytes) {
        std::vector<uint32_t> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    void run() {
        // Every box is up before the first is answered; the guard only ends a test that would hang.
        std::vector<xcb_window_t> boxes(answers_.size(), 0);
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::count(boxes.begin(), boxes.end(), 0u) && std::chrono::steady_clock::now() < guard) {
            xcb_generic_event_t* event = xcb_poll_for_event(client_.connection());
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = reinterpret_cast<xcb_map_notify_event_t*>(event)->window;
                for (size_t i = 0; i < answers_.size(); ++i)
                    if (!boxes[i] && client_.title(window) == answers_[i].caption) boxes[i] = window;
            }
            std::free(event);
        }
        for (size_t i = 0; i < answers_.size(); ++i) {
            if (!boxes[i]) continue;
            seen_[i].shown = client_.viewable(boxes[i]);
            seen_[i].type = words(client_.property(boxes[i], client_.atom("_NET_WM_WINDOW_TYPE")));
            seen_[i].motif = words(client_.property(boxes[i], client_.atom("_MOTIF_WM_HINTS")));
            if (answers_[i].beforeAnswering) answers_[i].beforeAnswering();
            client_.focus(boxes[i]);
            for (uint8_t key : answers_[i].keys) {
                int x, y, width, height;
                if (key != kClickLastButton)
                    client_.key(key);
                else if (client_.geometry(boxes[i], x, y, width, height))
                    client_.click(boxes[i], width - 30, height - 24);
            }
            // Gone before the next is answered, which it may have covered.
            for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                 client_.viewable(boxes[i]) && std::chrono::steady_clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    Client client_{std::getenv("DISPLAY")};
    std::vector<Answer> answers_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

} // namespace Bk::Platform::X11::Boxes
