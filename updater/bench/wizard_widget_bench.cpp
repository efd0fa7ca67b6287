// The toolkit's work on the program's own wizard (its widgets, stylesheet, pictures and fonts, on
// the update screen of a 627 x 335 window), back to back, without the window's tick or its paint:
// a full update and paint, the paint alone, a full restyle with update and paint, one label's
// text changed, the About overlay shown or hidden, a hit test, one step of the progress wheel, and
// one long line wrapped by a multi-line label. "pixels": what the paint's fills, clears and
// pictures write, per pixel of the window.
#include <cstdlib>
#include <iterator>
#include <string>

#include <benchmark/benchmark.h>

#include "common/region.h"
#include "lum/src/bar.h"
#include "lum/src/multiline_label.h"
#include "lum/tests/counting_canvas.h"
#include "updater/bench/wizard_host.h"

namespace {

using namespace Bk;
using WizardBench::WizardHost;

WizardHost& host() {
    static WizardHost* instance = [] {
        setenv("BK_PRESENTER", "none", 1);
        // Lives until the process ends: the libraries' shut-down at exit is not what is measured.
        return new WizardHost;
    }();
    return *instance;
}

void paintWhole() {
    WizardBench::MainWindow& window = *host().window();
    GP::Region whole;
    whole.setRect({0, 0, window.getWidth(), window.getHeight()});
    window.paint(window.getCanvas(), whole, Lum::kPaintAll);
}

// The damage the update collected is painted, or the whole window; into `canvas` when one is
// given (it counts), else the window's own.
void updateAndPaint(bool whole, Lum::Test::CountingCanvas* counting = nullptr) {
    WizardBench::MainWindow& window = *host().window();
    Lum::BackgroundDrawingCanvas& canvas = counting ? *counting : window.getCanvas();
    GP::Region damage;
    window.updateWidgets(damage);
    if (whole)
        damage.setRect({0, 0, window.getWidth(), window.getHeight()});
    if (!damage.getBoundingRect().isEmpty()) window.paint(canvas, damage, Lum::kPaintAll);
}

// One more step, painted into a counting canvas: the pixels it writes per pixel of the window.
template <class Step> void countPixels(benchmark::State& state, Step step) {
    WizardBench::MainWindow& window = *host().window();
    Lum::Test::CountingCanvas counting;
    counting.setSize(window.getWidth(), window.getHeight());
    step(&counting);
    state.counters["pixels"] =
        static_cast<double>(counting.written) / (double(window.getWidth()) * double(window.getHeight()));
}

bool ready(benchmark::State& state) {
    if (host().started()) return true;
    state.SkipWithError("the wizard's window did not open");
    return false;
}

void BM_WizardFullUpdateAndPaint(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    for (auto _ : state) {
        wizard.invalidate();
        updateAndPaint(true);
    }
    countPixels(state, [&](Lum::Test::CountingCanvas* counting) {
        wizard.invalidate();
        updateAndPaint(true, counting);
    });
}
BENCHMARK(BM_WizardFullUpdateAndPaint)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void BM_WizardFullPaint(benchmark::State& state) {
    if (!ready(state)) return;
    for (auto _ : state)
        paintWhole();
}
BENCHMARK(BM_WizardFullPaint)->Unit(benchmark::kMicrosecond)->Repetitions(10)->DisplayAggregatesOnly(true);

void BM_WizardFullRestyleUpdateAndPaint(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    for (auto _ : state) {
        wizard.requestRestyle();
        updateAndPaint(true);
    }
}
BENCHMARK(BM_WizardFullRestyleUpdateAndPaint)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void BM_WizardOneLabelRepaint(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    const std::string texts[2] = {"DV3A000123", "DV3A000124"};
    size_t next = 0;
    for (auto _ : state) {
        wizard.serialValue->setText(texts[next ^= 1]);
        updateAndPaint(false);
    }
}
BENCHMARK(BM_WizardOneLabelRepaint)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void BM_WizardAboutShownOrHidden(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    bool shown = false;
    for (auto _ : state) {
        if (shown)
            wizard.hideAbout();
        else
            wizard.showAbout();
        shown = !shown;
        updateAndPaint(false);
    }
    if (shown) {
        wizard.hideAbout();
        updateAndPaint(false);
    }
    // Shown: the update paints what the overlay covers.
    countPixels(state, [&](Lum::Test::CountingCanvas* counting) {
        wizard.showAbout();
        updateAndPaint(false, counting);
    });
    wizard.hideAbout();
    updateAndPaint(false);
}
BENCHMARK(BM_WizardAboutShownOrHidden)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(10)
    ->DisplayAggregatesOnly(true);

void BM_WizardHitTest(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    const GP::Rect target = wizard.actionButton->getPaintRect();
    const GP::Point point{(target.left + target.right) / 2, (target.top + target.bottom) / 2};
    for (auto _ : state) {
        Lum::HitResult hit = Lum::findWidgetAt(wizard, point);
        benchmark::DoNotOptimize(hit.widget.get());
    }
    state.counters["hit"] =
        Lum::findWidgetAt(wizard, point).widget.get() == wizard.actionButton.get() ? 1 : 0;
}
BENCHMARK(BM_WizardHitTest)->Repetitions(10)->DisplayAggregatesOnly(true);

// Last: it leaves the wizard on the progress screen. Two of the wizard's timer calls turn the
// wheel by one frame.
void BM_WizardWheelStep(benchmark::State& state) {
    if (!ready(state)) return;
    UpdateWizardMainWidget& wizard = host().wizard();
    if (wizard.state == kStateUpdateAvailable) wizard.onAction();
    updateAndPaint(false);
    for (auto _ : state) {
        wizard.onTimer();
        wizard.onTimer();
        updateAndPaint(false);
    }
    countPixels(state, [&](Lum::Test::CountingCanvas* counting) {
        wizard.onTimer();
        wizard.onTimer();
        updateAndPaint(false, counting);
    });
}
BENCHMARK(BM_WizardWheelStep)->Unit(benchmark::kMicrosecond)->Repetitions(10)->DisplayAggregatesOnly(true);

// One line of words, `length` bytes long, wrapped by a multi-line label in the wizard's message
// style: at the message's width, or kept whole in a label wide enough for it.
void BM_WrapLongLine(benchmark::State& state) {
    if (!ready(state)) return;
    const bool whole = state.range(1) != 0;
    WizardBench::MainWindow& window = *host().window();
    Lum::Pane pane;
    pane.setSize(window.getWidth(), window.getHeight());
    auto root = std::make_shared<Lum::Bar>();
    root->init(Lum::Bar::kTopToBottom, nullptr);
    auto* label = root->addChild(std::make_shared<Lum::MultilineLabel>(), "FirmwareUpdaterInfoPanelLabel");
    label->initialize(nullptr);
    pane.setRootWidget(root, "root");
    GP::Region damage;
    pane.updateWidgets(damage);
    if (whole) {
        label->setPositioned(true);
        label->setMaximumSize(0, 0);
        label->setSize(Lum::kStyleGeometryLimit, label->getHeight());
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
}
BENCHMARK(BM_WrapLongLine)
    ->ArgNames({"length", "whole"})
    ->ArgsProduct({{2000, 4000, 8000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace
