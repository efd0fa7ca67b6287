/*
 * Drives the updater's window from outside through an X client and reads each screen from pixel
 * colours alone. Driver::look grabs the window image, inspect reduces it to Looks (the status bar
 * colour, the buttons found by their frame strokes, and whether the installed revision is marked
 * as older), and classify maps those Looks to a Screen. waitFor polls until a wanted screen is
 * seen twice in a row, and press clicks a button found in a fresh look. Screenshots are numbered
 * in the order they are saved. Process starts the program with an edited environment, then waits
 * for it or kills it.
 */
#include "wizard_remote.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace Bk::WizardRemote {

namespace {

using Clock = std::chrono::steady_clock;

// Compares the three 8-bit channels at bits 16, 8 and 0, and ignores the top byte. For example,
// 0x2E7BB4 and 0x3A89C4 differ by 12 in the first channel, so they are not near at a tolerance of
// 10.
bool near(uint32_t p, uint32_t c, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int((p >> shift) & 0xFF) - int((c >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

bool nearAny(uint32_t p, std::initializer_list<uint32_t> colours, int tolerance) {
    return std::any_of(colours.begin(), colours.end(), [&](uint32_t c) { return near(p, c, tolerance); });
}

// The frame strokes of the button pictures, in every state: plain and focused.
constexpr std::initializer_list<uint32_t> kPlainFrames = {0xADBAC5, 0x8DA3B5, 0x8C9DAB, 0x7D93A6,
                                                          0x7F99AD, 0x6E8BA2, 0xD6DCE1};
constexpr std::initializer_list<uint32_t> kFocusFrames = {0x2E7BB4, 0x2A70A5, 0x286A9C, 0x246293,
                                                          0x3A89C4, 0x3380BA, 0xC8D5DF};
// The frame strokes are matched within 10 per channel.
constexpr int kFrameTolerance = 10;

// The colour bar of the information panel's picture, per background.
constexpr uint32_t kStatusError = 0xD2433F, kStatusOk = 0x2E9E5B, kStatusInfo = 0x2E7BB4;
// The fill of the installed revision's display when it is older than the newest.
constexpr uint32_t kValueFails = 0xFDF1E3;
// A button's text with the pointer over it.
constexpr uint32_t kTextOver = 0x46647A;

// Where the panels lie in the 627x335 client (the body panel's children, top to bottom: the
// firmware panel, the information panel and the button panel), with some room around each.
struct Area {
    int left, top, right, bottom;
};
// The right and bottom bounds are exclusive, and countNear and findButtons clip both to the image
// size.
constexpr Area kFirmwareArea{20, 60, 420, 180};
constexpr Area kStatusBarArea{10, 170, 70, 270};
constexpr Area kButtonArea{20, 262, 607, 330};

// More than the updater's double-click time: 500 ms of its clock, which runs no slower than ours.
constexpr auto kReadingTime = std::chrono::milliseconds(600);

// Scans the button area column by column, left to right. A column counts as a frame edge when at
// least 15 of its pixels have a frame colour, and edge columns that lie within 2 columns of each
// other merge into one edge. Consecutive edges pair into a button when their span is 80 to 140
// columns: edges at 300..301 and 400..401 give a width of 102. When a pair is out of range, the
// left edge is dropped and the right edge is tried with the next one.
std::vector<Button> findButtons(const X11::Image& image) {
    // A button's left and right frame edges are columns of frame colour.
    struct Edge {
        // top starts far below any row and bottom at -1, so the first frame pixel sets both.
        int left, right, plain = 0, focus = 0, top = 1 << 20, bottom = -1;
    };
    std::vector<Edge> edges;
    const int right = std::min(kButtonArea.right, image.width);
    const int bottom = std::min(kButtonArea.bottom, image.height);
    for (int x = kButtonArea.left; x < right; ++x) {
        int plain = 0, focus = 0, top = 1 << 20, last = -1;
        for (int y = kButtonArea.top; y < bottom; ++y) {
            const uint32_t p = image.at(x, y);
            const bool isFocus = nearAny(p, kFocusFrames, kFrameTolerance);
            // The focus colours are tested first, so a pixel near both lists counts as focus.
            const bool isPlain = !isFocus && nearAny(p, kPlainFrames, kFrameTolerance);
            if (!isFocus && !isPlain) continue;
            (isFocus ? focus : plain)++;
            top = std::min(top, y);
            last = y;
        }
        if (plain + focus < 15) continue;
        if (!edges.empty() && x - edges.back().right <= 2) {
            Edge& e = edges.back();
            e.right = x;
            e.plain += plain;
            e.focus += focus;
            e.top = std::min(e.top, top);
            e.bottom = std::max(e.bottom, last);
        } else {
            edges.push_back({x, x, plain, focus, top, last});
        }
    }
    std::vector<Button> buttons;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const int width = edges[i + 1].right - edges[i].left + 1;
        if (width < 80 || width > 140) continue;
        Button b;
        b.left = edges[i].left;
        b.right = edges[i + 1].right;
        b.top = std::min(edges[i].top, edges[i + 1].top);
        b.bottom = std::max(edges[i].bottom, edges[i + 1].bottom);
        // A button is focused when focus-coloured pixels outnumber plain ones over both of its
        // edges.
        b.focused = edges[i].focus + edges[i + 1].focus > edges[i].plain + edges[i + 1].plain;
        // Inside a 5-pixel inset, dark pixels (red and green below 120, blue below 130) mark text,
        // and textWidth spans the first to the last dark column. At least 8 pixels near the hover
        // text colour mark the button as hovered.
        int first = -1, lastText = -1, over = 0;
        for (int x = b.left + 5; x <= b.right - 5; ++x)
            for (int y = b.top + 5; y <= b.bottom - 5; ++y) {
                const uint32_t p = image.at(x, y);
                if (near(p, kTextOver, 12)) ++over;
                if (((p >> 16) & 0xFF) < 120 && ((p >> 8) & 0xFF) < 120 && (p & 0xFF) < 130) {
                    if (first < 0) first = x;
                    lastText = x;
                }
            }
        b.textWidth = first < 0 ? 0 : lastText - first + 1;
        b.hovered = over >= 8;
        buttons.push_back(b);
        // The right edge belongs to this button now, so it must not start the next pair.
        ++i;
    }
    return buttons;
}

// Counts the pixels in the area that lie within the tolerance of the colour on every channel.
int countNear(const X11::Image& image, const Area& area, uint32_t colour, int tolerance) {
    int count = 0;
    for (int y = area.top; y < std::min(area.bottom, image.height); ++y)
        for (int x = area.left; x < std::min(area.right, image.width); ++x)
            if (near(image.at(x, y), colour, tolerance)) ++count;
    return count;
}

} // namespace

const char* nameOf(Screen screen) {
    switch (screen) {
    case Screen::None:
        return "none";
    case Screen::Unknown:
        return "unknown";
    case Screen::Connect:
        return "connect";
    case Screen::UpToDate:
        return "up-to-date";
    case Screen::UpdateAvailable:
        return "update-available";
    case Screen::Updating:
        return "updating";
    case Screen::BootFailed:
        return "boot-failed";
    case Screen::Success:
        return "success";
    case Screen::Error:
        return "error";
    }
    return "?";
}

// The status is whichever bar colour has the most pixels, and only when there are at least 30 of
// them. A tie favours error, then ok. With fewer pixels the status keeps Looks' default, and
// classify then returns Unknown. installedFails needs at least 400 pixels within 4 of the
// older-revision fill.
Looks inspect(const X11::Image& image) {
    Looks looks;
    if (image.empty()) return looks;
    const int error = countNear(image, kStatusBarArea, kStatusError, 30);
    const int ok = countNear(image, kStatusBarArea, kStatusOk, 30);
    const int info = countNear(image, kStatusBarArea, kStatusInfo, 30);
    const int most = std::max({error, ok, info});
    if (most >= 30) looks.status = most == error ? 'r' : most == ok ? 'g' : 'b';
    looks.buttons = findButtons(image);
    looks.installedFails = countNear(image, kFirmwareArea, kValueFails, 4) >= 400;
    return looks;
}

// Red gives BootFailed with two buttons and Error with one. Green with one button gives Success
// when its text is wider than 35 columns, otherwise UpToDate. Blue gives Updating with no buttons,
// and with two buttons gives UpdateAvailable or Connect depending on installedFails. Anything else
// is Unknown.
Screen classify(const Looks& looks) {
    const size_t buttons = looks.buttons.size();
    // "FINISH" is wider than "QUIT" (40 and 30 columns in the wizard's face).
    const bool finish = buttons == 1 && looks.buttons[0].textWidth > 35;
    switch (looks.status) {
    case 'r':
        return buttons == 2 ? Screen::BootFailed : buttons == 1 ? Screen::Error : Screen::Unknown;
    case 'g':
        return buttons == 1 ? (finish ? Screen::Success : Screen::UpToDate) : Screen::Unknown;
    case 'b':
        if (buttons == 0) return Screen::Updating;
        if (buttons == 2) return looks.installedFails ? Screen::UpdateAvailable : Screen::Connect;
        return Screen::Unknown;
    default:
        return Screen::Unknown;
    }
}

// ---- Process -------------------------------------------------------------------------------------

Process::~Process() {
    kill();
}

// The child's environment is the parent's, minus every name in set or drop, with the set entries
// appended. entries owns the strings, so the envp pointers stay valid through the spawn. With a
// log, stdout is opened in append mode and stderr is duplicated onto it. argv holds only the
// program path, and status_ is cleared so wait reports the new child.
bool Process::start(const std::string& program, const std::map<std::string, std::string>& set,
                    const std::vector<std::string>& drop, const std::string& log) {
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (set.count(name) || std::find(drop.begin(), drop.end(), name) != drop.end()) continue;
        entries.push_back(entry);
    }
    for (const auto& [name, value] : set)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
    status_.reset();
    return spawned == 0;
}

// A zero-timeout wait: true until the child has been reaped.
bool Process::running() {
    return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

// Once the child is reaped, its status is cached and returned on every later call. Until then
// waitpid polls with WNOHANG every 5 ms. A normal exit yields the exit code, and a signal yields
// 128 plus the signal number, so SIGKILL (9) gives 137. When the spawn failed, status_ was cleared
// and nullopt comes back.
std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        if (Clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Does nothing once the status is known. Otherwise the blocking waitpid reaps the killed child, so
// none is left behind. The destructor calls this, so a child that was never waited for dies with
// its Process.
void Process::kill() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        status_ = 128 + SIGKILL;
    }
}

// ---- Driver --------------------------------------------------------------------------------------

Driver::Driver(const std::string& display, std::string folder)
    : client_(display), folder_(std::move(folder)) {
    if (!folder_.empty()) std::filesystem::create_directories(folder_);
}

// Rescans the top-level windows every 10 ms, and at least once even with a zero timeout. When
// several windows match, the last one wins. A pid of zero or less skips the pid check, and 0 is
// returned on a timeout.
xcb_window_t Driver::waitForWindow(std::chrono::milliseconds timeout, pid_t pid) {
    const auto end = Clock::now() + timeout;
    do {
        window_ = 0;
        for (xcb_window_t w : client_.topLevels())
            if (client_.viewable(w) && client_.title(w) == kWindowTitle &&
                (pid <= 0 || client_.pidOf(w) == uint32_t(pid)))
                window_ = w;
        if (window_) return window_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < end);
    return 0;
}

// The image and looks are kept for press, waitUntilAnswering and saveScreenshot. The result is
// false when there is no window or it is not viewable.
bool Driver::look() {
    if (!window_ || !client_.viewable(window_)) return false;
    image_ = client_.image(window_);
    looks_ = inspect(image_);
    return !image_.empty();
}

Screen Driver::current() {
    return look() ? classify(looks_) : Screen::None;
}

// Each new screen is saved once, when it first changes. Unknown and None are never accepted as a
// result. The return is None when the window has been destroyed or the timeout runs out.
Screen Driver::waitFor(std::initializer_list<Screen> wanted, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    Screen previous = Screen::None;
    do {
        const Screen now = current();
        // Gone for good only once destroyed: a window may be unmapped for a moment.
        int x, y, width, height;
        if (now == Screen::None && window_ && !client_.geometry(window_, x, y, width, height))
            return Screen::None;
        // A screen counts once two looks agree: a look may fall between two presented rectangles.
        if (now == previous && now != Screen::None && now != Screen::Unknown) {
            if (now != lastSaved_) {
                saveScreenshot(nameOf(now));
                lastSaved_ = now;
            }
            if (std::find(wanted.begin(), wanted.end(), now) != wanted.end()) return now;
        }
        previous = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    } while (Clock::now() < end);
    return Screen::None;
}

// The first wait lets the updater show its screen before the click. Buttons are found left to
// right, so the action button needs exactly two, and QUIT is buttons[0], which is also the only
// button on a one-button screen. The pointer then moves to (2,2) so that no hover look lingers for
// the next look.
bool Driver::press(Which which, int clicks) {
    std::this_thread::sleep_for(kReadingTime);
    if (!look() || looks_.buttons.empty()) return false;
    const auto& buttons = looks_.buttons;
    // The button panel lays out from the right: the action button rightmost, QUIT beside it.
    const Button* b = nullptr;
    if (which == Which::Action && buttons.size() == 2) b = &buttons[1];
    if (which == Which::Quit) b = &buttons[0];
    if (!b) return false;
    for (int i = 0; i < clicks; ++i)
        client_.click(window_, b->centreX(), b->centreY());
    client_.movePointer(window_, 2, 2);
    return true;
}

// Holds the pointer over the leftmost button until its text takes the hover colour, which shows
// that the updater is repainting in answer to input. The pointer is then moved away.
bool Driver::waitUntilAnswering(std::chrono::milliseconds timeout) {
    if (!look() || looks_.buttons.empty()) return false;
    const Button quit = looks_.buttons[0];
    client_.movePointer(window_, quit.centreX(), quit.centreY());
    bool answered = false;
    for (const auto end = Clock::now() + timeout; !answered && Clock::now() < end;) {
        answered = look() && !looks_.buttons.empty() && looks_.buttons[0].hovered;
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    client_.movePointer(window_, 2, 2);
    return answered;
}

// Saves the image from the last look, numbered by the count already saved, so the third save of
// the success screen is "03-success.png". It returns false when there is no folder or no image.
bool Driver::saveScreenshot(const std::string& name) {
    if (folder_.empty() || image_.empty()) return false;
    char number[8];
    std::snprintf(number, sizeof number, "%02zu-", saved_.size() + 1);
    const std::string path = (std::filesystem::path(folder_) / (number + name + ".png")).string();
    if (!X11::writePng(path, image_)) return false;
    saved_.push_back(path);
    return true;
}

} // namespace Bk::WizardRemote
