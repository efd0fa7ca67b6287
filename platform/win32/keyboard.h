// user32: keyboard layouts and the translation of keys into characters. A layout is an XKB
// keymap (the user's own on X11; xkb-data's US and German ones otherwise); scan codes are
// set-1 codes, those of the extended keys in the 0xE0 form where a call takes one.
#pragma once

#include "types.h"
#include "user32.h"

struct HKL__;
using HKL = HKL__*;

// Modes of MapVirtualKey(Ex)W.
constexpr UINT MAPVK_VK_TO_VSC = 0;
constexpr UINT MAPVK_VSC_TO_VK = 1;
constexpr UINT MAPVK_VK_TO_CHAR = 2;
constexpr UINT MAPVK_VSC_TO_VK_EX = 3;
constexpr UINT MAPVK_VK_TO_VSC_EX = 4;

// Flags of LoadKeyboardLayoutW and ActivateKeyboardLayout.
constexpr UINT KLF_ACTIVATE = 0x00000001;
constexpr UINT KLF_SUBSTITUTE_OK = 0x00000002;
constexpr UINT KLF_REORDER = 0x00000008;
constexpr UINT KLF_REPLACELANG = 0x00000010;
constexpr UINT KLF_NOTELLSHELL = 0x00000080;
constexpr UINT KLF_SETFORPROCESS = 0x00000100;
// Characters of a layout name ("00000409") with the terminator.
constexpr int KL_NAMELENGTH = 9;
inline const HKL HKL_PREV = reinterpret_cast<HKL>(static_cast<intptr_t>(0));
inline const HKL HKL_NEXT = reinterpret_cast<HKL>(static_cast<intptr_t>(1));
constexpr DWORD ERROR_INVALID_KEYBOARD_HANDLE = 1457;

// The characters of a key under the modifiers of lpKeyState (VK_SHIFT, VK_CONTROL, VK_MENU down;
// VK_CAPITAL toggled; Control with Alt is AltGr). Returns how many UTF-16 units it wrote, 0 for
// none, or -1 for a dead key, which writes its spacing form and waits for the next key: a key
// it combines with gives the combined character (1), any other character key both characters
// (2), space the accent alone. Keys without a character (Shift, F1, ...) leave the dead key
// waiting. A key that is up (wScanCode bit 15) gives nothing. With wFlags bit 2 the waiting dead
// key is neither used nor changed. The dead key waits per thread.
int WINAPI ToUnicode(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff,
                     UINT wFlags);
int WINAPI ToUnicodeEx(UINT wVirtKey, UINT wScanCode, const BYTE* lpKeyState, LPWSTR pwszBuff, int cchBuff,
                       UINT wFlags, HKL dwhkl);
UINT WINAPI MapVirtualKeyW(UINT uCode, UINT uMapType);
UINT WINAPI MapVirtualKeyExW(UINT uCode, UINT uMapType, HKL dwhkl);

// One layout is active for the whole process; GetKeyboardLayout answers it for every thread.
HKL WINAPI GetKeyboardLayout(DWORD idThread);
// The layouts this machine has: "00000409" (US) and "00000407" (German), and those of the
// user's X keymap. KLF_ACTIVATE makes the layout active.
HKL WINAPI LoadKeyboardLayoutW(LPCWSTR pwszKLID, UINT Flags);
// Returns the layout active before; a change posts WM_INPUTLANGCHANGE (wParam 0, lParam the
// layout) to the program's top-level windows.
HKL WINAPI ActivateKeyboardLayout(HKL hkl, UINT Flags);
BOOL WINAPI GetKeyboardLayoutNameW(LPWSTR pwszKLID);
