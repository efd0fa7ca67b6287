// The updater program itself under a private Xvfb, on a simulated controller with the real clock,
// watched from outside (and, in one of its runs, through its paint log, BK_PAINT_LOG):
// - first frame: from starting the process to its first frame on the server (the first device
//   scan included), and the peak resident memory then; a new process each time;
// - idle: five seconds on the update screen, without and with the paint log: the GUI thread's
//   wake-ups (voluntary context switches) and the CPU time of the process and of that thread;
// - full repaint: the whole client redrawn while the About overlay is shown and hidden: the
//   toolkit draws at its timer tick, then the window's paint presents it; both are counted;
// - wheel step: the same for the progress wheel's damage alone during an update;
// - whole update: from clicking UPDATE to the success screen;
// - click to frame at random moments: the About overlay shown and hidden by clicks that come
//   100 to 300 ms after the last frame, out of step with the program's tick, as a user's do;
// - download: the GUI thread's wake-ups and CPU time while the wheel turns, per 5 s.
// The program repaints only at its tick, 40 ms or more after its last repaint; the same window
// and wizard are then run in this process (wizard_in_process.cpp) to repaint back to back as well
// as 40 ms apart. Every figure is a median over `runs` runs (10 by default).
//   wizard_bench [runs] [updater program]   (the program built beside it by default)
#include <dirent.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bkplatform/xvfb.h"
#include "wizard_in_process.h"
#include "wizard_remote.h"

using namespace Bk::WizardRemote;
using namespace std::chrono_literals;
using WizardBench::Repaints;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 627, kHeight = 335;
constexpr uint32_t kBackground = 0xF2F2F2; // the wizard's background, at its top left corner
// The About button (the logo in the title band) and a point of the overlay away from its panel.
constexpr int kAboutX = 594, kAboutY = 28, kOverlayX = 20, kOverlayY = 20;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Peak resident memory of a process, in MiB.
double peakResidentMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// CPU time (schedstat counts nanoseconds) and how often it went to sleep (voluntary context
// switches), of the GUI thread (the process's first, whose id is the process's) and of all.
struct Cpu {
    double millis = 0, guiMillis = 0;
    long long wakeUps = 0, guiWakeUps = 0;
};
Cpu cpuOf(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    Cpu total;
    for (const auto& task : fs::directory_iterator(tasks)) {
        const bool gui = task.path().filename() == std::to_string(pid);
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns) {
            total.millis += ns / 1e6;
            if (gui) total.guiMillis = ns / 1e6;
        }
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                const long long n = std::atoll(line.c_str() + 24);
                total.wakeUps += n;
                if (gui) total.guiWakeUps = n;
            }
    }
    return total;
}

// A line of the paint log: P a paint with its rectangle, T a timer tick's dispatch.
struct Paint {
    char kind = 0;
    long long start = 0, micros = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    int area() const { return (right - left) * (bottom - top); }
};

std::vector<Paint> readPaints(const std::string& file) {
    std::ifstream in(file);
    std::vector<Paint> all;
    Paint p;
    while (in >> p.kind >> p.start >> p.micros >> p.left >> p.top >> p.right >> p.bottom)
        all.push_back(p);
    return all;
}

// Repaints of the areas `wanted` selects within [from, to]: the tick that drew each (the last
// one before its paint) and the paint, in µs.
template <class Wanted>
Repaints repaintsOf(const std::vector<Paint>& log, long long from, long long to, Wanted wanted) {
    Repaints r;
    const Paint* tick = nullptr;
    for (const Paint& line : log) {
        if (line.kind == 'T') tick = &line;
        if (line.kind != 'P' || line.start < from || line.start > to || !wanted(line.area())) continue;
        r.add(tick ? double(tick->micros) : 0, double(line.micros));
        tick = nullptr;
    }
    return r;
}

size_t countOf(const std::vector<Paint>& log, char kind, long long from) {
    return size_t(std::count_if(log.begin(), log.end(),
                                [&](const Paint& p) { return p.kind == kind && p.start >= from; }));
}

long long steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

struct Bench {
    std::string program, display;
    fs::path home;
    int runs = 10;

