#include "common/init_gp.h"

#include <cstring>

namespace Bk::GP {

namespace {
uint32_t g_applicationCode = ('?' << 24) | ('?' << 16) | ('?' << 8) | '?';
char g_applicationName[256] = "Brellwick";
} // namespace

void setApplicationCode(uint32_t code) {
    g_applicationCode = code;
}

uint32_t applicationCode() {
    return g_applicationCode;
}

void setApplicationName(const char* name) {
    if (!name) return;
    size_t n = std::strlen(name);
    if (n > sizeof(g_applicationName) - 1) n = sizeof(g_applicationName) - 1;
    std::memcpy(g_applicationName, name, n);
    g_applicationName[n] = '\0';
}

const char* applicationName() {
    return g_applicationName;
}

} // namespace Bk::GP
