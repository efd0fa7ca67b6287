// ole32: OLE and COM start-up. Each thread keeps its own counts, as COM apartments do.
#pragma once

#include "types.h"

HRESULT WINAPI OleInitialize(LPVOID pvReserved);
void WINAPI OleUninitialize();
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
void WINAPI CoUninitialize();

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; CO_E_CLASSSTRING for anything else.
HRESULT WINAPI CLSIDFromString(LPCWSTR lpsz, LPCLSID pclsid);
