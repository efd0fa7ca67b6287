#include "uia/monolith/src/app_module.h"

namespace Bk::UIA {

namespace {
AppModule* currentModule = nullptr;
} // namespace

AppModule::AppModule() {
    if (!currentModule) currentModule = this;
}

// The process's module is a static that lives to the end, but a module made for a while (a test's)
// must not leave a dangling current module behind.
AppModule::~AppModule() {
    if (currentModule == this) currentModule = nullptr;
}

AppModule* AppModule::getCurrent() { return currentModule; }

std::unique_ptr<Bk::GP::ResourceStream> AppModule::openResourceStream(int32_t id, const char* type,
                                                                      uint32_t byteOrder) const {
    // Only 1..65535 make an integer resource name; anything else would be read as a text pointer.
    if (id < 1 || id > 0xFFFF || !type) return nullptr;
    auto stream = std::make_unique<Bk::GP::ResourceStream>();
    if (!stream->openById(instanceHandle, static_cast<uint16_t>(id), type)) return nullptr;
    stream->setByteOrder(byteOrder);
    return stream;
}

} // namespace Bk::UIA
