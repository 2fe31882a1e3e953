// The standard status codes the table starts with (internal to the table).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Opc::Ua::detail {

struct StatusCodeRow {
    uint32_t code;
    const wchar_t* name;
    const wchar_t* text;
};

inline constexpr size_t StandardStatusCodeCount = 215;
extern const StatusCodeRow StandardStatusCodeRows[StandardStatusCodeCount];

}  // namespace Opc::Ua::detail
