// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER are one text file
// each under <platform root>/registry/ ("HKLM.reg", "HKCU.reg");
// HKEY_CLASSES_ROOT is the merged view of HKCU\Software\Classes over
// HKLM\Software\Classes. Every call sees the files as they are now (another
// process may have changed them); every change is one locked
// read-modify-write that replaces the file atomically, so processes writing
// at once lose nothing.
//
// The functions return Win32 error codes as Windows does. A hive file that
// cannot be read as a hive fails the call with ERROR_BADDB and is never
// overwritten; winapi::RegistryLastErrorText() names the file and the fault.
#pragma once

#include <string>
#include <type_traits>

#include "platform/winapi/WinTypes.h"

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000u))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002u))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003u))))

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights. A key opened without the right a call needs fails with
// ERROR_ACCESS_DENIED, as on Windows.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = 0x00020019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;
inline constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

namespace winapi {

// The last hive fault (corrupt or unreadable file) a registry call of this
// thread met, naming the file; empty after a call that met none.
std::string RegistryLastErrorText();
// The folder of the hive files: <PlatformRoot()>/registry.
std::string RegistryDirectory();

namespace detail {
// Picks the W or A form from a name argument that may also be NULL/nullptr.
template <class Name>
inline constexpr bool kNarrowName = std::is_convertible_v<Name, LPCSTR> && !std::is_null_pointer_v<Name>;
template <class Name>
inline constexpr bool kWideName = std::is_convertible_v<Name, LPCWSTR> && !std::is_null_pointer_v<Name>;
template <class Name>
inline constexpr bool kNullName = std::is_integral_v<Name> || std::is_null_pointer_v<Name>;
}  // namespace detail

}  // namespace winapi

// Creates the key and any missing keys above it, or opens it if it exists
// (*disposition says which). `key_class`, `options` and `security` are
// accepted and ignored.
LONG RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options, REGSAM sam,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options, REGSAM sam,
                     LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition);
// `sub_key` NULL or empty opens a new handle to `key` itself.
LONG RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LONG RegCloseKey(HKEY key);

// `value_name` NULL or empty is the key's default value. Hives store string
// data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) as UTF-16LE, as Windows does;
// the W forms pass it as wchar_t text (sizes in bytes of wchar_t, the
// terminating NUL included when the caller counts it), the A forms as UTF-8.
LONG RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
LONG RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LONG RegDeleteValueW(HKEY key, LPCWSTR value_name);
LONG RegDeleteValueA(HKEY key, LPCSTR value_name);
// Fails with ERROR_ACCESS_DENIED while the key has subkeys, as Windows does.
LONG RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key);

// Subkeys come in name order (without regard to case), values in the order
// they were first set; ERROR_NO_MORE_ITEMS past the end. Name sizes count
// characters: the buffer's with the NUL on entry, the name's without it on
// return. A key's class is always empty and its last write time zero.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR key_class,
                   LPDWORD class_size, PFILETIME last_write_time);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR key_class,
                   LPDWORD class_size, PFILETIME last_write_time);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD data_size);
// Counts and longest lengths (names in characters without the NUL, data in
// bytes); security descriptor size and last write time are zero.
LONG RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                      LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                      LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                      PFILETIME last_write_time);
LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                      LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                      LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                      PFILETIME last_write_time);

// ---- Unsuffixed forms: wide or narrow names, NULL where Windows allows it ----
inline LONG RegCreateKeyEx(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options, REGSAM sam,
                           LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    return RegCreateKeyExW(key, sub_key, reserved, key_class, options, sam, security, result, disposition);
}
inline LONG RegCreateKeyEx(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options, REGSAM sam,
                           LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    return RegCreateKeyExA(key, sub_key, reserved, key_class, options, sam, security, result, disposition);
}
template <class Name>
LONG RegCreateKeyEx(HKEY key, Name sub_key, DWORD reserved, std::nullptr_t, DWORD options, REGSAM sam,
                    LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    if constexpr (winapi::detail::kNarrowName<Name>) {
        return RegCreateKeyExA(key, sub_key, reserved, nullptr, options, sam, security, result, disposition);
    } else {
        return RegCreateKeyExW(key, sub_key, reserved, nullptr, options, sam, security, result, disposition);
    }
}

