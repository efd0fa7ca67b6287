/*
 * Brings up and tears down the module's windowing layer: it checks the interface version and
 * flags, then builds the keyboard table, registers one window class per kind, loads the standard
 * cursors and starts asynchronous events, stopping at the first failure and undoing with shutdown.
 * Class names embed the module's instance handle, and getWindowClassName yields empty names until
 * the first registration. Cursors are loaded once per process and survive shutdown, which destroys
 * the event window and unregisters the classes so a later initialize can register them again.
 */
#include "uia/monolith/src/init_uia.h"

#include <array>
#include <cstdio>
#include <string>

#include "common/diagnostics.h"
#include "common/init_gp.h"
#include "common/text.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/event_target.h"
#include "uia/monolith/src/menu.h"
#include "uia/monolith/src/window.h"

namespace Bk::UIA {

namespace {

constexpr const char* kSourceFile = "init_uia";
constexpr size_t kClassNameUnits = 256;

struct ClassKind {
    const char* format;
    WNDPROC procedure;
    UINT style;
};

// The instance handle fills %p, so modules with different handles register distinct names; only
// the fourth kind gets its own device context per window.
const std::array<ClassKind, kWindowClassCount> kClassKinds{{
    {"BkNormalWindow%p", windowProc, CS_DBLCLKS},
    {"BkFramelessWindow%p", framelessWindowProc, CS_DBLCLKS},
    {"BkChildWindow%p", windowProc, CS_DBLCLKS},
    {"BkVSTChildWindow%p", windowProc, CS_OWNDC | CS_DBLCLKS},
    {"BkOverlayWindow%p", overlayWindowProc, CS_DBLCLKS},
}};

std::array<std::u16string, kWindowClassCount> g_classNames;
bool g_classesRegistered = false;

// Loaded once per process and kept to the end.
std::array<HCURSOR, kStandardCursorCount> g_cursors{};
bool g_cursorsLoaded = false;

HINSTANCE moduleInstance() {
    AppModule* module = AppModule::getCurrent();
    return module ? module->getInstanceHandle() : nullptr;
}

bool loadStandardCursors() {
    if (!g_cursorsLoaded) {
        // Slot 12 is null, so getStandardCursor returns null for it; several slots share a system
        // cursor.
        const LPCWSTR names[kStandardCursorCount] = {
            IDC_ARROW,    IDC_CROSS,  IDC_HAND,     IDC_IBEAM,  IDC_NO,      IDC_SIZEALL,
            IDC_SIZENESW, IDC_SIZENS, IDC_SIZENWSE, IDC_SIZEWE, IDC_UPARROW, IDC_WAIT,
            nullptr,      IDC_HAND,   IDC_HAND,     IDC_ARROW,  IDC_ARROW};
        for (int32_t i = 0; i < kStandardCursorCount; ++i)
            g_cursors[i] = names[i] ? LoadCursorW(nullptr, names[i]) : nullptr;
        g_cursorsLoaded = true;
    }
    return true;
}

} // namespace

bool initialize(uint32_t version, uint32_t flags) {
    Bk::GP::checkVersion(Bk::GP::kLibraryVersion, 0x000F0001);
    // A mismatch is reported through reportAssertion; the steps below run whenever that returns.
    if (version != kInterfaceVersion) Bk::GP::reportAssertion(kSourceFile, 150, nullptr);
    // The low half of flags must be 1 and the high half 0x000F.
    if ((flags & 0xFFFF) != 1) Bk::GP::reportAssertion(kSourceFile, 153, nullptr);
    if ((flags >> 16) != 0x000F) Bk::GP::reportAssertion(kSourceFile, 156, nullptr);
    // Steps run in order and stop at the first failure; shutdown then tears down, and
    // unregistering does nothing unless the classes were registered.
    if (buildKeyboardTable() && registerWindowClasses() && loadStandardCursors() && initAsyncEvents())
        return true;
    shutdown();
    return false;
}

void shutdown() {
    destroyAsyncEventWindow();
    // The cursor table stays loaded for a later start-up: shared cursors are never destroyed.
    unregisterWindowClasses();
}

bool registerWindowClasses() {
    if (g_classesRegistered) return true;
    const HINSTANCE instance = moduleInstance();
    for (int32_t kind = 0; kind < kWindowClassCount; ++kind) {
        char narrow[kClassNameUnits];
        // snprintf truncates a name to 255 characters plus the terminator.
        std::snprintf(narrow, sizeof narrow, kClassKinds[kind].format, static_cast<void*>(instance));
        g_classNames[kind] = Bk::GP::toWideString(narrow);
    }
    for (int32_t kind = 0; kind < kWindowClassCount; ++kind) {
        WNDCLASSW wc{};
        wc.style = kClassKinds[kind].style;
        wc.lpfnWndProc = kClassKinds[kind].procedure;
        wc.hInstance = instance;
        wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = g_classNames[kind].c_str();
        // On a failure the classes already registered are unregistered, latest first, and the flag
        // stays false, so no partial set remains.
        if (RegisterClassW(&wc)) continue;
        for (int32_t earlier = kind - 1; earlier >= 0; --earlier)
            UnregisterClassW(g_classNames[earlier].c_str(), instance);
        return false;
    }
    g_classesRegistered = true;
    return true;
}

void unregisterWindowClasses() {
    if (!g_classesRegistered) return;
    // Cleared first, so a repeated call does nothing.
    g_classesRegistered = false;
    const HINSTANCE instance = moduleInstance();
    for (int32_t kind = 0; kind < kWindowClassCount; ++kind)
        UnregisterClassW(g_classNames[kind].c_str(), instance);
}

const char16_t* getWindowClassName(int32_t kind) {
    // Out of range gives an empty name rather than null.
    if (kind < 0 || kind >= kWindowClassCount) return u"";
    return g_classNames[kind].c_str();
}

HCURSOR getStandardCursor(int32_t index) {
    if (index < 0 || index >= kStandardCursorCount) return nullptr;
    return g_cursors[index];
}

} // namespace Bk::UIA
