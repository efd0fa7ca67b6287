// The widget toolkit by hand: a tree shaped like the wizard's (40 widgets: bars, labels, a
// multi-line label, buttons, nine-patch backgrounds, the wheel's 12-frame strip) under the
// wizard's own stylesheet, pictures and fonts, linked into the benchmark, on a 627 x 335 canvas.
// Prints: a full update and paint, a full restyle with update and paint, the repaint after one
// label's text changed, and a hit test.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "common/region.h"
#include "lum/src/bar.h"
#include "lum/src/button.h"
#include "lum/src/canvas.h"
#include "lum/src/init_lum.h"
#include "lum/src/manager_container.h"
#include "lum/src/multiline_label.h"
#include "lum/src/pane.h"
#include "lum/src/text_panel.h"
#include "lum/tests/style_test_support.h"

namespace {

using namespace Bk::Lum;

class Wizard {
public:
    static constexpr int32_t kWidth = 627;
    static constexpr int32_t kHeight = 335;

    Wizard() {
        init();
        getManagerContainer()->getRegistry().getDefaultEntry().styleSheet.load("FirmwareUpdaterStyles.txt");
        pane = std::make_unique<Pane>();
        pane->setSize(kWidth, kHeight);
        canvas.setSize(kWidth, kHeight);
        build();
        pane->setRootWidget(root, "FirmwareUpdaterMainWidget");
        widgetCount = count(*root);
        fullPaint();
    }

    void fullPaint() {
        Bk::GP::Region damage;
        pane->updateWidgets(damage);
        Bk::GP::Region whole;
        whole.setRect({0, 0, kWidth, kHeight});
        pane->paint(canvas, whole, kPaintRoot);
    }
    // Only the damage the update collected.
    void damagedPaint() {
        Bk::GP::Region damage;
        pane->updateWidgets(damage);
        if (!damage.getBoundingRect().isEmpty()) pane->paint(canvas, damage, kPaintRoot);
    }

    std::shared_ptr<Bar> root;
    std::unique_ptr<Pane> pane;
    BackgroundDrawingCanvas canvas;
    Label* serialValue = nullptr;
    Button* actionButton = nullptr;
    int widgetCount = 0;

private:
    static int count(const Widget& widget) {
        int sum = 1;
        for (const auto& child : widget.getChildren())
            sum += count(*child);
        return sum;
    }

    static Bar* bar(Widget& parent, const char* id, int32_t orientation, const char* style) {
        return parent.addChild(std::make_shared<Bar>(), id)->init(orientation, style);
    }
    static Label* label(Widget& parent, const char* id, const char* text, const char* style = nullptr) {
        return parent.addChild(std::make_shared<Label>(), id)->init(text, style);
    }
    static Button* button(Widget& parent, const char* id, const char* text, const char* style = nullptr) {
        return parent.addChild(std::make_shared<Button>(), id)->init(text, style);
    }

