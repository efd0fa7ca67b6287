// Event targets, the event numbers the windowing layer sends with the records their data points
// to, the modifier word, and the hidden window that carries events from other threads to targets
// on the GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include <windows.h>

namespace Bk::UIA {

class EventTarget {
public:
    virtual ~EventTarget() = default;
    // Senders call sendEvent, receivers override handleEvent. `data` lives only during the call.
    virtual bool sendEvent(uint32_t type, void* data) { return handleEvent(type, data); }
    virtual void sendEvent2(uint32_t type, void* data) { handleEvent2(type, data); }
    virtual bool handleEvent(uint32_t, void*) { return false; }
    virtual void handleEvent2(uint32_t, void*) {}
};

// Event numbers.
enum EventNumber : uint32_t {
    kEventTimer = 2,
    kEventMouseButton = 1000,
    kEventMouseCapturedMove = 1001,
    kEventMouseMove = 1002,
    kEventMouseWheel = 1003,
    kEventMouseEnter = 1004,
    kEventMouseLeave = 1005,
    kEventMouseRaw = 1006,
    kEventKeyDown = 1100,
    kEventKeyUp = 1101,
    kEventCharacter = 1102,
    kEventModifiers = 1103,
    kEventDeadKey = 1104,
    kEventCommand = 1200,
    kEventMenuItem = 1201,
    kEventMenuPopup = 1202,
    kEventDragOver = 1300,
    kEventDrop = 1301,
    kEventDragLeave = 1303,
    kEventDragFirst = 1300,
    kEventDragLast = 1399,
    kEventAppActivated = 10000,
    kEventAppDeactivated = 10001,
    kEventQuitQuery = 10002,
    kEventForwardedPath = 10003,
    kEventDisplayChanged = 10005,
    kEventWindowCreated = 1000000,
    kEventWindowDestroyed = 1000001,
    kEventPaint = 1000002,
    kEventSizeChanged = 1000003,
    kEventRaised = 1000004,
    kEventActivated = 1000005,
    kEventDeactivated = 1000006,
    kEventCaptureLost = 1000007,
    kEventFocusGained = 1000008,
    kEventFocusLost = 1000009,
    kEventSizeLimits = 1000010,
    kEventPreferredSize = 1000011,
    kEventCloseQuery = 1000012,
    kEventAboutToShow = 1000013,
    kEventDpiChanged = 1000015,
};

// Commands.
constexpr uint32_t kCommandQuit = 30002;
constexpr uint32_t kCommandZoom = 30301;
constexpr uint32_t kCommandToolbar = 30311;

// The modifier word.
constexpr uint32_t kModifierShift = 0x10000000;
constexpr uint32_t kModifierControl = 0x20000000;
constexpr uint32_t kModifierAlt = 0x40000000;
constexpr uint32_t kModifierCapsLock = 0x02000000;
constexpr uint32_t kModifierWindows = 0x01000000;

// Mouse buttons and actions of 1000.
constexpr int32_t kButtonLeft = 1;
constexpr int32_t kButtonRight = 2;
constexpr int32_t kButtonMiddle = 4;
constexpr int32_t kActionPress = 1;
constexpr int32_t kActionRelease = 2;
constexpr int32_t kActionDoubleClick = 3;

// 1000.
struct MouseEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    int32_t button = 0;
    int32_t action = 0;
};

// 1001, 1002, 1004, 1005.
struct MouseMoveEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
};

// 1003; x and y in client pixels.
struct MouseWheelEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    int32_t delta = 0;
    int32_t vertical = 1;
};

// 1006.
struct RawMouseEventData {
    int32_t x = 0;
    int32_t y = 0;
    uint32_t modifiers = 0;
    double dx = 0;
    double dy = 0;
};

// 1100.
struct KeyEventData {
    uint32_t keyCode = 0;
    uint32_t physicalCode = 0;
    int32_t firstPress = 1;
};

// 1101.
struct KeyUpEventData {
    uint32_t keyCode = 0;
    uint32_t physicalCode = 0;
};

// 1102.
struct CharacterEventData {
    std::string text;
};

// 1104.
struct DeadKeyEventData {
    std::string text;
    uint32_t reserved = 0;
};

// 1103.
struct ModifiersEventData {
    uint32_t modifiers = 0;
    uint32_t reserved = 0;
};

// 1200.
struct CommandEventData {
    int32_t commandId = 0;
};

// 10000, 10001.
struct AppActivationEventData {
    uint32_t message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// 10005.
struct DisplayChangeEventData {
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// 1000003: 0 normal, 1 maximised, 2 minimised.
struct SizeChangedEventData {
    int32_t state = 0;
};

// 1000010, in logical units; flag bit 0: minimum given, bit 1: maximum given.
struct SizeLimitsEventData {
    uint32_t flags = 0;
    int32_t minWidth = 0;
    int32_t minHeight = 0;
    int32_t maxWidth = 0;
    int32_t maxHeight = 0;
};
constexpr uint32_t kSizeLimitMinimum = 0x1;
constexpr uint32_t kSizeLimitMaximum = 0x2;

// 1000011.
struct PreferredSizeEventData {
    int32_t width = 0;
    int32_t height = 0;
};

// Reads the modifier word from the thread's key state. Without Shift, Control, Alt or Caps Lock
// it is 0: a Windows key alone does not count.
uint32_t getKeyboardModifiers();

// ---- the asynchronous event window -----------------------------------------------------------
// Creates the lock and the window; false (nothing left behind) when the window cannot be made.
bool initAsyncEvents();
// Registers the class and makes the message-only window; false when either call fails.
bool createAsyncEventWindow();
// Safe when nothing was created.
void destroyAsyncEventWindow();
LRESULT CALLBACK asyncEventWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Delivers `eventNumber` to the target registered under `key`; false without one.
bool dispatchAsyncEvent(uint32_t eventNumber, uint32_t key);
// A target for events that other threads post as (async window, WM_COMMAND, event number, key).
// False when the window does not exist or the key is taken.
bool registerAsyncTarget(uint32_t key, EventTarget* target);
void unregisterAsyncTarget(uint32_t key);
// The window (null when none), for posting.
HWND getAsyncEventWindow();

} // namespace Bk::UIA
