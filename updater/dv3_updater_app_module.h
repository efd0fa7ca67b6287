// The program's module: starts the libraries, creates the update controller, the description
// record and the application, and takes all of it down again at the end.
#pragma once

#include "uia/monolith/src/app_module.h"

namespace Bk {

class DV3UpdaterUpgradeLogic;
class UpdaterDescription;

class DV3UpdaterAppModule : public UIA::AppModule {
public:
    ~DV3UpdaterAppModule() override;

    bool initialize() override;
    void terminate(bool initializeResult) override;

    DV3UpdaterUpgradeLogic* upgradeLogic = nullptr;
    UpdaterDescription* description = nullptr;
};

// The thirteen product texts and the controller's callbacks, as the module hands them over.
UpdaterDescription* makeUpdaterDescription(DV3UpdaterUpgradeLogic& logic);

} // namespace Bk