    void build() {
        root = std::make_shared<Bar>();
        root->init(Bar::kTopToBottom, "FirmwareUpdaterMainWidget");

        Bar* title = bar(*root, "FirmwareUpdaterTitlePanel", Bar::kRightToLeft, "FirmwareUpdaterTitlePanel");
        label(*title, "FirmwareUpdaterTitlePanelHeadline", "Dravon MK3 Updater");
        button(*title, "FirmwareUpdaterTitlePanelAbout", "About", "FirmwareUpdaterTitlePanelAbout");

        Bar* body = bar(*root, "FirmwareUpdaterBodyPanel", Bar::kTopToBottom, "FirmwareUpdaterBodyPanel");
        Bar* firmware =
            bar(*body, "FirmwareUpdaterFirmwarePanel", Bar::kTopToBottom, "FirmwareUpdaterFirmwarePanel");
        Bar* firmwareBody = bar(*firmware, "FirmwareUpdaterFirmwarePanelBody", Bar::kLeftToRight,
                                "FirmwareUpdaterFirmwarePanelBody");
        Bar* revisions = bar(*firmwareBody, "FirmwareUpdaterFirmwarePanelRevisions", Bar::kTopToBottom,
                             "FirmwareUpdaterFirmwarePanelRevisions");
        const char* const rows[3][4] = {
            {"Newest Firmware", "FirmwareUpdaterNewestFirmwareRevisionLabel",
             "FirmwareUpdaterNewestFirmwareRevisionValue", "1.3.9"},
            {"Installed Firmware", "FirmwareUpdaterInstalledFirmwareRevisionLabel",
             "FirmwareUpdaterInstalledFirmwareRevisionValue", "1.2.0"},
            {"Serial Number", "FirmwareUpdaterSerialNumberLabel", "FirmwareUpdaterSerialNumberValue",
             "DV3-000123"},
        };
        for (const auto& row : rows) {
            Bar* line =
                bar(*revisions, "FirmwareUpdaterFirmwarePanelRevisionsRow", Bar::kLeftToRight, nullptr);
            Label* value = label(*line, "Value", row[3], row[2]);
            label(*line, "Label", row[0], row[1]);
            serialValue = value;
        }
        Bar* device = bar(*firmwareBody, "FirmwareUpdaterFirmwarePanelDeviceImage", Bar::kTopToBottom,
                          "FirmwareUpdaterFirmwarePanelDeviceImage");
        device->setAttribute("product", "DV3");
        label(*device, "FirmwareUpdaterFirmwarePanelDeviceImageOverlay", "");

        Bar* info = bar(*body, "FirmwareUpdaterInfoPanel", Bar::kLeftToRight, "Panel");
        info->setAttribute("background", "info");
        label(*info, "FirmwareUpdaterInfoPanelIcon", "")->setAttribute("icon", "ok");
        Bar* wheel = bar(*info, "FirmwareUpdaterSpinningProgressWheel", Bar::kLeftToRight, "Panel");
        wheel->setAttribute("step", "S5");
        auto labelBar = std::make_shared<Bar>();
        labelBar->enableFitToContents();
        Bar* labels = info->addChild(labelBar, "FirmwareUpdaterInfoPanelLabelBar");
        auto* message = labels->addChild(std::make_shared<MultilineLabel>(), "FirmwareUpdaterInfoPanelLabel");
        message->initialize(nullptr);
        message->setFitHeight(true);
        message->setText(
            "The firmware of your Dravon MK3 is out of date. Click UPDATE to bring it to revision "
            "1.3.9; do not unplug the controller while the update runs.");

        Bar* buttons = bar(*body, "FirmwareUpdaterButtonPanel", Bar::kRightToLeft, "Panel");
        actionButton = button(*buttons, "FirmwareUpdaterButtonAction", "UPDATE");
        button(*buttons, "FirmwareUpdaterButtonQuit", "QUIT");

        Button* overlay = button(*root, "FirmwareUpdaterOverlay", "");
        overlay->setVisible(false);
        Bar* panel = bar(*overlay, "FirmwareUpdaterOverlayPanel", Bar::kTopToBottom, "Panel");
        panel->setEnabled(false);
        label(*panel, "FirmwareUpdaterAboutTitle", "Dravon MK3 Updater");
        Bar* infos = bar(*panel, "FirmwareUpdaterAboutInfos", Bar::kLeftToRight, "Panel");
        label(*infos, "FirmwareUpdaterAboutVersion", "Dravon MK3 Updater 2.3.0");
        label(*infos, "FirmwareUpdaterAboutCopyright", "2026");
        label(*panel, "FirmwareUpdaterAboutFirmwareRevision", "");
        Bar* contributors = bar(*panel, "FirmwareUpdaterAboutContributors", Bar::kTopToBottom, "Panel");
        for (const char* line : {"Design", "Firmware", "Software", "Testing", ""})
            label(*contributors, "FirmwareUpdaterAboutContributorsLine", line);
    }

    Test::TestModule module;
};

Wizard& wizard() {
    // Lives until the process ends: the toolkit's shut-down order at exit is not what is measured.
    static Wizard* instance = new Wizard;
    return *instance;
}

void BM_FullUpdateAndPaint(benchmark::State& state) {
    Wizard& w = wizard();
    for (auto _ : state) {
        w.root->invalidate();
        w.fullPaint();
    }
    state.counters["widgets"] = w.widgetCount;
}
BENCHMARK(BM_FullUpdateAndPaint)->Unit(benchmark::kMicrosecond);

// The paint alone, over the whole canvas.
void BM_FullPaint(benchmark::State& state) {
    Wizard& w = wizard();
    for (auto _ : state) {
        Bk::GP::Region whole;
        whole.setRect({0, 0, Wizard::kWidth, Wizard::kHeight});
        w.pane->paint(w.canvas, whole, kPaintRoot);
    }
}
BENCHMARK(BM_FullPaint)->Unit(benchmark::kMicrosecond);

// Every widget restyled and laid out again, then the whole canvas painted.
void BM_FullRestyleUpdateAndPaint(benchmark::State& state) {
    Wizard& w = wizard();
    for (auto _ : state) {
        w.root->requestRestyle();
        w.fullPaint();
    }
}
BENCHMARK(BM_FullRestyleUpdateAndPaint)->Unit(benchmark::kMicrosecond);

void BM_OneLabelRepaint(benchmark::State& state) {
    Wizard& w = wizard();
    const std::string texts[2] = {"DV3-000123", "DV3-000124"};
    size_t next = 0;
    for (auto _ : state) {
        w.serialValue->setText(texts[next ^= 1]);
        w.damagedPaint();
    }
}
BENCHMARK(BM_OneLabelRepaint)->Unit(benchmark::kMicrosecond);

void BM_HitTest(benchmark::State& state) {
    Wizard& w = wizard();
    const Bk::GP::Rect target = w.actionButton->getPaintRect();
    const Bk::GP::Point point{(target.left + target.right) / 2, (target.top + target.bottom) / 2};
    for (auto _ : state) {
        HitResult hit = findWidgetAt(*w.root, point);
        benchmark::DoNotOptimize(hit.widget.get());
    }
    state.counters["hit"] = findWidgetAt(*w.root, point).widget.get() == w.actionButton ? 1 : 0;
}
BENCHMARK(BM_HitTest);

} // namespace
