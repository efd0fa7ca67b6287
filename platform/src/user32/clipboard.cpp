// Registered clipboard formats: a process-wide table of names.
#include <mutex>
#include <string>
#include <vector>

#include "core/kernel.h"
#include "core/utf.h"
#include "win32/clipboard.h"
#include "win32/user32.h"

using namespace Bk::Platform;

namespace {

// Ids run from 0xC000 to 0xFFFF, so the table holds at most 0x4000 names.
constexpr UINT kFirstFormat = 0xC000;
constexpr size_t kLongestName = 255;

struct Formats {
    std::mutex lock;
    std::vector<std::u16string> names; // upper-cased; the id is kFirstFormat + index
};

Formats& formats() {
    static Formats f;
    return f;
}

// The name is upper-cased before lookup, so names that differ only in case get one id. The first
// name registered gets 0xC000 and the second 0xC001. A null pointer arrives here as an empty name
// and fails with ERROR_INVALID_PARAMETER.
UINT registerFormat(std::u16string name) {
    if (name.empty() || name.size() > kLongestName) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CharUpperBuffW(name.data(), static_cast<DWORD>(name.size()));
    auto& f = formats();
    std::lock_guard g(f.lock);
    for (size_t i = 0; i < f.names.size(); ++i)
        if (f.names[i] == name) return static_cast<UINT>(kFirstFormat + i);
    if (f.names.size() == 0x10000 - kFirstFormat) {
        Kernel::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    f.names.push_back(std::move(name));
    return static_cast<UINT>(kFirstFormat + f.names.size() - 1);
}

} // namespace

UINT WINAPI RegisterClipboardFormatW(LPCWSTR lpszFormat) {
    return registerFormat(lpszFormat ? std::u16string(lpszFormat) : std::u16string());
}

UINT WINAPI RegisterClipboardFormatA(LPCSTR lpszFormat) {
    return registerFormat(lpszFormat ? utf8ToUtf16(lpszFormat) : std::u16string());
}
