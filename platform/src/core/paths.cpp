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
        p.erase(0, 2);
        if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
    } else if (p.size() >= 2 && p[0] == '/' && p[1] == '/') {
        return std::nullopt; // UNC and device namespaces
    }
    return p;
}

} // namespace Bk::Platform
