// URIs, policy names and paths compared without regard to letter case are
// lower-cased first, character by character, with the current locale.
#pragma once

#include <algorithm>
#include <cwctype>
#include <string>

namespace Opc::Ua {

inline std::wstring LowerCase(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

}  // namespace Opc::Ua
