#include "updater/dv3_updater_app_module.h"

#include <boost/bind/bind.hpp>

#include "common/init_gp.h"
#include "lum/src/init_lum.h"
#include "uia/monolith/src/init_uia.h"
#include "updater/firmware_updater_app.h"
#include "updater/upgrade_logic.h"
#include "updater/updater_description.h"

namespace Bk {

namespace {

constexpr uint32_t kApplicationCode = 0x4B445633; // 'KDV3'
constexpr uint32_t kLibraryVersion = 0x02030000;
constexpr uint32_t kInterfaceVersion = 0x04010000;
constexpr uint32_t kLibraryFlags = 0x000F0001;

void ignoreMainWindow(Lum::Window<UIA::StandaloneWindow>*) {}

} // namespace

UpdaterDescription* makeUpdaterDescription(DV3UpdaterUpgradeLogic& logic) {
    using namespace boost::placeholders;
    DV3UpdaterUpgradeLogic* controller = &logic;
    return new UpdaterDescription(
        "Dravon MK3", "DV3", "DV3", "Dravon MK3 Updater", "DRAVON MK3 UPDATER", "\xC2\xA9 2017", "1.0.0 (R108)",
        "Ilse Marwood, Tobias Frenk, Ana Lucero, Piet van der Stolk",
        "Keiko Hanamura, Rafael Oyelaran, Mirela Dobrescu, Jonas Weyland",
        "Saskia Broekhuis, Emeka Nwachukwu, Lotte Haverkamp, Dmitri Seleznev",
        "Noor Al-Hamdani, Fintan Gallagher, Beatriz Montalvo, Ole Sandvik", "",
        "DV3Updater-5198B408-46DD-4F5F-87E9-3CFBBE3C70F2", boost::bind(&DV3UpdaterUpgradeLogic::scan, controller),
        boost::bind(&DV3UpdaterUpgradeLogic::enterUpdateMode, controller),
        boost::bind(&DV3UpdaterUpgradeLogic::isInUpdateMode, controller),
        boost::bind(&DV3UpdaterUpgradeLogic::startUpdate, controller, _1),
        boost::bind(&DV3UpdaterUpgradeLogic::getUpdateResult, controller),
        boost::bind(&DV3UpdaterUpgradeLogic::getDeviceInfo, controller, _1, _2, _3, _4),
        boost::bind(&DV3UpdaterUpgradeLogic::isUpdateRunning, controller), &ignoreMainWindow,
        boost::bind(&DV3UpdaterUpgradeLogic::stop, controller));
}

DV3UpdaterAppModule::~DV3UpdaterAppModule() = default;

bool DV3UpdaterAppModule::initialize() {
    // A version or flag mismatch in these is an assertion; other failures do not stop the start.
    GP::init(kApplicationCode, "DRAVON MK3 UPDATER", kLibraryVersion, kLibraryFlags);
    UIA::initialize(kInterfaceVersion, kLibraryFlags);
    Lum::init();
    Lum::setDevelopmentMode(true);
    upgradeLogic = new DV3UpdaterUpgradeLogic();
    description = makeUpdaterDescription(*upgradeLogic);
    return attachApplication(new FirmwareUpdaterApp(description));
}

void DV3UpdaterAppModule::terminate(bool) {
    detachApplication();
    delete description;
    description = nullptr;
    // The controller waits for a worker still downloading (a stopped one skips only its closing
    // sleep) before it lets go of the device, so quitting mid-download leaves the unit with a
    // whole image and out of update mode.
    delete upgradeLogic;
    upgradeLogic = nullptr;
    Lum::shutdown();
    UIA::shutdown();
    GP::exit();
}

} // namespace Bk
