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
        using Info = Bk::Tov2::USBDeviceInfo;
        description = new Bk::UpdaterDescription(
            "Dravon MK3", "DV3", "DV3", "Dravon MK3 Updater", "DRAVON MK3 UPDATER", "\xC2\xA9 2017",
            "1.0.0 (R108)", "Ilse Marwood, Tobias Frenk, Ana Lucero, Piet van der Stolk",
            "Keiko Hanamura, Rafael Oyelaran, Mirela Dobrescu, Jonas Weyland",
            "Saskia Broekhuis, Emeka Nwachukwu, Lotte Haverkamp, Dmitri Seleznev",
            "Noor Al-Hamdani, Fintan Gallagher, Beatriz Montalvo, Ole Sandvik", "",
            // Never the running program's instance.
            "DV3UpdaterBench-" + std::to_string(getpid()), [] { return true; }, [] { return true; },
            [] { return false; },
            [](int& result) {
                result = 0;
                return true;
            },
            [] { return 0; },
            [](Info& info, std::string& installed, std::string& newest, bool& available) {
                info.bcdDevice = 0x0124;
                info.serialNumber = "DV3A000123";
                installed = "1.2.4";
                newest = "1.3.9";
                available = true;
            },
            [] { return false; }, [](MainWindow*) {}, [] {});
        ok = module.attachApplication(new Bk::FirmwareUpdaterApp(description));
    }
    ~WizardHost() {
        if (MainWindow* w = window(); w && w->getHandle()) DestroyWindow(w->getHandle());
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        module.detachApplication();
        delete description;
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
    Bk::UpdaterDescription* description = nullptr;
    bool ok = false;
};

} // namespace WizardBench
