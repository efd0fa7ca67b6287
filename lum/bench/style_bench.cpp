// The stylesheet engine by hand: loading the wizard's stylesheet (parse and rule building),
// a megabyte of stylesheet, and resolving properties over a 40-widget tree shaped like the
// wizard's, from a warm candidate cache and from a cold one.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lum/src/style.h"
#include "lum/src/style_parser.h"
#include "lum/src/style_sheet.h"
#include "lum/tests/style_test_support.h"

namespace {

using namespace Bk::Lum;
using Test::FakePane;
using Test::FakeWidget;

const std::string& wizardText() {
    // The file named by BK_WIZARD_STYLESHEET is read whole in binary mode and only once, on the
    // first call.
    static const std::string text = [] {
        std::ifstream file(BK_WIZARD_STYLESHEET, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }();
    return text;
}

// The wizard's rules again and again, its constants once, to a megabyte.
const std::string& megabyteText() {
    static const std::string text = [] {
        const std::string& wizard = wizardText();
        std::string constants, rules;
        size_t start = 0;
        while (start < wizard.size()) {
            size_t end = wizard.find('\n', start);
            if (end == std::string::npos) end = wizard.size();
            // Each line keeps its newline. For a last line without one, end - start + 1 runs past
            // the text and substr clamps it. rfind at position 0 tests whether the line starts
            // with "@define".
            const std::string line = wizard.substr(start, end - start + 1);
            (line.rfind("@define", 0) == 0 ? constants : rules) += line;
            start = end + 1;
        }
        // The constants appear once, ahead of every copy of the rules. The rules are appended
        // until the text reaches at least 1 MiB (1u << 20 bytes), so it can overshoot by up to one
        // copy.
        std::string all = constants;
        while (all.size() < (1u << 20))
            all += rules;
        return all;
    }();
    return text;
}

void BM_LoadWizardStylesheet(benchmark::State& state) {
    const std::string& text = wizardText();
    // A fresh StyleSheet each iteration times both parsing and rule building; reading the entry
    // count keeps the load from being optimised away.
    for (auto _ : state) {
        StyleSheet sheet;
        sheet.loadFromString(text.c_str());
        benchmark::DoNotOptimize(sheet.getEntries().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    // The lines counter is the number of newline characters in the text.
    state.counters["lines"] = double(std::count(text.begin(), text.end(), '\n'));
}
BENCHMARK(BM_LoadWizardStylesheet)->Unit(benchmark::kMicrosecond);

void BM_ParseWizardStylesheet(benchmark::State& state) {
    const std::string& text = wizardText();
    // Only the parser runs here, so comparing against BM_LoadWizardStylesheet separates parsing
    // from rule building.
    for (auto _ : state) {
        StyleParser2 parser;
        benchmark::DoNotOptimize(parser.processString(text));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ParseWizardStylesheet)->Unit(benchmark::kMicrosecond);

void BM_LoadMegabyteStylesheet(benchmark::State& state) {
    const std::string& text = megabyteText();
    for (auto _ : state) {
        StyleSheet sheet;
        sheet.loadFromString(text.c_str());
        benchmark::DoNotOptimize(sheet.getEntries().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LoadMegabyteStylesheet)->Unit(benchmark::kMillisecond);

// The wizard's widgets: 40 of them on one pane.
struct WizardTree {
    WizardTree() {
        sheet.loadFromString(wizardText().c_str());
        pane.styleSheet = &sheet;
        // Widgets are kept by reference in parent links, pane.root and local variables, so the
        // vector must never reallocate while the tree is built; reserving 40 matches the loop
        // below, which stops at exactly 40.
        widgets.reserve(40);
        FakeWidget& main = make("Bar", "main", "FirmwareUpdaterMainWidget", nullptr);
        pane.root = &main;
        FakeWidget& title = make("Bar", "FirmwareUpdaterTitlePanel", "", &main);
        make("Button", "FirmwareUpdaterTitlePanelAbout", "", &title);
        make("Label", "FirmwareUpdaterTitlePanelHeadline", "", &title);
        FakeWidget& body = make("Bar", "FirmwareUpdaterBodyPanel", "", &main);
        FakeWidget& info = make("Bar", "FirmwareUpdaterInfoPanel", "", &body);
        info.attributes["background"] = "ok";
        make("Label", "FirmwareUpdaterInfoPanelIcon", "", &info).attributes["icon"] = "ok";
        make("Bar", "FirmwareUpdaterSpinningProgressWheel", "", &info).attributes["step"] = "S3";
        FakeWidget& labelBar = make("Bar", "FirmwareUpdaterInfoPanelLabelBar", "", &info);
        make("MultilineLabel", "FirmwareUpdaterInfoPanelLabel", "", &labelBar);
        FakeWidget& firmware = make("Bar", "FirmwareUpdaterFirmwarePanel", "", &body);
        FakeWidget& firmwareBody = make("Bar", "FirmwareUpdaterFirmwarePanelBody", "", &firmware);
        FakeWidget& revisions = make("Bar", "FirmwareUpdaterFirmwarePanelRevisions", "", &firmwareBody);
        const char* rows[3][2] = {
            {"FirmwareUpdaterNewestFirmwareRevisionLabel", "FirmwareUpdaterNewestFirmwareRevisionValue"},
            {"FirmwareUpdaterInstalledFirmwareRevisionLabel",
             "FirmwareUpdaterInstalledFirmwareRevisionValue"},
            {"FirmwareUpdaterSerialNumberLabel", "FirmwareUpdaterSerialNumberValue"},
        };
        for (const auto& row : rows) {
            // Each of the three rows holds a label and a value, and the value carries
            // state=success.
            FakeWidget& bar = make("Bar", "FirmwareUpdaterFirmwarePanelRevisionsRow", "", &revisions);
            make("Label", "", row[0], &bar);
            make("Label", "", row[1], &bar).attributes["state"] = "success";
        }
        FakeWidget& device = make("Bar", "FirmwareUpdaterFirmwarePanelDeviceImage", "", &firmwareBody);
        make("Label", "FirmwareUpdaterFirmwarePanelDeviceImageOverlay", "", &device);
        FakeWidget& buttons = make("Bar", "FirmwareUpdaterButtonPanel", "", &body);
        FakeWidget& action = make("Button", "FirmwareUpdaterButtonAction", "", &buttons);
        action.attributes["hasFocus"] = "true";
        pane.hover = &action;
        make("Button", "FirmwareUpdaterButtonQuit", "", &buttons);
        FakeWidget& overlay = make("Button", "FirmwareUpdaterOverlay", "", &main);
        FakeWidget& overlayPanel = make("Bar", "FirmwareUpdaterOverlayPanel", "", &overlay);
        make("Label", "FirmwareUpdaterAboutTitle", "", &overlayPanel).attributes["titleLength"] = "large";
        FakeWidget& infos = make("Bar", "FirmwareUpdaterAboutInfos", "", &overlayPanel);
        make("Label", "FirmwareUpdaterAboutCopyright", "", &infos);
        make("Label", "FirmwareUpdaterAboutVersion", "", &infos);
        make("Label", "FirmwareUpdaterAboutFirmwareRevision", "", &infos);
        FakeWidget& contributors = make("Bar", "FirmwareUpdaterAboutContributors", "", &overlayPanel);
        // The fixed part makes 35 widgets, so 5 contributor lines bring the total to 40.
        while (widgets.size() < 40)
            make("Label", "FirmwareUpdaterAboutContributorsLine", "", &contributors);
        // Every entry key of the sheet becomes a property name for the lookup loops.
        for (const auto& [name, entries] : sheet.getEntries())
            names.push_back(name);
    }

    FakeWidget& make(const char* type, const char* id, const char* style, FakeWidget* parent) {
        FakeWidget& widget = widgets.emplace_back(type, id, style);
        // Every widget points at the pane, which holds the sheet, the root and the hover widget.
        widget.pane = &pane;
        if (parent) parent->add(widget);
        return widget;
    }

    StyleSheet sheet;
    FakePane pane;
    std::vector<FakeWidget> widgets;
    std::vector<Atom> names;
};

// Every property name the stylesheet has, for every widget, the candidate lists made anew.
void BM_ResolveEveryPropertyCold(benchmark::State& state) {
    WizardTree tree;
    size_t found = 0;
    for (auto _ : state) {
        // Clearing the cache each iteration makes every lookup build its candidate list again.
        tree.sheet.clearCandidateCache();
        for (const FakeWidget& widget : tree.widgets) {
            for (Atom name : tree.names)
                found += Style::resolveProperty(widget, name) != nullptr;
        }
    }
    benchmark::DoNotOptimize(found);
    // The counter is the number of lookups per iteration, widgets times names.
    state.counters["lookups"] = double(tree.widgets.size() * tree.names.size());
}
BENCHMARK(BM_ResolveEveryPropertyCold)->Unit(benchmark::kMicrosecond);

// The same lookups once every candidate list is made: the time per lookup.
void BM_ResolvePropertyWarm(benchmark::State& state) {
    WizardTree tree;
    // This untimed pass fills the candidate cache, so the timed loop measures only cached lookups.
    for (const FakeWidget& widget : tree.widgets) {
        for (Atom name : tree.names)
            Style::resolveProperty(widget, name);
    }
    size_t found = 0;
    for (auto _ : state) {
        for (const FakeWidget& widget : tree.widgets) {
            for (Atom name : tree.names)
                found += Style::resolveProperty(widget, name) != nullptr;
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(tree.widgets.size() * tree.names.size()));
}
BENCHMARK(BM_ResolvePropertyWarm)->Unit(benchmark::kMicrosecond);

// One typed read by its name's text, as widgets read their geometry.
void BM_GetStylePropertyWarm(benchmark::State& state) {
    WizardTree tree;
    // Index 25 is the action button, the 26th widget made, which pane.hover also points at.
    const FakeWidget& action = tree.widgets[25];
    const int32_t fallback = 0;
    // An untimed first read warms the cache. The fallback is passed by pointer and is used when
    // the property is not found.
    StyleWidgetView::getStyleProperty<int32_t>(action, "animation-index", &fallback);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            StyleWidgetView::getStyleProperty<int32_t>(action, "animation-index", &fallback));
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_GetStylePropertyWarm);

} // namespace