template <class Name>
LONG RegOpenKeyEx(HKEY key, Name sub_key, DWORD options, REGSAM sam, PHKEY result) {
    if constexpr (winapi::detail::kNarrowName<Name>) {
        return RegOpenKeyExA(key, sub_key, options, sam, result);
    } else if constexpr (winapi::detail::kWideName<Name>) {
        return RegOpenKeyExW(key, sub_key, options, sam, result);
    } else {
        static_assert(winapi::detail::kNullName<Name>, "key name must be text or NULL");
        return RegOpenKeyExW(key, nullptr, options, sam, result);
    }
}

template <class Name>
LONG RegQueryValueEx(HKEY key, Name value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    if constexpr (winapi::detail::kNarrowName<Name>) {
        return RegQueryValueExA(key, value_name, reserved, type, data, data_size);
    } else if constexpr (winapi::detail::kWideName<Name>) {
        return RegQueryValueExW(key, value_name, reserved, type, data, data_size);
    } else {
        static_assert(winapi::detail::kNullName<Name>, "value name must be text or NULL");
        return RegQueryValueExW(key, nullptr, reserved, type, data, data_size);
    }
}

template <class Name>
LONG RegSetValueEx(HKEY key, Name value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
    if constexpr (winapi::detail::kNarrowName<Name>) {
        return RegSetValueExA(key, value_name, reserved, type, data, data_size);
    } else if constexpr (winapi::detail::kWideName<Name>) {
        return RegSetValueExW(key, value_name, reserved, type, data, data_size);
    } else {
        static_assert(winapi::detail::kNullName<Name>, "value name must be text or NULL");
        return RegSetValueExW(key, nullptr, reserved, type, data, data_size);
    }
}

template <class Name>
LONG RegDeleteValue(HKEY key, Name value_name) {
    if constexpr (winapi::detail::kNarrowName<Name>) {
        return RegDeleteValueA(key, value_name);
    } else if constexpr (winapi::detail::kWideName<Name>) {
        return RegDeleteValueW(key, value_name);
    } else {
        static_assert(winapi::detail::kNullName<Name>, "value name must be text or NULL");
        return RegDeleteValueW(key, nullptr);
    }
}

inline LONG RegDeleteKey(HKEY key, LPCWSTR sub_key) { return RegDeleteKeyW(key, sub_key); }
inline LONG RegDeleteKey(HKEY key, LPCSTR sub_key) { return RegDeleteKeyA(key, sub_key); }

inline LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR key_class,
                         LPDWORD class_size, PFILETIME last_write_time) {
    return RegEnumKeyExW(key, index, name, name_size, reserved, key_class, class_size, last_write_time);
}
inline LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD reserved, LPSTR key_class,
                         LPDWORD class_size, PFILETIME last_write_time) {
    return RegEnumKeyExA(key, index, name, name_size, reserved, key_class, class_size, last_write_time);
}
template <class Buffer>
LONG RegEnumKeyEx(HKEY key, DWORD index, Buffer* name, LPDWORD name_size, LPDWORD reserved, std::nullptr_t,
                  LPDWORD class_size, PFILETIME last_write_time) {
    return RegEnumKeyEx(key, index, name, name_size, reserved, static_cast<Buffer*>(nullptr), class_size,
                        last_write_time);
}
inline LONG RegEnumValue(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD reserved,
                         LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return RegEnumValueW(key, index, value_name, value_name_size, reserved, type, data, data_size);
}
inline LONG RegEnumValue(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size, LPDWORD reserved,
                         LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return RegEnumValueA(key, index, value_name, value_name_size, reserved, type, data, data_size);
}
template <class Buffer>
LONG RegQueryInfoKey(HKEY key, Buffer key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                     LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                     LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                     PFILETIME last_write_time) {
    if constexpr (std::is_convertible_v<Buffer, LPSTR> && !std::is_null_pointer_v<Buffer>) {
        return RegQueryInfoKeyA(key, key_class, class_size, reserved, sub_keys, max_sub_key_length, max_class_length,
                                values, max_value_name_length, max_value_length, security_descriptor_size,
                                last_write_time);
    } else if constexpr (std::is_convertible_v<Buffer, LPWSTR> && !std::is_null_pointer_v<Buffer>) {
        return RegQueryInfoKeyW(key, key_class, class_size, reserved, sub_keys, max_sub_key_length, max_class_length,
                                values, max_value_name_length, max_value_length, security_descriptor_size,
                                last_write_time);
    } else {
        return RegQueryInfoKeyW(key, nullptr, class_size, reserved, sub_keys, max_sub_key_length, max_class_length,
                                values, max_value_name_length, max_value_length, security_descriptor_size,
                                last_write_time);
    }
}
