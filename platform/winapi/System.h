// Where the platform keeps its state, the computer's names and the
// environment, as Windows programs ask for them.
#pragma once

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {

// The directory holding the registry hives and other platform state: the
// environment variable PEXOL_ROOT when set and not empty, else the default
// the build chose (beside the build tree).
std::string PlatformRoot();

}  // namespace winapi

// NetBIOS names are at most 15 characters.
inline constexpr DWORD MAX_COMPUTERNAME_LENGTH = 15;

enum COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
};

// The NetBIOS name: the host name up to its first dot, upper case, at most
// MAX_COMPUTERNAME_LENGTH characters. *size holds the buffer's characters on
// entry; on success the name's length, else (ERROR_BUFFER_OVERFLOW) the
// characters needed with the NUL.
BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
inline BOOL GetComputerName(LPWSTR buffer, LPDWORD size) { return GetComputerNameW(buffer, size); }
inline BOOL GetComputerName(LPSTR buffer, LPDWORD size) { return GetComputerNameA(buffer, size); }

// DNS forms come from the host name as the system reports it (no resolver
// lookups); too small a buffer gives ERROR_MORE_DATA with the size needed.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size);
BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size);
inline BOOL GetComputerNameEx(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    return GetComputerNameExW(format, buffer, size);
}
inline BOOL GetComputerNameEx(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
    return GetComputerNameExA(format, buffer, size);
}

// Replaces each %NAME% by the variable's value (names match without regard
// to case when no exact match exists); unknown names stay as written.
// Returns the characters of the result with its NUL; when that exceeds
// `size`, the buffer's contents are unspecified and the caller retries with
// the returned size. 0 on failure (GetLastError).
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size);
DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size);
inline DWORD ExpandEnvironmentStrings(LPCWSTR source, LPWSTR destination, DWORD size) {
    return ExpandEnvironmentStringsW(source, destination, size);
}
inline DWORD ExpandEnvironmentStrings(LPCSTR source, LPSTR destination, DWORD size) {
    return ExpandEnvironmentStringsA(source, destination, size);
}
