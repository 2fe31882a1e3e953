// URIs, policy names and paths compared without regard to letter case are
// lower-cased first, character by character, with the current locale.
#pragma once

#include <string>

#include "uasdk/base/WideString.h"

namespace Opc::Ua {

inline std::wstring LowerCase(std::wstring text) {
    WStringToLower(text);
    return text;
}

}  // namespace Opc::Ua
