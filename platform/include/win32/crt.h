// The C runtime's calls that are not in the POSIX C library.
#pragma once

#include "types.h"

// On Windows this closes the streams the program opened. The stand-in flushes every stream and
// closes none (see crt.cpp), returning 0 streams closed.
int _fcloseall();
