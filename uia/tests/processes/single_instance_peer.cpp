// One program of the single-instance check between real processes (the processes test starts it
// again and again): it makes the check as the updater does, with the first command-line argument
// as the path to forward, and prints what happens, one line at a time:
//   "first" or "second" after the check;
//   the first then makes its main window (hidden), prints "ready" and runs its message loop until
//   it is ended, printing "received <path> on the GUI thread" (or "... on another thread") for a
//   forwarded path, "shown" when its main window is shown and "activated" when it is activated.
#include <cstdio>
#include <string>

#include <windows.h>

#include "common/file_path.h"
#include "common/init_gp.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/event_target.h"
#include "uia/monolith/src/init_uia.h"
#include "uia/monolith/src/single_instance.h"

namespace {

constexpr const char* kInstance = "Brellwick.DravonMK3Updater.Instance";
constexpr uint32_t kFlags = 0x000F0001;
DWORD g_guiThread = 0;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class PeerModule : public Bk::UIA::AppModule {
public:
    bool initialize() override { return true; }
    void terminate(bool) override {}
};

class PeerApplication : public Bk::UIA::Application {
public:
    bool handleEvent(uint32_t type, void* data) override {
        if (type != Bk::UIA::kEventForwardedPath) return Application::handleEvent(type, data);
        const auto* path = *static_cast<Bk::GP::FilePath**>(data);
        say("received " + path->wholePath() +
            (GetCurrentThreadId() == g_guiThread ? " on the GUI thread" : " on another thread"));
        return true;
    }
};

WNDPROC g_staticProc = nullptr;
bool g_activated = false;

LRESULT CALLBACK mainWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SHOWWINDOW && wParam) say("shown");
    if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE && !g_activated) {
        g_activated = true;
        say("activated");
    }
    return CallWindowProcW(g_staticProc, hwnd, message, wParam, lParam);
}

} // namespace

int main() {
    g_guiThread = GetCurrentThreadId();
    if (!Bk::GP::init(0x42524C57, "DRAVON MK3 UPDATER", Bk::GP::kLibraryVersion, kFlags)) return 2;
    Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
    if (!Bk::UIA::initialize(Bk::UIA::kInterfaceVersion, kFlags)) return 2;
    PeerModule module;
    auto* application = new PeerApplication;
    application->setName("DRAVON MK3 UPDATER");
    if (!module.attachApplication(application)) return 2;

    if (Bk::UIA::forwardToRunningInstance(kInstance, 0)) {
        say("second");
        module.detachApplication();
        Bk::UIA::shutdown();
        Bk::GP::exit();
        return 0;
    }
    say("first");
    HWND main = CreateWindowExW(0, u"STATIC", u"DRAVON MK3 UPDATER", WS_OVERLAPPEDWINDOW, 40, 40, 627, 335, nullptr,
                                nullptr, nullptr, nullptr);
    if (!main) return 2;
    g_staticProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(main, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(mainWindowProc)));
    say("ready");
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
