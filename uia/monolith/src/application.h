// The application object: main window, quit flag, menu bar, accelerators and timers, and the
// message loop with its quit protocol.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

#include "uia/monolith/src/event_target.h"
#include "uia/monolith/src/menu.h"
#include "uia/monolith/src/monitors.h"
#include "uia/monolith/src/timer_manager.h"

namespace Bk::UIA {

class AppModule;
class Application;
class WindowBase;

namespace DETAIL {

class ApplicationImplWin32 {
public:
    explicit ApplicationImplWin32(Application* application);
    // Frees "Shcore.dll".
    ~ApplicationImplWin32();
    ApplicationImplWin32(const ApplicationImplWin32&) = delete;
    ApplicationImplWin32& operator=(const ApplicationImplWin32&) = delete;

    // Posts WM_COMMAND(commandId) to the main window (a thread message when it has no native
    // window); always true.
    bool postCommand(uint32_t commandId);

    HMODULE getShcoreModule() const { return shcore; }
    GetDpiForMonitorFunction getDpiForMonitor() const { return dpiForMonitor; }

private:
    HMODULE shcore = nullptr;
    GetDpiForMonitorFunction dpiForMonitor = nullptr;
    SetProcessDpiAwarenessFunction processDpiAwareness = nullptr; // looked up, never called
    Application* application;
};

} // namespace DETAIL

class Application : public EventTarget {
public:
    Application();
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Through forwardEvent with the main window.
    bool sendEvent(uint32_t type, void* data) override;
    // Command 30002: asks the quit query 10002 of the most derived handleEvent; unless refused,
    // closes the main window and sets the quit flag.
    bool handleEvent(uint32_t type, void* data) override;
    // Builds the monitor list.
    virtual bool onStart();
    // Clears the monitor list; safe to run twice.
    virtual void onStop(bool initializeResult);
    virtual std::string getAppType() const { return "Standalone"; }
    virtual uint64_t getHostValue() const { return 0; }
    virtual void extensionHook1(uint32_t) {}
    virtual void extensionHook2(uint32_t) {}
    // handleEvent; the sending window is for overrides.
    virtual bool forwardEvent(uint32_t type, void* data, WindowBase* sender);
    virtual void onSystemSuspend() {}
    virtual void onSystemResume() {}

    // Runs the current module's application's loop, when there is one.
    static void runCurrent();
    // The message loop; 0 once WM_QUIT arrives.
    int run();
    // Sets the quit flag, then posts command 30002.
    void requestQuit();

    void setName(const char* name) { this->name = name ? name : ""; }
    const std::string& getName() const { return name; }
    int32_t getKind() const { return kind; }
    void setKind(int32_t value) { kind = value; }
    WindowBase* getMainWindow() const { return mainWindow; }
    void setMainWindow(WindowBase* window) { mainWindow = window; }
    bool isQuitting() const { return quitFlag; }
    bool isHighDpi() const { return highDpi; }
    // Nothing in the system sets it; tests do.
    void setHighDpi(bool on) { highDpi = on; }
    AppModule* getModule() const { return module; }
    void setModule(AppModule* value) { module = value; }
    HMenuBar& getMenuBar() { return menuBar; }
    AcceleratorManagerImpl* getAcceleratorManager() const { return acceleratorManager; }
    EventTimerManager& getTimerManager() { return timerManager; }
    DETAIL::ApplicationImplWin32* getImpl() const { return impl; }

private:
    DETAIL::ApplicationImplWin32* impl = nullptr;
    AppModule* module = nullptr;
    std::string name;
    int32_t kind = 0;
    WindowBase* mainWindow = nullptr;
    bool quitFlag = false;
    bool highDpi = false;
    // The power-notification hook: the window procedure calls the two operations directly.
    void* powerHook = nullptr;
    HMenuBar menuBar;
    AcceleratorManagerImpl* acceleratorManager = nullptr;
    EventTimerManager timerManager;
};

// Hands a path or web address to the shell's "open"; true when it took it.
bool openDocument(const char* document);

} // namespace Bk::UIA
