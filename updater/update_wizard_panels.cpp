// The wizard's widget tree and its About overlay. The ids, style names and attribute values are
// what the stylesheet selects by.
#include <boost/format.hpp>

#include <windows.h>

#include "updater/update_wizard_main_widget.h"

namespace Bk {

namespace {

// Creates the child, adds it under `id` and hands back the pointer, so that callers can keep it in
// a member and call `init` on it after it is attached.
template <class T> std::shared_ptr<T> addNew(Lum::Widget& parent, const char* id) {
    auto child = std::make_shared<T>();
    parent.addChild(child, id);
    return child;
}

} // namespace

void UpdateWizardMainWidget::buildTitlePanel() {
    titlePanel = addNew<Lum::Bar>(*this, "FirmwareUpdaterTitlePanel");
    titlePanel->init(Lum::Bar::kRightToLeft, "FirmwareUpdaterTitlePanel");
    addNew<Lum::Label>(*titlePanel, "FirmwareUpdaterTitlePanelHeadline")->init(title, nullptr);
    aboutButton = addNew<Lum::Button>(*titlePanel, "FirmwareUpdaterTitlePanelAbout");
    aboutButton->init("About", "FirmwareUpdaterTitlePanelAbout");
    // `false`: About works at any time, with no wait after a screen change.
    connectClick(*aboutButton, &UpdateWizardMainWidget::showAbout, false);
}

void UpdateWizardMainWidget::buildBodyPanel() {
    bodyPanel = addNew<Lum::Bar>(*this, "FirmwareUpdaterBodyPanel");
    bodyPanel->init(Lum::Bar::kTopToBottom, "FirmwareUpdaterBodyPanel");
    buildFirmwarePanel();
    buildInfoPanel();
    buildButtonPanel();
}

void UpdateWizardMainWidget::buildFirmwarePanel() {
    firmwarePanel = addNew<Lum::Bar>(*bodyPanel, "FirmwareUpdaterFirmwarePanel");
    firmwarePanel->init(Lum::Bar::kTopToBottom, "FirmwareUpdaterFirmwarePanel");
    auto body = addNew<Lum::Bar>(*firmwarePanel, "FirmwareUpdaterFirmwarePanelBody");
    body->init(Lum::Bar::kLeftToRight, "FirmwareUpdaterFirmwarePanelBody");
    auto revisions = addNew<Lum::Bar>(*body, "FirmwareUpdaterFirmwarePanelRevisions");
    revisions->init(Lum::Bar::kTopToBottom, "FirmwareUpdaterFirmwarePanelRevisions");
    // `value` refers to the member pointer, so filling a row in the loop fills `newestValue`,
    // `installedValue` or `serialValue`.
    struct Row {
        const char* caption;
        const char* captionStyle;
        const char* valueStyle;
        std::shared_ptr<Lum::Label>& value;
    } rows[] = {{"Newest Firmware", "FirmwareUpdaterNewestFirmwareRevisionLabel",
                 "FirmwareUpdaterNewestFirmwareRevisionValue", newestValue},
                {"Installed Firmware", "FirmwareUpdaterInstalledFirmwareRevisionLabel",
                 "FirmwareUpdaterInstalledFirmwareRevisionValue", installedValue},
                {"Serial Number", "FirmwareUpdaterSerialNumberLabel", "FirmwareUpdaterSerialNumberValue", serialValue}};
    // Rows are added to the top-to-bottom bar in table order: newest, installed, then serial.
    for (Row& row : rows) {
        auto [bar, value] = makeValueRow(row.caption, row.captionStyle, row.valueStyle);
        revisions->addChild(bar, "FirmwareUpdaterFirmwarePanelRevisionsRow");
        row.value = value;
    }
    deviceImage = addNew<Lum::Bar>(*body, "FirmwareUpdaterFirmwarePanelDeviceImage");
    deviceImage->init(Lum::Bar::kTopToBottom, "FirmwareUpdaterFirmwarePanelDeviceImage");
    // The product code is given to the stylesheet as an attribute of the device image.
    deviceImage->setAttribute("product", shortCode);
    deviceImageOverlay = addNew<Lum::Label>(*deviceImage, "FirmwareUpdaterFirmwarePanelDeviceImageOverlay");
    deviceImageOverlay->init("", nullptr);
}

// Leaves the row unattached; the caller adds it under its own id. The value label is added before
// the caption.
std::pair<std::shared_ptr<Lum::Bar>, std::shared_ptr<Lum::Label>>
UpdateWizardMainWidget::makeValueRow(const char* caption, const char* captionStyle, const char* valueStyle) {
    auto row = std::make_shared<Lum::Bar>();
    row->init(Lum::Bar::kLeftToRight, nullptr);
    auto value = addNew<Lum::Label>(*row, "Value");
    value->init("", valueStyle);
    addNew<Lum::Label>(*row, "Label")->init(caption, captionStyle);
    return {row, value};
}

void UpdateWizardMainWidget::buildInfoPanel() {
    infoPanel = addNew<Lum::Bar>(*bodyPanel, "FirmwareUpdaterInfoPanel");
    infoPanel->init(Lum::Bar::kLeftToRight, "Panel");
    infoIcon = addNew<Lum::Label>(*infoPanel, "FirmwareUpdaterInfoPanelIcon");
    infoIcon->init("", nullptr);
    // The starting visibility of icon and spinner; `showScreen` sets both from `kScreens` on every
    // screen.
    infoIcon->setVisible(true);
    spinner = addNew<SpinningProgressWheel>(*infoPanel, "FirmwareUpdaterSpinningProgressWheel");
    spinner->init(Lum::Bar::kLeftToRight, "Panel");
    spinner->setVisible(false);
    // Left with the bar's default orientation.
    auto labelBar = std::make_shared<Lum::Bar>();
    labelBar->fitToContents();
    labelBar->setVisible(true);
    infoPanel->addChild(labelBar, "FirmwareUpdaterInfoPanelLabelBar");
    messageLabel = addNew<Lum::MultilineLabel>(*labelBar, "FirmwareUpdaterInfoPanelLabel");
    // With a fitted height, `onChildrenUpdated` can read the text's real height to centre it.
    messageLabel->setFitHeight(true);
    messageLabel->initialize(nullptr);
}

void UpdateWizardMainWidget::buildButtonPanel() {
    buttonPanel = addNew<Lum::Bar>(*bodyPanel, "FirmwareUpdaterButtonPanel");
    buttonPanel->init(Lum::Bar::kRightToLeft, "Panel");
    actionButton = addNew<Lum::Button>(*buttonPanel, "FirmwareUpdaterButtonAction");
    // A placeholder; `showScreen` sets the real text or hides the button before it is seen.
    actionButton->init("?ACTION?", nullptr);
    // Both panel buttons pass `true`, so a press within the double-click time after a screen
    // change is dropped.
    connectClick(*actionButton, &UpdateWizardMainWidget::onAction, true);
    quitButton = addNew<Lum::Button>(*buttonPanel, "FirmwareUpdaterButtonQuit");
    quitButton->init("QUIT", nullptr);
    connectClick(*quitButton, &UpdateWizardMainWidget::onQuit, true);
}

void UpdateWizardMainWidget::buildOverlayPanel() {
    // A button that covers the whole wizard, so a click anywhere on it closes About through
    // `hideAbout`.
    aboutOverlay = addNew<Lum::Button>(*this, "FirmwareUpdaterOverlay");
    aboutOverlay->init("", nullptr);
    // It covers the whole wizard when shown, out of the column's layout.
    aboutOverlay->setPositioned(true);
    aboutOverlay->setVisible(false);
    // Its children take part in an arrangement only once the update pass has shown them.
    aboutOverlay->setUpdateHook([](Lum::Button& overlay) { Lum::Bar::arrangeChildren(overlay, Lum::Bar::kLeftToRight, 0); });
    connectClick(*aboutOverlay, &UpdateWizardMainWidget::hideAbout, false);

    aboutPanel = addNew<Lum::Bar>(*aboutOverlay, "FirmwareUpdaterOverlayPanel");
    aboutPanel->init(Lum::Bar::kTopToBottom, "Panel");
    aboutPanel->setEnabled(false);

    aboutTitle = addNew<Lum::Label>(*aboutPanel, "FirmwareUpdaterAboutTitle");
    aboutTitle->init(title, nullptr);
    aboutTitle->setEnabled(false);
    // A title of, say, 40 bytes is over the 36-byte limit and gets `titleLength` "large"; one of
    // 36 bytes or fewer keeps the default.
    if (title.size() > kAboutTitleLimit) aboutTitle->setAttribute("titleLength", "large");

    aboutInfos = addNew<Lum::Bar>(*aboutPanel, "FirmwareUpdaterAboutInfos");
    aboutInfos->init(Lum::Bar::kLeftToRight, "Panel");
    aboutInfos->setEnabled(false);
    aboutVersion = addNew<Lum::Label>(*aboutInfos, "FirmwareUpdaterAboutVersion");
    // Reads as the product name and the version, separated by a space.
    aboutVersion->init((boost::format("%1% %2%") % productName % version).str(), nullptr);
    aboutVersion->setEnabled(false);
    aboutYearNotice = addNew<Lum::Label>(*aboutInfos, "FirmwareUpdaterAboutCopyright");
    aboutYearNotice->init(yearNotice, nullptr);
    aboutYearNotice->setEnabled(false);

    aboutFirmwareRevision = addNew<Lum::Label>(*aboutPanel, "FirmwareUpdaterAboutFirmwareRevision");
    aboutFirmwareRevision->init("", nullptr);
    aboutFirmwareRevision->setEnabled(false);

    auto contributors = addNew<Lum::Bar>(*aboutPanel, "FirmwareUpdaterAboutContributors");
    contributors->init(Lum::Bar::kTopToBottom, "Panel");
    // Four contributor lines, then `emptyText` as a fifth.
    for (const std::string* line : {&aboutLine1, &aboutLine2, &aboutLine3, &aboutLine4, &emptyText})
        makeContributorsLine(*contributors, *line);
}

void UpdateWizardMainWidget::makeContributorsLine(Lum::Bar& contributors, const std::string& text) {
    auto line = addNew<Lum::Label>(contributors, "FirmwareUpdaterAboutContributorsLine");
    line->init(text, nullptr);
    line->setEnabled(false);
}

void UpdateWizardMainWidget::showAbout() {
    // Laid over the whole wizard at the wizard's own position and size.
    aboutOverlay->setPosition(getPosition());
    aboutOverlay->setSize(getWidth(), getHeight());
    const int32_t spareWidth = getWidth() - kAboutWidth;
    const int32_t spareHeight = getHeight() - kAboutHeight;
    const int32_t left = spareWidth / 2;
    const int32_t top = spareHeight / 2;
    // The margins centre the 450×274 area. In an 800×600 wizard, the spare space is 350×326, so
    // the margins are 175, 163, 175 and 163; an odd spare pixel goes to the right or bottom
    // margin.
    aboutOverlay->setMargins(left, top, spareWidth - left, spareHeight - top);
    aboutOverlay->setVisible(true);
}

// Runs when the overlay is clicked anywhere.
void UpdateWizardMainWidget::hideAbout() {
    aboutOverlay->setVisible(false);
    // The screen comes back from under the overlay.
    screenShownAt = GetTickCount64();
}

} // namespace Bk
