/*
 * Runs the updater's wizard as a state machine on the UI thread: `kScreens` gives what each of the
 * seven states shows, `showScreen` applies one entry to the widgets, and `onAction`, `onTimer` and
 * `onQuit` move between states by calling the six callbacks stored by `init`. The constructor must
 * run before `init`, because it builds the widgets and wires the buttons through `connectClick`.
 * `init` must run before any screen is shown, because the connect screen already calls
 * `getDeviceInfo`. Clicks are filtered by three tick times: when a press was queued, when the
 * screen last changed, and when the thread last came back from blocking work.
 */
#include "updater/update_wizard_main_widget.h"

#include <boost/format.hpp>

#include <windows.h>

#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"

namespace Bk {

namespace {

// In milliseconds: how long `findUnitAfterUpdate` sleeps before its second and last scan.
constexpr DWORD kDeviceReturnWait = 5000;

// The time of the message in hand in the 64-bit tick count; message times wrap after 49.7 days.
uint64_t messageTime() {
    // `GetMessageTime` gives only 32 bits, so only the low 32 bits of both times are subtracted,
    // which gives the right age even across a wrap. For example, a low part of 100 now against a
    // message time of 0xFFFFFFF0 gives an age of 116. An age larger than the whole tick count
    // clamps to 0.
    const ULONGLONG now = GetTickCount64();
    const DWORD age = static_cast<DWORD>(now) - static_cast<DWORD>(GetMessageTime());
    return age > now ? 0 : now - age;
}

using S = WizardScreen;

// Indexed by `WizardState`, so the entries must stay in the enum's order, 0 to 6. Each entry's
// fields follow `WizardScreen`'s declaration: style, message, argument count, action text, quit
// shown, quit text, installed state, overlay hidden, icon shown, spinner shown and focus.
const WizardScreen kScreens[] = {
    // connect
    {S::Info, "Please connect your %1% and click RESCAN.", 1, "RESCAN", true, nullptr, nullptr, false, true, false,
     S::FocusAction},
    // up to date
    {S::Ok, "Currently there is no newer firmware for your %1%.", 1, nullptr, true, nullptr, "success", true, true,
     false, S::FocusQuit},
    // update available
    {S::Info,
     "A firmware update is available for your %1%. To update the firmware now, click UPDATE. To update the "
     "firmware later, click QUIT.",
     1, "UPDATE", true, nullptr, "fail", true, true, false, S::FocusAction},
    // updating
    {S::Info, "Please stand by while your %1% is being updated and do not disconnect it from USB.", 1, nullptr,
     false, nullptr, "neutral", false, false, true, S::FocusUnchanged},
    // boot failed
    {S::Error,
     "Your %1% failed to boot into firmware update mode and could not be properly updated. To boot your %1% into "
     "firmware update mode, please power-cycle it and click RETRY.",
     1, "RETRY", true, nullptr, "neutral", false, true, false, S::FocusAction},
    // success
    {S::Ok, "The firmware of your %1% was successfully updated.", 1, nullptr, true, "FINISH", "success", false,
     true, false, S::FocusQuit},
    // error
    {S::Error,
     "An error occurred while updating your %1% (error %2%). Please disconnect the %1%, unpower it and quit the "
     "%3%. Then reconnect the %1%, restart %3% and try performing the update again. Alternatively contact the Bk "
     "Technical Support.",
     3, nullptr, true, nullptr, nullptr, false, true, false, S::FocusQuit},
};

} // namespace

UpdateWizardMainWidget::UpdateWizardMainWidget(const std::string& deviceName, std::string shortCode,
                                               std::string shortCode2, std::string productName, std::string title,
                                               std::string yearNotice, std::string version, std::string aboutLine1,
                                               std::string aboutLine2, std::string aboutLine3, std::string aboutLine4,
                                               std::string emptyText)
    : deviceName(deviceName), shortCode(std::move(shortCode)), shortCode2(std::move(shortCode2)),
      productName(std::move(productName)), title(std::move(title)), yearNotice(std::move(yearNotice)),
      version(std::move(version)), aboutLine1(std::move(aboutLine1)), aboutLine2(std::move(aboutLine2)),
      aboutLine3(std::move(aboutLine3)), aboutLine4(std::move(aboutLine4)), emptyText(std::move(emptyText)) {
    // Panels are added in this order: title, body, then the About overlay.
    Lum::Bar::init(0x10, "FirmwareUpdaterMainWidget");
    buildTitlePanel();
    buildBodyPanel();
    buildOverlayPanel();
}

UpdateWizardMainWidget::~UpdateWizardMainWidget() = default;

void UpdateWizardMainWidget::init(UpdaterDescription::ScanCallback scan,
                                  UpdaterDescription::EnterUpdateModeCallback enterUpdateMode,
                                  UpdaterDescription::IsInUpdateModeCallback isInUpdateMode,
                                  UpdaterDescription::StartUpdateCallback startUpdate,
                                  UpdaterDescription::GetUpdateResultCallback getUpdateResult,
                                  UpdaterDescription::GetDeviceInfoCallback getDeviceInfo) {
    // The callbacks are stored before the first screen is shown, because `showScreen` for the
    // connect state calls `getDeviceInfo` through `clearRevisionLabels`.
    this->scan = std::move(scan);
    this->enterUpdateMode = std::move(enterUpdateMode);
    this->isInUpdateMode = std::move(isInUpdateMode);
    this->startUpdate = std::move(startUpdate);
    this->getUpdateResult = std::move(getUpdateResult);
    this->getDeviceInfo = std::move(getDeviceInfo);
    showConnectScreen();
    state = kStateConnect;
    // Scans at once, so that a unit already plugged in skips the connect screen. When the scan
    // fails, the connect screen stays and RESCAN calls this step again.
    onAction();
}

void UpdateWizardMainWidget::onAction() {
    switch (state) {
    case kStateConnect: {
        // No unit found: the state and screen stay as they are, waiting for the next RESCAN.
        if (!scan()) return;
        Tov2::USBDeviceInfo info;
        std::string installed, newest;
        bool updateAvailable = false;
        getDeviceInfo(info, installed, newest, updateAvailable);
        setRevisionLabels(info, installed, newest);
        if (updateAvailable) {
            showUpdateAvailableScreen();
            state = kStateUpdateAvailable;
        } else {
            showUpToDateScreen();
            state = kStateUpToDate;
        }
        return;
    }
    case kStateUpdateAvailable:
        // When the unit does not enter update mode, the boot-failed screen offers RETRY, which is
        // handled further down.
        if (!enterUpdateMode()) {
            showBootFailedScreen();
            state = kStateBootFailed;
            return;
        }
        showProgressScreen();
        state = kStateUpdating;
        // Runs the updating step at once, so the update starts without another click.
        onAction();
        return;
    case kStateUpdating:
        startUpdateStep();
        return;
    case kStateBootFailed:
        // A unit already in update mode, for example after the user power-cycled it, goes straight
        // to updating. Otherwise it is scanned and sent into update mode again; any failure leaves
        // the boot-failed screen up for another RETRY.
        if (!isInUpdateMode()) {
            if (!scan()) return;
            if (!enterUpdateMode()) return;
        }
        showProgressScreen();
        state = kStateUpdating;
        onAction();
        return;
    // Up to date, success and error have no action button in `kScreens`, so there is no step for
    // them.
    default:
        return;
    }
}

void UpdateWizardMainWidget::startUpdateStep() {
    // Cleared before each attempt, so that the error text's number does not come from an earlier
    // attempt when `startUpdate` leaves it untouched.
    updateResult = 0;
    if (!startUpdate(updateResult)) {
        showErrorScreen();
        state = kStateError;
        return;
    }
    // Starts the polling that `onTimer` carries on, one tick at a time, while the state stays
    // updating.
    setTimer(1);
}

// GCC's sanitizer builds see an uninitialised slot group inside Boost.Signals2's connect, which
// the ungrouped connection never reads.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void UpdateWizardMainWidget::connectClick(Lum::Button& button, void (UpdateWizardMainWidget::*handler)(),
                                          bool ofTheScreen) {
    // Takes the time the press was queued, not the time it is handled, so that presses made while
    // the thread was blocked can be told apart.
    button.pressSignal.connect(
        [this](const Lum::ButtonImpl::tSignalData*, const GP::Point&) { pressedAt = messageTime(); });
    button.clickSignal.connect([this, handler, ofTheScreen](const Lum::ButtonImpl::tSignalData*) {
        if (!isDeliberateClick(ofTheScreen)) return;
        (this->*handler)();
        // Taken after the handler returns. For example, if a scan blocks from tick 1000 to 4000, a
        // press queued at 2500 has `pressedAt` below `busyUntil` and its click is dropped.
        busyUntil = GetTickCount64();
    });
}
#pragma GCC diagnostic pop

