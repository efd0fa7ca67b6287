/*
 * Tests the wizard's widget tree and its About overlay, built by makeWizard on its own for most
 * tests and inside the program's window for the last. dump walks the tree depth first, one line
 * per widget, so one list comparison covers structure, ids, style names and the hidden and
 * disabled flags. The text tests read fixed captions and attributes, including titleLength, which
 * only a title over 36 bytes gets. The overlay tests check the margins showAbout sets to centre a
 * 450 by 274 area in any wizard size, and that the panel sits inside them once the window's update
 * pass has run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_test_support.h"
#include "wizard_test_support.h"

namespace {

using namespace WizardTesting;

// One line per widget: depth, class, id, style name, and what the stylesheet or the user sees.
void dump(const Bk::Lum::Widget& widget, int depth, std::vector<std::string>& out) {
    // Depth shows as leading dots; an empty id or style leaves its sign alone, as in "Bar #
    // .FirmwareUpdaterMainWidget".
    std::string line = std::string(depth, '.') + widget.getClass() + " #" + widget.getId() + " ." + widget.getStyle();
    if (!widget.hasFlags(Bk::Lum::kWidgetVisible)) line += " hidden";
    if (!widget.hasFlags(Bk::Lum::kWidgetEnabled)) line += " disabled";
    out.push_back(line);
    // Children follow their parent in order, giving a pre-order listing.
    for (const auto& child : widget.getChildren())
        dump(*child, depth + 1, out);
}

TEST(WizardPanelsTest, TheTree) {
    auto wizard = makeWizard();
    std::vector<std::string> tree;
    dump(*wizard, 0, tree);
    // The overlay is a hidden Button beside the title and body bars; all of its panel is disabled
    // except the contributors bar.
    const std::vector<std::string> expected = {
        "Bar # .FirmwareUpdaterMainWidget",
        ".Bar #FirmwareUpdaterTitlePanel .FirmwareUpdaterTitlePanel",
        "..Label #FirmwareUpdaterTitlePanelHeadline .",
        "..Button #FirmwareUpdaterTitlePanelAbout .FirmwareUpdaterTitlePanelAbout",
        ".Bar #FirmwareUpdaterBodyPanel .FirmwareUpdaterBodyPanel",
        "..Bar #FirmwareUpdaterFirmwarePanel .FirmwareUpdaterFirmwarePanel",
        "...Bar #FirmwareUpdaterFirmwarePanelBody .FirmwareUpdaterFirmwarePanelBody",
        "....Bar #FirmwareUpdaterFirmwarePanelRevisions .FirmwareUpdaterFirmwarePanelRevisions",
        ".....Bar #FirmwareUpdaterFirmwarePanelRevisionsRow .",
        "......Label #Value .FirmwareUpdaterNewestFirmwareRevisionValue",
        "......Label #Label .FirmwareUpdaterNewestFirmwareRevisionLabel",
        ".....Bar #FirmwareUpdaterFirmwarePanelRevisionsRow .",
        "......Label #Value .FirmwareUpdaterInstalledFirmwareRevisionValue",
        "......Label #Label .FirmwareUpdaterInstalledFirmwareRevisionLabel",
        ".....Bar #FirmwareUpdaterFirmwarePanelRevisionsRow .",
        "......Label #Value .FirmwareUpdaterSerialNumberValue",
        "......Label #Label .FirmwareUpdaterSerialNumberLabel",
        "....Bar #FirmwareUpdaterFirmwarePanelDeviceImage .FirmwareUpdaterFirmwarePanelDeviceImage",
        ".....Label #FirmwareUpdaterFirmwarePanelDeviceImageOverlay .",
        "..Bar #FirmwareUpdaterInfoPanel .Panel",
        "...Label #FirmwareUpdaterInfoPanelIcon .",
        "...Bar #FirmwareUpdaterSpinningProgressWheel .Panel hidden",
        "...Bar #FirmwareUpdaterInfoPanelLabelBar .",
        "....MultilineLabel #FirmwareUpdaterInfoPanelLabel .",
        "..Bar #FirmwareUpdaterButtonPanel .Panel",
        "...Button #FirmwareUpdaterButtonAction .",
        "...Button #FirmwareUpdaterButtonQuit .",
        ".Button #FirmwareUpdaterOverlay . hidden",
        "..Bar #FirmwareUpdaterOverlayPanel .Panel disabled",
        "...Label #FirmwareUpdaterAboutTitle . disabled",
        "...Bar #FirmwareUpdaterAboutInfos .Panel disabled",
        "....Label #FirmwareUpdaterAboutVersion . disabled",
        "....Label #FirmwareUpdaterAboutCopyright . disabled",
        "...Label #FirmwareUpdaterAboutFirmwareRevision . disabled",
        "...Bar #FirmwareUpdaterAboutContributors .Panel",
        "....Label #FirmwareUpdaterAboutContributorsLine . disabled",
        "....Label #FirmwareUpdaterAboutContributorsLine . disabled",
        "....Label #FirmwareUpdaterAboutContributorsLine . disabled",
        "....Label #FirmwareUpdaterAboutContributorsLine . disabled",
        "....Label #FirmwareUpdaterAboutContributorsLine . disabled",
    };
    EXPECT_EQ(tree, expected);
}

TEST(WizardPanelsTest, FixedTextsAndAttributes) {
    auto wizard = makeWizard();
    EXPECT_EQ(wizard->aboutButton->getText(), "About");
    // This is the action button's text before any state sets it.
    EXPECT_EQ(wizard->actionButton->getText(), "?ACTION?");
    EXPECT_EQ(wizard->quitButton->getText(), "QUIT");
    EXPECT_EQ(attribute(*wizard->deviceImage, "product"), "DV3");
    EXPECT_EQ(wizard->aboutTitle->getText(), "DRAVON MK3 UPDATER");
    EXPECT_EQ(attribute(*wizard->aboutTitle, "titleLength"), "<none>");
    EXPECT_EQ(wizard->aboutVersion->getText(), "Dravon MK3 Updater 1.0.0 (R108)");
    EXPECT_EQ(wizard->aboutYearNotice->getText(), "\xC2\xA9 2017");
    EXPECT_EQ(wizard->aboutFirmwareRevision->getText(), "");
    // The contributor lines are the children of the panel's last child: five, the last of them
    // empty.
    const auto& lines = wizard->aboutPanel->getChildren().back()->getChildren();
    ASSERT_EQ(lines.size(), 5u);
    std::vector<std::string> texts;
    for (const auto& line : lines)
        texts.push_back(static_cast<const Bk::Lum::Label&>(*line).getText());
    EXPECT_EQ(texts, (std::vector<std::string>{"Line one", "Line two", "Line three", "Line four", ""}));
    // Each row holds its value first, then its caption.
    const auto& rows = wizard->newestValue->getParent()->getParent()->getChildren();
    ASSERT_EQ(rows.size(), 3u);
    std::vector<std::string> captions;
    for (const auto& row : rows)
        captions.push_back(static_cast<const Bk::Lum::Label&>(*row->getChildren().back()).getText());
    EXPECT_EQ(captions, (std::vector<std::string>{"Newest Firmware", "Installed Firmware", "Serial Number"}));
}

TEST(WizardPanelsTest, TheAboutTitleIsLargeOnlyPast36Bytes) {
    struct Case {
        std::string title;
        const char* expected;
    } cases[] = {
        {std::string(36, 'A'), "<none>"},
        {std::string(37, 'A'), "large"},
        // 35 characters, 36 bytes; 36 characters, 37 bytes.
        {std::string(34, 'A') + "\xC2\xA9", "<none>"},
        {std::string(35, 'A') + "\xC2\xA9", "large"},
    };
    // Each case builds its own wizard from the title; a title up to 36 bytes gets no titleLength
    // attribute at all.
    for (const Case& c : cases)
        EXPECT_EQ(attribute(*makeWizard(c.title)->aboutTitle, "titleLength"), c.expected) << c.title;
}

TEST(WizardPanelsTest, TheAboutOverlayCentresA450By274Area) {
    // Margins are left, top, right, bottom: the spare width and height are halved, the left and
    // top take the half truncated toward zero and the right and bottom the rest, so 627 by 335
    // leaves 177 and 61 and gives 88, 30, 89, 31.
    struct Case {
        int32_t width, height;
        Bk::Lum::Margins margins;
    } cases[] = {
        {627, 335, {88, 30, 89, 31}},
        {628, 336, {89, 31, 89, 31}},
        {450, 274, {0, 0, 0, 0}},
        // Smaller than the area: negative margins, halves truncated toward zero.
        {449, 273, {0, 0, -1, -1}},
        {441, 261, {-4, -6, -5, -7}},
    };
    for (const Case& c : cases) {
        auto wizard = makeWizard();
        wizard->setSize(c.width, c.height);
        wizard->showAbout();
        EXPECT_EQ(wizard->aboutOverlay->getMargins(), c.margins) << c.width << "x" << c.height;
        // The overlay always spans the whole wizard from the origin; only its margins place the
        // area.
        EXPECT_EQ(wizard->aboutOverlay->getWidth(), c.width);
        EXPECT_EQ(wizard->aboutOverlay->getHeight(), c.height);
        EXPECT_EQ(wizard->aboutOverlay->getPosition().x, 0);
        EXPECT_EQ(wizard->aboutOverlay->getPosition().y, 0);
        EXPECT_TRUE(visible(*wizard->aboutOverlay));
        wizard->hideAbout();
        EXPECT_FALSE(visible(*wizard->aboutOverlay));
    }
}

class WizardPanelsInWindowTest : public AppTesting::ModuleTest {};

// In the program's window the overlay's children are shown by the update pass after showAbout;
// the panel then stands inside the overlay's margins beside its own outer margins, every time.
TEST_F(WizardPanelsInWindowTest, TheAboutPanelSitsInsideTheMarginsBesideItsOuterMargins) {
    ASSERT_TRUE(start());
    Bk::UpdateWizardMainWidget& w = *wizard();
    // Twice, so a second showAbout after hideAbout must lay the panel out just as the first did.
    for (int time = 1; time <= 2; ++time) {
        w.showAbout();
        // repaint runs the update pass that shows and lays out the overlay's children, so the rect
        // is read only after it.
        window()->repaint();
        const Bk::Lum::Margins& inner = w.aboutOverlay->getMargins();
        const Bk::Lum::Margins& outer = w.aboutPanel->getOuterMargins();
        const Bk::GP::Rect panel = w.aboutPanel->getRect();
        // The panel's corner is the overlay's margin plus the panel's own outer margin.
        EXPECT_EQ(panel.left, inner.left + outer.left) << time;
        EXPECT_EQ(panel.top, inner.top + outer.top) << time;
        w.hideAbout();
        window()->repaint();
    }
}

} // namespace
