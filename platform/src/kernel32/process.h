// How the process ends when something it cannot live without (its display) has gone.
#pragma once

#include <chrono>

#include "win32/types.h"

namespace Bk::Platform::Kernel {

// From now on the process ends with `exitCode`, whatever its main returns: when main returns (before
// static destructors run, as with ExitProcess), or at the latest once `grace` of real time has
// passed, for a program that does not end by itself. The first call decides the code.
void endProcessWith(UINT exitCode, std::chrono::milliseconds grace);

} // namespace Bk::Platform::Kernel