    std::map<std::string, std::string> environment(const std::string& state,
                                                   const std::string& paintLog = {}) {
        std::map<std::string, std::string> env{{"DISPLAY", display},
                                               {"HOME", home.string()},
                                               {"XDG_CACHE_HOME", (home / "cache").string()},
                                               {"XDG_CONFIG_HOME", (home / "config").string()},
                                               {"XDG_DATA_HOME", (home / "data").string()},
                                               {"BK_DRAVON_SIM", state}};
        if (!paintLog.empty()) env["BK_PAINT_LOG"] = paintLog;
        return env;
    }
    const std::vector<std::string> drop{"BK_PRESENTER", "BK_CLOCK_RATE", "BK_PAINT_LOG"};

    bool firstFrames() {
        Bk::Platform::X11::Client x(display);
        xcb_connection_t* c = x.connection();
        // The window's arrival comes as an event, so the server is not kept busy by searches.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, x.root(), XCB_CW_EVENT_MASK, &mask);
        x.sync();
        std::vector<double> times, rss;
        for (int i = 0; i < runs; ++i) {
            const std::string state = (home / ("first-" + std::to_string(i) + ".state")).string();
            Process p;
            const auto start = Clock::now();
            if (!p.start(program, environment(state), drop, (home / "first.log").string())) return false;
            xcb_window_t w = 0;
            while (!w && Clock::now() - start < 30s) {
                xcb_generic_event_t* e = xcb_poll_for_event(c);
                if (!e) {
                    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
                    ::poll(&fd, 1, 10);
                    continue;
                }
                if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                    const xcb_window_t mapped = reinterpret_cast<xcb_map_notify_event_t*>(e)->window;
                    if (x.title(mapped) == kWindowTitle) w = mapped;
                }
                std::free(e);
            }
            bool shown = false;
            while (w && !shown && Clock::now() - start < 30s) {
                const auto pixel = x.pixel(w, 1, 1);
                shown = pixel && *pixel == kBackground;
            }
            const auto end = Clock::now();
            if (!shown) {
                std::fprintf(stderr, "wizard_bench: no first frame\n");
                return false;
            }
            rss.push_back(peakResidentMiB(p.pid()));
            times.push_back(millis(end - start));
            p.kill();
        }
        std::printf("first frame                 %8.1f ms   median of %d starts (min %.1f, max %.1f)   "
                    "target <= 25 ms\n",
                    median(times), runs, *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()));
        std::printf(
            "peak resident memory        %8.1f MiB  median, at the first frame                  target <= "
            "15 MiB\n",
            median(rss));
        return true;
    }

    // Shows or hides the About overlay by a click; the ms until the server shows the change (the
    // overlay darkens the wizard's corner), or -1 when it does not within 5 s.
    static double clickAbout(Bk::Platform::X11::Client& x, xcb_window_t w, bool show) {
        const auto start = Clock::now();
        if (show)
            x.click(w, kAboutX, kAboutY);
        else
            x.click(w, kOverlayX, kOverlayY);
        while (Clock::now() - start < 5s) {
            const auto pixel = x.pixel(w, 1, 1);
            if (pixel && (*pixel == kBackground) != show) return millis(Clock::now() - start);
        }
        std::fprintf(stderr, "wizard_bench: the About overlay did not %s\n", show ? "show" : "hide");
        return -1;
    }

    // Starts the program up to its update screen; the paint log goes to `paintLog` when named.
    bool startSession(Process& p, Driver& driver, const std::string& name, const std::string& paintLog) {
        const std::string state = (home / (name + ".state")).string();
        if (!p.start(program, environment(state, paintLog), drop, (home / (name + ".log")).string()))
            return false;
        if (!driver.waitForWindow(30s, p.pid()) ||
            driver.waitFor({Screen::UpdateAvailable}, 30s) != Screen::UpdateAvailable) {
            std::fprintf(stderr, "wizard_bench: no update offered (window %u, screen %s, program %s)\n",
                         driver.window(), nameOf(driver.current()), p.running() ? "running" : "ended");
            return false;
        }
        return true;
    }

    // `runs` windows of five seconds on the update screen, after a second to settle.
    void idle(pid_t pid, const std::string& paintLog) {
        std::this_thread::sleep_for(1s);
        std::vector<double> cpu, guiCpu, wakeUps, guiWakeUps, ticks, paints;
        for (int i = 0; i < runs; ++i) {
            const long long start = steadyMicros();
            const Cpu before = cpuOf(pid);
            std::this_thread::sleep_for(5s);
            const Cpu after = cpuOf(pid);
            cpu.push_back(after.millis - before.millis);
            guiCpu.push_back(after.guiMillis - before.guiMillis);
            wakeUps.push_back(double(after.wakeUps - before.wakeUps));
            guiWakeUps.push_back(double(after.guiWakeUps - before.guiWakeUps));
            if (!paintLog.empty()) {
                const auto log = readPaints(paintLog);
                ticks.push_back(double(countOf(log, 'T', start)));
                paints.push_back(double(countOf(log, 'P', start)));
            }
        }
        std::printf(
            "idle 5 s, %-17s %8.0f GUI-thread wake-ups (all threads %.0f), CPU %.2f ms (GUI thread %.2f)",
            paintLog.empty() ? "no paint log" : "paint log", median(guiWakeUps), median(wakeUps), median(cpu),
            median(guiCpu));
        if (paintLog.empty())
            std::printf("   target 0 wake-ups, <= 1 ms\n");
        else
            std::printf(", %.0f ticks, %.0f paints logged\n", median(ticks), median(paints));
    }

    bool quietSession() {
        Process p;
        Driver driver(display, "");
        if (!startSession(p, driver, "quiet", {})) return false;
        idle(p.pid(), {});
        const bool downloaded = download(p.pid(), driver);
        driver.press(Driver::Which::Quit);
        p.wait(10s);
        return downloaded;
    }

    // From the update screen to the success screen, without the paint log: the wheel's tick and
    // its paints are what the GUI thread has to do meanwhile.
    bool download(pid_t pid, Driver& driver) {
        if (!driver.press(Driver::Which::Action) ||
            driver.waitFor({Screen::Updating}, 10s) != Screen::Updating) {
            std::fprintf(stderr, "wizard_bench: the update did not start\n");
            return false;
        }
        const Cpu before = cpuOf(pid);
        const auto start = Clock::now();
        if (driver.waitFor({Screen::Success, Screen::Error, Screen::BootFailed}, 120s) != Screen::Success) {
            std::fprintf(stderr, "wizard_bench: the update did not succeed\n");
            return false;
        }
        const Cpu after = cpuOf(pid);
        const double per5s = 5000.0 / millis(Clock::now() - start);
        std::printf(
            "download, per 5 s           %8.0f GUI-thread wake-ups (all threads %.0f), GUI-thread CPU %.1f ms"
            "   target <= 200 wake-ups\n",
            double(after.guiWakeUps - before.guiWakeUps) * per5s,
            double(after.wakeUps - before.wakeUps) * per5s, (after.guiMillis - before.guiMillis) * per5s);
        return true;
    }

    bool loggedSession() {
        const std::string paintLog = (home / "paints.log").string();
        Process p;
        Driver driver(display, "");
        if (!startSession(p, driver, "logged", paintLog)) return false;
        idle(p.pid(), paintLog);
        auto& x = driver.client();
        const xcb_window_t w = driver.window();

        // The About overlay covers the whole wizard: showing and hiding it repaints everything.
        std::vector<double> clicks;
        const long long aboutStart = steadyMicros();
        for (int i = 0; i < 2 * runs; ++i)
            for (const bool show : {true, false}) {
                const double ms = clickAbout(x, w, show);
                if (ms < 0) return false;
                clicks.push_back(ms);
            }
        x.movePointer(w, 2, 2);
        std::this_thread::sleep_for(200ms);
        const Repaints full = repaintsOf(readPaints(paintLog), aboutStart, steadyMicros(),
                                         [](int area) { return area >= kWidth * kHeight; });
        printRepaints("full repaint, program", full, false, "0.25 ms");
        std::printf(
            "  click to frame            %8.2f ms   median, About shown or hidden, seen on the server\n",
            median(clicks));

        // A whole update with the real clock, from the click (the remote first gives the screen a
        // reader's look).
        if (!driver.press(Driver::Which::Action)) return false;
        const long long updateStart = steadyMicros();
        const auto start = Clock::now();
        if (driver.waitFor({Screen::Success, Screen::Error, Screen::BootFailed}, 120s) != Screen::Success) {
            std::fprintf(stderr, "wizard_bench: the update did not succeed\n");
            return false;
        }
        const double update = millis(Clock::now() - start);
        const long long updateEnd = steadyMicros();
        const Repaints wheel = repaintsOf(readPaints(paintLog), updateStart, updateEnd,
                                          [](int area) { return area <= 48 * 48; });
        printRepaints("wheel step, program", wheel, true, "50 us");
        std::printf(
            "whole update                %8.2f s    UPDATE to the success screen, real clock   target <= "
            "10.1 s\n",
            update / 1000.0);
        driver.press(Driver::Which::Quit);
        p.wait(10s);
        return true;
    }

    // 8 x `runs` clicks, each a random 100 to 300 ms after the frame of the one before (a fixed
    // seed), timed until the server shows the overlay shown or hidden.
    bool randomClicks() {
        Process p;
        Driver driver(display, "");
        if (!startSession(p, driver, "random", {})) return false;
        auto& x = driver.client();
        const xcb_window_t w = driver.window();
        std::mt19937 random(20261213);
        std::uniform_int_distribution<int> pause(100'000, 300'000);
        std::vector<double> clicks;
        for (int i = 0; i < 8 * runs; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
            const double ms = clickAbout(x, w, i % 2 == 0);
            if (ms < 0) return false;
            clicks.push_back(ms);
        }
        std::printf(
            "click to frame, random: median %.1f ms (min %.1f, max %.1f)   %zu clicks 100-300 ms after "
            "a frame   target median <= 25 ms\n",
            median(clicks), *std::min_element(clicks.begin(), clicks.end()),
            *std::max_element(clicks.begin(), clicks.end()), clicks.size());
        driver.press(Driver::Which::Quit);
        p.wait(10s);
        return true;
    }

    bool inProcess() {
        constexpr int kPerRun = 20;
        const WizardBench::InProcess figures = WizardBench::measureInProcess(display, runs, kPerRun);
        if (!figures.error.empty()) {
            std::fprintf(stderr, "wizard_bench: in process: %s\n", figures.error.c_str());
            return false;
        }
        std::printf("in this process, the same window and wizard, %d runs of %d:\n", runs, kPerRun);
        printRepaints("full repaint, back to back", figures.fullBackToBack, false, "");
        printRepaints("full repaint, 40 ms apart", figures.fullApart, false, "0.25 ms");
        printRepaints("wheel step, back to back", figures.wheelBackToBack, true, "");
        printRepaints("wheel step, 40 ms apart", figures.wheelApart, true, "50 us");
        return true;
    }

    // Full repaints in ms, wheel steps in µs.
    static void printRepaints(const char* what, const Repaints& r, bool wheel, const char* target) {
        const double per = wheel ? 1 : 1000;
        const int digits = wheel ? 1 : 3;
        std::printf("%-27s %8.*f %s   median of %3zu (drawn at the tick %.*f, presented %.*f)", what, digits,
                    median(r.total) / per, wheel ? "us" : "ms", r.total.size(), digits,
                    median(r.drawing) / per, digits, median(r.presenting) / per);
        std::printf(*target ? "   target <= %s\n" : "%s\n", target);
    }
};

} // namespace

