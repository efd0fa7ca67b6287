/*
 * Starts and stops the library's services and holds the application's four-character code and
 * name. init checks the version and flags, stores the identity, then runs startServices step by
 * step; any failed step or exception makes it call exit and answer false. OLE is started only
 * after every service is up, through a function that tests can replace, and exit uninitialises it
 * only when init completed and OLE start-up succeeded. exit tears the services down roughly in
 * reverse order and also runs after a partial start-up.
 */
#include "common/init_gp.h"

#include <cstring>

#include "common/allocators.h"
#include "common/device_notification.h"
#include "common/diagnostics.h"
#include "common/file_types.h"
#include "common/settings.h"
#include "common/system_info.h"
#include "common/threads.h"
#include "common/volume_info.h"

namespace Bk::GP {

namespace {
constexpr const char* kSourceFile = "gp/src/common/init_gp";

uint32_t g_applicationCode = ('?' << 24) | ('?' << 16) | ('?' << 8) | '?';
char g_applicationName[256] = "Brellwick";
bool g_initialised = false;
constexpr bool kDeviceNotificationSwitch = true;
// OLE is uninitialised only when its start-up succeeded.
bool g_oleInitialised = false;
Testing::OleInitializeFunction g_oleInitialize = nullptr;

// Steps 1 to 7 of the start-up; false at the first that fails.
bool startServices() {
    Thread::allocTlsSlot();
    SystemInfo::collect();
    SystemInfo::selectSimdLevel();
    if (!allocatorA::acquire()) return false;
    if (!MainThread::create()) return false;
    // The result of the table build is not checked; start-up goes on either way.
    FileTypeTable::init();
    // With the switch constant set, a failed start of device notification fails the whole
    // start-up.
    if (kDeviceNotificationSwitch && !DeviceNotification::start()) return false;
    VolumeInfo::init();
    return true;
}
} // namespace

void checkVersion(uint32_t version, uint32_t flags) {
    if (version != kLibraryVersion) reportAssertion(kSourceFile, __LINE__, nullptr);
    // The low 16 bits must be 1 and the high 16 bits 0x000F; for example 0x000F0001 passes both
    // checks.
    if ((flags & 0xFFFF) != 1) reportAssertion(kSourceFile, __LINE__, nullptr);
    if ((flags >> 16) != 0x000F) reportAssertion(kSourceFile, __LINE__, nullptr);
}

bool init(uint32_t code, const char* name, uint32_t version, uint32_t flags) {
    // A second start-up is reported as an assertion.
    if (g_initialised) reportAssertion(kSourceFile, __LINE__, nullptr);
    // Before the name is stored: a mismatch box still carries the previous caption.
    checkVersion(version, flags);
    setApplicationCode(code);
    if (name) setApplicationName(name);

    bool started = false;
    // An exception from any step is treated like a failed step, so exit still runs.
    try {
        started = startServices();
    } catch (...) {
        started = false;
    }
    if (!started) {
        exit();
        return false;
    }

    // A test hook, when set, stands in for OleInitialize; its int32_t result is read as an
    // HRESULT.
    HRESULT ole = g_oleInitialize ? static_cast<HRESULT>(g_oleInitialize(nullptr)) : OleInitialize(nullptr);
    g_oleInitialised = SUCCEEDED(ole);
    initThreadCom();
    SettingsStore::initLock();
    g_initialised = true;
    return true;
}

void exit() {
    SettingsStore::destroyLock();
    SettingsStore::release();
    shutdownComObjects();
    FileTypeTable::clear();
    VolumeInfo::shutdown();
    DeviceNotification::stop();
    MainThread::destroy();
    allocatorA::release();
    Thread::freeTlsSlot();
    // g_initialised is set only at the end of init, so an exit after a failed start-up never calls
    // OleUninitialize.
    if (g_initialised && g_oleInitialised) OleUninitialize();
    g_oleInitialised = false;
    resetDebugOutputOptions();
    g_initialised = false;
}

bool isInitialised() {
    return g_initialised;
}

namespace Testing {
void setOleInitialize(OleInitializeFunction function) {
    g_oleInitialize = function;
}
} // namespace Testing

void setApplicationCode(uint32_t code) {
    g_applicationCode = code;
}

uint32_t applicationCode() {
    return g_applicationCode;
}

void setApplicationName(const char* name) {
    if (!name) return;
    size_t n = std::strlen(name);
    // Example: a 300-byte name keeps its first 255 bytes, followed by the terminating zero.
    if (n > sizeof(g_applicationName) - 1) n = sizeof(g_applicationName) - 1;
    std::memcpy(g_applicationName, name, n);
    g_applicationName[n] = '\0';
}

const char* applicationName() {
    return g_applicationName;
}

} // namespace Bk::GP
