#pragma once
// Folders. Paths are the platform's ("/" separated); the wide text is
// taken as UTF-16 and written as UTF-8.

#include "platform/winapi/WinTypes.h"

// Creates one folder; its parent must exist. FALSE with GetLastError:
// ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND (no parent, empty path),
// ERROR_ACCESS_DENIED, or the system's error otherwise. The security
// attributes are not used (the folder gets the process's default mode).
BOOL CreateDirectoryW(LPCWSTR path, void* securityAttributes);