int main(int argc, char** argv) {
    Bench bench;
#ifdef BK_UPDATER_PROGRAM
    bench.program = BK_UPDATER_PROGRAM;
#endif
    if (argc > 1) bench.runs = std::max(1, std::atoi(argv[1]));
    if (argc > 2) bench.program = argv[2];
    if (bench.program.empty()) {
        std::fprintf(stderr, "usage: wizard_bench [runs] [updater program]\n");
        return 2;
    }
    // Without a reset when the last client goes, between the runs of the program.
    Bk::Platform::X11::XvfbServer server({"-noreset"});
    if (server.display.empty()) {
        std::fprintf(stderr, "wizard_bench: %s\n", server.error.c_str());
        return 1;
    }
    bench.display = server.display;
    bench.home = fs::temp_directory_path() / ("bk_wizard_bench_" + std::to_string(getpid()));
    for (const char* folder : {"cache", "config", "data"})
        fs::create_directories(bench.home / folder);
    std::printf("wizard_bench: %s on its own Xvfb (%s), a simulated controller, the real clock\n",
                bench.program.c_str(), server.display.c_str());
    const bool ok = bench.firstFrames() && bench.quietSession() && bench.loggedSession() &&
                    bench.inProcess() && bench.randomClicks();
    fs::remove_all(bench.home);
    return ok ? 0 : 1;
}
