// Windows for the window-system tests: each records every message its procedure receives, from the
// very first one, and may answer some itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/clock.h"
#include "bkplatform/windowing.h"
#include "windows.h"

namespace WindowTesting {

using Answer = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

inline const char16_t* const kPlain = u"BkPlainTestWindow";
inline const char16_t* const kDoubleClicks = u"BkDoubleClickTestWindow";

// One message as the window procedure received it, kept in arrival order for each window.
struct Record {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// A process-wide store shared by every test window. It holds a message log and a bound answer for
// each HWND, plus pending answers for each thread, all behind one mutex, so procedures running on
// any thread can record.
class Recorder {
public:
    // A function-local static created on first use and shared by all tests; the fixture calls
    // clear() between tests.
    static Recorder& instance() {
        static Recorder r;
        return r;
    }
    void add(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
        std::lock_guard g(lock_);
        records_[hwnd].push_back({m, w, l});
    }
    std::vector<Record> take(HWND hwnd) {
        std::lock_guard g(lock_);
        // Hands over the window's log and leaves it empty, so each take returns only the messages
        // since the previous take.
        return std::exchange(records_[hwnd], {});
    }
    void clear() {
        std::lock_guard g(lock_);
        records_.clear();
        // Drops every log and every answer bound to a window.
        answers_.clear();
    }
    // The answer for the next window created on the calling thread.
    void setNext(Answer a) {
        std::lock_guard g(lock_);
        next_[std::this_thread::get_id()] = std::move(a);
    }
    // Answers are bound on first use. The first message a window receives, which can arrive before
    // CreateWindowExW has returned the handle, takes the answer pending for the calling thread.
    // Later calls reuse that binding. A window that finds nothing pending is bound to an empty
    // answer.
    Answer answerFor(HWND hwnd) {
        std::lock_guard g(lock_);
        auto found = answers_.find(hwnd);
        if (found != answers_.end()) return found->second;
        auto pending = next_.find(std::this_thread::get_id());
        Answer a = pending == next_.end() ? Answer{} : std::move(pending->second);
        if (pending != next_.end()) next_.erase(pending);
        answers_[hwnd] = a;
        return a;
    }

private:
    std::mutex lock_;
    std::map<HWND, std::vector<Record>> records_;
    std::map<HWND, Answer> answers_;
    // Keyed by thread, so tests that create windows on several threads do not take each other's
    // answers.
    std::map<std::thread::id, Answer> next_;
};

// Records the message first, then asks the window's answer. A value from the answer is returned as
// it is, and nullopt or an empty answer falls through to DefWindowProcW.
inline LRESULT CALLBACK recordingProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
    auto& r = Recorder::instance();
    r.add(hwnd, m, w, l);
    if (auto answer = r.answerFor(hwnd))
        if (auto result = answer(hwnd, m, w, l)) return *result;
    return DefWindowProcW(hwnd, m, w, l);
}

// The names of the recorded messages, without "WM_", leaving out those a test never cares about.
inline std::vector<std::string> names(const std::vector<Record>& records,
                                      std::initializer_list<UINT> ignored = {WM_GETTEXT, WM_GETICON}) {
    std::vector<std::string> out;
    for (const auto& r : records) {
        // By default WM_GETTEXT and WM_GETICON are left out.
        if (std::find(ignored.begin(), ignored.end(), r.message) != ignored.end()) continue;
        std::string n = Bk::Platform::Windowing::messageName(r.message);
        // Only a leading "WM_" is removed; names without that prefix are kept whole.
        out.push_back(n.rfind("WM_", 0) == 0 ? n.substr(3) : n);
    }
    return out;
}

using Names = std::vector<std::string>;

class WindowSystemTest : public ::testing::Test {
protected:
    // Registers both test classes, one with CS_DBLCLKS, each with recordingProc, so every window a
    // test makes is recorded from its first message on.
    WindowSystemTest() {
        for (auto [name, style] : {std::pair{kPlain, 0u}, std::pair{kDoubleClicks, static_cast<UINT>(CS_DBLCLKS)}}) {
            WNDCLASSW wc{};
            wc.style = style;
            wc.lpfnWndProc = recordingProc;
            wc.lpszClassName = name;
            EXPECT_NE(RegisterClassW(&wc), 0);
        }
    }
    ~WindowSystemTest() override {
        // Only windows still alive are destroyed. Pumping then handles what destruction posted,
        // the queue is drained, and only after that are the classes unregistered, because a class
        // cannot be unregistered while windows of that class exist.
        for (HWND w : created_)
            if (IsWindow(w)) DestroyWindow(w);
        Bk::Platform::Windowing::pumpUntilIdle();
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}
        EXPECT_TRUE(UnregisterClassW(kPlain, nullptr));
        EXPECT_TRUE(UnregisterClassW(kDoubleClicks, nullptr));
        // Clearing drops the answers, some of which hold references to the finished test's locals.
        Recorder::instance().clear();
        Bk::Platform::Windowing::resetDesktopFacts();
    }

    HWND make(DWORD style, RECT r, Answer answer = {}, HWND parent = nullptr, const char16_t* cls = kPlain,
              DWORD exStyle = 0) {
        // The answer is set for this thread just before creation, so the new window's first
        // message takes it.
        Recorder::instance().setNext(std::move(answer));
        // Width and height come from the rectangle: {100, 50, 500, 350} gives a 400 by 300 window
        // at (100, 50).
        HWND w = CreateWindowExW(exStyle, cls, u"test", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
                                 nullptr, nullptr, nullptr);
        // Only windows that were created are kept for the destructor to destroy.
        if (w) created_.push_back(w);
        return w;
    }
    std::vector<Record> take(HWND hwnd) { return Recorder::instance().take(hwnd); }
    // Returns the message names received since the last take, with the ignored messages left out.
    Names taken(HWND hwnd, std::initializer_list<UINT> ignored = {WM_GETTEXT, WM_GETICON}) {
        return names(take(hwnd), ignored);
    }

    std::vector<HWND> created_;
};

inline POINT pt(LONG x, LONG y) {
    return POINT{x, y};
}

} // namespace WindowTesting
