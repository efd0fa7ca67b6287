#include "lum/src/init_lum.h"

#include <memory>
#include <vector>

#include "common/diagnostics.h"
#include "common/init_gp.h"
#include "common/region.h"
#include "lum/src/manager_container.h"

namespace Bk::Lum {

namespace {

// The base library this toolkit was built against.
constexpr uint32_t kBaseLibraryVersion = 0x02030000;
constexpr uint32_t kBaseLibraryFlags = 0x000F0001;
// The line a second start-up reports, as the toolkit has always reported it.
constexpr int kSecondStartLine = 27;

std::unique_ptr<ManagerContainer> g_container;
bool g_initialised = false;
bool g_developmentMode = false;

std::vector<ErrorHandler>& errorHandlers() {
    static std::vector<ErrorHandler> handlers;
    return handlers;
}

} // namespace

void init() {
    if (g_initialised) Bk::GP::reportAssertion("lum/src/init_lum", kSecondStartLine, nullptr);
    Bk::GP::checkVersion(kBaseLibraryVersion, kBaseLibraryFlags);
    // Regions (the widgets' damage and covered areas) take their nodes from this pool.
    Bk::GP::Region::acquirePool();
    g_container = std::make_unique<ManagerContainer>();
    g_initialised = true;
}

void shutdown() {
    if (!g_initialised) return;
    g_container.reset();
    Bk::GP::Region::releasePool();
    g_initialised = false;
}

bool isInitialised() {
    return g_initialised;
}

void setDevelopmentMode(bool on) {
    g_developmentMode = on;
}

bool isDevelopmentMode() {
    return g_developmentMode;
}

ManagerContainer* getManagerContainer() {
    return g_container.get();
}

void addErrorHandler(ErrorHandler handler) {
    errorHandlers().push_back(std::move(handler));
}

void reportError(const std::string& message) {
    for (const ErrorHandler& handler : errorHandlers())
        handler(message);
}

namespace Testing {
void clearErrorHandlers() {
    errorHandlers().clear();
}
} // namespace Testing

} // namespace Bk::Lum