// With the screen shown at 10000 and a double-click time of 500, a press at 10300 on ACTION or
// QUIT is dropped and one at 10600 is taken. Clicks with `ofTheScreen` false (About, the overlay)
// skip only the second test.
bool UpdateWizardMainWidget::isDeliberateClick(bool ofTheScreen) const {
    // Pressed while the thread was busy: aimed at what was shown before.
    if (pressedAt < busyUntil) return false;
    // The second press of a double click, or a press meant for the screen before.
    return !ofTheScreen || pressedAt > screenShownAt + GetDoubleClickTime();
}

void UpdateWizardMainWidget::onQuit() {
    // QUIT does nothing while an update runs; the updating screen also hides the button.
    if (state == kStateUpdating) return;
    if (UIA::Application* application = UIA::AppModule::getApplication()) application->requestQuit();
}

void UpdateWizardMainWidget::onTimer() {
    if (state != kStateUpdating) return;
    // The value is kept in `updateResult`, so the error screen's text shows it as its second
    // argument. 0 means still running, a negative value means failure, and a positive value means
    // the update finished.
    const int result = updateResult = getUpdateResult();
    if (result == 0) {
        // Advances the wheel one step per poll and rearms the one-tick timer.
        spinner->onTimer();
        setTimer(1);
        return;
    }
    if (result < 0) {
        showErrorScreen();
        state = kStateError;
        return;
    }
    const bool found = findUnitAfterUpdate();
    // Set after the search, which may sleep for five seconds, so that presses queued meanwhile are
    // dropped.
    busyUntil = GetTickCount64();
    if (!found) {
        showErrorScreen();
        state = kStateError;
        return;
    }
    Tov2::USBDeviceInfo info;
    std::string installed, newest;
    bool updateAvailable = false;
    getDeviceInfo(info, installed, newest, updateAvailable);
    setRevisionLabels(info, installed, newest);
    // Success only when the unit now reports the newest revision; any other revision counts as an
    // error.
    if (installed == newest) {
        showSuccessScreen();
        state = kStateSuccess;
    } else {
        showErrorScreen();
        state = kStateError;
    }
}

