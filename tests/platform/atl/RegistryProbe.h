/*
 * Turns registry state into plain booleans and strings that tests can compare. Both helpers open
 * the key for reading and close it before they return, and a key that cannot be opened counts as
 * absent.
 */
#pragma once
// Reads the registry back for the tests.

#include <string>

#include "platform/winapi/Registry.h"
#include "platform/winapi/Text.h"

inline bool KeyExists(HKEY hive, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The text of a string value ("" for the default), or "<none>".
inline std::string ReadText(HKEY hive, const std::wstring& path, const char* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<none>";
    char buffer[1024] = {};
    DWORD size = sizeof buffer, type = 0;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS)
        return "<none>";
    if (type == REG_DWORD)
        return "dword " + std::to_string(*reinterpret_cast<DWORD*>(buffer));
    if (type == REG_BINARY)
        return "binary " + std::to_string(size);
    if (type == REG_MULTI_SZ) {
        // Built with the size because the data contains NULs; a plain C string would stop after
        // the first entry.
        std::string joined(buffer, size);
        for (char& ch : joined)
            if (ch == '\0')
                ch = '|';
        return joined;
    }
    return buffer;
}
