/*
 * Implements the Win32 file-search, file-attribute and current-directory calls on top of the POSIX
 * file system. FindFirstFileW splits its argument into a folder and a name pattern and maps the
 * folder to a POSIX path. It then either stats one exact name or reads the whole directory and
 * keeps the entries that match. The results are copied into a FindObject stored in the kernel
 * handle table, which FindNextFileW walks and FindClose releases. GetFileAttributesExW shares the
 * same stat-to-attribute conversion. A current directory set by setFakeCurrentDirectory, guarded
 * by a mutex, overrides getcwd in GetCurrentDirectoryW.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bkplatform/system.h"
#include "core/errors.h"
#include "core/kernel.h"
#include "core/paths.h"
#include "core/utf.h"
#include "win32/user32.h"

using namespace Bk::Platform;

namespace {

// Guards fakeCwd, which setFakeCurrentDirectory writes and GetCurrentDirectoryW reads from other
// threads.
std::mutex fakeCwdLock;
std::optional<std::u16string> fakeCwd;

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull; // 1970-01-01 in 100 ns since 1601

FILETIME toFileTime(const timespec& t) {
    // Seconds become 100 ns ticks and nanoseconds are truncated to whole ticks, for example tv_sec
    // 1 and tv_nsec 250 give the epoch plus 10000002.
    uint64_t v = kUnixEpochAsFileTime + static_cast<uint64_t>(t.tv_sec) * 10000000ull +
                 static_cast<uint64_t>(t.tv_nsec) / 100;
    // FILETIME takes the 64-bit count as a low DWORD followed by a high DWORD.
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// Dot-files are what Linux hides, so they carry the hidden attribute.
DWORD attributesOf(const struct stat& st, std::string_view name) {
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    // The size check keeps "." visible and the explicit test keeps ".." visible, while ".bashrc"
    // is hidden.
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    // FILE_ATTRIBUTE_NORMAL is used only when no other attribute applies, so a writable plain file
    // reports NORMAL.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

void fillAttributeData(const struct stat& st, std::string_view name, WIN32_FILE_ATTRIBUTE_DATA& out) {
    out.dwFileAttributes = attributesOf(st, name);
    out.ftCreationTime = toFileTime(st.st_ctim);
    out.ftLastAccessTime = toFileTime(st.st_atim);
    out.ftLastWriteTime = toFileTime(st.st_mtim);
    // Directories report size 0 whatever st_size holds, and the 64-bit size is split across the
    // high and low fields.
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    out.nFileSizeLow = static_cast<DWORD>(size);
}

bool hasWildcard(std::u16string_view text) {
    return text.find_first_of(u"*?") != std::u16string_view::npos;
}

char16_t upper(char16_t c) {
    // Passing the character in place of a pointer, with the high bits zero, asks CharUpperW to
    // convert that single character and return it in the low bits.
    return static_cast<char16_t>(
        reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t{c}))));
}

// '*' matches any run, '?' one character, everything else itself without case. As on Windows,
// "*.*" matches every name, dotted or not.
bool matches(std::u16string_view pattern, std::u16string_view name) {
    if (pattern == u"*.*") pattern = u"*";
    // starP and starN remember the last '*' and the name position it was tried at, so a mismatch
    // retries with that star covering one more character. For "*.txt" against "a.b.txt", the star
    // grows past "a" and then past ".b" before the rest matches.
    size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::u16string_view::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest, so "" matches "*" while a non-empty name never matches
    // an empty pattern.
    while (p < pattern.size() && pattern[p] == u'*')
        ++p;
    return p == pattern.size();
}

class FindObject : public Kernel::Object {
public:
    // A snapshot taken when the search starts, so later changes to the directory are not seen.
    std::vector<WIN32_FIND_DATAW> results;
    // The index of the next result FindNextFileW hands out. FindFirstFileW has already returned
    // index 0.
    size_t next = 0;
};

bool makeFindData(const std::string& posixPath, const std::string& name, WIN32_FIND_DATAW& out) {
    struct stat st {};
    // stat follows symbolic links. When the target is missing, lstat still describes the link
    // itself so that a dangling link is listed.
    if (::stat(posixPath.c_str(), &st) != 0 && ::lstat(posixPath.c_str(), &st) != 0) return false;
    std::u16string wide = utf8ToUtf16(name);
    // cFileName holds MAX_PATH characters including the terminator, so longer names are skipped
    // rather than truncated.
    if (wide.size() >= MAX_PATH) return false;
    // Zeroing out first leaves cFileName terminated after the copy below.
    out = WIN32_FIND_DATAW{};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    fillAttributeData(st, name, data);
    out.dwFileAttributes = data.dwFileAttributes;
    out.ftCreationTime = data.ftCreationTime;
    out.ftLastAccessTime = data.ftLastAccessTime;
    out.ftLastWriteTime = data.ftLastWriteTime;
    out.nFileSizeHigh = data.nFileSizeHigh;
    out.nFileSizeLow = data.nFileSizeLow;
    wide.copy(out.cFileName, wide.size());
    return true;
}

// The POSIX path of a Win32 path given as text, or nothing (with the last error set).
std::optional<std::string> mappedPath(LPCWSTR path) {
    if (!path) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::u16string_view text(path);
    if (hasWildcard(text)) {
        Kernel::setLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    auto posix = toPosixPath(text);
    // An empty path reports FILE_NOT_FOUND, and any other unmappable path reports PATH_NOT_FOUND.
    if (!posix) Kernel::setLastError(text.empty() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return posix;
}

} // namespace

namespace Bk::Platform {

void setFakeCurrentDirectory(std::optional<std::u16string> directory) {
    std::lock_guard guard(fakeCwdLock);
    // A nullopt or an empty string both make GetCurrentDirectoryW fall back to the real working
    // directory.
    fakeCwd = std::move(directory);
}

} // namespace Bk::Platform

HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
    if (!lpFileName || !lpFindFileData) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::u16string_view text(lpFileName);
    // A name ending in a separator names a folder rather than a pattern, and it matches nothing.
    if (text.empty() || isPathSeparator(text.back())) {
        Kernel::setLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    size_t cut = text.find_last_of(u"\\/");
    // "C:*.txt" has no separator but a drive, so cut 1 yields folder "C:" and pattern "*.txt".
    // "C:\dir\*.txt" yields folder "C:\dir\" and pattern "*.txt".
    if (cut == std::u16string_view::npos && text.size() >= 2 && text[1] == u':') cut = 1;
    std::u16string_view folder = cut == std::u16string_view::npos ? u"" : text.substr(0, cut + 1);
    std::u16string_view pattern = cut == std::u16string_view::npos ? text : text.substr(cut + 1);
    if (hasWildcard(folder)) {
        Kernel::setLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    std::optional<std::string> folderPath =
        folder.empty() ? std::optional<std::string>(".") : toPosixPath(folder);
    if (!folderPath) {
        Kernel::setLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // The appended slash lets each entry name be concatenated directly onto the folder path.
    if (folderPath->back() != '/') *folderPath += '/';

    auto search = std::make_shared<FindObject>();
    // A name without wildcards is looked up directly instead of by listing the folder, so a
    // missing folder gives FILE_NOT_FOUND here rather than PATH_NOT_FOUND.
    if (!hasWildcard(pattern)) {
        std::string name = utf16ToUtf8(pattern);
        WIN32_FIND_DATAW data;
        if (makeFindData(*folderPath + name, name, data)) search->results.push_back(data);
    } else {
        DIR* dir = ::opendir(folderPath->c_str());
        if (!dir) {
            Kernel::setLastError(ERROR_PATH_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            // The roots of Windows drives list no "." and "..".
            if (*folderPath == "/" && (name == "." || name == "..")) continue;
            // Names are compared as UTF-16, so the case folding in matches applies to the name
            // Windows callers would see.
            if (!matches(pattern, utf8ToUtf16(name))) continue;
            WIN32_FIND_DATAW data;
            if (makeFindData(*folderPath + name, name, data)) search->results.push_back(data);
        }
        ::closedir(dir);
    }
    // An empty search creates no handle, so a failed FindFirstFileW needs no FindClose.
    if (search->results.empty()) {
        Kernel::setLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *lpFindFileData = search->results[0];
    search->next = 1;
    Kernel::setLastError(ERROR_SUCCESS);
    return Kernel::insertHandle(search);
}

BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
    // A null output pointer on a valid handle reports INVALID_PARAMETER. A handle that is unknown
    // or not a search reports INVALID_HANDLE.
    auto search = Kernel::lookupHandleAs<FindObject>(hFindFile);
    if (!search || !lpFindFileData) {
        Kernel::setLastError(search ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Once exhausted, every further call keeps failing with ERROR_NO_MORE_FILES.
    if (search->next >= search->results.size()) {
        Kernel::setLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *lpFindFileData = search->results[search->next++];
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    // The type check comes first so that FindClose refuses, and leaves open, a handle to any other
    // kind of object.
    if (!Kernel::lookupHandleAs<FindObject>(hFindFile) || !Kernel::closeHandle(hFindFile)) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // On failure the last error is the one GetFileAttributesExW set.
    if (!GetFileAttributesExW(lpFileName, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
    return data.dwFileAttributes;
}

BOOL WINAPI GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                 LPVOID lpFileInformation) {
    if (fInfoLevelId != GetFileExInfoStandard || !lpFileInformation) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto path = mappedPath(lpFileName);
    if (!path) return FALSE;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    std::string_view name(*path);
    // Trailing slashes are dropped before the last component is taken, so "/home/u/.cfg/" yields
    // ".cfg", which is hidden. The root "/" yields an empty name.
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    fillAttributeData(st, name, *static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation));
    return TRUE;
}

DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::u16string directory;
    {
        std::lock_guard guard(fakeCwdLock);
        if (fakeCwd) directory = *fakeCwd;
    }
    if (directory.empty()) {
        std::string buffer(4096, '\0');
        // The buffer doubles on ERANGE until the path fits, and any other errno fails the call.
        while (!::getcwd(buffer.data(), buffer.size())) {
            if (errno != ERANGE) {
                Kernel::setLastError(win32ErrorFromErrno(errno));
                return 0;
            }
            buffer.resize(buffer.size() * 2);
        }
        directory = toWin32Path(buffer.c_str());
    }
    // Too small a buffer returns the size needed including the terminator. Success returns the
    // length without it, so for "C:\x" a 4-character buffer gets 5 and a 5-character buffer gets
    // 4.
    if (!lpBuffer || nBufferLength <= directory.size()) return static_cast<DWORD>(directory.size() + 1);
    directory.copy(lpBuffer, directory.size());
    lpBuffer[directory.size()] = 0;
    return static_cast<DWORD>(directory.size());
}
