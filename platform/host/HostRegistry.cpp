/*
 * Reads and writes text values of the registry, UTF-8 on the caller's side and wide characters in
 * the registry. A read that fails at any step gives an empty text, so callers cannot tell an
 * absent value from an empty one.
 */
#include "platform/host/HostRegistry.h"

#include "platform/winapi/Text.h"

namespace host {

std::string ReadRegistryText(HKEY root, const wchar_t* key, const wchar_t* value) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return {};
    std::wstring text(4096, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    DWORD type = 0;
    const LONG result = RegQueryValueExW(opened, value, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    RegCloseKey(opened);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return {};
    // The size came back in bytes. With a wchar_t of 4 bytes, "abc" and its NUL are 16 bytes, so 4
    // characters, and the loop then drops the NUL.
    text.resize(size / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0')
        text.pop_back();
    return winapi::WideToUtf8(text);
}

bool WriteRegistryText(HKEY root, const wchar_t* key, const wchar_t* value, const std::string& text) {
    HKEY opened = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring wide = winapi::Utf8ToWide(text);
    // The size counts the closing NUL, as REG_SZ data should hold it.
    const LONG result = RegSetValueExW(opened, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                                       static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

}  // namespace host
