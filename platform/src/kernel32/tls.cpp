#include <mutex>
#include <vector>

#include "core/kernel.h"

using namespace Bk::Platform;

namespace {

constexpr DWORD kSlots = TLS_MINIMUM_AVAILABLE + 1024;

// A slot's generation changes when it is freed, so a thread's stale value from an earlier owner
// of the index reads as null, as TlsFree clears the slot in every thread on Windows.
struct Slots {
    std::mutex lock;
    bool used[kSlots] = {};
    uint64_t generation[kSlots] = {};
};

Slots& slots() {
    static Slots s;
    return s;
}

struct Value {
    uint64_t generation = 0;
    void* value = nullptr;
};
thread_local std::vector<Value> t_values;

bool currentGeneration(DWORD index, uint64_t& generation) {
    auto& s = slots();
    std::lock_guard g(s.lock);
    if (index == 0 || index >= kSlots || !s.used[index]) return false;
    generation = s.generation[index];
    return true;
}

} // namespace

DWORD WINAPI TlsAlloc() {
    auto& s = slots();
    std::lock_guard g(s.lock);
    // Index 0 is never handed out: callers keep 0 to mean "no slot".
    for (DWORD i = 1; i < kSlots; ++i) {
        if (!s.used[i]) {
            s.used[i] = true;
            ++s.generation[i];
            return i;
        }
    }
    Kernel::setLastError(ERROR_NO_MORE_ITEMS);
    return TLS_OUT_OF_INDEXES;
}

BOOL WINAPI TlsFree(DWORD dwTlsIndex) {
    auto& s = slots();
    std::lock_guard g(s.lock);
    if (dwTlsIndex == 0 || dwTlsIndex >= kSlots || !s.used[dwTlsIndex]) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    s.used[dwTlsIndex] = false;
    ++s.generation[dwTlsIndex];
    return TRUE;
}

LPVOID WINAPI TlsGetValue(DWORD dwTlsIndex) {
    uint64_t generation;
    if (!currentGeneration(dwTlsIndex, generation)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Kernel::setLastError(ERROR_SUCCESS);
    if (dwTlsIndex >= t_values.size() || t_values[dwTlsIndex].generation != generation) return nullptr;
    return t_values[dwTlsIndex].value;
}

BOOL WINAPI TlsSetValue(DWORD dwTlsIndex, LPVOID lpTlsValue) {
    uint64_t generation;
    if (!currentGeneration(dwTlsIndex, generation)) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwTlsIndex >= t_values.size()) t_values.resize(dwTlsIndex + 1);
    t_values[dwTlsIndex] = {generation, lpTlsValue};
    return TRUE;
}
