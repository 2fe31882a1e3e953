// Boolean: the OPC UA Boolean as one byte (0 or 1). Arrays of it are
// vectors of single bytes that the decoder fills in place, which
// std::vector<bool> could not offer; it also keeps Boolean arrays a type of
// their own beside Byte arrays.
#pragma once

#include <cstdint>

namespace Opc::Ua {

struct Boolean {
    uint8_t value = 0;

    Boolean() = default;
    Boolean(bool b) : value(b ? 1 : 0) {}         // NOLINT: converts freely, like bool
    operator bool() const { return value != 0; }  // NOLINT
};

static_assert(sizeof(Boolean) == 1);

}  // namespace Opc::Ua
