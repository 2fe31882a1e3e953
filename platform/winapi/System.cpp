/*
 * Answers Windows-style queries for the computer's name and for environment text from the POSIX
 * host name and environment. Names and expanded strings are built as wide text first; the narrow
 * entry points convert the finished result to UTF-8 before it is measured, so their sizes count
 * bytes. The two groups report size differently: the name calls go through CopyName, which fails
 * when the buffer is short, while expansion goes through CopyExpanded, which just returns the size
 * needed.
 */
#include "platform/winapi/System.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <limits.h>
#include <unistd.h>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

extern char** environ;

namespace winapi {

// The environment is read at each call, so nothing is cached here.
std::string PlatformRoot() {
    const char* root = std::getenv("PEXOL_ROOT");
    if (root && *root)
        return root;
    return PEXOL_DEFAULT_ROOT;
}

}  // namespace winapi

namespace {

// The buffer starts zeroed and the call is given one byte less than its size, so the name is
// terminated even if it was cut.
std::wstring HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return L"localhost";
    return winapi::Utf8ToWide(name);
}

// Copies `text` to a caller's buffer of *size characters with the Windows
// size protocol; `too_small` is the error when it does not fit.
template <class Ch>
BOOL CopyName(const std::basic_string<Ch>& text, Ch* buffer, LPDWORD size, DWORD too_small) {
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null buffer acts as a size query. For the text "NODE", a size of 4 fails and becomes 5,
    // the NUL included; a size of 5 succeeds and becomes 4.
    if (!buffer || *size < text.size() + 1) {
        *size = static_cast<DWORD>(text.size() + 1);
        SetLastError(too_small);
        return FALSE;
    }
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Ch));
    *size = static_cast<DWORD>(text.size());
    return TRUE;
}

// For the host "node7.lab.local" the NetBIOS forms give "NODE7", the host name forms "node7", the
// domain forms "lab.local" and the fully qualified forms the whole name. A value that is none of
// these clears `valid`.
std::wstring NameOfFormat(COMPUTER_NAME_FORMAT format, bool& valid) {
    valid = true;
    std::wstring host = HostName();
    size_t dot = host.find(L'.');
    // Without a dot the position is npos, and substr then takes the whole host name.
    std::wstring short_name = host.substr(0, dot);
    switch (format) {
        case ComputerNameNetBIOS:
        case ComputerNamePhysicalNetBIOS:
            return winapi::UpperCase(short_name.substr(0, MAX_COMPUTERNAME_LENGTH));
        case ComputerNameDnsHostname:
        case ComputerNamePhysicalDnsHostname:
            return short_name;
        case ComputerNameDnsDomain:
        case ComputerNamePhysicalDnsDomain:
            return dot == std::wstring::npos ? std::wstring() : host.substr(dot + 1);
        case ComputerNameDnsFullyQualified:
        case ComputerNamePhysicalDnsFullyQualified:
            return host;
        default:
            valid = false;
            return {};
    }
}

}  // namespace

BOOL GetComputerNameW(LPWSTR buffer, LPDWORD size) {
    // Needs no check afterwards, as the format passed is one NameOfFormat knows.
    bool valid;
    return CopyName(NameOfFormat(ComputerNameNetBIOS, valid), buffer, size, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
    bool valid;
    return CopyName(winapi::WideToUtf8(NameOfFormat(ComputerNameNetBIOS, valid)), buffer, size, ERROR_BUFFER_OVERFLOW);
}

BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) {
    bool valid;
    std::wstring name = NameOfFormat(format, valid);
    // Tested before CopyName, so an unknown format leaves the buffer and *size as they were.
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyName(name, buffer, size, ERROR_MORE_DATA);
}

BOOL GetComputerNameExA(COMPUTER_NAME_FORMAT format, LPSTR buffer, LPDWORD size) {
    bool valid;
    std::string name = winapi::WideToUtf8(NameOfFormat(format, valid));
    if (!valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return CopyName(name, buffer, size, ERROR_MORE_DATA);
}

namespace {

// Writes `value` only when it returns true. An empty name is refused, which keeps "%%" from being
// treated as a reference.
bool LookupVariable(const std::wstring& name, std::wstring& value) {
    if (name.empty())
        return false;
    std::string narrow = winapi::WideToUtf8(name);
    if (const char* exact = std::getenv(narrow.c_str())) {
        value = winapi::Utf8ToWide(exact);
        return true;
    }
    // Windows names match without regard to case.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // The first '=' ends the name, so a value may itself contain '='. If several names differ
        // only in case, the first in the environment wins.
        size_t eq = text.find('=');
        if (eq == std::string_view::npos)
            continue;
        if (winapi::EqualsNoCase(winapi::Utf8ToWide(text.substr(0, eq)), name)) {
            value = winapi::Utf8ToWide(text.substr(eq + 1));
            return true;
        }
    }
    return false;
}

// With HOME=/u, "50%of%HOME%" finds "of" between positions 2 and 5, which is unknown, so "%of" is
// copied and the search resumes at 5. There "%HOME%" matches and the result is "50%of/u". Inserted
// values are not searched again.
std::wstring Expand(std::wstring_view source) {
    std::wstring out;
    size_t pos = 0;
    while (pos < source.size()) {
        size_t open = source.find(L'%', pos);
        if (open == std::wstring_view::npos)
            break;
        size_t close = source.find(L'%', open + 1);
        if (close == std::wstring_view::npos)
            break;
        out.append(source.substr(pos, open - pos));
        std::wstring value;
        if (LookupVariable(std::wstring(source.substr(open + 1, close - open - 1)), value)) {
            out += value;
            pos = close + 1;
        } else {
            // Unknown: the first '%' and the name stay; the closing '%' may open
            // the next reference.
            out.append(source.substr(open, close - open));
            pos = close;
        }
    }
    // Copies what follows the last reference, including a '%' that has no partner.
    out.append(source.substr(pos));
    return out;
}

// Copies all or nothing: a null or short destination is left untouched, and the caller learns this
// from a result larger than `size`.
template <class Ch>
DWORD CopyExpanded(const std::basic_string<Ch>& text, Ch* destination, DWORD size) {
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (destination && size >= needed)
        std::memcpy(destination, text.c_str(), needed * sizeof(Ch));
    return needed;
}

}  // namespace

DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyExpanded(Expand(source), destination, size);
}

DWORD ExpandEnvironmentStringsA(LPCSTR source, LPSTR destination, DWORD size) {
    if (!source) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Names are matched as wide text, and the count returned is for the UTF-8 result.
    return CopyExpanded(winapi::WideToUtf8(Expand(winapi::Utf8ToWide(source))), destination, size);
}
