/*
 * Runs the updater's application. onStart gives up when the base start fails or another instance
 * answers; otherwise it builds the wizard from the description's texts and controller callbacks
 * and shows it in a fixed main window. handleEvent routes the About, help and home commands, and
 * it asks before a quit while an update runs. The description is only pointed to, and the module
 * deletes it after the application is detached.
 */
#include "updater/firmware_updater_app.h"

#include <cstring>

#include <boost/bind/bind.hpp>

#include "common/diagnostics.h"
#include "lum/src/window.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/single_instance.h"
#include "uia/monolith/src/window.h"
#include "updater/update_wizard_main_widget.h"
#include "updater/updater_description.h"

namespace Bk {

FirmwareUpdaterApp::FirmwareUpdaterApp(UpdaterDescription* description) : description(description) {}

FirmwareUpdaterApp::~FirmwareUpdaterApp() {
    // Clearing the bound function drops its copy of the wizard's shared pointer, so the wizard no
    // longer outlives the application through it.
    showAbout.clear();
}

bool FirmwareUpdaterApp::onStart() {
    setName(description->title.c_str());
    // Nothing is built when the base start fails, and the caller sees false.
    if (!UIA::Application::onStart()) return false;
    // The check brings forward the running instance's window by a title that begins with the
    // application's name; that window bears the mixed-case window title, so the name is that
    // title while the check runs.
    setName(description->windowTitle.c_str());
    const bool anotherInstance = UIA::forwardToRunningInstance(description->instanceName.c_str(), 0);
    setName(description->title.c_str());
    // A found instance also yields false, so this process shows no window of its own.
    if (anotherInstance) return false;

    setStyleSheet("FirmwareUpdaterStyles.txt");

    const UpdaterDescription& d = *description;
    auto wizard = std::make_shared<UpdateWizardMainWidget>(d.deviceName, d.shortCode, d.shortCode2, d.productName,
                                                           d.title, d.yearNotice, d.version, d.aboutLine1,
                                                           d.aboutLine2, d.aboutLine3, d.aboutLine4, d.emptyText);
    // The bound copy of the shared pointer keeps the wizard alive for as long as showAbout holds
    // it, apart from the window's own reference.
    showAbout = boost::bind(&UpdateWizardMainWidget::showAbout, wizard);
    wizard->init(d.scan, d.enterUpdateMode, d.isInUpdateMode, d.startUpdate, d.getUpdateResult,
                 d.getDeviceInfo);

    auto* window = new Lum::Window<UIA::StandaloneWindow>();
    window->setDeleteWithWindow(true);
    window->setRootWidget(wizard, "FirmwareUpdaterMainWidget");
    UIA::WindowCreationRecord record;
    // The rectangle is the client area, so the 627 by 335 size leaves out the frame, and the fixed
    // frame keeps that size.
    record.contentFlags |= UIA::WindowCreationRecord::kSizeGiven | UIA::WindowCreationRecord::kClientSize;
    record.optionFlags |= UIA::WindowCreationRecord::kFixedFrame;
    record.rect = {0, 0, kMainWindowWidth, kMainWindowHeight};
    record.setTitle(d.windowTitle);
    window->createImpl(record);
    window->setIcon(UIA::AppModule::getCurrent(), 1);
    window->show(true);
    return true;
}

void FirmwareUpdaterApp::onStop(bool initializeResult) {
    UIA::Application::onStop(initializeResult);
}

bool FirmwareUpdaterApp::handleEvent(uint32_t type, void* data) {
    if (type == UIA::kEventCommand && data) {
        switch (static_cast<UIA::CommandEventData*>(data)->commandId) {
        case kCommandShowAbout:
            if (showAbout) showAbout();
            return true;
        case kCommandOpenHelp:
            UIA::openDocument(kHelpPage);
            return true;
        case kCommandOpenHome:
            UIA::openDocument(kHomePage);
            return true;
        default:
            break;
        }
    } else if (type == UIA::kEventQuitQuery && data) {
        // With no callback, or no update running, the quit query falls through to the base
        // handling without a question.
        UpdaterDescription::IsUpdateRunningCallback isUpdateRunning = description->isUpdateRunning;
        if (isUpdateRunning && isUpdateRunning()) {
            const int32_t answer = GP::showMessageBox(kQuitQuestion, std::strlen(kQuitQuestion), GP::ButtonsYesNo,
                                                      GP::AnswerNo, GP::IconQuestion, nullptr);
            // Writing false into the query's flag refuses the quit. With Yes the controller is
            // stopped first, and in both cases the event counts as handled.
            if (answer == GP::AnswerNo) {
                *static_cast<bool*>(data) = false;
            } else {
                UpdaterDescription::StopCallback stop = description->stop;
                if (stop) stop();
            }
            return true;
        }
    }
    return UIA::Application::handleEvent(type, data);
}

} // namespace Bk
