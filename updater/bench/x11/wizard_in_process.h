// The part of wizard_bench that runs the program's window and wizard inside the benchmark's own
// process, where repaints can follow each other without the program's 40 ms tick in between.
#pragma once

#include <string>
#include <vector>

namespace WizardBench {

// Repaints in µs: what the tick drew, what the window's paint presented, and their sum.
struct Repaints {
    std::vector<double> total, drawing, presenting;
    void add(double drawn, double presented) {
        drawing.push_back(drawn);
        presenting.push_back(presented);
        total.push_back(drawn + presented);
    }
};

struct InProcess {
    Repaints fullBackToBack, fullApart, wheelBackToBack, wheelApart;
    std::string error; // empty when everything was measured
};

// The About overlay shown and hidden (a full repaint) and the progress wheel's steps, each drawn by
// the application's tick and presented by the window's paint on `display`, synchronised with the
// server after each; `runs` runs of `perRun` repaints, back to back and 40 ms apart.
InProcess measureInProcess(const std::string& display, int runs, int perRun);

} // namespace WizardBench
