// SHAppBarMessage: the desktop has no Windows taskbar to ask.
#include "win32/shell32.h"

UINT_PTR WINAPI SHAppBarMessage(DWORD, PAPPBARDATA) {
    return 0;
}
