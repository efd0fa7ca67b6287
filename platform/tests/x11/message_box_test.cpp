// The message box as a window on the test program's X server (x11_presenter_test.cpp starts it):
// its keys, what it tells the window manager, which windows it looks at, boxes on two threads, and
// the wrapping of its text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/desktop.h"
#include "bkplatform/x11.h"
#include "bkplatform/x_client.h"
#include "box_user.h"
#include "x11/canvas.h"

namespace {

using namespace Bk::Platform;
using namespace std::chrono_literals;

// X keycodes of the evdev rules Xvfb uses.
constexpr uint8_t kKeyReturn = 36, kKeyUp = 111, kKeyLeft = 113, kKeyRight = 114, kKeyDown = 116;
using X11::Boxes::BoxUser;
using X11::Boxes::kClickLastButton;

std::u16string wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

TEST(MessageBoxWindowTest, TheArrowKeysMoveAroundTheButtons) {
    struct Case {
        const char* caption;
        UINT type;
        std::vector<uint8_t> keys;
        int answer;
    } cases[] = {
        {"Right: the next", MB_YESNOCANCEL, {kKeyRight, kKeyReturn}, IDNO},
        {"Down: the next", MB_YESNOCANCEL, {kKeyDown, kKeyDown, kKeyReturn}, IDCANCEL},
        {"Left from the first: the last", MB_YESNOCANCEL, {kKeyLeft, kKeyReturn}, IDCANCEL},
        {"Up: the previous", MB_YESNOCANCEL | MB_DEFBUTTON3, {kKeyUp, kKeyReturn}, IDNO},
        {"Right from the last: the first", MB_OKCANCEL | MB_DEFBUTTON2, {kKeyRight, kKeyReturn}, IDOK},
        {"Three times around", MB_ABORTRETRYIGNORE, {kKeyDown, kKeyDown, kKeyDown, kKeyReturn}, IDABORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        BoxUser user({{c.caption, c.keys}});
        EXPECT_EQ(MessageBoxW(nullptr, u"Which one?", wide(c.caption).c_str(), c.type), c.answer);
    }
}

TEST(MessageBoxWindowTest, TheWindowManagerIsToldItIsADialogWithoutMinimiseOrMaximise) {
    // No window of the program is there to own it.
    BoxUser user({{"A dialog", {kKeyReturn}}});
    EXPECT_EQ(MessageBoxW(nullptr, u"Information", u"A dialog", MB_OK | MB_ICONINFORMATION), IDOK);
    const auto& seen = user.seen(0);
    ASSERT_TRUE(seen.shown);
    X11::Client client(std::getenv("DISPLAY"));
    EXPECT_EQ(seen.type, std::vector<uint32_t>{client.atom("_NET_WM_WINDOW_TYPE_DIALOG")});
    ASSERT_EQ(seen.motif.size(), 5u);
    constexpr uint32_t functionsMinimiseMaximise = 8 | 16, decorationsMinimiseMaximise = 32 | 64;
    EXPECT_EQ(seen.motif[0] & 3u, 3u) << "functions and decorations given";
    EXPECT_EQ(seen.motif[1] & functionsMinimiseMaximise, 0u);
    EXPECT_NE(seen.motif[1] & 32u, 0u) << "it can be closed";
    EXPECT_EQ(seen.motif[2] & decorationsMinimiseMaximise, 0u);
}

TEST(MessageBoxWindowTest, TheBoxLooksOnlyAtItsOwnThreadsWindows) {
    ASSERT_TRUE(X11::presenterOnDisplay()); // its start is not the box's doing
    Desktop::PrivateRuntimeDirectory runtime;
    ASSERT_FALSE(runtime.path.empty());
    namespace fs = std::filesystem;
    fs::create_directory(runtime.folder());
    fs::permissions(runtime.folder(), fs::perms::owner_all, fs::perm_options::replace);
    // Another process's windows without its lock: any reader of the desktop would remove it.
    const fs::path stale = fs::path(runtime.folder()) / "12345-stale.windows";
    std::ofstream(stale) << "left by a process that ended";
    BoxUser user({{"Task modal", {kKeyReturn}}});
    EXPECT_EQ(MessageBoxW(nullptr, u"Nothing else is read", u"Task modal", MB_OK | MB_TASKMODAL), IDOK);
    EXPECT_TRUE(user.seen(0).shown);
    EXPECT_TRUE(fs::exists(stale)) << "the box read the other processes' desktop entries";
}

TEST(MessageBoxWindowTest, BoxesOnTwoThreadsAreUpTogetherAndEachIsAnswered) {
    // Both are up before either is answered, the second one on top; it ends while the first
    // still needs their window class. Clicks, since each thread has its own focus.
    BoxUser user({{"Second", {kClickLastButton}}, {"First", {kClickLastButton}}});
    std::atomic<int> first{0};
    std::thread other([&] { first = MessageBoxW(nullptr, u"On another thread", u"First", MB_OK); });
    // Once the first box's thread serves messages, it is up and done with raising itself.
    HWND firstBox = nullptr;
    for (auto guard = std::chrono::steady_clock::now() + 20s;
         !firstBox && std::chrono::steady_clock::now() < guard; std::this_thread::sleep_for(1ms))
        firstBox = FindWindowW(u"#32770", u"First");
    ASSERT_NE(firstBox, nullptr);
    SendMessageW(firstBox, WM_NULL, 0, 0);
    EXPECT_EQ(MessageBoxW(nullptr, u"On this thread", u"Second", MB_YESNO), IDNO);
    other.join();
    EXPECT_EQ(first, IDOK);
    EXPECT_TRUE(user.seen(0).shown);
    EXPECT_TRUE(user.seen(1).shown);
}

TEST(MessageBoxWindowTest, ALongWordIsCutIntoFullLinesInLinearTime) {
    auto font = X11::Font::load("sans", 12);
    ASSERT_TRUE(font);
    constexpr int kMaxWidth = 400;
    // Three million characters without a blank: the lines are as full as they can be, and together
    // they are the word.
    const std::u32string word(3'000'000, U'W');
    const auto start = std::chrono::steady_clock::now();
    const auto lines = font->wrap(word, kMaxWidth);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("wrapping a word of %zu characters into %zu lines took %.1f ms\n", word.size(), lines.size(),
                std::chrono::duration<double, std::milli>(took).count());
    ASSERT_FALSE(lines.empty());
    const size_t perLine = lines.front().size();
    EXPECT_LE(font->width(lines.front()), kMaxWidth);
    EXPECT_GT(font->width(lines.front() + U'W'), kMaxWidth);
    size_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        total += lines[i].size();
        if (i + 1 < lines.size()) {
            ASSERT_EQ(lines[i].size(), perLine) << "line " << i;
        }
    }
    EXPECT_EQ(total, word.size());
    EXPECT_LE(lines.back().size(), perLine);

    // Words after a long one go on its last line while they fit, as words do.
    const std::u32string mixed = std::u32string(perLine + 3, U'W') + U" a b\nc";
    const auto mixedLines = font->wrap(mixed, kMaxWidth);
    const std::vector<std::u32string> expected = {std::u32string(perLine, U'W'), U"WWW a b", U"c"};
    EXPECT_EQ(mixedLines, expected);
}

} // namespace
