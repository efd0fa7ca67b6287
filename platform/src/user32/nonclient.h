// The non-client metrics of a window: the frame the window manager draws around the client area,
// as fixed numbers. AdjustWindowRectEx, the default WM_NCCALCSIZE and GetSystemMetrics all use
// these, so a frame computed for a client size gives back exactly that client size. That frame has
// no menu bar: a window's menu takes no room, whatever AdjustWindowRectEx is told.
#pragma once

#include "win32/user32.h"

namespace Bk::Platform::User::NonClient {

constexpr int kBorder = 1;       // SM_CXBORDER, SM_CYBORDER: WS_BORDER alone
constexpr int kFixedFrame = 3;   // SM_CXFIXEDFRAME, SM_CYFIXEDFRAME: WS_DLGFRAME (so WS_CAPTION)
constexpr int kSizingFrame = 8;  // SM_CXSIZEFRAME, SM_CYSIZEFRAME: WS_THICKFRAME
constexpr int kCaption = 23;     // SM_CYCAPTION, above the client area with WS_CAPTION
constexpr int kMenu = 20;        // SM_CYMENU, the height Windows gives a menu bar
constexpr int kClientEdge = 2;   // SM_CXEDGE: WS_EX_CLIENTEDGE
constexpr int kStaticEdge = 1;   // WS_EX_STATICEDGE

constexpr UINT kDoubleClickTime = 500; // ms, GetDoubleClickTime
constexpr int kDoubleClickWidth = 4;   // SM_CXDOUBLECLK
constexpr int kDoubleClickHeight = 4;  // SM_CYDOUBLECLK

// How far the frame reaches beyond the client area on each side, for a style.
RECT insets(DWORD style, DWORD exStyle);

} // namespace Bk::Platform::User::NonClient
