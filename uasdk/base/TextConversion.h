// UTF-8 <-> wide text for the SDK: the platform's conversions, which never
// throw and turn ill-formed input into U+FFFD (text from a peer must not
// stop a conversion).
#pragma once

#include "platform/winapi/Text.h"

namespace Opc::Ua {

using winapi::Utf8ToWide;
using winapi::WideToUtf8;

}  // namespace Opc::Ua
