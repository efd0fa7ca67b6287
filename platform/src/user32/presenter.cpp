// Choosing the presenter, and the desktop facts it reports.
#include <cstdlib>
#include <cstring>

#include "user32/presenter.h"

namespace Bk::Platform::User {

namespace {

struct Presenters {
    std::mutex lock;
    std::shared_ptr<Presenter> current;
    DisplayPresenterFactory factory = nullptr;
};

Presenters& presenters() {
    static Presenters p;
    return p;
}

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
    p.current = presenter ? std::move(presenter) : std::make_shared<Presenter>();
}

std::shared_ptr<Presenter> presenter() {
    auto& p = presenters();
    std::lock_guard g(p.lock);
    if (!p.current) {
        const char* display = std::getenv("DISPLAY");
        const char* choice = std::getenv("BK_PRESENTER");
        if (display && *display && !(choice && std::strcmp(choice, "none") == 0) && p.factory)
            p.current = p.factory(display);
        if (!p.current) p.current = std::make_shared<Presenter>();
    }
    return p.current;
}

DesktopFacts desktopFacts() {
    auto& d = desktop();
    std::lock_guard g(d.lock);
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
