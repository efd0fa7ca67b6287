// The busy indicator of the progress screen: it steps the attribute "step" through "S0" to
// "S11", and the stylesheet gives each value its frame of the wheel's picture.
#pragma once

#include <cstdint>

#include "lum/src/bar.h"

namespace Bk {

class SpinningProgressWheel : public Lum::Bar {
public:
    ~SpinningProgressWheel() override;

    // One animation tick; the frame moves on every second tick while running.
    void onTimer() override;

    // Set directly by the wizard: running, counters reset, on its progress screen only.
    bool running = false;
    uint32_t tickCount = 0;
    uint32_t step = 0;
};

} // namespace Bk
