#include <cstdio>

#include "win32/crt.h"

// The C library keeps no list of the streams this program opened apart from those of its other
// parts, and closing a stream another component still holds would break that component. So
// every stream is flushed and none is closed: the program exits right after this call anyway.
int _fcloseall() {
    std::fflush(nullptr);
    return 0;
}
