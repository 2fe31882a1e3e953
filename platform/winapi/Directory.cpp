/*
 * Creates a folder through mkdir and translates errno into the Windows error codes callers test
 * for.
 */
#include "platform/winapi/Directory.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

BOOL CreateDirectoryW(LPCWSTR path, void* /*securityAttributes*/) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const std::string narrow = winapi::WideToUtf8(path);
    if (mkdir(narrow.c_str(), 0777) == 0) {
        // Success also resets the last error, so an earlier failure does not linger.
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    switch (errno) {
        case EEXIST:
            SetLastError(ERROR_ALREADY_EXISTS);
            break;
        case ENOENT:
        case ENOTDIR:
            SetLastError(ERROR_PATH_NOT_FOUND);
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            SetLastError(ERROR_ACCESS_DENIED);
            break;
        default:
            // Passed on unmapped: a full disk, for one, reports the number of ENOSPC.
            SetLastError(static_cast<DWORD>(errno));
            break;
    }
    return FALSE;
}
