// user32: clipboard formats. Formats name data in drag and drop; nothing reads or writes a
// clipboard.
#pragma once

#include "types.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_UNICODETEXT = 13;
constexpr UINT CF_HDROP = 15;

// The same name, compared without case, gives the same id, from 0xC000 on, for the life of the
// process. An empty name or one above 255 characters fails with ERROR_INVALID_PARAMETER. The A
// form takes UTF-8.
UINT WINAPI RegisterClipboardFormatW(LPCWSTR lpszFormat);
UINT WINAPI RegisterClipboardFormatA(LPCSTR lpszFormat);
