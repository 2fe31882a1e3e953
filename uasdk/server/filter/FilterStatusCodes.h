// The status codes with which filter evaluation fails, beside "Invalid type".
#pragma once

#include <cstdint>

namespace Opc::Ua {

inline constexpr uint32_t BadFilterOperandInvalid = 0x80490000;
inline constexpr uint32_t BadFilterOperatorUnsupported = 0x80C20000;

}  // namespace Opc::Ua
