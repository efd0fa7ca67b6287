// Runs the program's own module inside a test: the libraries, the controller, the description,
// the application, its window and wizard, as the program starts them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <windows.h>

#include "bkplatform/diagnostics.h"
#include "bkplatform/own_process.h"
#include "common/allocators.h"
#include "bkplatform/process.h"
#include "bkplatform/usb.h"
#include "bkplatform/windowing.h"
#include "lum/src/init_lum.h"
#include "lum/src/window.h"
#include "updater/dv3_updater_app_module.h"
#include "updater/firmware_updater_app.h"
#include "updater/update_wizard_main_widget.h"
#include "updater/updater_description.h"

namespace AppTesting {

using MainWindow = Bk::Lum::Window<Bk::UIA::StandaloneWindow>;

using Bk::Platform::inOwnProcess;

inline void drainQueue() {
    Bk::Platform::Windowing::pumpUntilIdle();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

inline std::u16string windowText(HWND hwnd) {
    WCHAR buffer[256] = {};
    const int units = GetWindowTextW(hwnd, buffer, 256);
    return std::u16string(buffer, units > 0 ? units : 0);
}

class ModuleTest : public ::testing::Test {
protected:
    ModuleTest() {
        unsetenv("BK_DRAVON_SIM");
        Bk::Platform::Usb::unplugAll();
        Bk::Lum::addErrorHandler([this](const std::string& message) { toolkitErrors.push_back(message); });
        Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
    }
    ~ModuleTest() override {
        if (started) stop();
        Bk::Lum::Testing::clearErrorHandlers();
        Bk::Platform::setMessageBoxResponder({});
        Bk::Platform::setShellExecuteRecorder({});
        Bk::Platform::Usb::unplugAll();
    }

    bool start() {
        started = true;
        return module.start();
    }
    void stop() {
        // The program's loop ends only once its window is gone; a test that stops earlier closes
        // it as the user would have.
        if (window() && window()->getHandle()) DestroyWindow(window()->getHandle());
        drainQueue();
        Bk::UIA::AppModule::terminateCurrent();
        drainQueue();
        started = false;
        // The base library's shut-down gave back the lock pool that other tests of this program
        // take for granted.
        Bk::GP::allocatorA::acquire();
    }

    Bk::FirmwareUpdaterApp* app() const {
        return dynamic_cast<Bk::FirmwareUpdaterApp*>(Bk::UIA::AppModule::getApplication());
    }
    MainWindow* window() const {
        return app() ? dynamic_cast<MainWindow*>(app()->getMainWindow()) : nullptr;
    }
    Bk::UpdateWizardMainWidget* wizard() const {
        return window() ? dynamic_cast<Bk::UpdateWizardMainWidget*>(window()->getRootWidget()) : nullptr;
    }

    Bk::DV3UpdaterAppModule module;
    bool started = false;
    std::vector<std::string> toolkitErrors;
};

} // namespace AppTesting
