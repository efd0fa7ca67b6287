// Drives the updater program from outside, as its user would: starts it in an environment of its
// own, finds its window on an X display, tells its screens apart by a few pixels of the pictures
// the stylesheet gives them, clicks its buttons through XTest and keeps screenshots.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bkplatform/x_client.h"

namespace Bk::WizardRemote {

namespace X11 = Bk::Platform::X11;

constexpr const char* kWindowTitle = "Dravon MK3 Updater";

enum class Screen { None, Unknown, Connect, UpToDate, UpdateAvailable, Updating, BootFailed, Success, Error };
const char* nameOf(Screen screen);

// A button of the button panel as drawn: its frame and whether it has the focused picture.
struct Button {
    int left = 0, right = 0, top = 0, bottom = 0;
    bool focused = false;
    int textWidth = 0;    // the columns holding dark text pixels
    bool hovered = false; // its text in the colour the pointer over it gives
    int centreX() const { return (left + right) / 2; }
    int centreY() const { return (top + bottom) / 2; }
};

// What the fixed points of a screenshot show.
struct Looks {
    char status = 0;             // colour bar of the information panel: 'r' error, 'g' ok, 'b' info
    std::vector<Button> buttons; // left to right
    bool installedFails = false; // the installed revision is drawn as older than the newest
};
Looks inspect(const X11::Image& image);
Screen classify(const Looks& looks);

// A child process with its own environment.
class Process {
public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The current environment with `set` in place and `drop` removed; output goes to `log` when
    // given. False when it cannot be started.
    bool start(const std::string& program, const std::map<std::string, std::string>& set,
               const std::vector<std::string>& drop = {}, const std::string& log = {});
    pid_t pid() const { return pid_; }
    bool running();
    // The exit status (128 + the signal when killed); nothing on time-out.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    void kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The updater's window on one display.
class Driver {
public:
    // Screenshots go to `folder` (created) as NN-<screen>.png; none when it is empty.
    Driver(const std::string& display, std::string folder);

    bool ok() { return client_.ok(); }
    X11::Client& client() { return client_; }
    xcb_window_t window() const { return window_; }

    // Waits for the updater's window to be shown (that of the process `pid` when given, so that
    // a window of an ended process the server has not yet removed is not taken); 0 on time-out.
    xcb_window_t waitForWindow(std::chrono::milliseconds timeout, pid_t pid = 0);
    // Waits until the window shows one of `wanted`, the same over two looks, saving a screenshot of
    // every screen it sees on the way. Screen::None on time-out, or when the window went away.
    Screen waitFor(std::initializer_list<Screen> wanted, std::chrono::milliseconds timeout);
    Screen current();
    const Looks& looks() const { return looks_; }
    const X11::Image& image() const { return image_; }

    enum class Which { Action, Quit };
    // Clicks the button (`clicks` times in a row: 2 is a double click) and moves the pointer off
    // it, so that later screenshots show no hover. As a user who reads the screen first, it lets
    // the updater's double-click time pass: the wizard ignores a click that soon after a change.
    bool press(Which which, int clicks = 1);
    // Points at the QUIT button until it is drawn hovered, which the program does only once it
    // takes input again (after a scan or a fixed wait that held it), then moves the pointer off.
    // False on time-out, or when there is no button to point at.
    bool waitUntilAnswering(std::chrono::milliseconds timeout);
    bool saveScreenshot(const std::string& name);
    const std::vector<std::string>& saved() const { return saved_; }
    const std::string& folder() const { return folder_; }

private:
    bool look();

    X11::Client client_;
    std::string folder_;
    xcb_window_t window_ = 0;
    X11::Image image_;
    Looks looks_;
    Screen lastSaved_ = Screen::None;
    std::vector<std::string> saved_;
};

} // namespace Bk::WizardRemote
