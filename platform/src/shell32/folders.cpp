/*
 * Maps shell folder identifiers to POSIX directories under XDG conventions and returns them as
 * Win32 paths. SHGetFolderPathW strips the flag bits and asks folderPath for the directory. Home
 * comes from HOME or the password database, and the config and data roots come from the XDG base
 * variables. User folders come from the environment or user-dirs.dirs, and program and system
 * folders have fixed paths. Trailing slashes are removed, the result is converted with
 * toWin32Path, and it must fit within MAX_PATH.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "core/paths.h"
#include "win32/kernel32.h"
#include "win32/shell32.h"

using namespace Bk::Platform;

namespace {

std::string homeDirectory() {
    // An empty HOME counts as unset.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    passwd entry{}, *found = nullptr;
    // This buffer holds the entry's strings. If getpwuid_r needs more room it fails, and "/" is
    // used.
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

std::string join(std::string base, const char* leaf) {
    // One separator is added unless base already ends in one, so "/home/u" and "Music" give
    // "/home/u/Music".
    if (base.empty() || base.back() != '/') base += '/';
    return base + leaf;
}

// An XDG base directory: the variable when it holds an absolute path, else home + fallback.
std::string baseDirectory(const char* variable, const char* fallback) {
    // A relative or empty value is ignored.
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return join(homeDirectory(), fallback);
}

// An XDG user directory (XDG_DOCUMENTS_DIR and the like): the environment first, then
// user-dirs.dirs, whose lines read NAME="$HOME/Folder" or NAME="/absolute".
std::string userDirectory(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    std::ifstream file(join(baseDirectory("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    const std::string prefix = std::string(variable) + "=\"";
    for (std::string line; std::getline(file, line);) {
        // Only the first line that starts with NAME=" is used. A malformed or relative value falls
        // back to the default instead of searching further.
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        size_t end = line.find('"', prefix.size());
        if (end == std::string::npos) break;
        std::string value = line.substr(prefix.size(), end - prefix.size());
        // Only a leading $HOME is expanded; with home /home/u, "$HOME/Docs" gives /home/u/Docs.
        if (value.compare(0, 5, "$HOME") == 0) value = homeDirectory() + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
        break;
    }
    return join(homeDirectory(), fallback);
}

std::optional<std::string> folderPath(int csidl) {
    switch (csidl) {
    case CSIDL_PROFILE:
        return homeDirectory();
    case CSIDL_PERSONAL:
        return userDirectory("XDG_DOCUMENTS_DIR", "Documents");
    case CSIDL_MYMUSIC:
        return userDirectory("XDG_MUSIC_DIR", "Music");
    case CSIDL_MYPICTURES:
        return userDirectory("XDG_PICTURES_DIR", "Pictures");
    case CSIDL_COMMON_DOCUMENTS:
        return userDirectory("XDG_PUBLICSHARE_DIR", "Public");
    case CSIDL_APPDATA:
        return baseDirectory("XDG_CONFIG_HOME", ".config");
    case CSIDL_LOCAL_APPDATA:
        return baseDirectory("XDG_DATA_HOME", ".local/share");
    case CSIDL_PROGRAM_FILES:
        // These folders have fixed paths that do not depend on the environment.
        return "/usr";
    case CSIDL_PROGRAM_FILES_COMMON:
        return "/usr/share";
    case CSIDL_SYSTEM:
        return "/usr/lib";
    default:
        return std::nullopt;
    }
}

} // namespace

HRESULT WINAPI SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
    // CSIDL_FLAG_MASK bits are dropped. A null output buffer is treated like an unknown folder and
    // yields E_INVALIDARG.
    auto posix = pszPath ? folderPath(csidl & ~CSIDL_FLAG_MASK) : std::nullopt;
    if (!posix) return E_INVALIDARG;
    // Trailing slashes are trimmed, but a bare "/" is kept.
    while (posix->size() > 1 && posix->back() == '/')
        posix->pop_back();
    std::u16string path = toWin32Path(*posix);
    // The buffer is taken as MAX_PATH characters, so a path that leaves no room for the terminator
    // is refused.
    if (path.size() >= MAX_PATH) return E_INVALIDARG;
    path.copy(pszPath, path.size());
    pszPath[path.size()] = 0;
    return S_OK;
}
