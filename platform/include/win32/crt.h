// The C runtime's calls that are not in the POSIX C library.
#pragma once

#include "types.h"

// Closes every stream the program opened with fopen; the standard streams are flushed, not closed.
int _fcloseall();

