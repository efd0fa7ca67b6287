#include "bkplatform/diagnostics.h"
#include "win32/ole32.h"

namespace {
// Per thread, as COM apartments are; OLE start-up also starts COM, as on Windows.
thread_local int t_oleCount = 0;
thread_local int t_comCount = 0;
} // namespace

HRESULT WINAPI CoInitialize(LPVOID) {
    return t_comCount++ == 0 ? S_OK : S_FALSE;
}

void WINAPI CoUninitialize() {
    if (t_comCount > 0) --t_comCount;
}

HRESULT WINAPI OleInitialize(LPVOID reserved) {
    CoInitialize(reserved);
    return t_oleCount++ == 0 ? S_OK : S_FALSE;
}

void WINAPI OleUninitialize() {
    if (t_oleCount > 0) {
        --t_oleCount;
        CoUninitialize();
    }
}

int Bk::Platform::oleInitCount() {
    return t_oleCount;
}

int Bk::Platform::comInitCount() {
    return t_comCount;
}
