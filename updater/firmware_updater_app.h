// The program's application object: refuses a second instance, loads the stylesheet, builds the
// wizard and the main window, and answers the About, help and home commands and the quit
// question that protects a running update.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/function.hpp>

#include "lum/src/app.h"
#include "uia/monolith/src/application.h"

namespace Bk {

class UpdaterDescription;

// The maker's pages behind commands 40000 and 40001.
inline constexpr const char* kHelpPage = "https://www.brellwick.com/support/dravon-mk3";
inline constexpr const char* kHomePage = "https://www.brellwick.com/";

inline constexpr int32_t kCommandShowAbout = 30003;
inline constexpr int32_t kCommandOpenHelp = 40000;
inline constexpr int32_t kCommandOpenHome = 40001;

// The main window's client area.
inline constexpr int32_t kMainWindowWidth = 627;
inline constexpr int32_t kMainWindowHeight = 335;

inline constexpr const char* kQuitQuestion =
    "An update is currently in progress. Interrupting the update process may damage the device.\n"
    "Do you really want to quit ?";

class FirmwareUpdaterApp : public Lum::App {
public:
    explicit FirmwareUpdaterApp(UpdaterDescription* description);
    ~FirmwareUpdaterApp() override;

    bool onStart() override;
    void onStop(bool initializeResult) override;
    bool handleEvent(uint32_t type, void* data) override;

    boost::function<void()> showAbout;
    UpdaterDescription* description;
};

} // namespace Bk
