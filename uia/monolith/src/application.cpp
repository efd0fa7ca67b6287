/*
 * Holds the application's Windows side and its quit protocol. Command 30002 passes through the
 * overridable quit query, closes the main window and sets a flag. The message loop turns that flag
 * into WM_QUIT after the message it has just dispatched. The monitor list lasts from onStart to
 * onStop.
 */
#include "uia/monolith/src/application.h"

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/window.h"

namespace Bk::UIA {

namespace DETAIL {

ApplicationImplWin32::ApplicationImplWin32(Application* application) : application(application) {
    // Shcore is loaded at run time. When the library or either entry point is missing, the
    // function pointers stay null, so callers must check them.
    shcore = LoadLibraryW(u"Shcore.dll");
    if (!shcore) return;
    dpiForMonitor = reinterpret_cast<GetDpiForMonitorFunction>(GetProcAddress(shcore, "GetDpiForMonitor"));
    processDpiAwareness =
        reinterpret_cast<SetProcessDpiAwarenessFunction>(GetProcAddress(shcore, "SetProcessDpiAwareness"));
}

ApplicationImplWin32::~ApplicationImplWin32() {
    if (shcore) FreeLibrary(shcore);
}

bool ApplicationImplWin32::postCommand(uint32_t commandId) {
    if (WindowBase* window = application->getMainWindow())
        PostMessageW(window->getHandle(), WM_COMMAND, commandId, 0);
    // Without a main window nothing is posted, yet the answer is still true.
    return true;
}

} // namespace DETAIL

Application::Application() : timerManager(40) {
    acceleratorManager = AcceleratorManagerImpl::create();
    impl = new DETAIL::ApplicationImplWin32(this);
}

Application::~Application() {
    delete impl;
    impl = nullptr;
    delete acceleratorManager;
}

bool Application::sendEvent(uint32_t type, void* data) {
    return forwardEvent(type, data, mainWindow);
}

bool Application::forwardEvent(uint32_t type, void* data, WindowBase*) {
    return handleEvent(type, data);
}

bool Application::handleEvent(uint32_t type, void* data) {
    if (type != kEventCommand || !data || static_cast<CommandEventData*>(data)->commandId != kCommandQuit)
        return false;
    bool quit = true;
    // This is a virtual call. The base version answers false for 10002 and leaves quit true, so
    // only an override that writes false refuses the quit.
    handleEvent(kEventQuitQuery, &quit);
    if (!quit) return true;
    if (mainWindow) {
        mainWindow->close();
        mainWindow = nullptr;
    }
    quitFlag = true;
    return true;
}

bool Application::onStart() {
    MonitorList::build();
    return true;
}

void Application::onStop(bool) {
    MonitorList::clear();
}

void Application::runCurrent() {
    if (Application* application = AppModule::getApplication()) application->run();
}

int Application::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The timer watchdog runs only for private messages, from WM_USER up to just below WM_APP.
        if (msg.message >= WM_USER && msg.message <= 0x7FFF) timerManager.watchdog();
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
        // The flag is checked after every dispatch, so a flag set while handling any message ends
        // the loop at the next GetMessageW.
        if (quitFlag) PostQuitMessage(0);
    }
    return 0;
}

void Application::requestQuit() {
    // Setting the flag first ends the loop after the next dispatched message, even when no main
    // window receives the command.
    quitFlag = true;
    impl->postCommand(kCommandQuit);
}

bool openDocument(const char* document) {
    auto result =
        reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", document, nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecute returns a value above 32 on success and 32 or less on failure.
    return result > 32;
}

} // namespace Bk::UIA
