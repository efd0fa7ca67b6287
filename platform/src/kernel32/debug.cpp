/*
 * Collects every string passed to OutputDebugStringW or OutputDebugStringA in a process-wide list
 * under one mutex. debugOutputLines returns a copy of that list and clearDebugOutput empties it.
 * When BK_DEBUG_OUTPUT is set, each line is also written to stderr as it arrives.
 * IsDebuggerPresent prefers a configured value from systemSources and otherwise reads TracerPid
 * from /proc/self/status.
 */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

#include "bkplatform/diagnostics.h"
#include "bkplatform/system.h"
#include "core/utf.h"

namespace Bk::Platform {

namespace {

std::mutex g_debugLock;
std::vector<std::u16string> g_debugLines;

void record(std::u16string line, std::string_view narrow) {
    // Read once on the first call; later changes to the environment have no effect.
    static const bool echo = std::getenv("BK_DEBUG_OUTPUT") != nullptr;
    std::lock_guard lock(g_debugLock);
    if (echo) {
        std::fwrite(narrow.data(), 1, narrow.size(), stderr);
        std::fflush(stderr);
    }
    g_debugLines.push_back(std::move(line));
}

bool tracerAttached() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0;
    return false;
}

} // namespace

std::vector<std::u16string> debugOutputLines() {
    std::lock_guard lock(g_debugLock);
    return g_debugLines;
}

void clearDebugOutput() {
    std::lock_guard lock(g_debugLock);
    g_debugLines.clear();
}

} // namespace Bk::Platform

using namespace Bk::Platform;

void WINAPI OutputDebugStringW(LPCWSTR lpOutputString) {
    if (!lpOutputString) return;
    std::u16string line(lpOutputString);
    std::string narrow = utf16ToUtf8(line);
    record(std::move(line), narrow);
}

void WINAPI OutputDebugStringA(LPCSTR lpOutputString) {
    if (!lpOutputString) return;
    std::string_view narrow(lpOutputString);
    std::u16string line;
    line.reserve(narrow.size());
    // Each byte is widened as its own code unit rather than decoded as UTF-8, while stderr gets
    // the original bytes.
    for (char c : narrow)
        line += static_cast<char16_t>(static_cast<unsigned char>(c));
    record(std::move(line), narrow);
}

BOOL WINAPI IsDebuggerPresent() {
    // A configured value wins even when it says no debugger.
    if (auto present = systemSources().debuggerPresent) return *present ? TRUE : FALSE;
    return tracerAttached() ? TRUE : FALSE;
}
