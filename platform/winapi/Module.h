// Libraries loaded at run time. Only absolute paths load: a bare name
// would be searched for along paths another user may control.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"

using FARPROC = void (*)();

inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;

// A relative path or bare name: null with ERROR_MOD_NOT_FOUND, as when the
// library cannot be found. A library that does not load: ERROR_MOD_NOT_FOUND.
HMODULE LoadLibraryA(LPCSTR path);
namespace winapi {
// Why the last LoadLibrary of this thread failed, as the loader said it
// (empty after a success).
std::string LoadLibraryErrorText();
}  // namespace winapi
HMODULE LoadLibraryW(LPCWSTR path);
inline HMODULE LoadLibrary(LPCSTR path) { return LoadLibraryA(path); }
inline HMODULE LoadLibrary(LPCWSTR path) { return LoadLibraryW(path); }

// Null with ERROR_PROC_NOT_FOUND when the library has no such name.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

// The absolute path of a loaded library, or of the program for a null
// module. Returns the characters copied without the NUL; a buffer too small
// gets the path cut to size - 1 characters, its NUL, the result size and
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
inline DWORD GetModuleFileName(HMODULE module, LPSTR buffer, DWORD size) {
    return GetModuleFileNameA(module, buffer, size);
}
inline DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    return GetModuleFileNameW(module, buffer, size);
}
