// The widget toolkit by hand: a tree shaped like the wizard's (40 widgets: bars, labels, a
// multi-line label, buttons, nine-patch backgrounds, the wheel's 12-frame strip) under the
// wizard's own stylesheet, pictures and fonts, linked into the benchmark, on a 627 x 335 canvas.
// Prints: a full update and paint, a full restyle with update and paint, the repaint after one
// label's text changed, a step of the progress wheel, the About overlay shown and hidden, a hit
// test, and wrapping one long line. Paints count the pixels that fills, clears and pictures write
// ("pixels", per pixel of the window).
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
#include "lum/tests/counting_canvas.h"
#include "lum/tests/style_test_support.h"

namespace {

using namespace Bk::Lum;
using Test::CountingCanvas;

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
    CountingCanvas canvas;
    Label* serialValue = nullptr;
    Button* actionButton = nullptr;
    Bar* wheel = nullptr;
    Button* overlay = nullptr;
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
        wheel = bar(*info, "FirmwareUpdaterSpinningProgressWheel", Bar::kLeftToRight, "Panel");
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

        overlay = button(*root, "FirmwareUpdaterOverlay", "");
        // As the wizard's: out of the column, its panel centred by its margins when shown.
        overlay->setPositioned(true);
        overlay->setVisible(false);
        overlay->setUpdateHook([](Button& self) { Bar::arrangeChildren(self, Bar::kLeftToRight, 0); });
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

// Pixels per pixel of the window and iteration.
double perWindow(int64_t pixels, const benchmark::State& state) {
    return static_cast<double>(pixels) /
           (static_cast<double>(state.iterations()) * Wizard::kWidth * Wizard::kHeight);
}

// What the window does at a tick after the whole window was marked: the update and the paint of
// the whole root, its clear included.
[[gnu::noinline]] void fullRepaint(Wizard& w) {
    w.root->invalidate();
    Bk::GP::Region damage;
    w.pane->updateWidgets(damage);
    Bk::GP::Region whole;
    w.pane->paint(w.canvas, whole, kPaintAll);
}

void BM_FullRepaint(benchmark::State& state) {
    Wizard& w = wizard();
    const int64_t before = w.canvas.written;
    for (auto _ : state)
        fullRepaint(w);
    state.counters["pixels"] = perWindow(w.canvas.written - before, state);
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRepaint)->Iterations(100)->Unit(benchmark::kMicrosecond);

// One frame of the progress wheel: its attribute changes, the tree is updated and the damage
// painted.
[[gnu::noinline]] void wheelStep(Wizard& w, int step) {
    w.wheel->setAttribute("step", "S" + std::to_string(step));
    w.damagedPaint();
}

void BM_WheelStep(benchmark::State& state) {
    Wizard& w = wizard();
    const int64_t before = w.canvas.written;
    int step = 0;
    for (auto _ : state)
        wheelStep(w, step = (step + 1) % 12);
    state.counters["pixels"] = perWindow(w.canvas.written - before, state);
}
BENCHMARK(BM_WheelStep)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WheelStep)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The About overlay as the wizard shows it over the whole window, painted, then hidden again.
[[gnu::noinline]] void showAndHideAbout(Wizard& w, int64_t& shownPixels) {
    constexpr int32_t kAboutWidth = 450, kAboutHeight = 274;
    const int32_t spareWidth = Wizard::kWidth - kAboutWidth, spareHeight = Wizard::kHeight - kAboutHeight;
    w.overlay->setPosition({0, 0});
    w.overlay->setSize(Wizard::kWidth, Wizard::kHeight);
    w.overlay->setMargins(spareWidth / 2, spareHeight / 2, spareWidth - spareWidth / 2,
                          spareHeight - spareHeight / 2);
    w.overlay->setVisible(true);
    const int64_t before = w.canvas.written;
    w.damagedPaint();
    shownPixels += w.canvas.written - before;
    w.overlay->setVisible(false);
    w.damagedPaint();
}

void BM_AboutShownAndHidden(benchmark::State& state) {
    Wizard& w = wizard();
    int64_t shownPixels = 0;
    for (auto _ : state)
        showAndHideAbout(w, shownPixels);
    state.counters["shown pixels"] = perWindow(shownPixels, state);
}
BENCHMARK(BM_AboutShownAndHidden)->Unit(benchmark::kMicrosecond);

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


// One line of words, `length` bytes long, wrapped by a multi-line label in the wizard's message
// font: at the message's width, or kept whole in a label wide enough for it.
void BM_WrapLongLine(benchmark::State& state) {
    Wizard& w = wizard();
    const bool whole = state.range(1) != 0;
    Pane pane;
    pane.setSize(Wizard::kWidth, Wizard::kHeight);
    auto root = std::make_shared<Bar>();
    root->init(Bar::kTopToBottom, nullptr);
    auto* label = root->addChild(std::make_shared<MultilineLabel>(), "FirmwareUpdaterInfoPanelLabel");
    label->initialize(nullptr);
    pane.setRootWidget(root, "root");
    Bk::GP::Region damage;
    pane.updateWidgets(damage);
    if (whole) {
        label->setPositioned(true);
        label->setMaximumSize(0, 0);
        label->setSize(kStyleGeometryLimit, label->getHeight());
        pane.updateWidgets(damage);
    }
    const char* const words[] = {"firmware ", "the ", "controller ", "update-mode ", "a ", "revision "};
    std::string texts[2];
    for (size_t variant = 0; variant < 2; ++variant) {
        std::string& text = texts[variant];
        for (size_t i = variant; text.size() < static_cast<size_t>(state.range(0)); ++i)
            text += words[i % std::size(words)];
        text.resize(static_cast<size_t>(state.range(0)));
    }
    size_t next = 0;
    for (auto _ : state)
        label->setText(texts[next ^= 1]);
    state.counters["lines"] = static_cast<double>(label->getLineCount());
    benchmark::DoNotOptimize(&w);
}
BENCHMARK(BM_WrapLongLine)
    ->ArgNames({"length", "whole"})
    ->ArgsProduct({{2000, 4000, 8000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
