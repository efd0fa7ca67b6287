// Choosing the presenter, and the desktop facts it reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/kernel.h"
#include "user32/window_core.h"
#include "win32/kernel32.h"

namespace Bk::Platform::User {

namespace {

// `current` is chosen once, either lazily or by installPresenter. `unusable` keeps the reason a
// choice failed, so no later call tries to choose again.
struct Presenters {
    std::mutex lock;
    std::shared_ptr<Presenter> current;
    DisplayPresenterFactory factory = nullptr;
    std::string unusable; // why no display can be used, once a message box found out
};

Presenters& presenters() {
    static Presenters p;
    return p;
}

// The presenter the environment asks for; null, with the reason, when windows are to be shown on a
// display and none can be used.
std::shared_ptr<Presenter> chooseLocked(Presenters& p, std::string& why) {
    const char* choice = std::getenv("BK_PRESENTER");
    // The base Presenter, whose hooks all do nothing, lets windows run unseen.
    if ((choice && std::strcmp(choice, "none") == 0) || !p.factory) return std::make_shared<Presenter>();
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset, each with its own reason.
    if (!display || !*display) {
        why = display ? "no X display (DISPLAY is empty)" : "no X display (DISPLAY is not set)";
        return nullptr;
    }
    return p.factory(display, why);
}

// One 1280x800 monitor at the origin, whose two rectangles are both the whole screen. It is used
// until a presenter or test reports the real desktop.
DesktopFacts headlessDesktop() {
    DesktopFacts facts;
    RECT screen{0, 0, 1280, 800};
    facts.monitors.push_back({screen, screen, true});
    facts.screen = screen;
    facts.virtualScreen = screen;
    return facts;
}

struct Desktop {
    std::mutex lock;
    DesktopFacts facts = headlessDesktop();
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

} // namespace

void setDisplayPresenterFactory(DisplayPresenterFactory factory) {
    auto& p = presenters();
    std::lock_guard g(p.lock);
    p.factory = factory;
}

void installPresenter(std::shared_ptr<Presenter> presenter) {
    auto& p = presenters();
    std::lock_guard g(p.lock);
    // A null argument installs the do-nothing Presenter, so presenter() never chooses afterwards.
    p.current = presenter ? std::move(presenter) : std::make_shared<Presenter>();
}

std::shared_ptr<Presenter> presenter() {
    auto& p = presenters();
    std::lock_guard g(p.lock);
    if (!p.current) {
        std::string why = p.unusable;
        // When a message box already found no usable display, its reason is reused without trying
        // again. Either way the process writes one line to stderr and exits with code 1.
        if (why.empty()) p.current = chooseLocked(p, why);
        if (!p.current) {
            const std::string line = "Cannot show the program's windows: " + why + "; the program ends.\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            ExitProcess(1);
        }
    }
    return p.current;
}

std::shared_ptr<Presenter> presenterForMessageBox() {
    auto& p = presenters();
    std::lock_guard g(p.lock);
    if (!p.current && p.unusable.empty()) {
        std::string why;
        p.current = chooseLocked(p, why);
        // On failure `current` stays null and the reason is stored. Each message box then gets a
        // fresh do-nothing Presenter, and the next presenter() call ends the process with that
        // reason.
        if (!p.current) p.unusable = why;
    }
    return p.current ? p.current : std::make_shared<Presenter>();
}

bool retrievesMessages(DWORD threadId, int64_t boundMicros) {
    auto q = queueOfThread(threadId);
    // A thread counts as retrieving while it waits on its queue or looked at it within
    // boundMicros; a thread with no queue gives false.
    return q && (q->waiting > 0 || Kernel::nowMicros() - q->lookedAt <= boundMicros);
}

DesktopFacts desktopFacts() {
    auto& d = desktop();
    std::lock_guard g(d.lock);
    // Returns a copy, so the caller reads it without holding the lock.
    return d.facts;
}

void setDesktopFacts(const DesktopFacts& facts) {
    auto& d = desktop();
    std::lock_guard g(d.lock);
    d.facts = facts;
}

void resetDesktopFacts() {
    User::setDesktopFacts(headlessDesktop());
}

} // namespace Bk::Platform::User
