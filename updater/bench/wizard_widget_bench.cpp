// The toolkit's work on the program's own wizard (its widgets, stylesheet, pictures and fonts, on
// the update screen of a 627 x 335 window), back to back, without the window's tick or its paint:
// a full update and paint, the paint alone, a full restyle with update and paint, one label's
// text changed, the About overlay shown or hidden, a hit test, and one step of the progress wheel.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "common/region.h"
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

// The damage the update collected is painted, or the whole window.
void updateAndPaint(bool whole) {
    WizardBench::MainWindow& window = *host().window();
    GP::Region damage;
    window.updateWidgets(damage);
    if (whole)
        paintWhole();
    else if (!damage.getBoundingRect().isEmpty())
        window.paint(window.getCanvas(), damage, Lum::kPaintAll);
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
}
BENCHMARK(BM_WizardWheelStep)->Unit(benchmark::kMicrosecond)->Repetitions(10)->DisplayAggregatesOnly(true);

} // namespace
