/*
 * Maps Win32 paths to POSIX paths and back, converting the text through UTF-8 and swapping
 * separators; only drive C and paths without a drive map to a POSIX path.
 */
#include "core/paths.h"

#include "core/utf.h"

namespace Bk::Platform {

std::optional<std::string> toPosixPath(std::u16string_view path) {
    std::string p = utf16ToUtf8(path);
    if (p.empty()) return std::nullopt;
    for (char& c : p)
        if (c == '\\') c = '/';
    if (p.size() >= 2 && p[1] == ':') {
        char drive = p[0];
        if (drive != 'C' && drive != 'c') return std::nullopt;
        // A path such as C:\a, already C:/a here, becomes /a, and a bare C: becomes ".".
        p = p.size() == 2 ? std::string(".") : p.substr(2);
    } else if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
        return std::nullopt; // UNC and device namespaces
    }
    return p;
}

std::u16string toWin32Path(std::string_view posixPath) {
    std::u16string out;
    if (!posixPath.empty() && posixPath[0] == '/') out = u"C:";
    out += utf8ToUtf16(posixPath);
    for (char16_t& c : out)
        if (c == u'/') c = u'\\';
    return out;
}

} // namespace Bk::Platform
