// The message table of the layer's windows: Win32 messages become events for the window's owner.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "common/text.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/drag_drop.h"
#include "uia/monolith/src/menu.h"
#include "uia/monolith/src/monitors.h"
#include "uia/monolith/src/window_impl.h"

namespace Bk::UIA::DETAIL {

namespace {

// The application kind for which a key the owner leaves unhandled is looked up in the accelerator
// manager; onKeyDown and onCharacter compare applicationKind() against it.
constexpr int32_t kKindAccelerators = 1;

// Logical units to pixels, rounded to the nearest whole value with halves going away from zero:
// 200 at scale 1.5 gives 300, and 7 at 1.5 gives 10.5, which becomes 11.
int32_t scaled(int32_t value, float scale) {
    return static_cast<int32_t>(lroundf(static_cast<float>(value) * scale));
}

// Pixels to logical units, the inverse of scaled: at scale 1.5, pixel 301 gives 200.67, which
// rounds to 201.
int32_t logical(int pixels, float scale) {
    return static_cast<int32_t>(lroundf(static_cast<float>(pixels) / scale));
}

// The button and action of a mouse message, in the form MouseEventData carries them.
struct ButtonMessage {
    int32_t button;
    int32_t action;
};

// Client and non-client button messages map to the same pair, so onMouseButton, the non-client
// cases and WM_PARENTNOTIFY share one table; double clicks come only from client messages here,
// and any other message yields {0, 0}.
ButtonMessage buttonOf(UINT message) {
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_NCLBUTTONDOWN:
        return {kButtonLeft, kActionPress};
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
        return {kButtonLeft, kActionRelease};
    case WM_LBUTTONDBLCLK:
        return {kButtonLeft, kActionDoubleClick};
    case WM_RBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
        return {kButtonRight, kActionPress};
    case WM_RBUTTONUP:
    case WM_NCRBUTTONUP:
        return {kButtonRight, kActionRelease};
    case WM_RBUTTONDBLCLK:
        return {kButtonRight, kActionDoubleClick};
    case WM_MBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
        return {kButtonMiddle, kActionPress};
    case WM_MBUTTONUP:
    case WM_NCMBUTTONUP:
        return {kButtonMiddle, kActionRelease};
    case WM_MBUTTONDBLCLK:
        return {kButtonMiddle, kActionDoubleClick};
    default:
        return {0, 0};
    }
}

// UTF-16 ranges: a leading (high) surrogate is D800 to DBFF and a trailing (low) one is DC00 to
// DFFF; onCharacter uses them to join a pair into one character.
bool isHighSurrogate(WCHAR unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(WCHAR unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// May return null; every caller in this file checks the result before using it.
Application* application() {
    return AppModule::getApplication();
}

// Gives 0 when there is no application, so nothing matches kKindAccelerators and the accelerator
// fallback is skipped.
int32_t applicationKind() {
    Application* app = application();
    return app ? app->getKind() : 0;
}

} // namespace

// Each case turns a Win32 message into an owner event and then picks the answer. Where the event
// reports handled, the case answers 0 without the default procedure; pure notifications always go
// on to defaultProc; erase, cursor and dialog-code messages are answered here. scratch is the
// payload for events that carry no data.
LRESULT WindowImplWin32::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    uint8_t scratch = 0;
    switch (message) {
    case WM_CREATE:
        sendEventToOwner(kEventWindowCreated, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_DESTROY:
        sendEventToOwner(kEventWindowDestroyed, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_SIZE: {
        // The owner gets 2 for a minimise, 1 for a maximise, and 0 for every other WM_SIZE reason,
        // including restore.
        SizeChangedEventData changed{wParam == SIZE_MINIMIZED ? 2 : wParam == SIZE_MAXIMIZED ? 1 : 0};
        if (sendEventToOwner(kEventSizeChanged, &changed, false)) return 0;
        return defaultProc(message, wParam, lParam);
    }
    case WM_ACTIVATE:
        // WA_ACTIVE and WA_CLICKACTIVE both count as activation; only WA_INACTIVE deactivates.
        sendEventToOwner(LOWORD(wParam) == WA_INACTIVE ? kEventDeactivated : kEventActivated, &scratch,
                         false);
        return defaultProc(message, wParam, lParam);
    case WM_SETFOCUS:
        sendEventToOwner(kEventFocusGained, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_KILLFOCUS:
        sendEventToOwner(kEventFocusLost, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_PAINT:
        return onPaint(message, wParam, lParam);
    case WM_CLOSE: {
        bool close = true;
        sendEventToOwner(kEventCloseQuery, &close, false);
        // The owner vetoes by clearing close; answering 0 keeps the default procedure from
        // destroying the window.
        if (!close) return 0;
        return defaultProc(message, wParam, lParam);
    }
    case WM_ERASEBKGND:
        // Only the clip box of the device context in wParam is filled. Answering 1 claims the
        // erase even without a brush, so nothing is erased then.
        if (background) {
            RECT clip;
            GetClipBox(reinterpret_cast<HDC>(wParam), &clip);
            FillRect(reinterpret_cast<HDC>(wParam), &clip, background);
        }
        return 1;
    case WM_ACTIVATEAPP:
        // Activation of the whole application goes to the application, not to the owner; wParam is
        // nonzero when this application becomes active.
        if (Application* app = application()) {
            AppActivationEventData data{message, wParam, lParam};
            app->sendEvent(wParam ? kEventAppActivated : kEventAppDeactivated, &data);
        }
        return defaultProc(message, wParam, lParam);
    case WM_CANCELMODE:
        // The capture flag is dropped so that a later button release does not call ReleaseCapture,
        // and the owner hears both capture loss and focus loss.
        captured = 0;
        sendEventToOwner(kEventCaptureLost, &scratch, false);
        sendEventToOwner(kEventFocusLost, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_SETCURSOR:
        // A cursor set through setCursor is applied on every WM_SETCURSOR, and answering 1 stops
        // the default procedure from putting the class cursor back.
        if (cursor) {
            SetCursor(cursor);
            return 1;
        }
        return defaultProc(message, wParam, lParam);
    case WM_CHILDACTIVATE:
        sendEventToOwner(kEventActivated, &scratch, false);
        return defaultProc(message, wParam, lParam);
    case WM_GETMINMAXINFO:
        return onMinMaxInfo(message, wParam, lParam);
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_DELETEITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
        // These messages go to the child control whose id is in wParam and then also to the
        // default procedure.
        if (HWND control = GetDlgItem(hwnd, static_cast<int>(wParam)))
            SendMessageW(control, message, wParam, lParam);
        return defaultProc(message, wParam, lParam);
    case WM_WINDOWPOSCHANGED: {
        // The default procedure runs first, so the new position is already in effect; Raised is
        // sent only when the z-order changed and the window went to the top.
        const LRESULT result = defaultProc(message, wParam, lParam);
        const auto* position = reinterpret_cast<const WINDOWPOS*>(lParam);
        if (position && !(position->flags & SWP_NOZORDER) && position->hwndInsertAfter == HWND_TOP)
            sendEventToOwner(kEventRaised, &scratch, false);
        return result;
    }
    case WM_INPUTLANGCHANGE:
        fillKeyboardTables();
        return defaultProc(message, wParam, lParam);
    case WM_DISPLAYCHANGE:
        // The monitor list is refreshed and the change announced only once the list exists; that
        // path answers 1 and skips the default procedure.
        if (MonitorList::isBuilt()) {
            updateMonitorList();
            DisplayChangeEventData data{wParam, lParam};
            if (Application* app = application()) app->sendEvent(kEventDisplayChanged, &data);
            return 1;
        }
        return defaultProc(message, wParam, lParam);
    case WM_GETDLGCODE:
        // Asks for every key, Tab and Enter included, so dialog navigation does not take them.
        return DLGC_WANTALLKEYS;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONUP:
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
        // Non-client clicks are reported only when setNonClientMouse turned this on. The screen
        // position is turned into client pixels and then logical units, so a click on the title
        // bar gives a negative y.
        if (nonClientMouse) {
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ScreenToClient(hwnd, &point);
            const float scale = getScale();
            const ButtonMessage b = buttonOf(message);
            MouseEventData data{logical(point.x, scale), logical(point.y, scale), getKeyboardModifiers(),
                                b.button, b.action};
            sendEventToOwner(kEventMouseButton, &data, false);
        }
        return defaultProc(message, wParam, lParam);
    case WM_INPUT:
        return onRawInput(message, wParam, lParam);
    case WM_KEYDOWN:
    case WM_IME_KEYDOWN:
    case WM_SYSKEYDOWN:
        // While the owner has its keyboard disabled, key and character messages go straight to the
        // default procedure and raise no events.
        if (owner && owner->isKeyboardDisabled()) return defaultProc(message, wParam, lParam);
        return onKeyDown(message, wParam, lParam);
    case WM_KEYUP:
    case WM_IME_KEYUP:
    case WM_SYSKEYUP:
        if (owner && owner->isKeyboardDisabled()) return defaultProc(message, wParam, lParam);
        return onKeyUp(message, wParam, lParam);
    case WM_CHAR:
    case WM_IME_CHAR:
    case WM_SYSCHAR:
    case WM_DEADCHAR:
    case WM_SYSDEADCHAR:
        if (owner && owner->isKeyboardDisabled()) return defaultProc(message, wParam, lParam);
        return onCharacter(message, wParam, lParam);
    case WM_COMMAND: {
        // Only the low word, the command id, is passed on; passOn gives the application a chance
        // when the owner does not handle it.
        CommandEventData command{LOWORD(wParam)};
        if (sendEventToOwner(kEventCommand, &command, true)) return 0;
        return defaultProc(message, wParam, lParam);
    }
    case WM_SYSCOMMAND:
        // The zoom command runs only from the normal state but is swallowed either way; the
        // toolbar command is announced and swallowed; other system commands such as move and close
        // reach the default procedure.
        if (wParam == kCommandZoom) {
            if (!isMaximized() && !isMinimized()) zoom();
            return 0;
        }
        if (wParam == kCommandToolbar) {
            CommandEventData command{kCommandToolbar};
            sendEventToOwner(kEventCommand, &command, false);
            return 0;
        }
        return defaultProc(message, wParam, lParam);
    case WM_INITMENUPOPUP:
        return onInitMenuPopup(message, wParam, lParam);
    case WM_MOUSEMOVE:
        return onMouseMove(message, wParam, lParam);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        return onMouseButton(message, wParam, lParam);
    case WM_MOUSEWHEEL: {
        // The wheel message carries a screen position, which is turned into client pixels; the
        // last field is 0 while Shift is held and 1 otherwise.
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ScreenToClient(hwnd, &point);
        const uint32_t modifiers = getKeyboardModifiers();
        MouseWheelEventData wheel{point.x, point.y, modifiers, GET_WHEEL_DELTA_WPARAM(wParam),
                                  (modifiers & kModifierShift) ? 0 : 1};
        if (sendEventToOwner(kEventMouseWheel, &wheel, false)) return 0;
        return defaultProc(message, wParam, lParam);
    }
    case WM_PARENTNOTIFY: {
        // A button press on a child window reaches here as WM_PARENTNOTIFY; with non-client
        // reporting on, it becomes a press at (-1, -1).
        const UINT event = LOWORD(wParam);
        if (nonClientMouse &&
            (event == WM_LBUTTONDOWN || event == WM_RBUTTONDOWN || event == WM_MBUTTONDOWN)) {
            MouseEventData data{-1, -1, getKeyboardModifiers(), buttonOf(event).button, kActionPress};
            sendEventToOwner(kEventMouseButton, &data, false);
        }
        return defaultProc(message, wParam, lParam);
    }
    case WM_CAPTURECHANGED:
        // lParam is the window that gains the capture. Losing it to another window clears the flag
        // and tells the owner; a null lParam, or this window itself, changes nothing.
        if (lParam && reinterpret_cast<HWND>(lParam) != hwnd) {
            captured = 0;
            sendEventToOwner(kEventCaptureLost, &scratch, false);
        }
        return defaultProc(message, wParam, lParam);
    case WM_POWERBROADCAST:
        // Suspend and resume go to the application and are answered 0; other power events, or no
        // application, go to the default procedure.
        if (Application* app = application()) {
            if (wParam == PBT_APMSUSPEND) {
                app->onSystemSuspend();
                return 0;
            }
            if (wParam == PBT_APMRESUMESUSPEND) {
                app->onSystemResume();
                return 0;
            }
        }
        return defaultProc(message, wParam, lParam);
    case WM_MOUSELEAVE: {
        // Clearing mouseInside makes the next WM_MOUSEMOVE send MouseEnter and ask for tracking
        // again, because TrackMouseEvent reports only one leave per request.
        mouseInside = 0;
        // The point of WM_MOUSELEAVE is (0, 0) in practice.
        const float scale = getScale();
        MouseMoveEventData left{logical(GET_X_LPARAM(lParam), scale), logical(GET_Y_LPARAM(lParam), scale),
                                getKeyboardModifiers()};
        if (sendEventToOwner(kEventMouseLeave, &left, false)) return 0;
        return defaultProc(message, wParam, lParam);
    }
    case WM_DPICHANGED:
        if (Application* app = application(); app && app->isHighDpi()) {
            if (const auto* suggested = reinterpret_cast<const RECT*>(lParam))
                SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                             suggested->right - suggested->left, suggested->bottom - suggested->top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
            // The owner gets the new DPI divided by 96 and rounded up: 96 gives 1, 120 gives
            // ceil(1.25) = 2, and 144 gives ceil(1.5) = 2.
            float scale = std::ceil(static_cast<float>(HIWORD(wParam)) / 96.0f);
            sendEventToOwner(kEventDpiChanged, &scale, false);
        }
        return defaultProc(message, wParam, lParam);
    default:
        return defaultProc(message, wParam, lParam);
    }
}

LRESULT WindowImplWin32::onPaint(UINT message, WPARAM wParam, LPARAM lParam) {
    // Any drag image of the drop target is hidden while the window paints and shown again at the
    // end.
    IDropTargetHelper* dragImage = dropTarget ? dropTarget->getDragImage() : nullptr;
    if (dragImage) dragImage->Show(FALSE);
    // The handle is copied before the owner runs, so BeginPaint and EndPaint pair on the same
    // handle.
    const HWND window = hwnd;
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    // paintContext holds the paint's DC, the PAINTSTRUCT and both scales only while the Paint
    // event runs; the owner receives a pointer to a pointer that may be null.
    DeviceContext* context = paintContext;
    if (context) {
        context->hdc = dc;
        *context->slot = dc;
        context->paint = &paint;
        context->scaleFactor = getScaleFactor();
        context->monitorScale = getScale();
    }
    // handedOut is a copy, so the owner may overwrite it without touching paintContext.
    DeviceContext* handedOut = context;
    const bool handled = sendEventToOwner(kEventPaint, &handedOut, false);
    // The owner may have closed the window meanwhile, which deleted the context.
    if (context && paintContext == context) {
        // Clearing the fields keeps the DC of a finished paint from being used outside the paint.
        context->hdc = nullptr;
        *context->slot = nullptr;
        context->paint = nullptr;
    }
    EndPaint(window, &paint);
    const LRESULT result = handled ? 0 : defaultProc(message, wParam, lParam);
    // The drag image comes back only if the drop target still exists after the owner's event.
    if (dragImage && dropTarget) dragImage->Show(TRUE);
    return result;
}

// A fixed size pins the maximised size and both tracking limits, in pixels and without any frame
// added: 400 by 300 logical at scale 1.25 gives 500 by 375. Otherwise the owner may report client
// limits, which are turned into frame sizes.
LRESULT WindowImplWin32::onMinMaxInfo(UINT message, WPARAM wParam, LPARAM lParam) {
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    const float scale = getScale();
    if (info && fixedWidth >= 1 && fixedHeight >= 1) {
        const POINT fixed{scaled(fixedWidth, scale), scaled(fixedHeight, scale)};
        info->ptMaxSize = info->ptMaxTrackSize = info->ptMinTrackSize = fixed;
    } else if (info) {
        SizeLimitsEventData limits;
        if (sendEventToOwner(kEventSizeLimits, &limits, false)) {
            const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
            const DWORD exStyle = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE));
            // Wraps the frame of the window's current styles around a client rectangle of the
            // scaled size; the origin of 50 cancels out because only width and height are kept.
            auto frameSize = [&](int32_t width, int32_t height) {
                RECT r{50, 50, 50 + scaled(width, scale), 50 + scaled(height, scale)};
                AdjustWindowRectEx(&r, style, FALSE, exStyle);
                return POINT{r.right - r.left, r.bottom - r.top};
            };
            // Limits only tighten what Windows proposed: the maximum can only shrink and the
            // minimum can only grow.
            if (limits.flags & kSizeLimitMaximum) {
                const POINT most = frameSize(limits.maxWidth, limits.maxHeight);
                info->ptMaxTrackSize.x = std::min(info->ptMaxTrackSize.x, most.x);
                info->ptMaxTrackSize.y = std::min(info->ptMaxTrackSize.y, most.y);
            }
            if (limits.flags & kSizeLimitMinimum) {
                const POINT least = frameSize(limits.minWidth, limits.minHeight);
                info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, least.x);
                info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, least.y);
            }
        }
    }
    // The default procedure still sees the filled structure; its result is dropped and 0 answered.
    defaultProc(message, wParam, lParam);
    return 0;
}

LRESULT WindowImplWin32::onMouseButton(UINT message, WPARAM wParam, LPARAM lParam) {
    // A right press raises the window unless bringToTopOnRightClick is cleared.
    if (message == WM_RBUTTONDOWN && bringToTopOnRightClick) BringWindowToTop(hwnd);
    const ButtonMessage b = buttonOf(message);
    // A press or double click captures the mouse so moves outside the window keep arriving; a
    // release frees the capture only if this window holds it. Both paths reset the offsets
    // gathered by onMouseMove.
    if (b.action == kActionRelease) {
        if (captured) {
            captured = 0;
            if (GetCapture() == hwnd) ReleaseCapture();
            mouseOffsetX = mouseOffsetY = 0;
        }
    } else {
        mouseOffsetX = mouseOffsetY = 0;
        if (GetCapture() != hwnd) SetCapture(hwnd);
        captured = 1;
    }
    const float scale = getScale();
    MouseEventData data{logical(GET_X_LPARAM(lParam), scale), logical(GET_Y_LPARAM(lParam), scale),
                        getKeyboardModifiers(), b.button, b.action};
    if (sendEventToOwner(kEventMouseButton, &data, false)) return 0;
    return defaultProc(message, wParam, lParam);
}

LRESULT WindowImplWin32::onMouseMove(UINT message, WPARAM wParam, LPARAM lParam) {
    const float scale = getScale();
    // lastMouseX and lastMouseY keep the plain logical position, which onRawInput reuses; the
    // reported position adds the offsets gathered by edge jumps.
    lastMouseX = logical(GET_X_LPARAM(lParam), scale);
    lastMouseY = logical(GET_Y_LPARAM(lParam), scale);
    MouseMoveEventData move{lastMouseX + mouseOffsetX, lastMouseY + mouseOffsetY, getKeyboardModifiers()};

    // A hidden, captured pointer that reaches an edge of the screen jumps to the middle, and the
    // reported positions go on past the edge.
    if (captured && !GetCursor()) {
        POINT pointer{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        ClientToScreen(hwnd, &pointer);
        const int left = GetSystemMetrics(SM_XVIRTUALSCREEN), top = GetSystemMetrics(SM_YVIRTUALSCREEN);
        const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN), height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
        const int x = pointer.x - left, y = pointer.y - top;
        if (x < 2 || y < 2 || x >= width - 1 || y >= height - 1) {
            const POINT centre{GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2};
            SetCursorPos(centre.x, centre.y);
            // With a 1920 by 1080 primary screen the pointer jumps to (960, 540); reaching x 1919
            // adds 959 to mouseOffsetX, so later reports continue from about 1919 while the
            // pointer sits in the middle.
            mouseOffsetX += pointer.x - centre.x;
            mouseOffsetY += pointer.y - centre.y;
        }
    }

    // The first move after entering, or after a leave, sends MouseEnter and asks for one
    // WM_MOUSELEAVE.
    if (!mouseInside) {
        mouseInside = 1;
        sendEventToOwner(kEventMouseEnter, &move, false);
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        TrackMouseEvent(&track);
    }
    // While the mouse is captured, the owner gets a separate captured-move event instead of the
    // plain move.
    if (sendEventToOwner(captured ? kEventMouseCapturedMove : kEventMouseMove, &move, false)) return 0;
    return defaultProc(message, wParam, lParam);
}

LRESULT WindowImplWin32::onRawInput(UINT message, WPARAM wParam, LPARAM lParam) {
    auto raw = reinterpret_cast<HRAWINPUT>(lParam);
    UINT size = 0;
    // The first call only asks for the size; an error, or a packet too small for a header plus
    // mouse data, goes to the default procedure.
    if (GetRawInputData(raw, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER)) != 0 ||
        size < sizeof(RAWINPUTHEADER) + sizeof(RAWMOUSE))
        return defaultProc(message, wParam, lParam);
    std::vector<uint8_t> buffer(size);
    if (GetRawInputData(raw, RID_INPUT, buffer.data(), &size, sizeof(RAWINPUTHEADER)) ==
        static_cast<UINT>(-1))
        return defaultProc(message, wParam, lParam);
    RAWINPUT input{};
    // At most sizeof RAWINPUT bytes are copied, so a larger packet is cut short and the rest of a
    // smaller one stays zero.
    std::memcpy(&input, buffer.data(), std::min<size_t>(buffer.size(), sizeof input));
    // Only relative mouse motion is used; keyboard, HID and absolute packets go to the default
    // procedure.
    if (input.header.dwType != RIM_TYPEMOUSE || (input.data.mouse.usFlags & MOUSE_MOVE_ABSOLUTE))
        return defaultProc(message, wParam, lParam);
    // The raw counts are scaled by the user's pointer speed, which stays 10 if the query fails.
    // Speed 10 gives 10^1.747 × 0.019, about 1.06; speed 20 gives about 3.6; speed 1 gives 0.019.
    int speed = 10;
    SystemParametersInfoW(SPI_GETMOUSESPEED, 0, &speed, 0);
    const double factor = std::pow(static_cast<double>(speed), 1.747) * 0.019;
    // The position is the last logical one from onMouseMove, not taken from the packet.
    RawMouseEventData data{lastMouseX, lastMouseY, getKeyboardModifiers(), input.data.mouse.lLastX * factor,
                           input.data.mouse.lLastY * factor};
    if (sendEventToOwner(kEventMouseRaw, &data, false)) return 0;
    return defaultProc(message, wParam, lParam);
}

void WindowImplWin32::checkModifiers() {
    const uint32_t modifiers = getKeyboardModifiers();
    // The event goes out only on a change; lastModifiers starts at 0, so the first key with a
    // modifier down reports it.
    if (modifiers == lastModifiers) return;
    lastModifiers = modifiers;
    ModifiersEventData data{modifiers, 0};
    sendEventToOwner(kEventModifiers, &data, true);
}

// Reads pendingAccelerator, so callers set it first. A zoom binding runs here and counts as
// handled; a result of 0 or less means no binding.
bool WindowImplWin32::runAccelerator() {
    Application* app = application();
    if (!app || !app->getAcceleratorManager()) return false;
    const int32_t command = app->getAcceleratorManager()->findCommand(pendingAccelerator);
    if (command == static_cast<int32_t>(kCommandZoom)) {
        if (!isMaximized() && !isMinimized()) zoom();
        return true;
    }
    if (command <= 0) return false;
    CommandEventData data{command};
    return sendEventToOwner(kEventCommand, &data, true);
}

LRESULT WindowImplWin32::onKeyDown(UINT message, WPARAM wParam, LPARAM lParam) {
    // Bit 29 of lParam is the context code, which is set while Alt is held.
    const bool altHeld = (static_cast<DWORD>(lParam) >> 29) & 1;
    if (message == WM_SYSKEYDOWN) {
        checkModifiers();
        // Of the system key-downs, only Alt with another key, and F10, go on; a bare Alt goes to
        // the default procedure, and checkModifiers has already run for it.
        if (!((altHeld && wParam != VK_MENU) || wParam == VK_F10))
            return defaultProc(message, wParam, lParam);
    }
    checkModifiers();
    pendingAccelerator = 0;
    // Bit 30 is the key's previous state, so an auto-repeat gets firstPress 0.
    const int32_t firstPress = ((static_cast<DWORD>(lParam) >> 30) & 1) ? 0 : 1;
    KeyEventData key;
    key.keyCode = translateKey(static_cast<UINT>(wParam), lParam, false, key.physicalCode);
    key.firstPress = firstPress;
    if (sendEventToOwner(kEventKeyDown, &key, true)) return 0;
    const int32_t kind = applicationKind();
    // Only the first press of a WM_KEYDOWN or WM_SYSKEYDOWN is remembered. It is tried at once
    // when it is a function key or Control is down; otherwise it waits for the character message
    // that follows.
    if (kind == kKindAccelerators && firstPress && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN))
        pendingAccelerator = key.keyCode;
    if (kind == kKindAccelerators && pendingAccelerator &&
        ((pendingAccelerator & kKeyFunctionBit) || (getKeyboardModifiers() & kModifierControl)) &&
        runAccelerator())
        return 0;
    return defaultProc(message, wParam, lParam);
}

