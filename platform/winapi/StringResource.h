// String resources of a library. A library that has string resources
// exports one table under the name kStringTableExport: an array of
// STRING_RESOURCE records, ended by a record whose text is null. Texts are
// UTF-8. Language modules are such libraries (they also export their
// language id).
#pragma once

#include "platform/winapi/WinTypes.h"

extern "C" {
struct STRING_RESOURCE {
    UINT id;
    const char* text;
};
}

inline constexpr char kStringTableExport[] = "PexolStringTable";
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
inline constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;

// Copies string `id` of the module into `buffer` (at most size - 1 bytes
// and a NUL; a character is never cut in two). Returns the bytes copied,
// 0 when the module has no table (ERROR_RESOURCE_DATA_NOT_FOUND) or no such
// string (ERROR_RESOURCE_NAME_NOT_FOUND); the buffer then holds an empty
// text. A size of 0 is refused (ERROR_INVALID_PARAMETER).
int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
// The same texts widened; counts and sizes are in characters.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
inline int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int size) {
    return LoadStringA(module, id, buffer, size);
}
inline int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
    return LoadStringW(module, id, buffer, size);
}

// Only the program itself (name null): its own string table is the one its
// executable exports (linked with that symbol exported).
HMODULE GetModuleHandleW(LPCWSTR name);

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the loaded library that holds
// the address `name` points at (what a library asks to learn its own
// handle). Without UNCHANGED_REFCOUNT the caller must FreeLibrary the
// handle. With PIN the library stays loaded until the process ends, whatever
// FreeLibrary is called: code a thread still runs is never unmapped under
// it. Other uses are refused (ERROR_INVALID_PARAMETER).
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
