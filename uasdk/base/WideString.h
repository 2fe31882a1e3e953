// Wide-text helpers of the SDK and the service: lower-casing for texts
// compared without regard to letter case (URIs, policy names, host names)
// and a search that answers a signed position.
#pragma once

#include <cstddef>
#include <locale>
#include <string>

namespace Opc::Ua {

// Lower-cases the text in place, character by character, with the
// character classification of the locale (the global locale by default).
void WStringToLower(std::wstring& text, const std::locale& locale = std::locale());

// The position of the first occurrence of the `count` characters at
// `characters` in `text`, at or after `start`; -1 when there is none. Null
// characters match nothing.
std::ptrdiff_t WStringFind(const std::wstring& text, const wchar_t* characters, size_t start, size_t count);

}  // namespace Opc::Ua
