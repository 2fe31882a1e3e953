#pragma once
// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".

#include <string>

#include "platform/com/ComTypes.h"

// Writes the text with its terminator; returns the characters written
// including the terminator (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The text in a new task-allocator block the caller frees with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced text only; a null text gives IID_NULL. Bad text: E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// Braced text, or else a ProgID looked up in HKEY_CLASSES_ROOT.
// Bad text: CO_E_CLASSSTRING.
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
// A new random (version 4) GUID.
HRESULT CoCreateGuid(GUID* pguid);

namespace com {
// Parses exactly the braced form; no registry look-up.
bool ParseGuid(const wchar_t* text, GUID& out) noexcept;
std::wstring GuidToString(REFGUID guid);
}  // namespace com
