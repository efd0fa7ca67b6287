/*
 * Maps errno values to Win32 error codes. Several errno values share one code: four become
 * ERROR_ACCESS_DENIED and two become ERROR_TOO_MANY_OPEN_FILES. Zero becomes ERROR_SUCCESS, and
 * any value not listed becomes ERROR_GEN_FAILURE.
 */
#include "core/errors.h"

#include <cerrno>

namespace Bk::Platform {

DWORD win32ErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return ERROR_SUCCESS;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case EAGAIN:
        return ERROR_LOCK_VIOLATION;
    default:
        return ERROR_GEN_FAILURE;
    }
}

} // namespace Bk::Platform
