// The status codes with which filter evaluation fails, beside "Invalid type",
// and those the validation reports.
#pragma once

#include <cstdint>

namespace Opc::Ua {

inline constexpr uint32_t BadFilterOperandInvalid = 0x80490000;
inline constexpr uint32_t BadFilterOperatorUnsupported = 0x80C20000;
inline constexpr uint32_t BadFilterOperatorInvalid = 0x80C10000;
inline constexpr uint32_t BadFilterOperandCountMismatch = 0x80C30000;
inline constexpr uint32_t BadFilterLiteralInvalid = 0x80C50000;
inline constexpr uint32_t BadAttributeIdInvalid = 0x80350000;
inline constexpr uint32_t BadTypeMismatch = 0x80740000;
inline constexpr uint32_t BadBrowseNameInvalid = 0x80600000;
inline constexpr uint32_t BadNoMatch = 0x806F0000;

}  // namespace Opc::Ua
