#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "core/errors.h"
#include "core/fd_io.h"
#include "core/kernel.h"
#include "core/paths.h"
#include "driver/driver.h"
#include "kernel32/files.h"
#include "kernel32/volumes.h"

using namespace Bk::Platform;

namespace {

class FileObject : public Kernel::Object {
public:
    // A descriptor of the C runtime stays the runtime's: fclose closes it.
    explicit FileObject(int fd, bool ownsDescriptor = true) : fd(fd), ownsDescriptor(ownsDescriptor) {}
    ~FileObject() override {
        if (fd >= 0 && ownsDescriptor) ::close(fd);
    }
    bool ownedByRuntime() const override { return !ownsDescriptor; }
    int fd;
    bool ownsDescriptor;
};

std::shared_ptr<FileObject> lookupFile(HANDLE h) {
    auto file = Kernel::lookupHandleAs<FileObject>(h);
    if (!file) Kernel::setLastError(ERROR_INVALID_HANDLE);
    return file;
}

} // namespace

HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                          DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    // Volume devices ("\\.\X:") come from the drive table; other device paths belong to the
    // driver stand-in.
    if (Volumes::isVolumePath(lpFileName)) return Volumes::openVolume(lpFileName);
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
    bool failed;
    const auto done = static_cast<DWORD>(writeFully(file->fd, lpBuffer, nNumberOfBytesToWrite, failed));
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    if (failed) {
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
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
    bool failed;
    const auto done = static_cast<DWORD>(readFully(file->fd, lpBuffer, nNumberOfBytesToRead, failed));
    if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
    if (failed) {
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    // End of file is success with fewer bytes, as for synchronous Win32 reads.
    return TRUE;
}

// ---- file sizes and file locks ----------------------------------------------------------------

namespace Bk::Platform {

// One handle per descriptor number, made on first use. A number that the runtime reuses for
// another file keeps its handle, which then stands for the new file, as the number does.
HANDLE handleForDescriptor(int fd) {
    if (fd < 0 || ::fcntl(fd, F_GETFD) < 0) {
        Kernel::setLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    static std::mutex lock;
    static std::unordered_map<int, HANDLE> handles;
    std::lock_guard<std::mutex> guard(lock);
    auto it = handles.find(fd);
    if (it != handles.end() && Kernel::lookupHandleAs<FileObject>(it->second)) return it->second;
    HANDLE handle = Kernel::insertHandle(std::make_shared<FileObject>(fd, false));
    handles[fd] = handle;
    return handle;
}

} // namespace Bk::Platform

BOOL WINAPI GetFileSizeEx(HANDLE hFile, LARGE_INTEGER* lpFileSize) {
    auto file = lookupFile(hFile);
    if (!file) return FALSE;
    struct stat st {};
    if (!lpFileSize || ::fstat(file->fd, &st) != 0) {
        Kernel::setLastError(lpFileSize ? win32ErrorFromErrno(errno) : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    lpFileSize->QuadPart = st.st_size;
    return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
    const auto value = static_cast<uint64_t>(size.QuadPart);
    if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(value >> 32);
    // As on Windows, a low word of all ones is a valid answer only when the last error is clear.
    Kernel::setLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(value);
}

// flock locks belong to the open file description, so two handles on one file exclude each
// other even inside one process (fcntl record locks would not), and a read-only handle can
// still take an exclusive lock. The price: the lock always covers the whole file.
BOOL WINAPI LockFileEx(HANDLE hFile, DWORD dwFlags, DWORD, DWORD, DWORD, LPOVERLAPPED lpOverlapped) {
    auto file = lookupFile(hFile);
    if (!file) return FALSE;
    if (!lpOverlapped) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int operation = (dwFlags & LOCKFILE_EXCLUSIVE_LOCK) ? LOCK_EX : LOCK_SH;
    if (dwFlags & LOCKFILE_FAIL_IMMEDIATELY) operation |= LOCK_NB;
    int result;
    do {
        result = ::flock(file->fd, operation);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        Kernel::setLastError(errno == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI UnlockFileEx(HANDLE hFile, DWORD, DWORD, DWORD, LPOVERLAPPED lpOverlapped) {
    auto file = lookupFile(hFile);
    if (!file) return FALSE;
    if (!lpOverlapped) {
        Kernel::setLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (::flock(file->fd, LOCK_UN) != 0) {
        Kernel::setLastError(win32ErrorFromErrno(errno));
        return FALSE;
    }
    return TRUE;
}
