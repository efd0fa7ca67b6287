#include "wizard_in_process.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "bkplatform/x11.h"
#include "updater/bench/wizard_host.h"

namespace WizardBench {

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// After `change`, one tick draws and the window's paint presents; the server is then caught up
// with, outside the figures, so that every repaint starts from the same quiet state.
void repaint(WizardHost& host, HWND hwnd, const std::function<void()>& change, Repaints* into) {
    change();
    const auto start = Clock::now();
    host.tick();
    const auto drawn = Clock::now();
    UpdateWindow(hwnd);
    const auto presented = Clock::now();
    Bk::Platform::X11::syncPresenter();
    if (into) into->add(micros(drawn - start), micros(presented - drawn));
}

// Fills `figures`; the answer is what went wrong, or empty.
std::string measure(WizardHost& host, int runs, int perRun, InProcess& figures) {
    if (!host.started() || !Bk::Platform::X11::presenterOnDisplay())
        return "the wizard's window did not open on the display";
    const HWND hwnd = host.window()->getHandle();
    Bk::UpdateWizardMainWidget& wizard = host.wizard();
    if (wizard.state != Bk::kStateUpdateAvailable) return "the wizard did not offer the update";
    // What the window's creation left to do.
    for (int i = 0; i < 3; ++i)
        repaint(
            host, hwnd, [] {}, nullptr);

    bool aboutShown = false;
    const auto toggleAbout = [&] {
        if (aboutShown)
            wizard.hideAbout();
        else
            wizard.showAbout();
        aboutShown = !aboutShown;
    };
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < perRun; ++i)
            repaint(host, hwnd, toggleAbout, &figures.fullBackToBack);
        for (int i = 0; i < perRun; ++i) {
            pause();
            repaint(host, hwnd, toggleAbout, &figures.fullApart);
        }
    }
    if (aboutShown) repaint(host, hwnd, toggleAbout, nullptr);

    // UPDATE: the wheel's frame changes on every second tick for as long as the update runs.
    wizard.onAction();
    if (wizard.state != Bk::kStateUpdating) return "the update did not start";
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < perRun; ++i) {
            repaint(
                host, hwnd, [] {}, nullptr);
            repaint(
                host, hwnd, [] {}, &figures.wheelBackToBack);
        }
        for (int i = 0; i < perRun; ++i) {
            pause();
            repaint(
                host, hwnd, [] {}, nullptr);
            pause();
            repaint(
                host, hwnd, [] {}, &figures.wheelApart);
        }
    }
    return {};
}

} // namespace

InProcess measureInProcess(const std::string& display, int runs, int perRun) {
    InProcess figures;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("BK_PRESENTER");
    {
        WizardHost host;
        figures.error = measure(host, runs, perRun, figures);
    }
    // Before the server goes.
    Bk::Platform::X11::closePresenter();
    return figures;
}

} // namespace WizardBench
