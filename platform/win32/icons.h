// user32: icons and cursors. An icon resource is a whole .ico file linked as RT_GROUP_ICON whose
// images are PNG; the cursors are the desktop's cursor theme.
#pragma once

#include "kernel32.h"
#include "types.h"
#include "user32.h"

inline const LPWSTR RT_CURSOR = MAKEINTRESOURCEW(1);
inline const LPWSTR RT_ICON = MAKEINTRESOURCEW(3);
inline const LPWSTR RT_GROUP_CURSOR = MAKEINTRESOURCEW(12);
inline const LPWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);

inline const LPWSTR IDI_APPLICATION = MAKEINTRESOURCEW(32512);

inline const LPWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const LPWSTR IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline const LPWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const LPWSTR IDC_CROSS = MAKEINTRESOURCEW(32515);
inline const LPWSTR IDC_UPARROW = MAKEINTRESOURCEW(32516);
inline const LPWSTR IDC_SIZENWSE = MAKEINTRESOURCEW(32642);
inline const LPWSTR IDC_SIZENESW = MAKEINTRESOURCEW(32643);
inline const LPWSTR IDC_SIZEWE = MAKEINTRESOURCEW(32644);
inline const LPWSTR IDC_SIZENS = MAKEINTRESOURCEW(32645);
inline const LPWSTR IDC_SIZEALL = MAKEINTRESOURCEW(32646);
inline const LPWSTR IDC_NO = MAKEINTRESOURCEW(32648);
inline const LPWSTR IDC_HAND = MAKEINTRESOURCEW(32649);
inline const LPWSTR IDC_APPSTARTING = MAKEINTRESOURCEW(32650);
inline const LPWSTR IDC_HELP = MAKEINTRESOURCEW(32651);

constexpr UINT IMAGE_BITMAP = 0;
constexpr UINT IMAGE_ICON = 1;
constexpr UINT IMAGE_CURSOR = 2;
constexpr UINT LR_DEFAULTCOLOR = 0x00000000;
constexpr UINT LR_LOADFROMFILE = 0x00000010;
constexpr UINT LR_DEFAULTSIZE = 0x00000040;
constexpr UINT LR_SHARED = 0x00008000;

constexpr DWORD ERROR_INVALID_CURSOR_HANDLE = 1402;

// An icon of the program's resources (RT_GROUP_ICON) at SM_CXICON x SM_CYICON, or, with a null
// instance, IDI_APPLICATION. The same icon comes back for the same name: it is shared.
HICON WINAPI LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
// A null instance and IDC_*: the theme's cursor of that kind, shared. No cursor resources.
HCURSOR WINAPI LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// IMAGE_ICON from the resources, the .ico image nearest in size to cx x cy (0: SM_CXICON and
// SM_CYICON), kept at its own size; LR_SHARED gives the same icon for the same request, others
// are the caller's to destroy. IMAGE_CURSOR with a null instance as LoadCursorW. No bitmaps,
// no files.
HANDLE WINAPI LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
// TRUE also for a shared one, which stays.
BOOL WINAPI DestroyIcon(HICON hIcon);
BOOL WINAPI DestroyCursor(HCURSOR hCursor);
