/*
 * Turns a Bad status into an exception; 0x80340000 throws, 0x40000000 passes.
 */
#include "uasdk/encoding/StackStatus.h"

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {

void ThrowIfBadStatus(uint32_t status) {
    if ((status & 0x80000000u) != 0)
        throw CStatusCodeException(status);
}

}  // namespace Opc::Ua
