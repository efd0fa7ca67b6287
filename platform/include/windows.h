// The platform layer's Win32 subset: one header per DLL it stands for.
#pragma once

#include "../win32/advapi32.h"
#include "../win32/crt.h"
#include "../win32/setupapi.h"
#include "../win32/hid.h"
#include "../win32/dbghelp.h"
#include "../win32/dbt.h"
#include "../win32/gdi32.h"
#include "../win32/intrin.h"
#include "../win32/kernel32.h"
#include "../win32/ole32.h"
#include "../win32/powrprof.h"
#include "../win32/types.h"
#include "../win32/user32.h"
#include "../win32/shell32.h"
