/*
 * Keeps one process-wide settings object behind a critical section that has to be set up with
 * initLock. Until then the scoped lock enters nothing, so reads, release and install run
 * unguarded. Reads fall back to the caller's default when no object is installed or the object has
 * no value.
 */
#include "common/settings.h"

#include <windows.h>

namespace Bk::GP {

namespace {
CRITICAL_SECTION g_lock;
bool g_lockInitialised = false;
// Owned here: release closes and deletes it, and install replaces it.
SettingsObject* g_object = nullptr;
} // namespace

SettingsStore::ScopedLock::ScopedLock() {
    if (g_lockInitialised) {
        EnterCriticalSection(&g_lock);
        entered = true;
    }
}

SettingsStore::ScopedLock::~ScopedLock() {
    // The lock may have been destroyed while held (shut-down on this thread).
    if (entered && g_lockInitialised) LeaveCriticalSection(&g_lock);
}

void SettingsStore::initLock() {
    if (g_lockInitialised) return;
    InitializeCriticalSection(&g_lock);
    g_lockInitialised = true;
}

void SettingsStore::destroyLock() {
    if (!g_lockInitialised) return;
    DeleteCriticalSection(&g_lock);
    g_lockInitialised = false;
}

bool SettingsStore::isLockInitialised() {
    return g_lockInitialised;
}

bool SettingsStore::getString(const char* key, const char* defaultValue, std::string& out, int32_t type) {
    ScopedLock guard;
    if (g_object && g_object->getString(key, out, type)) return true;
    // A null default gives an empty string, so out is always assigned.
    out = defaultValue ? defaultValue : "";
    return false;
}

bool SettingsStore::release() {
    // Tested before the guard, so with nothing installed no lock is entered.
    if (!g_object) return true;
    ScopedLock guard;
    g_object->close();
    delete g_object;
    g_object = nullptr;
    return true;
}

void SettingsStore::install(SettingsObject* object) {
    // Runs before this guard exists, so release enters and leaves the lock on its own first.
    release();
    ScopedLock guard;
    g_object = object;
}

} // namespace Bk::GP
