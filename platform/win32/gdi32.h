// gdi32 (and the drawing calls of user32): device contexts over a window's client surface, memory
// DCs with DIB sections, 32-bit DIB blits, solid brushes and layered windows. Pixels are 32-bit
// BGRA words (0xAARRGGBB); only 32-bit BI_RGB DIBs are drawn.
#pragma once

#include "types.h"
#include "user32.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
// Any GDI object: brushes and bitmaps here.
using HGDIOBJ = void*;

using COLORREF = DWORD;
using LPCOLORREF = DWORD*;
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF rgb) {
    return static_cast<BYTE>(rgb & 0xFF);
}
constexpr BYTE GetGValue(COLORREF rgb) {
    return static_cast<BYTE>((rgb >> 8) & 0xFF);
}
constexpr BYTE GetBValue(COLORREF rgb) {
    return static_cast<BYTE>((rgb >> 16) & 0xFF);
}
constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // Positive: the rows are stored bottom-up; negative: top-down.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;
using PBITMAPINFOHEADER = BITMAPINFOHEADER*;
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;
using PBITMAPINFO = BITMAPINFO*;

constexpr DWORD BI_RGB = 0;
constexpr DWORD BI_RLE8 = 1;
constexpr DWORD BI_RLE4 = 2;
constexpr DWORD BI_BITFIELDS = 3;

constexpr UINT DIB_RGB_COLORS = 0;
constexpr UINT DIB_PAL_COLORS = 1;

constexpr DWORD SRCCOPY = 0x00CC0020;

constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;
constexpr int STRETCH_ANDSCANS = BLACKONWHITE;
constexpr int STRETCH_ORSCANS = WHITEONBLACK;
constexpr int STRETCH_DELETESCANS = COLORONCOLOR;
constexpr int STRETCH_HALFTONE = HALFTONE;

// Answers of GetClipBox.
constexpr int RGN_ERROR = 0;
constexpr int NULLREGION = 1;
constexpr int SIMPLEREGION = 2;
constexpr int COMPLEXREGION = 3;

// GetStockObject.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;

// GetDeviceCaps.
constexpr int TECHNOLOGY = 2;
constexpr int HORZSIZE = 4;
constexpr int VERTSIZE = 6;
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int PLANES = 14;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int VREFRESH = 116;
constexpr int DESKTOPVERTRES = 117;
constexpr int DESKTOPHORZRES = 118;
constexpr int DT_RASDISPLAY = 1;

struct BLENDFUNCTION {
    BYTE BlendOp;
    BYTE BlendFlags;
    BYTE SourceConstantAlpha;
    BYTE AlphaFormat;
};
using PBLENDFUNCTION = BLENDFUNCTION*;
constexpr BYTE AC_SRC_OVER = 0x00;
constexpr BYTE AC_SRC_ALPHA = 0x01;

constexpr DWORD ULW_COLORKEY = 0x00000001;
constexpr DWORD ULW_ALPHA = 0x00000002;
constexpr DWORD ULW_OPAQUE = 0x00000004;

// A DC on the window's client surface (its top-level window's, at the child's offset), clipped to
// the client area; GetDC(NULL) is the screen, on which nothing is drawn. Release what you get.
HDC WINAPI GetDC(HWND hWnd);
// Like GetDC: the frame belongs to the window manager, so only the client area is drawn.
HDC WINAPI GetWindowDC(HWND hWnd);
int WINAPI ReleaseDC(HWND hWnd, HDC hDC);

// A memory DC: draws into the bitmap selected into it (a 1x1 monochrome stand-in at first).
HDC WINAPI CreateCompatibleDC(HDC hdc);
BOOL WINAPI DeleteDC(HDC hdc);
// Selects a bitmap or brush into a memory DC; returns the one it replaces.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
// Fails for an object still selected into a DC; stock objects are never deleted.
BOOL WINAPI DeleteObject(HGDIOBJ ho);
HGDIOBJ WINAPI GetStockObject(int i);
// 32 bits per pixel, BI_RGB: *ppvBits receives the pixels, rows bottom-up for a positive height
// and top-down for a negative one. hSection must be null.
HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD offset);
// Nothing is batched here: always TRUE.
BOOL WINAPI GdiFlush();

// Copies a w x h block of a 32-bit DIB to (xDest, yDest). ySrc counts from the DIB's bottom row
// whichever way its rows are stored, as Win32 does; StartScan and cLines are the band of the DIB
// that lpvBits holds (StartScan 0 and all rows for a whole DIB). Clipped to the DIB, the target
// and the DC's clip. Returns the number of lines copied.
int WINAPI SetDIBitsToDevice(HDC hdc, int xDest, int yDest, DWORD w, DWORD h, int xSrc, int ySrc, UINT StartScan,
                             UINT cLines, const void* lpvBits, const BITMAPINFO* lpbmi, UINT ColorUse);
// Stretches a block of a 32-bit DIB (ySrc from the bottom row, as above) into the destination
// rectangle, SRCCOPY only. HALFTONE averages the covered source area; the other modes take the
// nearest pixel. Returns the number of lines copied.
int WINAPI StretchDIBits(HDC hdc, int xDest, int yDest, int DestWidth, int DestHeight, int xSrc, int ySrc,
                         int SrcWidth, int SrcHeight, const void* lpBits, const BITMAPINFO* lpbmi, UINT iUsage,
                         DWORD rop);
int WINAPI SetStretchBltMode(HDC hdc, int mode);
int WINAPI GetStretchBltMode(HDC hdc);
// SRCCOPY between DCs (window or memory), clipped to both.
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop);

HBRUSH WINAPI CreateSolidBrush(COLORREF color);
// Fills with the brush up to but not including the right and bottom edges, within the clip.
int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
// The bounding box of what may be drawn, in the DC's coordinates.
int WINAPI GetClipBox(HDC hdc, LPRECT lprect);
int WINAPI GetDeviceCaps(HDC hdc, int index);

// Copies the source DC's pixels (premultiplied alpha with ULW_ALPHA and AC_SRC_ALPHA) into the
// layered window's surface, moving and resizing it to *pptDst and *psize when given; the
// presenter shows the surface with per-pixel alpha where it can, opaque elsewhere.
BOOL WINAPI UpdateLayeredWindow(HWND hWnd, HDC hdcDst, POINT* pptDst, SIZE* psize, HDC hdcSrc, POINT* pptSrc,
                                COLORREF crKey, BLENDFUNCTION* pblend, DWORD dwFlags);
