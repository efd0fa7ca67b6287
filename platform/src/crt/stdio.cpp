// The runtime's stream calls that take wide paths or 64-bit offsets, over the C library.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "core/errors.h"
#include "core/kernel.h"
#include "core/paths.h"
#include "kernel32/files.h"
#include "win32/crt.h"

using namespace Bk::Platform;

FILE* _wfopen(const WCHAR* filename, const WCHAR* mode) {
    if (!filename || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    auto path = toPosixPath(filename);
    if (!path) {
        errno = ENOENT;
        return nullptr;
    }
    // Mode texts are ASCII ("rb", "r+b", "wb", ...).
    std::string narrowMode;
    for (const WCHAR* m = mode; *m; ++m) {
        if (*m >= 0x80) {
            errno = EINVAL;
            return nullptr;
        }
        narrowMode.push_back(static_cast<char>(*m));
    }
    // Close-on-exec, so that no program this one starts inherits its streams. The C library reads
    // the flag only among the first few letters of the mode, so it goes right after the first.
    if (!narrowMode.empty()) narrowMode.insert(1, 1, 'e');
    FILE* file = std::fopen(path->c_str(), narrowMode.c_str());
    if (!file) return nullptr;
    // The C library opens directories for reading; the runtime does not.
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(file);
        errno = EISDIR;
        return nullptr;
    }
    return file;
}

int64_t _ftelli64(FILE* stream) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return ::ftello(stream);
}

int _fseeki64(FILE* stream, int64_t offset, int origin) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

int _fileno(FILE* stream) {
    if (!stream) {
        errno = EINVAL;
        return -1;
    }
    return ::fileno(stream);
}

intptr_t _get_osfhandle(int fd) {
    return reinterpret_cast<intptr_t>(handleForDescriptor(fd));
}
