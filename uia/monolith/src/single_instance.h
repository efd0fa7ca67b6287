// The single-instance check: the first instance keeps a hidden window named after the instance;
// a later one forwards its first argument to it and brings the running instance to the front.
#pragma once

#include <cstdint>

#include <windows.h>

namespace Bk::UIA {

class Application;

// The data of event 10003: a pointer to a pointer to the forwarded Bk::GP::FilePath.
constexpr ULONG_PTR kForwardedPathData = 10003;

// False for the first instance (or without a current module and application); true when another
// instance runs, except in mode 1 without a command-line argument.
bool forwardToRunningInstance(const char* instanceName, int32_t mode);

// Built once per process, by the first call that has an application.
class SingleInstanceWindow {
public:
    SingleInstanceWindow(const char* instanceName, Application* application);
    SingleInstanceWindow(const SingleInstanceWindow&) = delete;
    SingleInstanceWindow& operator=(const SingleInstanceWindow&) = delete;

    // The application is going: its window hands nothing to it any more.
    static void forgetApplication(Application* application);

    HWND handle = nullptr;
    // 1 when a running instance's window was found, 0 when this process made its own.
    uint32_t exists = 0;
};

LRESULT CALLBACK singleInstanceWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace Bk::UIA
