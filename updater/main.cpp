// The program's entry: the one module object, and the process entry that runs it.
#include <windows.h>

#include "updater/dv3_updater_app_module.h"

namespace {

// Its constructor makes it the process's current module, before main runs.
Bk::DV3UpdaterAppModule g_module;

} // namespace

int main() {
    Bk::UIA::AppModule::setCurrentInstanceHandle(GetModuleHandleW(nullptr));
    Bk::UIA::AppModule::runCurrent();
    return 0;
}
