/*
 * Keeps one running copy of the application per instance name on Windows. The first process
 * creates a message-only STATIC window titled with the name, routes it to singleInstanceWndProc
 * and stores the Application in its user data. A later process finds that window, sends it the
 * command-line path by WM_COPYDATA, brings the application's top-level window forward and reports
 * that it should stop. The receiving procedure turns the path into an event for the application,
 * and forgetApplication clears the stored pointer.
 */
#include "uia/monolith/src/single_instance.h"

#include <string>

#include "common/file_path.h"
#include "common/text.h"
#include "uia/monolith/src/app_module.h"
#include "uia/monolith/src/application.h"
#include "uia/monolith/src/event_target.h"

namespace Bk::UIA {

namespace {

// Title buffer size in UTF-16 units, terminator included.
constexpr int kTitleUnits = 512;

// This process's own single-instance window, when it made one.
HWND g_ownWindow = nullptr;

// Application kinds for which the window procedure drops forwarded paths.
bool refusesPaths(int32_t kind) {
    return kind == 2 || kind == 5 || kind == 8;
}

Bk::GP::FilePath parsePath(const std::string& text) {
    Bk::GP::FilePath path(text);
    path.updateFileType();
    return path;
}

struct FrontWindowSearch {
    std::string name;
    HWND found = nullptr;
};

// Matches by prefix: the first top-level window whose title starts with the application name wins,
// and returning FALSE ends EnumWindows. Untitled windows are passed over.
BOOL CALLBACK findFrontWindow(HWND hwnd, LPARAM parameter) {
    auto* search = reinterpret_cast<FrontWindowSearch*>(parameter);
    WCHAR buffer[kTitleUnits] = {};
    const int units = GetWindowTextW(hwnd, buffer, kTitleUnits);
    if (units <= 0) return TRUE;
    const std::string title = Bk::GP::toNarrowString(std::u16string_view(buffer, static_cast<size_t>(units)));
    if (title.compare(0, search->name.size(), search->name) != 0) return TRUE;
    search->found = hwnd;
    return FALSE;
}

} // namespace

SingleInstanceWindow::SingleInstanceWindow(const char* instanceName, Application* application) {
    const std::u16string title = Bk::GP::toWideString(instanceName ? instanceName : "");
    // Only message-only windows are searched, so an ordinary window with the same title does not
    // count.
    handle = FindWindowExW(HWND_MESSAGE, nullptr, u"STATIC", title.c_str());
    if (handle) {
        // Another process got here first, so this record installs nothing and keeps the found
        // handle for forwarding.
        exists = 1;
        return;
    }
    handle =
        CreateWindowExW(0, u"STATIC", title.c_str(), 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!handle) return;
    // Replaces the STATIC class's procedure so that WM_COPYDATA reaches singleInstanceWndProc.
    SetWindowLongPtrW(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(singleInstanceWndProc));
    SetWindowLongPtrW(handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(application));
    g_ownWindow = handle;
}

void SingleInstanceWindow::forgetApplication(Application* application) {
    if (g_ownWindow && IsWindow(g_ownWindow) &&
        GetWindowLongPtrW(g_ownWindow, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(application))
        SetWindowLongPtrW(g_ownWindow, GWLP_USERDATA, 0);
}

// True means another instance took this start-up and the caller should stop.
bool forwardToRunningInstance(const char* instanceName, int32_t mode) {
    Application* application = AppModule::getApplication();
    if (!AppModule::getCurrent() || !application) return false;
    // Static, so the record is made once per process. Later calls reuse the first name and
    // application.
    static const std::string name = instanceName ? instanceName : "";
    static const SingleInstanceWindow record(name.c_str(), application);
    if (!record.exists) return false;

    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    // A failed parse counts as no arguments.
    if (!arguments) count = 0;
    if (count >= 2 && record.handle) {
        // Only the first argument is forwarded, and only when it names an existing file.
        const Bk::GP::FilePath path = parsePath(Bk::GP::toNarrowString(arguments[1]));
        if (Bk::GP::FilePath::fileExists(path)) {
            std::u16string text = Bk::GP::toWideString(path.wholePath());
            // cbData counts bytes including the terminator, so a 10-unit path sends 22 bytes.
            // SendMessageW waits for the receiver, so text outlives its use.
            COPYDATASTRUCT data{kForwardedPathData, static_cast<DWORD>((text.size() + 1) * 2), text.data()};
            SendMessageW(record.handle, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        }
    }
    if (arguments) LocalFree(arguments);
    // In mode 1 with no path to forward, the running instance is not brought forward and false is
    // returned.
    if (count < 2 && mode == 1) return false;

    FrontWindowSearch search{application->getName()};
    EnumWindows(findFrontWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
        if (IsIconic(search.found) || !IsWindowVisible(search.found)) ShowWindow(search.found, SW_RESTORE);
        SetForegroundWindow(search.found);
    }
    return true;
}

LRESULT CALLBACK singleInstanceWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA) return DefWindowProcW(hwnd, message, wParam, lParam);
    auto* application = reinterpret_cast<Application*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    if (!application || refusesPaths(application->getKind()) || !data || !data->lpData) return 0;
    // The text comes from another process: it is read no further than the bytes it brought.
    const auto* text = static_cast<const char16_t*>(data->lpData);
    // For example, 22 bytes gives 11 units. The scan stops at the first zero or at the limit,
    // whichever comes first.
    const size_t limit = data->cbData / sizeof(char16_t);
    size_t units = 0;
    while (units < limit && text[units])
        ++units;
    if (units == 0) return 0;
    Bk::GP::FilePath path = parsePath(Bk::GP::toNarrowString(std::u16string_view(text, units)));
    if (!Bk::GP::FilePath::fileExists(path)) return 0;
    // The event receives the address of a pointer to the local path, valid only during sendEvent.
    Bk::GP::FilePath* forwarded = &path;
    return application->sendEvent(kEventForwardedPath, &forwarded) ? 1 : 0;
}

} // namespace Bk::UIA
