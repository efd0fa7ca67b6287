// The updater's whole user interface: one widget that shows one of seven screens and walks the
// user from connecting the controller to its updated firmware, driving the update controller
// through six callbacks and the stylesheet through ids, style names, attributes and visibility.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/multiline_label.h"
#include "lum/src/text_panel.h"
#include "updater/spinning_progress_wheel.h"
#include "updater/updater_description.h"

namespace Bk {

// The screens, one per state.
enum WizardState : int32_t {
    kStateConnect = 0,
    kStateUpToDate = 1,
    kStateUpdateAvailable = 2,
    kStateUpdating = 3,
    kStateBootFailed = 4,
    kStateSuccess = 5,
    kStateError = 6,
};

// What a screen shows, as the screens table gives it.
struct WizardScreen {
    enum Style { Info, Ok, Error };
    enum Focus { FocusUnchanged, FocusAction, FocusQuit };

    Style style;
    const char* message;
    // Boost.Format refuses arguments a text does not use: the error text alone takes three.
    int messageArguments;
    const char* actionText; // null: the action button is hidden
    bool quitShown;
    const char* quitText;       // null: the text stays
    const char* installedState; // null: unchanged
    bool hidesDeviceOverlay;
    bool infoIconShown;
    bool spinnerShown;
    Focus focus;
};

// The About overlay's inner area.
inline constexpr int32_t kAboutWidth = 450;
inline constexpr int32_t kAboutHeight = 274;
// Longer titles (in bytes) get the smaller About title font.
inline constexpr size_t kAboutTitleLimit = 36;

class UpdateWizardMainWidget : public Lum::Bar {
public:
    UpdateWizardMainWidget(const std::string& deviceName, std::string shortCode, std::string shortCode2,
                           std::string productName, std::string title, std::string yearNotice, std::string version,
                           std::string aboutLine1, std::string aboutLine2, std::string aboutLine3,
                           std::string aboutLine4, std::string emptyText);
    ~UpdateWizardMainWidget() override;

    // Stores the callbacks, shows the connect screen and runs its step at once.
    void init(UpdaterDescription::ScanCallback scan, UpdaterDescription::EnterUpdateModeCallback enterUpdateMode,
              UpdaterDescription::IsInUpdateModeCallback isInUpdateMode,
              UpdaterDescription::StartUpdateCallback startUpdate,
              UpdaterDescription::GetUpdateResultCallback getUpdateResult,
              UpdaterDescription::GetDeviceInfoCallback getDeviceInfo);

    // The state machine's step: the action button's click.
    void onAction();
    void onQuit();
    void onTimer() override;
    // Centres the message vertically in the information panel.
    void onChildrenUpdated() override;

    void showAbout();
    void hideAbout();

    void showConnectScreen();
    void showUpToDateScreen();
    void showUpdateAvailableScreen();
    void showProgressScreen();
    void showBootFailedScreen();
    void showSuccessScreen();
    void showErrorScreen();

    std::string deviceName;
    std::string shortCode;
    std::string shortCode2;
    std::string productName;
    std::string title;
    std::string yearNotice;
    std::string version;
    std::string aboutLine1;
    std::string aboutLine2;
    std::string aboutLine3;
    std::string aboutLine4;
    std::string emptyText;

    std::shared_ptr<Lum::Bar> titlePanel;
    std::shared_ptr<Lum::Button> aboutButton;
    std::shared_ptr<Lum::Bar> bodyPanel;
    std::shared_ptr<Lum::Bar> firmwarePanel;
    std::shared_ptr<Lum::Bar> deviceImage;
    std::shared_ptr<Lum::Label> deviceImageOverlay;
    std::shared_ptr<Lum::Label> newestValue;
    std::shared_ptr<Lum::Label> installedValue;
    std::shared_ptr<Lum::Label> serialValue;
    std::shared_ptr<Lum::Bar> infoPanel;
    std::shared_ptr<Lum::Label> infoIcon;
    std::shared_ptr<Lum::MultilineLabel> messageLabel;
    std::shared_ptr<Lum::Bar> buttonPanel;
    std::shared_ptr<Lum::Button> actionButton;
    std::shared_ptr<Lum::Button> quitButton;
    std::shared_ptr<Lum::Button> aboutOverlay;
    std::shared_ptr<Lum::Bar> aboutPanel;
    std::shared_ptr<Lum::Bar> aboutInfos;
    std::shared_ptr<Lum::Label> aboutTitle;
    std::shared_ptr<Lum::Label> aboutVersion;
    std::shared_ptr<Lum::Label> aboutYearNotice;
    std::shared_ptr<Lum::Label> aboutFirmwareRevision;
    std::shared_ptr<SpinningProgressWheel> spinner;

    // In the 64-bit tick count: the press of the click in hand, when the screen last changed, and
    // when the thread last came back from work that may block it for seconds (a click's step, the
    // search for the unit after an update), during which clicks only queue up.
    uint64_t pressedAt = 0;
    uint64_t screenShownAt = 0;
    uint64_t busyUntil = 0;

    UpdaterDescription::ScanCallback scan;
    UpdaterDescription::EnterUpdateModeCallback enterUpdateMode;
    UpdaterDescription::IsInUpdateModeCallback isInUpdateMode;
    UpdaterDescription::StartUpdateCallback startUpdate;
    UpdaterDescription::GetUpdateResultCallback getUpdateResult;
    UpdaterDescription::GetDeviceInfoCallback getDeviceInfo;

    int32_t state = kStateConnect;
    // The update's result as last read from the controller.
    int32_t updateResult = 0;

private:
    // Widget tree (update_wizard_panels.cpp).
    void buildTitlePanel();
    void buildBodyPanel();
    void buildFirmwarePanel();
    void buildInfoPanel();
    void buildButtonPanel();
    void buildOverlayPanel();
    // A revision row and its value label.
    std::pair<std::shared_ptr<Lum::Bar>, std::shared_ptr<Lum::Label>> makeValueRow(const char* caption,
                                                                                   const char* captionStyle,
                                                                                   const char* valueStyle);
    void makeContributorsLine(Lum::Bar& contributors, const std::string& text);
    // Runs the handler on a deliberate click of the button: pressed after the thread was last
    // busy, and for a button of the screen itself also more than the double-click time after the
    // screen changed.
    void connectClick(Lum::Button& button, void (UpdateWizardMainWidget::*handler)(), bool ofTheScreen);
    bool isDeliberateClick(bool ofTheScreen) const;

    void showScreen(int32_t screenState);
    void startUpdateStep();
    bool findUnitAfterUpdate();
    void setRevisionLabels(const Tov2::USBDeviceInfo& info, const std::string& installed, const std::string& newest);
    void clearRevisionLabels();
    void setMessage(WizardScreen::Style style, const std::string& text);
    void setInfoMessage(const std::string& text);
    void setSuccessMessage(const std::string& text);
    void setErrorMessage(const std::string& text);
    void showActionButton(const char* text);
    void hideActionButton();
    void setSpinnerShown(bool shown);
    void setFocusStyle(const Lum::Widget* widget);
};

} // namespace Bk
