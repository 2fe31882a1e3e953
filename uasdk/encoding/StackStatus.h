// The one place where a stack result becomes an SDK exception.
#pragma once

#include <cstdint>

namespace Opc::Ua {

// Throws CStatusCodeException with the code when it is Bad (top bit set);
// Good and Uncertain results pass.
void ThrowIfBadStatus(uint32_t status);

}  // namespace Opc::Ua
