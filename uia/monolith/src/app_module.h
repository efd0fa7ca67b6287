// The program module: its instance handle and the resources linked into it. The first module
// constructed is the process's current module.
#pragma once

#include <cstdint>
#include <memory>

#include <windows.h>

#include "common/stream.h"

namespace Bk::UIA {

class AppModule {
public:
    AppModule();
    AppModule(const AppModule&) = delete;
    AppModule& operator=(const AppModule&) = delete;
    virtual ~AppModule();

    // Null until a module is constructed, and again once the current one is destroyed.
    static AppModule* getCurrent();

    HINSTANCE getInstanceHandle() const { return instanceHandle; }

    // The resource `id` of `type` (e.g. "TTFd") as a stream in `byteOrder`; null when it does not
    // open or the id cannot name a resource (outside 1..65535).
    std::unique_ptr<Bk::GP::ResourceStream> openResourceStream(int32_t id, const char* type,
                                                               uint32_t byteOrder) const;

protected:
    HINSTANCE instanceHandle = nullptr;
};

} // namespace Bk::UIA