LRESULT WindowImplWin32::onKeyUp(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool altHeld = (static_cast<DWORD>(lParam) >> 29) & 1;
    // Uses the same filter as onKeyDown, so a key-up reaches the owner exactly when its key-down
    // could have.
    if (message == WM_SYSKEYUP && !((altHeld && wParam != VK_MENU) || wParam == VK_F10)) {
        checkModifiers();
        return defaultProc(message, wParam, lParam);
    }
    KeyUpEventData key;
    key.keyCode = translateKey(static_cast<UINT>(wParam), lParam, true, key.physicalCode);
    const bool handled = sendEventToOwner(kEventKeyUp, &key, true);
    // Modifiers are checked after the event, so a released Shift or Control is reported after its
    // own key-up.
    checkModifiers();
    return handled ? 0 : defaultProc(message, wParam, lParam);
}

LRESULT WindowImplWin32::onCharacter(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto unit = static_cast<WCHAR>(wParam);
    // Only WM_DEADCHAR reports the accent to the owner; system dead characters go straight to the
    // default procedure.
    if (message == WM_DEADCHAR) {
        if (unit) {
            DeadKeyEventData dead{Bk::GP::toNarrowString(std::u16string(1, unit)), 0};
            sendEventToOwner(kEventDeadKey, &dead, true);
        }
        return defaultProc(message, wParam, lParam);
    }
    if (message == WM_SYSDEADCHAR) return defaultProc(message, wParam, lParam);

    // The pending key is taken and cleared first, so a character message uses it at most once,
    // whether or not it runs.
    const uint32_t pendingKey = std::exchange(pendingAccelerator, 0);
    // Units below 0x20, such as Tab, Enter or Backspace, and every WM_SYSCHAR, raise no Character
    // event.
    if ((message == WM_CHAR || message == WM_IME_CHAR) && unit >= 0x20) {
        // A character outside the BMP comes as two messages, one unit each: they make one
        // character. A unit without its partner is no character at all.
        std::u16string text;
        if (isHighSurrogate(unit)) {
            highSurrogate = unit;
        } else if (isLowSurrogate(unit)) {
            // For example, U+1F600 arrives as D83D and then DE00; the first unit is stored, and
            // the second joins it into one string of two units.
            if (highSurrogate) text = {highSurrogate, unit};
            highSurrogate = 0;
        } else {
            highSurrogate = 0;
            text.assign(1, unit);
        }
        if (!text.empty()) {
            CharacterEventData character{Bk::GP::toNarrowString(text)};
            if (sendEventToOwner(kEventCharacter, &character, true)) return 0;
        }
    }
    // A pending key that the owner did not take as a character is tried as an accelerator when
    // Control is up; system characters are tried only when setAltAccelerators turned this on. The
    // key is put back because runAccelerator reads the member.
    if ((message != WM_SYSCHAR || altAccelerators) && applicationKind() == kKindAccelerators && pendingKey &&
        !(getKeyboardModifiers() & kModifierControl)) {
        pendingAccelerator = pendingKey;
        const bool ran = runAccelerator();
        pendingAccelerator = 0;
        if (ran) return 0;
    }
    return defaultProc(message, wParam, lParam);
}

