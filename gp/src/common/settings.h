// One process-wide place to read named settings. The system installs no settings object, so
// every read answers with its default.
#pragma once

#include <cstdint>
#include <string>

namespace Bk::GP {

// What a settings store holds; the store deletes it through the virtual destructor after close.
class SettingsObject {
public:
    virtual ~SettingsObject() = default;
    virtual bool getString(const char* key, std::string& out, int32_t type) = 0;
    virtual void close() = 0;
};

class SettingsStore {
public:
    // Enters the lock only while it is initialised, and leaves it only if it entered it and the
    // lock still exists.
    class ScopedLock {
    public:
        ScopedLock();
        ~ScopedLock();
        ScopedLock(const ScopedLock&) = delete;
        ScopedLock& operator=(const ScopedLock&) = delete;

    private:
        bool entered = false;
    };

    static void initLock();
    static void destroyLock();
    static bool isLockInitialised();

    // The stored value and true, or a copy of the default and false.
    static bool getString(const char* key, const char* defaultValue, std::string& out, int32_t type);
    // Closes and deletes the installed object, if any. Always true.
    static bool release();

    // Takes ownership; an object installed before is released first. For tests: the system
    // installs none.
    static void install(SettingsObject* object);
};

} // namespace Bk::GP
