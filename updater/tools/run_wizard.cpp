// Runs the updater on a private X server and clicks through a whole update as a user would:
// UPDATE, the success screen, FINISH. Keeps a screenshot of every screen it passed.
//   run_wizard <updater program> <simulator state file> <screenshot folder>
// Exit status 0 when the controller ends on the newest firmware (updated now, or already).
#include <cstdio>
#include <string>

#include "bkplatform/xvfb.h"
#include "wizard_remote.h"

using namespace Bk::WizardRemote;
using namespace std::chrono_literals;

namespace {

// Prints the reason with the screen that a fresh look classifies, saves that look as "last", and
// returns 1 for main to pass on as the exit status.
int fail(const char* what, Driver& driver) {
    std::fprintf(stderr, "run_wizard: %s (last screen seen: %s)\n", what, nameOf(driver.current()));
    driver.saveScreenshot("last");
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means the arguments were wrong, and 1 means any other failure.
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: run_wizard <updater program> <simulator state file> <screenshot folder>\n");
        return 2;
    }
    const std::string program = argv[1], stateFile = argv[2], folder = argv[3];
    Bk::Platform::X11::XvfbServer server;
    // An empty display name means the private X server did not start; its error text says why.
    if (server.display.empty()) {
        std::fprintf(stderr, "run_wizard: %s\n", server.error.c_str());
        return 1;
    }
    Process updater;
    // The updater is given the private display and the simulator state file, and BK_PRESENTER and
    // BK_CLOCK_RATE are removed from the environment it inherits.
    if (!updater.start(program, {{"DISPLAY", server.display}, {"BK_DRAVON_SIM", stateFile}},
                       {"BK_PRESENTER", "BK_CLOCK_RATE"})) {
        std::fprintf(stderr, "run_wizard: cannot start %s\n", program.c_str());
        return 1;
    }
    Driver driver(server.display, folder);
    int result = 0;
    // The window must carry the updater's pid as well as the expected title, so a window left by
    // another client is never taken.
    if (!driver.ok() || !driver.waitForWindow(60s, updater.pid())) {
        std::fprintf(stderr, "run_wizard: the updater's window did not appear\n");
        result = 1;
    } else {
        std::printf("run_wizard: the updater runs on the private display %s\n", server.display.c_str());
        const Screen first =
            driver.waitFor({Screen::UpdateAvailable, Screen::UpToDate, Screen::Connect}, 60s);
        if (first == Screen::UpToDate) {
            std::printf("run_wizard: the controller is already up to date; nothing to update\n");
            driver.press(Driver::Which::Quit);
        } else if (first != Screen::UpdateAvailable) {
            result = fail("no update was offered", driver);
        } else {
            std::printf("run_wizard: an update is offered; UPDATE\n");
            driver.press(Driver::Which::Action);
            const Screen end = driver.waitFor({Screen::Success, Screen::Error, Screen::BootFailed}, 180s);
            if (end != Screen::Success) {
                result = fail("the update did not succeed", driver);
            } else {
                std::printf("run_wizard: the firmware was updated; FINISH\n");
                driver.press(Driver::Which::Quit);
            }
        }
    }
    // On failure the updater is killed. After QUIT or FINISH it must end by itself within 30 s.
    if (result != 0) {
        updater.kill();
    } else if (!updater.wait(30s)) {
        std::fprintf(stderr, "run_wizard: the updater did not end\n");
        result = 1;
    }
    std::printf("run_wizard: screenshots of every screen passed are in %s\n", folder.c_str());
    return result;
}
