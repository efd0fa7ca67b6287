/*
 * Splits a wide path into drive, directory, file name and extension, writing each into whichever
 * output buffers are non-null; a null path yields four empty parts.
 */
#include <string_view>

#include "core/paths.h"
#include "win32/crt.h"

using Bk::Platform::isPathSeparator;

namespace {

void put(WCHAR* out, std::u16string_view part) {
    if (!out) return;
    // The buffer must hold the part plus its terminator.
    part.copy(out, part.size());
    out[part.size()] = 0;
}

} // namespace

void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* fname, WCHAR* ext) {
    std::u16string_view rest = path ? std::u16string_view(path) : std::u16string_view();
    std::u16string_view drivepart;
    if (rest.size() >= 2 && rest[1] == u':') {
        drivepart = rest.substr(0, 2);
        rest.remove_prefix(2);
    }
    size_t lastSeparator = std::u16string_view::npos;
    for (size_t i = 0; i < rest.size(); ++i)
        if (isPathSeparator(rest[i])) lastSeparator = i;
    size_t nameStart = lastSeparator == std::u16string_view::npos ? 0 : lastSeparator + 1;
    std::u16string_view last = rest.substr(nameStart);
    // The extension starts at the last dot of the final component: C:\a\b.tar.gz gives directory
    // \a\, name b.tar and extension .gz.
    size_t dot = last.rfind(u'.');
    put(drive, drivepart);
    put(dir, rest.substr(0, nameStart));
    put(fname, last.substr(0, dot == std::u16string_view::npos ? last.size() : dot));
    put(ext, dot == std::u16string_view::npos ? std::u16string_view() : last.substr(dot));
}