// The worker has left update mode and closed the unit, which takes a while to come back.
bool UpdateWizardMainWidget::findUnitAfterUpdate() {
    // One scan at once and, failing that, one more after `kDeviceReturnWait`. The `Sleep` blocks
    // the UI thread for that time.
    if (scan()) return true;
    Sleep(kDeviceReturnWait);
    return scan();
}

void UpdateWizardMainWidget::onChildrenUpdated() {
    Lum::Bar::onChildrenUpdated();
    const int32_t messageHeight = messageLabel->getHeight();
    // A height of 0 means the label has not been laid out yet, so there is nothing to centre.
    if (messageHeight == 0) return;
    const int32_t difference = infoPanel->getHeight() - messageHeight;
    // Places the label halfway down the free space, less its own top margin. For example, a
    // 120-high panel, a 60-high label and a top margin of 4 give y = 30 − 4 = 26.
    messageLabel->setPosition({0, (difference >> 1) - messageLabel->getMargins().top});
}

void UpdateWizardMainWidget::showConnectScreen() {
    showScreen(kStateConnect);
}
void UpdateWizardMainWidget::showUpToDateScreen() {
    showScreen(kStateUpToDate);
}
void UpdateWizardMainWidget::showUpdateAvailableScreen() {
    showScreen(kStateUpdateAvailable);
}
void UpdateWizardMainWidget::showProgressScreen() {
    showScreen(kStateUpdating);
}
void UpdateWizardMainWidget::showBootFailedScreen() {
    showScreen(kStateBootFailed);
}
void UpdateWizardMainWidget::showSuccessScreen() {
    showScreen(kStateSuccess);
}
void UpdateWizardMainWidget::showErrorScreen() {
    showScreen(kStateError);
}

