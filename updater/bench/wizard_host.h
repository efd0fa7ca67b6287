// The program's own application, window, wizard, stylesheet, pictures and fonts in the benchmark's
// process, built as the program builds them; only the update controller is a stand-in: it finds a
// unit that wants the update and, once the update starts, keeps it running, so the wheel turns for
// as long as it is ticked.
#pragma once

#include <unistd.h>

#include <string>

#include <windows.h>

#include "common/init_gp.h"
#include "lum/src/init_lum.h"
#include "lum/src/window.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/init_uia.h"
#include "updater/dv3_updater_app_module.h"
#include "updater/upgrade_logic.h"
#include "updater/firmware_updater_app.h"
#include "updater/update_wizard_main_widget.h"
#include "updater/updater_description.h"

namespace WizardBench {

using MainWindow = Bk::Lum::Window<Bk::UIA::StandaloneWindow>;

class WizardHost {
public:
    WizardHost() {
        Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
        Bk::GP::init(0x4B445633, "DRAVON MK3 UPDATER", Bk::GP::kLibraryVersion, kFlags);
        Bk::UIA::initialize(Bk::UIA::kInterfaceVersion, kFlags);
        Bk::Lum::init();
        // The program's own description, its device callbacks replaced.
        logic = new Bk::DV3UpdaterUpgradeLogic;
        description = Bk::makeUpdaterDescription(*logic);
        description->instanceName += "-bench-" + std::to_string(getpid()); // never the running program's
        description->scan = [] { return true; };
        description->enterUpdateMode = [] { return true; };
        description->isInUpdateMode = [] { return false; };
        description->startUpdate = [](int& result) {
            result = 0;
            return true;
        };
        description->getUpdateResult = [] { return 0; };
        description->getDeviceInfo = [](Bk::Tov2::USBDeviceInfo& info, std::string& installed, std::string& newest,
                                        bool& available) {
            info.bcdDevice = 0x0124;
            info.serialNumber = "DV3A000123";
            installed = "1.2.4";
            newest = "1.3.9";
            available = true;
        };
        description->isUpdateRunning = [] { return false; };
        description->stop = [] {};
        ok = module.attachApplication(new Bk::FirmwareUpdaterApp(description));
    }
    ~WizardHost() {
        if (MainWindow* w = window(); w && w->getHandle()) DestroyWindow(w->getHandle());
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        module.detachApplication();
        delete description;
        delete logic;
        Bk::Lum::shutdown();
        Bk::UIA::shutdown();
        Bk::GP::exit();
    }
    WizardHost(const WizardHost&) = delete;
    WizardHost& operator=(const WizardHost&) = delete;

    // False when the application did not start (its window is then missing).
    bool started() const { return ok && window(); }
    Bk::UIA::Application& application() const { return *Bk::UIA::AppModule::getApplication(); }
    MainWindow* window() const {
        Bk::UIA::Application* app = Bk::UIA::AppModule::getApplication();
        return app ? dynamic_cast<MainWindow*>(app->getMainWindow()) : nullptr;
    }
    Bk::UpdateWizardMainWidget& wizard() const {
        return static_cast<Bk::UpdateWizardMainWidget&>(*window()->getRootWidget());
    }
    // The application's timer tick, as the Win32 timer gives it.
    void tick() const { application().getTimerManager().tick(); }

private:
    static constexpr uint32_t kFlags = 0x000F0001;

    struct Module : Bk::UIA::AppModule {
        bool initialize() override { return true; }
        void terminate(bool) override {}
    };
    Module module;
    Bk::DV3UpdaterUpgradeLogic* logic = nullptr;
    Bk::UpdaterDescription* description = nullptr;
    bool ok = false;
};

} // namespace WizardBench