LRESULT WindowImplWin32::onInitMenuPopup(UINT message, WPARAM wParam, LPARAM lParam) {
    HMenu popup(reinterpret_cast<HMENU>(wParam));
    MenuItemRef whole{-1, &popup};
    // The owner first sees the whole popup at index -1; if it handles that, no single item is
    // offered.
    if (sendEventToOwner(kEventMenuPopup, &whole, true)) return 0;
    bool lastUnanswered = false;
    const int32_t count = popup.getItemCount();
    for (int32_t i = 0; i < count; ++i) {
        if (popup.getItemKind(i) != kMenuItemCommand) continue;
        MenuItemRef item{static_cast<int32_t>(popup.getItemId(i)), &popup};
        const bool handled = sendEventToOwner(kEventMenuItem, &item, true);
        const bool zoomItem = item.commandId == static_cast<int32_t>(kCommandZoom);
        // An unanswered zoom item is enabled only while the window is in the normal state.
        if (!handled && zoomItem) popup.enableItem(item, isNormal());
        // Only the last command item decides: the default procedure runs when that item was
        // neither handled nor the zoom item.
        lastUnanswered = !handled && !zoomItem;
    }
    return lastUnanswered ? defaultProc(message, wParam, lParam) : 0;
}

} // namespace Bk::UIA::DETAIL