void UpdateWizardMainWidget::showScreen(int32_t screenState) {
    // `screenState` must be 0 to 6. Taking the time here is what makes `isDeliberateClick` drop
    // presses just after a change.
    const WizardScreen& screen = kScreens[screenState];
    screenShownAt = GetTickCount64();
    // Installed revision and serial are blanked; see `clearRevisionLabels`.
    if (screenState == kStateConnect) clearRevisionLabels();

    boost::format message(screen.message);
    message % deviceName;
    // Every `%1%` takes the device name. Only the error text also takes `%2%` (the update result)
    // and `%3%` (the product name), since Boost.Format rejects a wrong argument count.
    if (screen.messageArguments == 3) message % updateResult % productName;
    setMessage(screen.style, message.str());

    if (screen.actionText)
        showActionButton(screen.actionText);
    else
        hideActionButton();
    // A null text keeps whatever the quit button last showed, so FINISH stays once it is set.
    if (screen.quitText) quitButton->setText(screen.quitText);
    quitButton->setVisible(screen.quitShown);

    // Connect and error leave the installed revision's look as the previous screen left it.
    if (screen.installedState) installedValue->setAttribute("state", screen.installedState);
    // Nothing in this file shows the overlay again once a screen has hidden it.
    if (screen.hidesDeviceOverlay) deviceImageOverlay->setVisible(false);
    infoIcon->setVisible(screen.infoIconShown);
    setSpinnerShown(screen.spinnerShown);

    // `FocusUnchanged`, used by the updating screen, keeps both buttons' `hasFocus` attributes as
    // they were.
    if (screen.focus == WizardScreen::FocusAction)
        setFocusStyle(actionButton.get());
    else if (screen.focus == WizardScreen::FocusQuit)
        setFocusStyle(quitButton.get());
}

void UpdateWizardMainWidget::setRevisionLabels(const Tov2::USBDeviceInfo& info, const std::string& installed,
                                               const std::string& newest) {
    installedValue->setText(installed);
    newestValue->setText(newest);
    serialValue->setText(info.serialNumber);
}

void UpdateWizardMainWidget::clearRevisionLabels() {
    Tov2::USBDeviceInfo info;
    std::string installed, newest;
    bool updateAvailable = false;
    // Called only for the newest revision, which stays shown while the unit's own values read "-".
    getDeviceInfo(info, installed, newest, updateAvailable);
    installedValue->setText("-");
    serialValue->setText("-");
    newestValue->setText(newest);
}

void UpdateWizardMainWidget::setMessage(WizardScreen::Style style, const std::string& text) {
    switch (style) {
    case WizardScreen::Info: setInfoMessage(text); break;
    case WizardScreen::Ok: setSuccessMessage(text); break;
    case WizardScreen::Error: setErrorMessage(text); break;
    }
}

void UpdateWizardMainWidget::setInfoMessage(const std::string& text) {
    messageLabel->setText(text);
    infoPanel->setAttribute("background", "info");
    infoIcon->setAttribute("icon", "error");
}

void UpdateWizardMainWidget::setSuccessMessage(const std::string& text) {
    messageLabel->setText(text);
    infoPanel->setAttribute("background", "ok");
    infoIcon->setAttribute("icon", "ok");
}

void UpdateWizardMainWidget::setErrorMessage(const std::string& text) {
    messageLabel->setText(text);
    infoPanel->setAttribute("background", "error");
    infoIcon->setAttribute("icon", "error");
}

void UpdateWizardMainWidget::showActionButton(const char* text) {
    actionButton->setText(text);
    actionButton->setVisible(true);
}

void UpdateWizardMainWidget::hideActionButton() {
    actionButton->setText("<disabled>");
    actionButton->setVisible(false);
}

void UpdateWizardMainWidget::setSpinnerShown(bool shown) {
    if (shown) {
        // The counters are reset, so each showing of the wheel starts from its first step.
        spinner->running = true;
        spinner->tickCount = 0;
        spinner->step = 0;
    } else {
        spinner->running = false;
    }
    spinner->setVisible(shown);
}

void UpdateWizardMainWidget::setFocusStyle(const Lum::Widget* widget) {
    // Only a stylesheet attribute: at most one of the two buttons gets "true", and a widget that
    // is neither clears both.
    actionButton->setAttribute("hasFocus", widget == actionButton.get() ? "true" : "false");
    quitButton->setAttribute("hasFocus", widget == quitButton.get() ? "true" : "false");
}

} // namespace Bk
