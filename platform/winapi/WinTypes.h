// The basic Windows types, result codes and records, with the sizes Windows
// gives them: LONG and DWORD are 32-bit even though Linux `long` is 64-bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

// ---- Integers and pointers -------------------------------------------------
using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using UCHAR = unsigned char;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORD64 = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using FLOAT = float;
using DOUBLE = double;
using HRESULT = int32_t;
using SCODE = int32_t;
using LCID = uint32_t;
using LANGID = uint16_t;
using REGSAM = uint32_t;

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using PBYTE = BYTE*;
using LPBYTE = BYTE*;
using LPCBYTE = const BYTE*;
using PDWORD = DWORD*;
using LPDWORD = DWORD*;
using PLONG = LONG*;
using LPLONG = LONG*;
using PULONG = ULONG*;
using LPBOOL = BOOL*;
using PBOOL = BOOL*;
using LPWORD = WORD*;

// ---- Text (a UNICODE build: TCHAR is wide) ---------------------------------
using WCHAR = wchar_t;
using TCHAR = wchar_t;
using LPSTR = char*;
using LPCSTR = const char*;
using PSTR = char*;
using PCSTR = const char*;
using LPWSTR = wchar_t*;
using LPCWSTR = const wchar_t*;
using PWSTR = wchar_t*;
using PCWSTR = const wchar_t*;
using LPTSTR = wchar_t*;
using LPCTSTR = const wchar_t*;

#ifndef _T
// The argument is pasted unexpanded, so it must be a literal itself: _T("a") gives L"a", but a
// macro name FOO would give LFOO.
#define _T(x) L##x
#endif
#ifndef TEXT
#define TEXT(x) L##x
#endif

#ifndef TRUE
// BOOL is a plain integer and Windows counts any nonzero value as true, so results are better
// tested against FALSE than compared with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// As on Windows, the count includes the terminating null, leaving 259 characters for the path.
inline constexpr DWORD MAX_PATH = 260;
// The largest DWORD is reserved to mean no timeout, so the longest finite wait is one millisecond
// less.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// ---- Handles -----------------------------------------------------------------
using HANDLE = void*;
using LPHANDLE = HANDLE*;
using PHANDLE = HANDLE*;
// Declared but never defined here: the tag only makes HKEY a pointer type of its own, so that
// passing an HINSTANCE for it does not compile. Either still converts to HANDLE, a void pointer,
// without a cast.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

// Going through LONG_PTR fills all 64 bits with ones. This is not null, so a null test does not
// catch it. It is a macro because reinterpret_cast is not allowed in a constant expression.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

