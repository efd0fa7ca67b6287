/*
 * Moves the wheel's frame on every second timer tick while running, cycling step 0 to 11.
 */
#include "updater/spinning_progress_wheel.h"

#include <string>

namespace Bk {

SpinningProgressWheel::~SpinningProgressWheel() = default;

void SpinningProgressWheel::onTimer() {
    if (!running) return;
    ++tickCount;
    if (tickCount % 2 != 0) return;
    step = (step + 1) % 12;
    setAttribute("step", "S" + std::to_string(step));
}

} // namespace Bk
