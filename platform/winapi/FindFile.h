// Searching a folder for files by a name pattern. Names match without
// regard to case within their folder (the folder itself is taken as given),
// so "SarvelENU.LNG", "SarvelEnu.lng" and a pattern "Sarvel*.LNG" meet as
// they do on Windows. Matches come in the order of their names.
#pragma once

#include "platform/winapi/WinTypes.h"

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr LONG ERROR_NO_MORE_FILES = 18;

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

// `pattern` is a path whose last part may hold "*" (any run of characters)
// and "?" (one character). No match, or a folder that cannot be read:
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND for
// a missing folder). Names that do not fit cFileName are skipped.
HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
// FALSE with ERROR_NO_MORE_FILES after the last match.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
BOOL FindClose(HANDLE find);
inline HANDLE FindFirstFile(LPCSTR pattern, LPWIN32_FIND_DATAA data) { return FindFirstFileA(pattern, data); }
inline BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATAA data) { return FindNextFileA(find, data); }

namespace winapi {
// Whether a file name matches a pattern of "*" and "?", without regard to case.
bool MatchFileName(const char* pattern, const char* name);
}  // namespace winapi