struct SECURITY_ATTRIBUTES {
    // By Windows convention the caller stores the size of the structure here.
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using PSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---- 64-bit integers in two halves -----------------------------------------
union LARGE_INTEGER {
    // The halves overlay QuadPart, low half first, which matches its bits on a little-endian
    // machine. HighPart carries the sign: a QuadPart of -1 reads as LowPart 0xFFFFFFFF and
    // HighPart -1.
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    // The same two halves under a name, so that both value.LowPart and value.u.LowPart compile.
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// Differs from LARGE_INTEGER in the unsigned HighPart, so the top bit is part of the magnitude.
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
using PULARGE_INTEGER = ULARGE_INTEGER*;

// ---- Time records ------------------------------------------------------------
// 100-ns intervals since 1601-01-01 UTC, in two 32-bit halves.
struct FILETIME {
    // Two DWORDs need only 4-byte alignment, so a FILETIME must not be read through a uint64_t
    // pointer; winapi::FileTimeToUInt64 joins the halves by shifting.
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    // Counted from Sunday as 0. It stands between month and day, which matters when the record is
    // filled from a brace list.
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

// ---- GUID --------------------------------------------------------------------
struct GUID {
    // The fields add up to 16 bytes with no padding. The first three are integers in the machine's
    // byte order, while Data4 is plain bytes in written order.
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline bool operator==(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline BOOL IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// Lets a GUID key the unordered containers. It reads the same fields as operator==, so equal GUIDs
// hash alike; a field added to one must be added to the other.
template <>
struct std::hash<GUID> {
    size_t operator()(const GUID& g) const noexcept {
        uint64_t tail;
        // Copied because Data4 is a byte array in a record aligned to 4, not a uint64_t that could
        // be read in place.
        std::memcpy(&tail, g.Data4, sizeof tail);
        // Data1 fills bits 32 to 63, Data2 bits 16 to 31 and Data3 bits 0 to 15, so no bits
        // overlap.
        uint64_t head = (uint64_t{g.Data1} << 32) | (uint64_t{g.Data2} << 16) | g.Data3;
        // Multiplying by an odd number loses nothing modulo 2^64 and keeps equal halves from
        // simply cancelling in the XOR.
        return std::hash<uint64_t>{}(head ^ (tail * 0x9E3779B97F4A7C15ull));
    }
};

// ---- HRESULT -----------------------------------------------------------------
inline constexpr HRESULT S_OK = 0;
// A success code despite its name: SUCCEEDED accepts it, while a comparison with S_OK does not.
inline constexpr HRESULT S_FALSE = 1;
// The cast turns the top bit into the sign, making this -2147467263; FAILED relies on failures
// being negative.
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ABORT = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
// This code, E_HANDLE, E_OUTOFMEMORY and E_INVALIDARG equal HRESULT_FROM_WIN32 of the Win32 errors
// 5, 6, 14 and 87.
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_HANDLE = static_cast<HRESULT>(0x80070006u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

inline constexpr int32_t SEVERITY_SUCCESS = 0;
inline constexpr int32_t SEVERITY_ERROR = 1;
inline constexpr int32_t FACILITY_NULL = 0;
inline constexpr int32_t FACILITY_RPC = 1;
inline constexpr int32_t FACILITY_DISPATCH = 2;
inline constexpr int32_t FACILITY_STORAGE = 3;
inline constexpr int32_t FACILITY_ITF = 4;
inline constexpr int32_t FACILITY_WIN32 = 7;
inline constexpr int32_t FACILITY_WINDOWS = 8;

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr bool IS_ERROR(HRESULT hr) { return static_cast<uint32_t>(hr) >> 31 == SEVERITY_ERROR; }
// The parts are not masked, so a code above 0xFFFF would spill into the facility. MAKE_HRESULT(1,
// 7, 5) gives 0x80070005.
constexpr HRESULT MAKE_HRESULT(uint32_t severity, uint32_t facility, uint32_t code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
constexpr uint32_t HRESULT_CODE(HRESULT hr) { return static_cast<uint32_t>(hr) & 0xFFFFu; }
// The mask drops the severity and the two bits below it: 0x80070005 shifts to 0x8007 and leaves 7,
// FACILITY_WIN32.
constexpr uint32_t HRESULT_FACILITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 16) & 0x1FFFu; }
constexpr uint32_t HRESULT_SEVERITY(HRESULT hr) { return (static_cast<uint32_t>(hr) >> 31) & 1u; }
// Zero and values that already look like HRESULTs pass through unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(uint32_t error) {
    // Read as signed, a value with the top bit set is negative, so one test covers it and zero.
    // Error 2 becomes 0x80070002; of larger positive codes only the low 16 bits are kept.
    return static_cast<HRESULT>(error) <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((error & 0xFFFFu) | (uint32_t{FACILITY_WIN32} << 16) | 0x80000000u);
}

// ---- Win32 error codes (GetLastError and the registry's LONG results) -------
// LONG, as the registry functions return them, so `rc != ERROR_SUCCESS` needs
// no cast either way.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG NO_ERROR = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
// Of the two memory errors, this one converts to E_OUTOFMEMORY; ERROR_NOT_ENOUGH_MEMORY becomes
// 0x80070008, which a test for E_OUTOFMEMORY misses.
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_READ_FAULT = 30;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_FILE_EXISTS = 80;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BUFFER_OVERFLOW = 111;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_INVALID_NAME = 123;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr LONG ERROR_MORE_DATA = 234;
// On Windows this is the normal end of a registry enumeration, not a failure.
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_TIMEOUT = 1460;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
// Windows gives this when a lasting key is to be created below a volatile one.
inline constexpr LONG ERROR_CHILD_MUST_BE_VOLATILE = 1021;
