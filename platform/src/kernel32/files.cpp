#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/kernel.h"
#include "core/paths.h"
#include "driver/driver.h"

using namespace Bk::Platform;

namespace {

class FileObject : public Kernel::Object {
public:
    explicit FileObject(int fd) : fd(fd) {}
    ~FileObject() override {
        if (fd >= 0) ::close(fd);
    }
    int fd;
};

std::shared_ptr<FileObject> lookupFile(HANDLE h) {
    auto file = Kernel::lookupHandleAs<FileObject>(h);
    if (!file) Kernel::setLastError(ERROR_INVALID_HANDLE);
    return file;
}

} // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // Device interface paths belong to the driver stand-in.
    if (Driver::isInterfacePath(lpFileName))
        return Driver::openInterface(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
    if (!lpFileName) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto path = toPosixPath(lpFileName);
    if (!path) {
        Kernel::setLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    bool read = dwDesiredAccess & GENERIC_READ, write = dwDesiredAccess & GENERIC_WRITE;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        flags |= O_TRUNC;
        break;
    default:
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
    bool existed = (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS) &&
                   ::access(path->c_str(), F_OK) == 0;
    int fd = ::open(path->c_str(), flags, 0666);
    if (fd < 0) {
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    // As on Windows, these dispositions report an existing file through the last error.
    Kernel::setLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return Kernel::insertHandle(std::make_shared<FileObject>(fd));
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
    auto file = lookupFile(hFile);
    if (!file) return FALSE;
    if (lpOverlapped) {
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    const auto* p = static_cast<const char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = ::write(file->fd, p + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            Kernel::setLastError(win32ErrorFromErrno(errno));
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return TRUE;
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                     LPOVERLAPPED lpOverlapped) {
    auto file = lookupFile(hFile);
    if (!file) return FALSE;
    if (lpOverlapped) {
        Kernel::setLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    auto* p = static_cast<char*>(lpBuffer);
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = ::read(file->fd, p + done, nNumberOfBytesToRead - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
            Kernel::setLastError(win32ErrorFromErrno(errno));
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    // End of file is success with fewer bytes, as for synchronous Win32 reads.
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    return TRUE;
}
