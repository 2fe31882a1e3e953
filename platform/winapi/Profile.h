// Reading private profile (INI) files with the Windows semantics: names match
// without regard to case, values lose surrounding blanks and one pair of
// matching quotes, the first of repeated sections and keys counts, and a
// buffer too small truncates with the counts Windows returns. Files may be
// UTF-8 (with or without BOM) or UTF-16LE with BOM. A file name without a
// folder is looked up in the platform root, as Windows looks in its own
// folder; '\' in names works as '/'.
#pragma once

#include "platform/winapi/WinTypes.h"

// `section` NULL lists the section names, `key` NULL the section's keys: each
// name NUL-terminated, one more NUL at the end; too small a buffer ends with
// two NULs and returns size - 2. Otherwise copies the value, or the default
// (NULL: "", trailing blanks dropped) when the file, section or key is
// missing, and returns its length; too small a buffer truncates it and
// returns size - 1.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file);
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size, LPCSTR file);
// The value read as an integer (decimal, or hex after "0x"; an optional sign;
// reading stops at the first other character, none read gives 0); the
// default when the key is missing or empty.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file);
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file);

// The buffer's width picks the form, so NULL names need no cast.
inline DWORD GetPrivateProfileString(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                                     LPCWSTR file) {
    return GetPrivateProfileStringW(section, key, default_value, buffer, size, file);
}
inline DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                                     LPCSTR file) {
    return GetPrivateProfileStringA(section, key, default_value, buffer, size, file);
}
inline UINT GetPrivateProfileInt(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file) {
    return GetPrivateProfileIntW(section, key, default_value, file);
}
inline UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
    return GetPrivateProfileIntA(section, key, default_value, file);
}
