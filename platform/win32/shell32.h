// shell32: special-folder paths.
#pragma once

#include "types.h"
#include "user32.h"

constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_MYDOCUMENTS = CSIDL_PERSONAL;
constexpr int CSIDL_MYMUSIC = 0x000D;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
constexpr int CSIDL_SYSTEM = 0x0025;
constexpr int CSIDL_PROGRAM_FILES = 0x0026;
constexpr int CSIDL_MYPICTURES = 0x0027;
constexpr int CSIDL_PROFILE = 0x0028;
constexpr int CSIDL_PROGRAM_FILES_COMMON = 0x002B;
constexpr int CSIDL_COMMON_DOCUMENTS = 0x002E;
constexpr int CSIDL_FLAG_CREATE = 0x8000;
constexpr int CSIDL_FLAG_MASK = 0xFF00;

constexpr DWORD SHGFP_TYPE_CURRENT = 0;
constexpr DWORD SHGFP_TYPE_DEFAULT = 1;

// Writes the folder's path ("C:\home\...", no trailing backslash) into pszPath, which holds
// MAX_PATH characters: S_OK, whether or not the folder exists yet (the CSIDL flags are
// ignored: nothing is created); E_INVALIDARG for a folder this platform does not know or a path
// that does not fit. The folders and where they come from: platform/README.md.
HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);

// ---- command lines -------------------------------------------------------------------------
// Splits a command line as Windows does: the program name runs to the next blank, or between
// quotes without escapes; after it, blanks outside quotes separate arguments, 2n backslashes
// before a quote give n backslashes and the quote opens or closes, 2n + 1 give n backslashes and
// a literal quote, and inside quotes a doubled quote gives one literal quote and closes them. A
// line that starts with a blank has an empty program name; an empty line gives the program's
// own path. One block that LocalFree frees, the pointers followed by a null one.
LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);

// ---- opening documents ---------------------------------------------------------------------
constexpr INT_PTR SE_ERR_FNF = 2;
constexpr INT_PTR SE_ERR_PNF = 3;
constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
constexpr INT_PTR SE_ERR_OOM = 8;
constexpr INT_PTR SE_ERR_NOASSOC = 31;
// "open" (or a null verb) of a web address or an existing document hands it to the desktop's
// opener (xdg-open, started without a shell and not waited for) and answers a value above 32;
// a document that does not exist gives SE_ERR_FNF, another verb or a missing opener
// SE_ERR_NOASSOC. Parameters and the show command have no meaning for documents here.
HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR lpParameters,
                               LPCSTR lpDirectory, INT nShowCmd);

// ---- the taskbar ----------------------------------------------------------------------------
struct APPBARDATA {
    DWORD cbSize;
    HWND hWnd;
    UINT uCallbackMessage;
    UINT uEdge;
    RECT rc;
    LPARAM lParam;
};
using PAPPBARDATA = APPBARDATA*;
constexpr DWORD ABM_NEW = 0x00000000;
constexpr DWORD ABM_REMOVE = 0x00000001;
constexpr DWORD ABM_QUERYPOS = 0x00000002;
constexpr DWORD ABM_SETPOS = 0x00000003;
constexpr DWORD ABM_GETSTATE = 0x00000004;
constexpr DWORD ABM_GETTASKBARPOS = 0x00000005;
// There is no taskbar here: every message answers 0 (FALSE).
UINT_PTR WINAPI SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData);
